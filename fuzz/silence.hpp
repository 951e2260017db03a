#pragma once

#include <string_view>

#include "platform/stderr.hpp"

namespace quillmar::fuzz {

// Diagnostic lines of the code under test go nowhere: at fuzzing speed they would only slow the
// run and bury its report. Call from each input; the sink is set once.
inline void silence_diagnostics() {
  static const bool silenced = [] {
    quillmar::platform::set_stderr_sink_for_tests([](std::string_view) {});
    return true;
  }();
  (void)silenced;
}

}  // namespace quillmar::fuzz
