#include "platform/thread_name.hpp"

#include <windows.h>

#include <cstring>
#include <string>

namespace quillmar::platform {

void set_current_thread_name(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on and not every SDK declares it: look it up.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  // Through void (*)(), the one cast g++ accepts between unrelated function types without a warning.
  auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set_description == nullptr) return;
  // Thread names are ASCII here, so a byte-wise widening is the conversion.
  const std::wstring wide(name, name + std::strlen(name));
  (void)set_description(GetCurrentThread(), wide.c_str());
}

}  // namespace quillmar::platform
