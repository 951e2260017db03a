#include "refresh.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <date/tz.h>
#include <fmt/format.h>

#include "broker_session.hpp"
#include "command.hpp"
#include "config/diag.hpp"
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

std::optional<StateUpdate> write_state_update(StoredState& stored, std::string& json) {
  if (!stored.state) return std::nullopt;
  const AppState& state = *stored.state;
  stored.payload.write(state, json);
  return StateUpdate{state.current_account_id(), state.metrics.has_value(), state.positions.size(),
                     state.orders.size()};
}

namespace {

// What a refresh's lists were fetched under: its session, the state's current account, the
// session's switches and the order updates its pump had applied, all as they were before the fetch.
struct Fetched {
  SessionRef session;
  std::string account;
  BrokerSession::Switches switches;
  // Set when the fetch reads lists: where it began among the pump's order updates.
  std::optional<uint64_t> mark;

  // Under the state lock: the lists still belong here. No switch may have begun since, or still
  // run, since the broker may have answered for either account.
  bool still_holds(const StoredState& s) const {
    return s.state && session->is_stored(s) && session->switches() == switches && switches.begun == switches.ended &&
           s.state->current_account_id().value_or("") == account;
  }
  // Under the state lock, once the lists are applied or dropped.
  void end(StoredState& s) {
    if (mark && s.session == session) s.streamed.fetch_ended();
    mark.reset();
  }
};

}  // namespace

void refresh_and_emit(Context& ctx) {
  StoredBroker stored = open_broker(*ctx.state);
  if (!stored.broker) return;
  const bool fetches_lists = !stored.broker->lists_from_stream_only();
  Fetched fetched{stored.session, {}, stored.session->switches(), std::nullopt};
  ctx.state->app_state.with([&](StoredState& s) {
    fetched.account = s.state ? s.state->current_account_id().value_or("") : std::string();
    if (fetches_lists && s.session == fetched.session) fetched.mark = s.streamed.fetch_begun();
  });

  auto snapshot = ctx.runtime.run_blocking([broker = stored.broker] { return refresh_snapshot(*broker); });
  if (!snapshot) {
    diag_line(fmt::format("[refresh] task join error: {}", snapshot.error().description));
    ctx.state->app_state.with([&](StoredState& s) { fetched.end(s); });
    return;
  }
  if (ctx.options.refresh_fetched_step) ctx.options.refresh_fetched_step();

  std::string payload;
  {
    auto state = ctx.state->app_state.lock();
    // Lists of a connection that has since been closed, replaced or moved to another account
    // belong to no state here; the switch's own refresh brings the new account's lists.
    if ((snapshot->positions || snapshot->orders) && fetched.still_holds(*state)) {
      const std::string& account = fetched.account;
      if (snapshot->positions) state->apply(events::Positions{account, std::move(*snapshot->positions)});
      if (snapshot->orders) {
        // An order the pump changed after the fetch began keeps the pump's version: the state, the
        // journal and the page never go back to what the fetch read before a fill.
        OrderList orders = fetched.mark
                               ? state->streamed.as_of_now(*fetched.mark, account, std::move(*snapshot->orders))
                               : OrderList(std::move(*snapshot->orders));
        ctx.state->order_journal.with([&](StoredJournal& j) {
          if (j.sender && j.session == fetched.session) journal::order_journal_feed(*j.sender, account, orders);
        });
        state->apply(events::Orders{account, std::move(orders)});
      }
    }
    fetched.end(*state);
    if (write_state_update(*state, payload)) ctx.state->page_updates.post(payload);
  }
  ctx.state->page_updates.send(*ctx.handle);
}

Reply cmd_refresh(Context& ctx, Args&) {
  refresh_and_emit(ctx);
  return Reply::null();
}

}  // namespace quillmar::app
