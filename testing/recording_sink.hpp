#pragma once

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
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(Event{std::string(event_name), payload_json});
    return {};
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace quillmar::testing
