#include "ibkr/connect.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "config/diag.hpp"
#include "ibkr/fetch.hpp"
#include "ibkr/mappings.hpp"
#include "ibkr/workers.hpp"

namespace quillmar::ibkr {

namespace {

std::atomic<int32_t> CONNECT_ATTEMPTS{0};

// Owns the worker state until the event pump starts the threads; dropped unused, it releases
// both streams.
class WorkerStarterBody final : public EventStreamStarter::Body {
 public:
  explicit WorkerStarterBody(IbkrWorkerStart start) : start_(std::move(start)) {}
  EventStreamStarter::StartResult start() override { return ibkr_start_workers(std::move(start_)); }

 private:
  IbkrWorkerStart start_;
};

// Managed code equal to the configured id, else the first.
std::string choose_account(const std::vector<std::string>& managed, const std::optional<std::string>& configured) {
  if (configured && std::find(managed.begin(), managed.end(), *configured) != managed.end()) return *configured;
  return managed.front();
}

using Client = std::shared_ptr<tws::TwsClient>;

// Where and as whom one connect calls.
struct Endpoint {
  std::string address;
  int32_t client_id = 0;
};

// Every call uses up one id, wrapping like 32-bit arithmetic.
Endpoint take_endpoint(const Config& config) {
  const std::string address = config.broker.gateway_address.value_or(DEFAULT_GATEWAY_ADDRESS);
  const int32_t base = config.broker.client_id.value_or(DEFAULT_CLIENT_ID);
  const int32_t attempt = CONNECT_ATTEMPTS.fetch_add(1);
  const auto client_id = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(attempt));
  diag_line(fmt::format("[ibkr] connecting to {} with client_id={}", address, client_id));
  return Endpoint{address, client_id};
}

Result<Client> open_client(const Endpoint& at, const IbkrOptions& options) {
  auto client = tws::TwsClient::connect(at.address, at.client_id, options.client);
  if (!client) {
    const std::string& text = client.error().text();
    return fail(BrokerError::config(fmt::format("Failed to connect to TWS/Gateway at {} (client_id={}): {}{}",
                                                at.address, at.client_id, text, connect_hint(text))));
  }
  diag_line(fmt::format("[ibkr] connected successfully (server_version={})", (*client)->server_version()));
  return std::move(*client);
}

// The managed accounts, and the chosen one as the first state's current account.
Result<AppState> first_accounts(const Client& client, const Config& config, std::string& account) {
  auto managed = client->managed_accounts();
  if (!managed) return fail(BrokerError::config(fmt::format("Failed to get managed accounts: {}", managed.error().text())));
  if (managed->empty()) return fail(BrokerError::config("No managed accounts returned by TWS"));
  account = choose_account(*managed, config.account.id);

  AppState state;
  events::Accounts accounts;
  for (const auto& code : *managed) accounts.available_accounts.push_back(account_from_ibkr(code));
  accounts.current_account = account_from_ibkr(account);
  state.apply(std::move(accounts));
  return state;
}

Status check_live_account(const AppState& state, const Config& config) {
  if (!config.account.allow_live && state.current_account && state.current_account->paper_money != true) {
    return fail(BrokerError::live_account_guard(state.current_account->id, state.current_account->paper_money));
  }
  return {};
}

// The order-update stream, opened before the first data: whatever TWS pushes after the first
// open-orders answer reaches it, though the worker threads that read it start only later.
Result<tws::TwsSubscription> open_order_updates(const Client& client) {
  auto updates = client->order_updates(tws::TwsClient::FetchEnds::Marked);
  if (!updates) {
    return fail(BrokerError::config(fmt::format("Failed to start order update stream: {}", updates.error().text())));
  }
  return std::move(*updates);
}

// A failed fetch leaves its part of the state empty. Returns what the open-orders fetch read: the
// order stream starts from the orders this first state shows.
ShownOrders fetch_first_data(const Client& client, const std::string& account, const IbkrOptions& options,
                             AppState& state) {
  const auto timeout = options.client.request_timeout;
  if (auto positions = fetch_positions(client, account, timeout); positions && !positions->empty()) {
    state.apply(events::Positions{account, std::move(*positions)});
  }
  ShownOrders shown;
  if (auto answers = fetch_open_order_answers(client, timeout)) {
    shown.until_first_fetch_end = true;
    if (!answers->open_orders.empty()) {
      state.apply(events::Orders{account, orders_from_answers(*answers)});
      shown.answers = std::move(*answers);
    }
  }
  if (auto metrics = fetch_account_summary(client, account, timeout)) {
    state.apply(events::AccountMetrics{account, *metrics});
  }
  return shown;
}

// The P&L stream, then the adapter and the starter that owns both streams.
Result<BrokerConnection> start_connection(Client client, tws::TwsSubscription order_updates, const std::string& account,
                                          const IbkrOptions& options, AppState state, ShownOrders shown_orders) {
  auto pnl = client->pnl(account, "");
  if (!pnl) return fail(BrokerError::config(fmt::format("Failed to start P&L stream: {}", pnl.error().text())));

  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto broker = std::make_shared<IbkrBroker>(shutdown, std::move(client), account, options);
  IbkrWorkerStart start{std::move(order_updates), std::move(*pnl), account, broker, shutdown, std::move(shown_orders)};
  return BrokerConnection{std::move(state), broker,
                          EventStreamStarter(std::make_unique<WorkerStarterBody>(std::move(start)))};
}

}  // namespace

int32_t connect_attempts() { return CONNECT_ATTEMPTS.load(); }

Result<BrokerConnection> ibkr_connect(const Config& config) { return ibkr_connect(config, IbkrOptions{}); }

Result<BrokerConnection> ibkr_connect(const Config& config, const IbkrOptions& options) {
  auto client = open_client(take_endpoint(config), options);
  if (!client) return fail(client.error());
  std::string account;
  auto state = first_accounts(*client, config, account);
  if (!state) return fail(state.error());
  if (auto guard = check_live_account(*state, config); !guard) return fail(guard.error());
  auto order_updates = open_order_updates(*client);
  if (!order_updates) return fail(order_updates.error());
  ShownOrders shown_orders = fetch_first_data(*client, account, options, *state);
  return start_connection(std::move(*client), std::move(*order_updates), account, options, std::move(*state),
                          std::move(shown_orders));
}

}  // namespace quillmar::ibkr
