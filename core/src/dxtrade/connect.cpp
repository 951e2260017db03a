/*
 * Runs the DXtrade connect from configuration to a ready BrokerConnection. A WebSession carries
 * the base URL, agent, cookie jar and CSRF token through the steps. The steps are: load
 * credentials, fetch the login page for cookies and token, log in, and open a push socket. Next
 * comes an optional account switch, which drains push messages and reopens the socket when the
 * account changes. Then the live-account guard and, if needed, saving a default stock route. The
 * order matters: each step relies on cookies or state gathered by the ones before. At the end the
 * jar and account id move into shared holders used by both the broker and the push reader, which
 * the returned starter launches later.
 */
#include "dxtrade/connect.hpp"

#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "config/credentials.hpp"
#include "config/diag.hpp"
#include "dxtrade/broker.hpp"
#include "dxtrade/push/events.hpp"
#include "dxtrade/session.hpp"
#include "json/read.hpp"
#include "json/writer.hpp"
#include "model/debug_format.hpp"

namespace quillmar::dxtrade {

using Clock = std::chrono::steady_clock;

namespace {

// Two spaces per level, each member or element on its own line, the comma before the line break.
// Empty containers stay "{}" and "[]", and scalars use the compact writer. nlohmann::json's
// default object keeps keys sorted, so members appear in key order.
void append_pretty(std::string& out, const nlohmann::json& v, size_t indent) {
  auto newline = [&](size_t level) {
    out += '\n';
    out.append(level * 2, ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        json::append_string(out, it.key());
        out += ": ";
        append_pretty(out, it.value(), indent + 1);
      }
      newline(indent);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        append_pretty(out, e, indent + 1);
      }
      newline(indent);
      out += ']';
      return;
    }
    default:
      json::append_value(out, v);
      return;
  }
}

// The connect's "[connect]" lines: always printed, no time stamp.
void connect_line(const std::string& text) { diag_line(text); }

// Because the object keys are sorted, the login body comes out with "password" before "username".
std::string sorted_compact(const nlohmann::json& value) {
  std::string out;
  json::append_value(out, value);
  return out;
}

// Holds the session values (the socket waits in the link) until the event pump starts the
// reader; closes the socket when dropped unused.
class PushStarterBody final : public EventStreamStarter::Body {
 public:
  PushStarterBody(std::shared_ptr<PushLink> link, std::string base_url, std::string csrf_token,
                  std::string tracking_id, SharedCookieJar cookies, std::shared_ptr<SharedAccountId> account,
                  PushReaderOptions options)
      : link_(std::move(link)),
        base_url_(std::move(base_url)),
        csrf_token_(std::move(csrf_token)),
        tracking_id_(std::move(tracking_id)),
        cookies_(std::move(cookies)),
        account_(std::move(account)),
        options_(options) {}

  // Closes the waiting socket only when start never ran, so an unused starter does not leave the
  // connection open.
  ~PushStarterBody() override {
    if (started_) return;
    if (auto socket = link_->take_socket()) socket->close();
  }

  EventStreamStarter::StartResult start() override {
    // Set before starting: the fields are moved out below, and the destructor must not touch the
    // link once the reader had its chance, whether or not start succeeded.
    started_ = true;
    auto stream = start_push_reader(link_, std::move(base_url_), std::move(csrf_token_),
                                    std::move(tracking_id_), std::move(cookies_), std::move(account_), options_);
    if (!stream) return fail(stream.error());
    return std::optional<EventStream>(std::move(*stream));
  }

 private:
  std::shared_ptr<PushLink> link_;
  std::string base_url_;
  std::string csrf_token_;
  std::string tracking_id_;
  SharedCookieJar cookies_;
  std::shared_ptr<SharedAccountId> account_;
  PushReaderOptions options_;
  bool started_ = false;
};

// Nullopt when the account has no routes or no "STOCK" entry.
std::optional<std::string> stock_route(const AppState& state, const std::string& account_id) {
  auto routes = state.default_routes.find(account_id);
  if (routes == state.default_routes.end()) return std::nullopt;
  auto route = routes->second.find("STOCK");
  if (route == routes->second.end()) return std::nullopt;
  return route->second;
}

// Reads what the platform sends after the account switch straight into the state; a close or a
// read failure ends the reading early.
void drain_after_switch(PushConnection& conn, const DxTradeConnectOptions& options) {
  // One deadline bounds the whole drain, and each read is bounded by it and by switch_drain_read.
  // Read timeouts just loop until the deadline.
  const auto deadline = Clock::now() + options.switch_drain;
  while (Clock::now() < deadline) {
    net::WsMessage m = read_before(conn.socket, deadline, options.switch_drain_read);
    if (m.kind == net::WsMessageKind::Text) {
      for (auto& message : conn.socket.decode(m.data).messages) apply_push_message(conn.state, std::move(message));
    } else if (m.kind == net::WsMessageKind::Close || m.kind == net::WsMessageKind::Error) {
      break;
    }
  }
  // The idle timeout is restored however the loop ended.
  set_socket_read_timeout(conn.socket, options.idle_read_timeout);
}

// An account id as a line or an error shows it: at most 500 characters.
std::optional<std::string> clipped(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return std::string(debug::clip(*id));
}

// The live-account guard on the account that orders will carry: it must be in the login's
// account list with paperMoney exactly true.
Status live_account_guard(const AppState& state, const std::optional<std::string>& order_account) {
  // With no account known, the error names "unknown".
  if (!order_account) return fail(BrokerError::live_account_guard("unknown", std::nullopt));
  const std::string shown = *clipped(order_account);
  for (const auto& account : state.accounts) {
    if (account.id == *order_account) {
      // Only an explicit true passes; a false or absent paperMoney fails and is reported as seen.
      if (account.paper_money == true) return {};
      return fail(BrokerError::live_account_guard(shown, account.paper_money));
    }
  }
  // An account missing from the login's list fails too.
  return fail(BrokerError::live_account_guard(shown, std::nullopt));
}

BrokerError push_lost_error() {
  return BrokerError::websocket("the push connection was closed by the platform during the connect");
}

std::string short_locate_counts(const AppState& state) {
  return fmt::format("{} destinations, {} requests", state.short_locate_destinations.size(),
                     state.short_locate_requests.size());
}

// What the connect's steps share: the platform's address, the agent and the web session's values.
struct WebSession {
  std::string base_url;
  std::shared_ptr<const net::HttpAgent> agent;
  CookieJar jar;
  std::string csrf_token;
};

// The platform's address without trailing slashes and the agent every request of the session
// goes through.
WebSession new_web_session(const DxTradeConnectSettings& settings, const DxTradeConnectOptions& options) {
  WebSession web;
  web.base_url = settings.base_url;
  while (!web.base_url.empty() && web.base_url.back() == '/') web.base_url.pop_back();
  // The agent is shared: the broker later reuses this same one.
  web.agent = std::make_shared<const net::HttpAgent>(options.http);
  return web;
}

// The login page's text; its cookies go into the jar.
Result<std::string> open_login_page(WebSession& web) {
  net::HttpRequest page_request;
  page_request.method = "GET";
  page_request.url = web.base_url;
  page_request.headers = login_page_headers();
  auto page = web.agent->send(page_request);
  if (!page) return fail(broker_error_from_http(page.error()));
  // Cookies are merged before the body is read, so they are kept even if reading the text fails.
  merge_set_cookies(web.jar, *page);
  return body_text(*page);
}

Status log_in(WebSession& web, const Credentials& credentials) {
  net::HttpRequest login_request;
  login_request.method = "POST";
  login_request.url = web.base_url + "/api/auth/login";
  login_request.headers = login_headers(web.base_url, web.jar);
  login_request.body =
      sorted_compact(nlohmann::json{{"password", credentials.password}, {"username", credentials.username}});
  login_request.carries_secrets = true;
  auto login = web.agent->send(login_request);
  if (!login) return fail(broker_error_from_http(login.error()));
  merge_set_cookies(web.jar, *login);
  auto login_text = body_text(*login);
  if (!login_text) return fail(std::move(login_text.error()));
  auto reply = json::parse(*login_text);
  if (!reply) return fail(BrokerError::io(fmt::format("Failed to read JSON: {}", debug::clip(reply.error().message))));
  // Only a boolean true passes. A missing member or a value like the string "true" counts as a
  // failed login, and the error shows the reply pretty-printed and clipped.
  static const nlohmann::json::json_pointer kSuccessful("/loginInfoTO/successful");
  bool ok = false;
  if (reply->contains(kSuccessful)) {
    const auto& flag = (*reply)[kSuccessful];
    ok = flag.is_boolean() && flag.get<bool>();
  }
  if (!ok) return fail(BrokerError::login(fmt::format("Login failed: {}", debug::clip(pretty_json(*reply)))));
  return {};
}

// A new push connection in place of `conn`, which the platform keeps on the account it was
// opened on; the short-locate lists read so far stay when the new one brings none.
Status reopen_push(const WebSession& web, PushConnection& conn, const DxTradeConnectOptions& options) {
  // Copies are taken now because the move at the reassignment below replaces conn.state wholesale.
  auto saved_destinations = conn.state.short_locate_destinations;
  auto saved_requests = conn.state.short_locate_requests;
  connect_line(fmt::format("[connect] Saved {} destinations and {} locates before new WS", saved_destinations.size(),
                           saved_requests.size()));
  // The old socket is closed before the new one opens; the jar's cookies, now carrying the switch,
  // authenticate the new one.
  conn.socket.close();
  auto second = connect_push_socket(web.base_url, cookie_header(web.jar), options.push);
  if (!second) return fail(second.error());
  conn = std::move(*second);
  connect_line(fmt::format("[connect] New WS handshake: {}", short_locate_counts(conn.state)));
  // Saved lists come back only where the new connection brought none; a non-empty new list wins.
  if (conn.state.short_locate_destinations.empty() && !saved_destinations.empty()) {
    conn.state.short_locate_destinations = std::move(saved_destinations);
  }
  if (conn.state.short_locate_requests.empty() && !saved_requests.empty()) {
    conn.state.short_locate_requests = std::move(saved_requests);
  }
  return {};
}

Status switch_account(WebSession& web, PushConnection& conn, const std::string& target,
                      const DxTradeConnectOptions& options) {
  const std::optional<std::string> current = conn.state.current_account_id();
  // Current "A1" and target "B2" give true; no current account also gives true. The same account
  // keeps the open socket.
  const bool needs_new_ws = !current || *current != target;
  connect_line(fmt::format("[connect] Account switch: target={}, current={}, needs_new_ws={}", clip_for_line(target),
                           debug::str(clipped(current)), needs_new_ws));
  connect_line(fmt::format("[connect] Pre-drain short locate: {}", short_locate_counts(conn.state)));

  auto switched = request_account_switch(*web.agent, web.base_url, web.csrf_token, target, web.jar);
  if (!switched) return fail(switched.error());
  // Refused while the platform is on another account: the session would order on an account
  // it is not on (and the platform would book or refuse them there).
  if (switched->refusal && needs_new_ws) return fail(std::move(*switched->refusal));

  // The wait and the drain let the platform's post-switch messages reach conn.state before it is
  // read below.
  std::this_thread::sleep_for(options.after_switch_wait);
  drain_after_switch(conn, options);
  connect_line(fmt::format("[connect] Post-drain short locate: {}", short_locate_counts(conn.state)));

  if (needs_new_ws) {
    auto reopened = reopen_push(web, conn, options);
    if (!reopened) return reopened;
  }
  connect_line(fmt::format("[connect] Final short locate: {}", short_locate_counts(conn.state)));
  return {};
}

// A state read from a push connection that has died is no ground for a verdict: the dead
// connection is the error then.
Status check_live_account(const PushConnection& conn, const std::optional<std::string>& order_account) {
  // The guard runs on the state; its error counts only while the socket is still open.
  auto guard = live_account_guard(conn.state, order_account);
  if (!guard) return fail(conn.socket.is_open() ? guard.error() : push_lost_error());
  return {};
}

// Saves the target account's stock route (SMART when it has none) as its default, on the push
// connection or else over REST; returns the route.
std::string save_default_route(const WebSession& web, PushConnection& conn, const std::string& target,
                               const DxTradeConnectOptions& options) {
  // Target "123" gives key "DEFAULT_ORDER_ROUTE_123 STOCK", with the account's stock route or
  // "SMART".
  const std::string route = stock_route(conn.state, target).value_or("SMART");
  const std::string key = fmt::format("DEFAULT_ORDER_ROUTE_{} STOCK", target);
  const nlohmann::json settings_value = {{key, route}};
  auto sent = conn.socket.send_text(
      sorted_compact(nlohmann::json{{"body", {{"settings", settings_value}}}, {"type", "SAVE_USER_SETTINGS"}}));
  // A failed push send falls back to a REST PUT. A REST failure only prints a warning, and the
  // route is returned either way.
  if (sent) {
    std::this_thread::sleep_for(options.after_settings_wait);
  } else {
    net::HttpRequest put;
    put.method = "PUT";
    put.url = web.base_url + "/api/users/settings";
    put.headers = settings_write_headers(web.csrf_token, web.jar);
    put.body = sorted_compact(nlohmann::json{{"settings", settings_value}});
    put.carries_secrets = true;
    auto written = web.agent->send(put);
    if (!written) {
      connect_line(fmt::format("[connect] WARNING: Could not set default stock route via REST: {}",
                               clip_for_line(written.error().text)));
    }
  }
  return route;
}

BrokerConnection new_connection(WebSession web, PushConnection conn, const std::optional<std::string>& order_account,
                                std::optional<std::string> default_stock_route, bool allow_live,
                                const DxTradeConnectOptions& options) {
  // From here the jar lives in a shared holder used by both the broker and the push reader.
  SharedCookieJar shared_jar = make_shared_cookie_jar(std::move(web.jar));
  // Starts at the order account; the broker's switch_account changes it later.
  auto account_handle = std::make_shared<SharedAccountId>(order_account);
  auto link = std::make_shared<PushLink>(std::move(conn.socket));
  auto broker = std::make_shared<DxTradeBroker>(web.base_url, web.csrf_token, conn.tracking_id,
                                                std::move(default_stock_route), web.agent, shared_jar, account_handle,
                                                allow_live, [link] { link->disconnect(); });
  // The starter gets the same link, jar and account holder as the broker, so both sides share one
  // session.
  EventStreamStarter starter(std::make_unique<PushStarterBody>(link, web.base_url, web.csrf_token, conn.tracking_id,
                                                               shared_jar, account_handle, options.reader));
  return BrokerConnection{std::move(conn.state), std::move(broker), std::move(starter)};
}

}  // namespace

// Takes the first name="csrf", then the first content=" after it, up to the next quote: <meta
// name="csrf" content="abc"> gives "abc". Any miss gives an empty string.
std::string extract_csrf_token(std::string_view page) {
  auto name = page.find("name=\"csrf\"");
  if (name == std::string_view::npos) return {};
  constexpr std::string_view kContent = "content=\"";
  auto content = page.find(kContent, name);
  if (content == std::string_view::npos) return {};
  auto start = content + kContent.size();
  auto end = page.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(page.substr(start, end - start));
}

std::string pretty_json(const nlohmann::json& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

Result<BrokerConnection> dxtrade_connect_with(const DxTradeConnectSettings& settings,
                                              const std::function<Result<Credentials>()>& load,
                                              const DxTradeConnectOptions& options) {
  const std::optional<std::string> configured_account = settings.account_id;
  const bool allow_live = settings.allow_live;
  WebSession web = new_web_session(settings, options);
  // Credentials are loaded before any request, so a failed load sends nothing over the network.
  auto credentials = load();
  if (!credentials) return fail(credentials.error());
  auto page_text = open_login_page(web);
  if (!page_text) return fail(std::move(page_text.error()));
  // A page without the token leaves it empty, and the login goes on.
  web.csrf_token = extract_csrf_token(*page_text);
  auto logged_in = log_in(web, *credentials);
  if (!logged_in) return fail(logged_in.error());
  auto first = connect_push_socket(web.base_url, cookie_header(web.jar), options.push);
  if (!first) return fail(first.error());
  PushConnection conn = std::move(*first);

  // The configured account wins, else the one the push state reports; with neither, no switch
  // happens.
  const std::optional<std::string> target = configured_account ? configured_account : conn.state.current_account_id();
  if (target) {
    auto switched = switch_account(web, conn, *target, options);
    if (!switched) return fail(switched.error());
  }
  // The account orders will carry: the configured one, else the one current now.
  const std::optional<std::string> order_account =
      configured_account ? configured_account : conn.state.current_account_id();
  // With allow_live set, the guard is skipped and live accounts may trade.
  if (!allow_live) {
    auto guard = check_live_account(conn, order_account);
    if (!guard) return fail(guard.error());
  }

  std::optional<std::string> default_stock_route;
  // The route comes from the account the state now reports as current.
  if (conn.state.current_account) default_stock_route = stock_route(conn.state, conn.state.current_account->id);
  // A route is saved only when there is a target and the state holds no default stock route; the
  // saved one fills in only when none was found above.
  if (target && !conn.state.has_default_stock_route()) {
    std::string route = save_default_route(web, conn, *target, options);
    if (!default_stock_route) default_stock_route = std::move(route);
  }
  // A push connection that the platform closed (or that failed) during the connect would leave
  // the session without updates while it looks connected.
  if (!conn.socket.is_open()) return fail(push_lost_error());

  // Cookie names only: never their values.
  log_line(fmt::format("[connect] Final cookie keys: {}", clip_for_line(debug::str(cookie_names(web.jar)))));
  return new_connection(std::move(web), std::move(conn), order_account, std::move(default_stock_route), allow_live,
                        options);
}

// Uses default options.
Result<BrokerConnection> dxtrade_connect(const Config& config) { return dxtrade_connect(config, {}); }

Result<BrokerConnection> dxtrade_connect(const Config& config, const DxTradeConnectOptions& options) {
  // Only the base URL, account id and live flag of the configuration reach the connect.
  DxTradeConnectSettings settings{config.broker.base_url, config.account.id, config.account.allow_live};
  return dxtrade_connect_with(
      settings,
      []() -> Result<Credentials> {
        auto loaded = load_credentials();
        if (!loaded) return fail(loaded.error());
        return Credentials{std::move(loaded->first), std::move(loaded->second)};
      },
      options);
}

}  // namespace quillmar::dxtrade
