#include "ibkr/connect.hpp"

namespace quillmar::ibkr {

Result<BrokerConnection> ibkr_connect(const Config&) {
  return fail(BrokerError::config("Interactive Brokers is not supported by this build yet"));
}

}  // namespace quillmar::ibkr
