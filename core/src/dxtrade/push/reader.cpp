/*
 * Runs the push side of a session on its own thread. A PushLink holds the socket until
 * start_push_reader takes it and moves it, with the event sender, into a PushReader that
 * run_push_reader owns. That loop turns each read into decoded events, a heartbeat on a time-out,
 * or the end of the stream. Between reads it sends keepalives and refreshes the web session. The
 * link's mutex orders disconnect against every event send.
 */
#include "dxtrade/push/reader.hpp"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "dxtrade/push/events.hpp"
#include "model/debug_format.hpp"
#include "net/http_agent.hpp"

namespace quillmar::dxtrade {

using Clock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kDisconnectedLine = "[ws] Session disconnected \u2014 stream ending";
}  // namespace

PushLink::PushLink(PushSocket socket) : waiting_(std::move(socket)) {}

std::optional<PushSocket> PushLink::take_socket() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (disconnected_ || !waiting_) return std::nullopt;
  std::optional<PushSocket> socket = std::move(waiting_);
  // A moved-from optional stays engaged, so the reset is what makes a second take return nullopt.
  waiting_.reset();
  // Kept so that disconnect can wake the reader's blocked read without touching the socket the
  // reader now owns.
  taken_ = socket->interrupter();
  return socket;
}

void PushLink::disconnect() {
  std::optional<PushSocket> waiting;
  net::WsInterrupter taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (disconnected_) return;
    disconnected_ = true;
    waiting = std::move(waiting_);
    waiting_.reset();
    taken = taken_;
  }
  // Done after the lock is released, so the reader's calls to disconnected() and send() are not
  // held up by socket work.
  taken.interrupt();
  if (waiting) waiting->close();
}

bool PushLink::disconnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnected_;
}

bool PushLink::send(Sender<BrokerEvent>& events, BrokerEvent event) {
  // Under the lock: once disconnect has returned, nothing more goes out.
  std::lock_guard<std::mutex> lock(mutex_);
  return !disconnected_ && events.send(std::move(event));
}

Result<EventStream> start_push_reader(std::shared_ptr<PushLink> link, std::string base_url, std::string csrf_token,
                                      std::string tracking_id, SharedCookieJar cookies,
                                      std::shared_ptr<SharedAccountId> current_account_id,
                                      const PushReaderOptions& options) {
  // Empty when the session was disconnected first: the reader then ends at once.
  PushSocket socket = link->take_socket().value_or(PushSocket());
  // The time-out makes reads return on a quiet stream, which drives heartbeats and the keepalive
  // and refresh checks.
  set_socket_read_timeout(socket, options.read_timeout);
  auto [sender, receiver] = make_channel<BrokerEvent>();
  auto reader = std::make_unique<PushReader>(PushReader{std::move(socket), std::move(sender), std::move(base_url),
                                                        std::move(csrf_token), std::move(tracking_id),
                                                        std::move(cookies), std::move(current_account_id), options,
                                                        std::move(link)});
  try {
    // std::thread's constructor throws std::system_error when no thread can be started, and that
    // is the only failure this function returns.
    std::thread thread([r = std::move(reader)]() mutable { run_push_reader(std::move(*r)); });
    return EventStream{std::move(receiver), WorkerHandle(std::move(thread))};
  } catch (const std::system_error& e) {
    return fail(BrokerError::io(e.what()));
  }
}

void refresh_web_session(const PushReader& reader) {
  // Copied under the jar's lock, which is released before the request so the jar is not held for
  // the round trip.
  std::string cookie;
  {
    std::lock_guard<std::mutex> lock(reader.cookies->mutex);
    cookie = cookie_header(reader.cookies->cookies);
  }
  net::HttpAgentOptions agent_options;
  agent_options.timeout = reader.options.refresh_timeout;
  net::HttpAgent agent(agent_options);
  net::HttpRequest request;
  request.method = "GET";
  request.url = reader.base_url + "/api/users/settings";
  request.headers = {
      {"Accept", "application/json"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"X-CSRF-Token", reader.csrf_token},
      {"X-Atmosphere-tracking-id", reader.tracking_id},
      {"Cookie", cookie},
      {"Sec-Fetch-Dest", "empty"},
      {"Sec-Fetch-Mode", "cors"},
      {"Sec-Fetch-Site", "same-origin"},
  };
  request.carries_secrets = true;
  auto result = agent.send(request);

  auto merge = [&](const net::HttpReply& reply) {
    auto set_cookies = reply.set_cookies();
    std::lock_guard<std::mutex> lock(reader.cookies->mutex);
    merge_set_cookies(reader.cookies->cookies, set_cookies);
    return set_cookies.size();
  };
  if (result) {
    size_t merged = merge(*result);
    if (merged > 0) log_line(fmt::format("[ws] HTTP session refresh: {} Set-Cookie headers merged", merged));
  } else if (result.error().kind == net::HttpFailureKind::Status && result.error().reply) {
    size_t merged = merge(*result.error().reply);
    log_line(fmt::format("[ws] HTTP session refresh FAILED: HTTP {} (cookies updated: {})",
                         result.error().reply->status, merged > 0));
  } else {
    log_line(fmt::format("[ws] HTTP session refresh FAILED: {} (connection/timeout error)",
                         clip_for_line(result.error().text)));
  }
}

void run_push_reader(PushReader reader) noexcept {
  try {
    const auto started = Clock::now();
    auto keepalive_mark = started;
    // Sets the mark back so the first refresh falls first_refresh_after into the run. With 120 s
    // and 105 s the mark is started - 15 s, and now - mark reaches 120 s at started + 105 s. Later
    // refreshes follow every refresh_interval.
    auto refresh_mark = started - (reader.options.refresh_interval - reader.options.first_refresh_after);
    // Ends the thread after a failed send: the receiver is gone, or the session was disconnected.
    auto end_after_send = [&] {
      // When the link is still connected, the send failed because the receiver is gone, and the
      // thread ends without a line.
      if (reader.link->disconnected()) diag_line(kDisconnectedLine);
      reader.socket.close();
    };
    for (;;) {
      net::WsMessage m = reader.socket.read();
      // Checked before the message is used: disconnect interrupts the blocked read, and whatever
      // that read returned is dropped.
      if (reader.link->disconnected()) {
        diag_line(kDisconnectedLine);
        reader.socket.close();
        return;
      }
      switch (m.kind) {
        case net::WsMessageKind::Text: {
          PushFrameContent content = reader.socket.decode(m.data);
          for (auto& message : content.messages) {
            for (auto& event : push_message_to_events(std::move(message))) {
              if (!reader.link->send(reader.events, std::move(event))) return end_after_send();
            }
          }
          break;
        }
        case net::WsMessageKind::Timeout:
          // A time-out yields a heartbeat, so the receiver hears from the reader at least once per
          // read time-out.
          if (!reader.link->send(reader.events, events::Heartbeat{})) return end_after_send();
          break;
        case net::WsMessageKind::Close:
          diag_line("[ws] Server sent Close frame \u2014 stream ending");
          reader.socket.close();
          return;
        case net::WsMessageKind::Error:
          diag_line(fmt::format("[ws] Stream error (closing): {}", clip_for_line(m.data)));
          reader.socket.close();
          return;
        case net::WsMessageKind::Ping:  // the client has answered it with a pong
        case net::WsMessageKind::Pong:
        case net::WsMessageKind::Binary:
          break;
      }

      auto now = Clock::now();
      if (now - keepalive_mark >= reader.options.keepalive_interval) {
        // A failure is only logged, and the mark is reset anyway. Checks run only after a read
        // returns, so a keepalive can be up to one read time-out late.
        auto sent = reader.socket.send_text("X");
        if (!sent) diag_line(fmt::format("[ws] keepalive send FAILED: {}", clip_for_line(sent.error().message)));
        keepalive_mark = Clock::now();
      }
      if (Clock::now() - refresh_mark >= reader.options.refresh_interval) {
        // Runs on this thread and holds up reads for up to refresh_timeout.
        refresh_web_session(reader);
        refresh_mark = Clock::now();
      }
    }
  } catch (const std::exception& e) {
    // Exceptions end the stream here rather than escape this noexcept function, which would call
    // std::terminate.
    diag_line(fmt::format("[ws] Stream error (closing): {}", clip_for_line(e.what())));
  } catch (...) {
    diag_line("[ws] Stream error (closing): unexpected failure");
  }
  try {
    // Reached only after an exception, because every normal exit returns inside the loop.
    reader.socket.close();
  } catch (...) {
  }
}

}  // namespace quillmar::dxtrade
