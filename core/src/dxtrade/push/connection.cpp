/*
 * Opens the push WebSocket and reads its first messages into a fresh account state.
 * connect_push_socket derives the ws/wss address and the Host header from the base URL. It
 * connects with the session's Cookie and with the base URL as Origin. It then runs two timed
 * drains through drain and read_before, and each read shrinks the socket's read time-out to the
 * time left before its deadline. Because of that, the steady read time-out has to be set again
 * once draining ends.
 */
#include "dxtrade/push/connection.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "dxtrade/push/events.hpp"

namespace quillmar::dxtrade {

using Clock = std::chrono::steady_clock;

namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  // Searching resumes after the inserted text, so a replacement that itself contains `from` is not
  // replaced again.
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

enum class DrainEnd { Deadline, Stopped };

// Reads until the deadline or the end of the stream. `on_frame` gets each text frame's content and
// returns true to end this phase after the frame.
template <class OnFrame>
DrainEnd drain(PushSocket& socket, Clock::time_point deadline, std::chrono::milliseconds read_timeout,
               OnFrame on_frame) {
  // Returns Deadline both when time runs out and when on_frame asks to stop. Only a Close or Error
  // message gives Stopped; messages of other kinds are skipped until the deadline.
  while (Clock::now() <= deadline) {
    net::WsMessage m = read_before(socket, deadline, read_timeout);
    switch (m.kind) {
      case net::WsMessageKind::Text:
        if (on_frame(socket.decode(m.data))) return DrainEnd::Deadline;
        break;
      case net::WsMessageKind::Close:
      case net::WsMessageKind::Error:
        return DrainEnd::Stopped;
      default:
        break;
    }
  }
  return DrainEnd::Deadline;
}

}  // namespace

void set_socket_read_timeout(PushSocket& socket, std::chrono::milliseconds timeout) {
  socket.set_read_timeout(timeout);
}

net::WsMessage read_before(PushSocket& socket, Clock::time_point deadline, std::chrono::milliseconds longest) {
  // Rounds the time left up to whole milliseconds and clamps it to 0..longest. So 1.2 ms left
  // waits 2 ms, a passed deadline waits 0 ms, and 20 s left with longest 500 ms waits 500 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  set_socket_read_timeout(socket, std::clamp(left, std::chrono::milliseconds(0), longest));
  return socket.read();
}

std::string push_socket_url(std::string_view base_url) {
  std::string address = replace_all(replace_all(std::string(base_url), "https://", "wss://"), "http://", "ws://");
  return fmt::format(
      "{}/client/connector?X-Atmosphere-tracking-id={}&X-Atmosphere-Framework=2.3.2-javascript"
      "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
      "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true&sessionState=dx-new&guest-mode=false",
      address, "0");
}

std::string push_host_header(std::string_view base_url) {
  std::string_view rest = base_url;
  if (auto sep = rest.find("://"); sep != std::string_view::npos) rest = rest.substr(sep + 3);
  return std::string(rest.substr(0, rest.find('/')));
}

Result<PushConnection> connect_push_socket(std::string_view base_url, std::string_view cookie_header,
                                           const PushConnectOptions& options) {
  auto request = net::build_ws_request(push_socket_url(base_url), push_host_header(base_url),
                                       {{"Cookie", std::string(cookie_header)}, {"Origin", std::string(base_url)}});
  if (!request) return fail(BrokerError::websocket(fmt::format("Failed to build WS request: {}", request.error())));
  auto client = net::WsClient::connect(*request, options.ws);
  if (!client) return fail(net::broker_error_from_ws(std::move(client.error())));

  PushConnection conn;
  conn.socket = PushSocket(std::move(*client));

  bool accounts_seen = false;
  // Each frame's tracking id overwrites the last. The callback returns true only after the whole
  // frame holding an ACCOUNTS message is applied, so that frame's other messages are kept too.
  DrainEnd end = drain(conn.socket, Clock::now() + options.first_phase, options.read_timeout,
                       [&](PushFrameContent content) {
    if (content.tracking_id) conn.tracking_id = std::move(*content.tracking_id);
    for (auto& message : content.messages) {
      if (std::holds_alternative<msg::Accounts>(message)) accounts_seen = true;
      apply_push_message(conn.state, std::move(message));
    }
    return accounts_seen;
  });
  // Deadline alone may mean time ran out, so accounts_seen confirms the first phase ended on
  // ACCOUNTS. A Stopped stream gets no second phase.
  if (end == DrainEnd::Deadline && accounts_seen) {
    drain(conn.socket, Clock::now() + options.after_accounts, options.read_timeout, [&](PushFrameContent content) {
      // In this phase a tracking id is taken only when the first phase got none.
      if (content.tracking_id && conn.tracking_id.empty()) conn.tracking_id = std::move(*content.tracking_id);
      for (auto& message : content.messages) apply_push_message(conn.state, std::move(message));
      return false;
    });
  }
  // Replaces the shorter time-outs that read_before left on the socket.
  set_socket_read_timeout(conn.socket, options.read_timeout);
  conn.state.status = "Connected";
  return conn;
}

}  // namespace quillmar::dxtrade
