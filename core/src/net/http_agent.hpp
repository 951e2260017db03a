#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

// A blocking HTTP/1.1 client on libcurl, shaped after what the web platforms we talk to expect
// from a browser, used from any number of threads at once. It keeps no cookies: a request carries
// exactly the Cookie header its caller gives it, and the caller keeps what replies set. It keeps
// connections alive: a request takes an idle one (the most recently used) or opens its own, so
// requests one after another share one connection and TLS handshake.
//
//   net::HttpAgent agent;                      // 30 s time-outs, Chrome user agent
//   net::HttpRequest req{"POST", url, headers, body, /*carries_secrets=*/true};
//   auto reply = agent.send(req);              // HttpReply, or HttpFailure
//
// A reply with status 400 or more comes back as an HttpFailure of kind Status that still holds the
// reply. A failure before a status line arrived is of kind Transport. When the status line and
// headers arrived but the body could not be read to its end (time-out, dropped connection, size
// cap), the reply is returned with `body_error` set and whatever body arrived.
namespace quillmar::net {

inline constexpr std::string_view kChromeUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/133.0.0.0 Safari/537.36";

struct HttpAgentOptions {
  // From the start of the request (redirects included) to the end of the reply body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  int max_redirects = 5;
  std::string user_agent = std::string(kChromeUserAgent);
  // Trusted roots (PEM file) used instead of the system's; for tests against a local TLS server.
  std::optional<std::string> ca_file;
  // A reply body longer than this is cut and reported through body_error.
  size_t max_body_bytes = size_t{64} << 20;
  // Connections kept open for later requests once a burst of concurrent requests is over.
  size_t max_idle_connections = 4;
};

// Header lines in the order they are sent. A pair with an empty value is sent as "Name:" with no
// value; it does not delete the header.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, ...
  std::string url;
  HeaderList headers;
  // Sent as is with a Content-Length; POST and PUT without a body send an empty one.
  std::optional<std::string> body;
  // The request holds a session secret (CSRF token, session cookies, a password): it never
  // follows a redirect to another host.
  bool carries_secrets = false;
};

struct HttpReply {
  int status = 0;
  // The URL the reply came from, after redirects.
  std::string url;
  // The final reply's header lines, in order, duplicates kept.
  HeaderList headers;
  // Set-Cookie values of the redirect replies on the way that came from the request's own origin
  // (scheme, host and port), in order.
  std::vector<std::string> redirect_set_cookies;
  std::string body;
  // Set when the body could not be read to its end: the reason.
  std::optional<std::string> body_error;

  // The Set-Cookie values of the redirects on the way (see above), then every one of the final
  // reply, in order.
  std::vector<std::string> set_cookies() const;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // The body, or the reason it could not be read.
  tl::expected<std::string, std::string> text() const;
};

enum class HttpFailureKind { Transport, Status };

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Transport;
  // The client's description, e.g. "HTTP status client error (404 Not Found) for url (...)".
  std::string text;
  // Present for Status failures.
  std::optional<HttpReply> reply;
};

using HttpResult = tl::expected<HttpReply, HttpFailure>;

class HttpAgent {
 public:
  explicit HttpAgent(HttpAgentOptions options = {});
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  // Sends one request and reads the whole reply. Never throws; safe to call from many threads.
  // Redirects (at most max_redirects) are followed here: 301/302 turn a POST into a GET and 303
  // anything but HEAD into a GET, dropping the body. An https request is never redirected to
  // another scheme, and a request that carries secrets is never redirected to another host: both
  // end as Transport failures. A header name or value holding CR, LF or NUL (or a name holding
  // ':' or blanks) is never sent: the request fails as a Transport failure naming the header.
  // A kept-alive connection that closes before any byte of the reply makes a GET, HEAD, PUT or
  // DELETE go out again on a new connection; any other request (a POST may have placed an order)
  // fails instead, as a Transport failure.
  HttpResult send(const HttpRequest& request) const;

  const HttpAgentOptions& options() const;

 private:
  HttpResult send_unguarded(const HttpRequest& request) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-encodes a URL query value: every byte but A-Z a-z 0-9 - . _ ~ becomes %XX (upper case).
std::string percent_encode_query(std::string_view value);

namespace detail {
// Tests only: the next header or body callback of a transfer on this thread fails as a failed
// allocation would.
enum class CallbackFault { None, Header, Body };
void inject_callback_fault_for_tests(CallbackFault fault);

// Why the agent does not follow a redirect from a request first sent to `first_url` on to
// `next_url` (both absolute), or nullopt when it may.
std::optional<std::string> redirect_refusal(const std::string& first_url, const std::string& next_url,
                                            bool carries_secrets);
}  // namespace detail

}  // namespace quillmar::net
