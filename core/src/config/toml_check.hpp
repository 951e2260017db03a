#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmar::toml_text {

// Looks through settings text for what the TOML reader cannot be trusted with: toml++ 3.3 reaches
// undefined behaviour (or its assertions) on characters outside ASCII where only ASCII belongs, on
// a table header that does not start with a name and on a '}' where an array wants a value. Every
// such text is invalid TOML anyway (but one rare form, see below), so it is refused here with a
// message in the reader's style ("... at line L, column C"). Refused:
// - bytes that are not UTF-8;
// - control characters other than tab, line feed and CR LF, wherever they stand (TOML allows them
//   only escaped);
// - characters outside ASCII anywhere but in strings and comments;
// - a table header whose name starts with anything but a key character or a quote;
// - a '}' or ']' closing a bracket of the other kind;
// - in a multi-line basic string, a backslash before a character outside ASCII, and such a
//   character as the first text after a line-ending backslash (valid TOML, yet the reader
//   misreads it; \uXXXX writes the same text).
std::optional<std::string> find_unsafe_text(std::string_view text);

}  // namespace quillmar::toml_text
