#include "platform/thread_name.hpp"

#include <windows.h>

#include <cstring>
#include <string>

namespace quillmar::platform {

void set_current_thread_name(const char* name) {
  // Thread names are ASCII here, so a byte-wise widening is the conversion.
  const std::wstring wide(name, name + std::strlen(name));
  (void)SetThreadDescription(GetCurrentThread(), wide.c_str());
}

}  // namespace quillmar::platform
