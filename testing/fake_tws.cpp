#include "testing/fake_tws.hpp"

#include <array>
#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "testing/tws_fixtures.hpp"

namespace quillmar::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Each field is followed by a NUL, and the payload length goes first in big-endian order. Fields
// {"17", "1"} give 00 00 00 05 followed by "17\0" "1\0".
std::string FakeTws::frame(const TwsFields& fields) {
  std::string payload;
  for (const auto& f : fields) {
    payload += f;
    payload.push_back('\0');
  }
  std::string out;
  const auto n = static_cast<uint32_t>(payload.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>((n >> 16) & 0xFF));
  out.push_back(static_cast<char>((n >> 8) & 0xFF));
  out.push_back(static_cast<char>(n & 0xFF));
  return out + payload;
}

namespace {

// The fields of a payload that ends with its NUL.
TwsFields split_fields(const std::string& payload) {
  TwsFields out;
  std::size_t start = 0;
  // The final NUL ends the last field without adding an empty one. "a\0b\0" gives {"a", "b"},
  // "a\0\0b\0" gives {"a", "", "b"}, and a payload without the final NUL still yields its last
  // field.
  while (start < payload.size()) {
    std::size_t end = payload.find('\0', start);
    if (end == std::string::npos) end = payload.size();
    out.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

struct FakeTws::Server {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
};

struct FakeTws::Conn : std::enable_shared_from_this<FakeTws::Conn> {
  enum class Phase { Greeting, Version, StartApi, Running, Silent };

  FakeTws* owner = nullptr;
  std::size_t index = 0;
  FakeTwsOptions options;
  asio::io_context ioc;
  tcp::socket socket{ioc};
  // Keeps ioc.run() going while no read or write is pending; close() resets it so the thread can
  // end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread thread;
  Phase phase = Phase::Greeting;
  // Bytes received but not yet parsed. A frame may arrive split across reads, or several frames
  // may come in one read.
  std::string inbuf;
  std::array<char, 4096> buf{};
  std::deque<std::string> writes;
  bool writing = false;
  // Set when the connection must end as soon as the queued writes have drained.
  bool close_after_writes = false;
  bool closed = false;

  // The guard and the first read are set up before the thread starts run(). The thread holds a
  // shared pointer, so the Conn outlives its own io_context run.
  void start() {
    guard.emplace(ioc.get_executor());
    read();
    thread = std::thread([self = shared_from_this()] {
      try {
        self->ioc.run();
      } catch (...) {
      }
    });
  }

  void read() {
    // Reading continues until an error or close(). Each chunk is appended and parsed before the
    // next read is issued.
    socket.async_read_some(asio::buffer(buf), [this](error_code ec, std::size_t n) {
      if (ec) {
        close();
        return;
      }
      inbuf.append(buf.data(), n);
      consume();
      if (!closed) read();
    });
  }

  // Next frame payload from inbuf, if complete.
  std::optional<std::string> take_frame() {
    // A frame is taken only once its four length bytes and whole payload are present. With 00 00
    // 00 03 and two payload bytes, this returns nothing and leaves inbuf untouched until the rest
    // arrives.
    if (inbuf.size() < 4) return std::nullopt;
    auto b = [&](std::size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(inbuf[i])); };
    uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    if (inbuf.size() < 4 + std::size_t{n}) return std::nullopt;
    std::string payload = inbuf.substr(4, n);
    inbuf.erase(0, 4 + std::size_t{n});
    return payload;
  }

  void consume() {
    while (!closed) {
      // The client's greeting is four raw bytes without a length prefix, recorded as they came.
      if (phase == Phase::Greeting) {
        if (inbuf.size() < 4) return;
        std::string greeting = inbuf.substr(0, 4);
        inbuf.erase(0, 4);
        owner->record(index, [&](TwsConnectionRecord& r) { r.greeting = greeting; });
        phase = Phase::Version;
        continue;
      }
      auto payload = take_frame();
      if (!payload) return;
      if (phase == Phase::Version) {
        // The version frame is recorded unsplit. Depending on the startup option, the server then
        // closes, goes silent for good, or answers with its version and a fixed time string.
        owner->record(index, [&](TwsConnectionRecord& r) { r.version_range = *payload; });
        if (options.startup == TwsStartup::CloseDuringHandshake) {
          close();
          return;
        }
        if (options.startup == TwsStartup::Stall) {
          phase = Phase::Silent;
          continue;
        }
        send({{std::to_string(options.server_version), "20240102 09:30:00 EST"}});
        phase = Phase::StartApi;
        continue;
      }
      // A stalled server keeps reading and discards every later frame.
      if (phase == Phase::Silent) continue;
      TwsFields fields = split_fields(*payload);
      if (options.keep_received) owner->record(index, [&](TwsConnectionRecord& r) { r.received.push_back(fields); });
      // The callback is copied under mutex_ and called without it, so it may call back into
      // FakeTws.
      std::function<void(const TwsFields&)> callback;
      {
        std::lock_guard<std::mutex> lock(owner->mutex_);
        callback = owner->on_message_;
      }
      if (callback) callback(fields);
      // Whatever message follows the handshake reply is taken as the start-API request; its
      // content is not checked.
      if (phase == Phase::StartApi) {
        phase = Phase::Running;
        const int v = options.server_version;
        // A duplicate client id gets error 326, and the connection closes once that write has gone
        // out.
        if (options.startup == TwsStartup::DuplicateClientId) {
          send({tws_fx::error(v, -1, 326,
                              "Unable to connect as the client id is already in use. Retry with a unique client id.")});
          close_after_writes = true;
          maybe_close();
          return;
        }
        send({tws_fx::managed_accounts(options.managed_accounts), tws_fx::next_valid_id(options.next_valid_id),
              tws_fx::error(v, -1, 2104, "Market data farm connection is OK:usfarm")});
        continue;
      }
      // Every later request is answered by respond(); an empty answer writes nothing.
      send(owner->respond(fields, options.server_version));
    }
  }

  // On the connection's thread.
  void send(const std::vector<TwsFields>& messages) {
    if (messages.empty()) return;
    // Coalesced joins all messages into one buffer and one write; otherwise each message gets its
    // own write.
    if (options.write_mode == TwsWriteMode::Coalesced) {
      std::string all;
      for (const auto& m : messages) all += FakeTws::frame(m);
      enqueue(std::move(all));
      return;
    }
    for (const auto& m : messages) enqueue(FakeTws::frame(m));
  }

  void enqueue(std::string bytes) {
    if (closed) return;
    // ByteByByte makes each byte a separate async_write.
    if (options.write_mode == TwsWriteMode::ByteByByte) {
      for (char c : bytes) writes.emplace_back(1, c);
    } else {
      writes.push_back(std::move(bytes));
    }
    write_next();
  }

  void write_next() {
    // Only one async_write runs at a time. Its buffer stays at the front of writes until the write
    // completes, which keeps the buffer alive.
    if (writing || writes.empty() || closed) return;
    writing = true;
    asio::async_write(socket, asio::buffer(writes.front()), [this](error_code ec, std::size_t) {
      writing = false;
      // A write that completed just before close() emptied the queue must not pop from it.
      if (ec || closed) {
        close();
        return;
      }
      writes.pop_front();
      write_next();
      maybe_close();
    });
  }

  void maybe_close() {
    if (close_after_writes && writes.empty() && !writing) close();
  }

  // Safe to call more than once. Closing the socket cancels pending reads and writes, and with the
  // guard reset, run() returns once their handlers have run. Marking the record ended is what
  // newest_live() checks.
  void close() {
    if (closed) return;
    closed = true;
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    writes.clear();
    guard.reset();
    owner->record(index, [](TwsConnectionRecord& r) { r.ended = true; });
  }
};

FakeTws::FakeTws(FakeTwsOptions options) : server_(std::make_unique<Server>()), options_(std::move(options)) {
  // Port 0 takes an ephemeral port, which is read back into port_ after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  server_->acceptor.open(endpoint.protocol());
  server_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  server_->acceptor.bind(endpoint);
  server_->acceptor.listen();
  port_ = server_->acceptor.local_endpoint().port();
  // The first accept is queued before the thread starts, so run() has work and does not return at
  // once.
  accept_next();
  server_->thread = std::thread([this] {
    try {
      server_->ioc.run();
    } catch (...) {
    }
  });
}

FakeTws::~FakeTws() {
  // The acceptor is closed on its own thread. The pending accept then fails, accept_next stops
  // re-arming, and run() returns.
  asio::post(server_->ioc, [this] {
    error_code ignored;
    server_->acceptor.close(ignored);
  });
  server_->thread.join();
  // conns_ is copied under the lock so the joins happen without it, because connection threads
  // lock mutex_ when they record.
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    conns = conns_;
  }
  for (auto& c : conns) {
    // close() is posted so it runs on the connection's thread. A connection whose run() has
    // already returned never runs it, and join returns as soon as its thread is done.
    asio::post(c->ioc, [c = c.get()] { c->close(); });
    if (c->thread.joinable()) c->thread.join();
  }
}

std::string FakeTws::address() const { return "127.0.0.1:" + std::to_string(port_); }

void FakeTws::accept_next() {
  // Each accept gets a fresh Conn. Its options are copied at accept time, so set_options only
  // affects later connections.
  auto conn = std::make_shared<Conn>();
  server_->acceptor.async_accept(conn->socket, [this, conn](error_code ec) {
    if (ec) return;
    error_code ignored;
    conn->socket.set_option(tcp::no_delay(true), ignored);
    conn->owner = this;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      conn->options = options_;
      conn->index = records_.size();
      records_.emplace_back();
      conns_.push_back(conn);
    }
    changed_.notify_all();
    conn->start();
    accept_next();
  });
}

void FakeTws::set_options(FakeTwsOptions options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = std::move(options);
}

void FakeTws::answer(int message_id, TwsResponder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[message_id] = std::move(responder);
}

void FakeTws::on_message(std::function<void(const TwsFields&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_message_ = std::move(callback);
}

std::vector<TwsFields> FakeTws::respond(const TwsFields& request, int server_version) {
  // The message id is the first field read with atoi, so a non-numeric id becomes 0 and falls to
  // the empty default answer.
  if (request.empty()) return {};
  const int id = std::atoi(request[0].c_str());
  TwsResponder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = responders_.find(id);
    if (it != responders_.end()) responder = it->second;
  }
  // A registered responder takes precedence over the built-in answers and is called without mutex_
  // held.
  if (responder) return responder(request);
  // Missing fields read as empty strings, so a cancelOrder without an order id answers for order
  // 0.
  auto field = [&](std::size_t i) { return i < request.size() ? request[i] : std::string(); };
  std::string accounts;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    accounts = options_.managed_accounts;
  }
  switch (id) {
    case 17:  // reqManagedAccts
      return {tws_fx::managed_accounts(accounts)};
    case 61:  // reqPositions
      return {tws_fx::position_end()};
    case 16:  // reqAllOpenOrders
      return {tws_fx::open_order_end()};
    case 62:  // reqAccountSummary: version, reqId, ...
      return {tws_fx::account_summary_end(field(2))};
    case 9:  // reqContractData: version, reqId, ...
      return {tws_fx::contract_data_end(field(2))};
    // reqMatchingSymbols has no version field, so its reqId is field(1).
    case 81:  // reqMatchingSymbols: reqId, pattern
      return {tws_fx::symbol_samples(server_version, field(1), {})};
    case 4:  // cancelOrder: version, orderId, ...
      return {tws_fx::order_status(std::atoi(field(2).c_str()), "Cancelled", "0", "100", "0")};
    default:
      return {};
  }
}

void FakeTws::record(std::size_t index, const std::function<void(TwsConnectionRecord&)>& change) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexes outside records_ are ignored. Waiters are woken after the lock is released.
    if (index < records_.size()) change(records_[index]);
  }
  changed_.notify_all();
}

// Work posted to a connection captures it by plain pointer: a connection that has ended no longer
// runs its queue, and a handler holding its owner there would keep it alive for ever. The
// connection itself lives in conns_ until the destructor has joined its thread.
std::shared_ptr<FakeTws::Conn> FakeTws::newest_live() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
    if (!records_[(*it)->index].ended) return *it;
  }
  return nullptr;
}

// True means the send was posted. If the connection closes first, enqueue drops the messages.
bool FakeTws::push(std::vector<TwsFields> messages) {
  std::shared_ptr<Conn> conn = newest_live();
  if (!conn) return false;
  asio::post(conn->ioc, [c = conn.get(), messages = std::move(messages)] { c->send(messages); });
  return true;
}

bool FakeTws::push_raw(std::string bytes) {
  std::shared_ptr<Conn> conn = newest_live();
  if (!conn) return false;
  asio::post(conn->ioc, [c = conn.get(), bytes = std::move(bytes)]() mutable { c->enqueue(std::move(bytes)); });
  return true;
}

bool FakeTws::drop() {
  std::shared_ptr<Conn> conn = newest_live();
  if (!conn) return false;
  asio::post(conn->ioc, [c = conn.get()] { c->close(); });
  return true;
}

std::vector<TwsConnectionRecord> FakeTws::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

// Searches every connection, but only messages recorded with keep_received appear here.
std::vector<TwsFields> FakeTws::received(int message_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TwsFields> out;
  const std::string id = std::to_string(message_id);
  for (const auto& r : records_) {
    for (const auto& m : r.received) {
      if (!m.empty() && m[0] == id) out.push_back(m);
    }
  }
  return out;
}

// ready() is called without mutex_ held, because received() locks it. Each wait lasts at most 5
// ms, so a change signalled between the check and the wait is caught at the next poll. After the
// deadline, ready() is checked once more.
bool FakeTws::wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  return ready();
}

bool FakeTws::wait_for(int message_id, std::size_t count, std::chrono::milliseconds limit) const {
  // The count covers all connections together.
  return wait_until([&] { return received(message_id).size() >= count; }, limit);
}

}  // namespace quillmar::testing
