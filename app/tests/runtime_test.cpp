/*
 * Tests ThreadPool and Runtime. The pool adds threads up to max_threads while its kept ones are
 * blocked, and ends the extra ones after idle_keep_alive. run_blocking returns either the job's
 * value or an error, both for a thrown exception and after shutdown. Shutdown still runs spawned
 * tasks that are queued, together with the blocking jobs they start.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "runtime.hpp"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, PoolGrowsPastBlockedWork) {
  // More blocked tasks than kept threads: every one still starts, so a slow call never keeps a
  // command waiting for a thread.
  ThreadPool pool({.keep_threads = 2, .max_threads = 64, .idle_keep_alive = 50ms});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(pool.submit([&, released] {
      ++started;
      released.wait();
    }));
  }
  // Polls for up to 500 rounds of 5 ms, about 2.5 seconds, before checking.
  for (int i = 0; i < 500 && started < 10; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(started, 10);
  release.set_value();
  // Threads beyond the kept ones end once idle.
  for (int i = 0; i < 500 && pool.live_threads() > 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(pool.live_threads(), 2u);
  pool.shutdown();
  // After shutdown, submit refuses work and returns false.
  EXPECT_FALSE(pool.submit([] {}));
}

TEST(Runtime, BlockingJobsHandBackValuesAndJoinErrors) {
  Runtime rt;
  auto value = rt.run_blocking([] { return 42; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);

  auto thrown = rt.run_blocking([]() -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().description, "job failed with an exception: boom");

  auto nothing = rt.run_blocking([] {});
  EXPECT_TRUE(nothing);

  rt.shutdown();
  auto late = rt.run_blocking([] { return 1; });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().description, "the runtime is shutting down");
}

TEST(Runtime, ShutdownRunsQueuedTasksAndTheirJobs) {
  // One task thread, so the five spawned tasks queue; the blocking pool keeps no threads and
  // starts them on demand.
  Runtime rt({.tasks = {1, 1, 10ms}, .blocking = {0, 4, 10ms}});
  std::atomic<int> done{0};
  for (int i = 0; i < 5; ++i) {
    rt.spawn([&] {
      auto r = rt.run_blocking([] { return 1; });
      if (r) done += *r;
    });
  }
  rt.shutdown();
  // All five queued tasks ran during shutdown, and each job returned 1.
  EXPECT_EQ(done, 5);
}

}  // namespace
}  // namespace quillmar::app
