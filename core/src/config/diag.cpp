#include "config/diag.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/local_time.hpp"
#include "platform/stderr.hpp"

namespace quillmar {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::atomic<int> g_forced{-1};

}  // namespace

namespace detail {

bool debug_value_enables(const char* value) { return value != nullptr && valid_utf8(value); }

void force_debug_enabled_for_tests(bool on) { g_forced.store(on ? 1 : 0, std::memory_order_relaxed); }

}  // namespace detail

bool debug_enabled() {
  int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  // A function-local static gives the one-time initialisation that concurrent first calls share.
  static const bool enabled = detail::debug_value_enables(std::getenv("QUILLMAR_DEBUG"));
  return enabled;
}

void log_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 28);
  line += '[';
  line += platform::format_local_timestamp(std::chrono::system_clock::now());
  line += "] ";
  line += message;
  line += '\n';
  platform::write_stderr(line);
}

void diag_line(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line += message;
  line += '\n';
  platform::write_stderr(line);
}

}  // namespace quillmar
