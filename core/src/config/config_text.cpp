/*
 * Turns settings text into a Config. read_config_text drops a leading UTF-8 byte order mark, lets
 * toml_text::find_unsafe_text refuse text the parser must not see, parses the rest with toml++ and
 * hands the root table to read_root. read_root walks [broker], [account], [tui], the hotkeys array
 * and then theme, in that order, each through a read_ function built on the opt_ helpers. Those
 * helpers return an empty optional for an absent key and an error text for a node of the wrong
 * kind. The first error ends the read and becomes the returned text, and keys that are never
 * looked up are ignored.
 */
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>
// toml++ is compiled into this file from its headers, not taken from the packaged library, so
// the sanitizers and its own assertions cover its parser too (in the tests and the fuzz target).
#define TOML_HEADER_ONLY 1
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "config/config.hpp"
#include "config/toml_check.hpp"

// The settings text into a Config: the TOML reader and the shape checks of every table.
namespace quillmar {
namespace {

// Compared with the first three bytes of the text; a shorter text simply fails the comparison,
// since substr clamps the length.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Names the node's kind, with its article, for wrong_type's message; any other node type falls to
// the generic "a value".
const char* type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    default: return "a value";
  }
}

using ReadError = tl::unexpected<std::string>;

// key is the dotted path shown to the user, e.g. wrong_type("tui.refresh_ms", a node holding
// "fast", "an integer") gives "invalid type for `tui.refresh_ms`: a string, expected an integer".
ReadError wrong_type(std::string_view key, const toml::node& node, std::string_view expected) {
  return ReadError(fmt::format("invalid type for `{}`: {}, expected {}", key, type_name(node), expected));
}

// Reads an optional key of a table, checking the node's kind ourselves: toml++'s value<T>() would
// convert 5.0 to an integer and 1 to a boolean.
tl::expected<std::optional<std::string>, std::string> opt_string(const toml::table& t, std::string_view key,
                                                                 std::string_view path) {
  // Only key is looked up in t; path merely labels the error, so callers pass both.
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::optional<std::string>{};
  if (!n->is_string()) return wrong_type(path, *n, "a string");
  return std::optional<std::string>{n->as_string()->get()};
}

tl::expected<std::optional<bool>, std::string> opt_bool(const toml::table& t, std::string_view key,
                                                        std::string_view path) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::optional<bool>{};
  if (!n->is_boolean()) return wrong_type(path, *n, "a boolean");
  return std::optional<bool>{n->as_boolean()->get()};
}

tl::expected<std::optional<int64_t>, std::string> opt_integer(const toml::table& t, std::string_view key,
                                                              std::string_view path) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::optional<int64_t>{};
  if (!n->is_integer()) return wrong_type(path, *n, "an integer");
  return std::optional<int64_t>{n->as_integer()->get()};
}

// A float key that also takes an integer as the same float.
tl::expected<std::optional<double>, std::string> opt_float(const toml::table& t, std::string_view key,
                                                           std::string_view path) {
  const toml::node* n = t.get(key);
  if (n == nullptr) return std::optional<double>{};
  if (n->is_floating_point()) return std::optional<double>{n->as_floating_point()->get()};
  // An integer is widened by static_cast, so quantity = 2 reads as 2.0; integers beyond 2^53 round
  // to the nearest double.
  if (n->is_integer()) return std::optional<double>{static_cast<double>(n->as_integer()->get())};
  return wrong_type(path, *n, "a float");
}

// A sub-table that may be absent; nullptr when it is.
tl::expected<const toml::table*, std::string> opt_table(const toml::table& t, std::string_view key) {
  const toml::node* n = t.get(key);
  // The cast gives the null pointer its type so the expected can be built from it.
  if (n == nullptr) return static_cast<const toml::table*>(nullptr);
  if (!n->is_table()) return wrong_type(key, *n, "a table");
  return n->as_table();
}

// Evaluates expr once into var_r, then either returns its error text as a ReadError from the
// enclosing function or moves the value into var. The enclosing function must therefore return a
// tl::expected with a std::string error, and each var may be used only once per scope.
#define QUILLMAR_TRY_READ(var, expr)                 \
  auto var##_r = (expr);                             \
  if (!var##_r) return ReadError(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// Read from the node itself: g++ 12 at -O3 takes a text compared inside a moved optional for
// uninitialised.
tl::expected<BrokerType, std::string> read_broker_type(const toml::table& t) {
  const toml::node* n = t.get("broker_type");
  // An absent broker_type means dxtrade; the match is exact and case-sensitive, so "IBKR" is
  // refused.
  if (n == nullptr) return BrokerType::Dxtrade;
  if (!n->is_string()) return wrong_type("broker.broker_type", *n, "a string");
  const std::string& type = n->as_string()->get();
  if (type == "dxtrade") return BrokerType::Dxtrade;
  if (type == "ibkr") return BrokerType::Ibkr;
  return ReadError(fmt::format("unknown broker_type `{}`, expected `dxtrade` or `ibkr`", type));
}

tl::expected<BrokerConfig, std::string> read_broker(const toml::table& t) {
  BrokerConfig b;
  // Keys are read in this order and the first failure stops the read, so a bad broker_type is
  // reported even when base_url is also missing.
  QUILLMAR_TRY_READ(type, read_broker_type(t));
  b.broker_type = type;
  QUILLMAR_TRY_READ(base_url, opt_string(t, "base_url", "broker.base_url"));
  // base_url is the only required key of [broker]. An absent client_id keeps BrokerConfig's own
  // value, while gateway_address, username and password are assigned the optional as read.
  if (!base_url) return ReadError("missing key `base_url` in [broker]");
  b.base_url = std::move(*base_url);
  QUILLMAR_TRY_READ(gateway, opt_string(t, "gateway_address", "broker.gateway_address"));
  b.gateway_address = std::move(gateway);
  QUILLMAR_TRY_READ(client_id, opt_integer(t, "client_id", "broker.client_id"));
  if (client_id) {
    // Range-checked before narrowing, so client_id = 3000000000 is refused rather than wrapped to
    // a negative int32_t.
    if (*client_id < std::numeric_limits<int32_t>::min() || *client_id > std::numeric_limits<int32_t>::max()) {
      return ReadError(fmt::format("broker.client_id {} is out of the 32-bit range", *client_id));
    }
    b.client_id = static_cast<int32_t>(*client_id);
  }
  QUILLMAR_TRY_READ(username, opt_string(t, "username", "broker.username"));
  b.username = std::move(username);
  QUILLMAR_TRY_READ(password, opt_string(t, "password", "broker.password"));
  b.password = std::move(password);
  return b;
}

tl::expected<AccountConfig, std::string> read_account(const toml::table& t) {
  AccountConfig a;
  QUILLMAR_TRY_READ(id, opt_string(t, "id", "account.id"));
  a.id = std::move(id);
  QUILLMAR_TRY_READ(allow_live, opt_bool(t, "allow_live", "account.allow_live"));
  // An absent allow_live reads as false, so only an explicit allow_live = true turns it on.
  a.allow_live = allow_live.value_or(false);
  return a;
}

tl::expected<TuiConfig, std::string> read_tui(const toml::table& t) {
  TuiConfig u;
  QUILLMAR_TRY_READ(refresh, opt_integer(t, "refresh_ms", "tui.refresh_ms"));
  if (refresh) {
    // Zero passes. Negatives are refused before the cast, which would otherwise turn -1 into
    // 18446744073709551615.
    if (*refresh < 0) return ReadError(fmt::format("tui.refresh_ms {} is negative", *refresh));
    u.refresh_ms = static_cast<uint64_t>(*refresh);
  }
  QUILLMAR_TRY_READ(debug_log, opt_string(t, "debug_log", "tui.debug_log"));
  u.debug_log = std::move(debug_log);
  return u;
}

tl::expected<HotkeyBinding, std::string> read_hotkey(const toml::table& t) {
  HotkeyBinding h;
  // Error paths read hotkeys.key without an array index, so a message does not say which entry
  // failed.
  QUILLMAR_TRY_READ(key, opt_string(t, "key", "hotkeys.key"));
  if (!key) return ReadError("missing key `key` in [[hotkeys]]");
  h.key = std::move(*key);
  QUILLMAR_TRY_READ(action, opt_string(t, "action", "hotkeys.action"));
  if (!action) return ReadError("missing key `action` in [[hotkeys]]");
  h.action = std::move(*action);
  QUILLMAR_TRY_READ(quantity, opt_float(t, "quantity", "hotkeys.quantity"));
  // quantity and price_offset stay optional; absent keys remain std::nullopt rather than being
  // filled in.
  h.quantity = quantity;
  QUILLMAR_TRY_READ(price_offset, opt_float(t, "price_offset", "hotkeys.price_offset"));
  h.price_offset = price_offset;
  return h;
}

tl::expected<Config, std::string> read_root(const toml::table& root) {
  Config c;
  // [broker] is required. [account] and [tui] are read only when present; otherwise Config keeps
  // its own values for them.
  QUILLMAR_TRY_READ(broker, opt_table(root, "broker"));
  if (broker == nullptr) return ReadError("missing table [broker]");
  QUILLMAR_TRY_READ(broker_config, read_broker(*broker));
  c.broker = std::move(broker_config);

  QUILLMAR_TRY_READ(account, opt_table(root, "account"));
  if (account != nullptr) {
    QUILLMAR_TRY_READ(account_config, read_account(*account));
    c.account = std::move(account_config);
  }

  QUILLMAR_TRY_READ(tui, opt_table(root, "tui"));
  if (tui != nullptr) {
    QUILLMAR_TRY_READ(tui_config, read_tui(*tui));
    c.tui = std::move(tui_config);
  }

  // Defaults only when the key is absent: an empty list is kept empty.
  if (const toml::node* hk = root.get("hotkeys"); hk == nullptr) {
    c.hotkeys = default_hotkeys();
  } else if (!hk->is_array()) {
    return wrong_type("hotkeys", *hk, "an array of tables");
  } else {
    // Every element must be a table. The first non-table or bad binding fails the whole read, and
    // bindings are appended in file order.
    for (const toml::node& item : *hk->as_array()) {
      if (!item.is_table()) return wrong_type("hotkeys", item, "a table");
      QUILLMAR_TRY_READ(binding, read_hotkey(*item.as_table()));
      c.hotkeys.push_back(std::move(binding));
    }
  }

  // theme is a key of the root table, so in the file it must stand before the first table header.
  QUILLMAR_TRY_READ(theme, opt_string(root, "theme", "theme"));
  c.theme = std::move(theme);
  return c;
}

#undef QUILLMAR_TRY_READ

}  // namespace

// Any value other than Ibkr maps to "dxtrade", which matches read_broker_type's default for an
// absent key.
std::string_view broker_type_text(BrokerType type) { return type == BrokerType::Ibkr ? "ibkr" : "dxtrade"; }

// Used by read_root only when the hotkeys key is absent. The four values of each entry fill
// HotkeyBinding in its declared member order.
std::vector<HotkeyBinding> default_hotkeys() {
  return {
      {"Shift+!", "limit_buy", 1.0, std::nullopt},
      {"Shift+@", "limit_buy", 2.0, std::nullopt},
      {"Alt+1", "limit_sell", 1.0, 0.05},
      {"Alt+2", "limit_sell", 2.0, 0.05},
      {"Shift+C", "close_half", std::nullopt, std::nullopt},
      {"Shift+X", "close_position", std::nullopt, std::nullopt},
  };
}

tl::expected<Config, std::string> read_config_text(std::string_view text) {
  // The mark is dropped before the checks so its bytes are not reported as text; only one mark is
  // removed.
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) text.remove_prefix(kUtf8Bom.size());
  // The check runs before toml::parse because the parser must never see the text it refuses; its
  // message is returned unchanged.
  if (auto problem = toml_text::find_unsafe_text(text)) return ReadError(std::move(*problem));
  try {
    // root lives only inside the try, so read_root copies every string it keeps into the Config.
    const toml::table root = toml::parse(text);
    return read_root(root);
  } catch (const toml::parse_error& e) {
    // The position comes from the parser's source region, with lines and columns counted from 1
    // like find_unsafe_text's messages.
    return ReadError(fmt::format("{} at line {}, column {}", e.description(), e.source().begin.line,
                                 e.source().begin.column));
  } catch (const std::exception& e) {
    // Any other standard exception, such as std::bad_alloc, becomes its what() text.
    return ReadError(e.what());
  }
}

}  // namespace quillmar
