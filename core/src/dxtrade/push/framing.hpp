#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/push/message.hpp"

namespace quillmar::dxtrade {

// What one text frame of the push connection carried.
struct PushFrameContent {
  // The first tracking-id piece of the frame (the handshake's connection id), if any.
  std::optional<std::string> tracking_id;
  // One decoded message per readable envelope, in frame order.
  std::vector<PushMessage> messages;
};

// A text of exactly 36 characters from 0-9, A-F, a-f and "-".
bool is_tracking_id(std::string_view piece);

// Cuts the messages out of the push connection's text frames. The platform prefixes each
// message with its size (in UTF-16 code units) and may put several messages in one frame, or end
// a frame inside a message. A message is taken at its size prefix when that reads, else up to the
// end of its JSON value, so a "|" inside a string or two messages back to back lose nothing.
// Pieces that are no message (the handshake's tracking id and numbers, junk) are dropped and the
// rest of the frame still reads. A message that a frame ends inside is kept, up to a cap, until
// the next frame completes it. One decoder per connection, handed on with its socket; not shared
// between threads.
class PushFrameDecoder {
 public:
  static constexpr size_t kDefaultMaxPendingBytes = size_t{16} * 1024 * 1024;

  explicit PushFrameDecoder(size_t max_pending_bytes = kDefaultMaxPendingBytes)
      : max_pending_bytes_(max_pending_bytes) {}

  PushFrameContent feed(std::string_view frame);

  // Bytes of an incomplete message kept for the next frame.
  size_t pending_bytes() const { return pending_.size(); }

 private:
  // Where a scan of one JSON value stands: it can stop at a frame's end and go on in the next.
  struct ScanState {
    size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
  };
  enum class ScanEnd { Closed, Bar, Incomplete };
  struct ScanStop {
    ScanEnd how;
    size_t pos;  // after the value (Closed), at the "|" (Bar), the text's size (Incomplete)
  };

  static ScanStop scan_value(std::string_view text, size_t pos, ScanState& state);
  // Goes on with an incomplete message from the previous frame; returns where the frame's own
  // reading starts.
  size_t resume_pending(std::string_view frame, PushFrameContent& out);
  void read_messages(std::string_view frame, size_t pos, PushFrameContent& out);
  // Keeps a frame's tail that may begin the next message: a size prefix cut off by the frame's
  // end, with or without its "|".
  void hold_prefix(std::string_view tail);
  void drop_pending();

  std::string pending_;
  // The pending text is a size prefix only, not yet any of its message.
  bool pending_is_prefix_ = false;
  ScanState pending_scan_;
  // UTF-16 code units the size prefix promised for the pending message, and those held.
  size_t pending_promised_units_ = 0;
  size_t pending_units_ = 0;
  size_t max_pending_bytes_;
};

// One frame on its own (a fresh decoder): a message cut off at its end is lost.
PushFrameContent parse_push_frame(std::string_view frame);

}  // namespace quillmar::dxtrade
