#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "config/config.hpp"
#include "journal/order_journal.hpp"
#include "model/broker.hpp"
#include "state/broker_connection.hpp"
#include "runtime.hpp"

namespace quillmar::app {

using BrokerConnect = std::function<Result<BrokerConnection>(const Config&)>;
using JournalStart = std::function<tl::expected<journal::OrderJournalSender, std::string>()>;

// What the command layer reaches outside itself, and its waits. Absent functions mean the real
// ones (the DXtrade and Interactive Brokers connects, the journal under the settings folder);
// tests put in fakes and short waits.
struct AppOptions {
  BrokerConnect dxtrade_connect;
  BrokerConnect ibkr_connect;
  JournalStart start_order_logger;
  // How long the event pump waits for an event before it looks at its stop flags again.
  std::chrono::milliseconds pump_receive_timeout{std::chrono::seconds(5)};
  Runtime::Options runtime;
  // Tests only: called by a connect between the fields it stores, with the field just written.
  std::function<void(std::string_view field)> store_step;
  // Tests only: called by the event pump after an event changed the state, before it sends the
  // state to the page.
  std::function<void()> pump_applied_step;
  // Tests only: called by a refresh once its lists have arrived, before it applies them.
  std::function<void()> refresh_fetched_step;
};

}  // namespace quillmar::app
