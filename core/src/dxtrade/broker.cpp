/*
 * Implements the DXtrade broker over REST. The constructor normalizes the base URL and gives every
 * missing agent, cookie jar or account holder a fresh one. All requests go through send, which
 * marks them as secret-bearing and uses the headers from browser_headers. Subscription bodies come
 * from small pure builders and are written compactly by write_body before the PUT. Switching
 * accounts updates the account holder shared with the push reader, and disconnect reaches the push
 * link when there is one.
 */
#include "dxtrade/broker.hpp"

#include <utility>

#include <fmt/format.h>

#include "dxtrade/push/reader.hpp"
#include "json/writer.hpp"

namespace quillmar::dxtrade {
namespace {
std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}
}  // namespace

// Null agent, jar and account-holder arguments are replaced by new ones, so those members are
// never null; push_link alone may stay null.
DxTradeBroker::DxTradeBroker(std::string base_url_, std::string csrf_token_, std::string tracking_id_,
                             std::optional<std::string> default_stock_route_,
                             std::shared_ptr<const net::HttpAgent> http_agent_, SharedCookieJar cookie_jar_,
                             std::shared_ptr<SharedAccountId> current_account_id_, bool allow_live_,
                             std::shared_ptr<PushLink> push_link_)
    : base_url(without_trailing_slashes(std::move(base_url_))),
      csrf_token(std::move(csrf_token_)),
      tracking_id(std::move(tracking_id_)),
      default_stock_route(std::move(default_stock_route_)),
      http_agent(http_agent_ ? std::move(http_agent_) : std::make_shared<const net::HttpAgent>()),
      cookie_jar(cookie_jar_ ? std::move(cookie_jar_) : make_shared_cookie_jar()),
      current_account_id(current_account_id_ ? std::move(current_account_id_)
                                             : std::make_shared<SharedAccountId>()),
      allow_live(allow_live_),
      push_link(std::move(push_link_)) {}

// The cookie header reflects the shared jar at call time, so cookies merged by the push reader
// show up in later requests.
HeaderList browser_headers(const DxTradeBroker& broker) {
  return browser_headers(broker.base_url, broker.csrf_token, broker.tracking_id, *broker.cookie_jar);
}

// An empty string stands for "no account set yet".
std::string DxTradeBroker::account_id_or_empty() const { return current_account_id->get().value_or(std::string()); }

// The method, URL, headers and body are moved into the request, and the agent's result is returned
// unexamined; callers decide whether to look at it.
net::HttpResult DxTradeBroker::send(std::string method, std::string url, std::optional<std::string> body,
                                    HeaderList headers) const {
  net::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  // Every request of the session carries the CSRF token and the session cookies.
  request.carries_secrets = true;
  return http_agent->send(request);
}

// Compact text from the project's JSON writer.
std::string write_body(const Json& body) {
  std::string out;
  json::append_value(out, body);
  return out;
}

// A transport failure or a refusal returns an error and leaves the shared account id as it was.
Status DxTradeBroker::switch_account(std::string_view account_id) {
  auto reply = request_account_switch(*http_agent, base_url, csrf_token, account_id, *cookie_jar);
  if (!reply) return fail(std::move(reply.error()));
  // A refused switch leaves the session on its old account: later orders must not name the new one.
  if (reply->refusal) return fail(std::move(*reply->refusal));
  // The holder is shared with the push reader, which sees the new id from here on.
  current_account_id->set(std::string(account_id));
  return {};
}

Json instrument_subscription_body(const std::vector<std::string>& symbols) {
  Json body = Json::object();
  body["instruments"] = symbols;
  return body;
}

// ["AAPL"] becomes {"symbolsToAdd":["AAPL"],"symbolsToRemove":[]}; this call only adds.
Json quote_subscription_body(const std::vector<std::string>& symbols) {
  Json body = Json::object();
  body["symbolsToAdd"] = symbols;
  body["symbolsToRemove"] = Json::array();
  return body;
}

namespace {
// Each symbol yields two items, one per model filter. ["X"] becomes an ORDER item and a
// COMPOSITE_REGIONAL item for "X"; an empty list gives [].
Json depth_items(const std::vector<std::string>& symbols) {
  Json items = Json::array();
  for (const auto& s : symbols) {
    items.push_back(Json{{"modelFilter", "ORDER"}, {"symbol", s}});
    items.push_back(Json{{"modelFilter", "COMPOSITE_REGIONAL"}, {"symbol", s}});
  }
  return items;
}
}  // namespace

// The add and remove lists are expanded the same way, so a removal names both model filters too.
Json depth_subscription_body(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  Json body = Json::object();
  body["symbolsToAdd"] = depth_items(add);
  body["symbolsToRemove"] = depth_items(remove);
  return body;
}

// Unlike depth, these lists carry bare symbols.
Json time_and_sales_subscription_body(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  Json body = Json::object();
  body["symbolsToAdd"] = add;
  body["symbolsToRemove"] = remove;
  return body;
}

// The platform answers subscriptions on the push connection; the HTTP outcome is not looked at.
Status DxTradeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
  (void)send("PUT", fmt::format("{}/api/instruments/subscribeInstrumentSymbols", base_url),
             write_body(instrument_subscription_body(symbols)), browser_headers(*this));
  (void)send("PUT", fmt::format("{}/api/marketdata", base_url), write_body(quote_subscription_body(symbols)),
             browser_headers(*this));
  // The two PUTs go out in order, instrument subscription first, then market data.
  return {};
}

Status DxTradeBroker::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  (void)send("PUT", fmt::format("{}/api/marketdepth", base_url), write_body(depth_subscription_body(add, remove)),
             browser_headers(*this));
  // Success whatever the reply, as with the quote subscription.
  return {};
}

Status DxTradeBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                               const std::vector<std::string>& remove) {
  (void)send("PUT", fmt::format("{}/api/timeandsale", base_url),
             write_body(time_and_sales_subscription_body(add, remove)), browser_headers(*this));
  // Success whatever the reply.
  return {};
}

// Positions and orders of a DXtrade account reach the state only through the push connection.
Result<std::vector<Position>> DxTradeBroker::get_positions() { return std::vector<Position>{}; }

Result<std::vector<Order>> DxTradeBroker::get_orders() { return std::vector<Order>{}; }

std::string DxTradeBroker::name() const { return "dxtrade"; }

// The times go into the query string as plain integers. The body is an empty string rather than
// absent, and the reply is ignored.
Status DxTradeBroker::request_order_history(int64_t from_ms, int64_t to_ms) {
  (void)send("POST", fmt::format("{}/api/orders/historyToOrders?from={}&to={}", base_url, from_ms, to_ms),
             std::string(), browser_headers(*this));
  return {};
}

// Does nothing for a broker built without a push connection.
void DxTradeBroker::disconnect() {
  if (push_link) push_link->disconnect();
}

}  // namespace quillmar::dxtrade
