/*
 * Keeps credentials in a map keyed by target name, each item holding the entry as last written and
 * its blob, under one mutex that also guards the injected failures and the counters. read and
 * write look up an injected failure before touching the items; remove checks no failures and
 * counts nothing. set_blob, blob, text and entry work on the same map, so what a test plants is
 * what read returns.
 */
#include "testing/memory_credential_store.hpp"

#include <utility>

namespace quillmar::testing {

using platform::CredentialBlob;
using platform::CredentialEntry;
using platform::CredentialError;
using platform::CredentialResult;

// The exact target wins over the empty-key failure that stands for every target: with failures for
// "" and "a", target "a" gets its own error and "b" gets the catch-all one.
std::optional<CredentialError> MemoryCredentialStore::failure_for(
    const std::map<std::string, CredentialError>& failures, const std::string& target) const {
  if (auto it = failures.find(target); it != failures.end()) return it->second;
  if (auto it = failures.find(std::string()); it != failures.end()) return it->second;
  return std::nullopt;
}

CredentialResult<CredentialBlob> MemoryCredentialStore::read(const CredentialEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted before the failure check, so failed reads show up in reads().
  ++reads_;
  if (auto error = failure_for(read_failures_, entry.target_name)) return tl::unexpected(std::move(*error));
  auto it = items_.find(entry.target_name);
  if (it == items_.end()) return tl::unexpected(CredentialError::no_entry());
  return it->second.blob;
}

CredentialResult<void> MemoryCredentialStore::write(const CredentialEntry& entry, const CredentialBlob& blob) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++writes_;
  if (auto error = failure_for(write_failures_, entry.target_name)) return tl::unexpected(std::move(*error));
  // The whole item is replaced, so entry() later returns this entry, user name and comment
  // included.
  items_[entry.target_name] = Item{entry, blob};
  return {};
}

CredentialResult<void> MemoryCredentialStore::remove(const CredentialEntry& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (items_.erase(entry.target_name) == 0) return tl::unexpected(CredentialError::no_entry());
  return {};
}

void MemoryCredentialStore::fail_reads(std::string target, std::optional<CredentialError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error) {
    read_failures_[std::move(target)] = std::move(*error);
  } else {
    read_failures_.erase(target);
  }
}

void MemoryCredentialStore::fail_writes(std::string target, std::optional<CredentialError> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error) {
    write_failures_[std::move(target)] = std::move(*error);
  } else {
    write_failures_.erase(target);
  }
}

void MemoryCredentialStore::set_blob(const std::string& target, CredentialBlob blob) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the item if it is absent. An existing item keeps its entry fields apart
  // from target_name, and writes() is not increased.
  Item& item = items_[target];
  item.entry.target_name = target;
  item.blob = std::move(blob);
}

std::optional<CredentialBlob> MemoryCredentialStore::blob(const std::string& target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(target);
  if (it == items_.end()) return std::nullopt;
  return it->second.blob;
}

std::optional<std::string> MemoryCredentialStore::text(const std::string& target) const {
  // No lock here: blob() takes the mutex itself, and one thread cannot lock a std::mutex twice.
  auto b = blob(target);
  if (!b) return std::nullopt;
  return platform::utf8_from_utf16le(*b);
}

std::optional<CredentialEntry> MemoryCredentialStore::entry(const std::string& target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = items_.find(target);
  if (it == items_.end()) return std::nullopt;
  return it->second.entry;
}

std::size_t MemoryCredentialStore::reads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_;
}

std::size_t MemoryCredentialStore::writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writes_;
}

}  // namespace quillmar::testing
