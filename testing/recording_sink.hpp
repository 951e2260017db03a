#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/snapshot.hpp"

namespace quillmar::testing {

// Records every page event it is handed, in order. Safe to use from several threads.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  Status deliver(std::string_view event_name, const std::string& payload_json) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Event{std::string(event_name), payload_json});
    }
    changed_.notify_all();
    return {};
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

  // Waits until `ready` holds for the events so far; `limit` only guards against a hung test.
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& ready,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ready(events_); });
  }

  // Waits until `count` events named `name` have arrived.
  bool wait_for(std::string_view name, std::size_t count = 1,
                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return wait_until(
        [&](const std::vector<Event>& events) {
          std::size_t n = 0;
          for (const auto& e : events) n += e.name == name ? 1 : 0;
          return n >= count;
        },
        limit);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace quillmar::testing
