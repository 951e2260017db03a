#pragma once

#include <string>
#include <vector>

#include "testing/fake_tws.hpp"

// TWS messages written field by field from the TWS API's documented layouts, for the fake TWS
// and the decoder tests. Numbers are given as the text TWS sends. `version` is the server version
// where a layout depends on it.
namespace quillmar::testing::tws_fx {

TwsFields managed_accounts(const std::string& list);
TwsFields next_valid_id(int order_id);
TwsFields error(int version, int id, int code, const std::string& text);

TwsFields order_status(int order_id, const std::string& status, const std::string& filled,
                       const std::string& remaining, const std::string& avg_fill_price);

struct OpenOrderSpec {
  int order_id = 1;
  int con_id = 265598;
  std::string symbol = "AAPL";
  std::string action = "BUY";
  std::string quantity = "100";
  std::string order_type = "LMT";
  std::string limit_price = "150.25";
  std::string tif = "DAY";
  std::string account = "DU111";
  std::string status = "Submitted";
  // The variable-length parts before the order state.
  // TWS sends "None" with the eight delta-neutral fields when there is no delta-neutral order.
  std::string delta_neutral_order_type = "None";
  int combo_legs = 0;
  bool scale = false;
  std::string hedge_type;
  bool delta_neutral_contract = false;
  std::string algo_strategy;
};
TwsFields open_order(int version, const OpenOrderSpec& spec);
TwsFields open_order_end();

TwsFields position(const std::string& account, int con_id, const std::string& symbol, const std::string& position,
                   const std::string& avg_cost);
TwsFields position_end();

TwsFields account_summary(const std::string& request_id, const std::string& account, const std::string& tag,
                          const std::string& value, const std::string& currency = "USD");
TwsFields account_summary_end(const std::string& request_id);

TwsFields pnl(const std::string& request_id, const std::string& daily, const std::string& unrealized,
              const std::string& realized);

struct SampleSpec {
  int con_id = 265598;
  std::string symbol = "AAPL";
  std::string sec_type = "STK";
  std::string primary_exchange = "NASDAQ";
  std::string currency = "USD";
  std::vector<std::string> derivatives;
  std::string description;
};
TwsFields symbol_samples(int version, const std::string& request_id, const std::vector<SampleSpec>& samples);

struct DetailsSpec {
  int con_id = 265598;
  std::string symbol = "AAPL";
  std::string sec_type = "STK";
  std::string currency = "USD";
  std::string long_name = "APPLE INC";
  std::string min_tick = "0.01";
  std::string multiplier;
  std::string trading_hours = "20240102:0400-20240102:2000;20240103:0400-20240103:2000";
};
TwsFields contract_data(int version, const std::string& request_id, const DetailsSpec& spec);
TwsFields contract_data_end(const std::string& request_id);

TwsFields execution(int version, int order_id, const std::string& symbol, const std::string& exec_id,
                    const std::string& shares, const std::string& price);
TwsFields commission_report(const std::string& exec_id, const std::string& commission);

}  // namespace quillmar::testing::tws_fx
