#include "connect_commands.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "broker_session.hpp"
#include "command.hpp"
#include "pump.hpp"
#include "refresh.hpp"
#include "dxtrade/connect.hpp"
#include "ibkr/connect.hpp"
#include "state/snapshot.hpp"

namespace quillmar::app {

namespace {

// Holds the connect-in-progress mark for one connect and clears it on every way out.
class ConnectingMark {
 public:
  explicit ConnectingMark(std::atomic<bool>& mark) : mark_(mark), held_(!mark.exchange(true)) {}
  ~ConnectingMark() {
    if (held_) mark_.store(false);
  }
  ConnectingMark(const ConnectingMark&) = delete;
  ConnectingMark& operator=(const ConnectingMark&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<bool>& mark_;
  const bool held_;
};

Result<BrokerConnection> connect_broker(const AppOptions& options, const Config& config) {
  if (config.broker.broker_type == BrokerType::Ibkr) {
    return options.ibkr_connect ? options.ibkr_connect(config) : ibkr::ibkr_connect(config);
  }
  return options.dxtrade_connect ? options.dxtrade_connect(config) : dxtrade::dxtrade_connect(config);
}

tl::expected<journal::OrderJournalSender, std::string> start_journal(const AppOptions& options) {
  return options.start_order_logger ? options.start_order_logger() : journal::start_order_logger();
}

}  // namespace

Reply cmd_connect(Context& ctx, Args&) {
  std::optional<Config> config = ctx.state->config.with([](std::optional<Config>& c) { return c; });
  if (!config) return Reply::error("No config loaded. Press Escape to configure.");

  ConnectingMark connecting(ctx.state->connecting);
  if (!connecting.held()) return Reply::error("Connect already in progress");

  auto joined = ctx.runtime.run_blocking(
      [&options = ctx.options, config = std::move(*config)] { return connect_broker(options, config); });
  if (!joined) return join_error_reply(joined.error());
  if (!*joined) return Reply::error(fmt::format("Connection failed: {}", joined->error().display()));
  BrokerConnection conn = std::move(**joined);

  // The journal starts before anything is stored: a connect that cannot journal stores nothing.
  auto journal = start_journal(ctx.options);
  if (!journal) {
    (void)ctx.runtime.run_blocking([broker = std::move(conn.broker)] { broker->disconnect(); });
    return Reply::error(std::move(journal.error()));
  }

  auto session = std::make_shared<BrokerSession>(conn.broker, std::move(*journal));
  // The replaced connection is closed after the new one is stored, so the page never sees a gap.
  if (SessionRef replaced = session->store(*ctx.state, conn.state, ctx.options.store_step)) {
    replaced->close(*ctx.state, &ctx.runtime);
  }

  emit_connected(*ctx.state, *ctx.handle, *session);
  // The first state goes to the page in its place among the state's updates.
  std::string first = state_update_json(conn.state);
  ctx.state->app_state.with([&](StoredState&) { ctx.state->page_updates.post(first); });
  ctx.state->page_updates.send(*ctx.handle);
  refresh_and_emit(ctx);
  session->start_pump(ctx.runtime, PumpInput{ctx.handle, ctx.state, std::move(conn.starter), session,
                                             ctx.options.pump_receive_timeout, ctx.options.pump_applied_step});
  return Reply::null();
}

Reply cmd_disconnect(Context& ctx, Args&) {
  if (SessionRef session = stored_session(*ctx.state)) session->close(*ctx.state, &ctx.runtime);
  // Told only while no connection is stored: a connect that completed meanwhile keeps its status.
  emit_disconnected(*ctx.state, *ctx.handle);
  return Reply::null();
}

}  // namespace quillmar::app
