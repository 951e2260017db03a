#pragma once

#include <cstdint>

#include "config/config.hpp"
#include "ibkr/broker.hpp"
#include "model/broker.hpp"
#include "state/broker_connection.hpp"

// Connecting to Trader Workstation or IB Gateway: the account, the first state, the live-account
// guard, the two streams for the worker threads.
namespace quillmar::ibkr {

inline constexpr const char* DEFAULT_GATEWAY_ADDRESS = "127.0.0.1:4002";
inline constexpr int32_t DEFAULT_CLIENT_ID = 2001;

// Connects to Trader Workstation or IB Gateway at the settings' gateway address and builds the
// connection's first state, its Broker handle and the starter of its worker threads.
Result<BrokerConnection> ibkr_connect(const Config& config);
Result<BrokerConnection> ibkr_connect(const Config& config, const IbkrOptions& options);

// How many connects this process has begun (each one used the base client id plus the count
// before it).
int32_t connect_attempts();

}  // namespace quillmar::ibkr
