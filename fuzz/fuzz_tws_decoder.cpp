// Feeds arbitrary bytes to the TWS frame decoder and decodes every frame it yields, at a server
// version taken from the first byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tws/messages.hpp"
#include "tws/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int version = quillmar::tws::kMinServerVersion +
                      data[0] % (quillmar::tws::kMaxServerVersion - quillmar::tws::kMinServerVersion + 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  quillmar::tws::FrameDecoder decoder;
  // Two feeds, so frames also cross a read boundary.
  size_t half = bytes.size() / 2;
  for (std::string_view part : {bytes.substr(0, half), bytes.substr(half)}) {
    decoder.feed(part);
    while (true) {
      auto frame = decoder.next();
      if (!frame || !*frame) break;
      (void)quillmar::tws::decode_message(version, **frame);
    }
  }
  return 0;
}
