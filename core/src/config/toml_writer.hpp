#pragma once

#include <string>
#include <string_view>

namespace quillmar::toml_text {

// Appends a float as TOML: the shortest plain decimal that reads back to the same value, ".0" on
// whole values; nan, inf and -inf for the non-finite ones. Only a value whose plain form would be
// longer than the TOML reader accepts (126 characters; magnitudes near 1e125 and beyond, or tiny
// ones) is written as shortest digits with an exponent ("1e300", "-2.5e-300").
void append_float(std::string& out, double v);

// Appends a basic string in double quotes with TOML's escapes. False (nothing appended) when s is
// not valid UTF-8, which TOML cannot hold.
bool append_string(std::string& out, std::string_view s);

}  // namespace quillmar::toml_text
