/*
 * Test helpers for code that reads its settings from the folder named by APPDATA. ScopedEnv
 * changes one variable through setenv and unsetenv and restores it, and TempDir makes a folder
 * with mkdtemp and deletes it. write_text and read_text move whole files as raw bytes, and
 * SettingsFolderTest gives each test an empty folder as APPDATA.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace quillmar::testing {

// Sets or unsets one environment variable and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is captured before apply, so the destructor restores it, or unsets the
    // variable if it was absent.
    if (const char* old = ::getenv(name_.c_str())) old_ = std::string(old);
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillmar-test-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in the buffer in place, which is why the writable
    // data() is passed and path_ is taken from tmpl afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    // Tests take permissions away; give them back so everything can be removed.
    std::error_code ec;
    const auto all = std::filesystem::perms::owner_all;
    std::filesystem::permissions(path_, all, std::filesystem::perm_options::add, ec);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // Symlinked folders are skipped so that permissions change only inside the temporary folder,
      // never on a link's target.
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

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  // Missing parent folders are created, and an existing file is truncated.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points APPDATA at a temporary folder for the test's duration.
class SettingsFolderTest : public ::testing::Test {
 protected:
  std::filesystem::path config_file() const { return dir_.path() / "quillmar" / "config.toml"; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  // dir_ is declared first, so it exists when appdata_ reads its path, and it is destroyed after
  // APPDATA is restored.
  TempDir dir_;
  ScopedEnv appdata_{"APPDATA", dir_.path().string()};
};

}  // namespace quillmar::testing
