/*
 * Turns a command's argument JSON into typed values for the command bodies. parse accepts only a
 * single object, with blank text counting as {}, a depth limit of 32 and duplicate keys refused.
 * Each accessor goes through find, which records a missing required key, and then through a
 * json::read_* function. The first failure is kept in error_ and later reads return defaults, so a
 * body can read all its arguments and check ok() once.
 */
#include "args.hpp"

#include <fmt/format.h>

namespace quillmar::app {

namespace {

const json::Json& null_json() {
  // The object is allocated once and never freed, so the returned reference stays valid even
  // during static destruction.
  static const json::Json* null = new json::Json(nullptr);
  return *null;
}

}  // namespace

std::string invalid_arguments_text(std::string_view command, std::string_view reason) {
  return fmt::format("invalid arguments of command `{}`: {}", command, reason);
}

tl::expected<Args, std::string> Args::parse(std::string_view command, std::string_view json_text) {
  // Only space, tab, CR and LF count as blank. "  \n" gives an empty object, while "null" is
  // parsed and then refused as not a map.
  if (json_text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Args(command, json::Json::object());
  json::ParseOptions options;
  options.max_depth = 32;
  options.reject_duplicate_keys = true;
  auto value = json::parse(json_text, options);
  if (!value) return tl::unexpected(invalid_arguments_text(command, value.error().message));
  if (!value->is_object()) {
    return tl::unexpected(
        invalid_arguments_text(command, fmt::format("invalid type: {}, expected a map", json::kind_name(*value))));
  }
  return Args(command, std::move(*value));
}

const json::Json* Args::find(std::string_view key, bool required) {
  // Once a read has failed, no lookup is done, so the first error is never replaced.
  if (error_) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end()) {
    if (required) {
      error_ = fmt::format("missing required argument `{}` of command `{}`", key, command_);
      return nullptr;
    }
    // An absent optional key reads as JSON null, which the optional readers take as none.
    return &null_json();
  }
  return &*it;
}

void Args::refuse(std::string_view key, std::string_view reason) {
  // The guard keeps the earliest refusal message.
  if (!error_) error_ = fmt::format("invalid argument `{}` of command `{}`: {}", key, command_, reason);
}

template <typename T, typename Reader>
T Args::read(std::string_view key, bool required, Reader reader) {
  const json::Json* v = find(key, required);
  // A missing or skipped read yields T{}: an empty string, 0, 0.0, an empty list or nullopt.
  if (!v) return T{};
  auto r = reader(*v);
  if (!r) {
    refuse(key, r.error().message);
    return T{};
  }
  return T(std::move(*r));
}

std::string Args::text(std::string_view key) { return read<std::string>(key, true, json::read_text); }

double Args::number(std::string_view key) { return read<double>(key, true, json::read_f64); }

std::optional<double> Args::opt_number(std::string_view key) {
  return read<std::optional<double>>(key, false, json::read_opt_f64);
}

int64_t Args::integer(std::string_view key) { return read<int64_t>(key, true, json::read_i64); }

std::vector<std::string> Args::text_list(std::string_view key) {
  return read<std::vector<std::string>>(key, true, json::read_string_list);
}

ConfigPayload Args::config(std::string_view key) {
  ConfigPayload out;
  const json::Json* v = find(key, true);
  if (!v) return out;
  if (!v->is_object()) {
    refuse(key, fmt::format("invalid type: {}, expected struct ConfigPayload", json::kind_name(*v)));
    return out;
  }
  // Each member: required or optional (null = the default), read with its kind check.
  auto member = [&](std::string_view name, bool required, auto&& read) {
    // A missing required field or a failed read refuses the whole argument and names the field.
    // For example, with no password the text ends "invalid argument `<key>` of command `<cmd>`:
    // missing field `password`".
    if (error_) return;
    auto it = v->find(name);
    if (it == v->end()) {
      if (required) refuse(key, fmt::format("missing field `{}`", name));
      return;
    }
    // A null optional member leaves the default in out, so broker_type stays "dxtrade".
    if (!required && it->is_null()) return;
    if (auto r = read(*it); !r) refuse(key, fmt::format("field `{}`: {}", name, r.error().message));
  };
  // Builds a reader that writes into the given field of out; member tests its result for failure.
  auto into_text = [](std::string& target) {
    return [&target](const json::Json& j) { return json::assign(target, json::read_text(j)); };
  };
  member("broker_type", false, into_text(out.broker_type));
  member("base_url", true, into_text(out.base_url));
  member("username", true, into_text(out.username));
  member("password", true, into_text(out.password));
  member("gateway_address", false, into_text(out.gateway_address));
  member("client_id", false, [&](const json::Json& j) { return json::assign(out.client_id, json::read_opt_i32(j)); });
  member("account_id", true, into_text(out.account_id));
  member("allow_live", true, [&](const json::Json& j) { return json::assign(out.allow_live, json::read_bool(j)); });
  member("theme", false, [&](const json::Json& j) { return json::assign(out.theme, json::read_opt_text(j)); });
  return out;
}

}  // namespace quillmar::app
