/*
 * Checks decode_message against messages built by the tws_fx fixtures. Fields are framed by
 * FakeTws::frame and stripped back to the payload. decode_message returns an error for a bad
 * message, an empty value for an unknown message id, and otherwise one variant alternative. The
 * tests cover open-order layouts across server versions, each message type's fields, tolerance of
 * extra fields, and the refusal of non-finite numbers. They also check that announced counts are
 * bounded by what the frame can hold.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_tws.hpp"
#include "testing/tws_fixtures.hpp"
#include "tws/messages.hpp"

namespace quillmar::tws {
namespace {

using testing::TwsFields;
namespace fx = testing::tws_fx;

// Dropping the four-byte length header leaves the payload decode_message takes.
std::string payload(const TwsFields& fields) { return testing::FakeTws::frame(fields).substr(4); }

template <class T>
T decoded(int version, const TwsFields& fields) {
  // Returns T{} on an error, an unknown message, or a different alternative, after recording the
  // failure. The caller's checks then run against defaults instead of crashing.
  auto m = decode_message(version, payload(fields));
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().text());
  if (!m || !*m) return T{};
  auto v = std::get_if<T>(&**m);
  EXPECT_NE(v, nullptr);
  return v ? *v : T{};
}

// The open order's layout moves with the server version (faProfile goes at 177) and with its
// variable parts; the status after them must still be found.
TEST(DecodeOpenOrder, FindsTheStatusAtEveryVersionAndVariablePart) {
  struct Case {
    const char* name;
    fx::OpenOrderSpec spec;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", {}});
  fx::OpenOrderSpec no_dn;
  // An empty delta-neutral order type drops that block from the message, which moves every later
  // field.
  no_dn.delta_neutral_order_type = "";
  cases.push_back({"no delta-neutral block", no_dn});
  fx::OpenOrderSpec busy;
  busy.combo_legs = 2;
  busy.scale = true;
  busy.hedge_type = "D";
  busy.delta_neutral_contract = true;
  busy.algo_strategy = "Adaptive";
  busy.status = "PreSubmitted";
  cases.push_back({"combo, scale, hedge, delta-neutral contract, algo", busy});
  // 157, 163 and 176 sit below the faProfile change at 177, and 177 and 178 above it, so both
  // layouts are covered.
  for (int version : {157, 163, 176, 177, 178}) {
    for (const auto& c : cases) {
      auto o = decoded<OpenOrder>(version, fx::open_order(version, c.spec));
      // The status comes after all the variable parts, so finding it proves every part before it
      // was skipped by the right count.
      EXPECT_EQ(o.status, c.spec.status) << c.name << " at " << version;
      EXPECT_EQ(o.order_id, c.spec.order_id);
      EXPECT_EQ(o.contract.symbol, "AAPL");
      EXPECT_EQ(o.action, "BUY");
      EXPECT_EQ(o.total_quantity, 100);
      EXPECT_EQ(o.order_type, "LMT");
      EXPECT_EQ(o.limit_price, 150.25);
      EXPECT_EQ(o.tif, "DAY");
      EXPECT_EQ(o.account, "DU111");
    }
  }
}

TEST(DecodeMessages, ReadsEveryMessageTypeFromItsDocumentedLayout) {
  for (int v : {163, 176, 178}) {
    SCOPED_TRACE(v);
    auto s = decoded<OrderStatus>(v, fx::order_status(7, "Filled", "100", "0", "150.5"));
    EXPECT_EQ(s.order_id, 7);
    EXPECT_EQ(s.status, "Filled");
    EXPECT_EQ(s.filled, 100);
    EXPECT_EQ(s.avg_fill_price, 150.5);
    // The fixture always reports client id 2001, which the decoder must read from its place after
    // the prices.
    EXPECT_EQ(s.client_id, 2001);

    auto n = decoded<Notice>(v, fx::error(v, 7, 201, "Order rejected - reason:No trading permissions"));
    EXPECT_EQ(n, (Notice{7, 201, "Order rejected - reason:No trading permissions"}));

    auto p = decoded<PositionRow>(v, fx::position("DU111", 265598, "AAPL", "-100", "12.5"));
    EXPECT_EQ(p.account, "DU111");
    EXPECT_EQ(p.contract.con_id, 265598);
    EXPECT_EQ(p.contract.symbol, "AAPL");
    EXPECT_EQ(p.position, -100);
    EXPECT_EQ(p.avg_cost, 12.5);

    auto row = decoded<AccountSummaryRow>(v, fx::account_summary("1073741824", "DU111", "NetLiquidation", "1000.5"));
    EXPECT_EQ(row, (AccountSummaryRow{1073741824, "DU111", "NetLiquidation", "1000.5", "USD"}));
    EXPECT_EQ(decoded<AccountSummaryEnd>(v, fx::account_summary_end("5")).request_id, 5);

    // Both the largest finite double and the empty field decode as no value, leaving two nullopt
    // fields.
    auto pnl = decoded<PnlUpdate>(v, fx::pnl("9", "12.5", "1.7976931348623157E308", ""));
    EXPECT_EQ(pnl, (PnlUpdate{9, 12.5, std::nullopt, std::nullopt}));

    fx::SampleSpec opt{1, "AAPL", "OPT", "CBOE", "USD", {"OPT", "WAR"}, "Apple options"};
    auto samples = decoded<SymbolSamples>(v, fx::symbol_samples(v, "3", {opt, fx::SampleSpec{}}));
    ASSERT_EQ(samples.descriptions.size(), 2u);
    EXPECT_EQ(samples.descriptions[0].contract.sec_type, "OPT");
    EXPECT_EQ(samples.descriptions[0].derivative_sec_types, (std::vector<std::string>{"OPT", "WAR"}));
    // The description field is only read from version 176 on, so earlier versions leave it empty.
    EXPECT_EQ(samples.descriptions[0].description, v >= 176 ? "Apple options" : "");
    EXPECT_EQ(samples.descriptions[1].contract.symbol, "AAPL");

    fx::DetailsSpec spec;
    spec.multiplier = "100";
    auto d = decoded<ContractDetails>(v, fx::contract_data(v, "4", spec));
    EXPECT_EQ(d.request_id, 4);
    EXPECT_EQ(d.contract.con_id, 265598);
    EXPECT_EQ(d.min_tick, 0.01);
    EXPECT_EQ(d.contract.multiplier, "100");
    EXPECT_EQ(d.long_name, "APPLE INC");
    EXPECT_EQ(d.trading_hours, spec.trading_hours);
    EXPECT_EQ(d.stock_type, "COMMON");
    EXPECT_EQ(decoded<ContractDataEnd>(v, fx::contract_data_end("4")).request_id, 4);

    auto e = decoded<Execution>(v, fx::execution(v, 7, "AAPL", "0001.01", "100", "150.5"));
    EXPECT_EQ(e.order_id, 7);
    EXPECT_EQ(e.exec_id, "0001.01");
    EXPECT_EQ(e.side, "BOT");
    EXPECT_EQ(e.shares, 100);
    auto c = decoded<CommissionReport>(v, fx::commission_report("0001.01", "1.25"));
    EXPECT_EQ(c, (CommissionReport{"0001.01", 1.25, "USD"}));

    // The trailing comma yields no empty account, so two codes remain.
    EXPECT_EQ(decoded<ManagedAccounts>(v, fx::managed_accounts("DU1,U2,")).accounts,
              (std::vector<std::string>{"DU1", "U2"}));
    EXPECT_EQ(decoded<NextValidId>(v, fx::next_valid_id(42)).order_id, 42);
    decoded<OpenOrderEnd>(v, fx::open_order_end());
    // Only the type is checked here. decoded fails the test if the message is not that end marker.
    decoded<PositionEnd>(v, fx::position_end());
  }
}

TEST(DecodeMessages, ToleratesExtraFieldsSkipsUnknownIdsAndFailsOnlyTheBadMessage) {
  auto extra = fx::order_status(7, "Submitted", "0", "100", "0");
  extra.push_back("a field from a later version");
  // A field beyond the known layout is ignored and the message still decodes.
  EXPECT_EQ(decoded<OrderStatus>(178, extra).status, "Submitted");

  auto unknown = decode_message(178, payload({"1", "6", "1", "1", "150.0", "100", "0"}));
  ASSERT_TRUE(unknown.has_value());
  // Success with no message means the id is unknown, so the reader can skip it without ending the
  // connection.
  EXPECT_FALSE(unknown->has_value());

  auto bad = fx::order_status(7, "Filled", "lots", "0", "1");
  auto m = decode_message(178, payload(bad));
  ASSERT_FALSE(m.has_value());
  // The error names the field and quotes its raw text.
  EXPECT_EQ(m.error().text(), "field filled is not a number: \"lots\"");

  auto cut = fx::open_order(178, {});
  // An open order truncated to 40 fields runs out mid-layout and fails.
  cut.resize(40);
  EXPECT_FALSE(decode_message(178, payload(cut)).has_value());
  EXPECT_FALSE(decode_message(178, std::string("3\0" "12", 4)).has_value());
}

TEST(DecodeMessages, NeverTrustsAnnouncedCounts) {
  // A count far larger than the fields behind it fails the message without reading past it.
  auto m = decode_message(178, payload({"79", "3", "2000000000", "1", "AAPL"}));
  EXPECT_FALSE(m.has_value());
}

// A message carrying a non-finite number fails alone, as for any field that is not its number.
TEST(DecodeMessages, RefusesNonFiniteNumbers) {
  fx::OpenOrderSpec huge;
  huge.quantity = "inf";
  fx::OpenOrderSpec no_price;
  no_price.limit_price = "nan";
  const std::vector<TwsFields> cases = {
      fx::position("DU111", 1, "AAPL", "nan", "1"),
      fx::position("DU111", 1, "AAPL", "10", "-inf"),
      fx::open_order(178, huge),
      fx::open_order(178, no_price),
      fx::order_status(7, "Filled", "NaN", "0", "1"),
      fx::pnl("9", "inf", "", ""),
      fx::execution(178, 7, "AAPL", "e1", "infinity", "1"),
  };
  for (const auto& fields : cases) {
    auto m = decode_message(178, payload(fields));
    // Printing fields[0] identifies which message's case failed.
    EXPECT_FALSE(m.has_value()) << fields[0];
  }
}

// A count is never trusted beyond what its frame can hold, and no message decodes into much more
// memory than its frame takes.
TEST(DecodeMessages, BoundsTheWorkOfAnnouncedCountsByTheFrame) {
  // 2,000,000,000 descriptions announced in a frame of 1 MiB of empty fields: refused at the count.
  TwsFields huge{"79", "3", "2000000000"};
  // The frame carries 1,048,576 empty fields, far fewer than the count announces, so the count
  // check rejects it first.
  huge.resize(huge.size() + 1024 * 1024, "");
  auto m = decode_message(178, payload(huge));
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().text(), "field contractDescriptionsCount announces 2000000000 items, more than the message holds");

  // As many descriptions as the frame holds fields for, each far larger decoded than its 8 bytes.
  const int items = 100000;
  TwsFields dense{"79", "3", std::to_string(items)};
  // Eight empty fields per description, 800,000 in all, satisfy the field count. The decoded size
  // must still exceed the bound.
  dense.resize(dense.size() + 8 * items, "");
  EXPECT_FALSE(decode_message(178, payload(dense)).has_value());

  // A managed-accounts text of half a million one-letter codes.
  std::string list;
  // 524,288 entries of "A," make a text of 1 MiB, which must be refused.
  for (int i = 0; i < 512 * 1024; ++i) list += "A,";
  EXPECT_FALSE(decode_message(178, payload(fx::managed_accounts(list))).has_value());

  // Real answers stay well inside the bound.
  std::vector<fx::SampleSpec> sixteen(16, fx::SampleSpec{1, "AAPL", "STK", "NASDAQ", "USD", {"OPT", "WAR"}, "APPLE"});
  EXPECT_EQ(decoded<SymbolSamples>(178, fx::symbol_samples(178, "3", sixteen)).descriptions.size(), 16u);
  std::string many;
  // 5,000 codes of nine bytes each, about 45,000 bytes, stay inside the bound and decode in full.
  for (int i = 0; i < 5000; ++i) many += "U" + std::to_string(1000000 + i) + ",";
  EXPECT_EQ(decoded<ManagedAccounts>(178, fx::managed_accounts(many)).accounts.size(), 5000u);
}

}  // namespace
}  // namespace quillmar::tws
