#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/portable_os.hpp"

namespace quillmar::testing {

inline void write_text(const std::filesystem::path& path, const std::string& text) {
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

  TempDir dir_;
  ScopedEnv appdata_{"APPDATA", dir_.path().string()};
};

}  // namespace quillmar::testing
