#include "page_payload.hpp"

#include <type_traits>
#include <variant>

#include "json/writer.hpp"

namespace quillmar::app {

namespace {

// The large members worth keeping; the others are small and written every time.
bool kept(SnapshotMember m) {
  switch (m) {
    case SnapshotMember::Positions:
    case SnapshotMember::Orders:
    case SnapshotMember::Instruments:
    case SnapshotMember::Prices:
    case SnapshotMember::ShortLocateRequests: return true;
    default: return false;
  }
}

}  // namespace

void PagePayload::invalidate_for(const BrokerEvent& event) {
  auto forget = [this](SnapshotMember m) { fresh_[static_cast<size_t>(m)] = false; };
  // What AppState::apply changes of the snapshot, per event. An event not listed here may change
  // anything. The payload test applies every kind and compares with a snapshot written whole.
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, events::Orders> || std::is_same_v<E, events::OrderRejection>) {
          forget(SnapshotMember::Orders);
        } else if constexpr (std::is_same_v<E, events::Positions>) {
          forget(SnapshotMember::Positions);
        } else if constexpr (std::is_same_v<E, events::Instruments>) {
          forget(SnapshotMember::Instruments);
        } else if constexpr (std::is_same_v<E, events::PriceUpdate>) {
          forget(SnapshotMember::Prices);
        } else if constexpr (std::is_same_v<E, events::ShortLocateUpdate>) {
          forget(SnapshotMember::ShortLocateRequests);
        } else if constexpr (std::is_same_v<E, events::AccountMetrics> ||
                             std::is_same_v<E, events::ShortLocateDestinations> ||
                             std::is_same_v<E, events::DepthUpdate> || std::is_same_v<E, events::Trade> ||
                             std::is_same_v<E, events::DefaultRoutes> || std::is_same_v<E, events::UserSettings> ||
                             std::is_same_v<E, events::Heartbeat>) {
          // Only members that are written every time, or nothing of the snapshot.
        } else {
          invalidate_all();
        }
      },
      event);
}

void PagePayload::write(const AppState& state, std::string& out) {
  size_t size = 12;
  for (size_t i = 0; i < kSnapshotMembers; ++i) {
    const auto m = static_cast<SnapshotMember>(i);
    if (!fresh_[i]) {
      texts_[i].clear();
      json::Writer w(texts_[i]);
      write_app_state_member(state, m, w);
      fresh_[i] = kept(m);
    }
    size += texts_[i].size() + 1;
  }
  out.clear();
  out.reserve(size);
  out += "{\"state\":{";
  for (size_t i = 0; i < kSnapshotMembers; ++i) {
    if (i > 0) out += ',';
    out += texts_[i];
  }
  out += "}}";
}

}  // namespace quillmar::app
