/*
 * Turns a BrokerError into the line the trader reads: a fixed prefix per kind, then the payload
 * text, with the live-account guard naming the account and its paper-money flag.
 */
#include "model/broker_error.hpp"

namespace quillmar {

std::string BrokerError::display() const {
  switch (kind_) {
    case BrokerErrorKind::Config:
      return "config error: " + text_;
    case BrokerErrorKind::Login:
      return "login failed: " + text_;
    case BrokerErrorKind::Http:
      return "HTTP error: " + text_;
    case BrokerErrorKind::WebSocket:
      return "WebSocket error: " + text_;
    case BrokerErrorKind::Json:
      return "JSON error: " + text_;
    case BrokerErrorKind::Io:
      return "IO error: " + text_;
    case BrokerErrorKind::LiveAccountGuard: {
      // The flag prints in option form: unset gives "None", true "Some(true)", false
      // "Some(false)".
      std::string paper = !paper_money_ ? "None" : (*paper_money_ ? "Some(true)" : "Some(false)");
      return "live account guard: account " + text_ + " is not a paper account (paperMoney=" + paper +
             "). Set allow_live = true to trade on live accounts.";
    }
  }
  // Reached only when kind_ holds a value outside the enumerators.
  return text_;
}

}  // namespace quillmar
