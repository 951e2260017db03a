// The readers of the platform's REST replies on any body: the symbol search reply and its hits,
// the short-locate rejection text, the pre-check line, instrument info and instrument ids, and the
// clipping of platform text for diagnostic lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dxtrade/broker.hpp"
#include "dxtrade/session.hpp"
#include "model/records_json.hpp"
#include "util/utf8.hpp"
#include "silence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillmar::fuzz::silence_diagnostics();
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto reply = quillmar::dxtrade::read_suggest_response(body)) {
    for (const auto& item : reply->root.suggests) (void)quillmar::dxtrade::suggest_hit(item);
  }
  (void)quillmar::dxtrade::rejection_reason(body);
  (void)quillmar::dxtrade::precheck_line(body);
  (void)quillmar::dxtrade::parse_instrument_id(body);
  (void)quillmar::read_instrument_text(body);

  // What a line may show of platform text: whole characters only, no line break.
  const std::string clipped = quillmar::dxtrade::clip_for_line(body, 50);
  if (clipped.find('\n') != std::string::npos || clipped.find('\r') != std::string::npos) std::abort();
  if (quillmar::utf8::valid(body) && !quillmar::utf8::valid(clipped)) std::abort();
  return 0;
}
