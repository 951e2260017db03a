/*
 * Windows settings-folder helpers: the base folder comes from APPDATA alone, and folder creation
 * is left to the standard library. Private-file creation does nothing. File replacement writes a
 * uniquely named sibling, flushes it and moves it over the target. Errors from Win32 calls are
 * returned as system_category codes from GetLastError.
 */
#include "platform/settings_folder.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/environment.hpp"

namespace quillmar::platform {
namespace {

std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }

}  // namespace

std::optional<std::filesystem::path> settings_base_folder() {
  const auto appdata = environment_text("APPDATA");
  if (!appdata || appdata->empty()) return std::nullopt;
  // Building from a u8string makes the path read the bytes as UTF-8 rather than in the active code
  // page.
  return std::filesystem::path(std::u8string(appdata->begin(), appdata->end()));
}

// Folders and files under the user's profile inherit its access rules, which keep other users out.
std::error_code create_private_folders(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return ec;
}

std::error_code create_private_file(const std::filesystem::path&) { return {}; }

std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<uint64_t> counter{0};
  std::filesystem::path tmp = path;
  // The process id plus a per-process counter gives each concurrent replacement, in this process
  // or another, its own temporary name.
  tmp += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(counter.fetch_add(1));

  HANDLE h = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();

  std::error_code ec;
  while (!text.empty() && !ec) {
    // WriteFile takes a DWORD length, so large texts go in chunks no bigger than this cap, and a
    // short write loops for the rest.
    const DWORD chunk = static_cast<DWORD>(text.size() > 0x10000000 ? 0x10000000 : text.size());
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), chunk, &written, nullptr)) {
      ec = last_error();
    } else {
      text.remove_prefix(written);
    }
  }
  if (!ec && !::FlushFileBuffers(h)) ec = last_error();
  if (!::CloseHandle(h) && !ec) ec = last_error();
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
  if (!ec && !::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = last_error();
  }
  if (ec) ::DeleteFileW(tmp.c_str());
  return ec;
}

}  // namespace quillmar::platform
