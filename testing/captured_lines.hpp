#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stderr.hpp"

namespace quillmar::testing {

// Captures diagnostic lines for the life of the object instead of writing them to standard error.
class CapturedLines {
 public:
  CapturedLines() {
    platform::set_stderr_sink_for_tests([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
      lines_.emplace_back(line);
    });
  }
  ~CapturedLines() { platform::set_stderr_sink_for_tests({}); }
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  // Lines as written.
  std::vector<std::string> raw() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Lines with the "[<local time>] " stamp of log_line removed; `was_stamped`, when given, gets
  // whether each line had one.
  std::vector<std::string> messages(std::vector<bool>* was_stamped = nullptr) const {
    std::vector<std::string> out;
    for (const auto& line : raw()) {
      if (was_stamped) was_stamped->push_back(stamped(line));
      out.push_back(strip_stamp(line));
    }
    return out;
  }

  // Lines beginning with `prefix`.
  std::vector<std::string> with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : raw()) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  bool any_contains(std::string_view text) const {
    for (const auto& line : raw()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Whether a line was written through log_line (time-stamped).
  static bool stamped(std::string_view line) { return line.size() > 2 && line[0] == '[' && line[1] >= '0' && line[1] <= '9'; }

  static std::string strip_stamp(std::string_view line) {
    if (stamped(line)) {
      size_t end = line.find("] ");
      if (end != std::string_view::npos) return std::string(line.substr(end + 2));
    }
    return std::string(line);
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quillmar::testing
