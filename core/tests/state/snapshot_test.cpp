#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "json/read.hpp"
#include "state/snapshot.hpp"
#include "testing/recording_sink.hpp"

namespace quillmar {
namespace {

constexpr const char* kFreshState =
    R"({"current_account":null,"accounts":[],"metrics":null,"positions":[],"orders":[],"instruments":[],)"
    R"("prices":{},"connected":false,"status":"Disconnected","short_locate_requests":[]})";

TEST(Snapshot, FreshState) { EXPECT_EQ(app_state_json(AppState{}), kFreshState); }

TEST(Snapshot, FilledStateGolden) {
  AppState s;
  Account a;
  a.id = "A1";
  a.paper_money = false;
  s.current_account = a;
  s.accounts = {a};
  AccountMetrics m;
  m.equity = 1000;
  m.open_pl = std::numeric_limits<double>::infinity();
  s.metrics = m;
  Position p;
  p.position_key = PositionKey{std::nullopt, "PC1"};
  p.quantity = -5;
  s.positions = {p};
  Order o;
  o.order_id = "O1";
  o.quantity = std::nan("");
  o.created_time = 1;
  o.instruments = Json::parse(R"({"x":1})");
  s.orders = {o};
  Instrument i;
  i.symbol = "AAPL";
  i.additional_fields = TextMap{{"EASY_TO_BORROW", "true"}};
  s.instruments = {i};
  s.prices.emplace("AAPL", PriceQuote{"AAPL", 1.5, std::nullopt, std::nullopt, 17, std::nullopt});
  s.status = "Connected";
  ShortLocateRequest r;
  r.id = "L1";
  r.status = ShortLocateStatus::Expired;
  s.short_locate_requests = {r};
  // Never written.
  s.short_locate_destinations = {"D"};
  s.user_settings = {{"k", "v"}};
  s.pending_orders["B"] = {o};

  EXPECT_EQ(app_state_json(s),
            R"({"current_account":{"id":"A1","accountCode":null,"paperMoney":false,"cashType":null,)"
            R"("tradeAssetTypes":null,"currency":null},"accounts":[{"id":"A1","accountCode":null,)"
            R"("paperMoney":false,"cashType":null,"tradeAssetTypes":null,"currency":null}],)"
            R"("metrics":{"availableFunds":null,"openPl":null,"equity":1000.0,"initialMargin":null,)"
            R"("maintenanceMargin":null,"netLiquidation":null,"cashWithoutLoan":null,"stockBuyingPower":null,)"
            R"("settledFunds":null,"dayClosedPl":null,"dayNetPl":null,"dayOpenPl":null},)"
            R"("positions":[{"uid":null,"accountId":null,"positionKey":{"instrumentId":null,"positionCode":"PC1"},)"
            R"("quantity":-5.0,"cost":null,"costBasis":null,"openCost":null,"marginRate":null,"time":null,)"
            R"("modifiedTime":null,"userLogin":null,"takeProfit":null,"stopLoss":null,"symbol":null}],)"
            R"("orders":[{"account":null,"orderId":"O1","orderCode":null,"version":null,"clientOrderId":null,)"
            R"("actionCode":null,"legCount":null,"type":null,"instrument":null,"status":null,"finalStatus":null,)"
            R"("side":null,"tif":null,"legs":null,"issueTime":null,"transactionTime":null,"orderChainId":null,)"
            R"("quantity":null,"limitPrice":null,"averagePrice":null,"filledQuantity":null,)"
            R"("remainingQuantity":null,"rejectReason":null,"timeInForce":null}],)"
            R"("instruments":[{"id":null,"symbol":"AAPL","description":null,"type":null,"subtype":null,)"
            R"("currency":null,"currencyPrecision":null,"precision":null,"pipsSize":null,)"
            R"("quantityIncrement":null,"quantityPrecision":null,"priceIncrement":null,"lotSize":null,)"
            R"("multiplier":null,"open":null,"tradingHours":null,"additionalFields":{"EASY_TO_BORROW":"true"}}],)"
            R"("prices":{"AAPL":{"symbol":"AAPL","bid":1.5,"ask":null,"last":null,"timestamp":17,"volume":null}},)"
            R"("connected":false,"status":"Connected","short_locate_requests":[{"id":"L1","symbol":"",)"
            R"("requestedQuantity":0,"destination":"","status":"EXPIRED","quote":null,"createdAt":""}]})");
}

TEST(Snapshot, ManyPricesFormOneValidObject) {
  AppState s;
  for (int k = 0; k < 50; ++k) {
    std::string sym = "S" + std::to_string(k) + "\"\n";
    s.prices.emplace(sym, PriceQuote{sym, 1.0 * k, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  }
  auto parsed = json::parse(app_state_json(s));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["prices"].size(), 50u);
  EXPECT_EQ((*parsed)["prices"]["S7\"\n"]["bid"], 7.0);
}

TEST(PageEvents, EmitsWrappedPayloads) {
  testing::RecordingSink sink;
  EXPECT_TRUE(emit_connection_status(sink, {true, "A1", "Connected"}));
  EXPECT_TRUE(emit_connection_status(sink, {false, std::nullopt, "Disconnected"}));
  EXPECT_TRUE(emit_state_update(sink, AppState{}));
  auto events = sink.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "connection-status");
  EXPECT_EQ(events[0].payload, R"({"connected":true,"account":"A1","status":"Connected"})");
  EXPECT_EQ(events[1].payload, R"({"connected":false,"account":null,"status":"Disconnected"})");
  EXPECT_EQ(events[2].name, "state-update");
  EXPECT_EQ(events[2].payload, std::string(R"({"state":)") + kFreshState + "}");
}

TEST(PageEvents, EventNameRule) {
  for (const char* ok : {"state-update", "connection-status", "a/b:c_d", "X9"}) EXPECT_TRUE(valid_event_name(ok));
  for (const char* bad : {"", "state update", "état", "a.b", "a\n"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

}  // namespace
}  // namespace quillmar
