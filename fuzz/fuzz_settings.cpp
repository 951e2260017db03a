// The settings reader on any text: it reads or fails with a message, never worse. What it reads
// is written by the settings writer, and that text must read back to the same settings (compared
// as written text, since a nan quantity never equals itself).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto config = quillmar::read_config_text(input);
  if (!config) {
    if (config.error().empty()) std::abort();
    return 0;
  }
  auto text = quillmar::config_to_toml(*config);
  if (!text) return 0;  // a text the writer refuses (e.g. not UTF-8) is reported, not written
  auto again = quillmar::read_config_text(*text);
  if (!again) std::abort();
  auto text_again = quillmar::config_to_toml(*again);
  if (!text_again || *text_again != *text) std::abort();
  return 0;
}
