#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "dxtrade/push/connection.hpp"
#include "dxtrade/push/reader.hpp"
#include "model/broker.hpp"
#include "net/http_agent.hpp"
#include "state/broker_connection.hpp"

// Logging in to a DXtrade web platform the way its browser client does, opening the push
// connection, selecting the account and handing back the session.
namespace quillmar::dxtrade {

struct DxTradeConnectOptions {
  // After the account switch request, before its messages are read.
  std::chrono::milliseconds after_switch_wait{std::chrono::seconds(2)};
  // The drain of the messages that follow the switch, and its per-read time-out.
  std::chrono::milliseconds switch_drain{std::chrono::seconds(2)};
  std::chrono::milliseconds switch_drain_read{std::chrono::milliseconds(500)};
  // The socket's read time-out once the connect's own reading is done.
  std::chrono::milliseconds idle_read_timeout{std::chrono::seconds(15)};
  // After the settings message went out on the socket.
  std::chrono::milliseconds after_settings_wait{std::chrono::milliseconds(500)};
  PushConnectOptions push;
  PushReaderOptions reader;
  net::HttpAgentOptions http;
};

// The three settings values the connect reads.
struct DxTradeConnectSettings {
  std::string base_url;
  std::optional<std::string> account_id;
  bool allow_live = false;
};

struct Credentials {
  std::string username;
  std::string password;
};

// Logs in with the credentials of the credential store and returns the session. Only the base
// URL, the account id and allow_live of the settings are read.
Result<BrokerConnection> dxtrade_connect(const Config& config);
Result<BrokerConnection> dxtrade_connect(const Config& config, const DxTradeConnectOptions& options);

// The connect with the credentials from `load`, which runs after the HTTP agent is built and
// whose error is returned unchanged.
Result<BrokerConnection> dxtrade_connect_with(const DxTradeConnectSettings& settings,
                                              const std::function<Result<Credentials>()>& load,
                                              const DxTradeConnectOptions& options = {});

// The CSRF token of the login page: the content of the first `content="` after the first
// `name="csrf"`; the empty text when either is missing or the value is not closed.
std::string extract_csrf_token(std::string_view page);

// The JSON value written with two-space indentation, ": " after keys, one member or element per
// line, object members in byte order of their keys and floats in our float form.
std::string pretty_json(const nlohmann::json& value);

}  // namespace quillmar::dxtrade
