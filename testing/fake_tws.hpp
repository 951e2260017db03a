#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <string>
#include <vector>

// A scriptable fake of TWS / IB Gateway for integration tests: the TWS API's text protocol on
// 127.0.0.1 and an ephemeral port, one thread per connection, a chosen server version and start-up
// outcome, an answer per request message id, pushes at any time, and a record of every message
// received as its field list.
//
//   testing::FakeTws tws({.server_version = 176});
//   tws.answer(61, [](const TwsFields&) { return std::vector<TwsFields>{tws_fx::position_end()}; });
//   ... connect to tws.address() ...
//   tws.push({tws_fx::order_status(...)});
namespace quillmar::testing {

using TwsFields = std::vector<std::string>;

enum class TwsStartup {
  Normal,               // version, then managed accounts, next valid id and a farm notice
  DuplicateClientId,    // after startApi: error 326, then close
  CloseDuringHandshake, // close after reading the version range
  Stall,                // read the version range, answer nothing
};

enum class TwsWriteMode {
  Whole,       // one write per message
  ByteByByte,  // one write per byte
  Coalesced,   // all messages of one answer in one write
};

struct FakeTwsOptions {
  int server_version = 178;
  TwsStartup startup = TwsStartup::Normal;
  std::string managed_accounts = "DU111";
  int next_valid_id = 1;
  TwsWriteMode write_mode = TwsWriteMode::Whole;
  // Keep every message received for `received` and `wait_for`. A benchmark turns it off: the
  // growing record's allocations and page faults would land in the time it measures.
  bool keep_received = true;
};

// The answer to one request: the messages to send back (possibly none).
using TwsResponder = std::function<std::vector<TwsFields>(const TwsFields& request)>;

struct TwsConnectionRecord {
  std::string greeting;       // what came before the version range ("API\0")
  std::string version_range;  // "v157..178"
  std::vector<TwsFields> received;  // startApi and every later message
  bool ended = false;
};

class FakeTws {
 public:
  explicit FakeTws(FakeTwsOptions options = {});
  ~FakeTws();
  FakeTws(const FakeTws&) = delete;
  FakeTws& operator=(const FakeTws&) = delete;

  uint16_t port() const { return port_; }
  // "127.0.0.1:<port>"
  std::string address() const;

  // For connections accepted from now on.
  void set_options(FakeTwsOptions options);
  // Replaces the answer to a request message id (every id has a default: the empty answer of
  // its kind, or nothing).
  void answer(int message_id, TwsResponder responder);
  // Called on the connection's thread for every message received, once it is recorded.
  void on_message(std::function<void(const TwsFields&)> callback);

  // To the newest live connection; false when there is none.
  bool push(std::vector<TwsFields> messages);
  bool push_raw(std::string bytes);
  // Closes the newest live connection.
  bool drop();

  std::vector<TwsConnectionRecord> connections() const;
  // Every message with that id received on any connection, in order.
  std::vector<TwsFields> received(int message_id) const;
  bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until `count` messages with that id have arrived.
  bool wait_for(int message_id, std::size_t count = 1, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // A message as TWS frames it: 4-byte big-endian length, fields each ending in NUL.
  static std::string frame(const TwsFields& fields);

  struct Conn;

 private:
  friend struct Conn;
  void accept_next();
  std::vector<TwsFields> respond(const TwsFields& request, int server_version);
  void record(std::size_t index, const std::function<void(TwsConnectionRecord&)>& change);
  std::shared_ptr<Conn> newest_live() const;

  struct Server;
  std::unique_ptr<Server> server_;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  FakeTwsOptions options_;
  std::map<int, TwsResponder> responders_;
  std::function<void(const TwsFields&)> on_message_;
  std::vector<TwsConnectionRecord> records_;
  std::vector<std::shared_ptr<Conn>> conns_;
};

}  // namespace quillmar::testing
