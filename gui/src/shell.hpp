#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

// The window shell: one native window showing the page, behind a small interface so that the
// backends (GTK + WebKitGTK here, WebView2 on Windows) sit side by side.
namespace quillmar::gui {

// The page's origin; nothing else is ever loaded into the view or heard from.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageOrigin = "app://quillmar";

// The one window, as the program configures it.
struct WindowConfig {
  std::string label = "main";
  // Shown until the setup hook titles the window.
  std::string title = "quillmar";
  int width = 1000;
  int height = 620;
  int min_width = 900;
  int min_height = 500;
  // The page file the window opens.
  std::string page = "index.html";
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // From any thread: runs `task` on the main thread soon, in the order posted. False once the
  // event loop has ended (the task is dropped).
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Main thread: hands page messages to the page, in order, as one batch.
  virtual void send_to_page(std::vector<std::string> messages) = 0;
  // Main thread: false when no window has that label.
  virtual bool set_title(std::string_view label, std::string_view title) = 0;
  // Main thread: asks the window to close as its close button does; false when there is none.
  virtual bool close(std::string_view label) = 0;
  // Main thread, before run(): where the page's messages go, one text each, on the main thread.
  virtual void on_page_message(std::function<void(std::string_view)> handler) = 0;

  // Main thread, once: creates the window with its view, calls `setup` (so it runs before the page
  // can send anything), loads the page and runs the event loop until the window is gone.
  // SIGINT and SIGTERM close the window as its close button does, so the exit sequence runs.
  virtual void run(const std::function<void()>& setup) = 0;
};

// The GTK 3 + WebKitGTK backend. Fails with a message when no display can be opened.
tl::expected<std::unique_ptr<WindowShell>, std::string> make_gtk_shell(WindowConfig config);

}  // namespace quillmar::gui
