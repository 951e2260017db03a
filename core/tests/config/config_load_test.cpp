/*
 * Checks how the TOML settings text becomes a Config. read_config_text parses text alone,
 * parse_config_text adds the file path to its failures, and load_config finds the file through
 * config_path and reads it. Accepted cases are compared with minimal_defaults after changing
 * single fields, so a changed default shows up as a mismatch. Rejected cases only need a failure
 * with a non-empty message, while mistyped text must produce a given message, most with a line and
 * column. SettingsFolderTest and ScopedEnv steer the settings folder through APPDATA,
 * XDG_CONFIG_HOME and HOME.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "platform/stderr.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar {
namespace {

using testing::ScopedEnv;
using testing::SettingsFolderTest;
using testing::TempDir;

// This is the smallest text that reads. The rejected cases show that a broker table with base_url
// is required.
constexpr const char* kMinimal = "[broker]\nbase_url = \"https://demo.example\"\n";

// This is the Config that kMinimal should give. The other fields stay default-constructed and the
// hotkeys are the defaults, because an absent hotkeys key gets default_hotkeys while an explicit
// empty array stays empty.
Config minimal_defaults() {
  Config c;
  c.broker.base_url = "https://demo.example";
  c.hotkeys = default_hotkeys();
  return c;
}

TEST(DefaultHotkeys, SixBindingsInOrder) {
  // Vector equality compares position by position, so reordering default_hotkeys fails here. The
  // last two bindings carry neither a quantity nor a price offset.
  const std::vector<HotkeyBinding> expected = {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},              {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt}, {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(default_hotkeys(), expected);
}

TEST(ReadConfig, MinimalFileGetsEveryDefault) {
  auto c = read_config_text(kMinimal);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, minimal_defaults());
  // These checks repeat parts of the equality above, so a failure names the default that changed.
  EXPECT_EQ(c->broker.broker_type, BrokerType::Dxtrade);
  EXPECT_FALSE(c->account.allow_live);
  EXPECT_EQ(c->tui.refresh_ms, 100u);
}

TEST(ReadConfig, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    Config expected;
  };
  std::vector<Case> cases;

  {
    Config c = minimal_defaults();
    c.broker.broker_type = BrokerType::Ibkr;
    c.broker.gateway_address = "127.0.0.1:4002";
    // client_id spans the signed 32-bit range. 2147483647 here and -2147483648 below are its two
    // ends, and one past either end is rejected.
    c.broker.client_id = 2147483647;
    c.broker.username = "trader";
    c.broker.password = "secret";
    c.account.id = "ACC-1";
    c.account.allow_live = true;
    // Zero is accepted for refresh_ms. Only negative values and floats are refused.
    c.tui.refresh_ms = 0;
    c.tui.debug_log = "log.txt";
    c.theme = "dark";
    // Integers in the file, quantity = 1 and price_offset = -2, read into the double fields as 1.0
    // and -2.0.
    c.hotkeys = {{"F1", "limit_buy", 1.0, -2.0}};
    cases.push_back({"every key",
                     "theme = \"dark\"\n[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://demo.example\"\n"
                     "gateway_address = \"127.0.0.1:4002\"\nclient_id = 2147483647\nusername = \"trader\"\n"
                     "password = \"secret\"\n[account]\nid = \"ACC-1\"\nallow_live = true\n[tui]\nrefresh_ms = 0\n"
                     "debug_log = \"log.txt\"\n[[hotkeys]]\nkey = \"F1\"\naction = \"limit_buy\"\nquantity = 1\n"
                     "price_offset = -2\n",
                     c});
  }
  {
    Config c = minimal_defaults();
    c.broker.client_id = -2147483648;
    cases.push_back({"lowest client_id", std::string(kMinimal) + "client_id = -2147483648\n", c});
  }
  {
    Config c = minimal_defaults();
    c.hotkeys.clear();
    // hotkeys comes before the [broker] header, so it is a root key and not a key of broker.
    cases.push_back({"empty hotkeys stay empty", std::string("hotkeys = []\n") + kMinimal, c});
  }
  {
    Config c = minimal_defaults();
    // Inline tables work as hotkey entries. An unknown key such as extra is dropped, and a missing
    // quantity or price_offset stays nullopt.
    c.hotkeys = {{"a", "b", std::nullopt, std::nullopt}, {"c", "d", 0.5, std::nullopt}};
    cases.push_back({"inline tables",
                     std::string("hotkeys = [{key = \"a\", action = \"b\"}, {key = \"c\", action = \"d\", "
                                 "quantity = 0.5, extra = 1}]\n") +
                         kMinimal,
                     c});
  }
  {
    Config c = minimal_defaults();
    c.account.id = "X";
    // The second colour lands inside [broker], and the nested table lands inside [account].
    // Neither stops the read, and the empty [tui] keeps its defaults.
    cases.push_back({"unknown keys and tables ignored",
                     std::string("colour = 3\n") + kMinimal +
                         "colour = \"red\"\n[account]\nid = \"X\"\nnested = { a = 1 }\n[extra]\nwhatever = true\n"
                         "[tui]\n",
                     c});
  }
  // A leading byte-order mark is skipped rather than read as part of a key.
  cases.push_back({"byte-order mark", std::string("\xEF\xBB\xBF") + kMinimal, minimal_defaults()});

  for (const auto& tc : cases) {
    auto c = read_config_text(tc.text);
    ASSERT_TRUE(c) << tc.name << ": " << c.error();
    EXPECT_EQ(*c, tc.expected) << tc.name;
  }
}

TEST(ReadConfig, RejectedForms) {
  // Cases append to the full kMinimal text, so each one fails on its own key rather than on a
  // missing broker table.
  const std::string broker = kMinimal;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not TOML", "[broker\nbase_url = 1"},
      {"no broker table", "[account]\nid = \"x\"\n"},
      {"broker not a table", "broker = \"dxtrade\"\n"},
      {"no base_url", "[broker]\nbroker_type = \"dxtrade\"\n"},
      {"base_url as number", "[broker]\nbase_url = 5\n"},
      {"broker_type in capitals", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n"},
      {"broker_type unknown", "[broker]\nbroker_type = \"other\"\nbase_url = \"u\"\n"},
      {"broker_type as table", "[broker]\nbase_url = \"u\"\n[broker.broker_type]\nibkr = {}\n"},
      {"client_id as float", broker + "client_id = 5.0\n"},
      {"client_id above i32", broker + "client_id = 2147483648\n"},
      {"client_id below i32", broker + "client_id = -2147483649\n"},
      {"allow_live as text", broker + "[account]\nallow_live = \"yes\"\n"},
      {"allow_live as integer", broker + "[account]\nallow_live = 1\n"},
      {"account id as integer", broker + "[account]\nid = 7\n"},
      {"negative refresh_ms", broker + "[tui]\nrefresh_ms = -1\n"},
      {"refresh_ms as float", broker + "[tui]\nrefresh_ms = 100.0\n"},
      {"hotkey without action", broker + "[[hotkeys]]\nkey = \"F1\"\n"},
      {"hotkey without key", broker + "[[hotkeys]]\naction = \"x\"\n"},
      {"hotkey quantity as text", broker + "[[hotkeys]]\nkey = \"F1\"\naction = \"x\"\nquantity = \"1\"\n"},
      {"hotkeys as text", "hotkeys = \"Shift+!\"\n" + broker},
      {"hotkeys as a single table", broker + "[hotkeys]\nkey = \"F1\"\naction = \"x\"\n"},
      {"hotkeys holding a number", "hotkeys = [1]\n" + broker},
      {"theme as boolean", "theme = true\n" + broker},
      {"tui as array", "tui = [1]\n" + broker},
  };
  for (const auto& tc : cases) {
    auto c = read_config_text(tc.text);
    EXPECT_FALSE(c) << tc.name;
    // c.error() is only read when the result holds an error.
    if (!c) {
      EXPECT_FALSE(c.error().empty()) << tc.name;
    }
  }
}

// Typos the TOML reader itself mishandles (characters outside ASCII where a key or a blank
// belongs, a table header without a name) must fail like any other typo.
TEST(ReadConfig, MistypedTextFailsWithAPosition) {
  const std::string broker = kMinimal;
  struct Case {
    const char* name;
    std::string text;
    // message is a substring, not the whole error text. The NUL case builds its string with an
    // explicit length of 2, because a C string would end at the NUL. Columns count from 1 and
    // point at where the offending character starts: "client_id = 1" is 13 characters, so the
    // no-break space is at column 14.
    const char* message;
  } cases[] = {
      {"accented key", "th\xC3\xA8me = \"dark\"\n" + broker,
       "characters outside ASCII are allowed only in strings and comments, saw '\xC3\xA8' at line 1, column 3"},
      {"CJK key", broker + "\xE3\x81\x82 = 1\n",
       "characters outside ASCII are allowed only in strings and comments, saw '\xE3\x81\x82' at line 3, column 1"},
      {"no-break space after a value", broker + "client_id = 1\xC2\xA0\n",
       "characters outside ASCII are allowed only in strings and comments, saw '\xC2\xA0' at line 3, column 14"},
      {"NUL after a header bracket", std::string("[\0", 2), "control character U+0000 is not allowed here"},
      {"comment in a header", broker + "[ # account\n", "expected a table name after '[', saw '#' at line 3, column 3"},
      {"sign in a header", "[!]\n" + broker, "expected a table name after '[', saw '!' at line 1, column 2"},
      {"equals in an array header", broker + "[[ =]]\n", "expected a table name after '[', saw '=' at line 3, column 4"},
      {"quote inside a bare value", broker + "client_id = 0x\"\xC3\xA9\"\n",
       "characters outside ASCII are allowed only in strings and comments, saw '\xC3\xA9' at line 3, column 16"},
      {"brace closing an array", "hotkeys = [\n# none yet\n}\n" + broker,
       "'}' does not close the '[' opened before it at line 3, column 1"},
      {"bracket closing an inline table", "hotkeys = [{key = \"a\"]}]\n" + broker, "']' does not close the '{'"},
      {"escape of a non-ASCII character", "theme = \"\"\"\\\xC3\xA8\"\"\"\n" + broker, "unknown escape sequence"},
      // Valid TOML, but the reader misreads it; \u00E8 writes the same text.
      {"non-ASCII after a line-ending backslash", "theme = \"\"\"\\\n  \xC3\xA8\"\"\"\n" + broker,
       "cannot follow a line-ending backslash"},
      {"bell in a string", "theme = \"a\x07\"\n" + broker, "control character U+0007"},
      {"lone CR", broker + "client_id = 1\r\n\r", "control character U+000D"},
      {"DEL in a comment", broker + "# \x7F\n", "control character U+007F"},
  };
  for (const auto& tc : cases) {
    auto c = read_config_text(tc.text);
    ASSERT_FALSE(c) << tc.name;
    // find allows any prefix or suffix around the expected message.
    EXPECT_NE(c.error().find(tc.message), std::string::npos) << tc.name << ": " << c.error();
  }
}

TEST(ReadConfig, NonAsciiInStringsAndCommentsReads) {
  // Non-ASCII bytes are allowed in basic, literal and multi-line strings and in comments. The
  // line-ending backslash is followed by an ASCII A first, unlike the failing case, and it trims
  // the newline and the indentation. In the literal multi-line string the newline after the
  // opening quotes is dropped, and the fourth closing quote stays in the value. extra falls inside
  // [tui] and is ignored.
  const std::string text =
      "# r\xC3\xA9glages \xE2\x9C\x93\ntheme = \"th\xC3\xA8me\" # sombre\n"
      "[broker]\nbase_url = 'https://d\xC3\xA9mo.example'\n"
      "[account]\nid = \"\"\"\\\n  A\xC3\xA9\"\"\"\n"
      "[tui]\ndebug_log = '''\n\xC3\xA9\"''''\n"
      // An array opening a line inside a value is no table header.
      "extra = [\n[ [1] ],\n[\"\xC3\xA9\"]]\n";
  auto c = read_config_text(text);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->theme, "th\xC3\xA8me");
  EXPECT_EQ(c->broker.base_url, "https://d\xC3\xA9mo.example");
  EXPECT_EQ(c->account.id, "A\xC3\xA9");
  EXPECT_EQ(c->tui.debug_log, "\xC3\xA9\"'");
}

TEST(ParseConfigText, PrefixesThePath) {
  // An empty [broker] table fails because base_url is missing.
  auto c = parse_config_text("[broker]\n", "/x/config.toml");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind(), BrokerErrorKind::Config);
  // rfind from position 0 can only match at the start, so comparing with 0 is a starts-with test.
  EXPECT_EQ(c.error().text().rfind("Failed to parse /x/config.toml: ", 0), 0u) << c.error().text();
}

using LoadConfig = SettingsFolderTest;

TEST_F(LoadConfig, ReadsTheFileUnderAppdata) {
  testing::write_text(config_file(), kMinimal);
  auto path = config_path();
  ASSERT_TRUE(path);
  // config_path must point at the file the fixture wrote, so load_config reads it without being
  // given a path.
  EXPECT_EQ(*path, config_file());
  auto c = load_config();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(*c, minimal_defaults());
}

TEST_F(LoadConfig, FailureTexts) {
  const std::string shown = config_file().string();

  // These failures run in order: no file, a folder in the file's place, bytes that are not UTF-8,
  // and then a wrong value type. Only the last is a parse failure.
  auto missing = load_config();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            BrokerError::config("Config file not found: " + shown + ". Copy config.example.toml to " + shown));

  std::filesystem::create_directories(config_file() / "inner");
  auto directory = load_config();
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text().rfind("Failed to read " + shown + ": ", 0), 0u) << directory.error().text();
  // The folder is removed so the next write can create a file at that path.
  std::filesystem::remove_all(config_file());

  // Text that is not valid UTF-8 fails while reading, before any parsing, so the message says
  // "Failed to read".
  testing::write_text(config_file(), std::string(kMinimal) + "theme = \"\xC3\x28\"\n");
  auto not_utf8 = load_config();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().text().rfind("Failed to read " + shown + ": ", 0), 0u) << not_utf8.error().text();

  testing::write_text(config_file(), "[broker]\nbase_url = 5\n");
  auto bad = load_config();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text().rfind("Failed to parse " + shown + ": ", 0), 0u) << bad.error().text();
}

TEST_F(LoadConfig, UnreadableFileFailsToRead) {
  testing::write_text(config_file(), kMinimal);
  std::filesystem::permissions(config_file(), std::filesystem::perms::none);
  // The check runs after the permission change, so the test skips when this user can still read
  // the file.
  if (testing::can_read_file(config_file())) GTEST_SKIP() << "permissions do not apply to this user";
  auto c = load_config();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text().rfind("Failed to read " + config_file().string() + ": ", 0), 0u) << c.error().text();
}

TEST(SettingsFolder, AppdataWhenSetOtherwiseNone) {
  TempDir appdata, xdg;
  {
    // When both are set, APPDATA wins over XDG_CONFIG_HOME.
    ScopedEnv a("APPDATA", appdata.path().string()), x("XDG_CONFIG_HOME", xdg.path().string());
    auto p = config_path();
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(*p, appdata.path() / "quillmar" / "config.toml");
  }
  // An unset APPDATA and an empty one both count as missing. With the fallbacks unset too,
  // config_path and load_config give the same error.
  for (const std::optional<std::string>& unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv a("APPDATA", unusable), x("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
    auto p = config_path();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), BrokerError::config("Cannot determine APPDATA directory"));
    auto loaded = load_config();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), BrokerError::config("Cannot determine APPDATA directory"));
  }
}

#ifndef _WIN32
// Linux only: without APPDATA the XDG folder, then HOME's .config.
TEST(SettingsFolder, FallsBackToXdgThenHome) {
  TempDir xdg, home;
  {
    // With APPDATA unset, XDG_CONFIG_HOME wins over HOME.
    ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", xdg.path().string()), h("HOME", home.path().string());
    auto p = config_path();
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(*p, xdg.path() / "quillmar" / "config.toml");
  }
  {
    // Not valid Unicode, empty, or relative: each counts as unset.
    ScopedEnv a("APPDATA", "\xFF\xFE"), x("XDG_CONFIG_HOME", "relative/dir"), h("HOME", home.path().string());
    auto p = config_path();
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(*p, home.path() / ".config" / "quillmar" / "config.toml");
  }
}
#endif

TEST(LoadConfigAtStart, NoSettingsFolderGivesNoConfigAndPrintsNothing) {
  std::string captured;
  // Every stderr line is captured, so the test can show that load_config_at_start stays silent in
  // three cases: no settings folder, a folder without the file, and a file that fails to parse.
  platform::set_stderr_sink_for_tests([&](std::string_view line) { captured += line; });
  {
    ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
    EXPECT_FALSE(load_config_at_start());
  }
  TempDir dir;
  {
    ScopedEnv a("APPDATA", dir.path().string());
    EXPECT_FALSE(load_config_at_start());
    testing::write_text(dir.path() / "quillmar" / "config.toml", "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n");
    // broker_type in capitals is rejected, so a present but bad file also gives no config.
    EXPECT_FALSE(load_config_at_start());
  }
  // The sink is restored before the check, so later tests write to stderr again.
  platform::set_stderr_sink_for_tests({});
  EXPECT_EQ(captured, "");
}

}  // namespace
}  // namespace quillmar
