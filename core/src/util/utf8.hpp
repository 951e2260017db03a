#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::utf8 {

// Decodes the UTF-8 sequence starting at s[i]: its length in bytes and its code point, or 0 when
// it is not a valid sequence (truncated, overlong, a surrogate or above U+10FFFF).
size_t decode(std::string_view s, size_t i, char32_t& code_point);

// True when every byte of s belongs to a valid UTF-8 sequence.
bool valid(std::string_view s);

// s with every byte that does not start a valid sequence replaced by U+FFFD, the same repair the
// JSON writer makes.
std::string replace_invalid(std::string_view s);

}  // namespace quillmar::utf8
