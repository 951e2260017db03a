/*
 * Runs one connection to TWS. connect does the TCP connect and the handshake on the caller's
 * thread, then hands the transport to a connection thread and waits for the next valid order id.
 * Bytes from that thread pass through FrameDecoder and decode_message to route. Under State's
 * mutex, route picks target StreamCores by request id, order id, serial-queue front or account
 * waiter, then pushes the message after the lock is released. Each request method registers a
 * StreamCore before sending and returns a TwsSubscription whose release callback removes the
 * registration and may post a cancel, and on_closed ends every registered stream with one reason.
 */
#include "tws/client.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "tws/transport.hpp"
#include "tws/wire.hpp"

namespace quillmar::tws {

namespace detail {

// The queue behind one TwsSubscription: the connection's thread pushes, the reader waits.
struct StreamCore {
  // The mutex guards queue, ended and reason; ready is signalled after each push and once at the
  // end.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Incoming> queue;
  bool ended = false;
  std::string reason;

  void push(Incoming value) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Once a stream has ended, later pushes are dropped. Items queued before the end stay and
      // are still handed out by next.
      if (ended) return;
      queue.push_back(std::move(value));
    }
    // Notifies after unlocking, so a woken reader does not block at once on the mutex still held
    // here.
    ready.notify_all();
  }
  void end(const std::string& why) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Only the first end counts, so its reason is the one kept.
      if (ended) return;
      ended = true;
      reason = why;
    }
    ready.notify_all();
  }
};

}  // namespace detail

using detail::StreamCore;
using StreamPtr = std::shared_ptr<StreamCore>;

namespace {

template <class T>
const T* as(const Incoming& m) {
  // Yields null when the variant holds another alternative, which lets collect_targets test
  // message types in one chain.
  return std::get_if<T>(&m);
}

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
  // Example: 5000 ms prints "5 s" and 1500 ms prints "1500 ms".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// ---------------------------------------------------------------------------------------------
// TwsSubscription

TwsSubscription::TwsSubscription(std::shared_ptr<detail::StreamCore> core, std::function<void()> release)
    : core_(std::move(core)), release_(std::move(release)) {}

TwsSubscription::TwsSubscription(TwsSubscription&& other) noexcept
    : core_(std::move(other.core_)), release_(std::move(other.release_)) {
  // The callback is cleared explicitly because a moved-from std::function is not guaranteed to be
  // empty, and the source's destructor must not run it.
  other.release_ = nullptr;
}

TwsSubscription& TwsSubscription::operator=(TwsSubscription&& other) noexcept {
  if (this != &other) {
    // Releases this object's own registration first; otherwise it would be dropped without its
    // release callback ever running.
    release();
    core_ = std::move(other.core_);
    release_ = std::move(other.release_);
    other.release_ = nullptr;
  }
  return *this;
}

TwsSubscription::~TwsSubscription() { release(); }

void TwsSubscription::release() {
  if (release_) {
    // The callback is taken out and cleared before it runs, so a second release (say the
    // destructor after an explicit release) does nothing.
    auto r = std::move(release_);
    release_ = nullptr;
    try {
      r();
    } catch (...) {
      // Releasing is best effort: the connection may already be gone.
    }
  }
  // With no core, next and try_next return empty results and end_reason reports "no request".
  core_.reset();
}

TwsSubscription::Next TwsSubscription::next(std::chrono::milliseconds timeout) {
  if (!core_) return {};
  std::unique_lock<std::mutex> lock(core_->mutex);
  // Returns on an item, on the end, or when the timeout runs out; the predicate rechecks after
  // spurious wake-ups.
  core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->ended; });
  // Queued items come before the end, so a stream ended after its last push still hands out what
  // it holds.
  if (!core_->queue.empty()) {
    Next n{Kind::Item, std::move(core_->queue.front())};
    core_->queue.pop_front();
    return n;
  }
  // An ended stream returns the same default Next as a released subscription, which sets it apart
  // from a timeout.
  if (core_->ended) return {};
  return Next{Kind::Timeout, std::nullopt};
}

TwsSubscription::Next TwsSubscription::next() {
  if (!core_) return {};
  std::unique_lock<std::mutex> lock(core_->mutex);
  // With no bound, this blocks until an item arrives or the stream ends.
  core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->ended; });
  if (!core_->queue.empty()) {
    Next n{Kind::Item, std::move(core_->queue.front())};
    core_->queue.pop_front();
    return n;
  }
  return {};
}

// Never waits: an empty queue gives nullopt whether or not the stream has ended.
std::optional<Incoming> TwsSubscription::try_next() {
  if (!core_) return std::nullopt;
  std::lock_guard<std::mutex> lock(core_->mutex);
  if (core_->queue.empty()) return std::nullopt;
  Incoming v = std::move(core_->queue.front());
  core_->queue.pop_front();
  return v;
}

std::string TwsSubscription::end_reason() const {
  if (!core_) return "no request";
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->reason;
}

BrokerError TwsSubscription::no_answer(Kind kind, std::chrono::milliseconds waited) const {
  // Example: a 2500 ms bound gives "TWS did not answer within 2500 ms". Any other kind is reported
  // as the connection's close, using the stream's end reason.
  if (kind == Kind::Timeout) return BrokerError::io(fmt::format("TWS did not answer within {}", duration_text(waited)));
  return Transport::closed_error(end_reason());
}

// ---------------------------------------------------------------------------------------------
// The connection's state: routes from ids to streams, shared with the connection's thread.

namespace {

// Requests whose answers carry no id (positions, all open orders): one runs at a time, the front
// of the queue; the next request goes out when the front is released or finished.
struct SerialQueue {
  struct Entry {
    // The framed request is kept so that start_next can send it once this entry reaches the front.
    StreamPtr core;
    std::string request;
  };
  std::deque<Entry> entries;
};

}  // namespace

struct TwsClient::State {
  std::unique_ptr<Transport> transport;
  FrameDecoder decoder;  // the connection's thread only, once started
  std::optional<std::string> fault;  // why the stream was refused, on the same thread
  int server_version = 0;
  // Points at the client's next_order_id_ counter, so NextValidId messages can raise it from the
  // connection's thread.
  std::atomic<int64_t>* order_ids = nullptr;
  std::chrono::milliseconds request_timeout{0};

  std::mutex mutex;
  std::condition_variable startup;
  bool started = false;
  bool closed = false;
  std::string close_reason;
  std::optional<Notice> startup_error;

  // fetch_add returns the old value, so the first request id is 1 << 30 (1073741824), and each
  // later request gets the next one.
  std::atomic<int32_t> request_ids{1 << 30};
  std::unordered_map<int32_t, StreamPtr> by_request;
  std::unordered_map<int32_t, std::vector<StreamPtr>> by_order;
  std::vector<StreamPtr> order_updates;
  // The order-update streams that also hear each fetch's end marker (a subset of order_updates).
  std::vector<StreamPtr> fetch_end_listeners;
  // Each ManagedAccounts answer goes to the oldest waiter, first in, first out.
  std::deque<StreamPtr> account_waiters;
  SerialQueue positions;
  SerialQueue open_orders;

  BrokerError closed_error() const { return Transport::closed_error(close_reason); }

  // Writes and waits (bounded) until the bytes are out: from this thread when the socket takes
  // them at once, else by the connection's thread.
  Status send(std::string frame) {
    struct Waiter {
      std::mutex m;
      std::condition_variable cv;
      std::optional<Status> result;
    };
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (closed) return fail(closed_error());
    }
    // The waiter is shared with the callback because the callback may run after this function has
    // returned on a timeout.
    auto w = std::make_shared<Waiter>();
    std::optional<Status> now = transport->send(std::move(frame), [w](const Status& s) {
      {
        std::lock_guard<std::mutex> lock(w->m);
        w->result = s;
      }
      w->cv.notify_all();
    });
    // A value here means the transport finished the write at once, so there is nothing to wait
    // for.
    if (now) return *now;
    std::unique_lock<std::mutex> lock(w->m);
    // The transport ends the connection itself when a write outlasts the request bound.
    if (!w->cv.wait_for(lock, request_timeout + std::chrono::seconds(1), [&] { return w->result.has_value(); })) {
      return fail(BrokerError::io(fmt::format("writing to TWS took longer than {}", duration_text(request_timeout))));
    }
    return *w->result;
  }

  // Queues bytes without waiting (releases, queued requests).
  void post(std::string frame) { (void)transport->send(std::move(frame), nullptr); }

  int32_t new_request_id() { return request_ids.fetch_add(1); }

  // --- on the connection's thread ---

  void on_bytes(std::string_view bytes) {
    decoder.feed(bytes);
    process_buffered();
  }

  void process_buffered() {
    while (true) {
      // Three outcomes: an error means bad framing (recorded, then the connection is closed), an
      // empty value means more bytes are needed, and otherwise one payload is ready.
      auto payload = decoder.next();
      if (!payload) {
        fault = payload.error().text();
        transport->close(*fault);
        return;
      }
      if (!*payload) return;
      handle(**payload);
    }
  }

  void handle(std::string_view payload) {
    // An undecodable message is logged and skipped while the connection stays up; an empty result
    // means the message type is not handled.
    auto decoded = decode_message(server_version, payload);
    if (!decoded) {
      auto id = message_id(payload);
      diag_line(fmt::format("[ibkr] TWS message {} skipped: {}", id ? fmt::to_string(*id) : std::string("?"),
                            decoded.error().text()));
      return;
    }
    if (!*decoded) {
      QUILLMAR_DEBUG_LINE("[ibkr] TWS message {} ignored", message_id(payload).value_or(-1));
      return;
    }
    route(std::move(**decoded));
  }

  void route(Incoming message) {
    std::vector<StreamPtr> targets;
    bool notify_startup = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Targets are chosen under State's mutex but pushed after it is released, so a StreamCore
      // lock is never taken while State's mutex is held.
      collect_targets(message, targets, notify_startup);
    }
    // Wakes connect, which may be waiting for started to become true.
    if (notify_startup) startup.notify_all();
    for (size_t i = 0; i < targets.size(); ++i) {
      // Only the last target receives the moved message and the others get copies, so a single
      // target costs no copy.
      if (i + 1 == targets.size()) {
        targets[i]->push(std::move(message));
      } else {
        targets[i]->push(message);
      }
    }
  }

  void add_order_targets(int32_t order_id, std::vector<StreamPtr>& targets) {
    auto it = by_order.find(order_id);
    if (it != by_order.end()) targets.insert(targets.end(), it->second.begin(), it->second.end());
    // Order-update streams hear every order message whatever its id, after any cancels waiting on
    // that id.
    targets.insert(targets.end(), order_updates.begin(), order_updates.end());
  }

  // TWS may push a change between the answers of an all-open-orders fetch, and nothing on the
  // wire tells the two apart: every open order and status goes to the order-update streams and the
  // cancels waiting on that order, and while a fetch runs to that fetch as well.
  void add_open_order_targets(int32_t order_id, std::vector<StreamPtr>& targets) {
    add_order_targets(order_id, targets);
    if (!open_orders.entries.empty()) targets.push_back(open_orders.entries.front().core);
  }

  void start_next(SerialQueue& q) {
    // Only the front's request is posted, and nothing is sent once the connection is closed.
    if (!q.entries.empty() && !closed) post(q.entries.front().request);
  }

  // Under the lock.
  void collect_targets(const Incoming& message, std::vector<StreamPtr>& targets, bool& notify_startup) {
    if (auto s = as<OrderStatus>(message)) {
      add_open_order_targets(s->order_id, targets);
    } else if (auto o = as<OpenOrder>(message)) {
      add_open_order_targets(o->order_id, targets);
    } else if (as<OpenOrderEnd>(message)) {
      // The end marker finishes the running fetch. It reaches that fetch and the marked listeners,
      // the entry is popped, and the next queued fetch goes out. With no fetch running, the marker
      // is dropped.
      if (!open_orders.entries.empty()) {
        targets.push_back(open_orders.entries.front().core);
        targets.insert(targets.end(), fetch_end_listeners.begin(), fetch_end_listeners.end());
        open_orders.entries.pop_front();
        start_next(open_orders);
      }
    } else if (auto n = as<Notice>(message)) {
      // A notice whose id is a registered request goes to that request. Otherwise a non-negative
      // id is treated as an order id. A negative id is connection-wide, and before start-up it is
      // kept for connect's error text.
      auto req = by_request.find(n->id);
      if (req != by_request.end()) {
        targets.push_back(req->second);
      } else if (n->id >= 0) {
        add_order_targets(n->id, targets);
      } else {
        if (!started) startup_error = *n;
        QUILLMAR_DEBUG_LINE("[ibkr] TWS notice {}: {}", n->code, n->message);
      }
    } else if (as<Execution>(message) || as<CommissionReport>(message)) {
      targets.insert(targets.end(), order_updates.begin(), order_updates.end());
    } else if (as<PositionRow>(message) || as<PositionEnd>(message)) {
      // Position rows and the end marker go only to the front positions stream. Its entry stays
      // until that subscription is released, which sends the cancel and starts the next request.
      if (!positions.entries.empty()) targets.push_back(positions.entries.front().core);
    } else if (auto r = as<AccountSummaryRow>(message)) {
      add_request_target(r->request_id, targets);
    } else if (auto e = as<AccountSummaryEnd>(message)) {
      add_request_target(e->request_id, targets);
    } else if (auto p = as<PnlUpdate>(message)) {
      add_request_target(p->request_id, targets);
    } else if (auto s = as<SymbolSamples>(message)) {
      add_request_target(s->request_id, targets);
    } else if (auto d = as<ContractDetails>(message)) {
      add_request_target(d->request_id, targets);
    } else if (auto d = as<ContractDataEnd>(message)) {
      add_request_target(d->request_id, targets);
    } else if (as<ManagedAccounts>(message)) {
      if (!account_waiters.empty()) {
        targets.push_back(account_waiters.front());
        account_waiters.pop_front();
      }
    } else if (auto v = as<NextValidId>(message)) {
      // Raises the counter only upward. When the CAS fails, compare_exchange_weak reloads current,
      // and the loop stops once current is at or above the new id. Example: at 50, an id of 40
      // leaves 50, while 60 sets 60.
      int64_t current = order_ids->load();
      while (v->order_id > current && !order_ids->compare_exchange_weak(current, v->order_id)) {
      }
      // The first NextValidId marks the end of start-up.
      if (!started) {
        started = true;
        notify_startup = true;
      }
    }
  }

  void add_request_target(int32_t id, std::vector<StreamPtr>& targets) {
    auto it = by_request.find(id);
    if (it != by_request.end()) targets.push_back(it->second);
  }

  void on_closed(const std::string& why) {
    std::vector<StreamPtr> ending;
    // The reason is chosen in priority order: a framing fault, then a message cut off mid-frame,
    // then the transport's own reason.
    std::string reason = fault                  ? *fault
                         : decoder.has_partial() ? "TWS closed the connection in the middle of a message"
                                                 : why;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closed = true;
      close_reason = reason;
      // Every stream is collected and every route cleared under the lock, and the streams are
      // ended afterwards, outside it.
      for (auto& [id, core] : by_request) ending.push_back(core);
      for (auto& [id, cores] : by_order) ending.insert(ending.end(), cores.begin(), cores.end());
      ending.insert(ending.end(), order_updates.begin(), order_updates.end());
      ending.insert(ending.end(), account_waiters.begin(), account_waiters.end());
      for (auto& e : positions.entries) ending.push_back(e.core);
      for (auto& e : open_orders.entries) ending.push_back(e.core);
      by_request.clear();
      by_order.clear();
      order_updates.clear();
      fetch_end_listeners.clear();
      account_waiters.clear();
      positions.entries.clear();
      open_orders.entries.clear();
    }
    startup.notify_all();
    for (auto& core : ending) core->end(reason);
    QUILLMAR_DEBUG_LINE("[ibkr] TWS connection ended: {}", reason);
  }

  // --- registration, from the requesting threads ---

  // A new stream, or the closed connection's error.
  Result<StreamPtr> open_stream(const std::function<void(const StreamPtr&)>& add) {
    auto core = std::make_shared<StreamCore>();
    // The closed check and the registration share one lock with on_closed. A stream is therefore
    // either registered before the close, so on_closed ends it, or refused with the close error.
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) return fail(closed_error());
    add(core);
    return core;
  }

  void forget_request(int32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    by_request.erase(id);
  }

  // Sends the request after registering its stream; on a failed send the registration is undone.
  Status send_registered(std::string frame, const std::function<void()>& undo) {
    auto sent = send(std::move(frame));
    if (!sent) undo();
    return sent;
  }

  // `cancel` is the framed cancel message, or empty when the request has none.
  void release_serial(SerialQueue& q, const StreamPtr& core, const std::string& cancel) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find_if(q.entries.begin(), q.entries.end(), [&](const auto& e) { return e.core == core; });
    if (it == q.entries.end()) return;
    // Only releasing the active front posts its cancel and sends the next request; a waiting entry
    // is simply removed. Example: with A, B and C queued, releasing B drops it, and later
    // releasing A sends C.
    bool active = it == q.entries.begin();
    q.entries.erase(it);
    if (!active || closed) return;
    if (!cancel.empty()) post(cancel);
    start_next(q);
  }
};

// ---------------------------------------------------------------------------------------------
// TwsClient

TwsClient::TwsClient(int server_version, int32_t client_id, ClientOptions options)
    : server_version_(server_version), client_id_(client_id), options_(options), state_(std::make_unique<State>()) {
  // State keeps its own copies of the version and the timeout because it works on the connection's
  // thread.
  state_->server_version = server_version;
  state_->order_ids = &next_order_id_;
  state_->request_timeout = options.request_timeout;
}

TwsClient::~TwsClient() {
  // Joins the connection's thread; its close ends every stream.
  state_->transport.reset();
}

std::optional<int32_t> TwsClient::next_order_id() {
  // The 64-bit counter is incremented even when the id exceeds the int32 range and nullopt is
  // returned.
  const int64_t id = next_order_id_.fetch_add(1);
  if (id > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(id);
}

bool TwsClient::connected() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return !state_->closed;
}

Result<std::pair<std::string, std::string>> split_address(std::string_view address) {
  // Splits at the last colon, so "[::1]:7497" gives host "::1" (brackets removed) and port "7497".
  // An empty host or an empty port (":7497" or "host:") is rejected.
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) {
    return fail(BrokerError::config(fmt::format("invalid address \"{}\": expected host:port", address)));
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!parse_int64(port) || !text_field_ok(host)) {
    return fail(BrokerError::config(fmt::format("invalid address \"{}\": expected host:port", address)));
  }
  return std::make_pair(std::string(host), std::string(port));
}

Result<std::shared_ptr<TwsClient>> TwsClient::connect(std::string_view address, int32_t client_id,
                                                      const ClientOptions& options) {
  // One deadline covers the TCP connect, the handshake and the wait for start-up.
  const auto deadline = Clock::now() + options.startup_timeout;
  const std::string bound = duration_text(options.startup_timeout);

  // 1. TCP.
  auto parts = split_address(address);
  if (!parts) return fail(parts.error());
  auto transport = Transport::connect(parts->first, parts->second, deadline);
  if (!transport) return fail(transport.error());

  // 2. Handshake: our version range, TWS's server version and connection time.
  if (auto w = (*transport)->write(encode_handshake(), deadline); !w) return fail(w.error());
  FrameDecoder decoder;
  std::optional<std::string> first;
  // Reads until one whole frame has arrived; any bytes past it stay in the decoder.
  while (!first) {
    auto bytes = (*transport)->read_some(deadline);
    if (!bytes) {
      const std::string& why = bytes.error().text();
      if (why == Transport::kClosedByPeer) return fail(BrokerError::io("connection reset by TWS during the handshake"));
      // A read that fails after the deadline has passed is reported as a timeout rather than as
      // the raw error.
      if (Clock::now() >= deadline) {
        return fail(BrokerError::io(fmt::format("TWS did not answer the handshake within {}", bound)));
      }
      return fail(BrokerError::io(fmt::format("handshake with TWS failed: {}", why)));
    }
    decoder.feed(*bytes);
    auto frame = decoder.next();
    if (!frame) return fail(frame.error());
    if (*frame) first = std::string(**frame);
  }
  FieldReader reader(*first);
  auto version = reader.int32("server version");
  if (!version) return fail(BrokerError::io(fmt::format("TWS's handshake answer is unreadable: {}", version.error().text())));
  if (*version < kMinServerVersion || *version > kMaxServerVersion) {
    return fail(BrokerError::io(fmt::format("TWS answered with server version {}; this client speaks {} to {}",
                                            *version, kMinServerVersion, kMaxServerVersion)));
  }

  // 3. The client, with whatever TWS sent past its handshake answer.
  std::shared_ptr<TwsClient> client(new TwsClient(*version, client_id, options));
  State& state = *client->state_;
  state.transport = std::move(*transport);
  // The decoder moves over with any leftover bytes, and those messages are handled on this thread
  // before the connection thread starts.
  state.decoder = std::move(decoder);
  state.process_buffered();
  if (state.fault) return fail(BrokerError::io(*state.fault));

  // 4. startApi, then the connection's own thread.
  auto start_api = encode_start_api(client_id);
  if (!start_api) return fail(start_api.error());
  if (auto w = state.transport->write(*start_api, deadline); !w) return fail(w.error());
  // The handlers hold a reference to State, which lives as long as the client; the destructor
  // resets the transport, which joins the thread before State goes away.
  state.transport->start(Transport::Handlers{[&state](std::string_view bytes) { state.on_bytes(bytes); },
                                             [&state](const std::string& why) { state.on_closed(why); }},
                         options.request_timeout);

  // 5. TWS's first answers end with the next valid order id.
  std::unique_lock<std::mutex> lock(state.mutex);
  // Wakes on the first NextValidId, on a close, or when the deadline passes.
  state.startup.wait_until(lock, deadline, [&] { return state.started || state.closed; });
  if (state.started) return client;
  std::string tws_error;
  if (state.startup_error) {
    tws_error = fmt::format(" (TWS error {}: {})", state.startup_error->code, state.startup_error->message);
  }
  if (state.closed) return fail(BrokerError::io(fmt::format("connection reset by TWS during start-up{}", tws_error)));
  return fail(BrokerError::io(fmt::format("TWS did not send the next valid order id within {}{}", bound, tws_error)));
}

Result<std::vector<std::string>> TwsClient::managed_accounts() {
  auto frame = encode_req_managed_accounts();
  if (!frame) return fail(frame.error());
  auto core = state_->open_stream([&](const StreamPtr& c) { state_->account_waiters.push_back(c); });
  if (!core) return fail(core.error());
  // This captures by reference, which works only because sub, the one holder that outlives the
  // send, is destroyed within this function.
  auto forget = [&] {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& w = state_->account_waiters;
    w.erase(std::remove(w.begin(), w.end(), *core), w.end());
  };
  // The waiter is registered before the send, so an answer cannot arrive before there is anyone to
  // receive it.
  if (auto s = state_->send_registered(*frame, forget); !s) return fail(s.error());
  TwsSubscription sub(*core, forget);
  auto n = sub.next(options_.request_timeout);
  if (n.kind != TwsSubscription::Kind::Item) return fail(sub.no_answer(n.kind, options_.request_timeout));
  if (auto m = as<ManagedAccounts>(*n.item)) return m->accounts;
  return fail(Transport::closed_error(sub.end_reason()));
}

// Opens no stream; answers come through order-update and cancel subscriptions.
Status TwsClient::place_order(int32_t order_id, const StockContract& contract, const OrderRequest& order) {
  auto frame = encode_place_order(server_version_, order_id, contract, order);
  if (!frame) return fail(frame.error());
  return state_->send(std::move(*frame));
}

Result<TwsSubscription> TwsClient::cancel_order(int32_t order_id, std::string_view manual_cancel_time) {
  auto frame = encode_cancel_order(server_version_, order_id, manual_cancel_time);
  if (!frame) return fail(frame.error());
  // Several cancels of one order each get their own stream under the same order id.
  auto core = state_->open_stream([&](const StreamPtr& c) { state_->by_order[order_id].push_back(c); });
  if (!core) return fail(core.error());
  std::weak_ptr<TwsClient> weak = weak_from_this();
  // Holds the client weakly, so a subscription that outlives the client releases nothing.
  auto forget = [weak, order_id, c = *core] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->state_->mutex);
    auto it = self->state_->by_order.find(order_id);
    if (it == self->state_->by_order.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), c), v.end());
    // The order id is removed once its last stream is gone, so the map does not keep empty
    // entries.
    if (v.empty()) self->state_->by_order.erase(it);
  };
  if (auto s = state_->send_registered(*frame, forget); !s) return fail(s.error());
  return TwsSubscription(*core, forget);
}

namespace {

// queue is a pointer to member that picks positions or open_orders on the same State.
Result<TwsSubscription> open_serial(const std::shared_ptr<TwsClient>& self, TwsClient::State& state,
                                    SerialQueue TwsClient::State::*queue, Result<std::string> request,
                                    std::string cancel) {
  if (!request) return fail(request.error());
  bool first = false;
  auto core = state.open_stream([&](const StreamPtr& c) {
    auto& q = state.*queue;
    // first is decided under the lock, so only the request that found the queue empty sends now;
    // later ones are sent by start_next.
    first = q.entries.empty();
    q.entries.push_back({c, *request});
  });
  if (!core) return fail(core.error());
  std::weak_ptr<TwsClient> weak = self;
  TwsClient::State* raw = &state;
  auto release = [weak, raw, queue, c = *core, cancel] {
    auto keep = weak.lock();
    if (!keep) return;
    raw->release_serial(raw->*queue, c, cancel);
  };
  if (first) {
    if (auto s = state.send(*request); !s) {
      // The release removes the entry of the request that failed to send, so later requests in the
      // queue are not left waiting behind it.
      release();
      return fail(s.error());
    }
  }
  return TwsSubscription(*core, release);
}

}  // namespace

Result<TwsSubscription> TwsClient::positions() {
  auto cancel = encode_cancel_positions();
  // When the cancel cannot be encoded, an empty text is passed and releasing sends no cancel.
  return open_serial(shared_from_this(), *state_, &State::positions, encode_req_positions(),
                     cancel ? std::move(*cancel) : std::string());
}

Result<TwsSubscription> TwsClient::all_open_orders() {
  // TWS has no cancel for all open orders; a plain empty text rather than an empty optional
  // also keeps g++ 12's false maybe-uninitialized warning about the optional's string away.
  return open_serial(shared_from_this(), *state_, &State::open_orders, encode_req_all_open_orders(), std::string());
}

namespace {

// A stream keyed by a new request id; releasing it forgets the id and sends `cancel` (the framed
// cancel message, empty when the request has none). A plain text rather than an optional keeps
// g++ 12's false maybe-uninitialized warning about an empty optional's string out of Release builds.
Result<TwsSubscription> open_request(const std::shared_ptr<TwsClient>& self, TwsClient::State& state, int32_t id,
                                     Result<std::string> request, std::string cancel) {
  if (!request) return fail(request.error());
  auto core = state.open_stream([&](const StreamPtr& c) { state.by_request[id] = c; });
  if (!core) return fail(core.error());
  std::weak_ptr<TwsClient> weak = self;
  TwsClient::State* raw = &state;
  auto release = [weak, raw, id, cancel] {
    auto keep = weak.lock();
    if (!keep) return;
    bool open;
    {
      std::lock_guard<std::mutex> lock(raw->mutex);
      // The cancel is posted only when the id was still registered and the connection is open, so
      // a repeated release or a release after the close sends nothing.
      open = raw->by_request.erase(id) > 0 && !raw->closed;
    }
    if (open && !cancel.empty()) raw->post(cancel);
  };
  if (auto s = state.send(*request); !s) {
    // Only the route is forgotten: a request that never went out gets no cancel.
    state.forget_request(id);
    return fail(s.error());
  }
  return TwsSubscription(*core, release);
}

BrokerError notice_error(const Notice& n) { return BrokerError::io(fmt::format("TWS error {}: {}", n.code, n.message)); }

}  // namespace

Result<TwsSubscription> TwsClient::account_summary(std::string_view group, std::string_view tags) {
  int32_t id = state_->new_request_id();
  auto cancel = encode_cancel_account_summary(id);
  return open_request(shared_from_this(), *state_, id, encode_req_account_summary(id, group, tags),
                      cancel ? std::move(*cancel) : std::string());
}

Result<TwsSubscription> TwsClient::pnl(std::string_view account, std::string_view model_code) {
  int32_t id = state_->new_request_id();
  auto cancel = encode_cancel_pnl(id);
  return open_request(shared_from_this(), *state_, id, encode_req_pnl(id, account, model_code),
                      cancel ? std::move(*cancel) : std::string());
}

Result<TwsSubscription> TwsClient::order_updates(FetchEnds fetch_ends) {
  auto core = state_->open_stream([&](const StreamPtr& c) {
    state_->order_updates.push_back(c);
    // Marked streams also hear each all-open-orders fetch's end marker.
    if (fetch_ends == FetchEnds::Marked) state_->fetch_end_listeners.push_back(c);
  });
  if (!core) return fail(core.error());
  std::weak_ptr<TwsClient> weak = weak_from_this();
  auto release = [weak, c = *core] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard<std::mutex> lock(self->state_->mutex);
    for (auto* v : {&self->state_->order_updates, &self->state_->fetch_end_listeners}) {
      v->erase(std::remove(v->begin(), v->end(), c), v->end());
    }
  };
  // Sends nothing; the subscription only listens to routed order messages.
  return TwsSubscription(*core, release);
}

Result<std::vector<ContractDescription>> TwsClient::matching_symbols(std::string_view pattern) {
  int32_t id = state_->new_request_id();
  auto sub = open_request(shared_from_this(), *state_, id, encode_req_matching_symbols(id, pattern), std::string());
  if (!sub) return fail(sub.error());
  auto n = sub->next(options_.request_timeout);
  if (n.kind != TwsSubscription::Kind::Item) return fail(sub->no_answer(n.kind, options_.request_timeout));
  // The first item decides the result: a notice becomes an error, samples give their descriptions,
  // and anything else gives an empty list.
  if (auto notice = as<Notice>(*n.item)) return fail(notice_error(*notice));
  if (auto samples = as<SymbolSamples>(*n.item)) return samples->descriptions;
  return std::vector<ContractDescription>();
}

Result<std::vector<ContractDetails>> TwsClient::contract_details(const StockContract& contract) {
  int32_t id = state_->new_request_id();
  auto sub =
      open_request(shared_from_this(), *state_, id, encode_req_contract_details(server_version_, id, contract),
                   std::string());
  if (!sub) return fail(sub.error());
  std::vector<ContractDetails> out;
  // One deadline covers every answer, and each wait gets only the time left, clamped at zero.
  // Example: with a 10 s bound and 7 s spent on earlier rows, the next wait is at most 3 s.
  const auto deadline = Clock::now() + options_.request_timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto n = sub->next(std::max(left, std::chrono::milliseconds(0)));
    if (n.kind != TwsSubscription::Kind::Item) return fail(sub->no_answer(n.kind, options_.request_timeout));
    if (auto notice = as<Notice>(*n.item)) return fail(notice_error(*notice));
    // get_if on the non-const item gives a mutable pointer, so the details can be moved out, which
    // as() would not allow.
    if (auto d = std::get_if<ContractDetails>(&*n.item)) out.push_back(std::move(*d));
    if (as<ContractDataEnd>(*n.item)) return out;
  }
}

}  // namespace quillmar::tws
