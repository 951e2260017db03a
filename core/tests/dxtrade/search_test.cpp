/*
 * Tests symbol search and instrument lookup. read_suggest_response parses a suggest body into a
 * root holding a suggests list, and suggest_hit turns each item into a SymbolSearchHit. The Search
 * tests go through the broker, which sends GET requests to the fake platform and reports failures
 * as BrokerError values of kind Io or Http. Each test enqueues replies on fake before calling the
 * broker, and the calls receive those replies in the order they were enqueued.
 */
#include "broker_fixture.hpp"

namespace quillmar::dxtrade {
namespace {

using testing::FakeReply;

TEST(SuggestReply, ReadsHitsByTheRecordRules) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<SymbolSearchHit> hits;
  };
  // The numeric id 12345 must come out as the text "12345".
  SymbolSearchHit a1{"12345", "AAPL", "Apple", "STOCK", "XNAS", 0.01};
  // The integer tickSize 1 reads as 1.0. Fields not sent are nullopt, and the unknown "extra"
  // member is ignored.
  SymbolSearchHit a2{"AAPL.X", "AAPL", std::nullopt, std::nullopt, std::nullopt, 1.0};
  const Case cases[] = {
      {"two hits with one name, in order",
       R"({"root":{"suggests":[{"id":12345,"name":"AAPL","description":"Apple","type":"STOCK","exchange":"XNAS","tickSize":0.01},
                               {"id":"AAPL.X","name":"AAPL","tickSize":1,"extra":{"x":[1]}}]}})",
       {a1, a2}},
      {"empty object", "{}", {}},
      {"root without suggests", R"({"root":{}})", {}},
      {"empty suggests", R"({"root":{"suggests":[]}})", {}},
      {"nulls are absent", R"({"root":{"suggests":[{"id":null,"name":null,"tickSize":null}]}})", {SymbolSearchHit{}}},
      {"array forms", R"([[[[7,"X","d","ETF","E",0.5]]]])", {SymbolSearchHit{"7", "X", "d", "ETF", "E", 0.5}}},
      {"object id as compact text", R"({"root":{"suggests":[{"id":{"b":1,"a":[2]}}]}})",
       {SymbolSearchHit{R"({"a":[2],"b":1})", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}},
      {"white space after the value", "{}  \n", {}},
  };
  // Every body must parse. The hits are compared in order, so a reordering fails the case.
  for (const auto& c : cases) {
    auto r = read_suggest_response(c.body);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    std::vector<SymbolSearchHit> hits;
    for (const auto& item : r->root.suggests) hits.push_back(suggest_hit(item));
    EXPECT_EQ(hits, c.hits) << c.name;
  }
}

// Each body must fail, and the error message must contain the mention. An empty mention only
// demands failure, since find("") always returns 0.
TEST(SuggestReply, RefusesWhatDoesNotFit) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"root":null})", "MultiAssetRoot"},
      {R"({"root":{"suggests":null}})", "sequence"},
      {R"({"root":{"suggests":["AAPL"]}})", "DxTradeSuggest"},
      {R"({"root":{"suggests":[{"name":5}]}})", ""},
      {R"({"root":{"suggests":[{"name":true}]}})", ""},
      {R"({"root":{"suggests":[{"tickSize":"0.01"}]}})", ""},
      {R"({"root":{"suggests":[{"name":"A","name":"B"}]}})", "duplicate field `name`"},
      {R"({"root":{},"root":{}})", "duplicate field `root`"},
      {R"([{}, 1])", "MultiAssetSuggestResponse"},
      {"\"text\"", "MultiAssetSuggestResponse"},
      {"{} {}", ""},
      {"<html>error</html>", ""},
  };
  for (const auto& [body, mention] : cases) {
    auto r = read_suggest_response(body);
    ASSERT_FALSE(r) << body;
    EXPECT_NE(r.error().message.find(mention), std::string::npos) << body << " -> " << r.error().message;
  }
}

// Adds nothing to BrokerFixture; it gives these broker tests their own suite name.
class Search : public BrokerFixture {};

TEST_F(Search, AsksForStocksAndEtfsWithTheTextAsOneValue) {
  fake.enqueue("GET", "/api/suggest/multiasset",
               FakeReply::json(R"({"root":{"suggests":[{"id":1,"name":"ABC"},{"id":2,"name":"ABC"}]}})"));
  auto broker = make();
  // The text holds a space and an ampersand, which must travel as one percent-encoded parameter.
  auto hits = broker->search_symbol("AB C&D");
  ASSERT_TRUE(hits) << hits.error().display();
  ASSERT_EQ(hits->size(), 2u);
  // Both hits are returned, though they share a name, and their numeric ids become text.
  EXPECT_EQ((*hits)[0].id, "1");
  EXPECT_EQ((*hits)[1].id, "2");

  auto seen = fake.requests_to("GET", "/api/suggest/multiasset");
  ASSERT_EQ(seen.size(), 1u);
  // Space becomes %20 and & becomes %26. instrumentTypes appears twice, and groupBy=NONE follows.
  EXPECT_EQ(seen[0].raw_query(), "text=AB%20C%26D&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE");
  // Decoding the parameter gives back the exact search text.
  EXPECT_EQ(seen[0].query_param("text"), "AB C&D");
  EXPECT_EQ(sent_headers(seen[0]), browser_headers(*broker));
}

// Three replies are queued, and the three searches below receive them in that order.
TEST_F(Search, FailuresAreHttpOrIoErrors) {
  auto broker = make();
  fake.enqueue("GET", "/api/suggest/multiasset", FakeReply::html("<html>maintenance</html>"));
  fake.enqueue("GET", "/api/suggest/multiasset", FakeReply::text("busy", 503));
  FakeReply cut = FakeReply::json(R"({"root":{"suggests":[]}})");
  cut.truncate_body = true;
  fake.enqueue("GET", "/api/suggest/multiasset", cut);

  // An HTML body fails JSON parsing. That gives an Io error whose text starts with the parse
  // prefix; rfind at position 0 tests the prefix.
  auto html = broker->search_symbol("X");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().kind(), BrokerErrorKind::Io);
  EXPECT_EQ(html.error().text().rfind("Failed to read JSON: ", 0), 0u);

  auto busy = broker->search_symbol("X");
  ASSERT_FALSE(busy);
  // A 503 becomes an Http error naming the full URL with its query, followed by the reply body.
  EXPECT_EQ(busy.error(), BrokerError::http("HTTP 503 from " + fake.url("/api/suggest/multiasset") +
                                            "?text=X&instrumentTypes=STOCK&instrumentTypes=ETF&groupBy=NONE: busy"));

  // A body cut short is an Io error without the parse prefix, so it fails while the body is read
  // rather than while it is parsed.
  auto truncated = broker->search_symbol("X");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind(), BrokerErrorKind::Io);
  EXPECT_EQ(truncated.error().text().find("Failed to read JSON"), std::string::npos);
}

// Four replies, taken in order: a normal one, one with only an unknown key, one with a duplicate
// key, and a 404.
TEST_F(Search, InstrumentInfoReadsOneInstrument) {
  fake.enqueue("GET", "/api/instruments/info", FakeReply::json(R"({"id":987,"symbol":"XYZ"})"));
  fake.enqueue("GET", "/api/instruments/info", FakeReply::json(R"({"unknown":1})"));
  fake.enqueue("GET", "/api/instruments/info", FakeReply::json(R"({"symbol":"A","symbol":"B"})"));
  fake.enqueue("GET", "/api/instruments/info", FakeReply::text("no", 404));
  auto broker = make();

  // The space in the symbol must be percent-encoded, as the query check at the end shows.
  auto xyz = broker->get_instrument_info("BRK B");
  ASSERT_TRUE(xyz) << xyz.error().display();
  Instrument expected;
  // The numeric id 987 is stored as the text "987".
  expected.id = "987";
  expected.symbol = "XYZ";
  EXPECT_EQ(*xyz, expected);

  auto empty = broker->get_instrument_info("A");
  ASSERT_TRUE(empty);
  // An unknown key is ignored and every field keeps its default.
  EXPECT_EQ(*empty, Instrument{});

  auto dup = broker->get_instrument_info("A");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind(), BrokerErrorKind::Io);
  // A duplicate key is a parse failure, reported as Io with the parse prefix.
  EXPECT_EQ(dup.error().text().rfind("Failed to read JSON: ", 0), 0u);

  auto missing = broker->get_instrument_info("A");
  ASSERT_FALSE(missing);
  // A 404 is an Http error, unlike the parse failures above.
  EXPECT_EQ(missing.error().kind(), BrokerErrorKind::Http);

  // The reader names the platform's key; the error shows at most 500 characters of it.
  const std::string key(900, 'k');
  // The duplicate key is 900 characters long. The expected length is the prefix plus 500, so the
  // rest of the message is clipped to 500 characters.
  fake.enqueue("GET", "/api/instruments/info", FakeReply::json("{\"" + key + "\":1,\"" + key + "\":2}"));
  auto long_key = broker->get_instrument_info("A");
  ASSERT_FALSE(long_key);
  EXPECT_EQ(long_key.error().text().size(), std::string("Failed to read JSON: ").size() + 500);

  auto seen = fake.requests_to("GET", "/api/instruments/info");
  // Five requests were sent, counting the long-key one.
  ASSERT_EQ(seen.size(), 5u);
  // timezoneOffset and withExDividends are fixed parameters that follow the encoded symbol.
  EXPECT_EQ(seen[0].raw_query(), "symbol=BRK%20B&timezoneOffset=-300&withExDividends=true");
}

}  // namespace
}  // namespace quillmar::dxtrade
