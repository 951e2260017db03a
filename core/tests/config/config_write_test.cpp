/*
 * Checks the write side of the settings file. The toml_text helpers format single floats and
 * strings, config_to_toml turns a whole Config into text, and write_config puts that text on disk
 * where load_config reads it back. Writes end in a rename into place, so the tests look for
 * leftover files, an unchanged old file after a failure, links that survive, and one whole file
 * after racing writers. folder_entries lists a folder's names to show that no temporary file stays
 * behind.
 */
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/toml_writer.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar {
namespace {

using testing::ScopedEnv;
using testing::SettingsFolderTest;

Config defaults_with_url() {
  Config c;
  c.broker.base_url = "https://demo.example";
  c.hotkeys = default_hotkeys();
  return c;
}

// Names come in directory-iterator order. The checks compare one-entry lists only, so the order
// never matters.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

TEST(TomlFloat, ShortestPlainForm) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},
      {0.05, "0.05"},
      {-2.0, "-2.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e20, "100000000000000000000.0"},
      {1e23, "100000000000000000000000.0"},
      {1.5e-7, "0.00000015"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Each double prints in the shortest digits that read back to it, with ".0" added to whole
  // numbers so the reader sees a float. 0.1 + 0.2 needs 17 digits. The double nearest 1e23 is not
  // exactly 10^23, yet 1 followed by 23 zeros is the shortest text that rounds back to it.
  for (const auto& c : cases) {
    std::string out;
    toml_text::append_float(out, c.v);
    EXPECT_EQ(out, c.text) << c.v;
  }
  // Past the reader's 126-character number limit the exponent form takes over.
  std::string at_limit;
  toml_text::append_float(at_limit, 1e123);
  // 1e123 in plain form is 1, then 123 zeros, then ".0", which is 126 characters and still within
  // the limit. 1e124 would take 127 characters.
  EXPECT_EQ(at_limit, "1" + std::string(123, '0') + ".0");
  struct Long {
    double v;
    const char* text;
  } long_cases[] = {{1e124, "1e124"}, {-2.5e-300, "-2.5e-300"}, {std::numeric_limits<double>::denorm_min(), "5e-324"}};
  for (const auto& c : long_cases) {
    std::string out;
    toml_text::append_float(out, c.v);
    EXPECT_EQ(out, c.text);
  }
}

TEST(TomlString, EscapesAndRefusesInvalidUtf8) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s", "\"q\\\"b\\\\s\""},
      {"a\nb\tc\rd\b\f", "\"a\\nb\\tc\\rd\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001F\\u007F\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(toml_text::append_string(out, c.in)) << c.in;
    EXPECT_EQ(out, c.out);
  }
  // out starts as "x" to show that a refused string leaves it untouched rather than half written.
  std::string out = "x";
  EXPECT_FALSE(toml_text::append_string(out, "bad\xFF"));
  EXPECT_EQ(out, "x");
}

TEST(ConfigToToml, DefaultsGolden) {
  // The golden text shows the layout. Root keys come first, then [broker], [account] and [tui]
  // separated by blank lines, then one [[hotkeys]] block per binding. The unset account id and the
  // absent quantities are left out.
  auto text = config_to_toml(defaults_with_url());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "[broker]\n"
            "broker_type = \"dxtrade\"\n"
            "base_url = \"https://demo.example\"\n"
            "\n"
            "[account]\n"
            "allow_live = false\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 100\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+!\"\n"
            "action = \"limit_buy\"\n"
            "quantity = 1.0\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+@\"\n"
            "action = \"limit_buy\"\n"
            "quantity = 2.0\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Alt+1\"\n"
            "action = \"limit_sell\"\n"
            "quantity = 1.0\n"
            "price_offset = 0.05\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Alt+2\"\n"
            "action = \"limit_sell\"\n"
            "quantity = 2.0\n"
            "price_offset = 0.05\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+C\"\n"
            "action = \"close_half\"\n"
            "\n"
            "[[hotkeys]]\n"
            "key = \"Shift+X\"\n"
            "action = \"close_position\"\n");
}

TEST(ConfigToToml, RootKeysEveryOptionalAndNoCredentials) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.base_url = "https://demo.example";
  c.broker.gateway_address = "127.0.0.1:7497";
  c.broker.client_id = -7;
  c.broker.username = "trader";
  c.broker.password = "hunter2";
  c.account.id = "ACC \"1\"";
  c.account.allow_live = true;
  c.tui.refresh_ms = 250;
  c.tui.debug_log = "C:\\logs\\q.log";
  c.theme = "dark";
  // The username and password are set but do not appear in the text. An empty hotkeys list is
  // written as hotkeys = [] at the root, because leaving it out would read back as the six
  // defaults.
  auto text = config_to_toml(c);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text,
            "hotkeys = []\n"
            "theme = \"dark\"\n"
            "\n"
            "[broker]\n"
            "broker_type = \"ibkr\"\n"
            "base_url = \"https://demo.example\"\n"
            "gateway_address = \"127.0.0.1:7497\"\n"
            "client_id = -7\n"
            "\n"
            "[account]\n"
            "id = \"ACC \\\"1\\\"\"\n"
            "allow_live = true\n"
            "\n"
            "[tui]\n"
            "refresh_ms = 250\n"
            "debug_log = \"C:\\\\logs\\\\q.log\"\n");

  c.hotkeys = default_hotkeys();
  auto with_theme = config_to_toml(c);
  ASSERT_TRUE(with_theme);
  // With hotkeys present, theme becomes the first line and a blank line still follows the root
  // block.
  EXPECT_EQ(with_theme->rfind("theme = \"dark\"\n\n[broker]\n", 0), 0u) << *with_theme;
}

TEST(ConfigToToml, UnserialisableValues) {
  Config c = defaults_with_url();
  // refresh_ms is unsigned 64-bit but TOML integers are signed 64-bit. So one past INT64_MAX
  // cannot be written, while INT64_MAX itself can.
  c.tui.refresh_ms = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  EXPECT_FALSE(config_to_toml(c));
  c.tui.refresh_ms = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(config_to_toml(c));
  // An action that is not valid UTF-8 makes the whole serialisation fail.
  c.hotkeys[0].action = "bad\xC3";
  EXPECT_FALSE(config_to_toml(c));
}

using WriteConfig = SettingsFolderTest;

TEST_F(WriteConfig, RoundTripReadsBackEqual) {
  // The round trip covers the edge values: the lowest client_id, the largest refresh_ms, control
  // characters, quotes and backslashes, non-ASCII text, infinity, and floats on both sides of the
  // plain and exponent limit.
  Config c = defaults_with_url();
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = "gw:4001";
  c.broker.client_id = std::numeric_limits<int32_t>::min();
  c.account.id = "tab\there \xE2\x82\xAC \\ \"q\"";
  c.tui.refresh_ms = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  c.tui.debug_log = std::string("nul\x01", 4);
  c.theme = "light";
  c.hotkeys.push_back({"Ctrl+\xF0\x9F\x98\x80", "limit_buy", 0.1 + 0.2, 1e300});
  c.hotkeys.push_back({"x", "y", std::numeric_limits<double>::infinity(), -1e-300});
  c.hotkeys.push_back({"big", "y", 1e123, -1e124});
  c.hotkeys.push_back({"small", "y", 1.5e-120, std::numeric_limits<double>::denorm_min()});
  ASSERT_TRUE(write_config(c));
  auto back = load_config();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c);

  Config empty = defaults_with_url();
  empty.hotkeys.clear();
  // The explicit path names the same file, so both forms of write_config replace it.
  ASSERT_TRUE(write_config(empty, config_file().string()));
  auto empty_back = load_config();
  ASSERT_TRUE(empty_back) << empty_back.error().text();
  EXPECT_TRUE(empty_back->hotkeys.empty());

  Config nan_binding = defaults_with_url();
  nan_binding.hotkeys = {{"k", "a", std::numeric_limits<double>::quiet_NaN(), std::nullopt}};
  ASSERT_TRUE(write_config(nan_binding));
  auto nan_back = load_config();
  ASSERT_TRUE(nan_back) << nan_back.error().text();
  ASSERT_TRUE(nan_back->hotkeys.at(0).quantity);
  // isnan is used because NaN never equals itself, so comparing whole Configs would fail even on a
  // perfect round trip.
  EXPECT_TRUE(std::isnan(*nan_back->hotkeys.at(0).quantity));
}

TEST_F(WriteConfig, CreatesMissingFoldersAndLeavesNoTemporaryFile) {
  const auto nested = folder() / "a" / "b" / "config.toml";
  ASSERT_TRUE(write_config(defaults_with_url(), nested.string()));
  // write_config creates the missing folders a and b, and afterwards only config.toml is left
  // there.
  EXPECT_EQ(folder_entries(nested.parent_path()), std::vector<std::string>{"config.toml"});

  // Replacing an existing file twice must leave no temporary file either.
  ASSERT_TRUE(write_config(defaults_with_url()));
  ASSERT_TRUE(write_config(defaults_with_url()));
  EXPECT_EQ(folder_entries(config_file().parent_path()), std::vector<std::string>{"config.toml"});
  EXPECT_EQ(testing::read_text(config_file()), *config_to_toml(defaults_with_url()));
}

TEST_F(WriteConfig, FailureTextsLeaveTheOldFile) {
  // A plain file stands where a folder is needed, so creating the config directory fails and the
  // error names that path.
  testing::write_text(folder() / "blocker", "not a folder");
  const auto under_file = folder() / "blocker" / "config.toml";
  auto dir_failed = write_config(defaults_with_url(), under_file.string());
  ASSERT_FALSE(dir_failed);
  EXPECT_EQ(dir_failed.error().text().rfind("Failed to create config directory " + (folder() / "blocker").string() + ": ", 0),
            0u)
      << dir_failed.error().text();

  testing::write_text(config_file(), "old text");
  Config bad = defaults_with_url();
  bad.theme = "\xFF";
  // Serialisation fails before the disk is touched, so the old text stays.
  auto ser_failed = write_config(bad);
  ASSERT_FALSE(ser_failed);
  EXPECT_EQ(ser_failed.error().text().rfind("Failed to serialize config: ", 0), 0u) << ser_failed.error().text();
  EXPECT_EQ(testing::read_text(config_file()), "old text");

  // A folder in the file's place: the rename fails even for root.
  const auto occupied = folder() / "occupied" / "config.toml";
  std::filesystem::create_directories(occupied / "keep");
  auto write_failed = write_config(defaults_with_url(), occupied.string());
  ASSERT_FALSE(write_failed);
  EXPECT_EQ(write_failed.error().kind(), BrokerErrorKind::Config);
  EXPECT_EQ(write_failed.error().text().rfind("Failed to write " + occupied.string() + ": ", 0), 0u)
      << write_failed.error().text();
  // No temporary file remains after the failed rename, and the folder in the way keeps its
  // contents.
  EXPECT_EQ(folder_entries(occupied.parent_path()), std::vector<std::string>{"config.toml"});
  EXPECT_TRUE(std::filesystem::exists(occupied / "keep"));
}

#ifndef _WIN32
// Linux only: links need a privilege on Windows.
TEST_F(WriteConfig, ALinkedFileStaysALink) {
  const auto real = folder() / "dotfiles" / "real.toml";
  testing::write_text(real, "old text");
  std::filesystem::create_directories(config_file().parent_path());
  // config.toml is a link to real.toml. The write must follow it, replace real.toml's content and
  // leave nothing beside it.
  std::filesystem::create_symlink(real, config_file());
  ASSERT_TRUE(write_config(defaults_with_url()));
  EXPECT_TRUE(std::filesystem::is_symlink(config_file()));
  EXPECT_EQ(testing::read_text(real), *config_to_toml(defaults_with_url()));
  EXPECT_EQ(folder_entries(real.parent_path()), std::vector<std::string>{"real.toml"});
}
#endif

TEST_F(WriteConfig, ReadOnlyFolderKeepsTheOldContent) {
  testing::write_text(config_file(), "old text");
  // With read and execute only, the folder can be listed and entered but no file can be created in
  // it.
  std::filesystem::permissions(config_file().parent_path(),
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (testing::can_create_file_in(config_file().parent_path())) GTEST_SKIP() << "permissions do not apply to this user";
  auto r = write_config(defaults_with_url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text().rfind("Failed to write " + config_file().string() + ": ", 0), 0u) << r.error().text();
  EXPECT_EQ(testing::read_text(config_file()), "old text");
  EXPECT_EQ(folder_entries(config_file().parent_path()), std::vector<std::string>{"config.toml"});
}

TEST_F(WriteConfig, ConcurrentWritersLeaveOneWholeFile) {
  std::vector<Config> configs;
  for (int i = 0; i < 8; ++i) {
    Config c = defaults_with_url();
    c.account.id = "account-" + std::to_string(i);
    // The eight configs differ in account id and in hotkey count from 0 to 7. resize cuts the six
    // defaults or pads with empty bindings, so text mixed from two writers would match none of
    // them.
    c.hotkeys.resize(static_cast<size_t>(i));
    configs.push_back(c);
  }
  std::vector<std::thread> writers;
  for (const auto& c : configs) {
    // The threads capture by reference. configs is not changed afterwards, so the references stay
    // valid until the joins.
    writers.emplace_back([&c] {
      for (int k = 0; k < 20; ++k) EXPECT_TRUE(write_config(c));
    });
  }
  for (auto& t : writers) t.join();
  auto back = load_config();
  ASSERT_TRUE(back) << back.error().text();
  bool matches_one = false;
  // The final file must equal one writer's config as a whole.
  for (const auto& c : configs) matches_one = matches_one || *back == c;
  EXPECT_TRUE(matches_one);
  EXPECT_EQ(folder_entries(config_file().parent_path()), std::vector<std::string>{"config.toml"});
}

TEST(WriteConfigWithoutFolder, FailsWithoutWriting) {
  ScopedEnv a("APPDATA", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt), h("HOME", std::nullopt);
  auto r = write_config(defaults_with_url());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), BrokerError::config("Cannot determine APPDATA directory"));
  // display puts "config error: " in front of the text.
  EXPECT_EQ(r.error().display(), "config error: Cannot determine APPDATA directory");
}

}  // namespace
}  // namespace quillmar
