#pragma once

#include <string>
#include <string_view>

namespace quillmar::toml_text {

// Appends a float as TOML: the shortest plain decimal that reads back to the same value, never an
// exponent, ".0" on whole values; nan, inf and -inf for the non-finite ones.
void append_float(std::string& out, double v);

// Appends a basic string in double quotes with TOML's escapes. False (nothing appended) when s is
// not valid UTF-8, which TOML cannot hold.
bool append_string(std::string& out, std::string_view s);

}  // namespace quillmar::toml_text
