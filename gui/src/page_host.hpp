#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "application.hpp"
#include "shell.hpp"

namespace quillmar::gui {

// The program's side of the page bridge for one window shell: takes the page's calls to the
// command layer and carries replies and events back through one FIFO, drained on the main thread,
// so the page sees them in the order they were produced. Everything but on_page_message may be
// called from any thread.
class PageHost : public app::AppHandle, public std::enable_shared_from_this<PageHost> {
 public:
  using Dispatch = std::function<bool(app::Invoke)>;

  // `shell` must outlive every call into the host that can reach it (the program never destroys
  // either).
  explicit PageHost(WindowShell& shell);

  // Where the page's calls go (the command layer's invoke_handler). Set before the page loads.
  void set_dispatch(Dispatch dispatch);

  // Main thread: one message of the page. A call is dispatched with a responder that queues its
  // reply; a malformed call that can be answered is rejected with its reason.
  void on_page_message(std::string_view text);

  // Queues the reply to the call `id_json`.
  app::Responder::Answer answer_for(std::string id_json);

  // Once the event loop has ended: nothing more is queued for the page.
  void close();

  // AppHandle.
  Status deliver(std::string_view event_name, const std::string& payload_json) override;
  Status close_window(std::string_view label) override;
  bool set_title(std::string_view label, std::string_view title) override;

 private:
  // False once closed.
  bool push(std::string message);
  // Main thread: hands everything queued to the page as one batch.
  void drain();

  WindowShell& shell_;
  Dispatch dispatch_;

  std::mutex mutex_;
  std::deque<std::string> queue_;
  bool drain_scheduled_ = false;
  bool closed_ = false;
};

}  // namespace quillmar::gui
