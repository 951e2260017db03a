#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "journal/order_journal.hpp"
#include "model/broker.hpp"
#include "shared_state.hpp"
#include "state/app_state.hpp"

namespace quillmar::app {

class Runtime;
class AppHandle;
struct PumpInput;

// One broker connection from its connect to its close. Connect creates it with the broker and the
// journal sender; it writes the connection into the shared fields and is the only one that clears
// them. close() is the one way a connection ends: disconnect, a replacing connect, a lost stream
// and the program's exit all call it, and exactly one of them closes the broker and the journal.
//
// Work that finishes later (a refresh's lists, a switch's reply, a pump event, a disconnect's
// status) first asks, under the state lock, whether the stored session is still this one (and
// still on the account it began on) before it applies or emits.
class BrokerSession : public std::enable_shared_from_this<BrokerSession> {
 public:
  BrokerSession(std::shared_ptr<Broker> broker, journal::OrderJournalSender journal);
  BrokerSession(const BrokerSession&) = delete;
  BrokerSession& operator=(const BrokerSession&) = delete;

  // The stop token: set by the first close(). Once it is set no command takes this broker.
  bool closed() const { return closed_.load(); }
  // Commands take this broker only from the end of its store to the start of its close: a command
  // that reached it while its state was not yet stored would move it where the state never follows.
  bool serving() const { return stored_.load() && !closed(); }

  // Called between the steps of store() with the name of the field just written, and with "done"
  // once the connection serves commands (tests run commands there).
  using StoreStep = std::function<void(std::string_view field)>;

  // Writes this connection into the shared fields in the order connect stores them (broker, state,
  // mark, stop flag, journal) and hands back the session it replaced, which the caller closes. A
  // close that begins meanwhile waits until every field is written, so it clears them all; a
  // session already closed stores nothing.
  std::shared_ptr<BrokerSession> store(SharedState& shared, AppState initial, const StoreStep& step = {});

  // Ends the connection: sets the stop token, clears every shared field that still holds this
  // session, disconnects the broker (as a blocking job of `jobs`, or on the calling thread without
  // one), stops the journal and releases the adapter (the session itself may outlive it in the
  // fields that keep the last state). Idempotent: true only for the call that closed it, which
  // writes `closed_line` (when given) first.
  bool close(SharedState& shared, Runtime* jobs, std::string_view closed_line = {});

  // Starts the event pump as a blocking job that nobody waits for; a session closed meanwhile
  // starts none. The pump hands the adapter's worker handle back with keep_worker.
  void start_pump(Runtime& runtime, PumpInput input);
  void keep_worker(WorkerHandle worker);

  // Held by a switch from its broker call to its announcement: the broker serves one account at a
  // time, so two switches must reach the state in the order the broker made them.
  std::unique_lock<std::mutex> hold_switch() { return std::unique_lock<std::mutex>(switch_mutex_); }

  // Account switches through this session, begun and ended. Lists fetched while a switch ran may
  // belong to either account.
  struct Switches {
    uint64_t begun = 0;
    uint64_t ended = 0;
    bool operator==(const Switches&) const = default;
  };
  Switches switches() const;
  void switch_begun();
  void switch_ended();

  // The account this session serves: the initial state's current account, then each account it
  // switched to. Guarded by the state lock, like the state it mirrors.
  const std::optional<std::string>& account() const { return account_; }

  // Under the state lock: the stored state is this session's and the session is open.
  bool is_stored(const StoredState& stored) const;

  // Under the state lock, when a switch through this session has succeeded: the state and the
  // session move to `account_id`.
  void switched(StoredState& stored, const std::string& account_id);

 private:
  // Held by store() throughout and by close() while it sets the stop token: a close never lands
  // between two fields of a store.
  std::mutex life_mutex_;
  // Released by the close that won; until then written by nobody.
  std::shared_ptr<Broker> broker_;
  std::atomic<bool> stored_{false};
  std::atomic<bool> closed_{false};
  // Held here until store() and after a replacing connect displaced it from the shared field;
  // guarded by the journal field's lock.
  std::optional<journal::OrderJournalSender> journal_;
  std::optional<std::string> account_;
  std::atomic<uint64_t> switches_begun_{0};
  std::atomic<uint64_t> switches_ended_{0};
  std::mutex switch_mutex_;
  std::mutex worker_mutex_;
  WorkerHandle worker_;
};
using SessionRef = std::shared_ptr<BrokerSession>;

// The session stored now, or none; it may be closing.
SessionRef stored_session(SharedState& shared);

// The stored broker with its session while that session is serving; empty while its store is
// still writing or once its close has begun, as when none is stored. Every command takes its
// broker here.
StoredBroker open_broker(SharedState& shared);

// The page's "connection-status", emitted only while it is true: {true, account, "Connected"} while
// `session` is the stored, open connection, with the account its state is on now (a switch may
// have completed since the connect); {false, null, "Disconnected"} while no connection is stored.
// The check and the emit are one step against every other status, so the last status the page
// hears is the one that holds.
void emit_connected(SharedState& shared, AppHandle& handle, const BrokerSession& session);
void emit_disconnected(SharedState& shared, AppHandle& handle);

// The switch's status: when `session` is still the stored one, the state moves to `account_id`
// and {true, account_id, "Connected"} is emitted (after `before_emit`); false when it is not.
bool announce_switch(SharedState& shared, AppHandle& handle, BrokerSession& session, const std::string& account_id,
                     const std::function<void()>& before_emit);

// How many event pumps are running in this process.
size_t running_event_pumps();

}  // namespace quillmar::app
