/*
 * Checks the display text of BrokerError. Each kind writes its own prefix followed by the message,
 * and an empty message leaves the prefix alone. The live account guard text holds the account id
 * and paper_money shown as None or Some(false). The guard's accessors give back its kind, account
 * id and flag.
 */
#include <gtest/gtest.h>

#include "model/broker_error.hpp"

namespace quillmar {
namespace {

TEST(BrokerErrorDisplay, Texts) {
  struct Case {
    BrokerError error;
    const char* text;
  } cases[] = {
      {BrokerError::config("No config loaded"), "config error: No config loaded"},
      {BrokerError::login("bad password"), "login failed: bad password"},
      {BrokerError::http("HTTP 500: boom"), "HTTP error: HTTP 500: boom"},
      {BrokerError::websocket("closed"), "WebSocket error: closed"},
      {BrokerError::json("expected value at line 1 column 1"), "JSON error: expected value at line 1 column 1"},
      {BrokerError::io("Connection refused (os error 111)"), "IO error: Connection refused (os error 111)"},
      {BrokerError::http(""), "HTTP error: "},
      {BrokerError::live_account_guard("A1", std::nullopt),
       "live account guard: account A1 is not a paper account (paperMoney=None). Set allow_live = true to trade on "
       "live accounts."},
      {BrokerError::live_account_guard("A1", false),
       "live account guard: account A1 is not a paper account (paperMoney=Some(false)). Set allow_live = true to "
       "trade on live accounts."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);

  // For the guard, text() returns the account id rather than the full message.
  auto guard = BrokerError::live_account_guard("A1", false);
  EXPECT_EQ(guard.kind(), BrokerErrorKind::LiveAccountGuard);
  EXPECT_EQ(guard.text(), "A1");
  EXPECT_EQ(guard.paper_money(), false);
}

}  // namespace
}  // namespace quillmar
