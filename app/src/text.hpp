#pragma once

#include <string>
#include <string_view>

namespace quillmar::app {

// Full Unicode upper-casing (one character may become several: "ß" gives "SS"), independent of
// the process locale. Invalid UTF-8 is returned unchanged.
std::string upper_case(std::string_view text);

// The first `max_chars` characters of a UTF-8 text; a character is kept whole or left out whole.
std::string first_chars(std::string_view text, size_t max_chars);

}  // namespace quillmar::app
