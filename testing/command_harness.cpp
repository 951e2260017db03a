/*
 * Implements the recording window host and the harness that builds a real Application around it.
 * The constructor gives the Application a shared RecordingHost and calls setup. invoke_async wraps
 * each call in an app::Invoke whose responder fulfils a promise, and invoke is invoke_async
 * followed by wait, which gives up after kAnswerLimit. RecordingHost keeps its close failure,
 * closed labels and titles under one mutex, and its readers return copies.
 */
#include "testing/command_harness.hpp"

#include <utility>

namespace quillmar::testing {

Status RecordingHost::close_window(std::string_view label) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While a failure text is set, every close fails with BrokerError::io and the label is not
  // recorded. This lasts until fail_close(std::nullopt).
  if (close_failure_) return fail(BrokerError::io(*close_failure_));
  closed_.emplace_back(label);
  return {};
}

bool RecordingHost::set_title(std::string_view label, std::string_view title) {
  std::lock_guard<std::mutex> lock(mutex_);
  titles_.emplace_back(std::string(label), std::string(title));
  // The title is recorded for any label, but success is reported only for "main".
  return label == "main";
}

void RecordingHost::fail_close(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(mutex_);
  close_failure_ = std::move(text);
}

std::vector<std::string> RecordingHost::closed_windows() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::vector<std::pair<std::string, std::string>> RecordingHost::titles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return titles_;
}

CommandHarness::CommandHarness(std::optional<Config> config, app::AppOptions options)
    : host_(std::make_shared<RecordingHost>()),
      app_(std::make_unique<app::Application>(host_, std::move(config), std::move(options))) {
  app_->setup();
}

// Ends the Application before host_, the host it was given, is released.
CommandHarness::~CommandHarness() { app_.reset(); }

std::future<CommandReply> CommandHarness::invoke_async(std::string_view command, std::string_view args_json,
                                                       std::string_view window) {
  // The promise is shared because the responder holds it and may answer after this function has
  // returned. An answer through the responder always has handled true.
  auto promise = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> answer = promise->get_future();
  app::Invoke invoke{std::string(command), std::string(args_json), std::string(window),
                     app::Responder([promise](bool ok, std::string text) {
                       promise->set_value(CommandReply{true, ok, std::move(text)});
                     })};
  // The dispatcher accepted the name, so the answer may come now or later through the responder.
  if (app_->invoke_handler(std::move(invoke))) return answer;
  // An unknown name is answered before invoke_handler returns.
  CommandReply refused{false, false, "<no answer>"};
  // A refused name may already have been answered. Then its ok and text are kept and only handled
  // is cleared. Without such an answer the reply is "<no answer>". A new ready future is returned
  // because get() has used up the original one.
  if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    refused = answer.get();
    refused.handled = false;
  }
  std::promise<CommandReply> ready;
  ready.set_value(std::move(refused));
  return ready.get_future();
}

CommandReply CommandHarness::wait(std::future<CommandReply>& pending) {
  // A timeout keeps handled true, which tells a hung command apart from an unknown name.
  if (pending.wait_for(kAnswerLimit) != std::future_status::ready) return CommandReply{true, false, "<no answer>"};
  return pending.get();
}

CommandReply CommandHarness::invoke(std::string_view command, std::string_view args_json, std::string_view window) {
  auto pending = invoke_async(command, args_json, window);
  return wait(pending);
}

std::vector<std::string> CommandHarness::event_names() const {
  std::vector<std::string> out;
  for (const auto& e : events().events()) out.push_back(e.name);
  return out;
}

}  // namespace quillmar::testing
