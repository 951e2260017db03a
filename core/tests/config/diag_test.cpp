#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/diag.hpp"
#include "platform/environment.hpp"
#include "platform/local_time.hpp"
#include "platform/stderr.hpp"
#include "testing/portable_os.hpp"

namespace quillmar {
namespace {

using namespace std::chrono;

struct CapturedLines {
  CapturedLines() {
    platform::set_stderr_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLines() { platform::set_stderr_sink_for_tests({}); }
  std::vector<std::string> lines;
};

// The switch is on when the variable is present with valid Unicode text, whatever the text.
TEST(DebugSwitch, VariableReadAsUnicodeText) {
  constexpr const char* kName = "QUILLMAR_TEST_SWITCH";
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> read;
  };
  std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {"0", "0"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
  };
#ifndef _WIN32
  // Linux hands over the bytes as they are; Windows values are UTF-16 and cannot hold these.
  cases.push_back({"\xFF", std::nullopt});
  cases.push_back({"\xED\xA0\x80", std::nullopt});  // a lone surrogate is not Unicode text
#endif
  for (const auto& c : cases) {
    testing::ScopedEnv env(kName, c.value);
    EXPECT_EQ(platform::environment_text(kName), c.read) << c.value.value_or("(absent)");
  }
#ifdef _WIN32
  ::SetEnvironmentVariableW(L"QUILLMAR_TEST_SWITCH", L"a\xD800");  // an unpaired surrogate
  EXPECT_EQ(platform::environment_text(kName), std::nullopt);
  ::SetEnvironmentVariableW(L"QUILLMAR_TEST_SWITCH", nullptr);
#endif
}

TEST(DebugSwitch, ComputedOnceAndLaterChangesIgnored) {
  bool first = false;
  {
    testing::ScopedEnv unset("QUILLMAR_DEBUG", std::nullopt);
    first = debug_enabled();
  }
  testing::ScopedEnv on("QUILLMAR_DEBUG", "1");
  EXPECT_EQ(debug_enabled(), first);
  testing::ScopedEnv off("QUILLMAR_DEBUG", std::nullopt);
  EXPECT_EQ(debug_enabled(), first);
}

// "EST5" (five hours behind UTC, no daylight saving) reads the same in glibc and the Windows C
// runtime.
TEST(LogLine, LocalTimeStampCutsMilliseconds) {
  testing::ScopedTimeZone zone("EST5");
  // 2024-05-01 13:30:00.1239 UTC is 08:30:00.1239 at UTC-5.
  auto t = sys_days{2024y / May / 1} + 13h + 30min + 123900us;
  EXPECT_EQ(platform::format_local_timestamp(time_point_cast<system_clock::duration>(t)),
            "2024-05-01 08:30:00.123");
}

#ifndef _WIN32
// Linux only: the Windows C runtime knows no zone names, only "EST5EDT" with rules of its own.
// Local time around New York's spring change (2024-03-10 02:00 EST -> 03:00 EDT).
TEST(LogLine, LocalTimeStampFollowsDaylightSaving) {
  testing::ScopedTimeZone zone("America/New_York");
  // 2024-05-01 13:30:00.1239 UTC is 09:30:00.1239 EDT.
  auto t = sys_days{2024y / May / 1} + 13h + 30min + 123900us;
  EXPECT_EQ(platform::format_local_timestamp(time_point_cast<system_clock::duration>(t)),
            "2024-05-01 09:30:00.123");
  auto before = sys_days{2024y / March / 10} + 6h + 59min + 59s;  // 01:59:59 EST
  auto after = sys_days{2024y / March / 10} + 7h;                 // 03:00:00 EDT
  EXPECT_EQ(platform::format_local_timestamp(before), "2024-03-10 01:59:59.000");
  EXPECT_EQ(platform::format_local_timestamp(after), "2024-03-10 03:00:00.000");
}
#endif

TEST(LogLine, WritesOneStampedLine) {
  CapturedLines captured;
  log_line("[sls] hello");
  diag_line("[order] plain");
  ASSERT_EQ(captured.lines.size(), 2u);
  // "[YYYY-MM-DD HH:MM:SS.mmm] [sls] hello\n"
  const std::string& line = captured.lines[0];
  const std::string shape = "[dddd-dd-dd dd:dd:dd.ddd] [sls] hello\n";
  ASSERT_EQ(line.size(), shape.size()) << line;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(line[i] >= '0' && line[i] <= '9') << line;
    } else {
      EXPECT_EQ(line[i], shape[i]) << line;
    }
  }
  EXPECT_EQ(captured.lines[1], "[order] plain\n");
}

TEST(LogLine, LinesFromThreadsNeverMix) {
  CapturedLines captured;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::string body(200, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) log_line(body);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(captured.lines.size(), 800u);
  for (const auto& line : captured.lines) {
    auto body = line.substr(line.find("] ") + 2);
    ASSERT_EQ(body.size(), 201u);
    EXPECT_EQ(body.find_first_not_of(body[0]), 200u);
  }
}

}  // namespace
}  // namespace quillmar
