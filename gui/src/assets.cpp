/*
 * Linear search of an embedded-file table by name; empty-named entries never match.
 */
#include "assets.hpp"

namespace quillmar::gui {

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const EmbeddedFile& f : files) {
    if (!f.name.empty() && f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace quillmar::gui
