#pragma once

#include <optional>
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace quillmar {

enum class BrokerErrorKind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

// The one error of every broker, configuration and credential operation. Its display text is what
// the trader finally reads.
class BrokerError {
 public:
  static BrokerError config(std::string text) { return {BrokerErrorKind::Config, std::move(text)}; }
  static BrokerError login(std::string text) { return {BrokerErrorKind::Login, std::move(text)}; }
  static BrokerError http(std::string text) { return {BrokerErrorKind::Http, std::move(text)}; }
  static BrokerError websocket(std::string text) { return {BrokerErrorKind::WebSocket, std::move(text)}; }
  // The JSON reader's message.
  static BrokerError json(std::string text) { return {BrokerErrorKind::Json, std::move(text)}; }
  // The operating system's (or the transport's) message of an I/O failure.
  static BrokerError io(std::string text) { return {BrokerErrorKind::Io, std::move(text)}; }
  static BrokerError live_account_guard(std::string account, std::optional<bool> paper_money) {
    BrokerError e{BrokerErrorKind::LiveAccountGuard, std::move(account)};
    e.paper_money_ = paper_money;
    return e;
  }

  BrokerErrorKind kind() const { return kind_; }
  // The payload text; for the live-account guard, the account id.
  const std::string& text() const { return text_; }
  std::optional<bool> paper_money() const { return paper_money_; }

  // "config error: {}", "login failed: {}", ... exactly as the trader sees it.
  std::string display() const;

  bool operator==(const BrokerError&) const = default;

 private:
  BrokerError(BrokerErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  BrokerErrorKind kind_;
  std::string text_;
  std::optional<bool> paper_money_;
};

// Failures are values. The one alias keeps a later move to std::expected a one-line change.
template <class T>
using Result = tl::expected<T, BrokerError>;
using Status = Result<void>;

inline tl::unexpected<BrokerError> fail(BrokerError error) { return tl::unexpected<BrokerError>(std::move(error)); }

}  // namespace quillmar
