#include "bridge.hpp"

#include "json/read.hpp"
#include "json/writer.hpp"

namespace quillmar::gui {
namespace {

tl::unexpected<PageCallError> refuse(std::optional<std::string> id_json, std::string message) {
  return tl::unexpected<PageCallError>(PageCallError{std::move(id_json), std::move(message)});
}

// The id as JSON text: a short text or a non-negative integer; anything else cannot be answered.
std::optional<std::string> id_text(const json::Json& id) {
  std::string out;
  if (id.is_string() && id.get_ref<const std::string&>().size() <= kMaxCallIdBytes) {
    json::append_string(out, id.get_ref<const std::string&>());
    return out;
  }
  if (id.is_number_unsigned()) {
    json::append_value(out, id);
    return out;
  }
  return std::nullopt;
}

}  // namespace

tl::expected<PageCall, PageCallError> read_page_call(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return refuse(std::nullopt, "message too large");
  auto parsed = json::parse(text);
  if (!parsed) return refuse(std::nullopt, "unreadable message: " + parsed.error().message);
  const json::Json& message = *parsed;
  if (!message.is_object()) return refuse(std::nullopt, "message is not an object");

  auto id = message.find("id");
  std::optional<std::string> id_json = id == message.end() ? std::nullopt : id_text(*id);
  if (!id_json) return refuse(std::nullopt, "message without a usable id");

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return refuse(id_json, "Invalid invoke: `cmd` must be a string");
  PageCall call;
  call.id_json = std::move(*id_json);
  call.command = cmd->get_ref<const std::string&>();

  auto args = message.find("args");
  if (args == message.end() || args->is_null()) {
    call.args_json = "{}";
  } else if (args->is_object()) {
    json::append_value(call.args_json, *args);
  } else {
    return refuse(std::move(call.id_json), "Invalid invoke: `args` must be an object");
  }
  return call;
}

std::string reply_message(std::string_view id_json, bool ok, std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field("kind", "reply").key("id").raw(id_json).field("ok", ok);
  if (ok) {
    w.key("value").raw(text.empty() ? std::string_view("null") : text);
  } else {
    w.field("error", text);
  }
  w.end_object();
  return out;
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field("kind", "event").field("event", event);
  w.key("payload").raw(payload_json.empty() ? std::string_view("null") : payload_json).end_object();
  return out;
}

}  // namespace quillmar::gui
