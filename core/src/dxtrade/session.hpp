#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/broker_error.hpp"
#include "model/debug_format.hpp"
#include "net/http_agent.hpp"

// What every request of a DXtrade web session shares: the header sets the platform's browser
// client sends, the session's cookies and the account-switch request.
namespace quillmar::dxtrade {

using net::HeaderList;

// The session's cookies, name -> value. Only name and value are kept; entries are never removed.
using CookieJar = std::unordered_map<std::string, std::string>;

// The jar once the connect is done: shared by the broker and the push reader, every access under
// `mutex`.
struct LockedCookieJar {
  std::mutex mutex;
  CookieJar cookies;
};
using SharedCookieJar = std::shared_ptr<LockedCookieJar>;

SharedCookieJar make_shared_cookie_jar(CookieJar cookies = {});

// The session's current account id, shared by the broker and the push reader.
class SharedAccountId {
 public:
  explicit SharedAccountId(std::optional<std::string> id = std::nullopt) : id_(std::move(id)) {}
  std::optional<std::string> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }
  void set(std::optional<std::string> id) {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = std::move(id);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> id_;
};

inline constexpr std::string_view kBrandList =
    R"brand("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")brand";
inline constexpr std::string_view kJsonContentType = "application/json; charset=UTF-8";

// The 11 headers of the login page GET.
HeaderList login_page_headers();
// The 14 headers of the login POST (no CSRF token, no tracking id).
HeaderList login_headers(std::string_view base_url, const CookieJar& jar);
// The 15 headers of the account switch (no tracking id).
HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token, const CookieJar& jar);
// The 16 headers of every REST operation; the Cookie value is the jar's text at this moment.
HeaderList browser_headers(std::string_view base_url, std::string_view csrf_token, std::string_view tracking_id,
                           const CookieJar& jar);
// The same, taking the shared jar's lock only while the list is built.
HeaderList browser_headers(std::string_view base_url, std::string_view csrf_token, std::string_view tracking_id,
                           LockedCookieJar& jar);
// The 3 headers of the connect's settings write.
HeaderList settings_write_headers(std::string_view csrf_token, const CookieJar& jar);

// "name=value" pairs joined with "; " in the map's order; the empty text for an empty jar.
std::string cookie_header(const CookieJar& jar);
// Folds every Set-Cookie header of the reply into the jar (the last one of a name wins). A cookie
// whose name or value holds a control character (CR, LF, NUL, ...) is dropped.
void merge_set_cookies(CookieJar& jar, const net::HttpReply& reply);
void merge_set_cookies(CookieJar& jar, const std::vector<std::string>& set_cookie_values);
// Cuts a Cookie header text at every "; " (the empty text gives one empty piece).
std::vector<std::string> split_cookie_header(std::string_view header);
// The text before the first "=" of every piece.
std::vector<std::string> split_cookie_pairs(const std::vector<std::string>& pieces);
// split_cookie_pairs(split_cookie_header(cookie_header(jar))).
std::vector<std::string> cookie_names(const CookieJar& jar);
// Logs "[sls] Cookie keys: [..] (len=N)": names and the header's length only, never a value.
void log_cookie_keys(const CookieJar& jar);

// The platform's answer to an account switch that reached it.
struct AccountSwitchReply {
  int status = 0;
  // Set when the platform answered with an error status: the "HTTP {} from {}: {}" error.
  std::optional<BrokerError> refusal;
};

// POSTs "{base}/api/accounts/switch?accountId={id}" with the switch headers and merges the reply's
// cookies into the jar. An error status is printed as an "[auth]" line and comes back as a
// refusal; only a transport failure is an error.
Result<AccountSwitchReply> request_account_switch(const net::HttpAgent& agent, std::string_view base_url,
                                                  std::string_view csrf_token, std::string_view account_id,
                                                  CookieJar& jar);
// The same on the shared jar: its lock is held while the cookies are read and while the answer's
// are merged, never during the request.
Result<AccountSwitchReply> request_account_switch(const net::HttpAgent& agent, std::string_view base_url,
                                                  std::string_view csrf_token, std::string_view account_id,
                                                  LockedCookieJar& jar);

// Transport failure: BrokerError::Http with the client's text. Error status: "HTTP {} from {}: {}"
// with the status, the reply's URL and its body (empty when unreadable).
BrokerError broker_error_from_http(const net::HttpFailure& failure);

// The reply's body, or the empty text when it could not be read.
std::string text_or_empty(const net::HttpReply& reply);
// The reply's body, or BrokerError::Io with why it could not be read.
Result<std::string> body_text(const net::HttpReply& reply);

// What a diagnostic line shows of platform text: its first 500 characters, controls escaped.
using debug::clip_for_line;

}  // namespace quillmar::dxtrade
