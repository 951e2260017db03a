#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dxtrade/push/envelope.hpp"
#include "dxtrade/push/message.hpp"
#include "dxtrade/push/wire.hpp"
#include "model/records.hpp"

namespace quillmar::dxtrade {

// Turns one envelope into one message; never fails (unknown or unreadable gives Unhandled). The
// envelope's texts and JSON values move into the message. Prints
// "[ws] ORDER REJECTED: symbol={} reason={}" once per rejection found in a MESSAGE body.
PushMessage dispatch_push_message(WsEnvelope envelope);

// Fills the members of an ORDERS order that the platform leaves to be derived (account,
// instrument, side, tif, issue and transaction times); never overwrites a member it sent.
void complete_order_fields(Order& order, const std::string& account_text);

// The platform's short-locate order as a complete request. `now_ms` is the time used when the
// order carries no creation time.
ShortLocateRequest locate_request_from_order(const ShortLocateOrderWire& order, int64_t now_ms);

// A short-locate update body as a request with the members it carries; none without an id.
std::optional<msg::ShortLocateUpdate> locate_request_from_update(const ShortLocateUpdateBody& body,
                                                                 int64_t now_ms);

// The two status tables: the order's state text and the update's status text.
ShortLocateStatus locate_status_from_order_state(std::string_view state);
ShortLocateStatus locate_status_from_update(std::string_view status);

// The system clock in epoch milliseconds.
int64_t now_epoch_ms();

}  // namespace quillmar::dxtrade
