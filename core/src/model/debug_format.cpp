#include "model/debug_format.hpp"

#include <charconv>
#include <cmath>

#include "json/writer.hpp"

namespace quillmar::debug {
namespace {

void append_unicode_escape(std::string& out, unsigned char c) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
  out += "\\u{";
  out.append(buf, static_cast<size_t>(r.ptr - buf));
  out += '}';
}

}  // namespace

void append(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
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
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  json::append_finite_f64(out, v);
}

void append(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append(std::string& out, int32_t v) { append(out, static_cast<int64_t>(v)); }

void append(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void append(std::string& out, bool v) { out += v ? "true" : "false"; }

void append(std::string& out, const nlohmann::json& v) { json::append_value(out, v); }

std::string escape_control(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_unicode_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace quillmar::debug
