#include "runtime.hpp"

#include <vector>

#include "config/diag.hpp"

namespace quillmar::app {

ThreadPool::ThreadPool(Options options) : options_(options) {}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(Work work) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return false;
  queue_.push_back(std::move(work));
  // Each idle thread takes one queued item; start another only when the queue outnumbers them.
  if (queue_.size() <= idle_ || live_ >= options_.max_threads) {
    ready_.notify_one();
    return true;
  }
  reap(lock);
  auto it = workers_.emplace(workers_.end());
  ++live_;
  try {
    it->thread = std::thread([this, self = &*it] { worker_loop(self); });
  } catch (...) {
    // No thread: the work waits for a running one (there is at least one unless none could ever
    // start, and then shutdown runs it).
    --live_;
    workers_.erase(it);
    diag_line("[runtime] cannot start a thread");
  }
  return true;
}

void ThreadPool::worker_loop(Worker* self) {
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        Work work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
          work();
        } catch (...) {
          // Work is written not to throw; one that does must not end the thread.
        }
        work = Work();
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woken = true;
      if (live_ > options_.keep_threads) {
        woken = ready_.wait_for(lock, options_.idle_keep_alive, [&] { return !queue_.empty() || stopping_; });
      } else {
        ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      }
      --idle_;
      if (!woken && live_ > options_.keep_threads) break;
    }
    --live_;
    self->done = true;
  } catch (...) {
    // Only the locking can throw here; the thread then ends.
  }
}

void ThreadPool::reap(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> finished;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      finished.push_back(std::move(it->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  if (finished.empty()) return;
  lock.unlock();
  for (auto& t : finished) {
    if (t.joinable()) t.join();
  }
  lock.lock();
}

void ThreadPool::shutdown() {
  std::list<Worker> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    all.splice(all.end(), workers_);
  }
  for (auto& w : all) {
    if (w.thread.joinable()) w.thread.join();
  }
  // Work queued when no thread could start is run here rather than dropped.
  std::deque<Work> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(queue_);
  }
  for (auto& work : left) {
    try {
      work();
    } catch (...) {
    }
  }
}

size_t ThreadPool::live_threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_;
}

namespace detail {

std::string describe_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return std::string("job failed with an exception: ") + ex.what();
  } catch (...) {
    return "job failed with an unknown exception";
  }
}

}  // namespace detail

Runtime::Runtime(Options options) : tasks_(options.tasks), blocking_(options.blocking) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(Work task) { return tasks_.submit(std::move(task)); }

bool Runtime::spawn_blocking(Work job) { return blocking_.submit(std::move(job)); }

void Runtime::shutdown() {
  tasks_.shutdown();
  blocking_.shutdown();
}

}  // namespace quillmar::app
