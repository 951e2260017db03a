/*
 * Serves the settings dialog's commands: reading and saving the broker and account settings,
 * saving the theme and listing the hotkeys. The settings live in the shared config slot under its
 * lock and are written to file through write_config before the slot is replaced. Credentials go to
 * the credential store separately. Secrets taken from the store or the request are wiped once they
 * are no longer needed. A settings save keeps the held hotkeys and theme and then tells the page
 * that the hotkeys were updated.
 */
#include "settings_commands.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "command.hpp"
#include "config/credentials.hpp"
#include "json/writer.hpp"
#include "platform/credential_store.hpp"

namespace quillmar::app {

std::string config_payload_json(const ConfigPayload& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("broker_type", p.broker_type);
  w.field("base_url", p.base_url);
  w.field("username", p.username);
  w.field("password", p.password);
  w.field("gateway_address", p.gateway_address);
  w.field("client_id", p.client_id);
  w.field("account_id", p.account_id);
  w.field("allow_live", p.allow_live);
  w.field("theme", p.theme);
  w.end_object();
  return out;
}

std::string hotkeys_json(const std::vector<HotkeyBinding>& bindings) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& b : bindings) {
    w.begin_object();
    w.field("key", b.key);
    w.field("action", b.action);
    w.field("quantity", b.quantity);
    w.field("price_offset", b.price_offset);
    w.end_object();
  }
  w.end_array();
  return out;
}

namespace {

// The stored user name, or the empty text when the store cannot be read.
std::string stored_username() {
  // The store yields a user name and password pair; the password is wiped at once, since only the
  // name is sent.
  auto creds = load_credentials();
  if (!creds) return {};
  platform::wipe_secret(creds->second);
  return std::move(creds->first);
}

// The settings the dialog's record describes; the hotkeys and theme come from what is held.
Config config_from_payload(const ConfigPayload& p, std::vector<HotkeyBinding> hotkeys,
                           std::optional<std::string> theme) {
  Config c;
  // Any broker_type other than "ibkr" maps to Dxtrade, so an unknown text is saved as Dxtrade.
  c.broker.broker_type = p.broker_type == "ibkr" ? BrokerType::Ibkr : BrokerType::Dxtrade;
  c.broker.base_url = p.base_url;
  // An empty gateway address or account id leaves the optional unset instead of storing empty
  // text. cmd_get_config turns an unset value back into empty text, so the two match.
  if (!p.gateway_address.empty()) c.broker.gateway_address = p.gateway_address;
  c.broker.client_id = p.client_id;
  if (!p.account_id.empty()) c.account.id = p.account_id;
  c.account.allow_live = p.allow_live;
  // The TUI settings are reset to their defaults on every save, since the payload does not
  // describe them.
  c.tui = TuiConfig{};
  c.hotkeys = std::move(hotkeys);
  c.theme = std::move(theme);
  return c;
}

// Stores the user name and the password to keep. An empty password keeps the stored one; when
// that cannot be read, only the user name is written, so nothing stored is ever erased.
Status store_credentials(const std::string& username, std::string password) {
  if (password.empty()) {
    auto stored = load_credentials();
    if (!stored) return save_username(username);
    // Only the password is needed from the stored pair; the stored user name is wiped and the new
    // one is written.
    platform::wipe_secret(stored->first);
    password = std::move(stored->second);
  }
  Status saved = save_credentials(username, password);
  // Wiped whether or not the save succeeded.
  platform::wipe_secret(password);
  return saved;
}

}  // namespace

Reply cmd_get_config(Context& ctx, Args&) {
  auto held = ctx.state->config.lock();
  ConfigPayload p;
  // The user name comes from the credential store, not the settings, and is sent even when no
  // settings are held. The password field is never filled here.
  p.username = stored_username();
  if (*held) {
    const Config& c = **held;
    p.broker_type = c.broker.broker_type == BrokerType::Ibkr ? "ibkr" : "dxtrade";
    p.base_url = c.broker.base_url;
    p.gateway_address = c.broker.gateway_address.value_or("");
    p.client_id = c.broker.client_id;
    p.account_id = c.account.id.value_or("");
    p.allow_live = c.account.allow_live;
    p.theme = c.theme;
  }
  // Released before the JSON is built, since only the copied payload is needed from here on.
  held.unlock();
  return Reply::json(config_payload_json(p));
}

Reply cmd_save_config(Context& ctx, Args& args) {
  ConfigPayload payload = args.config("config");
  if (!args.ok()) {
    // The password is wiped on every exit: here when the arguments fail, and below after it has
    // been handed to the store.
    platform::wipe_secret(payload.password);
    return Reply::error(args.error());
  }

  Status saved = store_credentials(payload.username, std::move(payload.password));
  platform::wipe_secret(payload.password);
  // Credentials are stored before the settings, so when storing them fails, neither the file nor
  // the held settings change.
  if (!saved) return Reply::error(fmt::format("Failed to save credentials: {}", saved.error().display()));

  {
    // Held across the file write, so save_theme cannot slip a theme in between.
    auto held = ctx.state->config.lock();
    // With no settings held yet, the default hotkeys are used and no theme.
    std::vector<HotkeyBinding> hotkeys = *held ? (*held)->hotkeys : default_hotkeys();
    std::optional<std::string> theme = *held ? (*held)->theme : std::nullopt;
    Config next = config_from_payload(payload, std::move(hotkeys), std::move(theme));
    // On a failed write the held settings are not replaced.
    if (Status written = write_config(next); !written) {
      return Reply::error(fmt::format("Failed to save config: {}", written.error().display()));
    }
    *held = std::move(next);
  }

  (void)ctx.handle->deliver("hotkeys-updated", "null");
  return Reply::null();
}

Reply cmd_save_theme(Context& ctx, Args& args) {
  std::string theme = args.text("theme");
  if (!args.ok()) return Reply::error(args.error());

  auto held = ctx.state->config.lock();
  // With no settings held, the command succeeds without writing anything.
  if (!*held) return Reply::null();
  Config& c = **held;
  // Empty text and "default" both clear the theme, so the saved settings then hold none.
  if (theme.empty() || theme == "default") {
    c.theme.reset();
  } else {
    c.theme = std::move(theme);
  }
  // Written under the config lock, the same one cmd_save_config holds across its write, so the two
  // writes never interleave.
  if (Status written = write_config(c); !written) {
    return Reply::error(fmt::format("Failed to save config: {}", written.error().display()));
  }
  return Reply::null();
}

Reply cmd_get_hotkeys(Context& ctx, Args&) {
  std::vector<HotkeyBinding> bindings =
      ctx.state->config.with([](std::optional<Config>& c) { return c ? c->hotkeys : std::vector<HotkeyBinding>{}; });
  return Reply::json(hotkeys_json(bindings));
}

}  // namespace quillmar::app
