/*
 * Tests the page-call reader and the reply and event writers. Each case table runs read_page_call
 * and compares the id text, the command and the argument JSON on success. On refusal it compares
 * the id, the command and the reason. The refusal cases decide whether a call can still be
 * answered and whose wording the error takes.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "bridge.hpp"

namespace quillmar::gui {
namespace {

TEST(PageCall, ReadsCallsAndArgumentsAsTheCommandLayerTakesThem) {
  struct Case {
    std::string message;
    std::string id_json;
    std::string command;
    std::string args_json;
  };
  const Case cases[] = {
      {R"({"id":"k3-1","cmd":"place_order","args":{"symbol":"AAPL","quantity":100,"price":null}})", R"("k3-1")",
       "place_order", R"({"price":null,"quantity":100,"symbol":"AAPL"})"},
      {R"({"id":7,"cmd":"get_state"})", "7", "get_state", "{}"},
      {R"({"cmd":"refresh","args":null,"id":"x"})", R"("x")", "refresh", "{}"},
      {R"({"id":"u","cmd":"search_symbol","args":{"query":"\u00e9\ud83d\ude00"}})", R"("u")", "search_symbol",
       "{\"query\":\"\xc3\xa9\xf0\x9f\x98\x80\"}"},
      {R"({"id":"n","cmd":"Connect","args":{}})", R"("n")", "Connect", "{}"},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(c.message);
    ASSERT_TRUE(call) << c.message << ": " << call.error().message;
    EXPECT_EQ(call->id_json, c.id_json);
    EXPECT_EQ(call->command, c.command);
    EXPECT_EQ(call->args_json, c.args_json);
  }
}

TEST(PageCall, RefusesMalformedCallsAndAnswersThoseWithAnId) {
  struct Case {
    std::string message;
    std::optional<std::string> id_json;  // set: the call is rejected with the message
    std::string reason;
  };
  // Bad args or cmd keep the id, so the call is answered. A missing, negative, fractional or
  // object id, or one longer than kMaxCallIdBytes, gives no id. So does a top level that is not an
  // object.
  const Case cases[] = {
      {R"({"id":"a","cmd":"refresh","args":[1]})", R"("a")", "Invalid invoke: `args` must be an object"},
      {R"({"id":"a","cmd":"refresh","args":"x"})", R"("a")", "Invalid invoke: `args` must be an object"},
      {R"({"id":"a","args":{}})", R"("a")", "Invalid invoke: `cmd` must be a string"},
      {R"({"id":2,"cmd":7})", "2", "Invalid invoke: `cmd` must be a string"},
      {R"({"cmd":"refresh"})", std::nullopt, "message without a usable id"},
      {R"({"id":-1,"cmd":"refresh"})", std::nullopt, "message without a usable id"},
      {R"({"id":1.5,"cmd":"refresh"})", std::nullopt, "message without a usable id"},
      {R"({"id":{},"cmd":"refresh"})", std::nullopt, "message without a usable id"},
      {R"({"id":")" + std::string(kMaxCallIdBytes + 1, 'i') + R"(","cmd":"refresh"})", std::nullopt,
       "message without a usable id"},
      {R"(["id","cmd"])", std::nullopt, "message is not an object"},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(c.message);
    // Only a prefix of the message is printed, so the oversized-id case stays readable.
    ASSERT_FALSE(call) << c.message.substr(0, 80);
    EXPECT_EQ(call.error().id_json, c.id_json) << c.message.substr(0, 80);
    EXPECT_EQ(call.error().message.substr(0, c.reason.size()), c.reason) << c.message.substr(0, 80);
  }
}

// The outer message is read the way the command layer reads arguments: a second value for a key
// would otherwise replace the first on its way to the broker (BUY 1 becoming SELL 5000).
TEST(PageCall, RefusesAKeyGivenTwiceAtEveryLevel) {
  struct Case {
    std::string message;
    std::optional<std::string> id_json;
    std::optional<std::string> command;  // set: the fault lies in this command's arguments
    std::string reason;
  };
  // A duplicate anywhere inside args, even in an object within an array, names the command, so its
  // argument reader words the error. A duplicate in cmd, in args itself or in another field
  // outside args names no command.
  const Case cases[] = {
      {R"({"id":"d1","cmd":"place_order","args":{"symbol":"AAPL","side":"BUY","quantity":1,"side":"SELL","quantity":5000}})",
       R"("d1")", "place_order", "duplicate field `side`"},
      {R"({"id":"d2","cmd":"save_config","args":{"config":{"theme":"dark","theme":"metal"}}})", R"("d2")",
       "save_config", "duplicate field `theme`"},
      {R"({"id":"d3","args":{"a":[{"k":1,"k":2}]},"cmd":"refresh"})", R"("d3")", "refresh", "duplicate field `k`"},
      {R"({"id":"d4","cmd":"get_state","cmd":"place_order","args":{}})", R"("d4")", std::nullopt,
       "Invalid invoke: duplicate field `cmd`"},
      {R"({"id":"d5","cmd":"place_order","args":{"side":"BUY"},"args":{"side":"SELL"}})", R"("d5")", std::nullopt,
       "Invalid invoke: duplicate field `args`"},
      {R"({"id":"d6","cmd":"refresh","extra":{"k":1,"k":2}})", R"("d6")", std::nullopt,
       "Invalid invoke: duplicate field `k`"},
      {R"({"id":7,"id":7,"cmd":"refresh"})", "7", std::nullopt, "Invalid invoke: duplicate field `id`"},
      // Two different ids: either answer could settle the wrong call.
      {R"({"id":7,"id":8,"cmd":"refresh"})", std::nullopt, std::nullopt, "Invalid invoke: duplicate field `id`"},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(c.message);
    ASSERT_FALSE(call) << c.message << " read as " << call->args_json;
    EXPECT_EQ(call.error().id_json, c.id_json) << c.message;
    EXPECT_EQ(call.error().command, c.command) << c.message;
    EXPECT_EQ(call.error().message, c.reason) << c.message;
  }
}

// Every call is answered once: a message refused for its size, depth or syntax is still answered
// when its id was read before the fault (the page's bridge writes the id first).
TEST(PageCall, AnswersACallRefusedForSizeDepthOrSyntaxByItsId) {
  // big alone already fills kMaxPageMessageBytes, so any message wrapping it is over the limit.
  const std::string big(kMaxPageMessageBytes, 'x');
  const std::string deep = std::string(kMaxPageMessageDepth, '[') + std::string(kMaxPageMessageDepth, ']');
  struct Case {
    std::string message;
    std::optional<std::string> id_json;
    std::optional<std::string> command;
    std::string reason;  // prefix
  };
  // The id is kept when it comes before the oversized text and lost when it comes after. The depth
  // fault inside args is worded without the "Invalid invoke" prefix because it names the command.
  // An id found only inside an array, or after a missing comma, is not read.
  const Case cases[] = {
      {R"({"id":"big","cmd":"place_order","args":{"symbol":")" + big + R"("}})", R"("big")", std::nullopt,
       "Invalid invoke: message larger than 1 MiB"},
      {R"({"cmd":"place_order","args":{"symbol":")" + big + R"("},"id":"late"})", std::nullopt, std::nullopt,
       "Invalid invoke: message larger than 1 MiB"},
      {std::string(kMaxPageMessageBytes + 1, ' '), std::nullopt, std::nullopt,
       "Invalid invoke: message larger than 1 MiB"},
      {R"({"id":"deep","cmd":"refresh","args":{"a":)" + deep + "}}", R"("deep")", "refresh",
       "recursion limit exceeded"},
      {R"({"x":)" + deep + R"(,"id":"deep2","cmd":"refresh"})", R"("deep2")", std::nullopt,
       "Invalid invoke: recursion limit exceeded"},
      {R"({"id":"cut","cmd":"refresh","args":{)", R"("cut")", std::nullopt, "Invalid invoke: unreadable message: "},
      {R"({"id":"a","cmd":"x","args":{"s":"\ud800"}})", R"("a")", std::nullopt,
       "Invalid invoke: unreadable message: "},
      {R"({"id":3,"cmd":"refresh",})", "3", std::nullopt, "Invalid invoke: unreadable message: "},
      {R"({"cmd":"refresh" "id":"after"})", std::nullopt, std::nullopt, "Invalid invoke: unreadable message: "},
      {"not json", std::nullopt, std::nullopt, "Invalid invoke: unreadable message: "},
      {R"([{"id":"nested"}, 1 2])", std::nullopt, std::nullopt, "Invalid invoke: unreadable message: "},
  };
  for (const auto& c : cases) {
    auto call = read_page_call(c.message);
    ASSERT_FALSE(call) << c.message.substr(0, 80);
    EXPECT_EQ(call.error().id_json, c.id_json) << c.message.substr(0, 80);
    EXPECT_EQ(call.error().command, c.command) << c.message.substr(0, 80);
    EXPECT_EQ(call.error().message.substr(0, c.reason.size()), c.reason) << c.message.substr(0, 80);
  }
}

TEST(PageMessages, RepliesAndEventsCarryTheirJsonAsValues) {
  // The reply's id and value are spliced in as raw JSON, while the error text is escaped as a JSON
  // string. An empty value text becomes null.
  EXPECT_EQ(reply_message(R"("k-1")", true, R"({"connected":false,"account":null,"state":null})"),
            R"({"kind":"reply","id":"k-1","ok":true,"value":{"connected":false,"account":null,"state":null}})");
  EXPECT_EQ(reply_message("4", true, ""), R"({"kind":"reply","id":4,"ok":true,"value":null})");
  EXPECT_EQ(reply_message(R"("k-2")", false, "Command \"x\"\n</script> not found"),
            R"({"kind":"reply","id":"k-2","ok":false,"error":"Command \"x\"\n</script> not found"})");
  EXPECT_EQ(event_message("state-update", R"({"state":{}})"),
            R"({"kind":"event","event":"state-update","payload":{"state":{}}})");
  // An empty payload text becomes null, just as an empty reply value does.
  EXPECT_EQ(event_message("hotkeys-updated", ""), R"({"kind":"event","event":"hotkeys-updated","payload":null})");
}

}  // namespace
}  // namespace quillmar::gui
