#pragma once

#include <memory>

#include "model/broker.hpp"
#include "state/app_state.hpp"

namespace quillmar {

// What a broker connect returns.
struct BrokerConnection {
  AppState state;
  std::shared_ptr<Broker> broker;
  EventStreamStarter starter;
};

}  // namespace quillmar
