#include "dxtrade/push/framing.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "dxtrade/push/dispatch.hpp"
#include "dxtrade/push/envelope.hpp"

namespace quillmar::dxtrade {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool opens_value(char c) { return c == '{' || c == '['; }

// The bytes that matter to the end of a JSON value outside its strings.
constexpr auto kStructural = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '{', '[', '}', ']', '|'}) t[c] = true;
  return t;
}();

// The platform counts a message's size in UTF-16 code units: one per code point below U+10000,
// two for the others. Lead bytes count once, four-byte leads twice, continuation bytes never.
size_t utf16_units(std::string_view text) {
  size_t units = 0;
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

size_t find_bar(std::string_view text, size_t pos) {
  size_t bar = text.find('|', pos);
  return bar == std::string_view::npos ? text.size() : bar;
}

void read_message(std::string_view text, PushFrameContent& out) {
  auto envelope = read_ws_envelope(text);
  if (envelope) out.messages.push_back(dispatch_push_message(std::move(*envelope)));
}

// A piece that holds no JSON value: only a tracking id is taken from it. Envelopes are objects
// or arrays, so nothing else in it could read.
void take_piece(std::string_view piece, PushFrameContent& out) {
  if (!out.tracking_id && is_tracking_id(piece)) out.tracking_id = std::string(piece);
}

}  // namespace

bool is_tracking_id(std::string_view piece) {
  if (piece.size() != 36) return false;
  for (char c : piece) {
    bool ok = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

PushFrameDecoder::ScanStop PushFrameDecoder::scan_value(std::string_view text, size_t pos, ScanState& st) {
  const char* data = text.data();
  const size_t n = text.size();
  size_t i = pos;
  while (i < n) {
    if (st.in_string) {
      // Runs of plain string bytes are skipped in one go; only '"' and '\\' matter inside.
      if (st.escaped) {
        st.escaped = false;
        ++i;
        continue;
      }
      while (i < n && data[i] != '"' && data[i] != '\\') ++i;
      if (i == n) break;
      if (data[i] == '\\') {
        st.escaped = true;
      } else {
        st.in_string = false;
      }
      ++i;
      continue;
    }
    while (i < n && !kStructural[static_cast<unsigned char>(data[i])]) ++i;
    if (i == n) break;
    switch (data[i]) {
      case '"':
        st.in_string = true;
        break;
      case '{':
      case '[':
        ++st.depth;
        break;
      case '}':
      case ']':
        if (--st.depth == 0) return {ScanEnd::Closed, i + 1};
        break;
      default:
        // '|' is never part of JSON outside a string: the value is broken and the piece ends here.
        return {ScanEnd::Bar, i};
    }
    ++i;
  }
  return {ScanEnd::Incomplete, n};
}

void PushFrameDecoder::hold_prefix(std::string_view tail) {
  // A real size prefix is a few digits; a longer run is junk and is not carried from frame to frame.
  constexpr size_t kMaxPrefixBytes = 32;
  if (tail.size() > kMaxPrefixBytes || tail.size() > max_pending_bytes_) return;
  pending_.assign(tail);
  pending_is_prefix_ = true;
}

void PushFrameDecoder::drop_pending() {
  pending_is_prefix_ = false;
  pending_.clear();
  pending_.shrink_to_fit();
  pending_scan_ = {};
  pending_promised_units_ = 0;
  pending_units_ = 0;
}

size_t PushFrameDecoder::resume_pending(std::string_view frame, PushFrameContent& out) {
  ScanStop stop = scan_value(frame, 0, pending_scan_);
  switch (stop.how) {
    case ScanEnd::Closed: {
      pending_.append(frame.substr(0, stop.pos));
      read_message(pending_, out);
      drop_pending();
      return stop.pos;
    }
    case ScanEnd::Bar:
      drop_pending();
      return stop.pos;
    case ScanEnd::Incomplete:
      break;
  }
  size_t units = pending_units_ + utf16_units(frame);
  if (units < pending_promised_units_ && pending_.size() + frame.size() <= max_pending_bytes_) {
    pending_.append(frame);
    pending_units_ = units;
    return frame.size();
  }
  // The size prefix is used up, or the message outgrew the cap, without the value closing: it
  // was no message. Its continuation piece goes with it; the rest of the frame is read afresh.
  drop_pending();
  return find_bar(frame, 0);
}

void PushFrameDecoder::read_messages(std::string_view text, size_t pos, PushFrameContent& out) {
  const size_t n = text.size();
  // After a value that runs to the frame's end unclosed, the rest of the frame is cut at every
  // "|" instead of scanned again, so that broken text costs linear time.
  bool cut_at_bars = false;
  while (pos < n) {
    if (text[pos] == '|') {
      ++pos;
      continue;
    }
    // A size prefix: digits followed by "|". Digits up to the frame's end are a numeric piece.
    size_t start = pos;
    std::optional<uint64_t> promised;
    if (is_digit(text[pos])) {
      size_t j = pos;
      uint64_t value = 0;
      constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max() / 16;
      while (j < n && is_digit(text[j])) {
        value = value >= kSaturated ? kSaturated : value * 10 + static_cast<uint64_t>(text[j] - '0');
        ++j;
      }
      if (j == n) {
        hold_prefix(text.substr(pos));
        return;
      }
      if (text[j] != '|') {
        size_t end = find_bar(text, pos);
        take_piece(text.substr(pos, end - pos), out);
        pos = end;
        continue;
      }
      promised = value;
      start = j + 1;
    }

    size_t k = start;
    while (k < n && is_json_space(text[k])) ++k;
    if (k == n && promised) {
      hold_prefix(text.substr(pos));
      return;
    }
    if (k == n || !opens_value(text[k])) {
      size_t end = find_bar(text, start);
      take_piece(text.substr(start, end - start), out);
      pos = end;
      continue;
    }

    // The size prefix is a hint worth one try: taken as bytes it is exact for ASCII messages.
    // A candidate that reads as one envelope ends where a scan from its start would close, so
    // the scan is only needed when it does not.
    if (promised && *promised <= n - start && *promised > 0) {
      size_t end = start + static_cast<size_t>(*promised);
      char last = text[end - 1];
      if (last == '}' || last == ']') {
        auto envelope = read_ws_envelope(text.substr(start, end - start));
        if (envelope) {
          out.messages.push_back(dispatch_push_message(std::move(*envelope)));
          pos = end;
          continue;
        }
      }
    }

    if (cut_at_bars) {
      size_t end = find_bar(text, start);
      read_message(text.substr(start, end - start), out);
      pos = end;
      continue;
    }

    ScanState st;
    ScanStop stop = scan_value(text, k, st);
    if (stop.how == ScanEnd::Closed) {
      read_message(text.substr(start, stop.pos - start), out);
      pos = stop.pos;
      continue;
    }
    if (stop.how == ScanEnd::Bar) {
      pos = stop.pos;
      continue;
    }
    // The frame ends inside the value. When the size prefix promises more than the frame holds,
    // the rest comes in the next frame; otherwise the piece is no message and is dropped.
    std::string_view rest = text.substr(start);
    size_t units = utf16_units(rest);
    if (promised && units < *promised && rest.size() <= max_pending_bytes_) {
      pending_.assign(rest);
      pending_scan_ = st;
      pending_promised_units_ = static_cast<size_t>(*promised);
      pending_units_ = units;
      return;
    }
    cut_at_bars = true;
    pos = find_bar(text, start);
  }
}

PushFrameContent PushFrameDecoder::feed(std::string_view frame) {
  PushFrameContent out;
  if (pending_is_prefix_) {
    std::string joined = std::move(pending_);
    drop_pending();
    // Digits followed by anything but more digits or "|" were a whole numeric piece.
    bool continues = frame.empty() || is_digit(frame[0]) || frame[0] == '|' || joined.back() == '|' ||
                     is_json_space(joined.back());
    if (continues) {
      joined.append(frame);
      read_messages(joined, 0, out);
      return out;
    }
  }
  size_t pos = 0;
  if (!pending_.empty()) pos = resume_pending(frame, out);
  read_messages(frame, pos, out);
  return out;
}

PushFrameContent parse_push_frame(std::string_view frame) {
  PushFrameDecoder decoder;
  return decoder.feed(frame);
}

}  // namespace quillmar::dxtrade
