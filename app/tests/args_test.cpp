/*
 * Tests of command argument parsing and reading: quantity's integer range and types, numbers,
 * texts, text lists and optional numbers, the first-refusal rule, duplicate fields, and the config
 * payload's required, optional and ranged fields. A helper turns each read into "ok" or the
 * refusal text, so every case is a single string comparison.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "args.hpp"

namespace quillmar::app {
namespace {

// Reads one argument of the given kind from argument text; the refusal text or "ok".
template <class Read>
std::string outcome(const std::string& args_text, Read read) {
  auto args = Args::parse("cmd", args_text);
  // A parse refusal is returned before any read, so duplicate-field cases are reported from here.
  if (!args) return args.error();
  read(*args);
  // A failed read is seen only afterwards, through ok() and error().
  return args->ok() ? "ok" : args->error();
}

TEST(Args, ShortLocateQuantityIsASigned64BitInteger) {
  struct Case {
    std::string json;
    std::string expected;
  };
  // Only JSON integers within int64 pass. 9223372036854775807 is the largest; one more is an
  // invalid value. Any number written with a fraction or an exponent, even 100.0, is refused as a
  // float.
  const std::vector<Case> cases{
      {R"({"quantity":100})", "ok"},
      {R"({"quantity":-5})", "ok"},
      {R"({"quantity":9223372036854775807})", "ok"},
      {R"({"quantity":100.5})",
       "invalid argument `quantity` of command `cmd`: invalid type: a floating point number, expected i64"},
      {R"({"quantity":100.0})",
       "invalid argument `quantity` of command `cmd`: invalid type: a floating point number, expected i64"},
      {R"({"quantity":1e2})",
       "invalid argument `quantity` of command `cmd`: invalid type: a floating point number, expected i64"},
      {R"({"quantity":9223372036854775808})",
       "invalid argument `quantity` of command `cmd`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"quantity":"100"})", "invalid argument `quantity` of command `cmd`: invalid type: a string, expected i64"},
      {R"({"quantity":null})", "invalid argument `quantity` of command `cmd`: invalid type: null, expected i64"},
      {R"({})", "missing required argument `quantity` of command `cmd`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(outcome(c.json, [](Args& a) { a.integer("quantity"); }), c.expected);
  }
}

TEST(Args, NumbersTextsAndLists) {
  auto args = Args::parse("place_order", R"({"q":3,"p":null,"big":18446744073709551615,"s":"x","l":["A","b"]})");
  ASSERT_TRUE(args);
  // number() reads integers as doubles, so 18446744073709551615 is accepted although it exceeds
  // int64.
  EXPECT_EQ(args->number("q"), 3.0);
  // A null field and an absent field both give no value.
  EXPECT_EQ(args->opt_number("p"), std::nullopt);
  EXPECT_EQ(args->opt_number("absent"), std::nullopt);
  EXPECT_EQ(args->number("big"), 18446744073709551615.0);
  EXPECT_EQ(args->text("s"), "x");
  EXPECT_EQ(args->text_list("l"), (std::vector<std::string>{"A", "b"}));
  EXPECT_TRUE(args->ok());

  // A single non-string element refuses the whole list.
  EXPECT_EQ(outcome(R"({"l":["A",1]})", [](Args& a) { a.text_list("l"); }),
            "invalid argument `l` of command `cmd`: invalid type: an integer, expected a string");
  EXPECT_EQ(outcome(R"({"p":"1.5"})", [](Args& a) { a.opt_number("p"); }),
            "invalid argument `p` of command `cmd`: invalid type: a string, expected a number");
  // The first refusal is the one replied.
  EXPECT_EQ(outcome(R"({"b":1})", [](Args& a) {
              // `a` is missing and `b` holds an integer, yet the reply names only `a`.
              a.text("a");
              a.text("b");
            }),
            "missing required argument `a` of command `cmd`");
  // Duplicate keys are refused at parse time, even with no read.
  EXPECT_EQ(outcome(R"({"a":1,"a":2})", [](Args&) {}), "invalid arguments of command `cmd`: duplicate field `a`");
}

TEST(Args, ConfigPayloadIsStrict) {
  // The five required fields; an empty password and account id still count as present.
  const std::string full =
      R"("base_url":"https://x","username":"u","password":"","account_id":"","allow_live":false)";
  auto read = [](const std::string& body) {
    return outcome("{\"config\":{" + body + "}}", [](Args& a) { a.config("config"); });
  };
  EXPECT_EQ(read(full), "ok");
  // Optional fields may be null, and an unknown field such as `x` is accepted.
  EXPECT_EQ(read(full + R"(,"broker_type":null,"client_id":null,"theme":null,"gateway_address":null,"x":[1])"), "ok");
  const std::string prefix = "invalid argument `config` of command `cmd`: ";
  EXPECT_EQ(read(R"("username":"u","password":"","account_id":"","allow_live":false)"),
            prefix + "missing field `base_url`");
  // client_id is an i32: 2147483648 is one past its maximum, and 7.5 is refused as a float.
  EXPECT_EQ(read(full + R"(,"client_id":2147483648)"),
            prefix + "field `client_id`: invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(read(full + R"(,"client_id":7.5)"),
            prefix + "field `client_id`: invalid type: a floating point number, expected i32");
  EXPECT_EQ(read(R"("base_url":"b","username":"u","password":"","account_id":"","allow_live":"yes")"),
            prefix + "field `allow_live`: invalid type: a string, expected a boolean");
  // A duplicate inside the config is reported as an argument-text error, not under `config`.
  EXPECT_EQ(read(full + R"(,"base_url":"again")"), "invalid arguments of command `cmd`: duplicate field `base_url`");
  EXPECT_EQ(outcome(R"({"config":[]})", [](Args& a) { a.config("config"); }),
            prefix + "invalid type: a sequence, expected struct ConfigPayload");

  // Given values are kept, including a negative client id; an omitted gateway address reads as
  // empty and an omitted theme as none.
  auto args = Args::parse("save_config", "{\"config\":{" + full + R"(,"broker_type":"ibkr","client_id":-3})" + "}");
  ASSERT_TRUE(args);
  ConfigPayload p = args->config("config");
  EXPECT_EQ(p.broker_type, "ibkr");
  EXPECT_EQ(p.client_id, -3);
  EXPECT_EQ(p.gateway_address, "");
  EXPECT_EQ(p.theme, std::nullopt);
}

}  // namespace
}  // namespace quillmar::app
