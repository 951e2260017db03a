#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "dxtrade/push/connection.hpp"
#include "dxtrade/session.hpp"
#include "model/broker.hpp"
#include "model/broker_event.hpp"
#include "model/channel.hpp"

// The push reader thread: reads the platform's push frames for the rest of the session, sends
// their events to the event pump, keeps the socket alive and refreshes the web session.
namespace quillmar::dxtrade {

struct PushReaderOptions {
  std::chrono::milliseconds read_timeout{std::chrono::seconds(5)};
  std::chrono::milliseconds keepalive_interval{std::chrono::seconds(15)};
  std::chrono::milliseconds refresh_interval{std::chrono::seconds(120)};
  // The first refresh comes this long after the thread starts.
  std::chrono::milliseconds first_refresh_after{std::chrono::seconds(105)};
  // The whole refresh request, connection included.
  std::chrono::milliseconds refresh_timeout{std::chrono::seconds(10)};
};

// The session's hold on its push connection, shared by the broker (its disconnect) and the push
// side. The socket waits here until the reader takes it. disconnect, from any thread and any
// number of times, closes the waiting socket or makes the reader close its socket and end; after
// it returns, the reader sends no event.
class PushLink {
 public:
  explicit PushLink(PushSocket socket);
  PushLink(const PushLink&) = delete;
  PushLink& operator=(const PushLink&) = delete;

  // The waiting socket, once; nullopt after a disconnect.
  std::optional<PushSocket> take_socket();
  void disconnect();
  bool disconnected() const;
  // Sends the event unless the session is disconnected; false then, or when the receiver is gone.
  bool send(Sender<BrokerEvent>& events, BrokerEvent event);

 private:
  mutable std::mutex mutex_;
  bool disconnected_ = false;
  std::optional<PushSocket> waiting_;
  // The socket the reader took.
  net::WsInterrupter taken_;
};

// Everything the thread owns.
struct PushReader {
  PushSocket socket;
  Sender<BrokerEvent> events;
  std::string base_url;  // no trailing "/"
  std::string csrf_token;
  std::string tracking_id;
  SharedCookieJar cookies;
  // Kept alive with the session, never read here.
  std::shared_ptr<SharedAccountId> current_account_id;
  PushReaderOptions options;
  std::shared_ptr<PushLink> link;
};

// Takes the link's socket, sets its read time-out, opens the event channel and starts the reader
// thread (which ends at once when the session is already disconnected). Fails only when the
// thread cannot be started.
Result<EventStream> start_push_reader(std::shared_ptr<PushLink> link, std::string base_url, std::string csrf_token,
                                      std::string tracking_id, SharedCookieJar cookies,
                                      std::shared_ptr<SharedAccountId> current_account_id,
                                      const PushReaderOptions& options = {});

// The thread's body: runs until the platform closes, a read fails or the receiver is gone.
void run_push_reader(PushReader reader) noexcept;

// One session refresh: GET {base}/api/users/settings with the session's cookies, merging the
// cookies of the answer; writes its time-stamped line.
void refresh_web_session(const PushReader& reader);

}  // namespace quillmar::dxtrade
