#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace quillmar::platform {

// The folder that holds the program's settings folder: APPDATA when it is set (always so on
// Windows); on Linux otherwise $XDG_CONFIG_HOME, else $HOME/.config. A variable that is empty or
// not valid Unicode counts as unset. std::nullopt when none is found.
std::optional<std::filesystem::path> settings_base_folder();

// Replaces the file at path with text: a new file is written beside it, flushed to disk and renamed
// over the old one, so readers see the old text or the new one, never a part. On failure the old
// file is unchanged, no temporary file is left, and the operating system's error is returned.
std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view text);

}  // namespace quillmar::platform
