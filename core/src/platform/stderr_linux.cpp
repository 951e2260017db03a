/*
 * Serialises standard-error writes behind one process-wide mutex. An optional test sink replaces
 * the output, and an ended flag silences every later line once exit begins.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "platform/stderr.hpp"

namespace quillmar::platform {
namespace {

struct Writer {
  std::mutex mutex;
  std::function<void(std::string_view)> sink;
  bool ended = false;
};

// Never destroyed: worker threads may still write while the process exits.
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
  const char* p = line.data();
  size_t left = line.size();
  // write may take only part of the line, so the loop continues from where it stopped; an
  // interrupted call is retried and any other error drops the remainder.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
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

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace quillmar::platform
