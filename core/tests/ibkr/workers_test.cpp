#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ibkr/workers.hpp"
#include "ibkr_support.hpp"
#include "testing/captured_lines.hpp"

namespace quillmar::ibkr::test {
namespace {

// A connection with its worker threads running on short periods.
struct Running {
  explicit Running(std::function<void(FakeTws&)> script = {}, const IbkrOptions& options = quick_options()) {
    if (script) script(tws);
    auto c = ibkr_connect(ibkr_config(tws), options);
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
    broker = broker_of(*c);
    auto started = std::move(c->starter).start();
    EXPECT_TRUE(started.has_value() && started->has_value());
    events = std::move((*started)->events);
  }
  ~Running() { broker->disconnect(); }

  // The next event of that variant, skipping others (position polls).
  template <class T>
  std::optional<T> next(std::chrono::milliseconds limit = kArrives) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto r = events.recv_timeout(50ms);
      if (r.status == RecvStatus::Closed) return std::nullopt;
      if (r.value) {
        if (auto v = std::get_if<T>(&*r.value)) return *v;
      }
    }
    return std::nullopt;
  }

  // True once every worker has ended and dropped its sender.
  bool closes(std::chrono::milliseconds limit = kArrives) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (events.recv_timeout(20ms).status == RecvStatus::Closed) return true;
    }
    return false;
  }

  FakeTws tws;
  std::shared_ptr<IbkrBroker> broker;
  Receiver<BrokerEvent> events;
};

TEST(IbkrOrderStream, SendsEachOrderWithItsLatestStatusUnderTheCurrentAccount) {
  Running r;
  fx::OpenOrderSpec other;
  other.order_id = 5;
  other.account = "DU999";
  // A status before its open order sends nothing; the open order then carries it.
  r.tws.push({fx::order_status(5, "Filled", "100", "0", "10.5")});
  r.tws.push({fx::open_order(178, other)});
  auto first = r.next<events::Orders>();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->account_id, "DU111");
  ASSERT_EQ(first->orders.size(), 1u);
  EXPECT_EQ(first->orders[0].account, "DU999");
  EXPECT_EQ(first->orders[0].status, "FILLED");
  EXPECT_EQ(first->orders[0].average_price, 10.5);

  // An open order, then its status: two events, the second with the fill.
  ASSERT_TRUE(r.broker->switch_account("DU222").has_value());
  r.tws.push({fx::open_order(178, {}), fx::order_status(1, "Filled", "100", "0", "150.5")});
  auto open = r.next<events::Orders>();
  auto filled = r.next<events::Orders>();
  ASSERT_TRUE(open && filled);
  EXPECT_EQ(open->account_id, "DU222");
  EXPECT_EQ(open->orders[0].status, "WORKING");
  EXPECT_EQ(filled->orders[0].status, "FILLED");
  EXPECT_EQ(filled->orders[0].filled_quantity, 100);
  EXPECT_EQ(filled->orders[0].remaining_quantity, 0);
}

TEST(IbkrOrderStream, ATwsRejectionReachesTheTrader) {
  Running r;
  auto placed = r.broker->place_order("TSLA", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                      std::nullopt);
  ASSERT_TRUE(placed.has_value());
  ASSERT_TRUE(r.tws.wait_for(3));
  const int id = std::stoi(r.tws.received(3)[0][1]);
  r.tws.push({fx::error(178, id, 201, "Order rejected - reason:No trading permissions for TSLA")});
  auto rejection = r.next<events::OrderRejection>();
  ASSERT_TRUE(rejection.has_value());
  EXPECT_EQ(*rejection, (events::OrderRejection{std::to_string(id), "TSLA", "No trading permissions for TSLA"}));
}

// A refresh's answers are the refresh's: the order stream sends only what TWS pushes itself.
TEST(IbkrOrderStream, AFetchOfAllOpenOrdersSendsNothingOnTheStream) {
  Running r([](FakeTws& tws) {
    tws.answer(16, [](const TwsFields&) {
      std::vector<TwsFields> out;
      for (int id : {1, 2, 3}) {
        fx::OpenOrderSpec spec;
        spec.order_id = id;
        spec.account = id == 3 ? "DU999" : "DU111";
        out.push_back(fx::open_order(178, spec));
        out.push_back(fx::order_status(id, "Submitted", "0", "100", "0"));
      }
      out.push_back(fx::open_order_end());
      return out;
    });
  });
  auto orders = r.broker->get_orders();
  ASSERT_TRUE(orders.has_value());
  EXPECT_EQ(orders->size(), 3u);
  fx::OpenOrderSpec pushed;
  pushed.order_id = 9;
  r.tws.push({fx::open_order(178, pushed)});
  auto first = r.next<events::Orders>();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->orders.size(), 1u);
  EXPECT_EQ(first->orders[0].order_id, "9");
}

// The order stream opens before the connect's first open-orders fetch and starts where that fetch's
// answers end: a status TWS pushed before them is older than the first state and is not sent, the
// fill TWS pushes right after them is.
TEST(IbkrOrderStream, StartsWhereTheConnectsFirstFetchEnds) {
  auto first_positions = std::make_shared<std::atomic<bool>>(true);
  Running r([first_positions](FakeTws& tws) {
    // While the connect reads the positions, TWS pushes an earlier status of order 1.
    tws.answer(61, [first_positions](const TwsFields&) {
      if (!first_positions->exchange(false)) return std::vector<TwsFields>{fx::position_end()};
      return std::vector<TwsFields>{fx::order_status(1, "PreSubmitted", "0", "100", "0"), fx::position_end()};
    });
    tws.answer(16, [](const TwsFields&) {
      return std::vector<TwsFields>{fx::open_order(178, {}), fx::order_status(1, "Submitted", "0", "100", "0"),
                                    fx::open_order_end(), fx::order_status(1, "Filled", "100", "0", "150.5")};
    });
  });
  auto first = r.next<events::Orders>();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->orders.size(), 1u);
  EXPECT_EQ(first->orders[0].status, "FILLED");
  EXPECT_EQ(first->orders[0].average_price, 150.5);
}

// TWS pushes a fill between the answers of a refresh's fetch, after the order's own open order and
// status. The fetch's list and the stream both carry the fill; and the stream, having heard every
// answer, does not bring back the older status when TWS repeats the filled order's open order.
TEST(IbkrOrderStream, AFillPushedDuringAFetchIsNeitherLostNorUndone) {
  Running r;
  r.tws.push({fx::open_order(178, {}), fx::order_status(1, "Submitted", "0", "100", "0")});
  auto open = r.next<events::Orders>();
  auto working = r.next<events::Orders>();
  ASSERT_TRUE(open && working);
  EXPECT_EQ(working->orders[0].status, "WORKING");

  r.tws.answer(16, [](const TwsFields&) {
    return std::vector<TwsFields>{fx::open_order(178, {}), fx::order_status(1, "Submitted", "0", "100", "0"),
                                  fx::order_status(1, "Filled", "100", "0", "150.5"), fx::open_order_end()};
  });
  auto orders = r.broker->get_orders();
  ASSERT_TRUE(orders.has_value());
  ASSERT_EQ(orders->size(), 1u);
  EXPECT_EQ((*orders)[0].status, "FILLED");
  auto filled = r.next<events::Orders>();
  ASSERT_TRUE(filled.has_value());
  EXPECT_EQ(filled->orders[0].status, "FILLED");
  EXPECT_EQ(filled->orders[0].average_price, 150.5);

  fx::OpenOrderSpec repeated;
  repeated.status = "Filled";
  fx::OpenOrderSpec next;
  next.order_id = 2;
  r.tws.push({fx::open_order(178, repeated), fx::open_order(178, next)});
  auto after = r.next<events::Orders>();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->orders[0].order_id, "2");
}

// TWS may refuse an order before or after it reports the order; either way the order's updates
// from then on carry the reason.
TEST(IbkrOrderStream, ARejectionReasonStaysWithItsOrder) {
  const std::string text = "Order rejected - reason:No trading permissions";
  fx::OpenOrderSpec inactive;
  inactive.order_id = 4;
  inactive.status = "Inactive";
  struct Case {
    const char* name;
    std::vector<TwsFields> pushes;
  };
  const std::vector<Case> cases = {
      {"rejection first", {fx::error(178, 4, 201, text), fx::open_order(178, inactive)}},
      {"order first",
       {fx::open_order(178, inactive), fx::error(178, 4, 201, text), fx::order_status(4, "Inactive", "0", "100", "0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Running r;
    for (const auto& m : c.pushes) r.tws.push({m});
    std::optional<events::Orders> last;
    for (size_t i = 0; i + 1 < c.pushes.size(); ++i) last = r.next<events::Orders>();
    ASSERT_TRUE(last.has_value());
    ASSERT_EQ(last->orders.size(), 1u);
    EXPECT_EQ(last->orders[0].status, "REJECTED");
    EXPECT_EQ(last->orders[0].reject_reason, "No trading permissions");
  }
}

// Whatever error refuses an order this adapter placed reaches the trader with TWS's text; a
// warning does not, nor an error about an order placed elsewhere.
TEST(IbkrOrderStream, EveryErrorThatRefusesAPlacedOrderIsARejection) {
  struct Case {
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {200, "No security definition has been found for the request"},
      {103, "Duplicate order id"},
      {321, "Error validating request.-'bB' : cause - The API interface is currently in Read-Only mode."},
      {434, "The order size cannot be zero"},
      {436, "You must specify an allocation (either a single account, group, or profile)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Running r;
    auto placed = r.broker->place_order("TSLA", "BUY", "MARKET", 1, std::nullopt, std::nullopt, "DAY", std::nullopt,
                                        std::nullopt);
    ASSERT_TRUE(placed.has_value());
    ASSERT_TRUE(r.tws.wait_for(3));
    const int id = std::stoi(r.tws.received(3)[0][1]);
    r.tws.push({fx::error(178, id, 399, "Order Message: Warning: the order is held until the open"),
                fx::error(178, id + 100, c.code, c.text), fx::error(178, id, c.code, c.text)});
    auto rejection = r.next<events::OrderRejection>();
    ASSERT_TRUE(rejection.has_value());
    EXPECT_EQ(*rejection, (events::OrderRejection{std::to_string(id), "TSLA", c.text}));
  }
}

TEST(IbkrPositionPolling, SendsEachCycleAndSkipsAFailedFetch) {
  std::atomic<int> calls{0};
  IbkrOptions options = quick_options();
  options.client.request_timeout = 2s;
  Running r(
      [&](FakeTws& tws) {
        tws.answer(61, [&](const TwsFields&) {
          int n = ++calls;
          // The first call is the connect's; the second poll gets no end marker.
          if (n == 3) return std::vector<TwsFields>{fx::position("DU111", 1, "AAPL", "10", "100")};
          return std::vector<TwsFields>{fx::position("DU111", 1, "AAPL", "10", "100"), fx::position_end()};
        });
      },
      options);
  auto polled = r.next<events::Positions>();
  ASSERT_TRUE(polled.has_value());
  EXPECT_EQ(polled->account_id, "DU111");
  ASSERT_EQ(polled->positions.size(), 1u);
  EXPECT_EQ(polled->positions[0].quantity, 10);
  // Positions events never carry an empty list for the failed cycle.
  for (int i = 0; i < 3; ++i) {
    auto more = r.next<events::Positions>();
    ASSERT_TRUE(more.has_value());
    EXPECT_EQ(more->positions.size(), 1u);
  }
}

TEST(IbkrPnl, SendsFiguresSkipsSentinelsAndFollowsTheAccount) {
  Running r([](FakeTws& tws) {
    tws.answer(62, [](const TwsFields& req) {
      return std::vector<TwsFields>{fx::account_summary(req[2], "DU111", "NetLiquidation", "1000"),
                                    fx::account_summary(req[2], "DU222", "NetLiquidation", "2000"),
                                    fx::account_summary(req[2], "DU111", "UnrealizedPnL", "99"),
                                    fx::account_summary_end(req[2])};
    });
  });
  ASSERT_TRUE(r.tws.wait_for(92));
  const std::string req = r.tws.received(92)[0][1];
  r.tws.push({fx::pnl(req, "1.7976931348623157E308", "1", "2"), fx::pnl(req, "12.5", "1.7976931348623157E308", "")});
  auto m = r.next<events::AccountMetrics>();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->account_id, "DU111");
  EXPECT_EQ(m->metrics.day_net_pl, 12.5);
  EXPECT_EQ(m->metrics.open_pl, std::nullopt);
  EXPECT_EQ(m->metrics.day_closed_pl, 0.0);
  EXPECT_EQ(m->metrics.net_liquidation, 1000);

  ASSERT_TRUE(r.broker->switch_account("DU222").has_value());
  ASSERT_TRUE(r.tws.wait_for(92, 2));
  EXPECT_TRUE(r.tws.wait_for(93));
  EXPECT_EQ(r.tws.received(93)[0][1], req);  // the old subscription is cancelled
  auto renewed = r.tws.received(92)[1];
  EXPECT_EQ(renewed[2], "DU222");
  r.tws.push({fx::pnl(renewed[1], "3", "4", "5")});
  auto switched = r.next<events::AccountMetrics>();
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->account_id, "DU222");
  EXPECT_EQ(switched->metrics.net_liquidation, 2000);
  EXPECT_EQ(switched->metrics.open_pl, 4);
  EXPECT_EQ(switched->metrics.day_closed_pl, 5);
}

// An error for the P&L request ends the thread, as the end of its subscription does.
TEST(IbkrPnl, AnErrorForTheSubscriptionEndsTheThread) {
  testing::CapturedLines lines;
  Running r;
  ASSERT_TRUE(r.tws.wait_for(92));
  const int req = std::stoi(r.tws.received(92)[0][1]);
  r.tws.push({fx::error(178, req, 321, "Error validating request.-'bN' : cause - Invalid account code")});
  EXPECT_TRUE(r.tws.wait_until([&] { return lines.any_contains("[ibkr] P&L stream thread exited"); }, kArrives));
}

TEST(IbkrWorkers, EndOnDisconnectOnADroppedConnectionAndOnADroppedReceiver) {
  {
    testing::CapturedLines lines;
    Running r;
    r.broker->disconnect();
    EXPECT_TRUE(r.closes());
    auto msgs = lines.messages();
    for (const char* exit : {"[ibkr] position polling thread exited", "[ibkr] order stream thread exited",
                             "[ibkr] P&L stream thread exited"}) {
      EXPECT_NE(std::find(msgs.begin(), msgs.end(), exit), msgs.end()) << exit;
    }
  }
  {
    // TWS closes the connection: every thread ends by itself, so the pump hears the channel close.
    Running r;
    ASSERT_TRUE(r.tws.drop());
    EXPECT_TRUE(r.closes());
  }
  {
    Running r;
    std::weak_ptr<IbkrBroker> weak = r.broker;
    r.events = Receiver<BrokerEvent>();
    // Every thread notices the pump has gone and releases its share of the adapter.
    EXPECT_TRUE(r.tws.wait_until([&] { return weak.use_count() == 1; }, kArrives));
  }
}

}  // namespace
}  // namespace quillmar::ibkr::test
