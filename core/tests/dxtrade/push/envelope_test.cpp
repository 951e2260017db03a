/*
 * Tests read_ws_envelope, which takes exactly one JSON value: either an object with a text type
 * and optional accountId and body, or an array of one to three elements in that order. Missing
 * parts read as null. Duplicate keys at any depth, trailing data, wrong types and deep nesting are
 * rejected.
 */
#include <string>

#include <gtest/gtest.h>

#include "dxtrade/push/envelope.hpp"
#include "push_support.hpp"

namespace quillmar::dxtrade {
namespace {

using test::J;

// Key order is free and extra keys are ignored, and a numeric accountId stays a JSON number.
TEST(WsEnvelope, ReadsObjectAndArrayForms) {
  struct Case {
    std::string text;
    std::string type;
    std::string account_id;  // JSON text
    std::string body;        // JSON text
  } cases[] = {
      {R"({"type":"ORDERS","accountId":"A1","body":[]})", "ORDERS", R"("A1")", "[]"},
      {R"({"body":{"k":1},"extra":[{"x":1}],"accountId":12345,"type":"QUOTE"})", "QUOTE", "12345", R"({"k":1})"},
      {R"({"type":"X"})", "X", "null", "null"},
      {R"( ["X", 5, {"a":[1,2]}] )", "X", "5", R"({"a":[1,2]})"},
      {R"(["X"])", "X", "null", "null"},
      {R"(["X",null])", "X", "null", "null"},
  };
  for (const auto& c : cases) {
    auto e = read_ws_envelope(c.text);
    ASSERT_TRUE(e) << c.text << ": " << e.error().message;
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->account_id, J(c.account_id)) << c.text;
    EXPECT_EQ(e->body, J(c.body)) << c.text;
  }
}

TEST(WsEnvelope, RejectsWhatIsNoEnvelope) {
  const std::string unreadable[] = {
      "",
      "[]",
      R"(["X",1,2,3])",
      R"({"accountId":"A"})",
      R"({"type":5})",
      R"({"type":null})",
      R"([5])",
      R"({"type":"X","type":"Y"})",
      R"({"type":"X","body":{"a":1,"a":2}})",
      R"({"type":"X"} 5)",
      R"({"type":"X"}{"type":"Y"})",
      "true",
      "-5",
      R"("X")",
      R"({"type":"X")",
  };
  for (const auto& text : unreadable) EXPECT_FALSE(read_ws_envelope(text)) << text;
}

// The envelope object counts as the first level, so a body with 127 levels is the deepest
// accepted.
TEST(WsEnvelope, NestingUpTo128LevelsReads) {
  auto nested = [](int body_depth) {
    return R"({"type":"X","body":)" + std::string(body_depth, '[') + std::string(body_depth, ']') + "}";
  };
  EXPECT_TRUE(read_ws_envelope(nested(127)));  // the envelope object is the 128th level
  EXPECT_FALSE(read_ws_envelope(nested(128)));
}

}  // namespace
}  // namespace quillmar::dxtrade
