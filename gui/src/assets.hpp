#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The files built into the program by the embed_assets build step.
namespace quillmar::gui {

struct EmbeddedFile {
  std::string_view name;
  std::string_view mime_type;
  std::string_view bytes;
};

// The page (index.html, styles.css and its script modules: main.js and the *.js beside it),
// served to the view from the program's origin.
std::span<const EmbeddedFile> page_files();
// What the program uses itself and never serves: the bridge script and the window icons.
std::span<const EmbeddedFile> resource_files();
// The Content-Security-Policy every page reply carries, with the hash of index.html's inline
// script computed by the build step.
std::string_view content_security_policy();

// The file of that name in a table, or nullptr.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view name);

}  // namespace quillmar::gui
