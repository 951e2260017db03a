/*
 * Helpers and a fixture for tests that run the DXtrade connect against fake HTTP and push servers.
 * The free functions build push envelopes for accounts, working orders, account switches, default
 * routes and short-locate destinations. ConnectPlatform routes push upgrades from FakeDxTrade into
 * FakePush, scripts the login page and login reply, and cuts connect's waits to milliseconds. A
 * test constructs it, calls queue_connection once for each push connection it expects, then calls
 * connect with settings(...). The credential store is process-wide: it is installed on
 * construction and removed on destruction.
 */
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/credentials.hpp"
#include "dxtrade/connect.hpp"
#include "platform/credential_store.hpp"
#include "platform/stderr.hpp"
#include "testing/captured_lines.hpp"
#include "testing/fake_dxtrade.hpp"
#include "testing/fake_push.hpp"
#include "testing/memory_credential_store.hpp"

namespace quillmar::testing {

// The paperMoney key is written only when paper has a value, so nullopt gives an account with no
// paper flag at all, which differs from false.
inline nlohmann::json dx_account(const std::string& id, std::optional<bool> paper) {
  nlohmann::json a = {{"id", id}, {"accountCode", id}, {"currency", "USD"}, {"cashType", "MARGIN"}};
  if (paper) a["paperMoney"] = *paper;
  return a;
}

struct AccountSeed {
  std::string id;
  std::optional<bool> paper;
};

// currentAccount appears only when current names one of the seeds. If current is nullopt or
// matches none, the body has only availableAccounts.
inline std::string accounts_msg(const std::optional<std::string>& current, const std::vector<AccountSeed>& accounts) {
  nlohmann::json list = nlohmann::json::array();
  nlohmann::json body = nlohmann::json::object();
  for (const auto& a : accounts) {
    list.push_back(dx_account(a.id, a.paper));
    if (current && *current == a.id) body["currentAccount"] = dx_account(a.id, a.paper);
  }
  body["availableAccounts"] = list;
  return push_envelope("ACCOUNTS", nullptr, body);
}

// Each id becomes a working AAPL order for 10 at 150.0, and the code gets a "C-" prefix, so id "5"
// gives orderCode "C-5". Unlike the accounts message, this envelope carries the account.
inline std::string orders_msg(const std::string& account, const std::vector<std::string>& ids) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& id : ids) {
    list.push_back({{"orderId", id},
                    {"orderCode", "C-" + id},
                    {"account", account},
                    {"instrument", "AAPL"},
                    {"status", "WORKING"},
                    {"quantity", 10},
                    {"limitPrice", 150.0}});
  }
  return push_envelope("ORDERS", account, list);
}

inline std::string switched_msg(const std::string& account) {
  return push_envelope("ACCOUNT_SWITCHED", account, {{"accountId", account}});
}

// Account "A1" with route "R" yields {"defaultRoutes":{"A1":{"STOCK":"R"}}}.
inline std::string routes_msg(const std::string& account, const std::string& route) {
  return push_envelope("ZEMB_DEFAULT_BROKERAGE_ROUTING", nullptr, {{"defaultRoutes", {{account, {{"STOCK", route}}}}}});
}

inline std::string destinations_msg(const std::vector<std::string>& codes) {
  return push_envelope("SHORT_LOCATE_DESTINATIONS", nullptr, {{"destinationCodes", codes}});
}

// The platform (HTTP and push side) with a connect whose waits take milliseconds.
struct ConnectPlatform {
  FakePush push;
  FakeDxTrade http;
  dxtrade::DxTradeConnectOptions options;
  // The process-wide credential store, in memory, holding the trader's user name and password.
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();

  ConnectPlatform() {
    // The memory store is installed first so that save_credentials writes into it.
    platform::set_credential_store_for_tests(store);
    (void)save_credentials("trader@example.com", "s3cr3t-pa55");
    // Push connections arrive as upgrades on the HTTP fake's port.
    http.set_upgrade_handler(push.handler());
    http.set_default("GET", "/", login_page_reply());
    FakeReply login = FakeReply::json(R"({"loginInfoTO":{"successful":true,"userId":7}})");
    login.set_cookies = {"JSESSIONID=sess-1; Path=/; HttpOnly", "XSRF=x1"};
    // These are defaults, so every login POST gets the same successful reply and session cookies.
    http.set_default("POST", "/api/auth/login", login);
    using namespace std::chrono_literals;
    // Pauses are zeroed and reads are short. Keepalive and refresh are hours away, so they never
    // fire within a test.
    options.after_switch_wait = 0ms;
    options.switch_drain = 300ms;
    options.switch_drain_read = 20ms;
    options.after_settings_wait = 0ms;
    options.push.first_phase = 3s;
    options.push.after_accounts = 150ms;
    options.push.read_timeout = 20ms;
    options.reader.read_timeout = 20ms;
    options.reader.keepalive_interval = 1h;
    options.reader.refresh_interval = 2h;
    options.reader.first_refresh_after = 2h;
  }
  ~ConnectPlatform() {
    // Push stops before the store is removed, so no connection is still running when the
    // credentials go away.
    push.stop();
    platform::set_credential_store_for_tests(nullptr);
  }

  static FakeReply login_page_reply() {
    FakeReply page = FakeReply::html(FakeDxTrade::login_page("csrf-token-1"));
    page.set_cookies = {"lang=en; Path=/"};
    return page;
  }

  // The frames a fresh push connection sends first.
  void queue_connection(const std::string& tracking_id, const std::vector<std::string>& envelopes) {
    // The handshake frame comes first, then the envelopes in the order given. Each script serves
    // one push connection.
    PushScript script;
    script.steps.push_back(PushStep::text(push_handshake_frame(tracking_id)));
    for (const auto& e : envelopes) script.steps.push_back(PushStep::text(push_frame(e)));
    push.queue_script(std::move(script));
  }

  // The suffix is appended to the fake's base URL. With the default allow_live=false, the connect
  // refuses live accounts.
  Config settings(std::optional<std::string> account, bool allow_live = false, std::string suffix = "") const {
    Config c;
    c.broker.base_url = http.base_url() + suffix;
    c.account.id = std::move(account);
    c.account.allow_live = allow_live;
    return c;
  }

  Result<BrokerConnection> connect(const Config& config) { return dxtrade::dxtrade_connect(config, options); }
};

}  // namespace quillmar::testing
