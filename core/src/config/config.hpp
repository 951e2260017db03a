#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/broker_error.hpp"

namespace quillmar {

// Which adapter a connect builds. Written in the file as "dxtrade" or "ibkr", matched exactly.
enum class BrokerType { Dxtrade, Ibkr };

// "dxtrade" or "ibkr".
std::string_view broker_type_text(BrokerType type);

struct BrokerConfig {
  BrokerType broker_type = BrokerType::Dxtrade;
  std::string base_url;
  std::optional<std::string> gateway_address;
  std::optional<int32_t> client_id;
  // Read from the file only to be moved into the credential store at start; never written.
  std::optional<std::string> username;
  std::optional<std::string> password;

  bool operator==(const BrokerConfig&) const = default;
};

struct AccountConfig {
  std::optional<std::string> id;
  bool allow_live = false;

  bool operator==(const AccountConfig&) const = default;
};

struct TuiConfig {
  uint64_t refresh_ms = 100;
  std::optional<std::string> debug_log;

  bool operator==(const TuiConfig&) const = default;
};

// One keyboard binding; key and action are the page's business, never interpreted here.
struct HotkeyBinding {
  std::string key;
  std::string action;
  std::optional<double> quantity;
  std::optional<double> price_offset;

  bool operator==(const HotkeyBinding&) const = default;
};

// The settings read from config.toml.
struct Config {
  BrokerConfig broker;
  AccountConfig account;
  TuiConfig tui;
  std::vector<HotkeyBinding> hotkeys;
  std::optional<std::string> theme;

  bool operator==(const Config&) const = default;
};

// The six default bindings, freshly built on each call.
std::vector<HotkeyBinding> default_hotkeys();

// <settings folder>/quillmar/config.toml; creates nothing. Fails with
// "Cannot determine APPDATA directory" when no settings folder can be found.
Result<std::filesystem::path> config_path();

// The path as shown inside messages.
std::string path_display(const std::filesystem::path& path);

// Reads TOML text (a leading UTF-8 byte-order mark is skipped) into a Config. The error is the
// TOML reader's or the shape check's message, without any prefix.
tl::expected<Config, std::string> read_config_text(std::string_view text);

// read_config_text with the loader's failure text: "Failed to parse {path}: {message}".
Result<Config> parse_config_text(std::string_view text, const std::filesystem::path& path_for_messages);

// Reads the file at config_path(). Fails with one of "Cannot determine APPDATA directory",
// "Config file not found: {}. Copy config.example.toml to {}", "Failed to read {}: {}",
// "Failed to parse {}: {}" (all BrokerError::config).
Result<Config> load_config();
// The same from a given path.
Result<Config> load_config_from(const std::filesystem::path& path);

// Writes the whole settings file (username and password never). An absent or empty path means
// config_path(). The old file is replaced atomically: readers see either the old or the new text.
// Failures: the error of config_path(), "Failed to create config directory {}: {}",
// "Failed to serialize config: {}", "Failed to write {}: {}".
Status write_config(const Config& config, std::optional<std::string> path = std::nullopt);

// The TOML text write_config writes, or the serializer's message.
tl::expected<std::string, std::string> config_to_toml(const Config& config);

// What the program does with the settings at start: load_config, then move a user name and
// password found in the file into the credential store (and rewrite the file without them when
// that worked). Every failure is silent: no settings gives std::nullopt. The returned record never
// holds the user name or password.
std::optional<Config> load_config_at_start();

}  // namespace quillmar
