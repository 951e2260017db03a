#include "testing/tws_fixtures.hpp"

namespace quillmar::testing::tws_fx {

TwsFields managed_accounts(const std::string& list) { return {"15", "1", list}; }

TwsFields next_valid_id(int order_id) { return {"9", "1", std::to_string(order_id)}; }

TwsFields error(int version, int id, int code, const std::string& text) {
  TwsFields f{"4", "2", std::to_string(id), std::to_string(code), text};
  if (version >= 166) f.push_back("");  // advancedOrderRejectJson
  return f;
}

TwsFields order_status(int order_id, const std::string& status, const std::string& filled,
                       const std::string& remaining, const std::string& avg_fill_price) {
  // id, orderId, status, filled, remaining, avgFillPrice, permId, parentId, lastFillPrice,
  // clientId, whyHeld, mktCapPrice
  return {"3", std::to_string(order_id), status, filled, remaining, avg_fill_price, "987654", "0", avg_fill_price,
          "2001", "", "0"};
}

TwsFields open_order(int version, const OpenOrderSpec& s) {
  TwsFields f{"5", std::to_string(s.order_id)};
  auto add = [&](std::initializer_list<std::string> more) { f.insert(f.end(), more); };
  // contract: conId, symbol, secType, lastTradeDateOrContractMonth, strike, right, multiplier,
  // exchange, currency, localSymbol, tradingClass
  add({std::to_string(s.con_id), s.symbol, "STK", "", "0", "", "", "SMART", "USD", s.symbol, "NMS"});
  // action, totalQuantity, orderType, lmtPrice, auxPrice, tif, ocaGroup, account, openClose,
  // origin, orderRef, clientId, permId, outsideRth, hidden, discretionaryAmt, goodAfterTime,
  // sharesAllocation
  add({s.action, s.quantity, s.order_type, s.limit_price, "0", s.tif, "", s.account, "", "0", "", "2001", "987654",
       "0", "0", "0", "", ""});
  // faGroup, faMethod, faPercentage, [faProfile below 177]
  add({"", "", ""});
  if (version < 177) add({""});
  // modelCode, goodTillDate, rule80A, percentOffset, settlingFirm, shortSaleSlot,
  // designatedLocation, exemptCode, auctionStrategy, startingPrice, stockRefPrice, delta,
  // stockRangeLower, stockRangeUpper, displaySize, blockOrder, sweepToFill, allOrNone, minQty,
  // ocaType, eTradeOnly, firmQuoteOnly, nbboPriceCap, parentId, triggerMethod
  add({"", "", "", "", "", "0", "", "-1", "0", "", "", "", "", "", "0", "0", "0", "0", "", "3", "0", "0", "", "0",
       "0"});
  // volatility, volatilityType, deltaNeutralOrderType, deltaNeutralAuxPrice
  add({"", "0", s.delta_neutral_order_type, ""});
  if (!s.delta_neutral_order_type.empty()) {
    // deltaNeutralConId, settlingFirm, clearingAccount, clearingIntent, openClose, shortSale,
    // shortSaleSlot, designatedLocation
    add({"0", "", "", "", "?", "0", "0", ""});
  }
  // continuousUpdate, referencePriceType, trailStopPrice, trailingPercent, basisPoints,
  // basisPointsType, comboLegsDescrip
  add({"0", "0", "", "", "", "", ""});
  add({std::to_string(s.combo_legs)});
  for (int i = 0; i < s.combo_legs; ++i) add({"111", "1", "BUY", "SMART", "0", "0", "", "-1"});
  add({std::to_string(s.combo_legs)});  // orderComboLegsCount
  for (int i = 0; i < s.combo_legs; ++i) add({""});
  add({"0"});  // smartComboRoutingParamsCount
  // scaleInitLevelSize, scaleSubsLevelSize, scalePriceIncrement
  add({"", "", s.scale ? "0.05" : ""});
  if (s.scale) add({"", "", "", "0", "", "", "0"});
  add({s.hedge_type});
  if (!s.hedge_type.empty()) add({"1.5"});
  // optOutSmartRouting, clearingAccount, clearingIntent, notHeld
  add({"0", "", "IB", "0"});
  add({s.delta_neutral_contract ? "1" : "0"});
  if (s.delta_neutral_contract) add({"999", "0.5", "10.25"});
  add({s.algo_strategy});
  if (!s.algo_strategy.empty()) add({"1", "maxPctVol", "0.1"});
  // solicited, whatIf, status, initMarginBefore, maintMarginBefore, equityWithLoanBefore,
  // initMarginChange, maintMarginChange, equityWithLoanChange, initMarginAfter,
  // maintMarginAfter, equityWithLoanAfter, commission, minCommission, maxCommission,
  // commissionCurrency, warningText
  add({"0", "0", s.status, "", "", "", "", "", "", "", "", "", "", "", "", "", ""});
  // randomizeSize, randomizePrice, conditionsCount, adjustedOrderType, triggerPrice,
  // trailStopPrice, lmtPriceOffset, adjustedStopPrice, adjustedStopLimitPrice,
  // adjustedTrailingAmount, adjustableTrailingUnit, softDollarTier name/value/displayName,
  // cashQty, dontUseAutoPriceForHedge, isOmsContainer, discretionaryUpToLimitPrice,
  // usePriceMgmtAlgo
  add({"0", "0", "0", "None", "", "", "", "", "", "", "0", "", "", "", "", "0", "0", "0", "0"});
  if (version >= 158) add({""});   // duration
  if (version >= 160) add({""});   // postToAts
  if (version >= 162) add({"0"});  // autoCancelParent
  if (version >= 170) add({"", "", "", "", ""});  // minTradeQty .. midOffsetAtHalf
  return f;
}

TwsFields open_order_end() { return {"53", "1"}; }

TwsFields position(const std::string& account, int con_id, const std::string& symbol, const std::string& position,
                   const std::string& avg_cost) {
  // id, version, account, conId, symbol, secType, lastTradeDateOrContractMonth, strike, right,
  // multiplier, exchange, currency, localSymbol, tradingClass, position, avgCost
  return {"61", "3", account, std::to_string(con_id), symbol, "STK", "", "0", "", "", "NASDAQ", "USD", symbol, "NMS",
          position, avg_cost};
}

TwsFields position_end() { return {"62", "1"}; }

TwsFields account_summary(const std::string& request_id, const std::string& account, const std::string& tag,
                          const std::string& value, const std::string& currency) {
  return {"63", "1", request_id, account, tag, value, currency};
}

TwsFields account_summary_end(const std::string& request_id) { return {"64", "1", request_id}; }

TwsFields pnl(const std::string& request_id, const std::string& daily, const std::string& unrealized,
              const std::string& realized) {
  return {"94", request_id, daily, unrealized, realized};
}

TwsFields symbol_samples(int version, const std::string& request_id, const std::vector<SampleSpec>& samples) {
  TwsFields f{"79", request_id, std::to_string(samples.size())};
  for (const auto& s : samples) {
    f.insert(f.end(), {std::to_string(s.con_id), s.symbol, s.sec_type, s.primary_exchange, s.currency,
                       std::to_string(s.derivatives.size())});
    f.insert(f.end(), s.derivatives.begin(), s.derivatives.end());
    if (version >= 176) f.insert(f.end(), {s.description, ""});  // description, issuerId
  }
  return f;
}

TwsFields contract_data(int version, const std::string& request_id, const DetailsSpec& s) {
  TwsFields f{"10"};
  if (version < 164) f.push_back("8");  // version
  // reqId, symbol, secType, lastTradeDateOrContractMonth, strike, right, exchange, currency,
  // localSymbol, marketName, tradingClass, conId, minTick
  f.insert(f.end(), {request_id, s.symbol, s.sec_type, "", "0", "", "SMART", s.currency, s.symbol, "NMS", "NMS",
                     std::to_string(s.con_id), s.min_tick});
  if (version < 164) f.push_back("1");  // mdSizeMultiplier
  // multiplier, orderTypes, validExchanges, priceMagnifier, underConId, longName,
  // primaryExchange, contractMonth, industry, category, subcategory, timeZoneId, tradingHours,
  // liquidHours, evRule, evMultiplier, secIdListCount, (tag, value), aggGroup, underSymbol,
  // underSecType, marketRuleIds, realExpirationDate, stockType
  f.insert(f.end(), {s.multiplier, "ACTIVETIM,AD,LMT,MKT", "SMART,NASDAQ", "1", "0", s.long_name, "NASDAQ", "",
                     "Technology", "Computers", "Computers", "US/Eastern", s.trading_hours,
                     "20240102:0930-20240102:1600", "", "", "1", "ISIN", "US0378331005", "1", "", "", "26,26", "",
                     "COMMON"});
  if (version == 163) f.push_back("0.0001");  // sizeMinTick
  if (version >= 164) f.insert(f.end(), {"0.0001", "0.0001", "100"});  // minSize, sizeIncrement, suggested
  return f;
}

TwsFields contract_data_end(const std::string& request_id) { return {"52", "1", request_id}; }

TwsFields execution(int version, int order_id, const std::string& symbol, const std::string& exec_id,
                    const std::string& shares, const std::string& price) {
  // id, reqId, orderId, contract (11 fields), execId, time, acctNumber, exchange, side, shares,
  // price, permId, clientId, liquidation, cumQty, avgPrice, orderRef, evRule, evMultiplier,
  // modelCode, lastLiquidity, [pendingPriceRevision from 178]
  TwsFields f{"11", "-1", std::to_string(order_id), "265598", symbol, "STK", "", "0", "", "", "ISLAND", "USD", symbol,
              "NMS", exec_id, "20240102 09:45:00 US/Eastern", "DU111", "ISLAND", "BOT", shares, price, "987654",
              "2001", "0", shares, price, "", "", "", "", "2"};
  if (version >= 178) f.push_back("0");
  return f;
}

TwsFields commission_report(const std::string& exec_id, const std::string& commission) {
  // id, version, execId, commission, currency, realizedPNL, yield, yieldRedemptionDate
  return {"59", "1", exec_id, commission, "USD", "1.7976931348623157E308", "1.7976931348623157E308", ""};
}

}  // namespace quillmar::testing::tws_fx
