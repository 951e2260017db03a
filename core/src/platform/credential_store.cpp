/*
 * Keeps the platform-neutral half of the credential store: conversion between UTF-8 text and the
 * UTF-16LE blob the store keeps, wiping of secret buffers, the error factories and their texts,
 * and the checked entry handle. A caller builds an entry with credential_entry, turns the secret
 * into a blob with utf16le_from_utf8, and hands both to the store from default_credential_store;
 * the platform stores convert back where they need UTF-8. The default store sits in one
 * process-wide state under a mutex, where a store installed by tests wins over the lazily made
 * platform one.
 */
#include "platform/credential_store.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace quillmar::platform {
namespace {

// Limits of a generic credential's members, in UTF-16 code units.
constexpr std::size_t kMaxTargetNameUnits = 32767;
constexpr std::size_t kMaxUserNameUnits = 513;
constexpr std::size_t kMaxCommentUnits = 256;

// UTF-16 code units of a UTF-8 text: one per sequence, two for the four-byte ones.
std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Every byte that is not a continuation byte (10xxxxxx) starts a sequence and counts one unit,
    // and a four-byte lead (11110xxx) adds a second; "é€😀" is 2+3+4 bytes and gives 1+1+2 = 4
    // units. Invalid UTF-8 is counted, not refused.
    if ((c & 0xC0) != 0x80) ++units;
    if ((c & 0xF8) == 0xF0) ++units;
  }
  return units;
}

// store is made on the first call and kept; test_store, when set, is handed out instead and leaves
// store untouched.
struct DefaultStore {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store;
  std::shared_ptr<CredentialStore> test_store;
};

// Never destroyed: worker threads may still load credentials while the process exits.
DefaultStore& default_store_state() {
  // Initialising a function-local static is thread-safe, so concurrent first calls share one
  // object.
  static DefaultStore* s = new DefaultStore;
  return *s;
}

template <class Container>
void wipe(Container& c) {
  // Zeroing through a volatile pointer keeps the stores from being dropped as dead before clear();
  // works for both std::string and CredentialBlob, which share data(), size() and clear().
  volatile auto* p = c.data();
  for (std::size_t i = 0; i < c.size(); ++i) p[i] = 0;
  c.clear();
}

}  // namespace

void wipe_secret(std::string& s) { wipe(s); }
void wipe_secret(CredentialBlob& b) { wipe(b); }

std::optional<CredentialBlob> utf16le_from_utf8(std::string_view s) {
  CredentialBlob out;
  // Each UTF-8 byte yields at most two output bytes (one to three bytes give one unit, four give
  // two units), so this reserve means the buffer never reallocates while it fills and wipe reaches
  // the only copy.
  out.reserve(s.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t cp;
    // A zero length from utf8::decode marks an invalid sequence; the partly built blob is wiped
    // before giving up.
    const std::size_t len = utf8::decode(s, i, cp);
    if (len == 0) {
      wipe(out);
      return std::nullopt;
    }
    // Worked case: U+1F600 minus 0x10000 is 0xF600, giving high 0xD800+0x3D = 0xD83D and low
    // 0xDC00+0x200 = 0xDE00, written as bytes 3D D8 00 DE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      // Below 0x10000 the code point is one unit; put writes its low byte, then its high byte
      // (U+00E9 gives E9 00).
      put(cp);
    }
    i += len;
  }
  return out;
}

std::optional<std::string> utf8_from_utf16le(const CredentialBlob& blob) {
  // An odd byte count cannot be whole UTF-16 units.
  if (blob.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(blob.size());
  auto unit_at = [&blob](std::size_t k) {
    return static_cast<std::uint32_t>(blob[2 * k]) | (static_cast<std::uint32_t>(blob[2 * k + 1]) << 8);
  };
  const std::size_t units = blob.size() / 2;
  for (std::size_t k = 0; k < units; ++k) {
    std::uint32_t cp = unit_at(k);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate as the last unit reads its partner as 0, which fails the range check
      // below.
      const std::uint32_t low = k + 1 < units ? unit_at(k + 1) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        wipe(out);
        return std::nullopt;
      }
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the pair uses up
      // two units.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      ++k;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      wipe(out);
      return std::nullopt;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four-byte form: 0x1F600 encodes as F0 9F 98 80.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Each factory sets only the members its kind uses and leaves the others at their defaults, so the
// defaulted operator== compares errors of one kind by those members.
CredentialError CredentialError::platform_failure(std::string platform_text) {
  CredentialError e;
  e.kind = CredentialErrorKind::PlatformFailure;
  e.platform_text = std::move(platform_text);
  return e;
}

CredentialError CredentialError::no_storage_access(std::string platform_text) {
  CredentialError e;
  e.kind = CredentialErrorKind::NoStorageAccess;
  e.platform_text = std::move(platform_text);
  return e;
}

CredentialError CredentialError::no_entry() {
  CredentialError e;
  e.kind = CredentialErrorKind::NoEntry;
  return e;
}

CredentialError CredentialError::bad_encoding() {
  CredentialError e;
  e.kind = CredentialErrorKind::BadEncoding;
  return e;
}

CredentialError CredentialError::too_long(std::string attribute, std::size_t limit) {
  CredentialError e;
  e.kind = CredentialErrorKind::TooLong;
  e.attribute = std::move(attribute);
  e.limit = limit;
  return e;
}

CredentialError CredentialError::invalid(std::string attribute, std::string reason) {
  CredentialError e;
  e.kind = CredentialErrorKind::Invalid;
  e.attribute = std::move(attribute);
  e.reason = std::move(reason);
  return e;
}

std::string CredentialError::text() const {
  switch (kind) {
    case CredentialErrorKind::PlatformFailure: return fmt::format("Platform secure storage failure: {}", platform_text);
    case CredentialErrorKind::NoStorageAccess:
      return fmt::format("Couldn't access platform secure storage: {}", platform_text);
    case CredentialErrorKind::NoEntry: return "No matching entry found in secure storage";
    case CredentialErrorKind::BadEncoding: return "Data is not UTF-8 encoded";
    case CredentialErrorKind::TooLong:
      return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
    case CredentialErrorKind::Invalid: return fmt::format("Attribute {} is invalid: {}", attribute, reason);
  }
  // Reached only for a kind outside the enumerators, such as one made by a cast.
  return "Platform secure storage failure: unknown error";
}

CredentialResult<CredentialEntry> credential_entry(std::string_view service, std::string_view entry_name) {
  CredentialEntry e;
  // For service "svc" and entry "key" the target is "key.svc", the user name "key" and the comment
  // "svc key".
  e.target_name = fmt::format("{}.{}", entry_name, service);
  e.user_name = std::string(entry_name);
  e.comment = fmt::format("{} {}", service, entry_name);
  // The empty check comes before every limit, so an empty service or entry name is always reported
  // as Invalid "target".
  if (entry_name.empty() || service.empty()) return tl::unexpected(CredentialError::invalid("target", "cannot be empty"));
  // Limits are checked in target, user name, comment order; only the first one exceeded is
  // reported.
  if (utf16_units(e.target_name) > kMaxTargetNameUnits) {
    return tl::unexpected(CredentialError::too_long("target", kMaxTargetNameUnits));
  }
  if (utf16_units(e.user_name) > kMaxUserNameUnits) {
    return tl::unexpected(CredentialError::too_long("username", kMaxUserNameUnits));
  }
  if (utf16_units(e.comment) > kMaxCommentUnits) {
    return tl::unexpected(CredentialError::too_long("comment", kMaxCommentUnits));
  }
  return e;
}

std::shared_ptr<CredentialStore> default_credential_store() {
  DefaultStore& s = default_store_state();
  // The lock makes concurrent first calls share one platform store, which is then returned on
  // every later call until tests install another.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.test_store) return s.test_store;
  if (!s.store) s.store = make_platform_credential_store();
  return s.store;
}

void set_credential_store_for_tests(std::shared_ptr<CredentialStore> store) {
  DefaultStore& s = default_store_state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Storing nullptr makes the next default_credential_store call fall back to the platform store,
  // creating it then if it was never made.
  s.test_store = std::move(store);
}

}  // namespace quillmar::platform
