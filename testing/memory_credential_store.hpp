#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace quillmar::testing {

// An in-memory credential store. Each operation can be made to fail with a chosen error, per target
// name or for every target; failures stay in place until cleared. Safe to use from any thread.
class MemoryCredentialStore : public platform::CredentialStore {
 public:
  platform::CredentialResult<platform::CredentialBlob> read(const platform::CredentialEntry& entry) override;
  platform::CredentialResult<void> write(const platform::CredentialEntry& entry,
                                         const platform::CredentialBlob& blob) override;
  platform::CredentialResult<void> remove(const platform::CredentialEntry& entry) override;

  // An empty target means every target. std::nullopt clears the failure.
  void fail_reads(std::string target, std::optional<platform::CredentialError> error);
  void fail_writes(std::string target, std::optional<platform::CredentialError> error);

  // Puts a raw blob in place (for example one of odd size), bypassing every check.
  void set_blob(const std::string& target, platform::CredentialBlob blob);
  std::optional<platform::CredentialBlob> blob(const std::string& target) const;
  // The stored value decoded from UTF-16LE to UTF-8 (std::nullopt when absent or not text).
  std::optional<std::string> text(const std::string& target) const;
  // The entry as last written (user name and comment included).
  std::optional<platform::CredentialEntry> entry(const std::string& target) const;

  std::size_t reads() const;
  std::size_t writes() const;

 private:
  struct Item {
    platform::CredentialEntry entry;
    platform::CredentialBlob blob;
  };
  std::optional<platform::CredentialError> failure_for(const std::map<std::string, platform::CredentialError>& failures,
                                                       const std::string& target) const;

  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::map<std::string, platform::CredentialError> read_failures_;
  std::map<std::string, platform::CredentialError> write_failures_;
  std::size_t reads_ = 0;
  std::size_t writes_ = 0;
};

}  // namespace quillmar::testing
