/*
 * Opens and drives one client WebSocket connection over plain TCP or TLS with Boost.Beast,
 * synchronously, on a private io_context that each call runs only until its own operation finishes
 * or its deadline passes. build_ws_request checks a URL and headers into a WsUpgradeRequest.
 * WsClient::connect then tries that request in a fresh Impl per attempt (resolve, connect, TLS,
 * upgrade) and follows same-host redirects under one shared deadline. Once the connection is open,
 * read, send_text, send_pong and close each restart and pump the io_context; ping and pong frames
 * seen during any of them are queued, and read hands them out before data. A WsInterrupter shares
 * a small state with the client, so another thread can make pending and later reads and writes end
 * with a local-close error.
 */
#include "net/ws_client.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <cctype>
#include <deque>
#include <exception>
#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "model/debug_format.hpp"
#include "util/ascii.hpp"

namespace quillmar::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The text may carry the platform's own (a refusal's reason phrase, a close reason).
BrokerError broker_error_from_ws(WsError error) { return BrokerError::websocket(std::string(debug::clip(error.message))); }

namespace {

// Accepts the RFC 7230 token characters (letters, digits and the listed symbols), the only bytes
// allowed in a header name. The cast to unsigned char keeps std::isalnum defined for bytes above
// 0x7f.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Header values may hold visible characters, blanks and tabs, and bytes of UTF-8 text; never a
// line break or another control character that could end or split the header line.
bool valid_header_value(std::string_view v) { return ascii::fits_header_line(v); }

// The pieces of a ws or wss URL. The host has no IPv6 brackets, for resolving and for TLS name
// checks. The port is digits, with the scheme's default filled in. The authority is kept exactly
// as written and becomes the Host header. The target is the path plus query.
struct ParsedUrl {
  bool tls = false;
  std::string host;
  std::string port;
  std::string authority;
  std::string target;
};

tl::expected<ParsedUrl, std::string> parse_ws_url(std::string_view url) {
  ParsedUrl out;
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    // Any byte up to and including space, or DEL, is refused before splitting, so no part can
    // carry a blank, a line break or a NUL.
    if (u <= 0x20 || u == 0x7f) return tl::unexpected(std::string("URL holds a blank or a control character"));
  }
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return tl::unexpected(std::string("URL has no scheme"));
  std::string_view scheme = url.substr(0, sep);
  if (ascii::iequals(scheme, "wss")) {
    out.tls = true;
  } else if (!ascii::iequals(scheme, "ws")) {
    return tl::unexpected(fmt::format("unsupported URL scheme \"{}\"", scheme));
  }
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // The fragment is never sent to the server, so it is cut from the target here.
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // A user:password@ part is refused outright rather than dropped.
  if (authority.find('@') != std::string_view::npos) return tl::unexpected(std::string("URL carries user information"));
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return tl::unexpected(std::string("URL has an unclosed IPv6 address"));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return tl::unexpected(std::string("URL has an invalid authority"));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return tl::unexpected(std::string("URL has an empty host"));
  if (port.empty() && authority.find(':') != std::string_view::npos && authority.front() != '[') {
    return tl::unexpected(std::string("URL has an empty port"));
  }
  if (!port.empty()) {
    // Allowing at most five digits keeps std::stoi from overflowing; the range check then rejects
    // 0 and values such as 99999.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return tl::unexpected(std::string("URL has an invalid port"));
    }
    int value = std::stoi(std::string(port));
    if (value < 1 || value > 65535) return tl::unexpected(std::string("URL has an invalid port"));
  }
  out.host = std::string(host);
  out.port = port.empty() ? std::string(out.tls ? "443" : "80") : std::string(port);
  out.authority = std::string(authority);
  // A target that is empty or starts with '?' gets a leading '/'.
  out.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return out;
}

// How one connection try ended. Redirect means a 3xx answer with a Location header, which stays in
// handshake_response for connect to follow.
enum class AttemptOutcome { Connected, Redirect, Failed };

// A blocking look-up on a throwaway io_context, run on the look-up thread. Addresses come back as
// text, the same shape a custom WsResolver returns, so both paths feed the same parsing.
tl::expected<std::vector<std::string>, std::string> system_resolve(const std::string& host, const std::string& port) {
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  beast::error_code ec;
  auto results = resolver.resolve(host, port, ec);
  if (ec) return tl::unexpected(ec.message());
  std::vector<std::string> out;
  for (const auto& entry : results) out.push_back(entry.endpoint().address().to_string());
  return out;
}

// What the look-up thread hands back; shared with it, since a connect that gives up leaves it.
struct Lookup {
  // Guards done and result between the look-up thread and the connect waiting on done_cv.
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  tl::expected<std::vector<std::string>, std::string> result;
};

// The addresses of host and port by the deadline. A name look-up cannot be cancelled (getaddrinfo
// blocks until it gives up), so it runs on a thread of its own that a connect which times out
// leaves behind to finish alone.
tl::expected<std::vector<tcp::endpoint>, std::string> resolve_endpoints(const std::string& host,
                                                                        const std::string& port,
                                                                        const WsResolver& custom,
                                                                        Clock::time_point deadline) {
  // The port text must convert entirely to an unsigned short; "80x" or "70000" fail as an invalid
  // port.
  unsigned short port_number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  if (ec != std::errc() || end != port.data() + port.size()) return tl::unexpected(std::string("invalid port"));

  std::vector<std::string> addresses;
  beast::error_code not_numeric;
  // A host that already parses as an IP address skips the look-up thread entirely.
  asio::ip::make_address(host, not_numeric);
  if (!not_numeric) {
    addresses.push_back(host);
  } else {
    // The Lookup is shared with the thread, so it stays alive for the thread even after this
    // function has returned on a time-out.
    auto lookup = std::make_shared<Lookup>();
    try {
      // The lambda copies the resolver, host and port, so a slow look-up never touches the
      // caller's objects. Being noexcept and catching everything keeps a throwing resolver from
      // ending the program; a non-std exception leaves the initial "unexpected failure".
      std::thread([lookup, custom, host, port]() noexcept {
        tl::expected<std::vector<std::string>, std::string> result = tl::unexpected(std::string("unexpected failure"));
        try {
          result = custom ? custom(host, port) : system_resolve(host, port);
        } catch (const std::exception& e) {
          result = tl::unexpected(std::string(e.what()));
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->result = std::move(result);
        lookup->done = true;
        lookup->done_cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      return tl::unexpected(std::string("name resolution could not be started"));
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    // Waiting with the predicate covers spurious wake-ups and a result that was set before the
    // wait began. The wait is false only when the deadline passes with no result.
    if (!lookup->done_cv.wait_until(lock, deadline, [&] { return lookup->done; })) {
      return tl::unexpected(std::string("name resolution timed out"));
    }
    if (!lookup->result) return tl::unexpected(std::move(lookup->result.error()));
    addresses = std::move(*lookup->result);
  }

  std::vector<tcp::endpoint> endpoints;
  // Entries that do not parse as IP addresses are skipped; it is an error only when none remain.
  for (const auto& text : addresses) {
    beast::error_code bad;
    auto address = asio::ip::make_address(text, bad);
    if (!bad) endpoints.emplace_back(address, port_number);
  }
  if (endpoints.empty()) return tl::unexpected(fmt::format("no address found for {}", host));
  return endpoints;
}

}  // namespace

// Checks everything before anything is sent: the URL, a non-empty Host value, every header name as
// a token and every value as one header line. The first bad item names the failure. The Host value
// is given apart from the URL, so it may differ from the URL's authority.
tl::expected<WsUpgradeRequest, std::string> build_ws_request(std::string_view url, std::string_view host_header,
                                                             WsHeaders headers) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return tl::unexpected(parsed.error());
  if (host_header.empty() || !valid_header_value(host_header)) {
    return tl::unexpected(std::string("invalid Host header value"));
  }
  for (const auto& [name, value] : headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
      return tl::unexpected(fmt::format("invalid header name \"{}\"", name));
    }
    if (!valid_header_value(value)) return tl::unexpected(fmt::format("invalid value of header {}", name));
  }
  WsUpgradeRequest out;
  out.tls = parsed->tls;
  out.host = std::move(parsed->host);
  out.port = std::move(parsed->port);
  out.target = std::move(parsed->target);
  out.host_header = std::string(host_header);
  out.headers = std::move(headers);
  return out;
}

// Shared by the client's Impl and every WsInterrupter it hands out, so an interrupter may outlive
// the client.
struct WsInterrupter::State {
  // Guards ioc, so interrupt never posts to an io_context that the destructor is detaching.
  std::mutex mutex;
  // The client's io_context while the client lives.
  asio::io_context* ioc = nullptr;
  // Atomic, so Impl::interrupted can read it from the client's thread without the mutex.
  std::atomic<bool> interrupted{false};
};

// The flag is set before the lock is taken, so a loop that checks it sees it even when no handler
// is posted. The posted empty handler only makes a blocked run_one_until return, so the loop
// checks the flag again. An interrupter without state does nothing.
void WsInterrupter::interrupt() const {
  if (!state_) return;
  state_->interrupted = true;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Wakes a read or write waiting in the client's io_context.
  if (state_->ioc != nullptr) asio::post(*state_->ioc, [] {});
}

namespace {
// The error text every read or write returns after an interrupt.
constexpr std::string_view kClosedLocally = "the connection was closed locally";
}  // namespace

// Owns the io_context, the one stream (plain or TLS, chosen by setup_stream) and the read state.
// Handlers run only inside these member functions, on the calling thread.
struct WsClient::Impl {
  using PlainStream = websocket::stream<beast::tcp_stream>;
  using TlsStream = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

  // Declared first so that it is destroyed last: every stream below uses it.
  asio::io_context ioc;
  // Must live as long as the TLS stream that setup_stream builds on it.
  std::optional<asio::ssl::context> ssl_ctx;
  // Exactly one of plain and secure is set after setup_stream. Before it neither is, which
  // drop_socket checks.
  std::optional<PlainStream> plain;
  std::optional<TlsStream> secure;

  WsOptions options;
  // The bound on how long one read() waits: 15 s unless set_read_timeout changes it.
  std::chrono::milliseconds read_timeout{15000};
  // True only between a successful upgrade and the next drop_socket.
  bool open = false;

  // read_pending is true while an async_read is outstanding, possibly across several read() calls
  // that timed out; read_done and read_ec carry its completion.
  beast::flat_buffer read_buffer;
  bool read_pending = false;
  bool read_done = false;
  beast::error_code read_ec;
  bool read_was_text = true;
  // Ping and pong frames received during any handler run, which read hands out before data.
  std::deque<WsMessage> control_seen;

  // Filled by a declined upgrade.
  websocket::response_type handshake_response;

  std::shared_ptr<WsInterrupter::State> interrupt_state = std::make_shared<WsInterrupter::State>();

  // Publishes ioc to interrupters; the destructor clears it again under the mutex.
  Impl() { interrupt_state->ioc = &ioc; }

  // Clears the pointer before closing, so an interrupt racing destruction either posts before the
  // clear or sees null.
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(interrupt_state->mutex);
      interrupt_state->ioc = nullptr;
    }
    shutdown();
  }

  bool interrupted() const { return interrupt_state->interrupted; }

  // Calls f with whichever stream exists, checking TLS first. The generic lambda is instantiated
  // for both stream types, so both branches must return the same type.
  template <class F>
  decltype(auto) with_stream(F&& f) {
    if (secure) return f(*secure);
    return f(*plain);
  }

  // The TCP layer under either stream, used for connect, socket options and closing.
  beast::tcp_stream& lowest() {
    if (secure) return beast::get_lowest_layer(*secure);
    return beast::get_lowest_layer(*plain);
  }

  // Runs handlers until `done` or the deadline (or an interrupt, when it counts); false when not done.
  bool run_until(const bool& done, Clock::time_point deadline, bool interruptible = false) {
    // restart clears the stopped state left when an earlier run ran out of work.
    ioc.restart();
    while (!done) {
      if (interruptible && interrupted()) return false;
      // poll_one first runs handlers that are already ready, so an operation that finishes now is
      // seen even at the deadline.
      if (ioc.poll_one() > 0) continue;
      if (Clock::now() >= deadline) return false;
      // Zero handlers run while work is still pending means the io_context stopped for lack of
      // ready work. Before the deadline, it is restarted and the loop goes on.
      if (ioc.run_one_until(deadline) == 0 && !done) {
        if (Clock::now() >= deadline) return false;
        ioc.restart();
      }
    }
    return true;
  }

  // Closes the TCP socket and lets every pending operation finish with its abort.
  void drop_socket() {
    if (!plain && !secure) return;
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
    open = false;
    // Running until no work is left delivers each aborted handler now, while the locals they write
    // to in attempt, bounded_write and close are still alive.
    ioc.restart();
    ioc.run();
    // Cleared so a later read starts a new async_read instead of waiting for the aborted one.
    read_pending = false;
  }

  // drop_socket without exceptions, for the destructor and for the error paths of the public
  // methods.
  void shutdown() {
    try {
      drop_socket();
    } catch (...) {
    }
  }

  // Builds a fresh stream for one attempt. With TLS, the context verifies peers against the system
  // roots plus any extra PEM, and a bad extra PEM is ignored. Then it sets the message size cap,
  // unfragmented sends, the control-frame log and the handshake decorator.
  void setup_stream(const WsUpgradeRequest& request) {
    if (request.tls) {
      ssl_ctx.emplace(asio::ssl::context::tls_client);
      ssl_ctx->set_default_verify_paths();
      if (!options.extra_ca_pem.empty()) {
        beast::error_code ignored;
        ssl_ctx->add_certificate_authority(asio::buffer(options.extra_ca_pem), ignored);
      }
      ssl_ctx->set_verify_mode(asio::ssl::verify_peer);
      secure.emplace(ioc, *ssl_ctx);
    } else {
      plain.emplace(ioc);
    }
    with_stream([&](auto& ws) {
      ws.read_message_max(options.max_message_size);
      // Each message goes out as a single frame.
      ws.auto_fragment(false);
      // Close frames are not queued; they end a read with websocket::error::closed instead.
      ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping) {
          control_seen.push_back({WsMessageKind::Ping, std::string(payload)});
        } else if (kind == websocket::frame_type::pong) {
          control_seen.push_back({WsMessageKind::Pong, std::string(payload)});
        }
      });
      // The platform's browser client sends exactly these handshake headers, in this order, and
      // no User-Agent.
      ws.set_option(websocket::stream_base::decorator([headers = request.headers](websocket::request_type& req) {
        // Beast's own key and Host are saved before the clear, because the key must match what
        // Beast checks in the reply.
        std::string key(req[http::field::sec_websocket_key]);
        std::string host(req[http::field::host]);
        req.clear();
        req.set(http::field::host, host);
        // insert rather than set, so repeated names are sent once each, in the caller's order.
        for (const auto& [name, value] : headers) req.insert(name, value);
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, key);
      }));
    });
  }

  // One try in a fixed order: resolve, TCP connect, TLS (SNI and host-name check), then the
  // upgrade, all bounded by the caller's deadline. Every failing step drops the socket before it
  // returns, so a failed Impl holds no open socket.
  AttemptOutcome attempt(const WsUpgradeRequest& request, Clock::time_point deadline, WsError& error) {
    setup_stream(request);
    auto timed_out = [&](std::string_view what) {
      drop_socket();
      error.message = fmt::format("{} timed out", what);
      return AttemptOutcome::Failed;
    };

    auto endpoints = resolve_endpoints(request.host, request.port, options.resolve, deadline);
    if (!endpoints) {
      drop_socket();
      error.message = std::move(endpoints.error());
      return AttemptOutcome::Failed;
    }

    bool done = false;
    beast::error_code ec;
    // async_connect tries each endpoint in order until one succeeds.
    lowest().async_connect(*endpoints, [&](beast::error_code e, const tcp::endpoint&) {
      ec = e;
      done = true;
    });
    if (!run_until(done, deadline)) return timed_out("connect");
    if (ec) {
      drop_socket();
      error.message = ec.message();
      return AttemptOutcome::Failed;
    }
    beast::error_code ignored;
    // Nagle's algorithm is turned off so small frames go out at once; a failure here does not stop
    // the connect.
    lowest().socket().set_option(tcp::no_delay(true), ignored);

    if (secure) {
      auto& ssl = secure->next_layer();
      // SNI is set before the handshake, and the certificate must match request.host, not the Host
      // header.
      if (!SSL_set_tlsext_host_name(ssl.native_handle(), request.host.c_str())) {
        drop_socket();
        error.message = "cannot set the TLS server name";
        return AttemptOutcome::Failed;
      }
      ssl.set_verify_callback(asio::ssl::host_name_verification(request.host));
      done = false;
      ssl.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code e) {
        ec = e;
        done = true;
      });
      if (!run_until(done, deadline)) return timed_out("TLS handshake");
      if (ec) {
        drop_socket();
        error.message = ec.message();
        return AttemptOutcome::Failed;
      }
    }

    done = false;
    with_stream([&](auto& ws) {
      ws.async_handshake(handshake_response, request.host_header, request.target, [&](beast::error_code e) {
        ec = e;
        done = true;
      });
    });
    if (!run_until(done, deadline)) return timed_out("WebSocket handshake");
    // A declined upgrade leaves the HTTP answer in handshake_response; a 3xx answer without a
    // Location header counts as a refusal.
    if (ec == websocket::error::upgrade_declined) {
      drop_socket();
      auto status = handshake_response.result_int();
      if (status >= 300 && status < 400 && handshake_response.find(http::field::location) != handshake_response.end()) {
        return AttemptOutcome::Redirect;
      }
      error.message = fmt::format("upgrade refused: HTTP {} {}", status, std::string(handshake_response.reason()));
      return AttemptOutcome::Failed;
    }
    if (ec) {
      drop_socket();
      error.message = ec.message();
      return AttemptOutcome::Failed;
    }
    open = true;
    return AttemptOutcome::Connected;
  }

  // The handler reads got_text from the stream at completion, since the message's kind is only
  // known once it has arrived.
  void start_read() {
    read_pending = true;
    read_done = false;
    with_stream([&](auto& ws) {
      ws.async_read(read_buffer, [this, &ws](beast::error_code e, std::size_t) {
        read_ec = e;
        read_was_text = ws.got_text();
        read_done = true;
      });
    });
  }

  // Returns, in order of priority: the local-close error after an interrupt, a queued control
  // frame, then the next data message or a Timeout. A Timeout leaves the async_read pending, so
  // the next read() continues it and a partly received message is not lost.
  WsMessage read() {
    if (interrupted()) return {WsMessageKind::Error, std::string(kClosedLocally)};
    if (!control_seen.empty()) return take_control();
    // A read that finished before the socket closed is still handed out.
    if (!open && !read_done) return {WsMessageKind::Error, "the connection is closed"};
    if (!read_pending) start_read();
    const auto deadline = Clock::now() + read_timeout;
    ioc.restart();
    // Also stops when a control frame arrives mid-read; the data read then stays pending for a
    // later call.
    while (!read_done && control_seen.empty()) {
      if (interrupted()) return {WsMessageKind::Error, std::string(kClosedLocally)};
      if (ioc.poll_one() > 0) continue;
      if (Clock::now() >= deadline) break;
      if (ioc.run_one_until(deadline) == 0) {
        if (Clock::now() >= deadline) break;
        ioc.restart();
      }
    }
    if (!control_seen.empty()) return take_control();
    if (!read_done) return {WsMessageKind::Timeout, {}};

    read_pending = false;
    read_done = false;
    if (!read_ec) {
      WsMessage m{read_was_text ? WsMessageKind::Text : WsMessageKind::Binary,
                  beast::buffers_to_string(read_buffer.data())};
      // The buffer is consumed after copying, so the next message starts in an empty buffer.
      read_buffer.consume(read_buffer.size());
      return m;
    }
    read_buffer.consume(read_buffer.size());
    // closed means the peer's close frame was received; its reason text becomes the Close message.
    if (read_ec == websocket::error::closed) {
      std::string reason = with_stream([](auto& ws) { const auto& r = ws.reason().reason;
        return std::string(r.data(), r.size()); });
      drop_socket();
      return {WsMessageKind::Close, std::move(reason)};
    }
    std::string text = read_ec.message();
    drop_socket();
    return {WsMessageKind::Error, std::move(text)};
  }

  WsMessage take_control() {
    WsMessage m = std::move(control_seen.front());
    control_seen.pop_front();
    return m;
  }

  // Runs one write-side operation with the write time-out; a time-out fails the socket.
  template <class Start>
  tl::expected<void, WsError> bounded_write(Start start) {
    if (!open) return tl::unexpected(WsError{"the connection is closed"});
    if (interrupted()) return tl::unexpected(WsError{std::string(kClosedLocally)});
    bool done = false;
    beast::error_code ec;
    start([&](beast::error_code e) {
      ec = e;
      done = true;
    });
    // This run is interruptible, so an interrupt ends a stuck write. Either way the socket is
    // dropped, which also aborts the write.
    if (!run_until(done, Clock::now() + options.write_timeout, /*interruptible=*/true)) {
      drop_socket();
      if (interrupted()) return tl::unexpected(WsError{std::string(kClosedLocally)});
      return tl::unexpected(WsError{"write timed out: the peer is not reading"});
    }
    if (ec) {
      // A failed write that left the stream open keeps the connection; one that closed it drops
      // the socket and clears open.
      if (!with_stream([](auto& ws) { return ws.is_open(); })) drop_socket();
      return tl::unexpected(WsError{ec.message()});
    }
    return {};
  }

  tl::expected<void, WsError> send_text(std::string_view text) {
    // The copy stays alive until bounded_write returns, by which time the write has finished or
    // been aborted.
    std::string copy(text);
    return bounded_write([&](auto handler) {
      with_stream([&](auto& ws) {
        ws.text(true);
        ws.async_write(asio::buffer(copy), [handler](beast::error_code e, std::size_t) { handler(e); });
      });
    });
  }

  tl::expected<void, WsError> send_pong(std::string_view payload) {
    // Control-frame payloads are limited (125 bytes in RFC 6455); a longer payload is refused
    // before anything is sent.
    if (payload.size() > websocket::ping_data::static_capacity) {
      return tl::unexpected(WsError{"pong payload too long"});
    }
    websocket::ping_data data(payload.data(), payload.size());
    return bounded_write([&](auto handler) {
      with_stream([&](auto& ws) { ws.async_pong(data, handler); });
    });
  }

  // Sends a close frame with no code and waits up to close_timeout for the closing handshake,
  // whatever its outcome. The socket is dropped in every case, including when the connection was
  // never open.
  void close() {
    if (!open) {
      drop_socket();
      return;
    }
    bool done = false;
    with_stream([&](auto& ws) { ws.async_close(websocket::close_reason{}, [&](beast::error_code) { done = true; }); });
    run_until(done, Clock::now() + options.close_timeout);
    drop_socket();
  }
};

namespace {

// Where a redirect answer points, as a checked request with the same headers; refuses to leave
// the host or to drop TLS, since the headers carry the session's cookies.
tl::expected<WsUpgradeRequest, std::string> redirect_request(const WsUpgradeRequest& from, std::string_view location) {
  // Maps http to ws and https to wss, keeping the rest of the URL. A Location without a scheme is
  // resolved against the current origin, built from the current Host header. Example: target
  // "/a/b?x=1" with Location "c" gives origin + "/a/c", while "//h2/p" takes the current scheme.
  std::string url;
  auto scheme_end = location.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string_view scheme = location.substr(0, scheme_end);
    std::string_view rest = location.substr(scheme_end + 3);
    if (ascii::iequals(scheme, "http") || ascii::iequals(scheme, "ws")) {
      url = "ws://" + std::string(rest);
    } else if (ascii::iequals(scheme, "https") || ascii::iequals(scheme, "wss")) {
      url = "wss://" + std::string(rest);
    } else {
      return tl::unexpected(fmt::format("redirect to an unsupported scheme \"{}\"", scheme));
    }
  } else {
    std::string origin = std::string(from.tls ? "wss://" : "ws://") + from.host_header;
    if (location.substr(0, 2) == "//") {
      url = std::string(from.tls ? "wss:" : "ws:") + std::string(location);
    } else if (!location.empty() && location.front() == '/') {
      url = origin + std::string(location);
    } else {
      std::string_view path = from.target;
      path = path.substr(0, path.find('?'));
      url = origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
    }
  }
  auto parsed = parse_ws_url(url);
  if (!parsed) return tl::unexpected("redirect: " + parsed.error());
  // Only the host name is compared, case-insensitively. The new authority becomes the next Host
  // header, and the headers are passed on unchanged and checked again.
  if (!ascii::iequals(parsed->host, from.host)) return tl::unexpected(std::string("redirect to another host refused"));
  if (from.tls && !parsed->tls) return tl::unexpected(std::string("redirect from wss to ws refused"));
  return build_ws_request(url, parsed->authority, from.headers);
}

}  // namespace

WsClient::WsClient() = default;
WsClient::~WsClient() = default;
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&&) noexcept = default;
WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Each attempt gets a new Impl, so no stream or TLS state carries over from a redirect answer.
// With max_redirects 2, redirects are followed after attempts 0 and 1, and a third redirect answer
// fails as too many.
tl::expected<WsClient, WsError> WsClient::connect(const WsUpgradeRequest& request, const WsOptions& options) {
  try {
    // One deadline for the whole connect, redirects included.
    const auto deadline = Clock::now() + options.connect_timeout;
    WsUpgradeRequest current = request;
    for (int redirects = 0;; ++redirects) {
      auto impl = std::make_unique<Impl>();
      impl->options = options;
      WsError error;
      switch (impl->attempt(current, deadline, error)) {
        case AttemptOutcome::Connected:
          return WsClient(std::move(impl));
        case AttemptOutcome::Failed:
          return tl::unexpected(std::move(error));
        case AttemptOutcome::Redirect:
          break;
      }
      if (redirects >= options.max_redirects) return tl::unexpected(WsError{"too many redirects"});
      // Location is read from this attempt's Impl before that Impl is destroyed at the end of the
      // iteration.
      std::string location(impl->handshake_response[http::field::location]);
      auto next = redirect_request(current, location);
      if (!next) return tl::unexpected(WsError{next.error()});
      current = std::move(*next);
    }
  } catch (const std::exception& e) {
    return tl::unexpected(WsError{e.what()});
  } catch (...) {
    return tl::unexpected(WsError{"unexpected failure"});
  }
}

// Ignored on a client without an Impl (moved from). The new bound applies from the next read().
void WsClient::set_read_timeout(std::chrono::milliseconds timeout) {
  if (impl_) impl_->read_timeout = timeout;
}

// Zero when there is no Impl.
std::chrono::milliseconds WsClient::read_timeout() const {
  return impl_ ? impl_->read_timeout : std::chrono::milliseconds(0);
}

// The public methods share one pattern: no Impl gives "not connected", and an exception shuts the
// socket, leaving the client closed rather than half-used.
WsMessage WsClient::read() {
  if (!impl_) return {WsMessageKind::Error, "not connected"};
  try {
    return impl_->read();
  } catch (const std::exception& e) {
    impl_->shutdown();
    return {WsMessageKind::Error, e.what()};
  }
}

tl::expected<void, WsError> WsClient::send_text(std::string_view text) {
  if (!impl_) return tl::unexpected(WsError{"not connected"});
  try {
    return impl_->send_text(text);
  } catch (const std::exception& e) {
    impl_->shutdown();
    return tl::unexpected(WsError{e.what()});
  }
}

tl::expected<void, WsError> WsClient::send_pong(std::string_view payload) {
  if (!impl_) return tl::unexpected(WsError{"not connected"});
  try {
    return impl_->send_pong(payload);
  } catch (const std::exception& e) {
    impl_->shutdown();
    return tl::unexpected(WsError{e.what()});
  }
}

// Every exception is swallowed, falling back to dropping the socket.
void WsClient::close() {
  if (!impl_) return;
  try {
    impl_->close();
  } catch (...) {
    impl_->shutdown();
  }
}

// False for a moved-from client.
bool WsClient::is_open() const { return impl_ && impl_->open; }

// A client without an Impl hands out a stateless interrupter whose interrupt does nothing.
WsInterrupter WsClient::interrupter() const {
  return impl_ ? WsInterrupter(impl_->interrupt_state) : WsInterrupter();
}

}  // namespace quillmar::net
