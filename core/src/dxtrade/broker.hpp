#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/session.hpp"
#include "json/read.hpp"
#include "model/broker.hpp"
#include "net/http_agent.hpp"

// The DXtrade session as a Broker: every operation is one or two REST requests through the
// session's HTTP agent with the browser header set. Replies the platform sends later (order
// states, quotes, locate offers) arrive on the push connection, not here.
namespace quillmar::dxtrade {

class PushLink;

class DxTradeBroker final : public Broker {
 public:
  // Everything the connect hands over. Tests build one directly against a fake platform, without
  // a push connection.
  DxTradeBroker(std::string base_url, std::string csrf_token, std::string tracking_id,
                std::optional<std::string> default_stock_route, std::shared_ptr<const net::HttpAgent> http_agent,
                SharedCookieJar cookie_jar, std::shared_ptr<SharedAccountId> current_account_id, bool allow_live,
                std::shared_ptr<PushLink> push_link = nullptr);

  // Fixed for the life of the session.
  const std::string base_url;  // no trailing "/"
  const std::string csrf_token;
  const std::string tracking_id;
  const std::optional<std::string> default_stock_route;
  const std::shared_ptr<const net::HttpAgent> http_agent;
  // Shared with the push reader; each behind its own mutex, never both held at once.
  const SharedCookieJar cookie_jar;
  const std::shared_ptr<SharedAccountId> current_account_id;
  const bool allow_live;
  // The session's push connection, which disconnect closes; null without one.
  const std::shared_ptr<PushLink> push_link;

  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price, std::optional<double> stop_price,
                                  std::string_view time_in_force, const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
  Result<std::vector<SymbolSearchHit>> search_symbol(std::string_view query) override;
  Result<Instrument> get_instrument_info(std::string_view symbol) override;
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(const std::vector<std::string>& symbols) override;
  Status subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  Status subscribe_time_and_sales(const std::vector<std::string>& add,
                                  const std::vector<std::string>& remove) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  std::string name() const override;
  Status request_order_history(int64_t from_ms, int64_t to_ms) override;
  Status request_short_locate(std::string_view symbol, int64_t quantity, std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;
  // Closes the push connection: the reader ends at once and sends nothing more. Safe from any
  // thread, any number of times, before or after the reader started.
  void disconnect() override;
  // Positions and orders reach the state only through the push stream.
  bool lists_from_stream_only() const override { return true; }

 private:
  std::string account_id_or_empty() const;
  // Sends with the 16 browser headers; the agent never lets them follow a redirect elsewhere.
  net::HttpResult send(std::string method, std::string url, std::optional<std::string> body,
                       HeaderList headers) const;
  Status short_locate(std::string_view op, std::string url);
};

// The 16 headers of every REST operation of the session, Cookie from the shared jar.
HeaderList browser_headers(const DxTradeBroker& broker);

// --- Request bodies (pure; the operations use these) ---

struct OrderBodyInput {
  std::string_view symbol;
  std::string_view side;
  std::string_view order_type;
  double quantity = 0;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::string_view time_in_force;
  std::optional<std::string> position_effect;
  std::optional<std::string> instrument_id;
};

// The order object of the pre-check and the order request; keys in byte order.
Json order_body(const OrderBodyInput& in, std::string_view account_id,
                const std::optional<std::string>& default_stock_route, std::string_view request_id);
// |quantity|, negated for "SELL"; an integer when whole and not zero, else a float.
Json signed_quantity(double quantity, std::string_view side);
// The whole text as a signed 64-bit decimal ("+" or "-" allowed), else nullopt.
std::optional<int64_t> parse_instrument_id(std::string_view text);
// The ClosePositionRequest text, members in declared order; accountId left out when absent.
std::string close_position_body(const std::optional<std::string>& account_id, std::string_view position_code,
                                std::string_view symbol, std::string_view request_id);
Json instrument_subscription_body(const std::vector<std::string>& symbols);
Json quote_subscription_body(const std::vector<std::string>& symbols);
Json depth_subscription_body(const std::vector<std::string>& add, const std::vector<std::string>& remove);
Json time_and_sales_subscription_body(const std::vector<std::string>& add, const std::vector<std::string>& remove);
// A free JSON value written compactly with our writer (float form 150.0).
std::string write_body(const Json& body);

// A fresh random version-4 UUID.
std::array<uint8_t, 16> random_uuid_v4();
// 8-4-4-4-12 lower-case hex.
std::string format_uuid(const std::array<uint8_t, 16>& uuid);
// The UUID read as a big-endian 128-bit number, modulo 9000, plus 1000.
int request_id_number(const std::array<uint8_t, 16>& uuid);

// --- Replies ---

// The "[order] pre-check..." line for a pre-check reply text.
std::string precheck_line(std::string_view reply_text);

// One suggestion of /api/suggest/multiasset as it arrives.
struct SuggestItem {
  std::optional<Json> id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> exchange;
  std::optional<double> tick_size;
};
struct MultiAssetRoot {
  std::vector<SuggestItem> suggests;
};
struct MultiAssetSuggestResponse {
  MultiAssetRoot root;
};

// Reads the search reply: object or array form, unknown keys skipped, a key given twice fails.
json::ReadResult<MultiAssetSuggestResponse> read_suggest_response(std::string_view text);
SymbolSearchHit suggest_hit(const SuggestItem& item);

// "REJECTED: {}" with a short-locate error body's non-empty "message" (else "error") text.
std::optional<std::string> rejection_reason(std::string_view body);
// The error body of a failed short-locate request (empty after a transport failure); prints the
// "[sls] Non-HTTP error" or "[sls] HTTP {} response body" line and merges an error reply's cookies.
std::string short_locate_error_body(const net::HttpFailure& failure, LockedCookieJar& jar);

}  // namespace quillmar::dxtrade
