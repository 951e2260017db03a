#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/broker.hpp"
#include "tws/client.hpp"

// The Interactive Brokers adapter object: one per connection, shared by the command layer's
// blocking jobs and the connection's three worker threads.
namespace quillmar::ibkr {

// Every wait of the adapter; tests shorten them.
struct IbkrOptions {
  tws::ClientOptions client;
  // The position-polling pause: `poll_ticks` sleeps of `poll_tick`, the stop flag tested before
  // each.
  std::chrono::milliseconds poll_tick{std::chrono::seconds(1)};
  int poll_ticks = 10;
  // How long the order-stream thread waits for an update before it looks at the stop flag again.
  std::chrono::milliseconds order_idle{std::chrono::milliseconds(100)};
  // How often the P&L thread looks at the stop flag and the current account while idle.
  std::chrono::milliseconds pnl_check{std::chrono::milliseconds(200)};
  // The longest cancel_order waits for TWS to confirm.
  std::chrono::milliseconds cancel_wait{std::chrono::seconds(10)};
};

class IbkrBroker final : public Broker {
 public:
  IbkrBroker(std::shared_ptr<std::atomic<bool>> shutdown, std::shared_ptr<tws::TwsClient> client,
             std::string account_id, IbkrOptions options = {});

  // A copy of the connected client, or "IBKR client disconnected" once disconnect took it.
  Result<std::shared_ptr<tws::TwsClient>> require_client() const;
  // A copy of the current account id.
  std::string account_id() const;
  const std::shared_ptr<std::atomic<bool>>& shutdown() const { return shutdown_; }
  bool stopping() const { return shutdown_->load(); }
  const IbkrOptions& options() const { return options_; }
  // The symbol of an order placed through this adapter.
  std::optional<std::string> placed_symbol(int32_t order_id) const;

  Result<std::string> place_order(std::string_view symbol, std::string_view side, std::string_view order_type,
                                  double quantity, std::optional<double> limit_price, std::optional<double> stop_price,
                                  std::string_view time_in_force, const std::optional<std::string>& position_effect,
                                  const std::optional<std::string>& instrument_id) override;
  Result<std::string> cancel_order(std::string_view account_id, std::string_view order_id) override;
  Result<std::string> close_position(std::string_view position_code, std::string_view symbol) override;
  Result<std::vector<SymbolSearchHit>> search_symbol(std::string_view query) override;
  Result<Instrument> get_instrument_info(std::string_view symbol) override;
  Status switch_account(std::string_view account_id) override;
  Status subscribe_quotes(const std::vector<std::string>& symbols) override;
  Status subscribe_depth(const std::vector<std::string>& add, const std::vector<std::string>& remove) override;
  Status subscribe_time_and_sales(const std::vector<std::string>& add,
                                  const std::vector<std::string>& remove) override;
  Result<std::vector<Position>> get_positions() override;
  Result<std::vector<Order>> get_orders() override;
  std::string name() const override;
  Status request_order_history(int64_t from_ms, int64_t to_ms) override;
  Status request_short_locate(std::string_view symbol, int64_t quantity, std::string_view destination) override;
  Status accept_short_locate(std::string_view locate_id) override;
  Status decline_short_locate(std::string_view locate_id) override;
  void disconnect() override;

 private:
  const std::shared_ptr<std::atomic<bool>> shutdown_;
  mutable std::mutex client_mutex_;
  std::shared_ptr<tws::TwsClient> client_;
  mutable std::shared_mutex account_mutex_;
  std::string account_id_;
  mutable std::mutex placed_mutex_;
  std::unordered_map<int32_t, std::string> placed_symbols_;
  const IbkrOptions options_;
};

}  // namespace quillmar::ibkr
