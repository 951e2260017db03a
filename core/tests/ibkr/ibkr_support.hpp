#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "ibkr/broker.hpp"
#include "ibkr/connect.hpp"
#include "testing/fake_tws.hpp"
#include "testing/tws_fixtures.hpp"

namespace quillmar::ibkr::test {

using namespace std::chrono_literals;
using testing::FakeTws;
using testing::FakeTwsOptions;
using testing::TwsFields;
namespace fx = testing::tws_fx;

// Short periods for the worker threads; bounds no answer of the fake should reach, even on a
// loaded machine (tests of a bound set a short one).
inline IbkrOptions quick_options() {
  IbkrOptions o;
  o.client.startup_timeout = 20s;
  o.client.request_timeout = 20s;
  o.poll_tick = 10ms;
  o.poll_ticks = 3;
  o.order_idle = 10ms;
  o.pnl_check = 10ms;
  o.cancel_wait = 20s;
  return o;
}

// How long a test waits for something the fake or a worker thread has sent.
inline constexpr auto kArrives = 10s;

inline Config ibkr_config(const FakeTws& tws, std::optional<std::string> account = std::nullopt, bool allow_live = false) {
  Config c;
  c.broker.broker_type = BrokerType::Ibkr;
  c.broker.gateway_address = tws.address();
  c.broker.client_id = 7;
  c.account.id = std::move(account);
  c.account.allow_live = allow_live;
  return c;
}

inline std::shared_ptr<IbkrBroker> broker_of(const BrokerConnection& c) {
  return std::dynamic_pointer_cast<IbkrBroker>(c.broker);
}

}  // namespace quillmar::ibkr::test
