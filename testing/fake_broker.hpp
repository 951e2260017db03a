#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/broker.hpp"
#include "state/broker_connection.hpp"

// A scripted Broker for command-layer tests: each operation answers from its own queue of
// scripted results (a default once the queue is empty), every call is logged with its arguments,
// a gate can hold an operation's calls open, and the event stream is a channel the test pushes on.
//
//   auto broker = std::make_shared<testing::FakeBroker>();
//   broker->reply(BrokerOp::PlaceOrder, fail(BrokerError::http("rejected")));
//   auto gate = broker->gate(BrokerOp::SwitchAccount);   // switch_account now waits
//   ... gate->wait_entered(); ... gate->open();
//   auto conn = broker->connection(initial_state);         // what a connect returns
namespace quillmar::testing {

enum class BrokerOp {
  PlaceOrder,
  CancelOrder,
  ClosePosition,
  SearchSymbol,
  GetInstrumentInfo,
  SwitchAccount,
  SubscribeQuotes,
  SubscribeDepth,
  SubscribeTimeAndSales,
  GetPositions,
  GetOrders,
  RequestOrderHistory,
  RequestShortLocate,
  AcceptShortLocate,
  DeclineShortLocate,
  Disconnect,
};

// One logged call. Arguments in the operation's order: texts as they are, floats in their
// shortest form (51, 187.25), absent optionals as "<none>", lists as "[A,B]".
struct BrokerCall {
  BrokerOp op;
  std::vector<std::string> args;
};

// Holds the calls of one operation until opened. Opening lets every held and later call through.
class CallGate {
 public:
  // Holds every call, or only the first `holds` ones (later calls pass at once).
  explicit CallGate(std::size_t holds = 0) : holds_(holds) {}
  void open();
  // Waits until `count` calls have reached the gate.
  bool wait_entered(std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Called by the broker: counts the call and waits while the gate is closed.
  void pass();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t holds_;
  std::size_t entered_ = 0;
  bool open_ = false;
};

class FakeBroker : public Broker, public std::enable_shared_from_this<FakeBroker> {
 public:
  explicit FakeBroker(std::string name = "fake");
  ~FakeBroker() override;

  // --- scripts: each call takes the oldest scripted result of its operation ---
  // place_order, cancel_order, close_position (default: "OK").
  void reply(BrokerOp op, Result<std::string> result);
  // Operations without a value (default: success).
  void status(BrokerOp op, Status result);
  // Default: no hits.
  void search_results(Result<std::vector<SymbolSearchHit>> result);
  // Default: an HTTP error "404 Not Found".
  void instrument(Result<Instrument> result);
  // Defaults: empty lists.
  void positions(Result<std::vector<Position>> result);
  void orders(Result<std::vector<Order>> result);
  // The next call of op throws std::runtime_error(what) instead of answering.
  void throw_next(BrokerOp op, std::string what);
  // Later calls of op wait at the returned gate until it is opened.
  std::shared_ptr<CallGate> gate(BrokerOp op);
  // Only the next `count` calls of op wait at the returned gate; later ones pass.
  std::shared_ptr<CallGate> gate_next(BrokerOp op, std::size_t count = 1);
  void set_lists_from_stream_only(bool on);

  std::vector<BrokerCall> calls() const;
  std::vector<BrokerCall> calls(BrokerOp op) const;
  // The argument lists of op's calls, in order.
  std::vector<std::vector<std::string>> args_of(BrokerOp op) const;
  bool wait_calls(BrokerOp op, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // --- the event stream ---
  // What a connect hands back: this broker, `initial` and a starter that opens the stream.
  BrokerConnection connection(AppState initial);
  // The starter fails with this error instead.
  void fail_start(BrokerError error);
  // Whether disconnect ends the stream, as the adapters' disconnects do (default true). A gate on
  // Disconnect holds the call before it does so.
  void close_stream_on_disconnect(bool on);
  // Sends on the stream; false when it is not open or its receiver is gone.
  bool push(BrokerEvent event);
  // Ends the stream as a dropped connection does.
  void close_stream();
  bool wait_stream_started(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // True once the stream was started and its receiving end has since been dropped.
  bool receiver_gone() const;

  // --- Broker ---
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
  void disconnect() override;
  bool lists_from_stream_only() const override;

 private:
  // Logs the call, throws when scripted to, then waits at the operation's gate.
  void enter(BrokerOp op, std::vector<std::string> args);
  template <class T>
  Result<T> take(std::deque<Result<T>>& queue, Result<T> fallback);
  Status take_status(BrokerOp op);
  EventStreamStarter::StartResult start_stream();

  const std::string name_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<BrokerCall> calls_;
  std::map<BrokerOp, std::deque<Result<std::string>>> replies_;
  std::map<BrokerOp, std::deque<Status>> statuses_;
  std::deque<Result<std::vector<SymbolSearchHit>>> search_;
  std::deque<Result<Instrument>> instruments_;
  std::deque<Result<std::vector<Position>>> positions_;
  std::deque<Result<std::vector<Order>>> orders_;
  std::map<BrokerOp, std::deque<std::string>> throws_;
  std::map<BrokerOp, std::shared_ptr<CallGate>> gates_;
  bool lists_from_stream_only_ = false;

  std::optional<BrokerError> start_failure_;
  bool close_on_disconnect_ = true;
  bool started_ = false;
  std::optional<Sender<BrokerEvent>> stream_;
};

// Renders arguments the way the call log does.
std::string call_arg(double v);
std::string call_arg(const std::optional<double>& v);
std::string call_arg(const std::optional<std::string>& v);
std::string call_arg(const std::vector<std::string>& v);

}  // namespace quillmar::testing
