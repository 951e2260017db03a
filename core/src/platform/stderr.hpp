#pragma once

#include <functional>
#include <string_view>

namespace quillmar::platform {

// Writes one whole line (the caller includes the line feed) to standard error in one locked write,
// so lines from different threads never mix. A missing or closed standard error drops the line.
void write_stderr(std::string_view line);

// Tests capture diagnostic lines instead of letting them reach standard error. Passing an empty
// function restores normal output. The sink is called under the writer's lock.
void set_stderr_sink_for_tests(std::function<void(std::string_view)> sink);

// At the end of the process: waits for a line being written, flushes standard error and drops
// every later line, so the process can end without cutting a line in half.
void end_stderr_for_exit();

// Writing to a closed pipe or past the file-size limit must fail the write, not kill the process:
// SIGPIPE and SIGXFSZ are ignored (no-op on Windows).
void ignore_write_signals();

}  // namespace quillmar::platform
