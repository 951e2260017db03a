#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_options.hpp"
#include "args.hpp"
#include "application.hpp"
#include "runtime.hpp"
#include "shared_state.hpp"

namespace quillmar::app {

// A command's answer: a JSON value that resolves the page's call, or an error text that rejects it.
struct Reply {
  bool ok = true;
  std::string text;

  static Reply json(std::string json_text) { return {true, std::move(json_text)}; }
  static Reply null() { return {true, "null"}; }
  static Reply string(std::string_view text);
  static Reply error(std::string text) { return {false, std::move(text)}; }
};

// What every command task receives from the dispatcher.
struct Context {
  std::shared_ptr<SharedState> state;
  std::shared_ptr<AppHandle> handle;
  Runtime& runtime;
  const AppOptions& options;
  // The window that made the call.
  std::string window_label;
};

// "Task join error: {}".
Reply join_error_reply(const JoinError& e);

// Runs one Broker operation on a copy of the stored handle as a blocking job: "Not connected"
// without a broker, the join failure text, the broker error's display text (behind `prefix`), or
// the operation's value turned into the reply by `on_value`.
template <class Op, class OnValue>
Reply call_broker(Context& ctx, Op op, OnValue on_value, std::string_view prefix = {}) {
  std::shared_ptr<Broker> broker = ctx.state->broker_handle();
  if (!broker) return Reply::error("Not connected");
  auto joined = ctx.runtime.run_blocking([broker = std::move(broker), op = std::move(op)]() mutable { return op(*broker); });
  if (!joined) return join_error_reply(joined.error());
  auto& result = *joined;
  if (!result) return Reply::error(std::string(prefix) + result.error().display());
  if constexpr (std::is_void_v<typename std::decay_t<decltype(result)>::value_type>) {
    return on_value();
  } else {
    return on_value(std::move(*result));
  }
}

// The command bodies, declared in the header of the source that holds them. Each reads its own
// arguments; a refused argument is replied before any lock.

}  // namespace quillmar::app
