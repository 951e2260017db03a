#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace quillmar {

// The debug switch: on when QUILLMAR_DEBUG is present with a valid UTF-8 value (the empty text
// included). Read once per process, at the first call; later changes of the variable are ignored.
bool debug_enabled();

// Writes "[<local time>] <message>\n" to standard error in one write. Never gated by the switch.
void log_line(std::string_view message);

// Writes "<message>\n" to standard error in one write (a plain diagnostic line, no time stamp).
void diag_line(std::string_view message);

namespace detail {
// Tests force the switch; std::nullopt-like reset is not offered: a forced value stays forced.
void force_debug_enabled_for_tests(bool on);
}  // namespace detail

}  // namespace quillmar

// A debug-only plain line: nothing is formatted when the switch is off.
#define QUILLMAR_DEBUG_LINE(...)                              \
  do {                                                        \
    if (::quillmar::debug_enabled()) {                        \
      ::quillmar::diag_line(::fmt::format(__VA_ARGS__));      \
    }                                                         \
  } while (0)
