#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/broker_event.hpp"
#include "model/records.hpp"

// Diagnostic (debug) forms for diagnostic lines: texts in double quotes with escapes, absent
// values as None, present ones as Some(...), lists in [..], maps in {k: v}, records as
// `Type { member: value, .. }`.
namespace quillmar::debug {

// "text" with \" \\ \n \r \t \0 escaped and other control characters as \u{1b}.
void append(std::string& out, std::string_view s);
inline void append(std::string& out, const std::string& s) { append(out, std::string_view(s)); }
inline void append(std::string& out, const char* s) { append(out, std::string_view(s)); }
// Shortest round-trip digits, whole values with ".0".
void append(std::string& out, double v);
void append(std::string& out, int64_t v);
void append(std::string& out, int32_t v);
void append(std::string& out, uint64_t v);
void append(std::string& out, bool v);
// A free JSON value in its compact text.
void append(std::string& out, const nlohmann::json& v);

// Trading records as `Type { member: value, .. }` in declared order. These are declared before
// the container templates below so that lists and optionals of records find them.
void append(std::string& out, const OrderLeg& v);
void append(std::string& out, const Order& v);
void append(std::string& out, const PositionKey& v);
void append(std::string& out, const Position& v);
void append(std::string& out, const Instrument& v);
void append(std::string& out, const AccountMetrics& v);
void append(std::string& out, const Account& v);
void append(std::string& out, const PriceQuote& v);
void append(std::string& out, const ShortLocateQuote& v);
void append(std::string& out, const ShortLocateRequest& v);
// The variant name: Pending, Quoted, ...
void append(std::string& out, ShortLocateStatus v);
// Their values in parentheses: (price, size, [venues]) and ("exchange", size).
void append(std::string& out, const DepthVenue& v);
void append(std::string& out, const DepthLevel& v);

template <class T>
void append(std::string& out, const std::optional<T>& v);
template <class T>
void append(std::string& out, const std::vector<T>& v);
template <class K, class V, class H, class E, class A>
void append(std::string& out, const std::unordered_map<K, V, H, E, A>& m);
template <class K, class V, class C, class A>
void append(std::string& out, const std::map<K, V, C, A>& m);

template <class T>
void append(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  append(out, *v);
  out += ')';
}

template <class T>
void append(std::string& out, const std::vector<T>& v) {
  out += '[';
  bool first = true;
  for (const auto& e : v) {
    if (!first) out += ", ";
    first = false;
    append(out, e);
  }
  out += ']';
}

template <class M>
void append_map(std::string& out, const M& m) {
  out += '{';
  bool first = true;
  for (const auto& [k, val] : m) {
    if (!first) out += ", ";
    first = false;
    append(out, k);
    out += ": ";
    append(out, val);
  }
  out += '}';
}

template <class K, class V, class H, class E, class A>
void append(std::string& out, const std::unordered_map<K, V, H, E, A>& m) {
  append_map(out, m);
}

template <class K, class V, class C, class A>
void append(std::string& out, const std::map<K, V, C, A>& m) {
  append_map(out, m);
}

// Builds `Name { a: .., b: .. }`: the caller adds the fields in declared order.
class RecordForm {
 public:
  RecordForm(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  template <class T>
  RecordForm& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append(out_, value);
    return *this;
  }
  void end() { out_ += first_ ? "}" : " }"; }

 private:
  std::string& out_;
  bool first_ = true;
};

template <class T>
std::string str(const T& v) {
  std::string out;
  append(out, v);
  return out;
}

// Control characters (and DEL) in text from outside escaped as \n, \r, \t or \u{..}, so that a
// diagnostic line stays one line. Everything else is kept as it is.
std::string escape_control(std::string_view s);

// How many characters of text from outside (a platform's reply, its error or message texts) a
// diagnostic line or an error text shows.
inline constexpr size_t kShownChars = 500;

// The first `max_chars` characters of UTF-8 text, never cutting one (a byte that is not part of a
// valid sequence counts as one character).
std::string_view clip(std::string_view s, size_t max_chars = kShownChars);

// clip, then escape_control: what a diagnostic line shows of text from outside.
std::string clip_for_line(std::string_view s, size_t max_chars = kShownChars);

}  // namespace quillmar::debug
