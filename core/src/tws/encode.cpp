#include "tws/encode.hpp"

#include <fmt/format.h>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace quillmar::tws {

namespace {

FieldWriter message(int id) {
  FieldWriter w;
  w.integer(id);
  return w;
}

// conId through tradingClass of a stock contract, as placeOrder and reqContractDetails send it.
void stock_contract_fields(FieldWriter& w, const StockContract& contract) {
  w.integer(0);  // conId
  w.text("symbol", contract.symbol);
  w.token("STK");
  w.empty();     // lastTradeDateOrContractMonth
  w.integer(0);  // strike
  w.empty();     // right
  w.empty();     // multiplier
  w.text("exchange", contract.exchange);
  w.empty();  // primaryExchange
  w.text("currency", contract.currency);
  w.empty();  // localSymbol
  w.empty();  // tradingClass
}

}  // namespace

std::string encode_handshake() {
  std::string out("API", 3);
  out.push_back('\0');
  out += frame_payload(fmt::format("v{}..{}", kMinServerVersion, kMaxServerVersion));
  return out;
}

Result<std::string> encode_start_api(int32_t client_id) {
  // version 2, the client id, no optional capabilities
  return message(out::kStartApi).integer(2).integer(client_id).empty().frame();
}

Result<std::string> encode_req_managed_accounts() { return message(out::kReqManagedAccounts).integer(1).frame(); }

Result<std::string> encode_place_order(int sv, int32_t order_id, const StockContract& contract,
                                       const OrderRequest& order) {
  FieldWriter w = message(out::kPlaceOrder);
  w.integer(order_id);
  stock_contract_fields(w, contract);
  w.empty();  // secIdType
  w.empty();  // secId
  // main order fields
  w.text("action", order.action);
  w.number("quantity", order.total_quantity);
  w.text("order type", order.order_type);
  w.optional_number("limit price", order.limit_price);
  w.empty();  // auxPrice
  // extended order fields
  w.text("time in force", order.tif);
  w.empty();  // ocaGroup
  w.text("account", order.account);
  w.empty();       // openClose
  w.integer(0);    // origin: customer
  w.empty();       // orderRef
  w.boolean(true);  // transmit
  w.integer(0);    // parentId
  w.boolean(false);  // blockOrder
  w.boolean(false);  // sweepToFill
  w.integer(0);      // displaySize
  w.integer(0);      // triggerMethod
  w.boolean(false);  // outsideRth
  w.boolean(false);  // hidden
  w.empty();         // sharesAllocation (deprecated)
  w.integer(0);      // discretionaryAmt
  w.empty();         // goodAfterTime
  w.empty();         // goodTillDate
  w.empty();         // faGroup
  w.empty();         // faMethod
  w.empty();         // faPercentage
  if (sv < version::kFaProfileDesupport) w.empty();  // faProfile
  w.empty();          // modelCode
  w.integer(0);       // shortSaleSlot
  w.empty();          // designatedLocation
  w.integer(-1);      // exemptCode
  w.integer(0);       // ocaType
  w.empty();          // rule80A
  w.empty();          // settlingFirm
  w.boolean(false);   // allOrNone
  w.empty();          // minQty
  w.empty();          // percentOffset
  w.boolean(false);   // eTradeOnly
  w.boolean(false);   // firmQuoteOnly
  w.empty();          // nbboPriceCap
  w.integer(0);       // auctionStrategy
  w.empty();          // startingPrice
  w.empty();          // stockRefPrice
  w.empty();          // delta
  w.empty();          // stockRangeLower
  w.empty();          // stockRangeUpper
  w.boolean(false);   // overridePercentageConstraints
  w.empty();          // volatility
  w.empty();          // volatilityType
  w.empty();          // deltaNeutralOrderType
  w.empty();          // deltaNeutralAuxPrice
  w.boolean(false);   // continuousUpdate
  w.empty();          // referencePriceType
  w.empty();          // trailStopPrice
  w.empty();          // trailingPercent
  w.empty();          // scaleInitLevelSize
  w.empty();          // scaleSubsLevelSize
  w.empty();          // scalePriceIncrement
  w.empty();          // scaleTable
  w.empty();          // activeStartTime
  w.empty();          // activeStopTime
  w.empty();          // hedgeType
  w.boolean(false);   // optOutSmartRouting
  w.empty();          // clearingAccount
  w.empty();          // clearingIntent
  w.boolean(false);   // notHeld
  w.boolean(false);   // deltaNeutralContract present
  w.empty();          // algoStrategy
  w.empty();          // algoId
  w.boolean(false);   // whatIf
  w.empty();          // orderMiscOptions
  w.boolean(false);   // solicited
  w.boolean(false);   // randomizeSize
  w.boolean(false);   // randomizePrice
  w.integer(0);       // conditions count
  w.empty();          // adjustedOrderType
  w.empty();          // triggerPrice
  w.empty();          // lmtPriceOffset
  w.empty();          // adjustedStopPrice
  w.empty();          // adjustedStopLimitPrice
  w.empty();          // adjustedTrailingAmount
  w.integer(0);       // adjustableTrailingUnit
  w.empty();          // extOperator
  w.empty();          // softDollarTier name
  w.empty();          // softDollarTier value
  w.empty();          // cashQty
  w.empty();          // mifid2DecisionMaker
  w.empty();          // mifid2DecisionAlgo
  w.empty();          // mifid2ExecutionTrader
  w.empty();          // mifid2ExecutionAlgo
  w.boolean(false);   // dontUseAutoPriceForHedge
  w.boolean(false);   // isOmsContainer
  w.boolean(false);   // discretionaryUpToLimitPrice
  w.empty();          // usePriceMgmtAlgo: TWS's default
  if (sv >= version::kDuration) w.empty();          // duration
  if (sv >= version::kPostToAts) w.empty();         // postToAts
  if (sv >= version::kAutoCancelParent) w.boolean(false);  // autoCancelParent
  if (sv >= version::kAdvancedOrderReject) w.empty();      // advancedErrorOverride
  if (sv >= version::kManualOrderTime) w.empty();          // manualOrderTime
  // From kPegBestPegMidOffsets on, further fields follow only for IBKRATS and PEG BEST / PEG MID.
  return w.frame();
}

Result<std::string> encode_cancel_order(int sv, int32_t order_id, std::string_view manual_cancel_time) {
  FieldWriter w = message(out::kCancelOrder);
  w.integer(1);  // version
  w.integer(order_id);
  if (sv >= version::kManualOrderTime) w.text("manual cancel time", manual_cancel_time);
  return w.frame();
}

Result<std::string> encode_req_positions() { return message(out::kReqPositions).integer(1).frame(); }

Result<std::string> encode_cancel_positions() { return message(out::kCancelPositions).integer(1).frame(); }

Result<std::string> encode_req_all_open_orders() { return message(out::kReqAllOpenOrders).integer(1).frame(); }

Result<std::string> encode_req_account_summary(int32_t request_id, std::string_view group, std::string_view tags) {
  return message(out::kReqAccountSummary).integer(1).integer(request_id).text("group", group).text("tags", tags).frame();
}

Result<std::string> encode_cancel_account_summary(int32_t request_id) {
  return message(out::kCancelAccountSummary).integer(1).integer(request_id).frame();
}

Result<std::string> encode_req_pnl(int32_t request_id, std::string_view account, std::string_view model_code) {
  return message(out::kReqPnl).integer(request_id).text("account", account).text("model code", model_code).frame();
}

Result<std::string> encode_cancel_pnl(int32_t request_id) { return message(out::kCancelPnl).integer(request_id).frame(); }

Result<std::string> encode_req_matching_symbols(int32_t request_id, std::string_view pattern) {
  return message(out::kReqMatchingSymbols).integer(request_id).text("query", pattern).frame();
}

Result<std::string> encode_req_contract_details(int sv, int32_t request_id, const StockContract& contract) {
  FieldWriter w = message(out::kReqContractData);
  w.integer(8);  // version
  w.integer(request_id);
  stock_contract_fields(w, contract);
  w.boolean(false);  // includeExpired
  w.empty();         // secIdType
  w.empty();         // secId
  if (sv >= version::kBondIssuerId) w.empty();  // issuerId
  return w.frame();
}

}  // namespace quillmar::tws
