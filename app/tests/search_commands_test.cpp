/*
 * Tests symbol lookup and quote and locate commands. search_symbol first looks through the stored
 * instruments and asks the broker only when nothing matches, trying a search and then instrument
 * details. Borrow status comes from the instrument's additional fields, and the debug lines trace
 * each step. Other tests cover lookups after a disconnect, how subscribe_quotes passes its
 * symbols, and how request, accept and decline short locate check their arguments and pass broker
 * errors back as the reply text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "search_commands.hpp"

namespace quillmar::testing {
namespace {

using LookupTest = CommandTest;

SymbolSearchHit hit(std::optional<std::string> name, std::optional<std::string> description = std::nullopt) {
  SymbolSearchHit h;
  h.id = "1";
  h.name = std::move(name);
  h.description = std::move(description);
  return h;
}

// The order matters: AAL comes before AAPL, so a prefix query for "aa" finds AAL first; "spy" is
// stored in lower case, and SS has no description.
AppState instrument_state() {
  AppState s = account_state();
  Instrument aapl = instrument("AAPL", "1", "Apple Inc.");
  aapl.additional_fields = TextMap{{"VELOCITY_EASY_TO_BORROW", "true"}};
  s.instruments = {instrument("AAL", "2", "American Airlines"), aapl, instrument("spy", "3"), instrument("SS")};
  return s;
}

// Only the upper-case keys in the cases count; the value must be exactly "true" for ETB, so "TRUE"
// gives HTB.
TEST(BorrowStatus, FromAdditionalFields) {
  struct Case {
    std::optional<TextMap> fields;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases{
      {TextMap{{"VELOCITY_EASY_TO_BORROW", "true"}}, "ETB"},
      {TextMap{{"VELOCITY_EASY_TO_BORROW", "false"}}, "HTB"},
      {TextMap{{"EASY_TO_BORROW", "TRUE"}}, "HTB"},
      {TextMap{{"easy_to_borrow", "true"}}, std::nullopt},
      {TextMap{}, std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app::borrow_status_from_fields(c.fields), c.status);
}

TEST_F(LookupTest, SearchFindsLocalInstrumentsWithoutTheBroker) {
  struct Case {
    std::string query;
    std::string reply;
  };
  // A reply without borrow_status is one whose instrument has no borrow field; the empty query
  // matches the first instrument.
  const std::vector<Case> cases{
      {"aapl", R"({"symbol":"AAPL","description":"Apple Inc.","borrow_status":"ETB"})"},
      {"aa", R"({"symbol":"AAL","description":"American Airlines"})"},
      // The exact pass compares the stored symbol unchanged; the prefix pass upper-cases it.
      {"spy", R"({"symbol":"spy","description":""})"},
      {"", R"({"symbol":"AAL","description":"American Airlines"})"},
      // One character may become two when upper-cased.
      {"\u00df", R"({"symbol":"SS","description":""})"},
  };
  start_connected(instrument_state());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(harness_->invoke("search_symbol", R"({"query":")" + c.query + R"("})"),
              (CommandReply{true, true, c.reply}));
  }
  // Every case was answered locally, so the broker's search was never called.
  EXPECT_TRUE(broker_->calls(BrokerOp::SearchSymbol).empty());
}

TEST_F(LookupTest, SearchAsksTheBrokerWhenTheStateHasNothing) {
  struct Case {
    std::string name;
    Result<std::vector<SymbolSearchHit>> hits;
    Result<Instrument> details;
    CommandReply reply;
  };
  Instrument ibm = instrument("IBM", "9");
  ibm.additional_fields = TextMap{{"X_EASY_TO_BORROW", "false"}};
  // An exact name among the hits wins, otherwise the first hit; with no hits or a failed search,
  // the details answer is used, with its borrow status.
  const std::vector<Case> cases{
      {"exact hit wins", std::vector<SymbolSearchHit>{hit("IBMX"), hit("IBM", "International")}, ibm,
       {true, true, R"({"symbol":"IBM","description":"International"})"}},
      {"else the first", std::vector<SymbolSearchHit>{hit("IBMX", "x"), hit("IBMY")}, ibm,
       {true, true, R"({"symbol":"IBMX","description":"x"})"}},
      {"hit without a name", std::vector<SymbolSearchHit>{hit(std::nullopt)}, ibm,
       {true, true, R"({"symbol":"","description":""})"}},
      {"no hits, details", std::vector<SymbolSearchHit>{}, ibm,
       {true, true, R"({"symbol":"IBM","description":"","borrow_status":"HTB"})"}},
      {"search fails, details", fail(BrokerError::http("503")), ibm,
       {true, true, R"({"symbol":"IBM","description":"","borrow_status":"HTB"})"}},
      {"nothing anywhere", std::vector<SymbolSearchHit>{}, fail(BrokerError::http("404")), {true, true, "null"}},
  };
  start_connected();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    broker_->search_results(c.hits);
    broker_->instrument(c.details);
    EXPECT_EQ(harness_->invoke("search_symbol", R"({"query":"ibm"})"), c.reply);
    // The query is sent upper-cased.
    EXPECT_EQ(broker_->args_of(BrokerOp::SearchSymbol).back(), std::vector<std::string>{"IBM"});
    // Drop a details answer the case did not use.
    if (c.hits && !c.hits->empty()) (void)broker_->get_instrument_info("unused");
  }
}

TEST_F(LookupTest, SearchDebugLines) {
  DebugLinesOn debug;
  start_connected(instrument_state());
  lines_.clear();
  broker_->search_results(fail(BrokerError::http("503")));
  EXPECT_EQ(harness_->invoke("search_symbol", R"({"query":"aapl"})").ok, true);
  EXPECT_EQ(harness_->invoke("search_symbol", R"({"query":"ibm"})").text, "null");
  EXPECT_EQ(lines_.raw(), (std::vector<std::string>{
                              "[search] looking for 'AAPL' in 4 local instruments",
                              "[search] found locally: Some(\"AAPL\") additionalFields=Some({\"VELOCITY_EASY_TO_BORROW\": "
                              "\"true\"})",
                              "[search] looking for 'IBM' in 4 local instruments",
                              "[search] not found locally, falling back to REST",
                              "[search] /api/suggest failed: HTTP error: 503, trying /api/instruments/info",
                              "[search] REST get_instrument_info failed: HTTP error: 404 Not Found",
                          }));
}

// Before any connect even a local hit is "Not connected"; after a disconnect the kept instruments
// still answer, but a miss that would need the broker does not.
TEST_F(LookupTest, SearchAfterADisconnect) {
  auto& h = start();
  EXPECT_EQ(h.invoke("search_symbol", R"({"query":"aapl"})").text, "Not connected");
  start_connected(instrument_state());
  EXPECT_EQ(harness_->invoke("disconnect").text, "null");
  EXPECT_TRUE(harness_->invoke("search_symbol", R"({"query":"aapl"})").ok);
  EXPECT_EQ(harness_->invoke("search_symbol", R"({"query":"zzz"})").text, "Not connected");
}

TEST_F(LookupTest, SubscribeQuotes) {
  auto& h = start();
  EXPECT_EQ(h.invoke("subscribe_quotes", R"({"symbols":[]})").text, "Not connected");
  start_connected();
  EXPECT_EQ(harness_->invoke("subscribe_quotes", R"({"symbols":[]})"), (CommandReply{true, true, "null"}));
  // Symbols reach the broker exactly as given, with neither de-duplication nor upper-casing.
  EXPECT_EQ(harness_->invoke("subscribe_quotes", R"({"symbols":["aapl","AAPL","aapl"]})").text, "null");
  EXPECT_EQ(broker_->args_of(BrokerOp::SubscribeQuotes),
            (std::vector<std::vector<std::string>>{{"[]"}, {"[aapl,AAPL,aapl]"}}));
  broker_->status(BrokerOp::SubscribeQuotes, fail(BrokerError::websocket("closed")));
  EXPECT_EQ(harness_->invoke("subscribe_quotes", R"({"symbols":["X"]})").text,
            "Subscribe failed: WebSocket error: closed");
  // A wrong argument type is refused with an error naming the argument and the command.
  EXPECT_EQ(harness_->invoke("subscribe_quotes", R"({"symbols":"X"})").text,
            "invalid argument `symbols` of command `subscribe_quotes`: invalid type: a string, expected a sequence");
}

TEST_F(LookupTest, ShortLocateCommands) {
  auto& h = start();
  // Destinations answer "[]" without a connection; accept and decline need one.
  EXPECT_EQ(h.invoke("get_short_locate_destinations"), (CommandReply{true, true, "[]"}));
  for (const char* command : {"accept_short_locate", "decline_short_locate"}) {
    EXPECT_EQ(h.invoke(command, R"({"locateId":"L1"})").text, "Not connected");
  }
  start_connected();
  EXPECT_EQ(harness_->invoke("get_short_locate_destinations").text, "[]");

  struct Case {
    std::string args;
    std::string reply;
    std::vector<std::string> sent;  // empty: the broker is not called
  };
  // Symbols are upper-cased, so "ß" becomes "SS"; quantity and destination pass unchecked, so
  // zero, negative and empty values go through, while any float, even 1e2, is refused before the
  // broker is called.
  const std::vector<Case> cases{
      {R"({"symbol":"abc","quantity":100,"destination":"LOC1"})", "null", {"ABC", "100", "LOC1"}},
      {R"({"symbol":"stra\u00dfe","quantity":0,"destination":"x"})", "null", {"STRASSE", "0", "x"}},
      {R"({"symbol":"A","quantity":-5,"destination":""})", "null", {"A", "-5", ""}},
      {R"({"symbol":"A","quantity":100.5,"destination":"D"})",
       "invalid argument `quantity` of command `request_short_locate`: invalid type: a floating point number, expected "
       "i64",
       {}},
      {R"({"symbol":"A","quantity":1e2,"destination":"D"})",
       "invalid argument `quantity` of command `request_short_locate`: invalid type: a floating point number, expected "
       "i64",
       {}},
      {R"({"symbol":"A","quantity":100})", "missing required argument `destination` of command `request_short_locate`",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    size_t before = broker_->calls(BrokerOp::RequestShortLocate).size();
    EXPECT_EQ(harness_->invoke("request_short_locate", c.args).text, c.reply);
    auto sent = broker_->args_of(BrokerOp::RequestShortLocate);
    EXPECT_EQ(sent.size(), before + (c.sent.empty() ? 0 : 1));
    if (!c.sent.empty()) {
      EXPECT_EQ(sent.back(), c.sent);
    }
  }

  // A broker failure comes back as ok=false, with the error text as the reply.
  broker_->status(BrokerOp::AcceptShortLocate, fail(BrokerError::http("Short locate not supported")));
  broker_->status(BrokerOp::DeclineShortLocate, fail(BrokerError::http("Short locate decline rejected: gone")));
  EXPECT_EQ(harness_->invoke("accept_short_locate", R"({"locateId":"L1"})"),
            (CommandReply{true, false, "HTTP error: Short locate not supported"}));
  EXPECT_EQ(harness_->invoke("decline_short_locate", R"({"locateId":"L1"})").text,
            "HTTP error: Short locate decline rejected: gone");
  EXPECT_EQ(harness_->invoke("decline_short_locate", R"({"locateId":"L2"})").text, "null");
  EXPECT_EQ(broker_->args_of(BrokerOp::DeclineShortLocate).back(), std::vector<std::string>{"L2"});
}

}  // namespace
}  // namespace quillmar::testing
