/*
 * Routes each page invoke to a command body by name and answers its responder. The name is looked
 * up in a fixed table. get_version is answered at once on the calling thread. Every other known
 * command runs as a runtime task that parses the argument JSON, builds a Context from the Impl's
 * state, handle, runtime and options, and then resolves or rejects with the body's Reply. Impl
 * owns those pieces, and its destructor closes the stored connection before it shuts the runtime
 * down.
 */
#include "application.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "account_commands.hpp"
#include "app_options.hpp"
#include "command.hpp"
#include "connect_commands.hpp"
#include "order_commands.hpp"
#include "refresh.hpp"
#include "search_commands.hpp"
#include "settings_commands.hpp"
#include "short_locate_commands.hpp"
#include "shutdown.hpp"
#include "state_commands.hpp"
#include "window_commands.hpp"

namespace quillmar::app {

namespace {

using CommandBody = Reply (*)(Context&, Args&);

struct CommandEntry {
  std::string_view name;
  // Null for get_version, which the dispatcher answers itself.
  CommandBody body;
};

// Compared in this order; the first exact, case-sensitive match wins.
constexpr std::array<CommandEntry, 21> kCommands{{
    {"connect", cmd_connect},
    {"disconnect", cmd_disconnect},
    {"switch_account", cmd_switch_account},
    {"get_state", cmd_get_state},
    {"close_window", cmd_close_window},
    {"get_config", cmd_get_config},
    {"save_config", cmd_save_config},
    {"save_theme", cmd_save_theme},
    {"search_symbol", cmd_search_symbol},
    {"place_order", cmd_place_order},
    {"cancel_order", cmd_cancel_order},
    {"close_position", cmd_close_position},
    {"get_hotkeys", cmd_get_hotkeys},
    {"close_symbol_position", cmd_close_symbol_position},
    {"subscribe_quotes", cmd_subscribe_quotes},
    {"refresh", cmd_refresh},
    {"get_version", nullptr},
    {"get_short_locate_destinations", cmd_get_short_locate_destinations},
    {"request_short_locate", cmd_request_short_locate},
    {"accept_short_locate", cmd_accept_short_locate},
    {"decline_short_locate", cmd_decline_short_locate},
}};

// An ok reply resolves the page's call with its JSON text, and an error reply rejects it with the
// message.
void answer(Responder& responder, Reply reply) {
  if (reply.ok) {
    responder.resolve(std::move(reply.text));
  } else {
    responder.reject(std::move(reply.text));
  }
}

}  // namespace

// Names come out in table order, which is the order invoke_handler compares them.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> out;
  for (const auto& c : kCommands) out.push_back(c.name);
  return out;
}

struct Application::Impl {
  Impl(std::shared_ptr<AppHandle> h, std::optional<Config> config, AppOptions o)
      : handle(std::move(h)), options(std::move(o)), state(std::make_shared<SharedState>(std::move(config))),
        runtime(options.runtime) {}

  ~Impl() {
    // Pumps run until their connection stops: close the stored one so the runtime can join them.
    close_stored_connection(*state);
    runtime.shutdown();
  }

  std::shared_ptr<AppHandle> handle;
  AppOptions options;
  std::shared_ptr<SharedState> state;
  // Last: its threads are joined before the rest goes.
  Runtime runtime;
};

Application::Application(std::shared_ptr<AppHandle> handle, std::optional<Config> config)
    : Application(std::move(handle), std::move(config), AppOptions{}) {}

Application::Application(std::shared_ptr<AppHandle> handle, std::optional<Config> config, AppOptions options)
    : impl_(std::make_unique<Impl>(std::move(handle), std::move(config), std::move(options))) {}

Application::~Application() = default;

void Application::setup() { impl_->handle->set_title("main", fmt::format("quillmar v{}", kBuildVersion)); }

// The search is linear over the table and exact, so "Connect" matches nothing and is rejected with
// false.
bool Application::invoke_handler(Invoke invoke) {
  const CommandEntry* entry = nullptr;
  for (const auto& c : kCommands) {
    if (c.name == invoke.command) {
      entry = &c;
      break;
    }
  }
  if (entry == nullptr) {
    invoke.responder.reject(fmt::format("Command {} not found", invoke.command));
    return false;
  }
  if (entry->body == nullptr) {
    answer(invoke.responder, Reply::string(kBuildVersion));
    return true;
  }
  // The task captures the raw Impl pointer. This holds because Impl's destructor shuts the runtime
  // down before its members are destroyed.
  Impl* impl = impl_.get();
  // A task the runtime refuses (it is shutting down) is dropped with its responder, which rejects.
  impl->runtime.spawn([impl, body = entry->body, invoke = std::move(invoke)]() mutable {
    Reply reply;
    // Parsing runs inside the task, so a bad argument text rejects the responder while
    // invoke_handler has already returned true.
    auto args = Args::parse(invoke.command, invoke.args_json);
    if (!args) {
      reply = Reply::error(std::move(args.error()));
    } else {
      // The Context refers to the runtime and options by reference, and these live as long as
      // Impl.
      Context ctx{impl->state, impl->handle, impl->runtime, impl->options, invoke.window_label};
      reply = body(ctx, *args);
    }
    answer(invoke.responder, std::move(reply));
  });
  return true;
}

void Application::shutdown(std::chrono::milliseconds journal_bound) {
  close_and_drain_journal(*impl_->state, journal_bound);
}

}  // namespace quillmar::app
