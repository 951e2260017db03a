#pragma once

// The command layer as the benchmarks drive it: a window host that only counts what it is handed,
// and one call through the real dispatcher that waits for its answer.
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "application.hpp"

namespace quillmar::bench {

class CountingHost : public app::AppHandle {
 public:
  Status deliver(std::string_view event_name, const std::string& payload_json) override {
    if (event_name != "state-update") return {};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++updates_;
      bytes_ += payload_json.size();
    }
    changed_.notify_all();
    return {};
  }
  Status close_window(std::string_view) override { return {}; }
  bool set_title(std::string_view, std::string_view) override { return true; }

  void wait_updates(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return updates_ >= count; });
  }
  std::pair<size_t, size_t> updates_and_bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {updates_, bytes_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t updates_ = 0;
  size_t bytes_ = 0;
};

// (ok, text) of one invoke, once it is answered.
inline std::pair<bool, std::string> call(app::Application& app, std::string command, std::string args) {
  std::promise<std::pair<bool, std::string>> answered;
  auto answer = answered.get_future();
  app.invoke_handler(app::Invoke{std::move(command), std::move(args), "main",
                                 app::Responder([&answered](bool ok, std::string text) {
                                   answered.set_value({ok, std::move(text)});
                                 })});
  return answer.get();
}

}  // namespace quillmar::bench
