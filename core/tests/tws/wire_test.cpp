/*
 * Tests the TWS wire layer. FrameDecoder splits a byte stream into length-prefixed frames.
 * FieldReader reads NUL-ended fields strictly. FieldWriter and format_double write fields and
 * frames. Input frames are built with FakeTws::frame, and drain pulls out every frame the decoder
 * holds complete.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "testing/fake_tws.hpp"
#include "tws/wire.hpp"

namespace quillmar::tws {
namespace {

using namespace std::string_literals;

using testing::FakeTws;

// next returns an error, a whole frame, or an empty value when the bytes fed so far do not yet
// finish a frame. An error fails the test and ends the drain.
std::vector<std::string> drain(FrameDecoder& d) {
  std::vector<std::string> out;
  while (true) {
    auto f = d.next();
    EXPECT_TRUE(f.has_value());
    if (!f || !*f) return out;
    out.emplace_back(**f);
  }
}

TEST(FrameDecoder, ReassemblesFramesSplitAnywhereAndSeveralPerRead) {
  const std::string stream = FakeTws::frame({"9", "1", "42"}) + FakeTws::frame({"15", "1", "DU1,DU2"}) +
                             FakeTws::frame({"53", "1"});
  // Each payload is its fields, each followed by a NUL. The s suffix keeps the embedded NULs in
  // the string.
  const std::vector<std::string> want = {"9\0" "1\0" "42\0"s, "15\0" "1\0" "DU1,DU2\0"s, "53\0" "1\0"s};
  // All at once.
  FrameDecoder whole;
  whole.feed(stream);
  EXPECT_EQ(drain(whole), want);
  // Byte by byte.
  FrameDecoder bytes;
  std::vector<std::string> got;
  for (char c : stream) {
    bytes.feed(std::string_view(&c, 1));
    // Draining after each byte means each frame must appear exactly at the byte that finishes it.
    for (auto& f : drain(bytes)) got.push_back(f);
  }
  EXPECT_EQ(got, want);
  EXPECT_FALSE(bytes.has_partial());
}

TEST(FrameDecoder, RefusesAnOversizedLengthWithoutWaitingForIt) {
  FrameDecoder d;
  // 16 MiB + 1 announced, nothing behind it.
  d.feed(std::string("\x01\x00\x00\x01", 4));
  auto f = d.next();
  ASSERT_FALSE(f.has_value());
  EXPECT_NE(f.error().text().find("16777217"), std::string::npos);

  FrameDecoder at_limit;
  // Exactly 16777216 is accepted and waits for its payload, so the limit is inclusive.
  at_limit.feed(std::string("\x01\x00\x00\x00", 4));
  auto pending = at_limit.next();
  ASSERT_TRUE(pending.has_value());
  EXPECT_FALSE(*pending);
  EXPECT_TRUE(at_limit.has_partial());
}

TEST(FieldReader, ReadsNumbersStrictlyAndTreatsUnsetAsAbsent) {
  // The fields are 12, an empty field, abc, the largest double, -2.5, the largest int32 and true.
  std::string payload = "12\0\0" "abc\0" "1.7976931348623157E308\0" "-2.5\0" "2147483647\0" "true\0"s;
  FieldReader r(payload);
  EXPECT_EQ(*r.int32("a"), 12);
  // An empty field reads as 0.
  EXPECT_EQ(*r.int32("empty"), 0);
  // The failed read still consumes its field, so the next read gets the largest-double field.
  auto bad = r.number("c");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "field c is not a number: \"abc\"");
  // The largest double counts as unset and reads as absent, as the largest int32 does below.
  EXPECT_EQ(*r.optional_number("max"), std::nullopt);
  EXPECT_EQ(*r.optional_number("neg"), -2.5);
  EXPECT_EQ(*r.optional_int32("int max"), std::nullopt);
  EXPECT_TRUE(*r.boolean("flag"));
  EXPECT_TRUE(r.at_end());
  // Reading past the last field fails rather than yielding an empty text.
  EXPECT_FALSE(r.text("past the end").has_value());
}

TEST(FieldReader, RejectsNumbersWithTrailingTextOrOutOfRange) {
  // The rejected inputs are a trailing letter, a leading space, a plus sign, one past the int32
  // maximum, and a fraction.
  for (std::string field : {"12x", " 12", "+12", "2147483648", "1.5"}) {
    std::string payload = field + '\0';
    FieldReader r(payload);
    EXPECT_FALSE(r.int32("id").has_value()) << field;
  }
}

TEST(TextField, RefusesWhatCouldBreakTheFraming) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Space and the empty text pass. NUL, newline, DEL and non-ASCII bytes fail.
  for (const auto& c : std::vector<Case>{{"AAPL", true},
                                         {"BRK B", true},
                                         {"", true},
                                         {std::string("AA\0PL", 5), false},
                                         {"AA\nPL", false},
                                         {"AA\x7fPL", false},
                                         {"\xc3\xa9", false}}) {
    EXPECT_EQ(text_field_ok(c.text), c.ok) << c.text;
  }
  FieldWriter w;
  // The bad text does not stop the chain; the fault surfaces at frame(), named by the field's
  // label.
  w.token("81").integer(1).text("query", std::string("A\0B", 3));
  auto frame = w.frame();
  ASSERT_FALSE(frame.has_value());
  EXPECT_EQ(frame.error().text(), "query contains a NUL, control or non-ASCII character");
}

TEST(FieldWriter, WritesShortestNumbersAndRefusesNonFinite) {
  FieldWriter w;
  // 100 is written without a decimal point, an absent number as an empty field, and true as 1.
  w.integer(-1).number("q", 100).number("p", 150.25).optional_number("none", std::nullopt).boolean(true);
  EXPECT_EQ(w.payload(), "-1\0" "100\0" "150.25\0" "\0" "1\0"s);
  FieldWriter bad;
  bad.number("quantity", std::numeric_limits<double>::infinity());
  EXPECT_EQ(bad.frame().error().text(), "quantity is not a finite number");
}

// TWS reads numbers as plain decimals: an exponent form such as 1e+05 is never sent.
TEST(FieldWriter, WritesPlainDecimalDigitsThatReadBackExactly) {
  struct Case {
    double value;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{1e5, "100000"},
                                         {2e5, "200000"},
                                         {1e-4, "0.0001"},
                                         {0.1, "0.1"},
                                         {123.45, "123.45"},
                                         {1e16, "10000000000000000"},
                                         {-2.5, "-2.5"},
                                         {1.5e-7, "0.00000015"},
                                         {0, "0"}}) {
    EXPECT_EQ(format_double(c.value), c.text) << c.text;
    // Reading the written text back must give the same double.
    EXPECT_EQ(parse_double(format_double(c.value)), c.value) << c.text;
  }
  FieldWriter w;
  w.number("quantity", 100000).number("limit price", 0.0001);
  EXPECT_EQ(w.payload(), "100000\0" "0.0001\0"s);
}

// A value that is not a finite number fails the read like any field that is not its number.
TEST(FieldReader, RefusesNonFiniteNumbers) {
  // 1e999 overflows to infinity, so it is refused like the others.
  for (std::string text : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "INF", "1e999"}) {
    EXPECT_EQ(parse_double(text), std::nullopt) << text;
    // The text is written twice so that optional_number reads its own field after number has
    // consumed the first.
    std::string payload = text + '\0' + text + '\0';
    FieldReader r(payload);
    auto n = r.number("position");
    ASSERT_FALSE(n.has_value()) << text;
    EXPECT_EQ(n.error().text(), "field position is not a number: \"" + text + "\"");
    // A non-finite value fails the optional read too, instead of reading as absent.
    EXPECT_FALSE(r.optional_number("dailyPnL").has_value()) << text;
  }
}

}  // namespace
}  // namespace quillmar::tws
