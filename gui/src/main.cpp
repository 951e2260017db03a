// quillmar-gui: the process entry. Parses the command line, loads the settings (moving broker
// credentials found in the file into the credential store), opens the window with the page and
// runs its event loop; when the window has closed it drains the order journal and ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "application.hpp"
#include "cli.hpp"
#include "config/config.hpp"
#include "page_host.hpp"
#include "platform/stderr.hpp"
#include "shell.hpp"

namespace {

using namespace quillmar;

// How long the order loggers may take to write what the journal was fed once the window has closed.
constexpr std::chrono::seconds kJournalDrainBound{2};

// Ends the process at once: worker threads of the command layer may still run, so no static
// destructor may run under them.
[[noreturn]] void end_process(int code) {
  std::cout.flush();
  std::fflush(nullptr);
  platform::end_stderr_for_exit();
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  platform::write_stderr(message + "\n");
  end_process(1);
}

[[noreturn]] void run() {
  std::optional<Config> config = load_config_at_start();

  auto shell = gui::make_gtk_shell(gui::WindowConfig{});
  if (!shell) fatal(fmt::format("Running the application failed: {}", shell.error()));
  // The shell, the host and the application live until the process ends; none is destroyed.
  gui::WindowShell& window = *shell->release();
  auto host = std::make_shared<gui::PageHost>(window);
  auto* application = new app::Application(host, std::move(config));
  host->set_dispatch([application](app::Invoke invoke) { return application->invoke_handler(std::move(invoke)); });
  window.on_page_message([host](std::string_view text) { host->on_page_message(text); });

  window.run([application] { application->setup(); });

  host->close();
  application->shutdown(kJournalDrainBound);
  end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignore_write_signals();
  auto parsed = gui::parse_command_line(argc, argv, std::cout, std::cerr);
  if (const int* exit_code = std::get_if<int>(&parsed)) return *exit_code;
  if (auto set = gui::apply_debug_flag(std::get<gui::Args>(parsed)); !set) fatal(set.error());
  run();
}
