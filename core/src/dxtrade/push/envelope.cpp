#include "dxtrade/push/envelope.hpp"

#include <exception>
#include <utility>
#include <vector>

namespace quillmar::dxtrade {
namespace {

constexpr size_t kMaxDepth = 128;

// Builds the message's document from the parser's events, checking depth and duplicate keys as
// it goes. Every push message passes here, so a key costs one map lookup, not two.
class EnvelopeDomBuilder {
 public:
  explicit EnvelopeDomBuilder(json::Json& root) : root_(root) {}

  bool null() { return put(json::Json(nullptr)); }
  bool boolean(bool b) { return put(json::Json(b)); }
  bool number_integer(json::Json::number_integer_t v) { return put(json::Json(v)); }
  bool number_unsigned(json::Json::number_unsigned_t v) { return put(json::Json(v)); }
  bool number_float(json::Json::number_float_t v, const json::Json::string_t&) { return put(json::Json(v)); }
  bool string(json::Json::string_t& s) { return put(json::Json(std::move(s))); }
  bool binary(json::Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::Json::value_t::object); }
  bool key(json::Json::string_t& k) {
    auto& members = stack_.back()->get_ref<json::Json::object_t&>();
    auto [it, inserted] = members.try_emplace(std::move(k));
    if (!inserted) return fail("duplicate field `" + it->first + "`");
    slot_ = &it->second;
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(json::Json::value_t::array); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) { return fail(ex.what()); }

  const std::string& error() const { return error_; }

 private:
  bool open(json::Json::value_t kind) {
    if (stack_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    json::Json* node = place(json::Json(kind));
    stack_.push_back(node);
    return true;
  }

  bool put(json::Json&& v) {
    place(std::move(v));
    return true;
  }

  json::Json* place(json::Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json::Json& top = *stack_.back();
    if (top.is_array()) {
      auto& elements = top.get_ref<json::Json::array_t&>();
      elements.push_back(std::move(v));
      return &elements.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  json::Json& root_;
  std::vector<json::Json*> stack_;
  json::Json* slot_ = nullptr;
  std::string error_;
};

// Exactly one JSON value with white space around it, at most 128 levels deep, no key twice in
// one object.
json::ReadResult<json::Json> parse_message(std::string_view text) {
  json::Json root;
  EnvelopeDomBuilder builder(root);
  bool ok = false;
  try {
    ok = json::Json::sax_parse(text.begin(), text.end(), &builder, json::Json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return json::read_fail(ex.what());
  }
  if (!ok) return json::read_fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return root;
}

json::ReadResult<void> take_type(WsEnvelope& out, json::Json& v) {
  if (!v.is_string()) {
    return json::read_fail("invalid type: " + std::string(json::kind_name(v)) + ", expected a string");
  }
  out.type = std::move(v.get_ref<std::string&>());
  return {};
}

}  // namespace

json::ReadResult<WsEnvelope> read_ws_envelope_value(json::Json&& value) {
  WsEnvelope out;
  if (value.is_object()) {
    bool has_type = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      if (key == "type") {
        if (auto r = take_type(out, it.value()); !r) return tl::unexpected(std::move(r.error()));
        has_type = true;
      } else if (key == "accountId") {
        out.account_id = std::move(it.value());
      } else if (key == "body") {
        out.body = std::move(it.value());
      }
    }
    if (!has_type) return json::read_fail("missing field `type`");
    return out;
  }
  if (value.is_array()) {
    auto& a = value.get_ref<json::Json::array_t&>();
    if (a.empty()) return json::read_fail("invalid length 0, expected struct WsEnvelope with 3 elements");
    if (a.size() > 3) {
      return json::read_fail("invalid length " + std::to_string(a.size()) +
                             ", expected struct WsEnvelope with at most 3 elements");
    }
    if (auto r = take_type(out, a[0]); !r) return tl::unexpected(std::move(r.error()));
    if (a.size() > 1) out.account_id = std::move(a[1]);
    if (a.size() > 2) out.body = std::move(a[2]);
    return out;
  }
  return json::read_fail("invalid type: " + std::string(json::kind_name(value)) + ", expected struct WsEnvelope");
}

json::ReadResult<WsEnvelope> read_ws_envelope(std::string_view text) {
  auto parsed = parse_message(text);
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  return read_ws_envelope_value(std::move(*parsed));
}

}  // namespace quillmar::dxtrade
