// The JSON parser on any text, with and without duplicate-key refusal and with a small depth
// limit: a parsed value written by our writer must parse again and write the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json/read.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options; the rest is the text.
  quillmar::json::ParseOptions options;
  options.reject_duplicate_keys = (data[0] & 1) != 0;
  if ((data[0] & 2) != 0) options.max_depth = 4;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto value = quillmar::json::parse(text, options);
  if (!value) return 0;
  std::string written;
  quillmar::json::append_value(written, *value);
  auto again = quillmar::json::parse(written, options);
  if (!again) std::abort();
  std::string written_again;
  quillmar::json::append_value(written_again, *again);
  if (written_again != written) std::abort();
  return 0;
}
