/*
 * Turns a Config into TOML text, and supplies the float and string writers that other code can
 * reuse. config_to_toml feeds each setting through TomlBuilder. The builder appends "key = value"
 * lines and table headers to one growing string, and it records the first error without stopping.
 * Floats and strings are formatted by append_float and append_string. The caller gets the text
 * only when no line failed; otherwise it gets the first error message.
 */
#include "config/toml_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "config/config.hpp"
#include "util/utf8.hpp"

namespace quillmar {
namespace toml_text {
namespace {

// Longest number token the TOML reader accepts.
constexpr size_t kMaxPlainFloatChars = 126;

}  // namespace

// Example: 1234.5 gives scientific text "1.2345e+03". That yields digits "12345" (n = 5) and
// exponent 3, which takes the middle branch: "1234" + "." + "5".
void append_float(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "nan";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // The shortest round-trip digits, then placed in plain notation ourselves: fixed-format to_chars
  // would print every exact digit of a large value.
  char buf[64];
  // A 64-byte buffer holds any shortest scientific form of a double, which is at most 17 digits, a
  // sign, a point and a short exponent.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // std::from_chars rejects a leading '+' but accepts '-', so only the '+' is stripped. "e+03"
  // parses as 3 and "e-300" as -300.
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  std::string plain;
  if (negative) plain += '-';
  const int n = static_cast<int>(digits.size());
  // Whole values. For 1e20, digits are "1" and exponent is 20, so the result is "1" followed by 20
  // zeros and ".0". The ".0" keeps the value a TOML float rather than an integer.
  if (exponent >= n - 1) {
    plain += digits;
    plain.append(static_cast<size_t>(exponent - (n - 1)), '0');
    plain += ".0";
  } else if (exponent >= 0) {
    plain.append(digits, 0, static_cast<size_t>(exponent + 1));
    plain += '.';
    plain.append(digits, static_cast<size_t>(exponent + 1));
  } else {
    plain += "0.";
    plain.append(static_cast<size_t>(-exponent - 1), '0');
    plain += digits;
  }
  // The length check includes the sign, so a negative value has one character less for its digits.
  if (plain.size() <= kMaxPlainFloatChars) {
    out += plain;
    return;
  }
  // The TOML reader refuses longer number tokens, and a settings file it cannot read would be lost
  // at the next start: such values keep their digits with an exponent, which reads back the same.
  if (negative) out += '-';
  // mantissa had its sign removed above and exp_text had its '+' removed. So -2.5e-300 is written
  // as "-2.5e-300" and 1e300 as "1e300".
  out += mantissa;
  out += 'e';
  out += exp_text;
}

bool append_string(std::string& out, std::string_view s) {
  // The string is built apart from out, so a failed UTF-8 check returns with out untouched.
  std::string body;
  body.reserve(s.size() + 2);
  body += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      char32_t cp;
      // Multi-byte sequences are copied raw once decoded. A zero length marks bad UTF-8 and aborts
      // the whole string.
      const size_t len = utf8::decode(s, i, cp);
      if (len == 0) return false;
      body.append(s.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"': body += "\\\""; break;
      case '\\': body += "\\\\"; break;
      case '\b': body += "\\b"; break;
      case '\t': body += "\\t"; break;
      case '\n': body += "\\n"; break;
      case '\f': body += "\\f"; break;
      case '\r': body += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          body += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
          body += static_cast<char>(c);
        }
    }
    ++i;
  }
  body += '"';
  out += body;
  return true;
}

}  // namespace toml_text

namespace {

// Shared by every line that config_to_toml writes. It holds the output text and the first failure;
// later failures keep the first message.
class TomlBuilder {
 public:
  // A "key = value" line.
  void line_string(std::string_view key, std::string_view value, std::string_view where) {
    out_ += key;
    out_ += " = ";
    // On bad UTF-8 the key and " = " are already written. The failure makes config_to_toml return
    // the error instead of the text.
    if (!toml_text::append_string(out_, value)) {
      fail(fmt::format("{}{} is not valid UTF-8", where, key));
    }
    out_ += '\n';
  }
  void line_raw(std::string_view key, std::string_view value) {
    out_ += key;
    out_ += " = ";
    out_ += value;
    out_ += '\n';
  }
  void line_float(std::string_view key, double v) {
    out_ += key;
    out_ += " = ";
    toml_text::append_float(out_, v);
    out_ += '\n';
  }
  void header(std::string_view h) {
    // A blank line separates tables, but none is put before a header that starts the text.
    if (!out_.empty()) out_ += '\n';
    out_ += h;
    out_ += '\n';
  }
  void fail(std::string message) {
    if (!failed_) error_ = std::move(message);
    failed_ = true;
  }

  bool failed() const { return failed_; }
  std::string& error() { return error_; }
  std::string& text() { return out_; }

 private:
  std::string out_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace

tl::expected<std::string, std::string> config_to_toml(const Config& config) {
  TomlBuilder b;
  // An empty hotkey list has no [[hotkeys]] tables, so it is written as an inline empty array. It
  // must come here, before the first header, to stay a top-level key.
  if (config.hotkeys.empty()) b.line_raw("hotkeys", "[]");
  if (config.theme) b.line_string("theme", *config.theme, "");

  b.header("[broker]");
  b.line_raw("broker_type", fmt::format("\"{}\"", broker_type_text(config.broker.broker_type)));
  b.line_string("base_url", config.broker.base_url, "broker.");
  if (config.broker.gateway_address) b.line_string("gateway_address", *config.broker.gateway_address, "broker.");
  if (config.broker.client_id) b.line_raw("client_id", fmt::format("{}", *config.broker.client_id));

  b.header("[account]");
  if (config.account.id) b.line_string("id", *config.account.id, "account.");
  b.line_raw("allow_live", config.account.allow_live ? "true" : "false");

  b.header("[tui]");
  // TOML integers are signed 64-bit, so an unsigned value above INT64_MAX cannot be written. The
  // line still goes out, but the result becomes the error.
  if (config.tui.refresh_ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    b.fail(fmt::format("tui.refresh_ms {} is out of range for a TOML integer", config.tui.refresh_ms));
  }
  b.line_raw("refresh_ms", fmt::format("{}", config.tui.refresh_ms));
  if (config.tui.debug_log) b.line_string("debug_log", *config.tui.debug_log, "tui.");

  // The array tables come last: every key written after a [[hotkeys]] header would belong to that
  // entry.
  for (const auto& h : config.hotkeys) {
    b.header("[[hotkeys]]");
    b.line_string("key", h.key, "hotkeys.");
    b.line_string("action", h.action, "hotkeys.");
    // A float line such as quantity 100 is written as "quantity = 100.0".
    if (h.quantity) b.line_float("quantity", *h.quantity);
    if (h.price_offset) b.line_float("price_offset", *h.price_offset);
  }

  if (b.failed()) return tl::unexpected(std::move(b.error()));
  return std::move(b.text());
}

}  // namespace quillmar
