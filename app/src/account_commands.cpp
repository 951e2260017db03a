/*
 * Handles the page's switch_account command. It reads the target id and, unless the config allows
 * live accounts, refuses any account not marked as paper money in the stored state. It then asks
 * the stored broker to switch while holding the session's switch lock. On success announce_switch
 * moves the shared state and emits the status, and the lists are refreshed; failures reply with
 * the join or broker error text.
 */
#include "account_commands.hpp"

#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "broker_session.hpp"
#include "config/diag.hpp"
#include "model/debug_format.hpp"
#include "refresh.hpp"

namespace quillmar::app {

Reply cmd_switch_account(Context& ctx, Args& args) {
  std::string account_id = args.text("accountId");
  if (!args.ok()) return Reply::error(args.error());
  const std::string shown = debug::escape_control(account_id);
  QUILLMAR_DEBUG_LINE("[gui-switch] switch_account called: target={}", shown);

  // No config and allow_live false are treated the same, so both lead to the paper-money check.
  const bool allow_live = ctx.state->config.with([](std::optional<Config>& c) { return c && c->account.allow_live; });
  if (!allow_live) {
    const bool paper = ctx.state->app_state.with([&](StoredState& s) {
      // An id the stored state does not list, or no state at all, counts as live and is refused.
      if (!s.state) return false;
      for (const auto& a : s.state->accounts) {
        if (a.id == account_id) return a.paper_money == true;
      }
      return false;
    });
    if (!paper) {
      return Reply::error(fmt::format("Blocked: {} is a live account (enable Allow Live Accounts in config)", account_id));
    }
  }

  StoredBroker stored = open_broker(*ctx.state);
  if (!stored.broker) return Reply::error("Not connected");
  QUILLMAR_DEBUG_LINE("[gui-switch] calling handle.switch_account...");
  BrokerSession& session = *stored.session;
  // The lock is taken before switch_begun and kept past announce_switch, so concurrent switches
  // reach the state in the order the broker performed them.
  std::unique_lock<std::mutex> one_switch = session.hold_switch();
  session.switch_begun();
  auto joined = ctx.runtime.run_blocking([&] { return stored.broker->switch_account(account_id); });
  // Each path after switch_begun calls switch_ended exactly once: here on failure, and after the
  // announcement on success.
  if (!joined || !*joined) session.switch_ended();
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) {
    std::string text = joined->error().display();
    QUILLMAR_DEBUG_LINE("[gui-switch] switch failed: {}", debug::escape_control(text));
    return Reply::error("Switch failed: " + text);
  }
  QUILLMAR_DEBUG_LINE("[gui-switch] switch succeeded");

  // The status goes out only while the connection that switched is still the stored one.
  const bool current = announce_switch(*ctx.state, *ctx.handle, session, account_id, [&] {
    QUILLMAR_DEBUG_LINE("[gui-switch] emitting connection-status for account={}", shown);
  });
  session.switch_ended();
  // Released before the refresh, so another switch does not wait for this one's lists.
  one_switch.unlock();
  // False means the session was closed or replaced after the broker call, and the state was left
  // untouched.
  if (!current) return Reply::error("Not connected");
  refresh_and_emit(ctx);
  return Reply::null();
}

}  // namespace quillmar::app
