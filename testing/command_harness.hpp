#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app_options.hpp"
#include "application.hpp"
#include "config/config.hpp"
#include "testing/recording_sink.hpp"

// Drives the command layer the way the window host does: every call goes through the real
// dispatcher by name with JSON argument text, and every page event is recorded in order.
//
//   testing::CommandHarness h(config, options);
//   auto reply = h.invoke("place_order", R"({"symbol":"AAPL", ...})");
//   EXPECT_TRUE(reply.ok);
//   h.events().wait_for("state-update", 2);
namespace quillmar::testing {

// The window host as the command layer sees it: events are recorded, window requests remembered.
class RecordingHost : public app::AppHandle {
 public:
  Status deliver(std::string_view event_name, const std::string& payload_json) override {
    return sink_.deliver(event_name, payload_json);
  }
  Status close_window(std::string_view label) override;
  bool set_title(std::string_view label, std::string_view title) override;

  // The next close requests fail with this host text (std::nullopt: they succeed again).
  void fail_close(std::optional<std::string> text);

  const RecordingSink& events() const { return sink_; }
  std::vector<std::string> closed_windows() const;
  // (label, title) in the order they were set.
  std::vector<std::pair<std::string, std::string>> titles() const;

 private:
  RecordingSink sink_;
  mutable std::mutex mutex_;
  std::optional<std::string> close_failure_;
  std::vector<std::string> closed_;
  std::vector<std::pair<std::string, std::string>> titles_;
};

struct CommandReply {
  // False when the dispatcher did not know the name.
  bool handled = true;
  // True: `text` is the JSON value that resolved the call; false: the rejection text.
  bool ok = false;
  std::string text;

  bool operator==(const CommandReply&) const = default;
};

// How test failures show a reply.
inline void PrintTo(const CommandReply& r, std::ostream* os) {
  *os << (r.handled ? "" : "unhandled ") << (r.ok ? "resolved " : "rejected ") << r.text;
}

class CommandHarness {
 public:
  // How long invoke() waits for an answer before it gives up (a hung command is a failed test).
  static constexpr std::chrono::seconds kAnswerLimit{30};

  explicit CommandHarness(std::optional<Config> config = std::nullopt, app::AppOptions options = {});
  ~CommandHarness();
  CommandHarness(const CommandHarness&) = delete;
  CommandHarness& operator=(const CommandHarness&) = delete;

  // Invokes and waits for the answer. Without an answer in time: ok false, text "<no answer>".
  CommandReply invoke(std::string_view command, std::string_view args_json = "{}",
                      std::string_view window = "main");
  // Invokes and returns at once; the future holds the answer.
  std::future<CommandReply> invoke_async(std::string_view command, std::string_view args_json = "{}",
                                         std::string_view window = "main");
  // Waits for a future from invoke_async (kAnswerLimit at most).
  static CommandReply wait(std::future<CommandReply>& pending);

  app::Application& app() { return *app_; }
  RecordingHost& host() { return *host_; }
  const RecordingSink& events() const { return host_->events(); }
  // The recorded event names, in order.
  std::vector<std::string> event_names() const;

 private:
  std::shared_ptr<RecordingHost> host_;
  std::unique_ptr<app::Application> app_;
};

}  // namespace quillmar::testing
