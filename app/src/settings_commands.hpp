#pragma once

#include <string>
#include <vector>

#include "args.hpp"
#include "command.hpp"
#include "config/config.hpp"

namespace quillmar::app {

Reply cmd_get_config(Context& ctx, Args& args);
Reply cmd_save_config(Context& ctx, Args& args);
Reply cmd_save_theme(Context& ctx, Args& args);
Reply cmd_get_hotkeys(Context& ctx, Args& args);

// {"broker_type", "base_url", "username", "password", "gateway_address", "client_id",
// "account_id", "allow_live", "theme"} in this order.
std::string config_payload_json(const ConfigPayload& payload);

// [{"key", "action", "quantity", "price_offset"}, ...] in list order.
std::string hotkeys_json(const std::vector<HotkeyBinding>& bindings);

}  // namespace quillmar::app
