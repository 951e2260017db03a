/*
 * Builds platform push message texts for network tests and wires up a fake platform whose HTTP
 * side hands socket upgrades to a fake push server. The envelope helpers shape ACCOUNTS, ORDERS
 * and ACCOUNT_METRICS bodies and wrap them with push_envelope. fast_connect_options shortens the
 * connection waits so tests finish quickly.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/push/connection.hpp"
#include "platform/stderr.hpp"
#include "testing/captured_lines.hpp"
#include "testing/fake_dxtrade.hpp"
#include "testing/fake_push.hpp"

namespace quillmar::testing {

inline nlohmann::json account_json(const std::string& id, std::optional<bool> paper) {
  nlohmann::json a = {{"id", id}, {"accountCode", id}, {"currency", "USD"}};
  // paperMoney is written only when given, so nullopt yields an account without the field at all.
  if (paper) a["paperMoney"] = *paper;
  return a;
}

// ACCOUNTS with `current` current (or none) and these accounts.
inline std::string accounts_envelope(const std::optional<std::string>& current,
                                     const std::vector<std::pair<std::string, std::optional<bool>>>& accounts) {
  nlohmann::json list = nlohmann::json::array();
  nlohmann::json cur;
  for (const auto& [id, paper] : accounts) {
    list.push_back(account_json(id, paper));
    // cur stays null when current is unset or matches no listed id, and then currentAccount is
    // left out of the body.
    if (current && *current == id) cur = account_json(id, paper);
  }
  nlohmann::json body = {{"availableAccounts", list}};
  if (!cur.is_null()) body["currentAccount"] = cur;
  return push_envelope("ACCOUNTS", nullptr, body);
}

inline std::string orders_envelope(const std::string& account, const std::vector<std::string>& order_ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : order_ids) {
    // Each order gets the code "C" plus its id, with a fixed instrument and a quantity of 10.
    list.push_back({{"orderId", id}, {"orderCode", "C" + id}, {"instrument", "AAPL"}, {"quantity", 10}});
  }
  return push_envelope("ORDERS", account, list);
}

inline std::string metrics_envelope(const std::string& account, double equity) {
  return push_envelope("ACCOUNT_METRICS", account, {{"allMetrics", {{"equity", equity}}}});
}

// The fake platform with its push side wired to the connector path.
struct PushPlatform {
  FakePush push;
  FakeDxTrade http;
  // Routes the HTTP server's upgrade requests to the push fake, so a connection opened against
  // base_url reaches FakePush.
  PushPlatform() { http.set_upgrade_handler(push.handler()); }
  // Stops the push side before the members are destroyed.
  ~PushPlatform() { push.stop(); }
  std::string base_url() const { return http.base_url(); }
};

inline dxtrade::PushConnectOptions fast_connect_options(std::chrono::milliseconds first_phase,
                                                        std::chrono::milliseconds after_accounts) {
  dxtrade::PushConnectOptions o;
  o.first_phase = first_phase;
  o.after_accounts = after_accounts;
  // A 20 ms read timeout keeps each blocking read short during connect.
  o.read_timeout = std::chrono::milliseconds(20);
  return o;
}

}  // namespace quillmar::testing
