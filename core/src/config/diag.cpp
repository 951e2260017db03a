/*
 * Holds the process-wide debug switch and the two writers of standard-error lines. Each line is
 * built whole in one string and handed to platform::write_stderr in a single call.
 */
#include "config/diag.hpp"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/environment.hpp"
#include "platform/local_time.hpp"
#include "platform/stderr.hpp"

namespace quillmar {
namespace {

// -1 means not forced, so debug_enabled reads the environment; 0 or 1 is a value forced by tests.
std::atomic<int> g_forced{-1};

}  // namespace

namespace detail {

void force_debug_enabled_for_tests(bool on) { g_forced.store(on ? 1 : 0, std::memory_order_relaxed); }

}  // namespace detail

bool debug_enabled() {
  int forced = g_forced.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  // A function-local static gives the one-time initialisation that concurrent first calls share.
  static const bool enabled = platform::environment_text("QUILLMAR_DEBUG").has_value();
  return enabled;
}

void log_line(std::string_view message) {
  std::string line;
  // The reservation is only a size hint; a longer time stamp still fits as the string grows.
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
