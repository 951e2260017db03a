/*
 * Validates and repairs UTF-8 text one sequence at a time. decode reads a single sequence and
 * returns its length, or 0 when it is bad. valid and replace_invalid both walk the string by the
 * length that decode returns.
 */
#include "util/utf8.hpp"

namespace quillmar::utf8 {

size_t decode(std::string_view s, size_t i, char32_t& code_point) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t cp;
  if (c < 0x80) {
    code_point = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence that runs past the end of the string returns 0, so a cut-off sequence is never read
  // out of range.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // This rejects overlong forms. For example, the bytes C0 80 decode to 0 with len 2, which is
  // below 0x80, so they fail.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  code_point = cp;
  return len;
}

bool valid(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t len = decode(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string replace_invalid(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const size_t len = decode(s, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped. Decoding resumes at the next byte, and each bad byte gets its
      // own replacement.
      ++i;
    } else {
      out.append(s, i, len);
      i += len;
    }
  }
  return out;
}

}  // namespace quillmar::utf8
