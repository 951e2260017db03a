/*
 * Reads one push envelope, either from text or from an already parsed JSON value, in the object
 * form or the array form [type, accountId, body]. read_ws_envelope parses under a depth limit and
 * rejects duplicate keys, then passes the value to read_ws_envelope_value, which moves each member
 * out into the envelope.
 */
#include "dxtrade/push/envelope.hpp"

#include <utility>
#include <vector>

namespace quillmar::dxtrade {
namespace {

// Any value other than a string fails, and the error names the JSON kind found; on success the
// string is moved out of the value.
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
    // Keys other than type, accountId and body are skipped without error; an absent accountId or
    // body leaves that member null.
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
  // The array form is positional: ["Q", 5] gives type "Q", account_id 5 and a null body, while a
  // length of 0 or more than 3 fails.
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
  // Exactly one JSON value with white space around it, at most 128 levels deep, no key twice in
  // one object.
  auto parsed = json::parse(text, {.max_depth = 128, .reject_duplicate_keys = true});
  if (!parsed) return tl::unexpected(std::move(parsed.error()));
  return read_ws_envelope_value(std::move(*parsed));
}

}  // namespace quillmar::dxtrade
