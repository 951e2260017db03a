#include "platform/thread_name.hpp"

#include <windows.h>

#include <cstring>
#include <string>

namespace quillmar::platform {
namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription exists from Windows 10 1607 on and the toolchain's headers only declare it
// for that target: look it up, and name no thread where it is missing.
SetThreadDescriptionFn set_thread_description() {
  const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  const FARPROC proc = ::GetProcAddress(kernel, "SetThreadDescription");
  // Through void(*)() so the compiler accepts the cast between function types.
  return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

void set_current_thread_name(const char* name) {
  static const SetThreadDescriptionFn describe = set_thread_description();
  if (describe == nullptr) return;
  // Thread names are ASCII here, so a byte-wise widening is the conversion.
  const std::wstring wide(name, name + std::strlen(name));
  (void)describe(::GetCurrentThread(), wide.c_str());
}

}  // namespace quillmar::platform
