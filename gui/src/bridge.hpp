#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// The messages between the page's bridge script (bridge.js) and the program.
//   page -> program: {"id": text or integer, "cmd": text, "args": object}
//   program -> page: {"kind":"reply","id":..,"ok":true,"value":..} or {..,"ok":false,"error":text}
//                    {"kind":"event","event":text,"payload":..}
namespace quillmar::gui {

// A page message larger than this is refused; only its first this many bytes are read, for its id.
inline constexpr std::size_t kMaxPageMessageBytes = std::size_t{1} << 20;
// Containers nested deeper than this make a page message unreadable.
inline constexpr std::size_t kMaxPageMessageDepth = 128;
// Longest call id the page may use.
inline constexpr std::size_t kMaxCallIdBytes = 128;

struct PageCall {
  // The call's id as compact JSON, echoed in its reply.
  std::string id_json;
  std::string command;
  // The arguments as one compact JSON object ({} when the page sent none or null).
  std::string args_json;
};

struct PageCallError {
  // Set when the id could be read, so the call can still be answered with `message`.
  std::optional<std::string> id_json;
  // Set when the fault lies in the arguments of this command: `message` is then the JSON reader's
  // reason, which the command layer words as its own argument error.
  std::optional<std::string> command;
  std::string message;
};

// A key given twice anywhere in the message makes it a refused call, as the command layer's
// argument reader refuses it: taking either value could change what the call does. A refused
// message whose id can still be read is answered by that id.
tl::expected<PageCall, PageCallError> read_page_call(std::string_view text);

// ok: `text` is the reply value's JSON text (empty counts as null); otherwise the error text.
std::string reply_message(std::string_view id_json, bool ok, std::string_view text);

// `payload_json` is the event's payload as JSON text (empty counts as null).
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace quillmar::gui
