#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace quillmar::platform {

enum class CredentialErrorKind {
  PlatformFailure,  // any other failure of the store
  NoStorageAccess,  // the store cannot be reached at all
  NoEntry,          // nothing stored under the target name
  BadEncoding,      // the stored value is not text
  TooLong,          // a value or member over the store's limit
  Invalid,          // a member the store refuses
};

// A failure of the credential store. text() is what the trader reads inside the load/save texts.
struct CredentialError {
  CredentialErrorKind kind = CredentialErrorKind::PlatformFailure;
  // PlatformFailure / NoStorageAccess: the platform's error text.
  std::string platform_text;
  // TooLong / Invalid: the member concerned.
  std::string attribute;
  // TooLong: the limit.
  std::size_t limit = 0;
  // Invalid: why.
  std::string reason;

  static CredentialError platform_failure(std::string platform_text);
  static CredentialError no_storage_access(std::string platform_text);
  static CredentialError no_entry();
  static CredentialError bad_encoding();
  static CredentialError too_long(std::string attribute, std::size_t limit);
  static CredentialError invalid(std::string attribute, std::string reason);

  // "Platform secure storage failure: {}", "Couldn't access platform secure storage: {}",
  // "No matching entry found in secure storage", "Data is not UTF-8 encoded",
  // "Attribute '{}' is longer than platform limit of {} chars", "Attribute {} is invalid: {}".
  std::string text() const;

  bool operator==(const CredentialError&) const = default;
};

template <class T>
using CredentialResult = tl::expected<T, CredentialError>;

// The stored value: UTF-16 little-endian code units as bytes, no terminating zero.
using CredentialBlob = std::vector<std::uint8_t>;

// UTF-8 text to the stored form; std::nullopt when the text is not valid UTF-8.
std::optional<CredentialBlob> utf16le_from_utf8(std::string_view text);
// The stored form back to UTF-8; std::nullopt for an odd size or unpaired surrogates.
std::optional<std::string> utf8_from_utf16le(const CredentialBlob& blob);

// Overwrites a buffer that held a secret, then empties it.
void wipe_secret(std::string& s);
void wipe_secret(CredentialBlob& b);

// Largest blob the store keeps, in bytes (1280 UTF-16 code units).
inline constexpr std::size_t kMaxCredentialBlobBytes = 2560;

// One entry of the store, as it is written: target name "<entry>.<service>", user name = the entry
// name, and a free comment that is never read back.
struct CredentialEntry {
  std::string target_name;
  std::string user_name;
  std::string comment;
};

// Builds the entry handle for service and entry name; refuses an empty target or a member over the
// platform's limits.
CredentialResult<CredentialEntry> credential_entry(std::string_view service, std::string_view entry_name);

// A credential store keyed by target name. Implementations are safe to call from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The blob stored under entry.target_name; NoEntry when there is none.
  virtual CredentialResult<CredentialBlob> read(const CredentialEntry& entry) = 0;
  // Creates or replaces the entry. The caller has checked the blob's size.
  virtual CredentialResult<void> write(const CredentialEntry& entry, const CredentialBlob& blob) = 0;
  // Deletes the entry; NoEntry when there is none.
  virtual CredentialResult<void> remove(const CredentialEntry& entry) = 0;
};

// The operating system's store (Windows Credential Manager; Secret Service through libsecret on
// Linux).
std::shared_ptr<CredentialStore> make_platform_credential_store();

#ifndef _WIN32
// The libsecret store with its own schema name, so tests can keep their items apart from the
// program's, and the collection (an alias such as "default" or "session", or an object path) that
// new items go to. The program uses the default collection, which persists.
std::shared_ptr<CredentialStore> make_libsecret_credential_store(std::string schema_name,
                                                                 std::string collection = "default");
#endif

// The process-wide store: chosen once on first use (the platform's), unless tests replaced it.
std::shared_ptr<CredentialStore> default_credential_store();

// Tests install their own store; nullptr goes back to the platform's.
void set_credential_store_for_tests(std::shared_ptr<CredentialStore> store);

}  // namespace quillmar::platform
