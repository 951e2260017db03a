/*
 * Tests the JSON writer: the text forms append_f64 gives doubles, string escaping with repair of
 * bad UTF-8 in append_string, and how Writer places commas and writes absent values as null.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace quillmar::json {
namespace {

// Whole numbers keep ".0". Decimals stay plain down to 1e-5, and 1.5e-6 switches to exponent form.
// 1e16 uses an exponent while 9999999999999998 stays plain. 0.1 shows that the shortest round-trip
// digits are used, and NaN and both infinities become null.
TEST(JsonFloat, FormsOfTheWriter) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {100.0, "100.0"},       {0.0, "0.0"},           {-0.0, "-0.0"},        {-0.5, "-0.5"},
      {0.000015, "0.000015"}, {1e-5, "0.00001"},      {1.5e-6, "1.5e-6"},    {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},     {0.1, "0.1"},          {123456.789, "123456.789"},
      {1.7976931348623157e308, "1.7976931348623157e308"}, {-2.5e-300, "-2.5e-300"}, {150.0, "150.0"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_f64(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
}

TEST(JsonString, EscapesAndReplacesInvalidUtf8) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"a\nb\tc\rd\b\f", "\"a\\nb\\tc\\rd\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xFF" "end", "\"bad\xEF\xBF\xBD" "end\""},
      {"trunc\xE2\x82", "\"trunc\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// An absent optional is written as null. The parsed nlohmann value comes out with its keys sorted,
// and chained calls place commas between array items.
TEST(JsonWriter, PlacesCommasAndWritesAbsentAsNull) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.field("a", std::optional<double>());
  w.field("b", std::optional<double>(2.0));
  w.key("c").begin_array().value(int64_t{1}).value("x").begin_object().end_object().end_array();
  w.field("d", nlohmann::json::parse(R"({"z":1,"a":[true,null,1.5]})"));
  w.end_object();
  EXPECT_EQ(out, R"({"a":null,"b":2.0,"c":[1,"x",{}],"d":{"a":[true,null,1.5],"z":1}})");
}

}  // namespace
}  // namespace quillmar::json
