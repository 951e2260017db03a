#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tws/encode.hpp"

namespace quillmar::tws {
namespace {

std::vector<std::string> fields(const Result<std::string>& frame) {
  EXPECT_TRUE(frame.has_value());
  std::vector<std::string> out;
  if (!frame) return out;
  std::string payload = frame->substr(4);
  EXPECT_EQ(frame->size() - 4, (static_cast<size_t>(static_cast<unsigned char>((*frame)[2])) << 8) |
                                   static_cast<unsigned char>((*frame)[3]));
  size_t start = 0;
  while (start < payload.size()) {
    size_t end = payload.find('\0', start);
    out.push_back(payload.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The placeOrder message of a GTC limit buy, written out from the documented field order.
std::vector<std::string> expected_limit_buy(int version) {
  std::vector<std::string> f = {
      "3", "17",
      // conId, symbol, secType, lastTradeDate, strike, right, multiplier, exchange, primaryExchange,
      // currency, localSymbol, tradingClass, secIdType, secId
      "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "", "",
      // action, totalQuantity, orderType, lmtPrice, auxPrice
      "BUY", "100", "LMT", "150.25", "",
      // tif, ocaGroup, account, openClose, origin, orderRef, transmit, parentId, blockOrder,
      // sweepToFill, displaySize, triggerMethod, outsideRth, hidden
      "GTC", "", "DU111", "", "0", "", "1", "0", "0", "0", "0", "0", "0", "0",
      // sharesAllocation, discretionaryAmt, goodAfterTime, goodTillDate, faGroup, faMethod, faPercentage
      "", "0", "", "", "", "", ""};
  if (version < 177) f.push_back("");  // faProfile
  std::vector<std::string> rest = {
      // modelCode, shortSaleSlot, designatedLocation, exemptCode, ocaType, rule80A, settlingFirm,
      // allOrNone, minQty, percentOffset, eTradeOnly, firmQuoteOnly, nbboPriceCap,
      // auctionStrategy, startingPrice, stockRefPrice, delta, stockRangeLower, stockRangeUpper,
      // overridePercentageConstraints
      "", "0", "", "-1", "0", "", "", "0", "", "", "0", "0", "", "0", "", "", "", "", "", "0",
      // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice,
      // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent
      "", "", "", "", "0", "", "", "",
      // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement, scaleTable,
      // activeStartTime, activeStopTime, hedgeType, optOutSmartRouting, clearingAccount,
      // clearingIntent, notHeld, deltaNeutralContract, algoStrategy, algoId, whatIf,
      // orderMiscOptions, solicited, randomizeSize, randomizePrice
      "", "", "", "", "", "", "", "0", "", "", "0", "0", "", "", "0", "", "0", "0", "0",
      // conditions, adjustedOrderType, triggerPrice, lmtPriceOffset, adjustedStopPrice,
      // adjustedStopLimitPrice, adjustedTrailingAmount, adjustableTrailingUnit
      "0", "", "", "", "", "", "", "0",
      // extOperator, softDollarTier name and value, cashQty, four MiFID II fields
      "", "", "", "", "", "", "", "",
      // dontUseAutoPriceForHedge, isOmsContainer, discretionaryUpToLimitPrice, usePriceMgmtAlgo,
      // duration, postToAts, autoCancelParent, advancedErrorOverride, manualOrderTime
      "0", "0", "0", "", "", "", "0", "", ""};
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

TEST(EncodePlaceOrder, MatchesTheDocumentedFieldsAt176And178) {
  OrderRequest order{"BUY", "LMT", 100, 150.25, "GTC", "DU111"};
  StockContract contract{"AAPL", "SMART", "USD"};
  for (int version : {176, 178}) {
    EXPECT_EQ(fields(encode_place_order(version, 17, contract, order)), expected_limit_buy(version)) << version;
  }
  // A market order leaves the limit price unset.
  OrderRequest market{"SELL", "MKT", 0.5, std::nullopt, "DAY", "DU111"};
  auto f = fields(encode_place_order(178, 18, contract, market));
  EXPECT_EQ(std::vector<std::string>(f.begin() + 16, f.begin() + 22),
            (std::vector<std::string>{"SELL", "0.5", "MKT", "", "", "DAY"}));
}

TEST(EncodeRequests, FollowTheServerVersion) {
  EXPECT_EQ(fields(encode_cancel_order(168, 12, "")), (std::vector<std::string>{"4", "1", "12"}));
  EXPECT_EQ(fields(encode_cancel_order(178, 12, "")), (std::vector<std::string>{"4", "1", "12", ""}));
  auto details175 = fields(encode_req_contract_details(175, 5, {"MSFT", "SMART", "USD"}));
  auto details176 = fields(encode_req_contract_details(176, 5, {"MSFT", "SMART", "USD"}));
  EXPECT_EQ(details175, (std::vector<std::string>{"9", "8", "5", "0", "MSFT", "STK", "", "0", "", "", "SMART", "",
                                                  "USD", "", "", "0", "", ""}));
  details175.push_back("");  // issuerId
  EXPECT_EQ(details176, details175);
  EXPECT_EQ(fields(encode_start_api(2001)), (std::vector<std::string>{"71", "2", "2001", ""}));
  EXPECT_EQ(fields(encode_req_pnl(7, "DU111", "")), (std::vector<std::string>{"92", "7", "DU111", ""}));
  EXPECT_EQ(fields(encode_req_account_summary(8, "All", "NetLiquidation,$LEDGER:ALL")),
            (std::vector<std::string>{"62", "1", "8", "All", "NetLiquidation,$LEDGER:ALL"}));
  EXPECT_EQ(fields(encode_req_matching_symbols(9, "app")), (std::vector<std::string>{"81", "9", "app"}));
  EXPECT_EQ(encode_handshake(), std::string("API\0\0\0\0\x09", 8) + "v157..178");
}

}  // namespace
}  // namespace quillmar::tws
