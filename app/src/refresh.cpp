#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>

#include "command.hpp"
#include "config/diag.hpp"
#include "connection.hpp"
#include "model/debug_format.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

namespace {

constexpr int64_t kHistoryFallbackMs = 64'800'000;  // 18 hours

int64_t now_epoch_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int64_t order_history_from(int64_t now_ms) {
  using namespace std::chrono;
  try {
    const date::time_zone* zone = date::locate_zone("America/New_York");
    const date::sys_time<milliseconds> now{milliseconds(now_ms)};
    const auto local_day = date::floor<date::days>(zone->to_local(now));
    const date::local_seconds midnight{local_day};
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::nonexistent) return now_ms - kHistoryFallbackMs;
    // Unique or ambiguous: the first offset gives the (earlier) instant.
    const date::sys_seconds instant{midnight.time_since_epoch() - info.first.offset};
    return duration_cast<milliseconds>(instant.time_since_epoch()).count();
  } catch (const std::exception&) {
    // No time-zone database: the fallback the missing local time takes.
    return now_ms - kHistoryFallbackMs;
  }
}

RefreshSnapshot refresh_snapshot(Broker& broker) {
  RefreshSnapshot out;
  // Lists that come only from the stream would arrive empty here and wipe what the stream reported.
  if (!broker.lists_from_stream_only()) {
    if (auto positions = broker.get_positions()) {
      out.positions = std::move(*positions);
    } else {
      diag_line(fmt::format("[refresh] get_positions failed: {}", debug::escape_control(positions.error().display())));
    }
    if (auto orders = broker.get_orders()) {
      out.orders = std::move(*orders);
    } else {
      diag_line(fmt::format("[refresh] get_orders failed: {}", debug::escape_control(orders.error().display())));
    }
  }
  const int64_t now = now_epoch_ms();
  if (Status history = broker.request_order_history(order_history_from(now), now); !history) {
    diag_line(fmt::format("[refresh] request_order_history failed: {}",
                          debug::escape_control(history.error().display())));
  }
  return out;
}

void refresh_and_emit(Context& ctx) {
  StoredBroker stored = ctx.state->broker.with([](StoredBroker& b) { return b; });
  if (!stored.broker) return;

  auto snapshot = ctx.runtime.run_blocking([broker = stored.broker] { return refresh_snapshot(*broker); });
  if (!snapshot) {
    diag_line(fmt::format("[refresh] task join error: {}", snapshot.error().description));
    return;
  }

  if (snapshot->positions || snapshot->orders) {
    const std::string account = ctx.state->app_state.with(
        [](StoredState& s) { return s.state ? s.state->current_account_id().value_or("") : std::string(); });
    auto state = ctx.state->app_state.lock();
    // Lists of a connection that has since been replaced belong to no state here.
    if (state->state && state->connection == stored.connection) {
      if (snapshot->positions) {
        state->state->apply(events::Positions{account, std::move(*snapshot->positions)});
      }
      if (snapshot->orders) {
        ctx.state->order_journal.with([&](StoredJournal& j) {
          if (j.sender) journal::order_journal_feed(*j.sender, account, *snapshot->orders);
        });
        state->state->apply(events::Orders{account, std::move(*snapshot->orders)});
      }
    }
  }

  std::optional<AppState> copy = ctx.state->state_copy();
  if (copy) (void)emit_state_update(*ctx.handle, std::move(*copy));
}

Reply cmd_refresh(Context& ctx, Args&) {
  refresh_and_emit(ctx);
  return Reply::null();
}

Reply cmd_switch_account(Context& ctx, Args& args) {
  std::string account_id = args.text("accountId");
  if (!args.ok()) return Reply::error(args.error());
  const std::string shown = debug::escape_control(account_id);
  QUILLMAR_DEBUG_LINE("[gui-switch] switch_account called: target={}", shown);

  const bool allow_live = ctx.state->config.with([](std::optional<Config>& c) { return c && c->account.allow_live; });
  if (!allow_live) {
    const bool paper = ctx.state->app_state.with([&](StoredState& s) {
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

  StoredBroker stored = ctx.state->broker.with([](StoredBroker& b) { return b; });
  if (!stored.broker) return Reply::error("Not connected");
  QUILLMAR_DEBUG_LINE("[gui-switch] calling handle.switch_account...");
  auto joined = ctx.runtime.run_blocking([&] { return stored.broker->switch_account(account_id); });
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) {
    std::string text = joined->error().display();
    QUILLMAR_DEBUG_LINE("[gui-switch] switch failed: {}", debug::escape_control(text));
    return Reply::error("Switch failed: " + text);
  }
  QUILLMAR_DEBUG_LINE("[gui-switch] switch succeeded");

  // An adapter whose stream does not report the switch would leave the state on the old account
  // and the refresh would apply the new account's lists under it.
  ctx.state->app_state.with([&](StoredState& s) {
    if (s.state && s.connection == stored.connection && s.state->current_account_id() != account_id) {
      s.state->apply(events::AccountSwitched{account_id});
    }
  });

  QUILLMAR_DEBUG_LINE("[gui-switch] emitting connection-status for account={}", shown);
  (void)emit_connection_status(*ctx.handle, ConnectionStatusPayload{true, account_id, "Connected"});
  refresh_and_emit(ctx);
  return Reply::null();
}

}  // namespace quillmar::app
