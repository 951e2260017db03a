/*
 * Encodes outgoing TWS messages and decodes incoming ones. FieldWriter appends each field with its
 * NUL and keeps only the first failing field's reason, so frame() either prefixes the 4-byte
 * length or returns that reason. FrameDecoder buffers received bytes; next() returns views into
 * that buffer and advances start_, and feed() drops consumed bytes before appending, so a returned
 * view lasts only until the next feed. FieldReader consumes one payload field by field, and its
 * numeric reads share parse_int64 and parse_double, which accept only text that is wholly a finite
 * number.
 */
#include "tws/wire.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace quillmar::tws {

namespace {

// Most significant byte first: a length of 300 (0x12C) becomes the bytes 00 00 01 2C.
void append_length(std::string& out, size_t length) {
  out.push_back(static_cast<char>((length >> 24) & 0xFF));
  out.push_back(static_cast<char>((length >> 16) & 0xFF));
  out.push_back(static_cast<char>((length >> 8) & 0xFF));
  out.push_back(static_cast<char>(length & 0xFF));
}

BrokerError missing(std::string_view what) { return BrokerError::io(fmt::format("missing field {}", what)); }

BrokerError not_a_number(std::string_view what, std::string_view text) {
  return BrokerError::io(fmt::format("field {} is not a number: \"{}\"", what, text));
}

}  // namespace

std::string frame_payload(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 4);
  append_length(out, payload.size());
  out.append(payload);
  return out;
}

// Only bytes 0x20 through 0x7E pass, so tab, newline, DEL and every byte of a multi-byte UTF-8
// character fail.
bool text_field_ok(std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F) return false;
  }
  return true;
}

Status check_text_field(std::string_view what, std::string_view text) {
  if (text_field_ok(text)) return {};
  return fail(BrokerError::config(fmt::format("{} contains a NUL, control or non-ASCII character", what)));
}

// The value is appended even when it fails the check, so later fields keep their positions; error_
// keeps only the first failure, so frame() names the earliest bad field.
FieldWriter& FieldWriter::text(std::string_view what, std::string_view value) {
  if (!error_ && !text_field_ok(value)) {
    error_ = fmt::format("{} contains a NUL, control or non-ASCII character", what);
  }
  payload_.append(value);
  payload_.push_back('\0');
  return *this;
}

FieldWriter& FieldWriter::token(std::string_view value) {
  payload_.append(value);
  payload_.push_back('\0');
  return *this;
}

// 24 characters hold any int64 (at most 20 with the sign), so to_chars cannot run short and its
// error is ignored.
FieldWriter& FieldWriter::integer(int64_t value) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  (void)ec;
  payload_.append(buf.data(), end);
  payload_.push_back('\0');
  return *this;
}

// A non-finite value still leaves an empty field, keeping the field count, but it marks the
// message so frame() refuses it.
FieldWriter& FieldWriter::number(std::string_view what, double value) {
  if (!std::isfinite(value)) {
    if (!error_) error_ = fmt::format("{} is not a finite number", what);
    payload_.push_back('\0');
    return *this;
  }
  payload_.append(format_double(value));
  payload_.push_back('\0');
  return *this;
}

FieldWriter& FieldWriter::optional_number(std::string_view what, std::optional<double> value) {
  if (!value) return empty();
  return number(what, *value);
}

FieldWriter& FieldWriter::boolean(bool value) { return token(value ? "1" : "0"); }

FieldWriter& FieldWriter::empty() {
  payload_.push_back('\0');
  return *this;
}

Result<std::string> FieldWriter::frame() const {
  if (error_) return fail(BrokerError::config(*error_));
  return frame_payload(payload_);
}

void FrameDecoder::feed(std::string_view bytes) {
  compact();
  buffer_.append(bytes);
}

// Runs only from feed, never from next, so views handed out since the last feed point at bytes
// that stay in place until then.
void FrameDecoder::compact() {
  if (start_ == 0) return;
  if (start_ >= buffer_.size()) {
    buffer_.clear();
  } else {
    buffer_.erase(0, start_);
  }
  start_ = 0;
}

// With the bytes 00 00 00 05 and three payload bytes buffered, available is 7 and length is 5; 3 <
// 5 gives nullopt and start_ stays put, so the same header is read again once more bytes arrive.
// The size limit is checked before waiting, so an oversized header fails at once.
Result<std::optional<std::string_view>> FrameDecoder::next() {
  const size_t available = buffer_.size() - start_;
  if (available < 4) return std::optional<std::string_view>();
  auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(buffer_[start_ + i])); };
  const size_t length = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
  if (length > kMaxFrameSize) {
    return fail(BrokerError::io(fmt::format("TWS announced a message of {} bytes (limit {})", length, kMaxFrameSize)));
  }
  if (available - 4 < length) return std::optional<std::string_view>();
  std::string_view payload(buffer_.data() + start_ + 4, length);
  start_ += 4 + length;
  return std::optional<std::string_view>(payload);
}

Result<std::string_view> FieldReader::text(std::string_view what) {
  if (rest_.empty()) return fail(missing(what));
  size_t end = rest_.find('\0');
  if (end == std::string_view::npos) {
    // The last field lacks its terminator: the message was cut.
    return fail(BrokerError::io(fmt::format("field {} is not terminated", what)));
  }
  // The field is a view into the payload, valid only as long as the payload's bytes.
  std::string_view field = rest_.substr(0, end);
  rest_.remove_prefix(end + 1);
  return field;
}

Result<std::string> FieldReader::string(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  return std::string(*t);
}

Status FieldReader::skip(std::string_view what, int count) {
  for (int i = 0; i < count; ++i) {
    auto t = text(what);
    if (!t) return fail(t.error());
  }
  return {};
}

// An empty field gives 0 rather than an error, as TWS leaves unset values empty.
Result<int64_t> FieldReader::int64(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  if (t->empty()) return int64_t{0};
  auto v = parse_int64(*t);
  if (!v) return fail(not_a_number(what, *t));
  return *v;
}

// Parsing at 64 bits first lets out-of-range text such as "3000000000" fail as not a number
// instead of wrapping.
Result<int32_t> FieldReader::int32(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  if (t->empty()) return int32_t{0};
  auto v = parse_int64(*t);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return fail(not_a_number(what, *t));
  }
  return static_cast<int32_t>(*v);
}

Result<double> FieldReader::number(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  if (t->empty()) return 0.0;
  auto v = parse_double(*t);
  if (!v) return fail(not_a_number(what, *t));
  return *v;
}

Result<std::optional<double>> FieldReader::optional_number(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  if (t->empty()) return std::optional<double>();
  auto v = parse_double(*t);
  if (!v) return fail(not_a_number(what, *t));
  // parse_double already rejects infinities, so only the largest double itself reaches this test
  // and reads as absent.
  if (*v >= std::numeric_limits<double>::max()) return std::optional<double>();
  return std::optional<double>(*v);
}

Result<std::optional<int32_t>> FieldReader::optional_int32(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  if (t->empty()) return std::optional<int32_t>();
  auto v = parse_int64(*t);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
    return fail(not_a_number(what, *t));
  }
  // The largest int32 reads as absent: "2147483647" gives nullopt, "2147483646" a value.
  if (*v == std::numeric_limits<int32_t>::max()) return std::optional<int32_t>();
  return std::optional<int32_t>(static_cast<int32_t>(*v));
}

// Any other text, such as "2" or "yes", is an error rather than true.
Result<bool> FieldReader::boolean(std::string_view what) {
  auto t = text(what);
  if (!t) return fail(t.error());
  if (t->empty() || *t == "0" || *t == "false") return false;
  if (*t == "1" || *t == "true") return true;
  return fail(BrokerError::io(fmt::format("field {} is not a flag: \"{}\"", what, *t)));
}

std::optional<int64_t> parse_int64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text: "12abc" parses 12 but stops at 'a', so it gives nullopt.
  // A leading '+' or space also fails.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_double(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  // General format accepts both "1.5" and "1e3".
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "nan" and "inf", which are no quantity or price.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string format_double(double value) {
  // Fixed notation never has an exponent; the longest finite double takes 309 digits before the
  // point, the smallest subnormal 324 after it.
  std::array<char, 400> buf{};
  // With no precision, to_chars gives the shortest text that reads back exactly; fixed notation
  // writes 1e20 as "100000000000000000000".
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  (void)ec;
  return std::string(buf.data(), end);
}

}  // namespace quillmar::tws
