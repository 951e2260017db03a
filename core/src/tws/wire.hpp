#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/broker_error.hpp"

// The TWS API's text framing: every message is a 4-byte big-endian length followed by that many
// bytes of fields, each field ending with a NUL. Numbers travel as decimal text.
namespace quillmar::tws {

// TWS never sends a message this large; a bigger announced length means the stream is not TWS.
inline constexpr size_t kMaxFrameSize = size_t{16} * 1024 * 1024;

// The 4-byte big-endian length followed by the payload.
std::string frame_payload(std::string_view payload);

// Whether a text may travel as one field: no NUL (the separator), no control character and
// nothing outside ASCII, so no value can break the framing or be read differently by TWS.
bool text_field_ok(std::string_view text);
// "{what} contains a NUL, control or non-ASCII character" when the text cannot travel.
Status check_text_field(std::string_view what, std::string_view text);

// Builds one outgoing message field by field. A text that cannot travel makes the whole message
// fail with that field's name.
class FieldWriter {
 public:
  FieldWriter& text(std::string_view what, std::string_view value);
  // A fixed protocol token (message ids, versions); never user text.
  FieldWriter& token(std::string_view value);
  FieldWriter& integer(int64_t value);
  // Plain decimal digits (no exponent) that read back exactly; a non-finite value fails the
  // message.
  FieldWriter& number(std::string_view what, double value);
  // Absent values travel as the empty field (TWS reads it as unset).
  FieldWriter& optional_number(std::string_view what, std::optional<double> value);
  FieldWriter& boolean(bool value);
  FieldWriter& empty();

  // The framed message, or the first field's failure.
  Result<std::string> frame() const;
  const std::string& payload() const { return payload_; }

 private:
  std::string payload_;
  std::optional<std::string> error_;
};

// Splits a byte stream into frame payloads. Bytes may arrive in any split; a length above
// kMaxFrameSize is an error and nothing of that size is ever allocated.
class FrameDecoder {
 public:
  void feed(std::string_view bytes);
  // The next complete payload (valid until the next feed or next call), nullopt when the buffered
  // bytes hold no complete frame, or an error for an oversized length.
  Result<std::optional<std::string_view>> next();
  // True when bytes of an unfinished frame are buffered (a close now cuts a frame).
  bool has_partial() const { return start_ < buffer_.size(); }

 private:
  void compact();
  std::string buffer_;
  size_t start_ = 0;
};

// Reads the fields of one payload in order. Every numeric read parses the whole field; an empty
// field reads as 0 (or as absent for the optional reads), like TWS's own unset values.
class FieldReader {
 public:
  explicit FieldReader(std::string_view payload) : rest_(payload) {}

  bool at_end() const { return rest_.empty(); }
  // Bytes not yet read.
  size_t remaining() const { return rest_.size(); }
  Result<std::string_view> text(std::string_view what);
  Result<std::string> string(std::string_view what);
  Status skip(std::string_view what, int count = 1);
  Result<int32_t> int32(std::string_view what);
  Result<int64_t> int64(std::string_view what);
  Result<double> number(std::string_view what);
  // Empty, or TWS's "unset" sentinel (the largest double or int), reads as absent.
  Result<std::optional<double>> optional_number(std::string_view what);
  Result<std::optional<int32_t>> optional_int32(std::string_view what);
  // "1"/"0", "true"/"false"; empty is false.
  Result<bool> boolean(std::string_view what);

 private:
  std::string_view rest_;
};

// Parsers shared by the reader and the adapter: the whole text must be the number, and a double
// must be finite.
std::optional<int64_t> parse_int64(std::string_view text);
std::optional<double> parse_double(std::string_view text);
// The shortest plain decimal text (no exponent) of a finite double that reads back exactly.
std::string format_double(double value);

}  // namespace quillmar::tws
