#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "model/broker_error.hpp"

namespace quillmar {

// The broker user name and password from the process-wide credential store. Failures are
// BrokerError::config with "Failed to load credentials: {} — {}" (store text, hint) or
// "Failed to load password from keyring: {}".
Result<std::pair<std::string, std::string>> load_credentials();

// Stores the user name, then the password, unchanged (empty texts included). Failures are
// BrokerError::config with "Failed to save username to keyring: {}" (the password is then not
// attempted) or "Failed to save password to keyring: {}" (the user name stays stored).
Status save_credentials(std::string_view user, std::string_view password);

// Stores the user name alone, leaving the stored password as it is. Failures as save_credentials'
// user name failure.
Status save_username(std::string_view user);

}  // namespace quillmar
