#pragma once

#include <cstddef>
#include <string_view>

namespace quillmar::ascii {

// Header names, schemes and host names compare without regard to ASCII letter case.
inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Text that may stand in an HTTP header line: no control character but the tab, and no DEL (CR,
// LF or NUL would end or split the line).
inline bool fits_header_line(std::string_view s) {
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  return true;
}

}  // namespace quillmar::ascii
