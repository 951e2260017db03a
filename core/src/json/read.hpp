#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace quillmar::json {

using Json = nlohmann::json;
using StringMap = std::unordered_map<std::string, std::string>;

// Why a value did not read. Nobody shows these to the trader; they help in tests and debugging.
struct ReadError {
  std::string message;
};

template <class T>
using ReadResult = tl::expected<T, ReadError>;

inline tl::unexpected<ReadError> read_fail(std::string message) {
  return tl::unexpected<ReadError>(ReadError{std::move(message)});
}

struct ParseOptions {
  // Containers nested deeper than this fail the parse.
  size_t max_depth = 128;
  // A key given twice in one object fails the parse ("duplicate field `k`"); otherwise the last wins.
  bool reject_duplicate_keys = false;
};

// Parses exactly one JSON value (white space around it allowed). Never throws. Objects keep their
// keys in byte order.
ReadResult<Json> parse(std::string_view text, const ParseOptions& options = {});

// Kind names for error texts ("a string", "an integer", ...).
std::string_view kind_name(const Json& v);

// Strict optional readers: null is absent, a value of another kind fails.
ReadResult<std::optional<std::string>> read_opt_text(const Json& v);
// Any JSON number as a 64-bit float (integers converted to the nearest float).
ReadResult<std::optional<double>> read_opt_f64(const Json& v);
// A number written without fraction or exponent that fits a signed 64-bit integer.
ReadResult<std::optional<int64_t>> read_opt_i64(const Json& v);
// The same within the signed 32-bit range.
ReadResult<std::optional<int32_t>> read_opt_i32(const Json& v);
ReadResult<std::optional<bool>> read_opt_bool(const Json& v);
// An object whose every value is a string; a later key replaces an earlier one.
ReadResult<std::optional<StringMap>> read_opt_string_map(const Json& v);
ReadResult<std::optional<std::vector<std::string>>> read_opt_string_list(const Json& v);

// Required readers: null is a wrong kind too.
ReadResult<std::string> read_text(const Json& v);
ReadResult<double> read_f64(const Json& v);
ReadResult<int64_t> read_i64(const Json& v);
ReadResult<bool> read_bool(const Json& v);
ReadResult<StringMap> read_string_map(const Json& v);
ReadResult<std::vector<std::string>> read_string_list(const Json& v);

// Lenient optional text: null absent; a string its text; a number its JSON text (integers in
// plain digits, other numbers in our float form); true/false as "true"/"false"; an array or
// object its compact JSON text with object keys in byte order. Never fails.
std::optional<std::string> opt_text_from_json(const Json& v);

// Lenient optional float: any number (integers converted), everything else absent. Never fails.
std::optional<double> opt_f64_from_json(const Json& v);

// The text of a JSON value used as an identifier: null gives the empty text, otherwise as
// opt_text_from_json.
std::string json_value_to_string(const Json& v);

// Marker that a key belongs to no member of a record.
inline constexpr size_t kUnknownField = std::numeric_limits<size_t>::max();

// Reads a record in object form (keys mapped by field_id, unknown keys skipped unread) or array
// form (values by position; a longer array than field_count fails). Any other kind fails.
// read_field(index, value) reads one member and returns ReadResult<void>.
template <class FieldId, class ReadField>
ReadResult<void> read_record(const Json& v, std::string_view record_name, size_t field_count, FieldId&& field_id,
                             ReadField&& read_field) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      size_t index = field_id(std::string_view(it.key()));
      if (index == kUnknownField) continue;
      auto r = read_field(index, it.value());
      if (!r) return r;
    }
    return {};
  }
  if (v.is_array()) {
    if (v.size() > field_count) {
      return read_fail("invalid length " + std::to_string(v.size()) + ", expected " + std::string(record_name) +
                       " with at most " + std::to_string(field_count) + " elements");
    }
    size_t index = 0;
    for (const auto& element : v) {
      auto r = read_field(index++, element);
      if (!r) return r;
    }
    return {};
  }
  return read_fail("invalid type: " + std::string(kind_name(v)) + ", expected " + std::string(record_name));
}

// Reads a JSON array element by element; the first failing element fails the whole list.
template <class T, class ReadOne>
ReadResult<std::vector<T>> read_list(const Json& v, ReadOne&& read_one) {
  if (!v.is_array()) return read_fail("invalid type: " + std::string(kind_name(v)) + ", expected a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    ReadResult<T> r = read_one(element);
    if (!r) return tl::unexpected<ReadError>(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// Assigns the result of a member reader to a record member, or passes its error on.
template <class T, class R>
ReadResult<void> assign(T& member, R&& result) {
  if (!result) return tl::unexpected<ReadError>(std::move(result.error()));
  member = std::move(*result);
  return {};
}

}  // namespace quillmar::json
