#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "json/read.hpp"

namespace quillmar::app {

// The settings dialog's record, as save_config reads it and get_config writes it.
struct ConfigPayload {
  std::string broker_type = "dxtrade";
  std::string base_url;
  std::string username;
  std::string password;
  std::string gateway_address;
  std::optional<int32_t> client_id;
  std::string account_id;
  bool allow_live = false;
  std::optional<std::string> theme;
};

// The refusal of a command whose argument text does not read as JSON, for `reason`.
std::string invalid_arguments_text(std::string_view command, std::string_view reason);

// Binds a command's named arguments before its body runs. Each read checks presence and JSON kind;
// the first failure is kept as the command's refusal text, naming the argument and the command,
// and later reads then give defaults. Optional arguments take null as absent.
class Args {
 public:
  // The invoke's argument text must be one JSON object; the empty text counts as {}. A key given
  // twice anywhere is refused.
  static tl::expected<Args, std::string> parse(std::string_view command, std::string_view json_text);

  std::string text(std::string_view key);
  // Any JSON number, as a 64-bit float.
  double number(std::string_view key);
  std::optional<double> opt_number(std::string_view key);
  // A number written without fraction or exponent that fits a signed 64-bit integer.
  int64_t integer(std::string_view key);
  std::vector<std::string> text_list(std::string_view key);
  ConfigPayload config(std::string_view key);

  bool ok() const { return !error_.has_value(); }
  // The refusal text once a read failed.
  const std::string& error() const { return *error_; }

 private:
  Args(std::string_view command, json::Json value) : command_(command), value_(std::move(value)) {}

  // The value under key, or null when the key is absent; records a refusal when it is required.
  const json::Json* find(std::string_view key, bool required);
  void refuse(std::string_view key, std::string_view reason);
  // The value under key read by `reader` (a json::read_* function), or T{} once a read failed.
  template <typename T, typename Reader>
  T read(std::string_view key, bool required, Reader reader);

  std::string command_;
  json::Json value_;
  std::optional<std::string> error_;
};

}  // namespace quillmar::app
