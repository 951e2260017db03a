#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillmar::json {

// Appends the float form used everywhere we write JSON: shortest round-trip digits, ".0" on
// whole values, plain notation for 1e-5 <= |v| < 1e16, "1e16" / "1.5e-6" outside it, and null
// for NaN and infinities.
void append_f64(std::string& out, double v);
// The same form without the null case: the caller has checked that v is finite.
void append_finite_f64(std::string& out, double v);

// Appends s as a JSON string: standard escapes, non-ASCII written as UTF-8, invalid UTF-8
// replaced by U+FFFD (never thrown).
void append_string(std::string& out, std::string_view s);

// Appends a free JSON value compactly, object members in the value's (byte) key order, floats in
// our form.
void append_value(std::string& out, const nlohmann::json& v);

// A compact JSON writer that places the commas itself. Keys are written in call order.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object() {
    sep();
    out_ += '{';
    need_comma_ = false;
    return *this;
  }
  Writer& end_object() {
    out_ += '}';
    need_comma_ = true;
    return *this;
  }
  Writer& begin_array() {
    sep();
    out_ += '[';
    need_comma_ = false;
    return *this;
  }
  Writer& end_array() {
    out_ += ']';
    need_comma_ = true;
    return *this;
  }
  Writer& key(std::string_view k) {
    sep();
    append_string(out_, k);
    out_ += ':';
    need_comma_ = false;
    return *this;
  }
  Writer& null() {
    sep();
    out_ += "null";
    need_comma_ = true;
    return *this;
  }
  Writer& value(std::string_view s) {
    sep();
    append_string(out_, s);
    need_comma_ = true;
    return *this;
  }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(bool b) {
    sep();
    out_ += b ? "true" : "false";
    need_comma_ = true;
    return *this;
  }
  Writer& value(int64_t i);
  Writer& value(int32_t i) { return value(static_cast<int64_t>(i)); }
  Writer& value(uint64_t u);
  Writer& value(double d) {
    sep();
    append_f64(out_, d);
    need_comma_ = true;
    return *this;
  }
  Writer& value(const nlohmann::json& v) {
    sep();
    append_value(out_, v);
    need_comma_ = true;
    return *this;
  }
  template <class T>
  Writer& value(const std::optional<T>& v) {
    if (!v) return null();
    return value(*v);
  }
  // A value already rendered as JSON text.
  Writer& raw(std::string_view json) {
    sep();
    out_ += json;
    need_comma_ = true;
    return *this;
  }

  // key(k).value(v) in one call.
  template <class T>
  Writer& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

  std::string& out() { return out_; }

 private:
  void sep() {
    if (need_comma_) out_ += ',';
  }

  std::string& out_;
  bool need_comma_ = false;
};

}  // namespace quillmar::json
