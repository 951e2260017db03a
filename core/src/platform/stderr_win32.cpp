/*
 * Serialises standard-error lines behind one mutex in a never-destroyed Writer, with a test sink
 * and an end flag checked before each write.
 */
#include <cstdio>
#include <mutex>
#include <windows.h>

#include "platform/stderr.hpp"

namespace quillmar::platform {
namespace {

struct Writer {
  std::mutex mutex;
  std::function<void(std::string_view)> sink;
  bool ended = false;
};

Writer& writer() {
  static Writer* w = new Writer();
  return *w;
}

}  // namespace

void write_stderr(std::string_view line) {
  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.ended) return;
  if (w.sink) {
    w.sink(line);
    return;
  }
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  // A process with no standard error handle has nowhere to write; the line is then dropped.
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  // One WriteFile call per line; a short or failed write is not retried.
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void set_stderr_sink_for_tests(std::function<void(std::string_view)> sink) {
  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.sink = std::move(sink);
}

void end_stderr_for_exit() {
  Writer& w = writer();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.ended = true;
  std::fflush(stderr);
}

void ignore_write_signals() {}

}  // namespace quillmar::platform
