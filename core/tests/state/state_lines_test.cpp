/*
 * Checks the diagnostic lines AppState prints as it applies events. The fixture routes every
 * stderr line into lines_ through the platform test sink. apply_all feeds one fixed sequence of
 * events. One test turns the debug switch on and expects the exact lines in order. The other turns
 * it off and expects none. TearDown clears both the sink and the switch, so no later test inherits
 * them.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/diag.hpp"
#include "platform/stderr.hpp"
#include "state/app_state.hpp"

namespace quillmar {
namespace {

// Captures diagnostic lines for the life of the fixture and leaves the switch off afterwards.
class StateLines : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each line the platform would write to stderr is appended here instead, kept whole with its
    // trailing newline, so the tests can compare exact text.
    platform::set_stderr_sink_for_tests([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    // Clearing the sink before the fixture dies matters: the lambda captures this and would
    // otherwise dangle.
    platform::set_stderr_sink_for_tests({});
    detail::force_debug_enabled_for_tests(false);
  }

  // Every event kind that prints, in one sequence touching all sixteen lines.
  static void apply_all(AppState& s) {
    Account a1;
    a1.id = "A1";
    Account a2;
    a2.id = "A2";
    // Orders and positions for A1 arrive before any account list. The expected output shows them
    // buffered, then applied after the ACCOUNTS line, positions first.
    s.apply(events::Orders{"A1", {Order{}}});
    s.apply(events::Positions{"A1", {Position{}, Position{}}});
    // A1 becomes current, with two accounts available, which the first expected line reports as
    // new_current=Some("A1") available=2.
    s.apply(events::Accounts{a1, {a1, a2}});
    // ZZ is not in the list, so two lines print and the current account stays A1. The later switch
    // to A2 therefore reports old=Some("A1").
    s.apply(events::AccountSwitched{"ZZ"});
    s.apply(events::AccountSwitched{"A2"});
    AccountMetrics m;
    m.equity = 100;
    // Only equity and day_closed_pl are set, so the metrics line shows those two as Some and the
    // rest as None.
    m.day_closed_pl = -1.5;
    s.apply(events::AccountMetrics{"A2", m});
    Instrument i;
    i.symbol = "AAPL";
    i.additional_fields = TextMap{{"EASY_TO_BORROW", "true"}};
    s.apply(events::Instruments{{i}});
    // Bid 1.5 and last 2.0 are set, with ask left empty, giving bid=Some(1.5) ask=None
    // last=Some(2.0).
    s.apply(events::PriceUpdate{PriceQuote{"AAPL", 1.5, std::nullopt, 2.0, std::nullopt, std::nullopt}});
    s.apply(events::ShortLocateDestinations{{"D1"}});
    ShortLocateRequest r;
    r.id = "L1";
    r.symbol = "GME";
    r.status = ShortLocateStatus::Quoted;
    s.apply(events::ShortLocateUpdate{r, std::nullopt});
    // The embedded newline is printed escaped as backslash-n, keeping the rejection on one line.
    s.apply(events::OrderRejection{"C1", "AAPL", "bad\nprice"});
    s.apply(events::DefaultRoutes{RouteMap{{"A2", TextMap{{"STOCK", "R"}}}}});
    s.apply(events::UserSettings{TextMap{{"a", "1"}, {"b", "2"}}});
  }

  std::vector<std::string> lines_;
};

TEST_F(StateLines, SixteenLinesWhenTheSwitchIsOn) {
  detail::force_debug_enabled_for_tests(true);
  AppState s;
  apply_all(s);
  std::vector<std::string> expected = {
      "[state] ACCOUNTS: old_current=None new_current=Some(\"A1\") available=2\n",
      "[state] Account changed — metrics_cached=false\n",
      "[state] Applying 2 buffered positions for account A1\n",
      "[state] Applying 1 buffered orders for account A1\n",
      "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=ZZ\n",
      "[state] ACCOUNT_SWITCHED: account ZZ not found in accounts list\n",
      "[state] ACCOUNT_SWITCHED: old=Some(\"A1\") new=A2\n",
      "[state] Switched to account A2, same=false, metrics_cached=false\n",
      "[state] ACCOUNT_METRICS accountId=\"A2\" current=Some(\"A2\") matches=true\n",
      "[state] Metrics values: equity=Some(100.0) bp=None openPl=None dayRpl=Some(-1.5)\n",
      "[state] INSTRUMENT sym=Some(\"AAPL\") additionalFields=Some({\"EASY_TO_BORROW\": \"true\"})\n",
      "[state] PRICE_UPDATE symbol=AAPL bid=Some(1.5) ask=None last=Some(2.0)\n",
      "[state] SHORT_LOCATE_DESTINATIONS: [\"D1\"]\n",
      "[state] SHORT_LOCATE_UPDATE: id=L1 symbol=GME status=Quoted\n",
      // A line break from the platform must not split the line.
      "[state] ORDER_REJECTION: code=C1 symbol=AAPL reason=bad\\nprice\n",
      "[state] DEFAULT_ROUTES: {\"A2\": {\"STOCK\": \"R\"}}\n",
      "[state] USER_SETTINGS: 2 keys\n",
  };
  // Whole-vector equality, so both the order and the exact wording of every line are checked.
  EXPECT_EQ(lines_, expected);
}

TEST_F(StateLines, NothingWhenTheSwitchIsOff) {
  detail::force_debug_enabled_for_tests(false);
  AppState s;
  apply_all(s);
  // With the switch off, applying the same events must write nothing at all.
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace quillmar
