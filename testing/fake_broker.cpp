/*
 * Implements a scripted broker for tests. Every call passes through enter (or, for disconnect, its
 * own copy of it), which records the operation with its arguments as strings, may block on a
 * CallGate, and may throw a queued error. The call then returns the next queued result for its
 * operation, or a fixed fallback. Tests queue results before making calls, then inspect calls,
 * args_of and wait_calls. Events come from connection(): its starter opens a channel that push
 * feeds and close_stream drops. One mutex guards all state, and changed_ wakes anyone waiting.
 */
#include "testing/fake_broker.hpp"

#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace quillmar::testing {

// Opening is permanent. Every waiter is released, and so is every later pass.
void CallGate::open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

// Returns false if fewer than count callers have entered when limit expires.
bool CallGate::wait_entered(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
}

// The count rises before any blocking, so wait_entered sees a caller that is being held. With
// holds_=2, the first two callers wait for open() and the third goes through. With holds_=0, every
// caller waits.
void CallGate::pass() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++entered_;
  changed_.notify_all();
  if (holds_ != 0 && entered_ > holds_) return;
  changed_.wait(lock, [&] { return open_; });
}

// Uses fmt's shortest form, so 150.0 gives "150" and 1.5 gives "1.5".
std::string call_arg(double v) { return fmt::format("{}", v); }
std::string call_arg(const std::optional<double>& v) { return v ? call_arg(*v) : "<none>"; }
std::string call_arg(const std::optional<std::string>& v) { return v ? *v : "<none>"; }
// {"A","B"} gives "[A,B]" and an empty list gives "[]".
std::string call_arg(const std::vector<std::string>& v) { return fmt::format("[{}]", fmt::join(v, ",")); }

FakeBroker::FakeBroker(std::string name) : name_(std::move(name)) {}

FakeBroker::~FakeBroker() {
  // A held call must not outlive the test that held it.
  for (auto& [op, gate] : gates_) gate->open();
}

// Results queue per operation in FIFO order, and each call consumes one.
void FakeBroker::reply(BrokerOp op, Result<std::string> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[op].push_back(std::move(result));
}

void FakeBroker::status(BrokerOp op, Status result) {
  std::lock_guard<std::mutex> lock(mutex_);
  statuses_[op].push_back(std::move(result));
}

void FakeBroker::search_results(Result<std::vector<SymbolSearchHit>> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  search_.push_back(std::move(result));
}

void FakeBroker::instrument(Result<Instrument> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  instruments_.push_back(std::move(result));
}

void FakeBroker::positions(Result<std::vector<Position>> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  positions_.push_back(std::move(result));
}

void FakeBroker::orders(Result<std::vector<Order>> result) {
  std::lock_guard<std::mutex> lock(mutex_);
  orders_.push_back(std::move(result));
}

void FakeBroker::throw_next(BrokerOp op, std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  throws_[op].push_back(std::move(what));
}

// Every call to gate(op) returns the same gate, and it holds all callers until opened.
std::shared_ptr<CallGate> FakeBroker::gate(BrokerOp op) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& g = gates_[op];
  if (!g) g = std::make_shared<CallGate>();
  return g;
}

// Holds only the first count callers that arrive after this point, because the new gate starts its
// count at zero.
std::shared_ptr<CallGate> FakeBroker::gate_next(BrokerOp op, std::size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& g = gates_[op];
  // A replaced gate opens, so nothing stays held by a gate the test no longer has.
  if (g) g->open();
  g = std::make_shared<CallGate>(count);
  return g;
}

void FakeBroker::set_lists_from_stream_only(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  lists_from_stream_only_ = on;
}

std::vector<BrokerCall> FakeBroker::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

// The calls are copied under the lock and filtered afterwards, so moving out of the copy leaves
// the record untouched.
std::vector<BrokerCall> FakeBroker::calls(BrokerOp op) const {
  std::vector<BrokerCall> out;
  for (auto& c : calls()) {
    if (c.op == op) out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::vector<std::string>> FakeBroker::args_of(BrokerOp op) const {
  std::vector<std::vector<std::string>> out;
  for (auto& c : calls(op)) out.push_back(std::move(c.args));
  return out;
}

// Returns false on timeout. The count is taken again on every wake.
bool FakeBroker::wait_calls(BrokerOp op, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    std::size_t n = 0;
    for (const auto& c : calls_) n += c.op == op ? 1 : 0;
    return n >= count;
  });
}

// The gate is passed outside mutex_. Holding it while blocked would stall every other call and
// every inspection by the test. A scripted throw fires only after the gate releases the caller,
// and the call stays recorded.
void FakeBroker::enter(BrokerOp op, std::vector<std::string> args) {
  std::shared_ptr<CallGate> gate;
  std::optional<std::string> to_throw;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(BrokerCall{op, std::move(args)});
    if (auto it = gates_.find(op); it != gates_.end()) gate = it->second;
    if (auto it = throws_.find(op); it != throws_.end() && !it->second.empty()) {
      to_throw = std::move(it->second.front());
      it->second.pop_front();
    }
  }
  changed_.notify_all();
  if (gate) gate->pass();
  if (to_throw) throw std::runtime_error(*to_throw);
}

// An empty queue yields the fallback, so unscripted calls still return something.
template <class T>
Result<T> FakeBroker::take(std::deque<Result<T>>& queue, Result<T> fallback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (queue.empty()) return fallback;
  Result<T> r = std::move(queue.front());
  queue.pop_front();
  return r;
}

// With nothing queued, the result is a default-constructed Status.
Status FakeBroker::take_status(BrokerOp op) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& queue = statuses_[op];
  if (queue.empty()) return {};
  Status r = std::move(queue.front());
  queue.pop_front();
  return r;
}

Result<std::string> FakeBroker::place_order(std::string_view symbol, std::string_view side,
                                            std::string_view order_type, double quantity,
                                            std::optional<double> limit_price, std::optional<double> stop_price,
                                            std::string_view time_in_force,
                                            const std::optional<std::string>& position_effect,
                                            const std::optional<std::string>& instrument_id) {
  enter(BrokerOp::PlaceOrder, {std::string(symbol), std::string(side), std::string(order_type), call_arg(quantity),
                               call_arg(limit_price), call_arg(stop_price), std::string(time_in_force),
                               call_arg(position_effect), call_arg(instrument_id)});
  // operator[] creates the queue if it is missing, so the lock covers that insert. It is released
  // before take, which locks the non-recursive mutex_ again.
  std::unique_lock<std::mutex> lock(mutex_);
  auto& queue = replies_[BrokerOp::PlaceOrder];
  lock.unlock();
  return take(queue, Result<std::string>("OK"));
}

Result<std::string> FakeBroker::cancel_order(std::string_view account_id, std::string_view order_id) {
  enter(BrokerOp::CancelOrder, {std::string(account_id), std::string(order_id)});
  std::unique_lock<std::mutex> lock(mutex_);
  auto& queue = replies_[BrokerOp::CancelOrder];
  lock.unlock();
  return take(queue, Result<std::string>("OK"));
}

Result<std::string> FakeBroker::close_position(std::string_view position_code, std::string_view symbol) {
  enter(BrokerOp::ClosePosition, {std::string(position_code), std::string(symbol)});
  std::unique_lock<std::mutex> lock(mutex_);
  auto& queue = replies_[BrokerOp::ClosePosition];
  lock.unlock();
  return take(queue, Result<std::string>("OK"));
}

Result<std::vector<SymbolSearchHit>> FakeBroker::search_symbol(std::string_view query) {
  enter(BrokerOp::SearchSymbol, {std::string(query)});
  return take(search_, Result<std::vector<SymbolSearchHit>>(std::vector<SymbolSearchHit>{}));
}

Result<Instrument> FakeBroker::get_instrument_info(std::string_view symbol) {
  enter(BrokerOp::GetInstrumentInfo, {std::string(symbol)});
  // An unscripted lookup fails with an HTTP 404 error, whereas other lookups default to an empty
  // list.
  return take(instruments_, Result<Instrument>(fail(BrokerError::http("404 Not Found"))));
}

Status FakeBroker::switch_account(std::string_view account_id) {
  enter(BrokerOp::SwitchAccount, {std::string(account_id)});
  return take_status(BrokerOp::SwitchAccount);
}

Status FakeBroker::subscribe_quotes(const std::vector<std::string>& symbols) {
  enter(BrokerOp::SubscribeQuotes, {call_arg(symbols)});
  return take_status(BrokerOp::SubscribeQuotes);
}

Status FakeBroker::subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) {
  enter(BrokerOp::SubscribeDepth, {call_arg(add), call_arg(remove)});
  return take_status(BrokerOp::SubscribeDepth);
}

Status FakeBroker::subscribe_time_and_sales(const std::vector<std::string>& add,
                                            const std::vector<std::string>& remove) {
  enter(BrokerOp::SubscribeTimeAndSales, {call_arg(add), call_arg(remove)});
  return take_status(BrokerOp::SubscribeTimeAndSales);
}

Result<std::vector<Position>> FakeBroker::get_positions() {
  enter(BrokerOp::GetPositions, {});
  return take(positions_, Result<std::vector<Position>>(std::vector<Position>{}));
}

Result<std::vector<Order>> FakeBroker::get_orders() {
  enter(BrokerOp::GetOrders, {});
  return take(orders_, Result<std::vector<Order>>(std::vector<Order>{}));
}

std::string FakeBroker::name() const { return name_; }

Status FakeBroker::request_order_history(int64_t from_ms, int64_t to_ms) {
  enter(BrokerOp::RequestOrderHistory, {std::to_string(from_ms), std::to_string(to_ms)});
  return take_status(BrokerOp::RequestOrderHistory);
}

Status FakeBroker::request_short_locate(std::string_view symbol, int64_t quantity, std::string_view destination) {
  enter(BrokerOp::RequestShortLocate, {std::string(symbol), std::to_string(quantity), std::string(destination)});
  return take_status(BrokerOp::RequestShortLocate);
}

Status FakeBroker::accept_short_locate(std::string_view locate_id) {
  enter(BrokerOp::AcceptShortLocate, {std::string(locate_id)});
  return take_status(BrokerOp::AcceptShortLocate);
}

Status FakeBroker::decline_short_locate(std::string_view locate_id) {
  enter(BrokerOp::DeclineShortLocate, {std::string(locate_id)});
  return take_status(BrokerOp::DeclineShortLocate);
}

// The call is recorded and gated like any other. A throw queued for Disconnect is ignored.
void FakeBroker::disconnect() {
  // Broker::disconnect cannot fail: a scripted throw is not honoured here.
  bool close = false;
  std::shared_ptr<CallGate> gate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(BrokerCall{BrokerOp::Disconnect, {}});
    close = close_on_disconnect_;
    if (auto it = gates_.find(BrokerOp::Disconnect); it != gates_.end()) gate = it->second;
  }
  changed_.notify_all();
  if (gate) gate->pass();
  // The stream is closed only after the gate has released the call.
  if (close) close_stream();
}

bool FakeBroker::lists_from_stream_only() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lists_from_stream_only_;
}

// The starter holds only a weak pointer, so it does not keep the broker alive. Once the broker is
// gone, a start fails with "broker gone". shared_from_this requires the broker to be owned by a
// shared_ptr.
BrokerConnection FakeBroker::connection(AppState initial) {
  std::weak_ptr<FakeBroker> weak = weak_from_this();
  auto starter = EventStreamStarter::from([weak]() -> EventStreamStarter::StartResult {
    auto self = weak.lock();
    if (!self) return fail(BrokerError::io("broker gone"));
    return self->start_stream();
  });
  return BrokerConnection{std::move(initial), shared_from_this(), std::move(starter)};
}

// A failure set by fail_start is never cleared, so every later start fails too. Each successful
// start replaces the previous sender with a new channel.
EventStreamStarter::StartResult FakeBroker::start_stream() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (start_failure_) return fail(*start_failure_);
  auto [tx, rx] = make_channel<BrokerEvent>();
  stream_ = std::move(tx);
  started_ = true;
  changed_.notify_all();
  return std::optional<EventStream>(EventStream{std::move(rx), WorkerHandle{}});
}

void FakeBroker::fail_start(BrokerError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_failure_ = std::move(error);
}

void FakeBroker::close_stream_on_disconnect(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_on_disconnect_ = on;
}

// The sender is copied under the lock and used outside it. The result is false when no stream has
// started, after close_stream, or when the send fails.
bool FakeBroker::push(BrokerEvent event) {
  std::optional<Sender<BrokerEvent>> tx;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tx = stream_;
  }
  return tx && tx->send(std::move(event));
}

void FakeBroker::close_stream() {
  std::optional<Sender<BrokerEvent>> tx;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sender moves out under the lock and is released when the function returns, after the
    // lock.
    tx.swap(stream_);
  }
}

bool FakeBroker::wait_stream_started(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return started_; });
}

// False before any start. After a start, true once the sender has been dropped or its receiver is
// no longer alive.
bool FakeBroker::receiver_gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_ && (!stream_ || !stream_->receiver_alive());
}

}  // namespace quillmar::testing
