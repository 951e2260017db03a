/*
 * Builds the header lists the platform's browser client sends and keeps the session's cookie jar
 * in step with replies. Every API header set comes from add_api_headers. The sets differ only in
 * whether a CSRF token and a tracking id are added, and the Cookie value always comes last, built
 * by cookie_header from the jar at call time. Set-Cookie headers flow back through
 * merge_set_cookies, which trims, filters and overwrites entries by name. For the shared jar,
 * functions taking LockedCookieJar hold its mutex only while cookie text is read or merged, never
 * during a network request.
 */
#include "dxtrade/session.hpp"

#include <fmt/format.h>

#include "config/diag.hpp"
#include "model/debug_format.hpp"
#include "util/ascii.hpp"
#include "util/utf8.hpp"

namespace quillmar::dxtrade {
namespace {

// Decodes one UTF-8 code point at s[i]; returns its length (1 for a stray byte, read as itself).
size_t utf8_decode(std::string_view s, size_t i, char32_t& cp) {
  const size_t len = utf8::decode(s, i, cp);
  if (len != 0) return len;
  cp = static_cast<unsigned char>(s[i]);
  return 1;
}

// The code points treated as space when trimming: tab through carriage return, the ASCII space,
// and the Unicode spaces from NEL up to the ideographic space. Because utf8_decode reads a stray
// byte as its own value, a lone 0x85 or 0xA0 byte also counts as space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
  // Leading.
  size_t start = 0;
  // Skips whole code points, so a multi-byte space such as U+00A0 (bytes C2 A0) moves start
  // forward by 2.
  while (start < s.size()) {
    char32_t cp = 0;
    size_t len = utf8_decode(s, start, cp);
    if (!is_unicode_space(cp)) break;
    start += len;
  }
  s.remove_prefix(start);
  // Trailing: walk forward, remembering the end of the last non-space character.
  size_t end = 0;
  // Example: "ab" plus U+00A0 (bytes a, b, C2, A0). end becomes 1, then 2, and the space leaves it
  // at 2, so "ab" is returned. A text made only of spaces keeps end at 0 and gives the empty view.
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t len = utf8_decode(s, i, cp);
    i += len;
    if (!is_unicode_space(cp)) end = i;
  }
  return s.substr(0, end);
}

// The optional CSRF and tracking headers sit between X-Requested-With and the Sec-CH-UA block, so
// the list has 14, 15 or 16 entries. Cookie is always appended, even when it is the empty text.
void add_api_headers(HeaderList& h, std::string_view base_url, const std::string* csrf, const std::string* tracking,
                     std::string cookie) {
  h.emplace_back("Content-Type", std::string(kJsonContentType));
  h.emplace_back("Accept", "*/*");
  h.emplace_back("Accept-Language", "en-US,en;q=0.9");
  h.emplace_back("Accept-Encoding", "gzip, deflate, br, zstd");
  h.emplace_back("X-Requested-With", "XMLHttpRequest");
  if (csrf != nullptr) h.emplace_back("X-CSRF-Token", *csrf);
  if (tracking != nullptr) h.emplace_back("X-Atmosphere-tracking-id", *tracking);
  h.emplace_back("Sec-CH-UA", std::string(kBrandList));
  h.emplace_back("Sec-CH-UA-Mobile", "?0");
  h.emplace_back("Sec-CH-UA-Platform", "\"Linux\"");
  h.emplace_back("Sec-Fetch-Dest", "empty");
  h.emplace_back("Sec-Fetch-Mode", "cors");
  h.emplace_back("Sec-Fetch-Site", "same-origin");
  h.emplace_back("Origin", std::string(base_url));
  h.emplace_back("Referer", fmt::format("{}/", base_url));
  h.emplace_back("Cookie", std::move(cookie));
}

}  // namespace

SharedCookieJar make_shared_cookie_jar(CookieJar cookies) {
  auto jar = std::make_shared<LockedCookieJar>();
  jar->cookies = std::move(cookies);
  return jar;
}

HeaderList login_page_headers() {
  return {
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.9"},
      {"Accept-Encoding", "gzip, deflate, br, zstd"},
      {"Sec-CH-UA", std::string(kBrandList)},
      {"Sec-CH-UA-Mobile", "?0"},
      {"Sec-CH-UA-Platform", "\"Linux\""},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "none"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"},
  };
}

HeaderList login_headers(std::string_view base_url, const CookieJar& jar) {
  HeaderList h;
  add_api_headers(h, base_url, nullptr, nullptr, cookie_header(jar));
  return h;
}

HeaderList switch_headers(std::string_view base_url, std::string_view csrf_token, const CookieJar& jar) {
  HeaderList h;
  // Copied to an owned string because add_api_headers takes pointers, where a null pointer means
  // no token at all, as distinct from an empty one.
  const std::string csrf(csrf_token);
  add_api_headers(h, base_url, &csrf, nullptr, cookie_header(jar));
  return h;
}

HeaderList browser_headers(std::string_view base_url, std::string_view csrf_token, std::string_view tracking_id,
                           const CookieJar& jar) {
  HeaderList h;
  const std::string csrf(csrf_token);
  const std::string tracking(tracking_id);
  add_api_headers(h, base_url, &csrf, &tracking, cookie_header(jar));
  return h;
}

HeaderList browser_headers(std::string_view base_url, std::string_view csrf_token, std::string_view tracking_id,
                           LockedCookieJar& jar) {
  std::string cookie;
  {
    // Only the cookie text is taken under the lock. The list is built after the lock is released.
    std::lock_guard<std::mutex> lock(jar.mutex);
    cookie = cookie_header(jar.cookies);
  }
  HeaderList h;
  const std::string csrf(csrf_token);
  const std::string tracking(tracking_id);
  add_api_headers(h, base_url, &csrf, &tracking, std::move(cookie));
  return h;
}

// Unlike the other API sets, this one sends only the content type, the token and the cookie.
HeaderList settings_write_headers(std::string_view csrf_token, const CookieJar& jar) {
  return {
      {"Content-Type", std::string(kJsonContentType)},
      {"X-CSRF-Token", std::string(csrf_token)},
      {"Cookie", cookie_header(jar)},
  };
}

std::string cookie_header(const CookieJar& jar) {
  std::string out;
  bool first = true;
  // unordered_map iteration order is unspecified, so two jars with the same entries may produce
  // the pairs in different orders.
  for (const auto& [name, value] : jar) {
    if (!first) out += "; ";
    first = false;
    out += name;
    out += '=';
    out += value;
  }
  return out;
}

void merge_set_cookies(CookieJar& jar, const std::vector<std::string>& set_cookie_values) {
  for (const std::string& header : set_cookie_values) {
    std::string_view text(header);
    // Attributes after the first ";", such as Path or Expires, are dropped; only the name=value
    // part is kept.
    text = text.substr(0, text.find(';'));
    // Split at the first "=", so "sid=a=b; Path=/" gives name "sid" and value "a=b". A header with
    // no "=" is skipped.
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = trim_unicode(text.substr(0, eq));
    std::string_view value = trim_unicode(text.substr(eq + 1));
    // Such a cookie would make every later Cookie header unsendable, here and on the push
    // connection: it is dropped and the value held before stays.
    if (!ascii::fits_header_line(name) || !ascii::fits_header_line(value)) continue;
    // insert_or_assign lets a later header of the same name, in this reply or a later one, replace
    // the earlier value.
    jar.insert_or_assign(std::string(name), std::string(value));
  }
}

void merge_set_cookies(CookieJar& jar, const net::HttpReply& reply) { merge_set_cookies(jar, reply.set_cookies()); }

std::vector<std::string> split_cookie_header(std::string_view header) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    // Example: "a=1; b=2" gives "a=1" and "b=2". A trailing "; " yields a final empty piece.
    size_t at = header.find("; ", start);
    if (at == std::string_view::npos) {
      pieces.emplace_back(header.substr(start));
      return pieces;
    }
    pieces.emplace_back(header.substr(start, at - start));
    start = at + 2;
  }
}

std::vector<std::string> split_cookie_pairs(const std::vector<std::string>& pieces) {
  std::vector<std::string> names;
  names.reserve(pieces.size());
  // A piece with no "=" is kept whole, because find returns npos and substr then takes everything.
  for (const auto& piece : pieces) names.push_back(piece.substr(0, piece.find('=')));
  return names;
}

std::vector<std::string> cookie_names(const CookieJar& jar) {
  return split_cookie_pairs(split_cookie_header(cookie_header(jar)));
}

void log_cookie_keys(const CookieJar& jar) {
  // Only the names and the total length reach the log.
  const std::string header = cookie_header(jar);
  std::string line = "[sls] Cookie keys: ";
  debug::append(line, split_cookie_pairs(split_cookie_header(header)));
  line += fmt::format(" (len={})", header.size());
  log_line(line);
}

namespace {

// The switch outcome together with the raw Set-Cookie values, so the caller can merge them under
// whatever lock its jar needs.
struct SwitchAnswer {
  AccountSwitchReply reply;
  std::vector<std::string> set_cookies;
};

// The switch request with a Cookie text taken beforehand; the caller merges the answer's cookies.
Result<SwitchAnswer> send_account_switch(const net::HttpAgent& agent, std::string_view base_url,
                                         std::string_view csrf_token, std::string_view account_id,
                                         std::string cookie) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/accounts/switch?accountId={}", base_url, net::percent_encode_query(account_id));
  const std::string csrf(csrf_token);
  add_api_headers(request.headers, base_url, &csrf, nullptr, std::move(cookie));
  // The request carries the Cookie and CSRF values, and this flag tells the agent so.
  request.carries_secrets = true;

  auto result = agent.send(request);
  // Any success status comes back with no refusal.
  if (result) return SwitchAnswer{{result->status, std::nullopt}, result->set_cookies()};
  const net::HttpFailure& failure = result.error();
  // Without a reply there are no cookies to merge, so only this case is returned as an error.
  if (failure.kind == net::HttpFailureKind::Transport || !failure.reply) {
    return fail(broker_error_from_http(failure));
  }
  const net::HttpReply& reply = *failure.reply;
  diag_line(fmt::format("[auth] switch_account got {} for account {}: {}", reply.status, clip_for_line(account_id),
                        clip_for_line(text_or_empty(reply))));
  // A refusal still carries the reply's cookies, and the caller merges them just as it does for a
  // success.
  return SwitchAnswer{{reply.status, broker_error_from_http(failure)}, reply.set_cookies()};
}

}  // namespace

Result<AccountSwitchReply> request_account_switch(const net::HttpAgent& agent, std::string_view base_url,
                                                  std::string_view csrf_token, std::string_view account_id,
                                                  CookieJar& jar) {
  auto answer = send_account_switch(agent, base_url, csrf_token, account_id, cookie_header(jar));
  if (!answer) return fail(std::move(answer.error()));
  merge_set_cookies(jar, answer->set_cookies);
  return std::move(answer->reply);
}

Result<AccountSwitchReply> request_account_switch(const net::HttpAgent& agent, std::string_view base_url,
                                                  std::string_view csrf_token, std::string_view account_id,
                                                  LockedCookieJar& jar) {
  std::string cookie;
  {
    std::lock_guard<std::mutex> lock(jar.mutex);
    cookie = cookie_header(jar.cookies);
  }
  auto answer = send_account_switch(agent, base_url, csrf_token, account_id, std::move(cookie));
  if (!answer) return fail(std::move(answer.error()));
  {
    std::lock_guard<std::mutex> lock(jar.mutex);
    merge_set_cookies(jar.cookies, answer->set_cookies);
  }
  return std::move(answer->reply);
}

BrokerError broker_error_from_http(const net::HttpFailure& failure) {
  // Only a status failure that has a reply gets the status, URL and body. Anything else falls back
  // to the client's failure text.
  if (failure.kind == net::HttpFailureKind::Status && failure.reply) {
    const net::HttpReply& reply = *failure.reply;
    return BrokerError::http(
        fmt::format("HTTP {} from {}: {}", reply.status, debug::clip(reply.url), debug::clip(text_or_empty(reply))));
  }
  return BrokerError::http(std::string(debug::clip(failure.text)));
}

std::string text_or_empty(const net::HttpReply& reply) { return reply.body_error ? std::string() : reply.body; }

Result<std::string> body_text(const net::HttpReply& reply) {
  // A set body_error means the body could not be read, and its reason is clipped into the error.
  if (reply.body_error) return fail(BrokerError::io(std::string(debug::clip(*reply.body_error))));
  return reply.body;
}

}  // namespace quillmar::dxtrade
