#pragma once

// Small stand-ins for the POSIX calls tests need (setenv, mkdtemp, tzset, access), written so the
// same tests build with glibc and with the Windows C runtime.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <gtest/gtest.h>

namespace quillmar::testing {

#ifdef _WIN32
namespace detail {

inline std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace detail
#endif

// The variable's value (UTF-8), std::nullopt when it is absent. On Windows it is read from the
// process environment, which also holds empty values.
inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  const std::wstring w = detail::wide(name);
  const DWORD needed = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(w.c_str(), value.data(), needed);
  value.resize(got < needed ? got : 0);
  return detail::narrow(value);
#else
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

// Sets a variable to a UTF-8 value, or removes it (std::nullopt). On Windows both the C runtime's
// copy (getenv, tzset) and the process environment (the Win32 calls) change; the C runtime cannot
// hold an empty value, so an empty value is set in the process environment only.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring w = detail::wide(name);
  const std::wstring v = value ? detail::wide(*value) : std::wstring();
  ::_wputenv((w + L"=" + v).c_str());
  ::SetEnvironmentVariableW(w.c_str(), value ? v.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

// Sets or removes one environment variable and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(get_env(name_)) {
    set_env(name_, value);
  }
  ~ScopedEnv() { set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes the C runtime's local time follow TZ (a zone both runtimes read, such as "EST5", or on
// Linux a zone name) and goes back to the system's zone afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) {
    tz_.emplace("TZ", tz);
    reset();
  }
  ~ScopedTimeZone() {
    tz_.reset();
    reset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  static void reset() {
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
  }
  std::optional<ScopedEnv> tz_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::mt19937_64 random(std::random_device{}() ^
                           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = base / ("quillmar-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) ADD_FAILURE() << "no temporary folder could be created";
  }
  ~TempDir() {
    if (path_.empty()) return;
    // Tests take permissions away; give them back so everything can be removed.
    std::error_code ec;
    const auto all = std::filesystem::perms::owner_all;
    std::filesystem::permissions(path_, all, std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        std::filesystem::permissions(it->path(), all, std::filesystem::perm_options::add, ec);
      }
    }
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whether this process can open the file for reading (permissions taken away do not stop root, nor
// anyone on Windows, where they only set the read-only attribute).
inline bool can_read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return static_cast<bool>(in);
}

// Whether this process can create a file in the folder; the probe file is removed again.
inline bool can_create_file_in(const std::filesystem::path& folder) {
  const auto probe = folder / "quillmar-write-probe";
  bool created = false;
  {
    std::ofstream out(probe, std::ios::binary);
    created = static_cast<bool>(out);
  }
  std::error_code ec;
  if (created) std::filesystem::remove(probe, ec);
  return created;
}

}  // namespace quillmar::testing
