#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/broker_error.hpp"
#include "tws/encode.hpp"
#include "tws/messages.hpp"

// Our TWS API client: one connection per TwsClient, shared by reference counting. One thread of
// the connection reads every message and routes it by request id or order id into the answer
// streams (TwsSubscription) of the requests waiting for it. Releasing the last reference closes
// the connection and ends every stream.
namespace quillmar::tws {

struct ClientOptions {
  // TCP connect, handshake and the first answers (the next valid order id).
  std::chrono::milliseconds startup_timeout{std::chrono::seconds(15)};
  // Every request that waits for its answer, and every write.
  std::chrono::milliseconds request_timeout{std::chrono::seconds(30)};
};

namespace detail {
struct StreamCore;
}

// The answers of one request (or the order updates of the connection). Ends when the connection
// closes; dropping it releases the request (cancelling it at TWS where TWS has a cancel).
class TwsSubscription {
 public:
  enum class Kind { Item, Timeout, Ended };
  struct Next {
    Kind kind = Kind::Ended;
    std::optional<Incoming> item;
  };

  TwsSubscription() = default;
  TwsSubscription(std::shared_ptr<detail::StreamCore> core, std::function<void()> release);
  TwsSubscription(TwsSubscription&&) noexcept;
  TwsSubscription& operator=(TwsSubscription&&) noexcept;
  TwsSubscription(const TwsSubscription&) = delete;
  TwsSubscription& operator=(const TwsSubscription&) = delete;
  ~TwsSubscription();

  // The next answer, waiting at most `timeout`; answers received before the end come first.
  Next next(std::chrono::milliseconds timeout);
  // The next answer or the end, however long that takes.
  Next next();
  // The next answer if one is waiting.
  std::optional<Incoming> try_next();
  // Why the stream ended (empty while it runs).
  std::string end_reason() const;
  // Why a read that waited `waited` brought no answer: "TWS did not answer within {}" for a
  // Timeout, "connection to TWS closed: {}" for the end.
  BrokerError no_answer(Kind kind, std::chrono::milliseconds waited) const;

 private:
  void release();
  std::shared_ptr<detail::StreamCore> core_;
  std::function<void()> release_;
};

class TwsClient : public std::enable_shared_from_this<TwsClient> {
 public:
  // Connects to "host:port", performs the handshake, starts the API with the client id and waits
  // for TWS's next valid order id. The error text names what failed; when TWS closes the
  // connection during start-up it contains "connection reset".
  static Result<std::shared_ptr<TwsClient>> connect(std::string_view address, int32_t client_id,
                                                    const ClientOptions& options = {});
  ~TwsClient();
  TwsClient(const TwsClient&) = delete;
  TwsClient& operator=(const TwsClient&) = delete;

  int server_version() const { return server_version_; }
  int32_t client_id() const { return client_id_; }
  // A new order id on each call, starting at the next valid id TWS announced; none once the ids
  // have passed the largest 32-bit one, as TWS's ids never wrap.
  std::optional<int32_t> next_order_id();
  bool connected() const;

  Result<std::vector<std::string>> managed_accounts();
  // Sends the order; returns once the message is written, without waiting for TWS's answer.
  Status place_order(int32_t order_id, const StockContract& contract, const OrderRequest& order);
  // Order statuses, open orders and notices of that order id, from now on.
  Result<TwsSubscription> cancel_order(int32_t order_id, std::string_view manual_cancel_time);
  // Position rows, then PositionEnd. One positions request runs at a time; a later one is sent
  // when the earlier one is released.
  Result<TwsSubscription> positions();
  // Open orders and order statuses, with any change TWS pushes meanwhile (the order-update streams
  // hear them all too), then OpenOrderEnd. Serialised like positions.
  Result<TwsSubscription> all_open_orders();
  Result<TwsSubscription> account_summary(std::string_view group, std::string_view tags);
  // Whether an order-update stream also hears the end marker (OpenOrderEnd) of every all-open-orders
  // fetch, in its place among the updates: a reader that opened the stream before a fetch then
  // knows that everything before the marker was also the fetch's to answer.
  enum class FetchEnds { Hidden, Marked };
  // Every open order, order status, execution, commission report and order notice from now on.
  Result<TwsSubscription> order_updates(FetchEnds fetch_ends = FetchEnds::Hidden);
  Result<TwsSubscription> pnl(std::string_view account, std::string_view model_code);
  Result<std::vector<ContractDescription>> matching_symbols(std::string_view pattern);
  Result<std::vector<ContractDetails>> contract_details(const StockContract& contract);

  struct State;

 private:
  TwsClient(int server_version, int32_t client_id, ClientOptions options);

  int server_version_;
  int32_t client_id_;
  ClientOptions options_;
  // Wider than an order id, so taking ids past the last one never wraps.
  std::atomic<int64_t> next_order_id_{0};
  std::unique_ptr<State> state_;
};

// A wait bound as people read it: "30 s", or "200 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds d);

// "host:port" (host may be "[v6]") into its two parts.
Result<std::pair<std::string, std::string>> split_address(std::string_view address);

}  // namespace quillmar::tws
