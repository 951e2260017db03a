#pragma once

#include <string>
#include <string_view>

#include "json/read.hpp"

namespace quillmar::dxtrade {

// One push message as the platform sends it: {"type": ..., "accountId": ..., "body": ...} or the
// array form [type, accountId, body].
struct WsEnvelope {
  std::string type;
  // Any JSON value; null when the message has none.
  json::Json account_id;
  // Any JSON value; null when the message has none.
  json::Json body;

  bool operator==(const WsEnvelope&) const = default;
};

// Reads one envelope from text: exactly one JSON value (white space around it allowed), no key
// given twice, nesting at most 128 deep, `type` a JSON string.
json::ReadResult<WsEnvelope> read_ws_envelope(std::string_view text);

// The object and array rules on an already parsed value; its members are moved out.
json::ReadResult<WsEnvelope> read_ws_envelope_value(json::Json&& value);

}  // namespace quillmar::dxtrade
