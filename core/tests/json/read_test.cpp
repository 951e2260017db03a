/*
 * Tests the JSON reader. parse accepts one value with surrounding whitespace, returns an error
 * instead of throwing on bad text, and applies options for duplicate keys and nesting depth. The
 * read_* helpers are strict about kind and range, while opt_text_from_json and opt_f64_from_json
 * are lenient. read_record fills a record from an object by key or from an array by position.
 */
#include <string>

#include <gtest/gtest.h>

#include "json/read.hpp"

namespace quillmar::json {
namespace {

// Iteration follows byte order, so upper-case "B" comes before "a" and "b". 2.5 is kept as a float
// value.
TEST(JsonParse, AcceptsOneValueAndKeepsKeysInByteOrder) {
  auto v = parse(R"(  {"b":1,"a":[1,2.5,"x",null,true],"B":{}} )");
  ASSERT_TRUE(v);
  std::string keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys += it.key();
  EXPECT_EQ(keys, "Bab");
  EXPECT_TRUE((*v)["a"][1].is_number_float());
}

// Among the inputs are trailing content after a complete value, two top-level values and invalid
// UTF-8 inside a string.
TEST(JsonParse, RejectsWithoutThrowing) {
  const char* bad[] = {"", "{", "[1,]", "{\"a\":1} x", "1 2", "\"unterminated", "{\"a\" 1}", "nul", "[1]]",
                       "\"bad \xFF utf8\""};
  for (const char* text : bad) EXPECT_FALSE(parse(text)) << text;
}

// By default the later duplicate replaces the earlier one. With reject_duplicate_keys, a duplicate
// inside a nested object fails the whole parse, and the message names the key.
TEST(JsonParse, DuplicateKeysLastWinsOrFailOnRequest) {
  auto last = parse(R"({"k":1,"k":{"x":2}})");
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)["k"]["x"], 2);

  auto strict = parse(R"({"o":{"k":1,"k":2}})", {.reject_duplicate_keys = true});
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message, "duplicate field `k`");
}

// The default limit accepts 128 nested arrays and refuses 129. Even 100000 levels fail cleanly
// without using up the stack, and max_depth = 3 admits exactly three levels.
TEST(JsonParse, DepthGuard) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  EXPECT_FALSE(parse(nested(129)));
  EXPECT_FALSE(parse(nested(100000)));  // would overflow a recursive reader's stack
  EXPECT_TRUE(parse(nested(3), {.max_depth = 3}));
  EXPECT_FALSE(parse(nested(4), {.max_depth = 3}));
}

// Dereferences the parse result without a check, so it is given only text that parses.
Json j(const char* text) { return *parse(text); }

// A wrong kind or out-of-range value is a failure, while null gives a success holding an empty
// optional. The integer readers refuse floats even when whole (2.0, 1e3), the i64 limits are
// exactly INT64_MIN and INT64_MAX, the f64 reader accepts any integer up to 2^64-1, and the
// non-optional readers refuse null.
TEST(JsonReaders, StrictKinds) {
  EXPECT_EQ(*read_opt_i64(j("42")), 42);
  EXPECT_EQ(*read_opt_i64(j("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*read_opt_i64(j("9223372036854775807")), INT64_MAX);
  EXPECT_FALSE(read_opt_i64(j("9223372036854775808")));
  EXPECT_FALSE(read_opt_i64(j("2.0")));
  EXPECT_FALSE(read_opt_i64(j("1e3")));
  EXPECT_FALSE(read_opt_i64(j("\"1\"")));
  EXPECT_FALSE(read_opt_i64(j("true")));
  EXPECT_EQ(*read_opt_i64(j("null")), std::nullopt);

  EXPECT_EQ(*read_opt_i32(j("2147483647")), 2147483647);
  EXPECT_FALSE(read_opt_i32(j("2147483648")));
  EXPECT_FALSE(read_opt_i32(j("-2147483649")));
  EXPECT_FALSE(read_opt_i32(j("3000000000")));

  EXPECT_EQ(*read_opt_f64(j("5")), 5.0);
  EXPECT_EQ(*read_opt_f64(j("18446744073709551615")), 18446744073709551615.0);
  EXPECT_FALSE(read_opt_f64(j("\"1.5\"")));
  EXPECT_FALSE(read_opt_text(j("7")));
  EXPECT_FALSE(read_opt_bool(j("1")));
  EXPECT_FALSE(read_opt_bool(j("\"true\"")));
  EXPECT_FALSE(read_f64(j("null")));
  EXPECT_FALSE(read_text(j("null")));

  EXPECT_TRUE(read_opt_string_map(j(R"({"a":"1","b":""})")));
  EXPECT_FALSE(read_opt_string_map(j(R"({"a":true})")));
  EXPECT_FALSE(read_opt_string_map(j(R"(["a"])")));
  EXPECT_FALSE(read_string_list(j(R"(["A",1])")));
  EXPECT_EQ(read_string_list(j(R"(["A","B"])"))->size(), 2u);
}

// opt_text_from_json turns any non-null value into text. Integers stay as written, floats take the
// writer's form (1e3 becomes 1000.0), and strings lose their quotes. Objects and arrays are
// rewritten compactly with keys sorted. opt_f64_from_json accepts only numbers, and 2^53+1 rounds
// to 2^53.
TEST(JsonReaders, LenientTextAndFloat) {
  struct Case {
    const char* json;
    std::optional<std::string> text;
  } cases[] = {
      {"null", std::nullopt},   {"12345", "12345"}, {"-7", "-7"},         {"1.5", "1.5"},
      {"2.0", "2.0"},           {"1e3", "1000.0"},  {"true", "true"},     {"\"x\"", "x"},
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"}, {"[1, \"a\" , null]", R"([1,"a",null])"},
  };
  for (const auto& c : cases) EXPECT_EQ(opt_text_from_json(j(c.json)), c.text) << c.json;

  EXPECT_EQ(opt_f64_from_json(j("100")), 100.0);
  EXPECT_EQ(opt_f64_from_json(j("9007199254740993")), 9007199254740992.0);
  EXPECT_EQ(opt_f64_from_json(j("\"100\"")), std::nullopt);
  EXPECT_EQ(opt_f64_from_json(j("\"NaN\"")), std::nullopt);
  EXPECT_EQ(opt_f64_from_json(j("true")), std::nullopt);
  EXPECT_EQ(json_value_to_string(j("null")), "");
  EXPECT_EQ(json_value_to_string(j("1234567")), "1234567");
}

// read_record is given the record name, its field count of 2 and a key-to-index map. A key mapped
// to kUnknownField, such as "zz", is skipped. The array form fills fields by position and fails
// beyond two entries. A wrong field type, null or a string fails. read_list fails as a whole if
// any element fails or the input is not an array.
TEST(JsonReaders, RecordDriverObjectAndArrayForms) {
  struct Rec {
    std::optional<std::string> a;
    std::optional<int64_t> b;
  };
  auto read = [](const Json& v) -> ReadResult<Rec> {
    Rec r;
    auto ok = read_record(
        v, "struct Rec", 2, [](std::string_view k) -> size_t { return k == "a" ? 0 : k == "b" ? 1 : kUnknownField; },
        [&](size_t i, const Json& x) -> ReadResult<void> {
          if (i == 0) return assign(r.a, read_opt_text(x));
          return assign(r.b, read_opt_i64(x));
        });
    if (!ok) return tl::unexpected(ok.error());
    return r;
  };
  auto obj = read(j(R"({"a":"x","zz":[{}],"b":null})"));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->a, "x");
  EXPECT_EQ(obj->b, std::nullopt);
  auto arr = read(j(R"(["y"])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->a, "y");
  EXPECT_FALSE(read(j(R"(["y",1,2])")));
  EXPECT_FALSE(read(j(R"({"b":"x"})")));
  EXPECT_FALSE(read(j("null")));
  EXPECT_FALSE(read(j("\"s\"")));

  auto list = read_list<Rec>(j(R"([{"a":"1"},["2"]])"), read);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 2u);
  // The second element fails because read_opt_i64 refuses 1.5.
  EXPECT_FALSE((read_list<Rec>(j(R"([{"a":"1"},{"b":1.5}])"), read)));
  EXPECT_FALSE((read_list<Rec>(j(R"({"a":"1"})"), read)));
}

}  // namespace
}  // namespace quillmar::json
