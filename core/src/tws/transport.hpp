#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/broker_error.hpp"

// One TCP connection to TWS. Before `start` the caller drives it with blocking reads and writes
// that end at a deadline (the handshake); after `start` one thread of its own reads, handing every
// received byte run to `on_bytes` and the end of the connection to `on_closed`. Senders write from
// their own thread under the connection's write lock; only what the socket cannot take at once is
// left to the connection's thread, which bounds that write with a timer. Asio stays inside
// transport.cpp.
namespace quillmar::tws {

using Clock = std::chrono::steady_clock;

class Transport {
 public:
  struct Handlers {
    std::function<void(std::string_view bytes)> on_bytes;
    // Called once, on the transport's thread, with why the connection ended.
    std::function<void(const std::string& reason)> on_closed;
  };

  // Resolves host and port and tries each address in turn until one connects or the deadline
  // passes.
  static Result<std::unique_ptr<Transport>> connect(const std::string& host, const std::string& port,
                                                    Clock::time_point deadline);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Before start only.
  Status write(std::string_view bytes, Clock::time_point deadline);
  // Some bytes (at least one), or an error: the peer closed ("closed"), a failure, or the deadline.
  Result<std::string> read_some(Clock::time_point deadline);

  // Starts the connection's thread. Writes taking longer than `write_timeout` end the connection.
  void start(Handlers handlers, std::chrono::milliseconds write_timeout);
  // Writes bytes, in call order. Nothing queued ahead: written from the calling thread, and the
  // outcome is returned when it is known at once (all taken by the socket, or failed). Otherwise
  // the rest waits for the connection's thread and the result is empty; `done` (optional) then runs
  // there with the outcome once the bytes are written or the connection ends.
  std::optional<Status> send(std::string bytes, std::function<void(const Status&)> done);
  // Ends the connection; on_closed runs (once) if it has not yet.
  void close(std::string reason);

  // Whether a read error means the peer closed the connection.
  static constexpr std::string_view kClosedByPeer = "closed";
  // How everything sent after the end of the connection fails: "connection to TWS closed: {}".
  static BrokerError closed_error(std::string_view reason);

 private:
  struct Impl;
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar::tws
