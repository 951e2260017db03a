// Set-Cookie values from the platform into the session's jar, and the jar back into the Cookie
// header and its pieces. The input holds several Set-Cookie values cut at 0xFF bytes (never part
// of UTF-8 text); every value is merged into one jar, as the replies of a session would be.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/session.hpp"
#include "silence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillmar::fuzz::silence_diagnostics();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> values;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\xFF', start);
    if (end == std::string_view::npos) end = input.size();
    values.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }

  quillmar::dxtrade::CookieJar jar;
  quillmar::dxtrade::merge_set_cookies(jar, values);
  const std::string header = quillmar::dxtrade::cookie_header(jar);
  (void)quillmar::dxtrade::split_cookie_pairs(quillmar::dxtrade::split_cookie_header(header));
  (void)quillmar::dxtrade::cookie_names(jar);
  (void)quillmar::dxtrade::split_cookie_header(input);
  quillmar::dxtrade::log_cookie_keys(jar);
  return 0;
}
