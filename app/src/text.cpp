/*
 * Text helpers: locale-independent upper-casing, with an ASCII fast path and ICU case mapping for
 * everything else, and truncation of UTF-8 text to a count of whole characters.
 */
#include "text.hpp"

#include <memory>

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include "util/utf8.hpp"

namespace quillmar::app {

std::string upper_case(std::string_view text) {
  bool ascii = true;
  // Any byte of 0x80 or above sends the text to ICU.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  // The size cap keeps the buffer lengths handed to ICU as int32_t from overflowing.
  if (!utf8::valid(text) || text.size() > static_cast<size_t>(INT32_MAX / 4)) return std::string(text);

  UErrorCode status = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian special rules.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
  if (U_FAILURE(status)) return std::string(text);
  // The first attempt uses twice the input plus four bytes. On overflow ICU returns the length it
  // needs, and the second attempt uses exactly that.
  std::string out(text.size() * 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                     static_cast<int32_t>(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status) || n < 0) break;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  // Any ICU failure leaves the text unchanged.
  return std::string(text);
}

std::string first_chars(std::string_view text, size_t max_chars) {
  size_t i = 0;
  size_t count = 0;
  while (i < text.size() && count < max_chars) {
    char32_t cp = 0;
    size_t len = utf8::decode(text, i, cp);
    if (len == 0) len = 1;  // a stray byte counts as one character
    i += len;
    ++count;
  }
  // For example, "héllo" with a limit of 2 keeps "hé", three bytes.
  return std::string(text.substr(0, i));
}

}  // namespace quillmar::app
