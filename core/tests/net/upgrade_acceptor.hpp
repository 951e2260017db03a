/*
 * Runs a loopback HTTP listener on a port the OS picks, for tests. The constructor binds and
 * starts an accept thread, and each accepted socket gets its own thread. That thread reads one
 * HTTP request and passes it, with its socket and read buffer, to the handler. stop(), also run by
 * the destructor, shuts the listener down. The accept thread and stop() share the stopping_ flag,
 * and mutex_ guards the list of connection threads.
 */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/read.hpp>

#include "testing/fake_upgrade.hpp"

namespace quillmar::testing {

// A minimal HTTP listener on 127.0.0.1: reads one request per connection and hands it to the
// handler on the connection's own thread.
class UpgradeAcceptor {
 public:
  explicit UpgradeAcceptor(UpgradeHandler handler) : handler_(std::move(handler)) {
    // Port 0 asks the OS for a free port, and port_ reads the real one back after bind so ws_url
    // and http_base point at it.
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(boost::asio::socket_base::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  ~UpgradeAcceptor() { stop(); }

  unsigned short port() const { return port_; }
  std::string ws_url(const std::string& path = "/") const { return "ws://127.0.0.1:" + std::to_string(port_) + path; }
  std::string http_base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Stops accepting and waits for every connection's handler to return.
  void stop() {
    // exchange returns the previous value, so only the first call does the work and a destructor
    // after an explicit stop() returns here.
    if (stopping_.exchange(true)) return;
    try {
      // Wake the blocking accept.
      boost::asio::io_context ioc;
      boost::asio::ip::tcp::socket s(ioc);
      boost::beast::error_code ec;
      // A throwaway connection to itself unblocks the accept in accept_loop, which then sees
      // stopping_ and exits; connect errors are ignored.
      s.connect({boost::asio::ip::make_address("127.0.0.1"), port_}, ec);
    } catch (...) {
    }
    if (accept_thread_.joinable()) accept_thread_.join();
    boost::beast::error_code ignored;
    acceptor_.close(ignored);
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The list is swapped out under the lock and joined outside it, so a handler thread never
      // blocks on mutex_ while being joined.
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      boost::beast::error_code ec;
      boost::asio::ip::tcp::socket socket(ioc_);
      acceptor_.accept(socket, ec);
      // The wake-up connection from stop() arrives with stopping_ already set and is dropped here
      // instead of getting a handler thread.
      if (ec || stopping_) break;
      std::lock_guard<std::mutex> lock(mutex_);
      threads_.emplace_back([this, s = std::move(socket)]() mutable {
        // Exceptions are swallowed because one escaping a std::thread function would call
        // std::terminate.
        try {
          UpgradeRequest up{std::move(s), {}, {}};
          boost::beast::error_code rec;
          boost::beast::http::read(up.socket, up.buffer, up.request, rec);
          // A request that fails to parse ends the thread without calling the handler.
          if (rec) return;
          handler_(std::move(up));
        } catch (...) {
        }
      });
    }
  }

  UpgradeHandler handler_;
  boost::asio::io_context ioc_;
  // Declared after ioc_ so that, with members built in declaration order, the acceptor is
  // constructed on a live context.
  boost::asio::ip::tcp::acceptor acceptor_{ioc_};
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace quillmar::testing
