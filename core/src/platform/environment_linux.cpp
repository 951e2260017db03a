/*
 * Reads a variable through getenv and returns it only when its bytes are valid UTF-8.
 */
#include "platform/environment.hpp"

#include <cstdlib>

#include "util/utf8.hpp"

namespace quillmar::platform {

std::optional<std::string> environment_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace quillmar::platform
