#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "model/broker_error.hpp"
#include "responder.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

struct AppOptions;

// The version text of this build: the window title's and get_version's.
inline constexpr std::string_view kBuildVersion = "0.9.310 (5e1d2a90)";

// The window host as the command layer sees it. Events go to every page and native listener.
class AppHandle : public EventSink {
 public:
  // Asks the window with this label to close, as its own close button does. Fails with the host's
  // text when the request cannot be handed to the event loop.
  virtual Status close_window(std::string_view label) = 0;
  // Sets the title of the window with this label; false when there is no such window.
  virtual bool set_title(std::string_view label, std::string_view title) = 0;
};

// One call of the page: a command name, one JSON object of arguments, the calling window.
struct Invoke {
  std::string command;
  std::string args_json;
  std::string window_label;
  Responder responder;
};

// The command layer behind one window host: the shared state, the runtime and the dispatcher.
class Application {
 public:
  // `config` is the settings loaded at start (credentials already moved out), or none.
  Application(std::shared_ptr<AppHandle> handle, std::optional<Config> config);
  // The same with the connects, the journal start and the waits replaced (app_options.hpp).
  Application(std::shared_ptr<AppHandle> handle, std::optional<Config> config, AppOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The setup hook's work, on the main thread once the window exists: titles window "main".
  void setup();

  // Dispatches one invoke and returns at once: true for the 21 command names; any other name is
  // rejected with "Command {} not found" and gives false.
  bool invoke_handler(Invoke invoke);

  // When the event loop has ended: closes the stored connection (its broker, pump and order
  // journal) and waits at most `journal_bound` for the loggers to write what the journals were fed.
  void shutdown(std::chrono::milliseconds journal_bound);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The dispatcher's command names, in the order they are compared.
std::vector<std::string_view> command_names();

}  // namespace quillmar::app
