#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "dxtrade/push/framing.hpp"
#include "model/broker_error.hpp"
#include "net/ws_client.hpp"
#include "state/app_state.hpp"

// The platform's push WebSocket (Atmosphere over WebSocket): opening it with the session's
// cookies and reading its first messages into a fresh account state.
namespace quillmar::dxtrade {

// The push WebSocket with the decoder of its frames (a message cut at a frame's end waits there
// for the next frame). One owner at a time: the connect, then the starter, then the reader.
class PushSocket {
 public:
  PushSocket() = default;
  explicit PushSocket(net::WsClient ws) : ws_(std::move(ws)) {}

  net::WsMessage read() { return ws_.read(); }
  tl::expected<void, net::WsError> send_text(std::string_view text) { return ws_.send_text(text); }
  void close() { ws_.close(); }
  bool is_open() const { return ws_.is_open(); }
  void set_read_timeout(std::chrono::milliseconds timeout) { ws_.set_read_timeout(timeout); }
  std::chrono::milliseconds read_timeout() const { return ws_.read_timeout(); }
  PushFrameContent decode(std::string_view frame) { return decoder_.feed(frame); }
  net::WsInterrupter interrupter() const { return ws_.interrupter(); }

 private:
  net::WsClient ws_;
  PushFrameDecoder decoder_;
};

// Sets the read time-out of the socket's later reads.
void set_socket_read_timeout(PushSocket& socket, std::chrono::milliseconds timeout);

// One read of a drain: waits at most `longest` and never past `deadline` (the socket's read
// time-out is changed to that wait).
net::WsMessage read_before(PushSocket& socket, std::chrono::steady_clock::time_point deadline,
                           std::chrono::milliseconds longest);

struct PushConnection {
  AppState state;           // filled from the first messages; status "Connected"
  std::string tracking_id;  // empty when none arrived
  PushSocket socket;        // open unless the platform closed it during the drain
};

struct PushConnectOptions {
  // Drain of the first messages: up to `first_phase`, then `after_accounts` more after the
  // frame that held the first ACCOUNTS message; reads wait up to `read_timeout`.
  std::chrono::milliseconds first_phase{std::chrono::seconds(12)};
  std::chrono::milliseconds after_accounts{std::chrono::seconds(3)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(15)};
  net::WsOptions ws;
};

// "https://" -> "wss://", "http://" -> "ws://", then the connector path and its fixed query.
std::string push_socket_url(std::string_view base_url);
// The authority of base_url: after its first "://" (all of it without one), cut before the first "/".
std::string push_host_header(std::string_view base_url);

// Opens the push connection (base_url without a trailing "/") and drains its first messages.
// Every failure is BrokerError::WebSocket.
Result<PushConnection> connect_push_socket(std::string_view base_url, std::string_view cookie_header,
                                           const PushConnectOptions& options = {});

}  // namespace quillmar::dxtrade
