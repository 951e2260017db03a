#pragma once

#include "config/config.hpp"
#include "model/broker.hpp"

namespace quillmar::ibkr {

// Connects to Trader Workstation or IB Gateway at the settings' gateway address and builds the
// connection's first state, its Broker handle and the starter of its worker threads.
Result<BrokerConnection> ibkr_connect(const Config& config);

}  // namespace quillmar::ibkr
