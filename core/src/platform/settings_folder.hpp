#pragma once

#include <filesystem>
#include <optional>

namespace quillmar::platform {

// The folder that holds the program's settings folder: APPDATA when it is set (always so on
// Windows); on Linux otherwise $XDG_CONFIG_HOME, else $HOME/.config. A variable that is empty or
// not valid Unicode counts as unset. std::nullopt when none is found.
std::optional<std::filesystem::path> settings_base_folder();

}  // namespace quillmar::platform
