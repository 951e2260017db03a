#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmar {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Receiver;

// Sending end of an unbounded multi-producer channel. Copies share the channel; the channel closes
// for the receiver when the last copy is gone.
template <class T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Never blocks. False once the receiving end is gone (the value is dropped).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->ready.notify_one();
    return true;
  }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }

  void attach() {
    if (!core_) return;
    std::lock_guard<std::mutex> lock(core_->mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool closed;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      closed = --core_->senders == 0;
    }
    if (closed) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

enum class RecvStatus { Value, Timeout, Closed };

template <class T>
struct RecvResult {
  RecvStatus status;
  std::optional<T> value;
};

// Receiving end: move-only. Dropping it makes every later send fail.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : core_(std::move(other.core_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Waits up to `timeout` for the next value. Values queued before the last sender left are
  // still delivered before Closed.
  template <class Rep, class Period>
  RecvResult<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock<std::mutex> lock(core_->mutex);
    bool woke = core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!core_->queue.empty()) {
      T value = std::move(core_->queue.front());
      core_->queue.pop_front();
      return {RecvStatus::Value, std::move(value)};
    }
    if (!woke) return {RecvStatus::Timeout, std::nullopt};
    return {RecvStatus::Closed, std::nullopt};
  }

  // Waits without a time-out; nullopt when the channel is closed and empty.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock<std::mutex> lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();

  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  void release() {
    if (!core_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace quillmar
