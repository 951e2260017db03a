#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "model/broker_error.hpp"

namespace quillmar::net {

// A failure of the WebSocket client, with the client's own text.
struct WsError {
  std::string message;
};

// The client's failure as the broker error the trader sees.
BrokerError broker_error_from_ws(WsError error);

using WsHeaders = std::vector<std::pair<std::string, std::string>>;

// A checked upgrade request: where to connect and what the handshake carries.
struct WsUpgradeRequest {
  bool tls = false;
  std::string host;         // name or address to connect to (no brackets)
  std::string port;         // decimal
  std::string target;       // path and query
  std::string host_header;  // sent as Host
  WsHeaders headers;        // sent after Host, in this order
};

// Checks a ws:// or wss:// URL and the header values (no CR, LF, NUL or other control
// characters; names are HTTP tokens). The error is the reason, in words.
tl::expected<WsUpgradeRequest, std::string> build_ws_request(std::string_view url, std::string_view host_header,
                                                             WsHeaders headers);

// Name resolution: the addresses (numeric text) of a host and port, or why there are none.
using WsResolver =
    std::function<tl::expected<std::vector<std::string>, std::string>(const std::string& host, const std::string& port)>;

struct WsOptions {
  // Bounds the whole connect: name resolution, TCP connect, TLS, the upgrade exchange and any
  // redirects.
  std::chrono::milliseconds connect_timeout{30000};
  // Empty: the system's resolver. Numeric addresses are not looked up.
  WsResolver resolve;
  // A peer that stops reading cannot hold a write longer than this; a timed-out write fails the socket.
  std::chrono::milliseconds write_timeout{10000};
  // How long a close waits for its frame to go out (and the peer's answer) before dropping the socket.
  std::chrono::milliseconds close_timeout{1000};
  std::size_t max_message_size = 16 * 1024 * 1024;
  int max_redirects = 3;
  // Extra trust anchors (PEM) besides the system's roots; tests use it for their own CA.
  std::string extra_ca_pem;
};

enum class WsMessageKind { Text, Binary, Ping, Pong, Close, Timeout, Error };

// One read: a message, a control frame seen, the end of the read time-out, or a failure (data is
// then the client's error text; for Close it is the close reason, if any).
struct WsMessage {
  WsMessageKind kind = WsMessageKind::Timeout;
  std::string data;
};

// Ends a client's blocking reads and writes from another thread: the read or write under way, and
// every later one, fails at once with "the connection was closed locally"; a close still sends its
// frame. Safe to use at any time, also after the client is gone.
class WsInterrupter {
 public:
  WsInterrupter() = default;
  void interrupt() const;

  struct State;  // defined with the client

 private:
  friend class WsClient;
  explicit WsInterrupter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A blocking client WebSocket over TCP or TLS. Reads keep one read pending across calls, so a read
// that times out leaves a half-received message intact for the next call. Pings are answered
// automatically while a read runs. One owner at a time; not for concurrent use.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects and completes the upgrade, following up to max_redirects redirect answers with the
  // same headers. Redirects to another host or from wss to ws are refused: the headers carry the
  // session's cookies.
  static tl::expected<WsClient, WsError> connect(const WsUpgradeRequest& request, const WsOptions& options = {});

  // Time-out of each later read; zero or less makes a read only collect what already arrived.
  void set_read_timeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds read_timeout() const;

  WsMessage read();
  tl::expected<void, WsError> send_text(std::string_view text);
  tl::expected<void, WsError> send_pong(std::string_view payload);
  // Best effort: a close frame without a code, then the socket is dropped. Never fails.
  void close();
  bool is_open() const;
  WsInterrupter interrupter() const;

 private:
  struct Impl;
  explicit WsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar::net
