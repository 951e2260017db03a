/*
 * Reads the page's call messages and writes replies and events. read_page_call parses a message
 * with depth and duplicate-key limits and extracts its id, command and args. When the message is
 * too large or fails to parse, RefusedMessageScan walks the parser's events over the text, or over
 * its first kMaxPageMessageBytes. It recovers the id and command and words the first fault, so the
 * refusal can still be answered. reply_message and event_message build outgoing JSON with
 * json::Writer and insert the id and value text as given.
 */
#include "bridge.hpp"

#include <unordered_set>
#include <vector>

#include "json/read.hpp"
#include "json/writer.hpp"

namespace quillmar::gui {
namespace {

constexpr std::string_view kTooLarge = "Invalid invoke: message larger than 1 MiB";

// A refusal that names no command.
tl::unexpected<PageCallError> refuse(std::optional<std::string> id_json, std::string message) {
  return tl::unexpected<PageCallError>(PageCallError{std::move(id_json), std::nullopt, std::move(message)});
}

// The id as JSON text: a short text or a non-negative integer; anything else cannot be answered.
std::optional<std::string> id_text(const json::Json& id) {
  std::string out;
  // Strings longer than 128 bytes are unusable as ids.
  if (id.is_string() && id.get_ref<const std::string&>().size() <= kMaxCallIdBytes) {
    json::append_string(out, id.get_ref<const std::string&>());
    return out;
  }
  // Negative integers and floats are not unsigned, so they yield no id.
  if (id.is_number_unsigned()) {
    json::append_value(out, id);
    return out;
  }
  return std::nullopt;
}

// What can still be learned from a message that did not parse: its id and command, and where the
// first fault lies. Walks the parser's events without building the document and goes on past a
// key given twice or a container nested too deep, so an id after those is still found; only a
// syntax error ends the walk.
class RefusedMessageScan {
 public:
  bool null() { return value(json::Json(nullptr)); }
  bool boolean(bool b) { return value(json::Json(b)); }
  bool number_integer(json::Json::number_integer_t v) { return value(json::Json(v)); }
  bool number_unsigned(json::Json::number_unsigned_t v) { return value(json::Json(v)); }
  bool number_float(json::Json::number_float_t v, const json::Json::string_t&) { return value(json::Json(v)); }
  bool string(json::Json::string_t& s) { return value(json::Json(std::move(s))); }
  // A false return stops the walk. JSON text never produces binary values.
  bool binary(json::Json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(json::Json::object()); }
  bool start_array(std::size_t) { return open(json::Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // A duplicate key is recorded but the walk continues. Keys are remembered only at the root
  // level, where id, cmd and args live.
  bool key(json::Json::string_t& k) {
    Frame& frame = frames_.back();
    if (!frame.keys.insert(k).second) fault("duplicate field `" + k + "`");
    if (frames_.size() == 1) top_key_ = std::move(k);
    return true;
  }

  // Keeps the parser's own message and stops the walk.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    syntax_error_ = ex.what();
    return false;
  }

  // The answer to a message that failed to parse (`too_large`: the walk saw only its first bytes).
  PageCallError refusal(bool too_large) && {
    // The id is used only when the root is an object and every id it gave had the same text. For
    // example, {"id":1,"id":1} keeps 1, while {"id":1,"id":2} keeps none.
    std::optional<std::string> id = root_is_object_ && !id_ambiguous_ ? std::move(id_json_) : std::nullopt;
    if (too_large) return {std::move(id), std::nullopt, std::string(kTooLarge)};
    if (!syntax_error_.empty()) {
      return {std::move(id), std::nullopt, "Invalid invoke: unreadable message: " + syntax_error_};
    }
    if (fault_.empty()) return {std::move(id), std::nullopt, "Invalid invoke: unreadable message"};
    // A fault inside args with a string cmd goes to the command layer with the raw reason.
    if (fault_in_args_ && command_) return {std::move(id), std::move(command_), std::move(fault_)};
    if (fault_in_args_) return {std::move(id), std::nullopt, "Invalid invoke: `cmd` must be a string"};
    return {std::move(id), std::nullopt, "Invalid invoke: " + fault_};
  }

 private:
  struct Frame {
    bool object;
    std::unordered_set<std::string> keys;
  };

  bool open(json::Json kind) {
    const bool object = kind.is_object();
    if (frames_.empty()) root_is_object_ = object;
    // The 129th nested container opens with 128 frames open, which records the fault; the walk
    // goes on.
    if (frames_.size() >= kMaxPageMessageDepth) fault("recursion limit exceeded");
    // The container counts as a value in its parent before its frame is pushed. An id that is an
    // array or object therefore yields no usable id.
    value(std::move(kind));
    frames_.push_back(Frame{object, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  // A value, or the start of a container, in its parent.
  bool value(json::Json v) {
    // Only values directly inside a root object can be the id or cmd.
    if (frames_.size() != 1 || !frames_.front().object) return true;
    if (top_key_ == "id") {
      auto id = id_text(v);
      if (!id_seen_) {
        id_json_ = std::move(id);
        id_seen_ = true;
      } else if (id != id_json_) {
        id_ambiguous_ = true;
      }
    } else if (top_key_ == "cmd" && !command_seen_) {
      command_seen_ = true;
      if (v.is_string()) command_ = v.get_ref<const std::string&>();
    }
    return true;
  }

  void fault(std::string reason) {
    // Only the first fault is kept.
    if (!fault_.empty()) return;
    fault_ = std::move(reason);
    // For example, in {"args":{"x":1,"x":2}} the duplicate x is seen with two frames open under
    // top key args.
    fault_in_args_ = frames_.size() >= 2 && top_key_ == "args";
  }

  std::vector<Frame> frames_;
  std::string top_key_;
  bool root_is_object_ = false;
  bool id_seen_ = false;
  bool id_ambiguous_ = false;
  std::optional<std::string> id_json_;
  bool command_seen_ = false;
  std::optional<std::string> command_;
  std::string fault_;
  bool fault_in_args_ = false;
  std::string syntax_error_;
};

PageCallError scan_refused_message(std::string_view text, bool too_large) {
  RefusedMessageScan scan;
  try {
    // strict is true, so text after the value is a syntax error; comments are not allowed.
    json::Json::sax_parse(text.begin(), text.end(), &scan, json::Json::input_format_t::json, true, false);
  } catch (const std::exception&) {
    // A thrown exception ends the scan with no id or command recovered.
    return {std::nullopt, std::nullopt, too_large ? std::string(kTooLarge) : "Invalid invoke: unreadable message"};
  }
  return std::move(scan).refusal(too_large);
}

}  // namespace

tl::expected<PageCall, PageCallError> read_page_call(std::string_view text) {
  // Above 1048576 bytes only the prefix is scanned. The reply is the too-large message whatever
  // the prefix holds.
  if (text.size() > kMaxPageMessageBytes) {
    return tl::unexpected(scan_refused_message(text.substr(0, kMaxPageMessageBytes), true));
  }
  json::ParseOptions options;
  options.max_depth = kMaxPageMessageDepth;
  options.reject_duplicate_keys = true;
  auto parsed = json::parse(text, options);
  // Any parse failure, including a duplicate key or excess depth, rescans the whole text to
  // recover the id.
  if (!parsed) return tl::unexpected(scan_refused_message(text, false));
  const json::Json& message = *parsed;
  if (!message.is_object()) return refuse(std::nullopt, "message is not an object");

  auto id = message.find("id");
  std::optional<std::string> id_json = id == message.end() ? std::nullopt : id_text(*id);
  // With no id the refusal cannot be matched to a call.
  if (!id_json) return refuse(std::nullopt, "message without a usable id");

  auto cmd = message.find("cmd");
  // From here on every refusal carries the id.
  if (cmd == message.end() || !cmd->is_string()) return refuse(id_json, "Invalid invoke: `cmd` must be a string");
  PageCall call;
  call.id_json = std::move(*id_json);
  call.command = cmd->get_ref<const std::string&>();

  auto args = message.find("args");
  // A missing or null args becomes an empty object.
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
    // id_json and text are inserted without checking, so they must already be valid JSON. Empty
    // text becomes null.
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
  // The payload is inserted raw like a reply value, and empty payload text becomes null.
  w.key("payload").raw(payload_json.empty() ? std::string_view("null") : payload_json).end_object();
  return out;
}

}  // namespace quillmar::gui
