/*
 * Builds the diagnostic text of a BrokerEvent by visiting its variant. Events with named members
 * go through RecordForm, one field per member in declaration order. Events wrapping one value
 * print as `Name(value)`, and Heartbeat prints its bare name. Member values are formatted by the
 * debug::append overloads.
 */
#include "model/broker_event.hpp"

#include "model/debug_format.hpp"

namespace quillmar {
namespace {

using debug::RecordForm;

// Variants with one unnamed value: `Name(value)`.
template <class T>
void append_single(std::string& out, std::string_view name, const T& value) {
  // Whatever form debug::append gives the value sits between the parentheses, so a quote update
  // reads PriceUpdate(PriceQuote { ... }).
  out += name;
  out += '(';
  debug::append(out, value);
  out += ')';
}

// Needs one overload per BrokerEvent alternative; std::visit does not compile if an alternative
// lacks one.
struct DebugVisitor {
  std::string& out;

  void operator()(const events::Accounts& e) const {
    RecordForm(out, "Accounts")
        .field("current_account", e.current_account)
        .field("available_accounts", e.available_accounts)
        .end();
  }
  void operator()(const events::AccountSwitched& e) const {
    RecordForm(out, "AccountSwitched").field("account_id", e.account_id).end();
  }
  void operator()(const events::AccountMetrics& e) const {
    RecordForm(out, "AccountMetrics").field("account_id", e.account_id).field("metrics", e.metrics).end();
  }
  void operator()(const events::Orders& e) const {
    // Orders holds an OrderList, so its items() are printed rather than the list object.
    RecordForm(out, "Orders").field("account_id", e.account_id).field("orders", e.orders.items()).end();
  }
  void operator()(const events::Positions& e) const {
    RecordForm(out, "Positions").field("account_id", e.account_id).field("positions", e.positions).end();
  }
  void operator()(const events::Instruments& e) const { append_single(out, "Instruments", e.instruments); }
  void operator()(const events::PriceUpdate& e) const { append_single(out, "PriceUpdate", e.quote); }
  void operator()(const events::ShortLocateDestinations& e) const {
    append_single(out, "ShortLocateDestinations", e.destinations);
  }
  void operator()(const events::ShortLocateUpdate& e) const { append_single(out, "ShortLocateUpdate", e.request); }
  void operator()(const events::OrderRejection& e) const {
    RecordForm(out, "OrderRejection")
        .field("order_code", e.order_code)
        .field("symbol", e.symbol)
        .field("reason", e.reason)
        .end();
  }
  void operator()(const events::DepthUpdate& e) const {
    RecordForm(out, "DepthUpdate").field("symbol", e.symbol).field("bids", e.bids).field("asks", e.asks).end();
  }
  void operator()(const events::Trade& e) const {
    RecordForm(out, "Trade")
        .field("symbol", e.symbol)
        .field("time_ms", e.time_ms)
        .field("price", e.price)
        .field("size", e.size)
        .field("exchange", e.exchange)
        .end();
  }
  void operator()(const events::DefaultRoutes& e) const { append_single(out, "DefaultRoutes", e.routes); }
  void operator()(const events::UserSettings& e) const { append_single(out, "UserSettings", e.settings); }
  // Heartbeat has no members, so only its name is written, with no braces.
  void operator()(const events::Heartbeat&) const { out += "Heartbeat"; }
};

}  // namespace

// Each call builds a fresh string; a Heartbeat event gives exactly "Heartbeat".
std::string debug_string(const BrokerEvent& event) {
  std::string out;
  std::visit(DebugVisitor{out}, event);
  return out;
}

}  // namespace quillmar
