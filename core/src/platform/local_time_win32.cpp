/*
 * Formats a clock instant as Windows local time, with calendar fields from whole seconds and a
 * separate millisecond remainder.
 */
#include <ctime>

#include <fmt/format.h>

#include "platform/local_time.hpp"

namespace quillmar::platform {

std::string format_local_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto since = when.time_since_epoch();
  // floor, not truncation, keeps the remainder non-negative: -1500 ms gives -2 s and 500 ms.
  auto secs = floor<seconds>(since);
  auto millis = duration_cast<milliseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  // Falls back to UTC fields when local conversion fails.
  if (localtime_s(&tm, &t) != 0) gmtime_s(&tm, &t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

}  // namespace quillmar::platform
