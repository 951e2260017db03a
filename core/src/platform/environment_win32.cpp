#include "platform/environment.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string_view>

namespace quillmar::platform {
namespace {

// The variable names are ASCII.
std::wstring wide_name(std::string_view name) { return std::wstring(name.begin(), name.end()); }

// UTF-16 to UTF-8; std::nullopt for unpaired surrogates.
std::optional<std::string> utf8_from_wide(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int size = static_cast<int>(w.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<size_t>(n), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, w.data(), size, out.data(), n, nullptr, nullptr) != n) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> environment_text(const char* name) {
  const std::wstring wname = wide_name(name);
  std::wstring value(64, L'\0');
  // The variable may grow between the size query and the read: ask again until it fits.
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (got == 0) {
      // Zero is both "absent" and "empty"; only the error code tells them apart.
      if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;
      return std::string();
    }
    if (got < value.size()) {
      value.resize(got);
      return utf8_from_wide(value);
    }
    value.assign(got, L'\0');
  }
}

}  // namespace quillmar::platform
