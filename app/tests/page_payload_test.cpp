#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "page_payload.hpp"
#include "shared_state.hpp"
#include "state/snapshot.hpp"

namespace quillmar::testing {
namespace {

// What emit_state_update sends for a state.
std::string whole(const AppState& s) {
  RecordingSink sink;
  (void)emit_state_update(sink, s);
  return sink.events().at(0).payload;
}

// Every kind of event, applied one after another to a kept payload: after each, the payload is
// the one written whole. A member kept while an event changed it shows up here.
TEST(PagePayload, FollowsEveryKindOfEvent) {
  ShortLocateRequest locate;
  locate.id = "L1";
  locate.symbol = "GME";
  ShortLocateRequest quoted;
  quoted.id = "L1";
  quoted.status = ShortLocateStatus::Quoted;
  events::ShortLocateFields carried;
  carried.status = true;
  AccountMetrics metrics;
  metrics.equity = 5.0;
  Order rejected = order("R1");
  rejected.status = "REJECTED";
  rejected.order_code = "RC";
  PriceQuote quote;
  quote.symbol = "AAPL";
  quote.bid = 1.0;

  std::vector<BrokerEvent> sequence{
      events::Positions{"A1", {position(std::nullopt, 1.0, "pc")}},  // buffered: no account yet
      events::Accounts{account("A1", true), {account("A1", true), account("A2", true)}},
      events::Instruments{{instrument("AAPL", "11")}},
      events::Positions{"A1", {position("AAPL", 10)}},
      events::Orders{"A1", {order("O1"), rejected}},
      events::OrderRejection{"RC", "AAPL", "no funds"},
      events::PriceUpdate{quote},
      events::AccountMetrics{"A1", metrics},
      events::ShortLocateUpdate{locate, std::nullopt},
      events::ShortLocateUpdate{quoted, carried},
      events::ShortLocateDestinations{{"LOC1"}},
      events::DepthUpdate{"AAPL", {}, {}},
      events::Trade{"AAPL", 1, 2.0, 3.0, "X"},
      events::DefaultRoutes{},
      events::UserSettings{},
      events::Heartbeat{},
      events::Orders{"A2", {order("O9")}},
      events::AccountSwitched{"A2"},
      events::Accounts{account("A2", true), {account("A2", true)}},
      events::Instruments{{instrument("MSFT", "12")}},
  };

  app::StoredState stored;
  std::string payload;
  stored.replace(AppState{}, nullptr);
  stored.payload.write(*stored.state, payload);
  EXPECT_EQ(payload, whole(*stored.state));
  for (size_t i = 0; i < sequence.size(); ++i) {
    SCOPED_TRACE(i);
    stored.apply(sequence[i]);
    stored.payload.write(*stored.state, payload);
    EXPECT_EQ(payload, whole(*stored.state));
  }
  // A replaced state is written afresh.
  stored.replace(account_state(), nullptr);
  stored.payload.write(*stored.state, payload);
  EXPECT_EQ(payload, whole(*stored.state));
}

}  // namespace
}  // namespace quillmar::testing
