#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.hpp"

namespace quillmar {
namespace {

Account account(std::string id) {
  Account a;
  a.id = std::move(id);
  return a;
}

Order order(std::string id, std::optional<std::string> instrument = std::nullopt,
            std::optional<std::string> status = std::nullopt, std::optional<std::string> code = std::nullopt) {
  Order o;
  o.order_id = std::move(id);
  o.instrument = std::move(instrument);
  o.status = std::move(status);
  o.order_code = std::move(code);
  return o;
}

Position position(std::optional<std::string> symbol, std::optional<std::string> instrument_id = std::nullopt) {
  Position p;
  p.symbol = std::move(symbol);
  if (instrument_id) p.position_key = PositionKey{std::move(instrument_id), std::nullopt};
  return p;
}

Instrument instrument(std::optional<std::string> id, std::optional<std::string> symbol) {
  Instrument i;
  i.id = std::move(id);
  i.symbol = std::move(symbol);
  return i;
}

AccountMetrics metrics_with_equity(double equity) {
  AccountMetrics m;
  m.equity = equity;
  return m;
}

events::Accounts accounts_event(std::optional<std::string> current, std::vector<std::string> ids) {
  events::Accounts e;
  if (current) e.current_account = account(*current);
  for (auto& id : ids) e.available_accounts.push_back(account(id));
  return e;
}

std::vector<std::optional<std::string>> order_ids(const AppState& s) {
  std::vector<std::optional<std::string>> out;
  for (const auto& o : s.orders) out.push_back(o.order_id);
  return out;
}

using Ids = std::vector<std::optional<std::string>>;

// A sequence of events with the return value each must give.
struct Step {
  BrokerEvent event;
  bool changed;
};

void run(AppState& s, std::vector<Step> steps) {
  size_t n = 0;
  for (auto& step : steps) {
    EXPECT_EQ(s.apply(std::move(step.event)), step.changed) << "step " << n;
    ++n;
  }
}

TEST(AppStateApply, FreshState) {
  AppState s;
  EXPECT_FALSE(s.current_account_id());
  EXPECT_EQ(s.status, "Disconnected");
  EXPECT_FALSE(s.connected);
  EXPECT_TRUE(s.account_matches(""));
  EXPECT_TRUE(s.account_matches("X"));
  EXPECT_FALSE(s.has_default_stock_route());
}

TEST(AppStateApply, BuffersPerAccountUntilItBecomesCurrent) {
  AppState s;
  run(s, {
             {events::Instruments{{instrument("7", "AAPL")}}, true},
             {events::Orders{"B", {order("old")}}, false},
             {events::Orders{"B", {order("b1"), order("b2")}}, false},
             {events::Positions{"B", {position(std::nullopt, "7")}}, false},
             {events::Orders{"", {order("anon")}}, true},
         });
  EXPECT_EQ(order_ids(s), Ids{"anon"});
  EXPECT_TRUE(s.positions.empty());

  run(s, {{accounts_event("B", {"A", "B"}), true}});
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_EQ(s.accounts.size(), 2u);
  EXPECT_EQ(order_ids(s), (Ids{"b1", "b2"}));
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].symbol, "AAPL");  // buffered positions get the symbol fill
  EXPECT_TRUE(s.pending_orders.empty());
  EXPECT_TRUE(s.pending_positions.empty());

  // With B current: other accounts and the empty id are dropped; B's own list replaces whole.
  run(s, {
             {events::Orders{"A", {order("a1")}}, false},
             {events::Orders{"", {order("anon")}}, false},
             {events::Positions{"A", {position("X")}}, false},
             {events::Orders{"B", {order("b3")}}, true},
         });
  EXPECT_EQ(order_ids(s), Ids{"b3"});
  EXPECT_TRUE(s.pending_orders.empty());
}

TEST(AppStateApply, AccountsEventChangesAndKeeps) {
  AppState s;
  run(s, {
             {accounts_event("A", {"A"}), true},
             {events::AccountMetrics{"A", metrics_with_equity(1)}, true},
             {events::Orders{"A", {order("a1")}}, true},
             {events::Positions{"A", {position("S")}}, true},
         });
  ASSERT_TRUE(s.metrics);

  // Same current id: figures and lists stay, the account records are replaced.
  auto same = accounts_event("A", {"A", "B"});
  same.current_account->currency = "USD";
  EXPECT_TRUE(s.apply(same));
  EXPECT_EQ(s.current_account->currency, "USD");
  EXPECT_EQ(s.accounts.size(), 2u);
  EXPECT_TRUE(s.metrics);
  EXPECT_EQ(s.orders.size(), 1u);
  EXPECT_EQ(s.positions.size(), 1u);

  // No current account any more: everything per account is emptied.
  EXPECT_TRUE(s.apply(accounts_event(std::nullopt, {"A", "B"})));
  EXPECT_FALSE(s.current_account);
  EXPECT_FALSE(s.metrics);
  EXPECT_TRUE(s.orders.empty());
  EXPECT_TRUE(s.positions.empty());

  // Back to A: figures come from the cache.
  EXPECT_TRUE(s.apply(accounts_event("A", {"A"})));
  ASSERT_TRUE(s.metrics);
  EXPECT_EQ(s.metrics->equity, 1.0);
}

TEST(AppStateApply, MetricsAreCachedPerAccount) {
  AppState s;
  // No current account and an empty id: shown, not cached.
  EXPECT_TRUE(s.apply(events::AccountMetrics{"", metrics_with_equity(5)}));
  EXPECT_EQ(s.metrics->equity, 5.0);
  EXPECT_TRUE(s.metrics_by_account.empty());

  run(s, {
             {accounts_event("A", {"A", "B"}), true},
             {events::AccountMetrics{"B", metrics_with_equity(2)}, false},
             {events::AccountMetrics{"", metrics_with_equity(9)}, false},
             {events::AccountMetrics{"A", metrics_with_equity(1)}, true},
         });
  EXPECT_EQ(s.metrics->equity, 1.0);
  EXPECT_EQ(s.metrics_by_account.size(), 2u);

  EXPECT_TRUE(s.apply(events::AccountSwitched{"B"}));
  EXPECT_EQ(s.metrics->equity, 2.0);
  EXPECT_TRUE(s.apply(accounts_event("A", {"A", "B"})));
  EXPECT_EQ(s.metrics->equity, 1.0);
}

TEST(AppStateApply, AccountSwitched) {
  AppState s;
  run(s, {
             {accounts_event(std::nullopt, {"A", "B"}), true},
             {events::Orders{"B", {order("buffered")}}, false},
             {accounts_event("A", {"A", "B"}), true},
             {events::Orders{"A", {order("a1")}}, true},
         });

  AppState before = s;
  EXPECT_FALSE(s.apply(events::AccountSwitched{"Z"}));
  EXPECT_EQ(s, before);

  // Re-selecting the current account keeps its lists.
  EXPECT_TRUE(s.apply(events::AccountSwitched{"A"}));
  EXPECT_EQ(order_ids(s), Ids{"a1"});

  // Another account: lists emptied, buffers not applied, no cached figures.
  EXPECT_TRUE(s.apply(events::AccountSwitched{"B"}));
  EXPECT_EQ(s.current_account_id(), "B");
  EXPECT_TRUE(s.orders.empty());
  EXPECT_FALSE(s.metrics);
  EXPECT_EQ(s.pending_orders.count("B"), 1u);
}

// A list buffered while no account was current must not overwrite a fresher list once the
// account has been selected by a switch and its own list has arrived.
TEST(AppStateApply, BufferedListsNeverOverwriteFresherOnes) {
  AppState s;
  run(s, {
             {accounts_event(std::nullopt, {"A"}), true},
             {events::Orders{"A", {order("stale")}}, false},
             {events::Positions{"A", {position("STALE")}}, false},
             {events::AccountSwitched{"A"}, true},
             {events::Orders{"A", {order("fresh")}}, true},
             {events::Positions{"A", {position("FRESH")}}, true},
             {accounts_event("A", {"A"}), true},
         });
  EXPECT_EQ(order_ids(s), Ids{"fresh"});
  ASSERT_EQ(s.positions.size(), 1u);
  EXPECT_EQ(s.positions[0].symbol, "FRESH");
  EXPECT_TRUE(s.pending_orders.empty());
  EXPECT_TRUE(s.pending_positions.empty());
}

TEST(AppStateApply, BufferStillAppliesWhenNoFresherListArrived) {
  AppState s;
  run(s, {
             {accounts_event(std::nullopt, {"A"}), true},
             {events::Orders{"A", {order("buffered")}}, false},
             {events::AccountSwitched{"A"}, true},
             {accounts_event("A", {"A"}), true},
         });
  EXPECT_EQ(order_ids(s), Ids{"buffered"});
}

TEST(AppStateApply, SymbolFill) {
  AppState s;
  s.apply(events::Instruments{{instrument(std::nullopt, "NOID"), instrument("1", "FIRST"), instrument("1", "SECOND"),
                               instrument("2", std::nullopt)}});
  // A second instrument with symbol "SECOND" and the same id must not shadow the first.
  ASSERT_EQ(s.instruments.size(), 4u);
  s.apply(events::Positions{"", {position(std::nullopt, "1"), position("KEEP", "1"), position(std::nullopt, "9"),
                                 position(std::nullopt), position(std::nullopt, "2")}});
  ASSERT_EQ(s.positions.size(), 5u);
  EXPECT_EQ(s.positions[0].symbol, "FIRST");
  EXPECT_EQ(s.positions[1].symbol, "KEEP");
  EXPECT_EQ(s.positions[2].symbol, std::nullopt);
  EXPECT_EQ(s.positions[3].symbol, std::nullopt);
  EXPECT_EQ(s.positions[4].symbol, std::nullopt);

  // A later instrument does not revisit positions.
  s.apply(events::Instruments{{instrument("9", "LATE")}});
  EXPECT_EQ(s.positions[2].symbol, std::nullopt);
}

TEST(AppStateApply, InstrumentsUpsertBySymbolInPlace) {
  AppState s;
  run(s, {
             {events::Instruments{{instrument("1", "A"), instrument("2", std::nullopt), instrument("3", "B")}}, true},
             {events::Instruments{{instrument("20", std::nullopt), instrument("10", "A"), instrument("4", "C")}},
              true},
             {events::Instruments{}, true},
         });
  ASSERT_EQ(s.instruments.size(), 4u);
  EXPECT_EQ(s.instruments[0].id, "10");
  EXPECT_EQ(s.instruments[1].id, "20");
  EXPECT_EQ(s.instruments[1].symbol, std::nullopt);
  EXPECT_EQ(s.instruments[2].id, "3");
  EXPECT_EQ(s.instruments[3].id, "4");
}

TEST(AppStateApply, PriceUpdatesMerge) {
  AppState s;
  PriceQuote bid_only{"AAPL", 1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_TRUE(s.apply(events::PriceUpdate{bid_only}));
  EXPECT_EQ(s.prices.at("AAPL"), bid_only);

  PriceQuote full{"AAPL", 2.0, 3.0, 2.5, 1700000000000, 100};
  s.apply(events::PriceUpdate{full});
  PriceQuote new_bid{"AAPL", 2.1, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  s.apply(events::PriceUpdate{new_bid});
  PriceQuote expected{"AAPL", 2.1, 3.0, 2.5, 1700000000000, 100};
  EXPECT_EQ(s.prices.at("AAPL"), expected);
  EXPECT_EQ(s.prices.size(), 1u);
}

TEST(AppStateApply, OrderRejectionMarksEveryMatch) {
  struct Case {
    events::OrderRejection rejection;
    bool changed;
    std::vector<std::optional<std::string>> reasons;
  } cases[] = {
      {{"", "AAPL", "no"}, true, {"no", std::nullopt, std::nullopt, "no", std::nullopt}},
      {{"C1", "", "why"}, true, {std::nullopt, "why", "why", std::nullopt, std::nullopt}},
      {{"C1", "AAPL", "both"}, true, {"both", "both", "both", "both", std::nullopt}},
      {{"", "", "none"}, false, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {{"ZZ", "TSLA", "none"}, false, {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (auto& c : cases) {
    AppState s;
    // The list as reported, also held by the journal's batch: the rejection must not reach it.
    const OrderList reported = {order("1", "AAPL", "REJECTED"), order("2", "AAPL", "WORKING", "C1"),
                                order("C1", "MSFT", "REJECTED"), order("4", "AAPL", "REJECTED"),
                                order("5", std::nullopt, "REJECTED")};
    s.apply(events::Orders{"", reported});
    EXPECT_EQ(s.apply(c.rejection), c.changed) << c.rejection.reason;
    std::vector<std::optional<std::string>> reasons;
    for (const auto& o : s.orders) reasons.push_back(o.reject_reason);
    EXPECT_EQ(reasons, c.reasons) << c.rejection.order_code << "/" << c.rejection.symbol;
    for (const auto& o : reported) EXPECT_EQ(o.reject_reason, std::nullopt) << c.rejection.reason;
  }
}

TEST(AppStateApply, NotShownMembersReturnFalse) {
  AppState s;
  RouteMap routes{{"A1", TextMap{{"STOCK", "R1"}}}};
  TextMap settings{{"DEFAULT_ORDER_ROUTE_A1 STOCK", ""}};
  run(s, {
             {events::ShortLocateDestinations{{"D1", "D2"}}, false},
             {events::DefaultRoutes{routes}, false},
             {events::UserSettings{settings}, false},
             {events::DepthUpdate{"AAPL", {DepthLevel{1.0, 5, {}}}, {}}, false},
             {events::Trade{"AAPL", 1, 1.0, 1.0, "Q"}, false},
             {events::Heartbeat{}, false},
         });
  EXPECT_EQ(s.short_locate_destinations, (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(s.default_routes, routes);
  EXPECT_EQ(s.user_settings, settings);

  EXPECT_FALSE(s.has_default_stock_route());  // no current account
  s.apply(accounts_event("A1", {"A1"}));
  EXPECT_TRUE(s.has_default_stock_route());  // present with an empty value
  s.apply(events::UserSettings{TextMap{{"DEFAULT_ORDER_ROUTE_A1 OPTION", "R"}}});
  EXPECT_FALSE(s.has_default_stock_route());
}

ShortLocateRequest locate(std::string id, std::string symbol, ShortLocateStatus status) {
  ShortLocateRequest r;
  r.id = std::move(id);
  r.symbol = std::move(symbol);
  r.requested_quantity = 100;
  r.destination = "D1";
  r.status = status;
  r.created_at = "2024-01-01T00:00:00Z";
  return r;
}

TEST(AppStateApply, ShortLocateUpdatesReplaceWholeOrOnlyWhatTheyCarry) {
  AppState s;
  run(s, {
             {events::ShortLocateUpdate{locate("L1", "GME", ShortLocateStatus::Pending), std::nullopt}, true},
             {events::ShortLocateUpdate{locate("L2", "AMC", ShortLocateStatus::Pending), std::nullopt}, true},
         });

  // Partial: only the status and the offer changed; the rest keeps the stored values.
  ShortLocateRequest partial;
  partial.id = "L1";
  partial.status = ShortLocateStatus::Quoted;
  partial.quote = ShortLocateQuote{100, 0.05, 5.0, "2024-01-01T00:05:00Z"};
  events::ShortLocateFields carried;
  carried.status = true;
  carried.quote = true;
  EXPECT_TRUE(s.apply(events::ShortLocateUpdate{partial, carried}));
  ASSERT_EQ(s.short_locate_requests.size(), 2u);
  ShortLocateRequest expected = locate("L1", "GME", ShortLocateStatus::Quoted);
  expected.quote = partial.quote;
  EXPECT_EQ(s.short_locate_requests[0], expected);

  // Complete: replaces whole, in place.
  ShortLocateRequest whole = locate("L1", "GME2", ShortLocateStatus::Accepted);
  EXPECT_TRUE(s.apply(events::ShortLocateUpdate{whole, std::nullopt}));
  EXPECT_EQ(s.short_locate_requests[0], whole);
  EXPECT_EQ(s.short_locate_requests[1].id, "L2");

  // Partial for an unknown id: appended as given.
  ShortLocateRequest unknown;
  unknown.id = "L3";
  unknown.status = ShortLocateStatus::Failed;
  events::ShortLocateFields status_only;
  status_only.status = true;
  EXPECT_TRUE(s.apply(events::ShortLocateUpdate{unknown, status_only}));
  ASSERT_EQ(s.short_locate_requests.size(), 3u);
  EXPECT_EQ(s.short_locate_requests[2], unknown);
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// A long list against many instruments takes an index; the first instrument of an id still wins.
TEST(AppStateApply, SymbolFillOfLongLists) {
  AppState s;
  events::Instruments ins;
  for (int k = 0; k < 300; ++k) ins.instruments.push_back(instrument(std::to_string(k), "S" + std::to_string(k)));
  ins.instruments.push_back(instrument("5", "DUPLICATE"));
  ins.instruments.push_back(instrument(std::nullopt, "NOID"));
  s.apply(std::move(ins));
  events::Positions pos{"", {}};
  for (int k = 0; k < 100; ++k) pos.positions.push_back(position(std::nullopt, std::to_string(k * 5)));
  pos.positions.push_back(position("KEEP", "1"));
  pos.positions.push_back(position(std::nullopt));
  s.apply(std::move(pos));
  ASSERT_EQ(s.positions.size(), 102u);
  EXPECT_EQ(s.positions[1].symbol, "S5");
  EXPECT_EQ(s.positions[59].symbol, "S295");
  EXPECT_EQ(s.positions[60].symbol, std::nullopt);  // id 300: no such instrument
  EXPECT_EQ(s.positions[100].symbol, "KEEP");
  EXPECT_EQ(s.positions[101].symbol, std::nullopt);
}

}  // namespace
}  // namespace quillmar

namespace quillmar {
namespace {

// The list and the symbol fill as plain scans, to check the state's index against.
struct ReferenceInstruments {
  std::vector<Instrument> list;

  void merge(const Instrument& i) {
    for (auto& known : list) {
      if (known.symbol == i.symbol) {
        known = i;
        return;
      }
    }
    list.push_back(i);
  }
  std::optional<std::string> fill(const std::string& id) const {
    for (const auto& i : list) {
      if (i.id == id) return i.symbol;
    }
    return std::nullopt;
  }
};

// Seeded random messages over few symbols and ids (so instruments are replaced, change their id
// and share ids), with the state copied, copy-assigned and moved between messages: the symbol
// fill and the list must always be those of plain scans.
TEST(AppStateApply, InstrumentIndexMatchesPlainScans) {
  std::mt19937 rng(20240501);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto maybe_text = [&](const char* prefix, int n) -> std::optional<std::string> {
    const int k = pick(n + 1);
    if (k == n) return std::nullopt;
    return prefix + std::to_string(k);
  };

  AppState s;
  ReferenceInstruments ref;
  for (int round = 0; round < 400; ++round) {
    events::Instruments ins;
    for (int k = pick(4); k > 0; --k) ins.instruments.push_back(instrument(maybe_text("", 6), maybe_text("S", 8)));
    for (const auto& i : ins.instruments) ref.merge(i);
    s.apply(std::move(ins));

    events::Positions pos{"", {}};
    for (int id = 0; id < 6; ++id) pos.positions.push_back(position(std::nullopt, std::to_string(id)));
    s.apply(std::move(pos));
    for (int id = 0; id < 6; ++id) {
      ASSERT_EQ(s.positions[static_cast<size_t>(id)].symbol, ref.fill(std::to_string(id)))
          << "round " << round << ", id " << id;
    }
    ASSERT_EQ(s.instruments.items(), ref.list) << "round " << round;

    switch (pick(4)) {
      case 0: {
        AppState copy = s;
        ASSERT_EQ(copy, s);
        s = std::move(copy);
        break;
      }
      case 1: {
        AppState other;
        other.apply(events::Instruments{{instrument("x", "OTHER")}});
        other = s;
        s.apply(events::Instruments{{instrument("5", "S0")}});  // the original changes, the copy must not
        ref.merge(instrument("5", "S0"));
        s = other;
        s.apply(events::Instruments{{instrument("5", "S0")}});
        break;
      }
      default: break;
    }
  }
}

}  // namespace
}  // namespace quillmar
