/*
 * Turns page messages into command-layer invokes and carries every reply and event back through
 * one mutex-guarded queue. A push schedules at most one drain on the main thread through the
 * shell, and that drain hands all queued messages over as a single batch. Replies reach the queue
 * through answers that hold only a weak reference to the host. close() empties the queue and makes
 * every later push fail.
 */
#include "page_host.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "args.hpp"
#include "bridge.hpp"
#include "config/diag.hpp"
#include "util/utf8.hpp"

namespace quillmar::gui {
namespace {

// The window a page call comes from: the program has one.
constexpr std::string_view kMainWindow = "main";

BrokerError loop_ended() { return BrokerError::io("The window event loop has ended"); }

}  // namespace

PageHost::PageHost(WindowShell& shell) : shell_(shell) {}

void PageHost::set_dispatch(Dispatch dispatch) { dispatch_ = std::move(dispatch); }

void PageHost::on_page_message(std::string_view text) {
  auto call = read_page_call(text);
  // A refusal with no readable id cannot be answered, so it is only logged.
  if (!call) {
    const PageCallError& refused = call.error();
    if (refused.id_json) {
      // A fault in the arguments is answered as the command's own argument reader words it.
      push(reply_message(*refused.id_json, false,
                         refused.command ? app::invalid_arguments_text(*refused.command, refused.message)
                                         : refused.message));
    } else {
      QUILLMAR_DEBUG_LINE("[gui] page message dropped: {}", refused.message);
    }
    return;
  }
  app::Invoke invoke{std::move(call->command), std::move(call->args_json), std::string(kMainWindow),
                     app::Responder(answer_for(std::move(call->id_json)))};
  // Without a dispatcher the responder goes unanswered and rejects on its own.
  if (dispatch_) dispatch_(std::move(invoke));
}

// weak_from_this works only when the host is owned by a shared_ptr; with no owner the weak pointer
// is empty and replies are dropped.
app::Responder::Answer PageHost::answer_for(std::string id_json) {
  return [weak = weak_from_this(), id = std::move(id_json)](bool ok, std::string text) {
    if (auto self = weak.lock()) self->push(reply_message(id, ok, text));
  };
}

void PageHost::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  queue_.clear();
}

// Three pushes before the drain runs cost one post and arrive as one batch of three; if the post
// fails, the flag is reset but the message stays queued.
bool PageHost::push(std::string message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    queue_.push_back(std::move(message));
    if (drain_scheduled_) return true;
    drain_scheduled_ = true;
  }
  // One drain is pending at a time; messages queued before it runs go out in its batch.
  if (!shell_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->drain();
      })) {
    std::lock_guard<std::mutex> lock(mutex_);
    drain_scheduled_ = false;
    return false;
  }
  return true;
}

void PageHost::drain() {
  std::vector<std::string> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag is cleared before sending, so a push made while the batch is handed over schedules
    // a new drain.
    drain_scheduled_ = false;
    if (closed_) return;
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
  }
  if (!batch.empty()) shell_.send_to_page(std::move(batch));
}

Status PageHost::deliver(std::string_view event_name, const std::string& payload_json) {
  if (!valid_event_name(event_name)) {
    return fail(BrokerError::config(fmt::format("invalid event name `{}`", event_name)));
  }
  if (!push(event_message(event_name, payload_json))) return fail(loop_ended());
  return {};
}

Status PageHost::close_window(std::string_view label) {
  if (label != kMainWindow) return fail(BrokerError::io(fmt::format("Window {} not found", label)));
  // The shell is captured by reference, which relies on it outliving the posted task.
  if (!shell_.post([&shell = shell_, name = std::string(label)] { shell.close(name); })) return fail(loop_ended());
  return {};
}

bool PageHost::set_title(std::string_view label, std::string_view title) {
  if (label != kMainWindow || !utf8::valid(title)) return false;
  if (shell_.on_main_thread()) return shell_.set_title(label, title);
  // Off the main thread the result only says whether the task was posted, not whether the title
  // changed.
  return shell_.post(
      [&shell = shell_, name = std::string(label), text = std::string(title)] { shell.set_title(name, text); });
}

}  // namespace quillmar::gui
