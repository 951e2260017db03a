// Feeds push frames to one decoder as a connection would: the input is cut into frames at every
// 0xFF byte (never part of UTF-8 text), each message is turned into events and every event is
// applied to one account state, whose page snapshot is then written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dxtrade/push/events.hpp"
#include "dxtrade/push/framing.hpp"
#include "state/app_state.hpp"
#include "state/snapshot.hpp"
#include "silence.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quillmar::fuzz::silence_diagnostics();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  // A small cap so that inputs of fuzzing size reach the drop of an oversized partial message.
  quillmar::dxtrade::PushFrameDecoder decoder(4096);
  quillmar::AppState state;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\xFF', start);
    if (end == std::string_view::npos) end = input.size();
    auto content = decoder.feed(input.substr(start, end - start));
    for (auto& message : content.messages) {
      for (auto& event : quillmar::dxtrade::push_message_to_events(std::move(message))) state.apply(std::move(event));
    }
    start = end + 1;
  }
  (void)quillmar::app_state_json(state);
  return 0;
}
