#pragma once

#include <chrono>
#include <string>

namespace quillmar::platform {

// "%Y-%m-%d %H:%M:%S.mmm" in the system's local time zone (daylight saving included); the
// fraction is cut to milliseconds, never rounded.
std::string format_local_timestamp(std::chrono::system_clock::time_point when);

}  // namespace quillmar::platform
