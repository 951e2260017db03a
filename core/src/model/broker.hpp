#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "model/broker_error.hpp"
#include "model/broker_event.hpp"
#include "model/channel.hpp"
#include "model/records.hpp"

namespace quillmar {

// One symbol-search hit, as every adapter's search_symbol returns it.
struct SymbolSearchHit {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> type;
  std::optional<std::string> exchange;
  std::optional<double> tick_size;

  bool operator==(const SymbolSearchHit&) const = default;
};

// The interface every broker adapter implements. All operations are synchronous, may block on the
// network and may run on several threads at once.
class Broker {
 public:
  virtual ~Broker() = default;

  virtual Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                          double quantity, std::optional<double> limit_price,
                                          std::optional<double> stop_price, std::string_view time_in_force,
                                          const std::optional<std::string>& position_effect,
                                          const std::optional<std::string>& instrument_id) = 0;
  virtual Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) = 0;
  virtual Result<std::string> close_position(std::string_view position_code, std::string_view symbol) = 0;
  virtual Result<std::vector<SymbolSearchHit>> search_symbol(std::string_view query) = 0;
  virtual Result<Instrument> get_instrument_info(std::string_view symbol) = 0;
  virtual Status switch_account(std::string_view account_id) = 0;
  virtual Status subscribe_quotes(const std::vector<std::string>& symbols) = 0;
  virtual Status subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) = 0;
  virtual Status subscribe_time_and_sales(const std::vector<std::string>& add,
                                          const std::vector<std::string>& remove) = 0;
  virtual Result<std::vector<Position>> get_positions() = 0;
  virtual Result<std::vector<Order>> get_orders() = 0;
  virtual std::string name() const = 0;
  virtual Status request_order_history(int64_t from_ms, int64_t to_ms) = 0;
  virtual Status request_short_locate(std::string_view symbol, int64_t quantity, std::string_view destination) = 0;
  virtual Status accept_short_locate(std::string_view locate_id) = 0;
  virtual Status decline_short_locate(std::string_view locate_id) = 0;
  virtual void disconnect() = 0;

  // True when get_positions and get_orders cannot fetch the account's lists (they arrive only on
  // the event stream), so a refresh must leave the state's lists alone.
  virtual bool lists_from_stream_only() const { return false; }
};

// A worker thread handed to a consumer that never joins it: it is detached when dropped, so it
// can never be destroyed joinable.
class WorkerHandle {
 public:
  WorkerHandle() = default;
  explicit WorkerHandle(std::thread t) : thread_(std::move(t)) {}
  WorkerHandle(WorkerHandle&&) noexcept = default;
  WorkerHandle& operator=(WorkerHandle&& other) noexcept {
    if (this != &other) {
      release();
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~WorkerHandle() { release(); }

  std::thread& thread() { return thread_; }

 private:
  void release() {
    if (thread_.joinable()) thread_.detach();
  }
  std::thread thread_;
};

// What a started event stream hands back: the receiving end of the event channel and the
// adapter's first worker thread.
struct EventStream {
  Receiver<BrokerEvent> events;
  WorkerHandle worker;
};

// One-shot starter of an adapter's worker threads. Calling it consumes it; dropping it unused
// releases what it owns without starting anything.
class EventStreamStarter {
 public:
  // Empty: starts nothing.
  using StartResult = Result<std::optional<EventStream>>;

  class Body {
   public:
    virtual ~Body() = default;
    virtual StartResult start() = 0;
  };

  EventStreamStarter() = default;
  explicit EventStreamStarter(std::unique_ptr<Body> body) : body_(std::move(body)) {}

  // Wraps a move-only callable returning StartResult.
  template <class F>
  static EventStreamStarter from(F f) {
    struct Impl : Body {
      explicit Impl(F fn) : fn(std::move(fn)) {}
      StartResult start() override { return fn(); }
      F fn;
    };
    return EventStreamStarter(std::make_unique<Impl>(std::move(f)));
  }

  EventStreamStarter(EventStreamStarter&&) noexcept = default;
  EventStreamStarter& operator=(EventStreamStarter&&) noexcept = default;

  bool valid() const { return body_ != nullptr; }

  // Runs the body once; an already used or empty starter gives an empty result.
  StartResult start() && {
    if (!body_) return std::optional<EventStream>();
    std::unique_ptr<Body> body = std::move(body_);
    return body->start();
  }

 private:
  std::unique_ptr<Body> body_;
};

}  // namespace quillmar
