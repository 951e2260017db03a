#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/push/framing.hpp"
#include "push_support.hpp"

namespace quillmar::dxtrade {
namespace {

using test::as;

constexpr const char* kId = "0b5a3c1e-7f2d-4e8a-9c6b-1d2e3f4a5b6c";
constexpr const char* kId2 = "ffffffff-0000-1111-2222-333333333333";

// The type texts of a frame's messages, in order.
std::vector<std::string> types(const PushFrameContent& c) {
  std::vector<std::string> out;
  for (const auto& m : c.messages) {
    if (const auto* u = std::get_if<msg::Unhandled>(&m)) {
      out.push_back(u->type);
    } else {
      out.push_back("#" + std::to_string(m.index()));
    }
  }
  return out;
}

// A message with its size prefix in UTF-16 code units, as the platform writes it.
std::string prefixed(std::string_view message) {
  size_t units = 0;
  for (unsigned char b : message) {
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return std::to_string(units) + "|" + std::string(message);
}

TEST(PushFraming, PiecesOfTheHandshakeAndJunk) {
  struct Case {
    std::string frame;
    std::optional<std::string> tracking_id;
    std::vector<std::string> types;
  } cases[] = {
      {"", std::nullopt, {}},
      {"|||", std::nullopt, {}},
      {std::string("36|") + kId + "|0|X|", kId, {}},
      {std::string(kId) + "|" + kId2, kId, {}},
      // 'g' is no hex digit: not an id, and not JSON either.
      {"0b5a3c1e-7f2d-4e8a-9c6b-1d2e3f4a5b6g", std::nullopt, {}},
      {std::string(kId) + "|12|{\"type\":\"A\"}", kId, {"A"}},
      {"5|true|-3|\"s\"|123abc", std::nullopt, {}},
      {R"({"accountId":"A"}|{"type":5}|{"type":"B"})", std::nullopt, {"B"}},
      {R"({"type":"A"}|{"type":"B"}|{"type":"C"})", std::nullopt, {"A", "B", "C"}},
      // Broken pieces before a message do not take it with them.
      {R"(12|abc|{"type":"A"}|5|)", std::nullopt, {"A"}},
      {R"({abc|{"type":"A"})", std::nullopt, {"A"}},
      {R"({"abc|{"type":"A"})", std::nullopt, {"A"}},
      {R"({"type":"A","type":"B"}|{"type":"C"})", std::nullopt, {"C"}},
      {R"(  {"type":"A"}  |7)", std::nullopt, {"A"}},
      {R"({"type":"A"}12)", std::nullopt, {"A"}},
      // Size prefixes that do not match the message still find it.
      {R"(5|{"type":"A"})", std::nullopt, {"A"}},
      {R"(40|{"type":"A"})", std::nullopt, {"A"}},
      {R"(24|{"type":"A"}{"type":"B"})", std::nullopt, {"A", "B"}},
      {R"(13|{"type":"A"} |5)", std::nullopt, {"A"}},
      {R"(12|{"type":5}|{"type":"B"})", std::nullopt, {"B"}},
  };
  for (const auto& c : cases) {
    auto content = parse_push_frame(c.frame);
    EXPECT_EQ(content.tracking_id, c.tracking_id) << c.frame;
    EXPECT_EQ(types(content), c.types) << c.frame;
  }
}

TEST(PushFraming, ReadsOneOrdersMessageAfterItsSizePrefix) {
  auto content = parse_push_frame(prefixed(R"({"type":"ORDERS","accountId":"A1","body":[{"orderId":"7"}]})"));
  ASSERT_EQ(content.messages.size(), 1u);
  const auto& orders = as<msg::Orders>(content.messages[0]);
  EXPECT_EQ(orders.account_id, "A1");
  ASSERT_EQ(orders.orders.size(), 1u);
  EXPECT_EQ(orders.orders[0].order_id, "7");
  EXPECT_FALSE(content.tracking_id);
}

TEST(PushFraming, MessagesBackToBackAndBarsInStringsAllRead) {
  std::string frame = prefixed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"A|1"}})") +
                      prefixed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":"B"}})") +
                      prefixed(R"(["ACCOUNT_SWITCHED",null,{"accountId":"|C|"}])");
  auto content = parse_push_frame(frame);
  ASSERT_EQ(content.messages.size(), 3u);
  EXPECT_EQ(as<msg::AccountSwitched>(content.messages[0]).account_id, "A|1");
  EXPECT_EQ(as<msg::AccountSwitched>(content.messages[1]).account_id, "B");
  EXPECT_EQ(as<msg::AccountSwitched>(content.messages[2]).account_id, "|C|");
}

TEST(PushFraming, MessageSplitAcrossFramesIsCompletedByTheNextFrame) {
  // Multi-byte text makes the byte count exceed the UTF-16 count the prefix gives: é is two bytes
  // and one unit, 😀 four bytes and two units.
  std::string id = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9|\xF0\x9F\x98\x80xyz";
  std::string whole = prefixed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + id + R"("}})") +
                      prefixed(R"({"type":"B"})");
  std::string first_message_end = "\"}}";
  size_t split = whole.find(first_message_end) - 2;  // inside the text, after every multi-byte character

  for (size_t parts : {2u, 3u}) {
    PushFrameDecoder decoder;
    std::vector<std::string> frames;
    if (parts == 2) {
      frames = {whole.substr(0, split), whole.substr(split)};
    } else {
      frames = {whole.substr(0, 10), whole.substr(10, split - 10), whole.substr(split)};
    }
    std::vector<PushMessage> got;
    for (size_t i = 0; i < frames.size(); ++i) {
      auto content = decoder.feed(frames[i]);
      if (i + 1 < frames.size()) {
        EXPECT_TRUE(content.messages.empty());
        EXPECT_GT(decoder.pending_bytes(), 0u);
      }
      for (auto& m : content.messages) got.push_back(std::move(m));
    }
    ASSERT_EQ(got.size(), 2u) << parts;
    EXPECT_EQ(as<msg::AccountSwitched>(got[0]).account_id, id);
    EXPECT_EQ(as<msg::Unhandled>(got[1]).type, "B");
    EXPECT_EQ(decoder.pending_bytes(), 0u);
  }

  // One frame on its own keeps nothing: the cut message is lost, the next one still reads.
  EXPECT_TRUE(parse_push_frame(whole.substr(0, split)).messages.empty());
  EXPECT_EQ(types(parse_push_frame(whole.substr(split))), std::vector<std::string>{"B"});
}

TEST(PushFraming, EveryMessageReadsWhereverTheFramesAreCut) {
  // Account ids with the characters that trip a naive cut: bars, quotes, escapes, braces and
  // multi-byte text.
  const std::vector<std::string> parts = {"a", "|", "\\\"", "\\\\", "{", "]", "\xC3\xA9", "\xF0\x9F\x98\x80", "12|", " "};
  std::mt19937 rng(20261214);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> ids;
    std::string stream;
    int count = 1 + static_cast<int>(rng() % 4);
    for (int m = 0; m < count; ++m) {
      std::string id;
      for (int k = static_cast<int>(rng() % 8); k > 0; --k) id += parts[rng() % parts.size()];
      std::string json_id = id;
      // The text as it stands inside the JSON string, and the value it reads back as.
      std::string value;
      for (size_t i = 0; i < json_id.size(); ++i) {
        if (json_id[i] == '\\' && i + 1 < json_id.size()) ++i;
        value += json_id[i];
      }
      ids.push_back(value);
      stream += prefixed(R"({"type":"ACCOUNT_SWITCHED","body":{"accountId":")" + json_id + R"("}})");
    }
    PushFrameDecoder decoder;
    std::vector<std::string> got;
    size_t pos = 0;
    while (pos < stream.size()) {
      size_t len = 1 + rng() % 40;
      for (auto& m : decoder.feed(std::string_view(stream).substr(pos, len)).messages) {
        got.push_back(as<msg::AccountSwitched>(m).account_id);
      }
      pos += len;
    }
    EXPECT_EQ(got, ids) << stream;
    EXPECT_EQ(decoder.pending_bytes(), 0u);
  }
}

TEST(PushFraming, SizePrefixCutByTheFrameEnd) {
  struct Case {
    std::vector<std::string> frames;
    std::vector<std::string> types;
  } cases[] = {
      {{"1", R"(2|{"type":"A"})"}, {"A"}},
      {{"12|", R"({"type":"A"})"}, {"A"}},
      {{R"({"type":"A"}2)", R"(0|{"type":"B","x":12})"}, {"A", "B"}},
      {{"12| ", "", R"({"type":"A"})"}, {"A"}},
      {{"36|", std::string(kId) + "|0|X|"}, {}},
      // Digits followed by a message of their own were a whole numeric piece.
      {{"5", R"({"type":"B"})"}, {"B"}},
  };
  for (const auto& c : cases) {
    PushFrameDecoder decoder;
    std::vector<std::string> got;
    for (const auto& f : c.frames) {
      auto t = types(decoder.feed(f));
      got.insert(got.end(), t.begin(), t.end());
    }
    EXPECT_EQ(got, c.types) << c.frames[0];
  }
}

TEST(PushFraming, BrokenPartialMessagesAreDroppedAndLaterFramesStillRead) {
  {
    // The size prefix runs out without the value closing: no message, and nothing kept.
    PushFrameDecoder decoder;
    EXPECT_TRUE(decoder.feed(R"(8|{"a":")").messages.empty());
    EXPECT_GT(decoder.pending_bytes(), 0u);
    EXPECT_TRUE(decoder.feed("bbbbbbbbbbbb").messages.empty());
    EXPECT_EQ(decoder.pending_bytes(), 0u);
    EXPECT_EQ(types(decoder.feed(R"(12|{"type":"C"})")), std::vector<std::string>{"C"});
  }
  {
    // The continuation breaks the value with a "|" outside a string: the rest of the frame reads.
    PushFrameDecoder decoder;
    EXPECT_TRUE(decoder.feed(R"(50|{"a":")").messages.empty());
    EXPECT_EQ(types(decoder.feed(R"(x"zzz|{"type":"B"})")), std::vector<std::string>{"B"});
    EXPECT_EQ(decoder.pending_bytes(), 0u);
  }
  {
    // A frame that ends inside a message whose prefix the frame already satisfies is junk.
    PushFrameDecoder decoder;
    EXPECT_TRUE(decoder.feed(R"(3|{"type":"A")").messages.empty());
    EXPECT_EQ(decoder.pending_bytes(), 0u);
  }
}

TEST(PushFraming, PendingMessageOverTheCapIsDropped) {
  PushFrameDecoder decoder(64);
  EXPECT_TRUE(decoder.feed(R"(200|{"type":"A","body":"xxxx)").messages.empty());
  EXPECT_GT(decoder.pending_bytes(), 0u);
  EXPECT_TRUE(decoder.feed(std::string(50, 'x')).messages.empty());
  EXPECT_EQ(decoder.pending_bytes(), 0u);
  // The cut-off tail is junk; a message after it still reads.
  EXPECT_EQ(types(decoder.feed(R"("}|15|{"type":"B"})")), std::vector<std::string>{"B"});

  // A first piece already over the cap is not kept either.
  PushFrameDecoder small(8);
  EXPECT_TRUE(small.feed(R"(200|{"type":"A","body":")").messages.empty());
  EXPECT_EQ(small.pending_bytes(), 0u);
}

TEST(PushFraming, TrackingIdOnlyFromThePiecesOfThisFrame) {
  PushFrameDecoder decoder;
  EXPECT_EQ(decoder.feed(std::string("36|") + kId + "|0|X|").tracking_id, kId);
  auto next = decoder.feed(std::string("36|") + kId2 + "|" + R"(12|{"type":"A"})");
  EXPECT_EQ(next.tracking_id, kId2);
  EXPECT_EQ(types(next), std::vector<std::string>{"A"});
}

}  // namespace
}  // namespace quillmar::dxtrade
