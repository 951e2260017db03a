#pragma once

#include <optional>
#include <string>

namespace quillmar::platform {

// The value of one of this process's environment variables as UTF-8, the empty text included;
// std::nullopt when the variable is absent or its value is not valid Unicode. Windows values are
// read as UTF-16 from the process environment, not through the C runtime's code page, which would
// turn an accented value into bytes that are not UTF-8 and an unpaired surrogate into "?".
std::optional<std::string> environment_text(const char* name);

}  // namespace quillmar::platform
