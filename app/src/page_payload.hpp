#pragma once

#include <array>
#include <string>

#include "model/broker_event.hpp"
#include "state/app_state.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

// The "state-update" payload of one stored state, kept member by member: after an event only the
// members the event can change are written again. An order list or the quotes are thus written
// once per change instead of the whole state per event, and the text is joined under the state's
// lock in less time than a copy of the state took.
class PagePayload {
 public:
  // Everything is written afresh next time (a state replaced or changed in an unknown way).
  void invalidate_all() { fresh_.fill(false); }
  // Before `event` is applied: forgets the members that applying it may change.
  void invalidate_for(const BrokerEvent& event);

  // {"state":{...}}, the text emit_state_update writes for `state`, into `out`. Its capacity is
  // reused: a fresh megabyte per event costs more in page faults than writing it.
  void write(const AppState& state, std::string& out);

 private:
  std::array<std::string, kSnapshotMembers> texts_;
  std::array<bool, kSnapshotMembers> fresh_{};
};

}  // namespace quillmar::app
