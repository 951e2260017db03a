/*
 * Sends the short-locate issue, accept and decline requests and decides from the reply whether the
 * platform refused them. All three build their URL and go through short_locate. That method logs
 * the request and the cookie names, then POSTs with browser headers. It merges any Set-Cookie
 * headers into the shared jar on both success and error status, and reads a refusal from the JSON
 * body. A missing or unparsable body is not treated as a refusal, so the outcome is left to the
 * push stream.
 */
#include <fmt/format.h>

#include "config/diag.hpp"
#include "dxtrade/broker.hpp"
#include "model/debug_format.hpp"

namespace quillmar::dxtrade {
namespace {

// A member of a JSON object that is a text, else nullopt.
std::optional<std::string> text_member(const Json& v, const char* key) {
  // Non-objects, absent keys and non-text values all give nullopt, so callers need not check the
  // shape first.
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get_ref<const std::string&>();
}

}  // namespace

// "message" takes priority over "error", and an empty text in either is skipped. Example:
// {"message":"","error":"no shares"} gives "REJECTED: no shares", while a body that is not JSON
// gives nullopt.
std::optional<std::string> rejection_reason(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed) return std::nullopt;
  auto message = text_member(*parsed, "message");
  if (message && !message->empty()) return fmt::format("REJECTED: {}", debug::clip(*message));
  auto error = text_member(*parsed, "error");
  if (error && !error->empty()) return fmt::format("REJECTED: {}", debug::clip(*error));
  return std::nullopt;
}

std::string short_locate_error_body(const net::HttpFailure& failure, LockedCookieJar& jar) {
  // A transport failure has no reply, so there is no body to return and no cookies to merge.
  if (failure.kind == net::HttpFailureKind::Transport || !failure.reply) {
    log_line(fmt::format("[sls] Non-HTTP error (connection/timeout): {}", clip_for_line(failure.text)));
    return std::string();
  }
  const net::HttpReply& reply = *failure.reply;
  {
    std::lock_guard<std::mutex> lock(jar.mutex);
    // Cookies set on an error reply are kept too, so later requests send them.
    merge_set_cookies(jar.cookies, reply);
  }
  std::string body = text_or_empty(reply);
  log_line(fmt::format("[sls] HTTP {} response body: {}", reply.status, clip_for_line(body)));
  return body;
}

Status DxTradeBroker::short_locate(std::string_view op, std::string url) {
  log_line(fmt::format("[sls] POST {} ({})", url, op));
  {
    std::lock_guard<std::mutex> lock(cookie_jar->mutex);
    log_cookie_keys(cookie_jar->cookies);
  }
  // An empty string rather than nullopt, so the POST goes out with an empty payload.
  auto reply = send("POST", url, std::string(), browser_headers(*this));

  if (!reply) {
    const std::string failure_text = reply.error().text;
    // failure_text is copied first so it can be logged next to the body the helper extracts.
    const std::string body = short_locate_error_body(reply.error(), *cookie_jar);
    log_line(fmt::format("[sls] {} FAILED: {} body={}", op, clip_for_line(failure_text),
                         clip_for_line(body)));
    // A readable reason from the body is preferred over the client's generic failure text.
    if (auto reason = rejection_reason(body)) return fail(BrokerError::http(std::move(*reason)));
    return fail(BrokerError::http(fmt::format("Short locate {} failed: {}", op, debug::clip(failure_text))));
  }

  {
    std::lock_guard<std::mutex> lock(cookie_jar->mutex);
    merge_set_cookies(cookie_jar->cookies, *reply);
  }
  if (op == "issue") {
    // Counted as sent, also those the merge skipped.
    const size_t count = reply->set_cookies().size();
    if (count > 0) log_line(fmt::format("[sls] issue Set-Cookie received: {} cookies updated", count));
  }
  const std::string body = text_or_empty(*reply);
  log_line(fmt::format("[sls] {} response ({}): {}", op, reply->status, clip_for_line(body)));

  // Only an explicit FAILED or ERROR status is a refusal; anything else waits for the push stream.
  auto parsed = json::parse(body);
  if (!parsed) return {};
  auto status = text_member(*parsed, "status");
  if (!status || (*status != "FAILED" && *status != "ERROR")) return {};
  // Example: {"status":"FAILED"} with no message gives "Short locate issue rejected: unknown
  // error".
  const std::string message = text_member(*parsed, "message").value_or("unknown error");
  if (op == "issue") log_line(fmt::format("[sls] issue REJECTED by server: {}", clip_for_line(message)));
  return fail(BrokerError::http(fmt::format("Short locate {} rejected: {}", op, debug::clip(message))));
}

Status DxTradeBroker::request_short_locate(std::string_view symbol, int64_t quantity, std::string_view destination) {
  // The platform takes no destination on this request.
  (void)destination;
  // quantity is formatted as a plain integer; symbol and account id are percent-encoded.
  return short_locate("issue", fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", base_url,
                                           net::percent_encode_query(account_id_or_empty()),
                                           net::percent_encode_query(symbol), quantity));
}

Status DxTradeBroker::accept_short_locate(std::string_view locate_id) {
  // accept passes the id as shortLocateOrderId, while decline passes it as locateId.
  return short_locate("accept", fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}", base_url,
                                            net::percent_encode_query(account_id_or_empty()),
                                            net::percent_encode_query(locate_id)));
}

Status DxTradeBroker::decline_short_locate(std::string_view locate_id) {
  return short_locate("decline", fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}", base_url,
                                             net::percent_encode_query(account_id_or_empty()),
                                             net::percent_encode_query(locate_id)));
}

}  // namespace quillmar::dxtrade
