/*
 * Builds the platform's push frames and serves scripted WebSocket push connections for tests. The
 * free functions produce the "<len>|<text>" pieces. FakePush::handle records an upgrade under
 * mutex_, completes the handshake and then runs that connection on a private io_context on the
 * calling thread. Script steps, test pushes (through post_to) and client reads all go through that
 * io_context, so the write queue and timer are only touched there. records_, live_ and the script
 * queue are shared with test threads under mutex_, and every change to them is signalled through
 * changed_ for wait_until.
 */
#include "testing/fake_push.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <optional>
#include <random>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "util/ascii.hpp"

namespace quillmar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Counts UTF-16 code units from UTF-8 bytes. Each byte that is not a continuation byte (10xxxxxx)
// starts a code point, and a four-byte lead (0xF0 and up) adds a second unit for the surrogate
// pair. "ab" gives 2, "é" (C3 A9) gives 1, and a four-byte character gives 2.
std::size_t utf16_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) != 0x80) ++n;  // one unit per code point...
    if (u >= 0xF0) ++n;           // ...and a surrogate pair above the basic plane
  }
  return n;
}

}  // namespace

// For "abc" the result is "3|abc".
std::string push_frame(std::string_view text) { return fmt::format("{}|{}", utf16_length(text), text); }

// A tracking id "t" gives the text "t|0|X|", six units long, so the frame is "6|t|0|X|".
std::string push_handshake_frame(std::string_view tracking_id) {
  return push_frame(fmt::format("{}|0|X|", tracking_id));
}

std::string push_envelope(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body) {
  nlohmann::json env = nlohmann::json::object();
  env["type"] = std::string(type);
  if (!account_id.is_null()) env["accountId"] = account_id;
  env["body"] = body;
  return env.dump();
}

// Pieces are joined by a single "|" with none at the end: envelopes "a" and "bc" give "1|a|2|bc",
// and an empty list gives an empty string.
std::string push_multi_frame(const std::vector<std::string>& envelopes) {
  std::string out;
  for (const auto& e : envelopes) {
    if (!out.empty()) out += '|';
    out += push_frame(e);
  }
  return out;
}

// The id is shaped like a version-4 UUID: dashes at positions 8, 13, 18 and 23, a '4' at 14, and
// random hex digits elsewhere. The static generator is shared by every caller, so the mutex
// serializes its use across connection threads.
std::string random_tracking_id() {
  static std::mutex mutex;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(mutex);
  const char* hex = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      id += '-';
    } else if (i == 14) {
      id += '4';
    } else {
      id += hex[rng() % 16];
    }
  }
  return id;
}

std::vector<std::string> PushConnectionRecord::texts() const {
  std::vector<std::string> out;
  for (const auto& m : received) {
    if (m.kind == PushClientMessage::Kind::Text) out.push_back(m.data);
  }
  return out;
}

std::size_t PushConnectionRecord::header_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return ascii::iequals(h.first, name); }));
}

// Returns an empty string when no header matches, which reads the same as a header that is present
// with an empty value.
std::string PushConnectionRecord::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii::iequals(h.first, name)) return h.second;
  }
  return {};
}

// One server connection. Its handlers hold plain pointers: the connection outlives its io_context
// run, and handlers left over are destroyed with the io_context without running.
struct FakePush::Conn {
  asio::io_context ioc;
  // This is optional because it can only be built after the accepted socket has been moved onto
  // ioc.
  std::optional<websocket::stream<tcp::socket>> ws;
  std::optional<asio::steady_timer> timer;
  beast::flat_buffer buffer;
  // Holds steps waiting to be written. Only one write is in flight at a time, and write_next takes
  // the next step when it completes.
  std::deque<PushStep> out;
  std::vector<PushStep> steps;
  std::size_t next_step = 0;
  // The position of this connection's record in records_; push_text_to and the text callback use
  // the same number.
  std::size_t index = 0;
  bool writing = false;
  // This is atomic because test threads read it in the push_* methods while the connection thread
  // clears it.
  std::atomic<bool> open{true};
  // Keeps the text of the write in flight alive, since async_write only references its buffer
  // until completion.
  std::string write_text;
  websocket::ping_data ping;
  // Set while the connection runs; posted steps go through it.
  std::shared_ptr<std::function<void(PushStep)>> enqueue;
};

FakePush::FakePush() = default;

FakePush::~FakePush() { stop(); }

void FakePush::set_default_script(PushScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_script_ = std::move(script);
}

void FakePush::queue_script(PushScript script) {
  std::lock_guard<std::mutex> lock(mutex_);
  queued_.push_back(std::move(script));
}

void FakePush::on_client_text(std::function<void(std::size_t, const std::string&)> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_text_ = std::move(callback);
}

UpgradeHandler FakePush::handler() {
  return [this](UpgradeRequest request) { handle(std::move(request)); };
}

void FakePush::notify() { changed_.notify_all(); }

void FakePush::handle(UpgradeRequest request) {
  try {
    auto conn = std::make_shared<Conn>();
    PushScript script;
    std::function<void(std::size_t, const std::string&)> on_text;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A stopped fake records nothing and serves no further upgrades.
      if (stopped_) return;
      // Each queued script is used once, oldest first. Without a queued script, the connection
      // gets a copy of the default.
      if (!queued_.empty()) {
        script = std::move(queued_.front());
        queued_.pop_front();
      } else {
        script = default_script_;
      }
      on_text = on_text_;
      PushConnectionRecord record;
      record.target = std::string(request.request.target());
      for (const auto& field : request.request) {
        record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      // The record is added before the handshake, so the connection has an index even when the
      // handshake fails.
      conn->index = records_.size();
      records_.push_back(std::move(record));
    }
    notify();

    // Move the accepted socket onto this connection's own io_context.
    auto protocol = request.socket.local_endpoint().protocol();
    // The native handle is released from the upgrade's socket and given to a socket bound to
    // conn->ioc. All asynchronous work for this connection then runs where ioc.run() is called
    // below.
    tcp::socket socket(conn->ioc);
    socket.assign(protocol, request.socket.release());
    conn->ws.emplace(std::move(socket));
    conn->timer.emplace(conn->ioc);
    conn->steps = std::move(script.steps);
    auto& ws = *conn->ws;
    Conn* c = conn.get();

    auto record_message = [this, c](PushClientMessage m) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        records_[c->index].received.push_back(std::move(m));
      }
      notify();
    };
    // Stops ioc.run(), which is what ends handle()'s main wait, and closes the connection to
    // pushes.
    auto finish = [this, c] {
      c->open = false;
      c->ioc.stop();
      notify();
    };

    ws.control_callback([record_message](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::pong) {
        record_message({PushClientMessage::Kind::Pong, std::string(payload)});
      }
    });
    beast::error_code ec;
    ws.accept(request.request, ec);
    // A failed handshake leaves the record ended but never open. wait_open still counts it, so a
    // waiting test does not hang.
    if (ec) {
      std::lock_guard<std::mutex> lock(mutex_);
      records_[c->index].ended = true;
      return;
    }
    std::function<void()> write_next;
    // A failed write stops the chain without finishing the connection; the read side or a later
    // Drop ends it.
    write_next = [c, &write_next, finish] {
      if (c->writing || c->out.empty() || !c->open) return;
      PushStep step = std::move(c->out.front());
      c->out.pop_front();
      c->writing = true;
      auto done = [c, &write_next](beast::error_code e, auto&&...) {
        c->writing = false;
        if (e) return;
        write_next();
      };
      switch (step.kind) {
        case PushStep::Kind::Text:
          c->write_text = std::move(step.data);
          c->ws->text(true);
          c->ws->async_write(asio::buffer(c->write_text), [done](beast::error_code e, std::size_t n) { done(e, n); });
          break;
        case PushStep::Kind::Ping:
          // The payload is cut to 125 bytes, the most a WebSocket control frame carries.
          c->ping = websocket::ping_data(step.data.data(), std::min(step.data.size(), std::size_t{125}));
          c->ws->async_ping(c->ping, [done](beast::error_code e) { done(e); });
          break;
        case PushStep::Kind::Close:
          c->ws->async_close(websocket::close_reason{}, [finish](beast::error_code) { finish(); });
          break;
        default:
          c->writing = false;
          break;
      }
    };

    auto enqueue = std::make_shared<std::function<void(PushStep)>>();
    *enqueue = [c, &write_next, finish](PushStep step) {
      if (!c->open) return;
      if (step.kind == PushStep::Kind::Wait) return;
      if (step.kind == PushStep::Kind::Drop) {
        beast::error_code ignored;
        beast::get_lowest_layer(*c->ws).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*c->ws).close(ignored);
        finish();
        return;
      }
      c->out.push_back(std::move(step));
      write_next();
    };

    std::function<void()> schedule;
    // Runs the script in order with one timer, and each delay starts once the previous step has
    // been handed to enqueue. With delays of 100 ms and 50 ms, the steps go out about 100 ms and
    // 150 ms after the start. A cancelled timer ends the script.
    schedule = [c, &schedule, enqueue] {
      if (c->next_step >= c->steps.size()) return;
      const PushStep& step = c->steps[c->next_step];
      c->timer->expires_after(step.delay);
      c->timer->async_wait([c, &schedule, enqueue](beast::error_code e) {
        if (e) return;
        (*enqueue)(c->steps[c->next_step++]);
        schedule();
      });
    };

    std::function<void()> read_next;
    read_next = [c, &read_next, record_message, finish, on_text] {
      c->ws->async_read(c->buffer, [c, &read_next, record_message, finish, on_text](beast::error_code e,
                                                                                          std::size_t) {
        // A close frame from the client is recorded with its code as decimal text, such as "1000",
        // or as an empty string when it carried no code.
        if (e == websocket::error::closed) {
          auto reason = c->ws->reason();
          record_message({PushClientMessage::Kind::Close,
                          reason.code == websocket::close_code::none ? std::string()
                                                                      : std::to_string(static_cast<int>(reason.code))});
          finish();
          return;
        }
        // Any other read error ends the connection without adding to the record.
        if (e) {
          finish();
          return;
        }
        std::string data = beast::buffers_to_string(c->buffer.data());
        c->buffer.consume(c->buffer.size());
        bool text = c->ws->got_text();
        record_message({text ? PushClientMessage::Kind::Text : PushClientMessage::Kind::Binary, data});
        // The callback runs on this connection's thread without mutex_ held.
        if (text && on_text) on_text(c->index, data);
        read_next();
      });
    };

    // The connection counts as open only once pushes can reach it, so a test that waited for it
    // can push at once.
    {
      // stopped_ is checked again because stop() may have run during the handshake, and it only
      // reaches connections already in live_.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      c->enqueue = enqueue;
      live_.push_back(conn);
      records_[c->index].open = true;
    }
    notify();
    // Keeps run() going when nothing is pending, for example after the last step with read_client
    // false. Only finish() or stop() ends it.
    auto guard = asio::make_work_guard(conn->ioc);
    schedule();
    if (script.read_client) read_next();
    conn->ioc.run();

    {
      // Removing the connection from live_ and dropping enqueue makes later pushes return false.
      std::lock_guard<std::mutex> lock(mutex_);
      conn->open = false;
      records_[c->index].open = false;
      records_[c->index].ended = true;
      live_.erase(std::remove(live_.begin(), live_.end(), conn), live_.end());
      c->enqueue.reset();
    }
    notify();
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  } catch (...) {
    notify();
  }
}

// The push_* methods call this with mutex_ held. Posting means the step runs on the connection's
// thread; true means posted, not written. Returns false before the connection is live and after it
// closes.
bool FakePush::post_to(const std::shared_ptr<Conn>& conn, PushStep step) {
  auto enqueue = conn->enqueue;
  if (!enqueue || !conn->open) return false;
  asio::post(conn->ioc, [enqueue, step = std::move(step)]() mutable { (*enqueue)(std::move(step)); });
  return true;
}

bool FakePush::push_text(std::string frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // live_ holds connections in the order they went live, so walking it backwards finds the newest
  // one still open.
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    if ((*it)->open) return post_to(*it, PushStep::text(std::move(frame)));
  }
  return false;
}

bool FakePush::push_ping(std::string payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    if ((*it)->open) return post_to(*it, PushStep::ping(std::move(payload)));
  }
  return false;
}

bool FakePush::push_close() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
    if ((*it)->open) return post_to(*it, PushStep::close());
  }
  return false;
}

bool FakePush::push_text_to(std::size_t index, std::string frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& conn : live_) {
    if (conn->index == index && conn->open) return post_to(conn, PushStep::text(std::move(frame)));
  }
  return false;
}

// Counts every recorded upgrade, including those whose handshake failed.
std::size_t FakePush::connection_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}

std::vector<PushConnectionRecord> FakePush::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

bool FakePush::wait_until(const std::function<bool(const std::vector<PushConnectionRecord>&)>& ready,
                          std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held. A false result means the limit passed with ready still
  // false.
  return changed_.wait_for(lock, limit, [&] { return ready(records_); });
}

bool FakePush::wait_open(std::size_t count) const {
  return wait_until([count](const std::vector<PushConnectionRecord>& records) {
    std::size_t n = 0;
    // A connection that has ended also counts, so one that closed before the test looked is not
    // missed.
    for (const auto& r : records) n += (r.open || r.ended) ? 1 : 0;
    return n >= count;
  });
}

// Only stops the connections' io_contexts; each handle() call then cleans up on its own thread.
// Nothing is joined here.
void FakePush::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  for (auto& conn : live_) {
    conn->open = false;
    conn->ioc.stop();
  }
}

}  // namespace quillmar::testing
