/*
 * Checks the command frame beneath the brokers: the pump's default wait, the thread pool and
 * runtime that run blocking work, the Responder that answers a command once, and the dispatcher's
 * command table and argument checks. Runtime tests drive ThreadPool and Runtime directly and hold
 * tasks blocked on a shared promise, while dispatcher tests go through a CommandHarness built
 * without a config, which records window titles, closed windows and replies. Replies are compared
 * as CommandReply triples of handled, ok and text.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_options.hpp"
#include "connection.hpp"
#include "dispatch.hpp"
#include "host.hpp"
#include "runtime.hpp"
#include "testing/command_harness.hpp"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::CommandReply;

// Tests shorten the pump's wait; the program waits 5 seconds for an event before it looks at
// its stop marks again.
TEST(Defaults, ThePumpWaitsFiveSecondsForAnEvent) {
  // The app option and the pump's own input are checked together so their five-second defaults
  // stay equal.
  EXPECT_EQ(AppOptions{}.pump_receive_timeout, 5s);
  EXPECT_EQ(PumpInput{}.receive_timeout, 5s);
}

// Ten tasks block on one future while only two threads are kept, so all ten can start only if the
// pool grows by up to eight threads, well under the 64 allowed.
TEST(Runtime, PoolGrowsPastBlockedWork) {
  // More blocked tasks than kept threads: every one still starts, so a slow call never keeps a
  // command waiting for a thread.
  ThreadPool pool({.keep_threads = 2, .max_threads = 64, .idle_keep_alive = 50ms});
  std::promise<void> release;
  // A shared_future lets each task hold its own copy and wait on it.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.submit([&, released] {
      ++started;
      released.wait();
    }));
  }
  // Polls for at most 500 × 5 ms, about 2.5 seconds, and stops early once all ten have started.
  for (int i = 0; i < 500 && started < 10; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started, 10);
  // Unblocks all ten at once; the extra threads then sit idle and end after the 50 ms
  // idle_keep_alive.
  release.set_value();
  // Threads beyond the kept ones end once idle.
  for (int i = 0; i < 500 && pool.live_threads() > 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.live_threads(), 2u);
  pool.shutdown();
  // After shutdown, submit refuses work by returning false.
  EXPECT_FALSE(pool.submit([] {}));
}

// run_blocking hands back the job's value, an error wrapping a thrown exception, or an empty
// success for a void job.
TEST(Runtime, BlockingJobsHandBackValuesAndJoinErrors) {
  Runtime rt;
  auto value = rt.run_blocking([] { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  // The exception's what() text "boom" is appended to a fixed prefix.
  auto thrown = rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().description, "job failed with an exception: boom");

  auto nothing = rt.run_blocking([] {});
  EXPECT_TRUE(nothing);

  rt.shutdown();
  // After shutdown no job runs; this error text is distinct from a job's exception.
  auto late = rt.run_blocking([] { return 1; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().description, "the runtime is shutting down");
}

TEST(Runtime, ShutdownRunsQueuedTasksAndTheirJobs) {
  Runtime rt({.tasks = {1, 1, 10ms}, .blocking = {0, 4, 10ms}});
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    rt.spawn([&] {
      auto r = rt.run_blocking([] { return 1; });
      if (r) done += *r;
    });
  }
  rt.shutdown();
  // Five shows that shutdown runs the tasks still queued and that each one's nested run_blocking
  // still succeeds rather than getting the shutting-down error.
  EXPECT_EQ(done, 5);
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, std::string>> answers;
  auto record = [&](bool ok, std::string text) { answers.emplace_back(ok, std::move(text)); };
  {
    Responder r(record);
    r.resolve("1");
    // Ignored: only "1" is recorded from this scope.
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  { Responder dropped(record); }
  {
    Responder moved_from(record);
    // The duty to answer moves to target, so the moved-from object records nothing when destroyed.
    Responder target = std::move(moved_from);
    target.reject("no");
  }
  // Three answers: the late reject adds none, the dropped responder rejects once with
  // kUnansweredText, and only target answers for the moved pair.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], std::make_pair(true, std::string("1")));
  EXPECT_EQ(answers[1], std::make_pair(false, std::string(Responder::kUnansweredText)));
  EXPECT_EQ(answers[2], std::make_pair(false, std::string("no")));
}

TEST(Dispatcher, KnowsTheTwentyOneCommandsInOrder) {
  std::vector<std::string_view> expected{"connect",
                                         "disconnect",
                                         "switch_account",
                                         "get_state",
                                         "close_window",
                                         "get_config",
                                         "save_config",
                                         "save_theme",
                                         "search_symbol",
                                         "place_order",
                                         "cancel_order",
                                         "close_position",
                                         "get_hotkeys",
                                         "close_symbol_position",
                                         "subscribe_quotes",
                                         "refresh",
                                         "get_version",
                                         "get_short_locate_destinations",
                                         "request_short_locate",
                                         "accept_short_locate",
                                         "decline_short_locate"};
  // The list is compared whole, so an added, removed or reordered command fails here.
  EXPECT_EQ(command_names(), expected);
}

TEST(Dispatcher, UnknownNamesAreRefused) {
  CommandHarness h;
  // Names match exactly: different case, a prefix, an empty name and a trailing space are all
  // refused unhandled, with the name echoed unchanged.
  for (std::string name : {"Connect", "get", "", "get_version "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(h.invoke(name), (CommandReply{false, false, "Command " + name + " not found"}));
  }
}

TEST(Dispatcher, GetVersionIsAnsweredBeforeInvokeReturns) {
  CommandHarness h;
  auto pending = h.invoke_async("get_version");
  // Ready at once shows get_version is answered inside invoke, not on a worker thread.
  ASSERT_EQ(pending.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(pending.get(), (CommandReply{true, true, R"x("0.9.310 (5e1d2a90)")x"}));
}

TEST(Dispatcher, SetupTitlesTheMainWindow) {
  CommandHarness h;
  ASSERT_EQ(h.host().titles().size(), 1u);
  EXPECT_EQ(h.host().titles()[0], std::make_pair(std::string("main"), std::string("quillmar v0.9.310 (5e1d2a90)")));
}

TEST(Dispatcher, ArgumentsThatAreNotAnObjectAreRefused) {
  CommandHarness h;
  // An array parses as JSON but is refused because arguments must be a map.
  EXPECT_EQ(h.invoke("get_state", "[1]").text,
            "invalid arguments of command `get_state`: invalid type: a sequence, expected a map");
  EXPECT_EQ(h.invoke("get_state", "{").ok, false);
  // Malformed JSON is refused, while an empty argument string counts as no arguments.
  EXPECT_EQ(h.invoke("get_state", "").ok, true);
}

TEST(GetState, BeforeAnyConnect) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("get_state"), (CommandReply{true, true, R"({"connected":false,"account":null,"state":null})"}));
}

TEST(CloseWindow, ClosesTheCallingWindowOrRepliesTheHostError) {
  CommandHarness h;
  EXPECT_EQ(h.invoke("close_window", "{}", "main"), (CommandReply{true, true, "null"}));
  EXPECT_EQ(h.host().closed_windows(), std::vector<std::string>{"main"});
  // The host's error reaches the reply with an "IO error: " prefix and ok false, though the
  // command is still handled.
  h.host().fail_close("event loop gone");
  EXPECT_EQ(h.invoke("close_window"), (CommandReply{true, false, "IO error: event loop gone"}));
}

}  // namespace
}  // namespace quillmar::app
