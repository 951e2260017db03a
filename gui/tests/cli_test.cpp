/*
 * Tests the command-line parser and the effect of its debug flag on the environment. `parse` feeds
 * arguments through `parse_command_line` and captures both output streams. The result is either
 * parsed `Args` or an exit code for the process. The table test expects every argument other than
 * the debug flags to end in a nonzero code with error text. Help exits with code 0 and prints its
 * usage text to standard output. `apply_debug_flag` sets `QUILLMAR_DEBUG` to "1" only when the
 * flag is given, and otherwise leaves the inherited value as it was.
 */
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.hpp"
#include "testing/settings_folder.hpp"

namespace quillmar::gui {
namespace {

// Keeps the parse result together with everything the parser wrote to each stream, so a test can
// check that a success printed nothing.
struct Parsed {
  std::variant<Args, int> result;
  std::string out;
  std::string err;
};

// Puts the program name first, as in main's argv, so the parser sees the test's arguments as the
// real ones.
Parsed parse(std::vector<const char*> args) {
  args.insert(args.begin(), "quillmar-gui");
  std::ostringstream out;
  std::ostringstream err;
  auto result = parse_command_line(static_cast<int>(args.size()), args.data(), out, err);
  return {result, out.str(), err.str()};
}

TEST(CommandLine, ParsesTheDebugFlagAndNothingElse) {
  struct Case {
    std::vector<const char*> args;
    std::optional<bool> debug;  // std::nullopt: the process ends with an error
  };
  const Case cases[] = {
      {{}, false},
      {{"-d"}, true},
      {{"--debug"}, true},
      {{"--version"}, std::nullopt},
      {{"-x"}, std::nullopt},
      {{"extra"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.args);
    // Failure messages name the first argument, or "(none)" for the empty case.
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    if (c.debug) {
      ASSERT_TRUE(std::holds_alternative<Args>(p.result)) << shown;
      EXPECT_EQ(std::get<Args>(p.result).debug, *c.debug) << shown;
      EXPECT_EQ(p.out + p.err, "") << shown;
    } else {
      ASSERT_TRUE(std::holds_alternative<int>(p.result)) << shown;
      // `--version` is refused like any unknown flag: a nonzero code and some text on standard
      // error.
      EXPECT_NE(std::get<int>(p.result), 0) << shown;
      EXPECT_NE(p.err, "") << shown;
    }
  }
}

TEST(CommandLine, HelpNamesTheProgramAndItsFlag) {
  for (const char* flag : {"-h", "--help"}) {
    Parsed p = parse({flag});
    ASSERT_TRUE(std::holds_alternative<int>(p.result)) << flag;
    // Help is not an error: code 0, with the text on standard output.
    EXPECT_EQ(std::get<int>(p.result), 0) << flag;
    EXPECT_NE(p.out.find("Kastrivel Trader GUI"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("Usage: quillmar-gui"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("-d,--debug"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("Enable debug logging to stderr"), std::string::npos) << p.out;
  }
}

TEST(CommandLine, DebugFlagSetsTheVariableAndOnlyThen) {
  struct Case {
    bool flag;
    std::optional<std::string> inherited;
    std::optional<std::string> after;
  };
  // Only a true flag writes "1", even over an inherited "0"; with the flag off, unset stays unset
  // and "" and "yes" are kept as they were.
  const Case cases[] = {
      {true, std::nullopt, "1"},
      {true, "0", "1"},
      {false, std::nullopt, std::nullopt},
      {false, "", ""},
      {false, "yes", "yes"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env("QUILLMAR_DEBUG", c.inherited);
    ASSERT_TRUE(apply_debug_flag(Args{c.flag}));
    const char* now = std::getenv("QUILLMAR_DEBUG");
    // A null from getenv becomes nullopt, so an unset variable and an empty one compare
    // differently.
    EXPECT_EQ(now ? std::optional<std::string>(now) : std::nullopt, c.after) << c.flag << " " << c.inherited.value_or("-");
  }
}

}  // namespace
}  // namespace quillmar::gui
