/*
 * Tests that a Transport sends messages the socket cannot take at once whole and in each caller's
 * order, and that a message the peer never reads ends the connection once the bound given to start
 * has passed. A Peer listens on a loopback port and accepts the Transport's connection, but reads
 * only when the test asks, so the client's writes back up. Outcome collects each message's
 * completion status and the close reason under one mutex and wakes waiters through its condition
 * variable. handlers connects the close callback to it. A test must size Outcome::results before
 * any done callback can fire.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tws/transport.hpp"

namespace quillmar::tws {
namespace {

using namespace std::chrono_literals;

// A loopback peer that accepts one connection and reads only when told to.
class Peer {
 public:
  // Port 0, left by the value-initialised addr, lets the kernel pick a free port; getsockname then
  // reads the chosen port back into port_.
  Peer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~Peer() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Connecting before accepting works because the listening socket's backlog completes the
  // handshake. accept then takes that queued connection into conn_, which read uses. A failed
  // connect yields nullptr, which each test asserts against.
  std::unique_ptr<Transport> connect() {
    auto t = Transport::connect("127.0.0.1", std::to_string(port_), Clock::now() + 10s);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().text());
    conn_ = ::accept(listener_, nullptr, nullptr);
    return t ? std::move(*t) : nullptr;
  }
  // Reads until `count` bytes have come or the connection ends.
  std::string read(size_t count) {
    std::string out;
    std::vector<char> buf(1 << 16);
    while (out.size() < count) {
      // Each read is capped at the bytes still wanted, so nothing past `count` is consumed. For
      // example, with count 5 at most 5 bytes are read, not 65536.
      const ssize_t n = ::read(conn_, buf.data(), std::min(buf.size(), count - out.size()));
      // End of stream or an error returns a short string, which callers check against the size
      // they asked for.
      if (n <= 0) break;
      out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::optional<Status>> results;
  std::optional<std::string> closed;

  // The callback writes slot i without resizing, so results must already hold at least i+1
  // entries. It notifies only after releasing the lock.
  std::function<void(const Status&)> done(size_t i) {
    return [this, i](const Status& s) {
      {
        std::lock_guard<std::mutex> lock(m);
        results[i] = s;
      }
      cv.notify_all();
    };
  }
  // ready is checked under the lock, and the call gives up after 20 s. A false return means a
  // timeout.
  bool wait(const std::function<bool()>& ready) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, 20s, ready);
  }
};

// The first handler ignores incoming messages. The second stores the close reason. It captures o
// by reference.
Transport::Handlers handlers(Outcome& o) {
  return {[](std::string_view) {},
          [&o](const std::string& reason) {
            {
              std::lock_guard<std::mutex> lock(o.m);
              o.closed = reason;
            }
            o.cv.notify_all();
          }};
}

// Larger than what loopback socket buffers hold, so the socket cannot take it at once.
constexpr size_t kBig = 32u << 20;

TEST(TwsTransportWrites, WhatTheSocketCannotTakeAtOnceGoesOutWholeAndInCallOrder) {
  Outcome o;  // outlives the transport, whose release reports the end to it
  Peer peer;
  auto transport = peer.connect();
  ASSERT_NE(transport, nullptr);
  transport->start(handlers(o), 20s);

  // Each message is one letter repeated; from four threads, two messages each, the first big.
  const std::vector<size_t> sizes = {kBig, 100, 3000, 7, 50000, 1, 200, 196};
  // Sized before any send, so every done(i) callback finds its slot.
  o.results.resize(sizes.size());
  std::vector<std::optional<Status>> at_once(sizes.size());
  std::vector<std::thread> senders;
  for (size_t t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      for (size_t i = t * 2; i < t * 2 + 2; ++i) {
        // Each thread writes only its own two indexes of at_once, so no lock is needed. An empty
        // result means the status will arrive through o.done(i).
        at_once[i] = transport->send(std::string(sizes[i], static_cast<char>('a' + i)), o.done(i));
      }
    });
    // The big one first, so the others find the socket busy.
    if (t == 0) std::this_thread::sleep_for(50ms);
  }
  for (auto& s : senders) s.join();
  EXPECT_FALSE(at_once[0].has_value()) << "a write the socket cannot take at once is finished later";

  size_t total = 0;
  for (size_t n : sizes) total += n;
  // total is 33554432 + 53504 = 33607936 bytes, so the peer must drain everything, including the
  // big message.
  const std::string got = peer.read(total);
  ASSERT_EQ(got.size(), total);
  // Runs of one letter each, whole, with each sender's two messages in its own order.
  std::vector<char> order;
  // The letter picks the message and its length. For example, 'c' is index 2, so the next 3000
  // bytes must all be 'c'.
  for (size_t at = 0; at < got.size();) {
    const char c = got[at];
    const size_t i = static_cast<size_t>(c - 'a');
    ASSERT_LT(i, sizes.size());
    ASSERT_EQ(got.compare(at, sizes[i], std::string(sizes[i], c)), 0) << "message " << i << " cut";
    order.push_back(c);
    at += sizes[i];
  }
  ASSERT_EQ(order.size(), sizes.size());
  // Sender t sent indexes 2t and 2t+1. For example, sender 1 sent 'c' and then 'd'.
  for (size_t t = 0; t < 4; ++t) {
    auto first = std::find(order.begin(), order.end(), static_cast<char>('a' + t * 2));
    auto second = std::find(order.begin(), order.end(), static_cast<char>('a' + t * 2 + 1));
    EXPECT_LT(first, second) << "sender " << t;
  }
  // Each message finished either at send or later through its callback; this waits until every one
  // has a status.
  ASSERT_TRUE(o.wait([&] {
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (!at_once[i] && !o.results[i]) return false;
    }
    return true;
  }));
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto& s = at_once[i] ? at_once[i] : o.results[i];
    EXPECT_TRUE(s->has_value()) << i << ": " << s->error().text();
  }
  EXPECT_FALSE(o.closed.has_value());
}

TEST(TwsTransportWrites, AWriteThePeerNeverTakesEndsTheConnectionAtTheBound) {
  Outcome o;
  o.results.resize(2);
  Peer peer;
  auto transport = peer.connect();
  ASSERT_NE(transport, nullptr);
  // The peer never reads, so the big write stalls and the 300 ms bound must close the connection.
  transport->start(handlers(o), 300ms);

  const auto sent = Clock::now();
  EXPECT_FALSE(transport->send(std::string(kBig, 'x'), o.done(0)).has_value());
  // The second message queues behind the stalled first one and fails with it.
  EXPECT_FALSE(transport->send("behind", o.done(1)).has_value());
  ASSERT_TRUE(o.wait([&] { return o.closed && o.results[0] && o.results[1]; }));
  EXPECT_GE(Clock::now() - sent, 300ms);
  EXPECT_EQ(*o.closed, "TWS did not take a message within 300 ms");
  for (const auto& r : o.results) {
    ASSERT_FALSE(r->has_value());
    EXPECT_EQ(r->error().text(), "connection to TWS closed: TWS did not take a message within 300 ms");
  }
  // Once closed, send answers at once with the close error, and it accepts a null callback.
  auto after = transport->send("later", nullptr);
  ASSERT_TRUE(after.has_value());
  ASSERT_FALSE(after->has_value());
  EXPECT_EQ(after->error().text(), "connection to TWS closed: TWS did not take a message within 300 ms");
}

}  // namespace
}  // namespace quillmar::tws
