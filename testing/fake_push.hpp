#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "testing/fake_upgrade.hpp"

namespace quillmar::testing {

// "<len>|<text>": the platform's size-tracked push piece; len counts UTF-16 code units.
std::string push_frame(std::string_view text);
// The first frame of every push connection: the tracking id, heartbeat interval and padding.
std::string push_handshake_frame(std::string_view tracking_id);
// One push envelope {"type", "accountId", "body"} as compact JSON (accountId left out when null).
std::string push_envelope(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body);
// Several envelopes in one frame, each with its size prefix, pieces separated by "|".
std::string push_multi_frame(const std::vector<std::string>& envelopes);
// A fresh random 36-character tracking id.
std::string random_tracking_id();

// One step of a scripted push connection, run after `delay` from the previous step.
struct PushStep {
  enum class Kind { Text, Ping, Close, Drop, Wait };
  Kind kind = Kind::Wait;
  std::string data;
  std::chrono::milliseconds delay{0};

  static PushStep text(std::string frame, std::chrono::milliseconds delay = {}) {
    return {Kind::Text, std::move(frame), delay};
  }
  static PushStep ping(std::string payload, std::chrono::milliseconds delay = {}) {
    return {Kind::Ping, std::move(payload), delay};
  }
  // A close frame without a code.
  static PushStep close(std::chrono::milliseconds delay = {}) { return {Kind::Close, {}, delay}; }
  // Drops the TCP connection without a close frame.
  static PushStep drop(std::chrono::milliseconds delay = {}) { return {Kind::Drop, {}, delay}; }
  static PushStep wait(std::chrono::milliseconds delay) { return {Kind::Wait, {}, delay}; }
};

struct PushScript {
  std::vector<PushStep> steps;
  // False: never read what the client sends (a peer that stops reading).
  bool read_client = true;
};

struct PushClientMessage {
  enum class Kind { Text, Binary, Pong, Close };
  Kind kind;
  std::string data;
};

struct PushConnectionRecord {
  std::string target;
  // The upgrade request's headers as received, in wire order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<PushClientMessage> received;
  // Handshake done and pushes accepted; `ended` once the connection is over.
  bool open = false;
  bool ended = false;

  // Texts the client sent, in order.
  std::vector<std::string> texts() const;
  // Count of headers named `name` (case-insensitive) and the first one's value.
  std::size_t header_count(std::string_view name) const;
  std::string header(std::string_view name) const;
};

// The platform's push side: completes the WebSocket handshake of accepted upgrade requests, runs a
// script per connection, records what the client sends and lets a test push to the live
// connection at any time. Each connection runs on the thread that calls `handle`.
class FakePush {
 public:
  FakePush();
  ~FakePush();
  FakePush(const FakePush&) = delete;
  FakePush& operator=(const FakePush&) = delete;

  // The script of every connection that finds no queued one.
  void set_default_script(PushScript script);
  // The next connection takes the oldest queued script.
  void queue_script(PushScript script);
  // Called on the connection's thread for each text the client sends (connection index, text).
  void on_client_text(std::function<void(std::size_t, const std::string&)> callback);

  UpgradeHandler handler();
  // Runs one connection to its end on the calling thread.
  void handle(UpgradeRequest request);

  // To the newest connection that is still open; false when there is none.
  bool push_text(std::string frame);
  bool push_ping(std::string payload);
  bool push_close();
  // To connection `index` while it is open.
  bool push_text_to(std::size_t index, std::string frame);

  std::size_t connection_count() const;
  std::vector<PushConnectionRecord> connections() const;
  // Waits until `ready` holds for the records; `limit` only guards against a hung test.
  bool wait_until(const std::function<bool(const std::vector<PushConnectionRecord>&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Waits until `count` connections have completed their handshake.
  bool wait_open(std::size_t count = 1) const;

  // Ends every open connection; later connections are refused at once.
  void stop();

 private:
  struct Conn;
  void notify();
  bool post_to(const std::shared_ptr<Conn>& conn, PushStep step);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  PushScript default_script_;
  std::deque<PushScript> queued_;
  std::function<void(std::size_t, const std::string&)> on_text_;
  std::vector<PushConnectionRecord> records_;
  std::vector<std::shared_ptr<Conn>> live_;
};

}  // namespace quillmar::testing
