#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "dxtrade/push/connection.hpp"
#include "platform/stderr.hpp"
#include "testing/fake_dxtrade.hpp"
#include "testing/fake_push.hpp"

namespace quillmar::testing {

// Diagnostic lines written while the object lives, from any thread.
class LineCapture {
 public:
  LineCapture() {
    platform::set_stderr_sink_for_tests([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      lines_.emplace_back(line);
    });
  }
  ~LineCapture() { platform::set_stderr_sink_for_tests({}); }
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Lines with a "[<local time>] " stamp removed; `stamped` tells which had one.
  std::vector<std::string> messages(std::vector<bool>* stamped = nullptr) const {
    std::vector<std::string> out;
    for (const auto& l : lines()) {
      bool has = l.size() > 2 && l[0] == '[' && l[1] >= '0' && l[1] <= '9';
      if (stamped) stamped->push_back(has);
      out.push_back(has ? l.substr(l.find("] ") + 2) : l);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline nlohmann::json account_json(const std::string& id, std::optional<bool> paper) {
  nlohmann::json a = {{"id", id}, {"accountCode", id}, {"currency", "USD"}};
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
    if (current && *current == id) cur = account_json(id, paper);
  }
  nlohmann::json body = {{"availableAccounts", list}};
  if (!cur.is_null()) body["currentAccount"] = cur;
  return push_envelope("ACCOUNTS", nullptr, body);
}

inline std::string orders_envelope(const std::string& account, const std::vector<std::string>& order_ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : order_ids) {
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
  PushPlatform() { http.set_upgrade_handler(push.handler()); }
  ~PushPlatform() { push.stop(); }
  std::string base_url() const { return http.base_url(); }
};

inline dxtrade::PushConnectOptions fast_connect_options(std::chrono::milliseconds first_phase,
                                                        std::chrono::milliseconds after_accounts) {
  dxtrade::PushConnectOptions o;
  o.first_phase = first_phase;
  o.after_accounts = after_accounts;
  o.read_timeout = std::chrono::milliseconds(20);
  return o;
}

}  // namespace quillmar::testing
