#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/order_journal.hpp"
#include "platform/stderr.hpp"
#include "tests/journal/journal_support.hpp"

namespace quillmar {
namespace {

using JournalFileSizeLimit = testing::JournalTest;

// With `ulimit -f` reached, a write past it raises SIGXFSZ, which ends the process unless it is
// ignored as the program does at start; then the write fails and the logger reports it.
TEST_F(JournalFileSizeLimit, AnInsertPastTheLimitFailsWithItsLineAndTheProcessGoesOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::ignore_write_signals();
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 256 << 10;
        setrlimit(RLIMIT_FSIZE, &limit);

        std::vector<Order> large;
        for (int i = 0; i < 6; ++i) {
          large.push_back(testing::journal_order("L" + std::to_string(i), 1));
          large.back().instrument = std::string(100 << 10, 'x');
        }
        auto sender = start();
        journal::order_journal_feed(sender, "ACC-1", large);
        journal::order_journal_feed(sender, "ACC-1", {testing::journal_order("after", 1)});
        const bool drained = sender.stop_and_wait(testing::kLongWait);
        const auto errors = lines_starting("[order-logger] insert error: ");
        std::fprintf(stderr, "%s\n", errors.empty() ? "no insert error" : errors.front().c_str());
        std::error_code ec;
        std::filesystem::remove_all(folder(), ec);
        std::_Exit(drained && !errors.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "\\[order-logger\\] insert error: ");
}

}  // namespace
}  // namespace quillmar
