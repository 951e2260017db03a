/*
 * Tests the debug switch and the stamped lines written to stderr. The switch rule turns on for any
 * valid Unicode text, including empty text and "0", and stays off for a missing value or invalid
 * bytes. debug_enabled reads the variable once and keeps that answer. Local timestamps follow the
 * TZ zone, including its daylight-saving change, and cut off sub-millisecond digits. log_line adds
 * a stamp and diag_line does not; each call reaches the captured sink as one whole line, even from
 * several threads.
 */
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/diag.hpp"
#include "platform/local_time.hpp"
#include "platform/stderr.hpp"

namespace quillmar {
namespace {

using namespace std::chrono;

// Sends stderr lines to a vector for as long as the object lives. The lambda captures this, so the
// object must outlive every write. The vector has no lock of its own, so the threaded test works
// only if lines reach the sink one at a time.
struct CapturedLines {
  CapturedLines() {
    platform::set_stderr_sink_for_tests([this](std::string_view line) { lines.emplace_back(line); });
  }
  ~CapturedLines() { platform::set_stderr_sink_for_tests({}); }
  std::vector<std::string> lines;
};

// Only the null case stands for an unset variable; the empty string is a set variable and enables
// debugging.
TEST(DebugSwitch, ValueRule) {
  EXPECT_FALSE(detail::debug_value_enables(nullptr));
  EXPECT_TRUE(detail::debug_value_enables(""));
  EXPECT_TRUE(detail::debug_value_enables("1"));
  EXPECT_TRUE(detail::debug_value_enables("0"));
  EXPECT_TRUE(detail::debug_value_enables("caf\xC3\xA9"));
  EXPECT_FALSE(detail::debug_value_enables("\xFF"));
  EXPECT_FALSE(detail::debug_value_enables("\xED\xA0\x80"));  // a lone surrogate is not Unicode text
}

// first may have been cached by an earlier call in this process, so the test checks only that
// later answers match it, not its value.
TEST(DebugSwitch, ComputedOnceAndLaterChangesIgnored) {
  ::unsetenv("QUILLMAR_DEBUG");
  bool first = debug_enabled();
  ::setenv("QUILLMAR_DEBUG", "1", 1);
  EXPECT_EQ(debug_enabled(), first);
  ::unsetenv("QUILLMAR_DEBUG");
  EXPECT_EQ(debug_enabled(), first);
}

// Local time around New York's spring change (2024-03-10 02:00 EST -> 03:00 EDT).
TEST(LogLine, LocalTimeStampCutsMillisecondsAndFollowsDaylightSaving) {
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // 2024-05-01 13:30:00.1239 UTC is 09:30:00.1239 EDT.
  auto t = sys_days{2024y / May / 1} + 13h + 30min + 123900us;
  // 13:30 UTC is 09:30 at UTC-4; the fraction 0.1239 s prints as .123, so the digits are cut, not
  // rounded to .124.
  EXPECT_EQ(platform::format_local_timestamp(time_point_cast<system_clock::duration>(t)),
            "2024-05-01 09:30:00.123");
  // 06:59:59 UTC at UTC-5 and 07:00 UTC at UTC-4 are one second apart, yet the local clock jumps
  // from 01:59:59 to 03:00:00.
  auto before = sys_days{2024y / March / 10} + 6h + 59min + 59s;  // 01:59:59 EST
  auto after = sys_days{2024y / March / 10} + 7h;                 // 03:00:00 EDT
  EXPECT_EQ(platform::format_local_timestamp(before), "2024-03-10 01:59:59.000");
  EXPECT_EQ(platform::format_local_timestamp(after), "2024-03-10 03:00:00.000");
  ::unsetenv("TZ");
  ::tzset();
}

// log_line puts a bracketed stamp and a space before the text; diag_line writes the text alone.
// Both add the newline.
TEST(LogLine, WritesOneStampedLine) {
  CapturedLines captured;
  log_line("[sls] hello");
  diag_line("[order] plain");
  ASSERT_EQ(captured.lines.size(), 2u);
  // "[YYYY-MM-DD HH:MM:SS.mmm] [sls] hello\n"
  const std::string& line = captured.lines[0];
  // Each 'd' stands for one digit. The length is checked first, so every index in the loop is in
  // range.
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

// Four threads each write 200 lines of 200 copies of their own letter, giving 800 lines.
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
    // The stamp ends with "] ", so the body starts after its first occurrence. 201 characters with
    // the first mismatch at 200 means 200 copies of one letter and then the newline, with no text
    // from another thread.
    auto body = line.substr(line.find("] ") + 2);
    ASSERT_EQ(body.size(), 201u);
    EXPECT_EQ(body.find_first_not_of(body[0]), 200u);
  }
}

}  // namespace
}  // namespace quillmar
