#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace quillmar::app {

// A move-only piece of work for a pool (commands carry their move-only responder into it).
class Work {
 public:
  Work() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Work>>>
  Work(F f) : body_(std::make_unique<Impl<F>>(std::move(f))) {}  // NOLINT: implicit on purpose
  Work(Work&&) noexcept = default;
  Work& operator=(Work&&) noexcept = default;

  explicit operator bool() const { return body_ != nullptr; }
  void operator()() { body_->run(); }

 private:
  struct Body {
    virtual ~Body() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl : Body {
    explicit Impl(F fn) : fn(std::move(fn)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Body> body_;
};

// A pool of plain threads that grows on demand: a new thread starts whenever work is queued and no
// idle thread is free to take it, so work that blocks (a broker call, a pump) never keeps other
// work waiting. Threads beyond `keep_threads` end after `idle_keep_alive` without work.
class ThreadPool {
 public:
  struct Options {
    size_t keep_threads = 0;
    size_t max_threads = 512;
    std::chrono::milliseconds idle_keep_alive{std::chrono::seconds(10)};
  };

  explicit ThreadPool(Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues work; false once shutdown has begun (the work is then dropped unrun).
  bool submit(Work work);
  // Refuses new work, runs what is queued, joins every thread. Idempotent.
  void shutdown();

  size_t live_threads() const;

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  void worker_loop(Worker* self);
  void reap(std::unique_lock<std::mutex>& lock);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Work> queue_;
  std::list<Worker> workers_;
  size_t live_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// Why a blocking job did not hand back its result; replied as "Task join error: {}".
struct JoinError {
  std::string description;
};

template <class T>
using JobResult = tl::expected<T, JoinError>;

namespace detail {

template <class T>
class JobSlot {
 public:
  void set(JobResult<T> result) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (result_) return;
      result_.emplace(std::move(result));
    }
    done_.notify_all();
  }
  JobResult<T> wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return result_.has_value(); });
    return std::move(*result_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<JobResult<T>> result_;
};

std::string describe_exception(std::exception_ptr e);

// Runs the job once and hands its result (or why there is none) to the waiting task. A runner
// dropped unrun reports the job as cancelled.
template <class T, class F>
class JobRunner {
 public:
  JobRunner(std::shared_ptr<JobSlot<T>> slot, F fn) : slot_(std::move(slot)), fn_(std::move(fn)) {}
  JobRunner(JobRunner&&) noexcept = default;
  JobRunner& operator=(JobRunner&&) = delete;
  ~JobRunner() {
    if (slot_) slot_->set(tl::unexpected(JoinError{"job was cancelled"}));
  }

  void operator()() {
    auto slot = std::move(slot_);
    try {
      if constexpr (std::is_void_v<T>) {
        fn_();
        slot->set({});
      } else {
        slot->set(fn_());
      }
    } catch (...) {
      slot->set(tl::unexpected(JoinError{describe_exception(std::current_exception())}));
    }
  }

 private:
  std::shared_ptr<JobSlot<T>> slot_;
  F fn_;
};

}  // namespace detail

// The command layer's runtime: command tasks run on one pool, blocking broker calls and event
// pumps on another; both grow on demand, so neither a slow broker nor a pump that holds its thread
// for a connection's life ever leaves a command without a thread.
class Runtime {
 public:
  struct Options {
    ThreadPool::Options tasks{4, 512, std::chrono::seconds(10)};
    ThreadPool::Options blocking{0, 512, std::chrono::seconds(10)};
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a command task; nothing waits for it. False once shut down.
  bool spawn(Work task);
  // Starts work on the blocking pool that nobody waits for (an event pump).
  bool spawn_blocking(Work job);

  // Runs fn on the blocking pool and waits for it. An exception escaping fn, or a job that never
  // ran, comes back as a JoinError; fn's own result is handed back unchanged.
  template <class F>
  JobResult<std::invoke_result_t<F&>> run_blocking(F fn) {
    using T = std::invoke_result_t<F&>;
    auto slot = std::make_shared<detail::JobSlot<T>>();
    if (!blocking_.submit(Work(detail::JobRunner<T, F>(slot, std::move(fn))))) {
      return tl::unexpected(JoinError{"the runtime is shutting down"});
    }
    return slot->wait();
  }

  // Runs queued tasks and jobs to their end and joins every thread: the task pool first, since
  // tasks wait for jobs. Whoever started a pump must have stopped it.
  void shutdown();

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace quillmar::app
