/*
 * Parses JSON text into an nlohmann value through a SAX handler and reads typed values back out of
 * it. DomBuilder receives the parser's events and grows the tree itself, keeping a stack of
 * pointers to the open containers and, inside an object, a pointer to the member the next value
 * fills; nesting depth and repeated keys are checked there, and its first error message is what
 * parse returns. The readers come in strict forms, which fail with a text naming the wrong kind,
 * and lenient ones, which turn any value into text or an absent number.
 */
#include "json/read.hpp"

#include <charconv>
#include <cmath>

#include "json/writer.hpp"

namespace quillmar::json {
namespace {

// Builds the document from nlohmann's SAX events so that depth and duplicate keys are checked
// while parsing and no exception is needed to report a failure.
class DomBuilder {
 public:
  DomBuilder(Json& root, const ParseOptions& options) : root_(root), options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool b) { return put(Json(b)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& s) { return put(Json(std::move(s))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) {
    // The stack holds only the open containers, so with max_depth 128 the 129th nested container
    // fails.
    if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded");
    Json* node = place(Json(Json::value_t::object));
    if (node == nullptr) return false;
    stack_.push_back(node);
    return true;
  }
  bool key(Json::string_t& k) {
    // One map lookup per key: push messages pass here by the thousand.
    auto& members = stack_.back()->get_ref<Json::object_t&>();
    // try_emplace both finds and inserts: for a repeated key that is allowed, slot_ points at the
    // existing member, so the later value overwrites it and the last one wins.
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted && options_.reject_duplicate_keys) return fail("duplicate field `" + it->first + "`");
    slot_ = &it->second;
    return true;
  }
  bool end_object() {
    // Only containers are pushed, so each end event pops the container its matching start pushed.
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded");
    Json* node = place(Json(Json::value_t::array));
    if (node == nullptr) return false;
    stack_.push_back(node);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(Json&& v) { return place(std::move(v)) != nullptr; }

  // The root arrives while the stack is empty. In an array the value goes at the back; otherwise
  // the top is an object and the value fills the member key() chose. A pointer to an array element
  // stays valid while that child is open, because its parent gets no new element until the child's
  // end event pops it.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(v));
      return &top.get_ref<Json::array_t&>().back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  // Only the first message is kept, so a later report cannot hide the cause.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Json& root_;
  const ParseOptions& options_;
  std::vector<Json*> stack_;
  Json* slot_ = nullptr;
  std::string error_;
};

std::string type_error(const Json& v, std::string_view expected) {
  return "invalid type: " + std::string(kind_name(v)) + ", expected " + std::string(expected);
}

}  // namespace

ReadResult<Json> parse(std::string_view text, const ParseOptions& options) {
  Json root;
  DomBuilder builder(root, options);
  bool ok = false;
  try {
    // strict true makes any non-space text after the value a failure and false keeps comments out;
    // a std::exception escaping the parse becomes a read failure as well.
    ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return read_fail(ex.what());
  }
  if (!ok) return read_fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return root;
}

std::string_view kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    // Both storage kinds are named the same, since the parser stores non-negative integers as
    // unsigned.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a floating point number";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "a sequence";
    case Json::value_t::object:
      return "a map";
    default:
      return "an unsupported value";
  }
}

ReadResult<std::optional<std::string>> read_opt_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (v.is_string()) return std::optional<std::string>(v.get_ref<const std::string&>());
  return read_fail(type_error(v, "a string"));
}

ReadResult<std::optional<double>> read_opt_f64(const Json& v) {
  if (v.is_null()) return std::optional<double>();
  if (v.is_number_float()) return std::optional<double>(v.get_ref<const double&>());
  // Integers are converted as they are; above 2^53 the nearest double may differ, e.g.
  // 9007199254740993 reads as 9007199254740992.
  if (v.is_number_unsigned()) return std::optional<double>(static_cast<double>(v.get_ref<const uint64_t&>()));
  if (v.is_number_integer()) return std::optional<double>(static_cast<double>(v.get_ref<const int64_t&>()));
  return read_fail(type_error(v, "a number"));
}

ReadResult<std::optional<int64_t>> read_opt_i64(const Json& v) {
  if (v.is_null()) return std::optional<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get_ref<const uint64_t&>();
    // A non-negative integer arrives here as unsigned, so this is where 9223372036854775808, one
    // above the i64 maximum, fails.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return read_fail("invalid value: integer `" + std::to_string(u) + "`, expected i64");
    }
    return std::optional<int64_t>(static_cast<int64_t>(u));
  }
  if (v.is_number_integer()) return std::optional<int64_t>(v.get_ref<const int64_t&>());
  return read_fail(type_error(v, "i64"));
}

ReadResult<std::optional<int32_t>> read_opt_i32(const Json& v) {
  auto r = read_opt_i64(v);
  // Any failure of the 64-bit read is reported as a kind error naming i32.
  if (!r) return read_fail(type_error(v, "i32"));
  if (!*r) return std::optional<int32_t>();
  int64_t x = **r;
  // A value within i64 but outside i32, such as 2147483648, fails with its own digits in the
  // message.
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
    return read_fail("invalid value: integer `" + std::to_string(x) + "`, expected i32");
  }
  return std::optional<int32_t>(static_cast<int32_t>(x));
}

ReadResult<std::optional<bool>> read_opt_bool(const Json& v) {
  if (v.is_null()) return std::optional<bool>();
  if (v.is_boolean()) return std::optional<bool>(v.get_ref<const bool&>());
  return read_fail(type_error(v, "a boolean"));
}

ReadResult<std::optional<StringMap>> read_opt_string_map(const Json& v) {
  if (v.is_null()) return std::optional<StringMap>();
  auto r = read_string_map(v);
  if (!r) return tl::unexpected<ReadError>(std::move(r.error()));
  return std::optional<StringMap>(std::move(*r));
}

ReadResult<std::optional<std::vector<std::string>>> read_opt_string_list(const Json& v) {
  if (v.is_null()) return std::optional<std::vector<std::string>>();
  auto r = read_string_list(v);
  if (!r) return tl::unexpected<ReadError>(std::move(r.error()));
  return std::optional<std::vector<std::string>>(std::move(*r));
}

ReadResult<std::string> read_text(const Json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>();
  return read_fail(type_error(v, "a string"));
}

ReadResult<double> read_f64(const Json& v) {
  // Null must fail here, since the optional reader would return an empty optional that the
  // dereference below cannot use.
  if (v.is_null()) return read_fail(type_error(v, "f64"));
  auto r = read_opt_f64(v);
  if (!r) return tl::unexpected<ReadError>(std::move(r.error()));
  return **r;
}

ReadResult<int64_t> read_i64(const Json& v) {
  if (v.is_null()) return read_fail(type_error(v, "i64"));
  auto r = read_opt_i64(v);
  if (!r) return tl::unexpected<ReadError>(std::move(r.error()));
  return **r;
}

ReadResult<bool> read_bool(const Json& v) {
  if (v.is_boolean()) return v.get_ref<const bool&>();
  return read_fail(type_error(v, "a boolean"));
}

ReadResult<StringMap> read_string_map(const Json& v) {
  if (!v.is_object()) return read_fail(type_error(v, "a map"));
  StringMap out;
  out.reserve(v.size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return read_fail(type_error(it.value(), "a string"));
    out.insert_or_assign(it.key(), it.value().get_ref<const std::string&>());
  }
  return out;
}

ReadResult<std::vector<std::string>> read_string_list(const Json& v) {
  return read_list<std::string>(v, [](const Json& e) { return read_text(e); });
}

std::optional<std::string> opt_text_from_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return std::nullopt;
    case Json::value_t::string:
      return v.get_ref<const std::string&>();
    case Json::value_t::boolean:
      return std::string(v.get_ref<const bool&>() ? "true" : "false");
    // Numbers, arrays and objects go through append_value: 5 gives "5", 1.0 gives "1.0" and
    // [1,"a"] gives its compact text.
    default: {
      std::string out;
      append_value(out, v);
      return out;
    }
  }
}

std::optional<double> opt_f64_from_json(const Json& v) {
  if (v.is_number_float()) return v.get_ref<const double&>();
  if (v.is_number_unsigned()) return static_cast<double>(v.get_ref<const uint64_t&>());
  if (v.is_number_integer()) return static_cast<double>(v.get_ref<const int64_t&>());
  return std::nullopt;
}

std::string json_value_to_string(const Json& v) {
  auto t = opt_text_from_json(v);
  // An absent value, which only null produces, becomes the empty string.
  return t ? std::move(*t) : std::string();
}

}  // namespace quillmar::json
