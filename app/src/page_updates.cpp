/*
 * Queues state payloads under one mutex and delivers them under another, so any sender drains the
 * whole queue in posting order without holding the queue lock while delivering.
 */
#include "page_updates.hpp"

#include <utility>

namespace quillmar::app {

void PageUpdates::post(std::string& payload) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.push_back(std::move(payload));
  payload = std::string();
}

// With `reuse`, each delivered buffer replaces the previous one, leaving the last.
void PageUpdates::send(EventSink& sink, std::string* reuse) {
  std::lock_guard<std::mutex> sending(send_mutex_);
  for (;;) {
    std::string next;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    (void)sink.deliver("state-update", next);
    if (reuse != nullptr) {
      next.clear();
      *reuse = std::move(next);
    }
  }
}

}  // namespace quillmar::app
