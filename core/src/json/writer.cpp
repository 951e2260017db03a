/*
 * Appends JSON text for doubles, strings and nlohmann values to a caller's std::string, and writes
 * integers for Writer. Doubles are laid out from to_chars' scientific digits, in plain decimal
 * form for magnitudes from 1e-5 up to 1e16 and in scientific form outside that range, with
 * non-finite values written as null. append_value walks a value recursively and uses the string
 * and float helpers for its leaves.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "util/utf8.hpp"

namespace quillmar::json {

void append_finite_f64(std::string& out, double v) {
  char buf[64];
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]xx
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci[0] == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = 0;
  // from_chars accepts a leading '-' but not '+', so a '+' after the e is skipped: "1.2345e+03"
  // gives exp 3.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // Digits without the decimal point.
  char digits[32];
  size_t nd = 0;
  for (char c : mant) {
    if (c != '.') digits[nd++] = c;
  }
  if (negative) out += '-';
  // Zero is checked after the sign is written, so -0.0 prints "-0.0" (to_chars gives "-0e+00").
  if (v == 0.0) {
    out += "0.0";
    return;
  }
  double mag = std::fabs(v);
  if (mag >= 1e-5 && mag < 1e16) {
    // Worked cases: 1234.5 has digits 12345 and exp 3, so int_len 4 gives "1234.5"; 100 has digits
    // 1 and exp 2, so zeros pad it to "100.0".
    if (exp >= 0) {
      size_t int_len = static_cast<size_t>(exp) + 1;
      if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
        out += ".0";
      } else {
        out.append(digits, int_len);
        out += '.';
        out.append(digits + int_len, nd - int_len);
      }
    } else {
      // For 0.00123 (exp -3), two zeros follow "0." before the digits 123.
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits, nd);
    }
  } else {
    // Outside the range the exponent gets no '+' and no padding: 1e20 gives "1e20", 1.5e-7 gives
    // "1.5e-7".
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, nd - 1);
    }
    out += 'e';
    char ebuf[8];
    auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp);
    out.append(ebuf, static_cast<size_t>(er.ptr - ebuf));
  }
}

void append_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  append_finite_f64(out, v);
}

namespace {

const char kHex[] = "0123456789abcdef";

}  // namespace

void append_string(std::string& out, std::string_view sv) {
  const auto* s = reinterpret_cast<const unsigned char*>(sv.data());
  const size_t n = sv.size();
  out += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escape
  size_t i = 0;
  auto flush = [&](size_t end) {
    if (end > run) out.append(sv.data() + run, end - run);
  };
  while (i < n) {
    unsigned char c = s[i];
    // Printable ASCII other than quote and backslash, DEL included, joins the pending run and is
    // copied in one append by flush.
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp;
      // A non-ASCII byte is kept only when it starts a sequence utf8::decode accepts (non-zero
      // length); otherwise that single byte becomes a fixed three-byte sequence and scanning
      // resumes at the next byte.
      size_t len = utf8::decode(sv, i, cp);
      if (len != 0) {
        i += len;
        continue;
      }
      flush(i);
      out += "\xEF\xBF\xBD";
      ++i;
      run = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    ++i;
    run = i;
  }
  flush(n);
  out += '"';
}

void append_value(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return;
    case T::boolean:
      out += v.get_ref<const bool&>() ? "true" : "false";
      return;
    case T::number_integer: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const int64_t&>());
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      return;
    }
    case T::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const uint64_t&>());
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      return;
    }
    case T::number_float:
      append_f64(out, v.get_ref<const double&>());
      return;
    case T::string:
      append_string(out, v.get_ref<const std::string&>());
      return;
    // Binary has no JSON form and, like discarded, is written as null.
    case T::binary:
      out += "null";
      return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        append_value(out, e);
      }
      out += ']';
      return;
    }
    case T::object: {
      out += '{';
      bool first = true;
      // Keys come out in the object's iteration order, which for nlohmann::json is byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string(out, it.key());
        out += ':';
        append_value(out, it.value());
      }
      out += '}';
      return;
    }
  }
}

Writer& Writer::value(int64_t i) {
  sep();
  // 24 bytes cover the longest 64-bit integer text, 20 characters with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(uint64_t u) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
  need_comma_ = true;
  return *this;
}

}  // namespace quillmar::json
