#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "state/snapshot.hpp"

namespace quillmar::app {

// The page's "state-update" events, delivered in the order their payloads were written. A writer
// posts its payload while it holds the state lock and sends once it has released it; a send
// delivers everything posted before it, in order, and returns only when the caller's own post is
// out. So the page never gets an older state after a newer one (the pump's update of a fill after a
// refresh's later list, or the reverse), and no event is emitted under the state lock.
class PageUpdates {
 public:
  // Under the state lock. Takes the text; `payload` is left empty.
  void post(std::string& payload);
  // After the state lock is released. When `reuse` is given, it gets the buffer of the last update
  // this call delivered: the pump writes every update into one buffer, and a fresh megabyte per
  // event costs more in page faults than writing it.
  void send(EventSink& sink, std::string* reuse = nullptr);

 private:
  std::mutex queue_mutex_;
  std::deque<std::string> queue_;
  // Held while delivering, so the queue goes out in one order whoever sends.
  std::mutex send_mutex_;
};

}  // namespace quillmar::app
