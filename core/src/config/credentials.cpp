/*
 * Loads and saves the broker user name and password in the platform credential store, under
 * service kService with the entries "username" and "password". Values are stored as UTF-16LE
 * blobs: read_value decodes a stored blob to UTF-8, write_value encodes UTF-8 before writing, and
 * both wipe the blob once it has been used. The public functions turn every CredentialError, and
 * any std::exception from the platform layer, into a BrokerError::config whose text names the
 * failing step. Loading reads the user name before the password, and saving writes them in the
 * same order.
 */
#include "config/credentials.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "platform/credential_store.hpp"

namespace quillmar {
namespace {

using platform::CredentialBlob;
using platform::CredentialError;
using platform::CredentialErrorKind;
using platform::CredentialResult;

constexpr std::string_view kService = "quillmar";
constexpr std::string_view kBlobAttribute = "password encoded as UTF-16";

// Errors from building the entry or from the store read pass through unchanged; only a blob that
// fails to decode is replaced by bad_encoding.
CredentialResult<std::string> read_value(platform::CredentialStore& store, std::string_view entry_name) {
  auto entry = platform::credential_entry(kService, entry_name);
  if (!entry) return tl::unexpected(entry.error());
  auto blob = store.read(*entry);
  if (!blob) return tl::unexpected(blob.error());
  auto text = platform::utf8_from_utf16le(*blob);
  // The blob is wiped before the decode result is checked, so it is cleared on both outcomes.
  platform::wipe_secret(*blob);
  if (!text) return tl::unexpected(CredentialError::bad_encoding());
  return std::move(*text);
}

CredentialResult<void> write_value(platform::CredentialStore& store, std::string_view entry_name,
                                   std::string_view value) {
  auto entry = platform::credential_entry(kService, entry_name);
  if (!entry) return tl::unexpected(entry.error());
  // Our texts are UTF-8; one that is not cannot become UTF-16 and is refused as bad encoding.
  auto blob = platform::utf16le_from_utf8(value);
  if (!blob) return tl::unexpected(CredentialError::bad_encoding());
  // The limit counts encoded bytes, so each ASCII character of the value takes two. An oversized
  // blob is wiped before this early return as well.
  if (blob->size() > platform::kMaxCredentialBlobBytes) {
    platform::wipe_secret(*blob);
    return tl::unexpected(CredentialError::too_long(std::string(kBlobAttribute), platform::kMaxCredentialBlobBytes));
  }
  auto written = store.write(*entry, *blob);
  platform::wipe_secret(*blob);
  // store.write's result is returned unchanged, after the blob has been wiped.
  return written;
}

// Only NoEntry and NoStorageAccess get their own advice; every other kind gets the keyring-service
// hint.
std::string load_hint(CredentialErrorKind kind) {
  switch (kind) {
    case CredentialErrorKind::NoEntry:
      return "No credentials saved. Open Settings and enter your broker username/password.";
    case CredentialErrorKind::NoStorageAccess:
      return "No secure credential storage is available on this system. Make sure a keyring service is installed "
             "and you are logged in to a desktop session.";
    default: return "Check that your OS keyring service is running.";
  }
}

// A null store is reported as no_storage_access, so save_credentials and save_username give the
// same message for it.
Status write_username(platform::CredentialStore* store, std::string_view user) {
  if (!store) {
    return fail(BrokerError::config(fmt::format("Failed to save username to keyring: {}",
                                                CredentialError::no_storage_access("no store").text())));
  }
  if (auto r = write_value(*store, "username", user); !r) {
    return fail(BrokerError::config(fmt::format("Failed to save username to keyring: {}", r.error().text())));
  }
  return {};
}

}  // namespace

Result<std::pair<std::string, std::string>> load_credentials() {
  try {
    // The store is fetched again on each call; nothing is kept between loads.
    auto store = platform::default_credential_store();
    if (!store) {
      return fail(BrokerError::config(fmt::format("Failed to load credentials: {} \u2014 {}",
                                                  CredentialError::no_storage_access("no store").text(),
                                                  load_hint(CredentialErrorKind::NoStorageAccess))));
    }
    auto user = read_value(*store, "username");
    if (!user) {
      return fail(BrokerError::config(
          fmt::format("Failed to load credentials: {} \u2014 {}", user.error().text(), load_hint(user.error().kind))));
    }
    auto password = read_value(*store, "password");
    if (!password) {
      // The user name already read is wiped before the failure is returned.
      platform::wipe_secret(*user);
      return fail(BrokerError::config(fmt::format("Failed to load password from keyring: {}", password.error().text())));
    }
    return std::make_pair(std::move(*user), std::move(*password));
  } catch (const std::exception& e) {
    // An exception from any step, the store lookup included, is reported as a platform failure
    // with that kind's hint.
    return fail(BrokerError::config(fmt::format("Failed to load credentials: {} \u2014 {}",
                                                CredentialError::platform_failure(e.what()).text(),
                                                load_hint(CredentialErrorKind::PlatformFailure))));
  }
}

Status save_credentials(std::string_view user, std::string_view password) {
  try {
    auto store = platform::default_credential_store();
    // write_username returns early on a null store, so the dereference below only happens with a
    // store.
    if (Status u = write_username(store.get(), user); !u) return u;
    if (auto r = write_value(*store, "password", password); !r) {
      return fail(BrokerError::config(fmt::format("Failed to save password to keyring: {}", r.error().text())));
    }
    return {};
  } catch (const std::exception& e) {
    return fail(BrokerError::config(
        fmt::format("Failed to save credentials to keyring: {}", CredentialError::platform_failure(e.what()).text())));
  }
}

Status save_username(std::string_view user) {
  try {
    return write_username(platform::default_credential_store().get(), user);
  } catch (const std::exception& e) {
    return fail(BrokerError::config(
        fmt::format("Failed to save username to keyring: {}", CredentialError::platform_failure(e.what()).text())));
  }
}

}  // namespace quillmar
