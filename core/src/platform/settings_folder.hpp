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

// Creates `folder` and its missing parents, each readable by the user alone (on Linux 0700 whatever
// the umask). Folders that exist keep their permissions.
std::error_code create_private_folders(const std::filesystem::path& folder);

// Creates `file` empty, readable and writable by the user alone (on Linux 0600 whatever the umask),
// when it does not exist; an existing file is left as it is.
std::error_code create_private_file(const std::filesystem::path& file);

// Replaces the file at path with text: a new file is written beside it, flushed to disk and renamed
// over the old one, so readers see the old text or the new one, never a part. On failure the old
// file is unchanged, no temporary file is left, and the operating system's error is returned.
std::error_code replace_file_contents(const std::filesystem::path& path, std::string_view text);

}  // namespace quillmar::platform
