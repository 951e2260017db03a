#include "tws/transport.hpp"

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "config/diag.hpp"

namespace quillmar::tws {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

struct Transport::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  asio::steady_timer write_timer{ioc};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  Handlers handlers;
  std::chrono::milliseconds write_timeout{0};

  struct Pending {
    std::string bytes;
    std::function<void(const Status&)> done;
  };
  // The connection's write lock, once started. A sender writes on the socket itself only while no
  // write is queued; a queued write is the transport thread's, which alone closes the socket (also
  // under this lock, so no sender writes on a closed descriptor).
  std::mutex write_mutex;
  std::deque<Pending> writes;  // the front is being written by the transport's thread
  bool closed = false;         // set on the transport's thread, under the lock
  std::string close_reason;
  // The transport's thread only.
  bool writing = false;
  // Numbers the writes, so a timer that fired as its write finished cannot end the next one.
  uint64_t write_number = 0;
  std::vector<char> read_buffer = std::vector<char>(64 * 1024);

  // Runs the context on the calling thread until `done` or the deadline; on the deadline the
  // socket's operations are cancelled and their handlers drained.
  bool run_until(const bool& done, Clock::time_point deadline) {
    ioc.restart();
    while (!done && Clock::now() < deadline) {
      ioc.run_one_until(deadline);
      if (ioc.stopped()) ioc.restart();
    }
    if (done) return true;
    error_code ignored;
    socket.cancel(ignored);
    ioc.restart();
    ioc.run();
    return false;
  }

  void read_loop() {
    socket.async_read_some(asio::buffer(read_buffer), [this](error_code ec, std::size_t n) {
      if (ec) {
        end(ec == asio::error::eof ? std::string("TWS closed the connection") : ec.message());
        return;
      }
      handlers.on_bytes(std::string_view(read_buffer.data(), n));
      if (!closed) read_loop();
    });
  }

  // On the transport's thread: writes the front of the queue, bounded by the write timer. The
  // front's buffer stays put while later sends are queued behind it (a deque keeps its elements).
  void write_next() {
    asio::const_buffer front;
    {
      std::lock_guard<std::mutex> lock(write_mutex);
      if (writing || writes.empty() || closed) return;
      front = asio::buffer(writes.front().bytes);
    }
    writing = true;
    const uint64_t number = ++write_number;
    write_timer.expires_after(write_timeout);
    write_timer.async_wait([this, number](error_code ec) {
      if (!ec && writing && number == write_number) {
        end(fmt::format("TWS did not take a message within {} ms", write_timeout.count()));
      }
    });
    asio::async_write(socket, front, [this](error_code ec, std::size_t) {
      writing = false;
      write_timer.cancel();
      Pending done;
      {
        std::lock_guard<std::mutex> lock(write_mutex);
        if (writes.empty()) return;
        done = std::move(writes.front());
        writes.pop_front();
      }
      if (ec) {
        if (done.done) done.done(fail(BrokerError::io(fmt::format("cannot write to TWS: {}", ec.message()))));
        end(ec.message());
        return;
      }
      if (done.done) done.done(Status{});
      write_next();
    });
  }

  void end(std::string reason) {
    std::deque<Pending> pending;
    {
      std::lock_guard<std::mutex> lock(write_mutex);
      if (closed) return;
      closed = true;
      close_reason = std::move(reason);
      error_code ignored;
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      pending = std::move(writes);
      writes.clear();
    }
    write_timer.cancel();
    for (auto& p : pending) {
      if (p.done) p.done(fail(Transport::closed_error(close_reason)));
    }
    if (handlers.on_closed) handlers.on_closed(close_reason);
  }
};

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrokerError Transport::closed_error(std::string_view reason) {
  return BrokerError::io(fmt::format("connection to TWS closed: {}", reason));
}

Transport::~Transport() {
  if (!impl_->thread.joinable()) return;
  // The work guard keeps the thread serving posted sends (they fail once closed) until now.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    impl->end("the client was released");
    impl->guard.reset();
  });
  impl_->thread.join();
}

Result<std::unique_ptr<Transport>> Transport::connect(const std::string& host, const std::string& port,
                                                      Clock::time_point deadline) {
  auto impl = std::make_unique<Impl>();
  try {
    // 1. Resolve.
    tcp::resolver resolver(impl->ioc);
    tcp::resolver::results_type endpoints;
    error_code resolve_ec;
    bool resolved = false;
    resolver.async_resolve(host, port, [&](error_code ec, tcp::resolver::results_type results) {
      resolve_ec = ec;
      endpoints = std::move(results);
      resolved = true;
    });
    if (!impl->run_until(resolved, deadline)) {
      resolver.cancel();
      return fail(BrokerError::io(fmt::format("resolving {} timed out", host)));
    }
    if (resolve_ec) return fail(BrokerError::io(fmt::format("cannot resolve {}: {}", host, resolve_ec.message())));

    // 2. Each address in turn.
    error_code last = asio::error::host_not_found;
    for (const auto& entry : endpoints) {
      error_code ec;
      bool connected = false;
      impl->socket.async_connect(entry.endpoint(), [&](error_code e) {
        ec = e;
        connected = true;
      });
      if (!impl->run_until(connected, deadline)) {
        return fail(BrokerError::io(fmt::format("connecting to {}:{} timed out", host, port)));
      }
      if (!ec) {
        error_code ignored;
        impl->socket.set_option(tcp::no_delay(true), ignored);
        return std::unique_ptr<Transport>(new Transport(std::move(impl)));
      }
      last = ec;
      error_code ignored;
      impl->socket.close(ignored);
    }
    return fail(BrokerError::io(fmt::format("cannot connect to {}:{}: {}", host, port, last.message())));
  } catch (const std::exception& e) {
    return fail(BrokerError::io(fmt::format("cannot connect to {}:{}: {}", host, port, e.what())));
  }
}

Status Transport::write(std::string_view bytes, Clock::time_point deadline) {
  error_code ec;
  bool done = false;
  asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), [&](error_code e, std::size_t) {
    ec = e;
    done = true;
  });
  if (!impl_->run_until(done, deadline)) return fail(BrokerError::io("writing to TWS timed out"));
  if (ec) return fail(BrokerError::io(fmt::format("cannot write to TWS: {}", ec.message())));
  return {};
}

Result<std::string> Transport::read_some(Clock::time_point deadline) {
  error_code ec;
  std::size_t n = 0;
  bool done = false;
  impl_->socket.async_read_some(asio::buffer(impl_->read_buffer), [&](error_code e, std::size_t count) {
    ec = e;
    n = count;
    done = true;
  });
  if (!impl_->run_until(done, deadline)) return fail(BrokerError::io("timeout"));
  if (ec == asio::error::eof || ec == asio::error::connection_reset) {
    return fail(BrokerError::io(std::string(kClosedByPeer)));
  }
  if (ec) return fail(BrokerError::io(ec.message()));
  return std::string(impl_->read_buffer.data(), n);
}

void Transport::start(Handlers handlers, std::chrono::milliseconds write_timeout) {
  impl_->handlers = std::move(handlers);
  impl_->write_timeout = write_timeout;
  // Senders' writes must never block on a full socket buffer: what the socket cannot take goes
  // to the transport's thread. Set before the thread starts; the socket's mode never changes again.
  error_code ignored;
  impl_->socket.non_blocking(true, ignored);
  impl_->ioc.restart();
  impl_->guard.emplace(impl_->ioc.get_executor());
  impl_->read_loop();
  impl_->thread = std::thread([impl = impl_.get()] {
    try {
      impl->ioc.run();
    } catch (const std::exception& e) {
      diag_line(fmt::format("[ibkr] TWS connection thread failed: {}", e.what()));
    } catch (...) {
      diag_line("[ibkr] TWS connection thread failed");
    }
    QUILLMAR_DEBUG_LINE("[ibkr] TWS connection thread exited");
  });
}

std::optional<Status> Transport::send(std::string bytes, std::function<void(const Status&)> done) {
  Impl& impl = *impl_;
  std::unique_lock<std::mutex> lock(impl.write_mutex);
  if (impl.closed) return fail(Transport::closed_error(impl.close_reason));
  if (impl.writes.empty()) {
    std::size_t written = 0;
    error_code ec;
    while (written < bytes.size() && !ec) {
      written += impl.socket.write_some(asio::buffer(bytes.data() + written, bytes.size() - written), ec);
    }
    if (written == bytes.size()) return Status{};
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      lock.unlock();
      close(ec.message());
      return fail(BrokerError::io(fmt::format("cannot write to TWS: {}", ec.message())));
    }
    // The socket's buffer is full: the rest goes out from the transport's thread, under the timer.
    bytes.erase(0, written);
  }
  impl.writes.push_back(Impl::Pending{std::move(bytes), std::move(done)});
  if (impl.writes.size() == 1) asio::post(impl.ioc, [p = &impl] { p->write_next(); });
  return std::nullopt;
}

void Transport::close(std::string reason) {
  if (!impl_->thread.joinable()) {
    error_code ignored;
    impl_->socket.close(ignored);
    return;
  }
  asio::post(impl_->ioc, [impl = impl_.get(), reason = std::move(reason)]() mutable { impl->end(std::move(reason)); });
}

}  // namespace quillmar::tws
