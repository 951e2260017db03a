#include "net/http_agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "util/ascii.hpp"

namespace quillmar::net {
namespace {

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// libcurl's global state is set up once per process and never torn down: worker threads may still
// be sending while the process exits.
void ensure_curl_global() {
  static const bool initialised = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)initialised;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 419: return "Page Expired";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 425: return "Too Early";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "<unknown status code>";
  }
}

std::string status_failure_text(int status, std::string_view url) {
  std::string_view kind = status < 500 ? "client error" : "server error";
  return fmt::format("HTTP status {} ({} {}) for url ({})", kind, status, reason_phrase(status), url);
}

std::string transport_failure_text(std::string_view url, std::string_view detail) {
  return fmt::format("error sending request for url ({}): {}", url, detail);
}

// A header name is an HTTP token; a value may hold anything but CR, LF and NUL (which would end
// the line early and let the rest pass as a header or request of its own).
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ':' || c == ';') return false;
  }
  return true;
}

bool valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool valid_method(std::string_view method) {
  if (method.empty()) return false;
  return std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool has_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return ascii::iequals(h.first, name); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, host and port of an absolute URL, lower-cased; nullopt when it does not parse.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<Origin> origin_of(const std::string& url_text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
  auto host = url_part(url.get(), CURLUPART_HOST, 0);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin o{*scheme, *host, *port};
  std::transform(o.scheme.begin(), o.scheme.end(), o.scheme.begin(), ascii::lower);
  std::transform(o.host.begin(), o.host.end(), o.host.begin(), ascii::lower);
  return o;
}

// What one exchange (one request, one reply, no redirect) collects.
struct Exchange {
  int status = 0;
  HeaderList headers;
  // The blank line after the final (non-1xx) reply's headers has been read.
  bool headers_done = false;
  std::string body;
  size_t max_body = 0;
  bool body_too_large = false;
  // A callback failed (and aborted the transfer): why.
  bool callback_failed = false;
  std::string callback_error;
  // The request may be sent only once (see on_request_start); how often libcurl started it.
  bool send_once = false;
  int starts = 0;
  bool resend_refused = false;
  // libcurl's own text of a failure.
  char error_buffer[CURL_ERROR_SIZE] = {};
};

// HTTP methods that the platform may receive twice without harm.
bool idempotent(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE";
}

thread_local detail::CallbackFault injected_fault = detail::CallbackFault::None;

void take_injected_fault(detail::CallbackFault where) {
  if (injected_fault != where) return;
  injected_fault = detail::CallbackFault::None;
  throw std::bad_alloc();
}

size_t read_header_line(Exchange* ex, char* data, size_t n) {
  take_injected_fault(detail::CallbackFault::Header);
  std::string_view line(data, n);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // A new reply begins (after a 1xx): only the last one's headers count.
    ex->headers.clear();
    ex->headers_done = false;
    ex->status = 0;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      int code = 0;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
          code = 0;
          break;
        }
        code = code * 10 + (line[i] - '0');
      }
      ex->status = code;
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (ex->status >= 200) ex->headers_done = true;
    return n;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // An obsolete folded continuation of the previous header's value.
    if (!ex->headers.empty()) {
      ex->headers.back().second += ' ';
      ex->headers.back().second += trim_ows(line);
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

size_t read_body(Exchange* ex, char* data, size_t n) {
  take_injected_fault(detail::CallbackFault::Body);
  if (ex->body.size() + n > ex->max_body) {
    ex->body_too_large = true;
    return 0;  // stops the transfer with CURLE_WRITE_ERROR
  }
  ex->body.append(data, n);
  return n;
}

// libcurl is C: nothing may be thrown through it. A callback that fails notes why and returns a
// count other than the one it was given, which makes libcurl abort the transfer.
template <class Read>
size_t guarded(void* user, char* data, size_t size, size_t count, Read read) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const char* why = "unexpected failure";
  try {
    return read(ex, data, n);
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
  }
  ex->callback_failed = true;
  try {
    ex->callback_error = why;
  } catch (...) {
  }
  return n == 0 ? 1 : 0;
}

// libcurl starts a request again, on a new connection, when a reused connection closed before
// any byte of the reply came back. The platform may have carried the request out all the same
// (an order, a locate): such a request ends as a failure instead of going out twice.
int on_request_start(void* user, char*, char*, int, int) noexcept {
  auto* ex = static_cast<Exchange*>(user);
  if (++ex->starts > 1 && ex->send_once) {
    ex->resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  return guarded(user, data, size, count, read_header_line);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  return guarded(user, data, size, count, read_body);
}

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

bool has_web_scheme(std::string_view url) {
  return ascii::iequals(url.substr(0, 7), "http://") || ascii::iequals(url.substr(0, 8), "https://");
}

bool is_redirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

tl::unexpected<HttpFailure> transport_failure(std::string text) {
  return tl::unexpected<HttpFailure>(HttpFailure{HttpFailureKind::Transport, std::move(text), std::nullopt});
}

// Why the request may not go out at all, or nullopt when it may.
std::optional<std::string> request_refusal(const HttpRequest& request) {
  if (!valid_method(request.method)) return fmt::format("invalid request method for url ({})", request.url);
  if (!valid_header_value(request.url) || request.url.find(' ') != std::string::npos) {
    return std::string("invalid request URL: it holds a blank, CR, LF or NUL");
  }
  for (const auto& [name, value] : request.headers) {
    if (!valid_header_name(name)) return fmt::format("invalid header name for url ({}); request not sent", request.url);
    if (!valid_header_value(value)) {
      return fmt::format("invalid value of header {} (CR, LF or NUL) for url ({}); request not sent", name,
                         request.url);
    }
  }
  return std::nullopt;
}

// The request as the next hop sends it: a redirect may change its URL, method, body and headers.
struct HopRequest {
  explicit HopRequest(const HttpRequest& request)
      : url(request.url), method(request.method), body(request.body), headers(&request.headers) {}
  // `headers` may point into the object itself.
  HopRequest(const HopRequest&) = delete;
  HopRequest& operator=(const HopRequest&) = delete;

  std::string url;
  std::string method;
  std::optional<std::string> body;
  // The request's own headers, until a redirect has to change them.
  const HeaderList* headers;
  HeaderList redirected_headers;
  std::vector<std::string> redirect_set_cookies;
  // Parsed only when a redirect needs it: it costs as much as a small request's setting up.
  std::optional<std::optional<Origin>> first_origin;
};

// The header lines for libcurl; an empty list when one could not be added.
Slist header_list(const HeaderList& headers) {
  Slist list;
  std::string line;
  auto add = [&list, &line](std::string_view name, std::string_view value) {
    // "Name;" sends the header with an empty value; "Name:" would delete it.
    line.assign(name).append(value.empty() ? ";" : ": ").append(value);
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  auto remove = [&list](const char* deletion) {
    curl_slist* next = curl_slist_append(list.get(), deletion);
    if (next == nullptr) return false;
    (void)list.release();
    list.reset(next);
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : headers) ok = ok && add(name, value);
  // libcurl adds headers of its own unless told not to; the wire must carry exactly ours.
  if (!has_header(headers, "Accept")) ok = ok && remove("Accept:");
  if (!has_header(headers, "Content-Type")) ok = ok && remove("Content-Type:");
  ok = ok && remove("Expect:");
  if (!ok) return nullptr;
  return list;
}

void set_exchange_options(CURL* h, CURLSH* share, const HttpAgentOptions& opts, const std::string& url,
                          std::chrono::milliseconds remaining, curl_slist* headers, Exchange& ex) {
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, ex.error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, opts.user_agent.c_str());
  // Turns on decoding of compressed replies; an explicit Accept-Encoding header of the request
  // replaces libcurl's own, so the wire carries the request's header.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(remaining, opts.connect_timeout).count()));
  // Keeps an idle connection known to the network between requests and notices a peer that
  // went away without a word.
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPINTVL, 15L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (opts.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, opts.ca_file->c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_request_start);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &ex);
}

// libcurl reads the body from `body` during perform: it must outlive the exchange.
void set_method(CURL* h, const std::string& method, const std::optional<std::string>& body) {
  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (body || method == "POST" || method == "PUT") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
    }
  }
}

// The URL the exchange ended at, or `url` when libcurl does not say.
std::string effective_url(CURL* h, const std::string& url) {
  if (char* eff = nullptr; curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff != nullptr) {
    return eff;
  }
  return url;
}

std::string failure_detail(const Exchange& ex, CURLcode rc) {
  if (ex.resend_refused) {
    return std::string(
        "the connection closed before a reply came; the request may have reached the platform and is not "
        "sent again");
  }
  if (ex.callback_failed) {
    return fmt::format("reading the reply failed: {}", ex.callback_error.empty() ? "unexpected failure"
                                                                              : ex.callback_error);
  }
  return ex.error_buffer[0] != '\0' ? std::string(ex.error_buffer) : std::string(curl_easy_strerror(rc));
}

// Where a redirect reply points, or nullopt when libcurl found no target.
std::optional<std::string> redirect_target(CURL* h) {
  char* next = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next != nullptr) return std::string(next);
  return std::nullopt;
}

// Sets the next hop up to follow the redirect `ex` (hop number `hop`) to `next_url`; why it may
// not be followed, or nullopt.
std::optional<std::string> follow_redirect(const HttpRequest& request, HopRequest& next, const Exchange& ex,
                                           const std::string& effective, std::string next_url, int hop,
                                           int max_redirects) {
  if (hop >= max_redirects) return fmt::format("too many redirects ({})", hop);
  if (auto refusal = detail::redirect_refusal(request.url, next_url, request.carries_secrets)) return refusal;
  // The caller's cookie store has no notion of hosts: only the request's own origin may
  // set cookies in it.
  if (!next.first_origin) next.first_origin = origin_of(request.url);
  if (origin_of(effective) == *next.first_origin) {
    for (const auto& [name, value] : ex.headers) {
      if (ascii::iequals(name, "Set-Cookie")) next.redirect_set_cookies.push_back(value);
    }
  }
  if ((ex.status == 303 && next.method != "HEAD") || ((ex.status == 301 || ex.status == 302) && next.method == "POST")) {
    next.method = "GET";
    next.body.reset();
    next.redirected_headers = *next.headers;
    next.redirected_headers.erase(
        std::remove_if(next.redirected_headers.begin(), next.redirected_headers.end(),
                       [](const auto& hd) { return ascii::iequals(hd.first, "Content-Type"); }),
        next.redirected_headers.end());
    next.headers = &next.redirected_headers;
  }
  next.url = std::move(next_url);
  return std::nullopt;
}

// The final exchange as the caller sees it: a reply, or a Status failure holding it.
HttpResult reply_of(Exchange& ex, CURLcode rc, std::string effective, std::vector<std::string> redirect_set_cookies,
                    size_t max_body_bytes) {
  HttpReply reply;
  reply.status = ex.status;
  reply.url = std::move(effective);
  reply.headers = std::move(ex.headers);
  reply.redirect_set_cookies = std::move(redirect_set_cookies);
  reply.body = std::move(ex.body);
  if (rc != CURLE_OK) {
    if (ex.body_too_large) {
      reply.body_error = fmt::format("reply body larger than {} bytes", max_body_bytes);
    } else {
      reply.body_error = fmt::format("error reading response body for url ({}): {}", reply.url, failure_detail(ex, rc));
    }
  }
  if (reply.status >= 400) {
    std::string text = status_failure_text(reply.status, reply.url);
    return tl::unexpected<HttpFailure>(HttpFailure{HttpFailureKind::Status, std::move(text), std::move(reply)});
  }
  return reply;
}

}  // namespace

struct HttpAgent::Impl {
  HttpAgentOptions options;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // Easy handles not in use, each keeping its connections alive; the most recently used last.
  // libcurl's shared connection cache is not safe across threads, so each request holds a handle
  // (and its connections) of its own while it runs.
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  CURL* check_out() {
    {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (!idle.empty()) {
        CURL* h = idle.back();
        idle.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* h) noexcept {
    // Forgets every option (and our buffers they point to); the connections stay.
    curl_easy_reset(h);
    try {
      std::lock_guard<std::mutex> lock(pool_mutex);
      if (idle.size() < options.max_idle_connections) {
        idle.push_back(h);
        return;
      }
    } catch (...) {
    }
    curl_easy_cleanup(h);
  }

  // A mutex that cannot be locked is a broken program: noexcept ends it rather than unwinding
  // through libcurl.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

std::vector<std::string> HttpReply::set_cookies() const {
  std::vector<std::string> out = redirect_set_cookies;
  for (const auto& [name, value] : headers) {
    if (ascii::iequals(name, "Set-Cookie")) out.push_back(value);
  }
  return out;
}

std::optional<std::string> HttpReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii::iequals(n, name)) return v;
  }
  return std::nullopt;
}

tl::expected<std::string, std::string> HttpReply::text() const {
  if (body_error) return tl::unexpected<std::string>(*body_error);
  return body;
}

HttpAgent::HttpAgent(HttpAgentOptions options) : impl_(std::make_unique<Impl>()) {
  ensure_curl_global();
  impl_->options = std::move(options);
  impl_->share = curl_share_init();
  if (impl_->share != nullptr) {
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    // Lets later requests resume the TLS session instead of a full handshake each time.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpAgent::~HttpAgent() {
  if (!impl_) return;
  for (CURL* h : impl_->idle) curl_easy_cleanup(h);
  if (impl_->share != nullptr) curl_share_cleanup(impl_->share);
}

const HttpAgentOptions& HttpAgent::options() const { return impl_->options; }

HttpResult HttpAgent::send(const HttpRequest& request) const {
  try {
    return send_unguarded(request);
  } catch (const std::exception& e) {
    return tl::unexpected<HttpFailure>(HttpFailure{HttpFailureKind::Transport, e.what(), std::nullopt});
  } catch (...) {
    return tl::unexpected<HttpFailure>(HttpFailure{HttpFailureKind::Transport, "unexpected failure", std::nullopt});
  }
}

HttpResult HttpAgent::send_unguarded(const HttpRequest& request) const {
  if (auto refusal = request_refusal(request)) return transport_failure(std::move(*refusal));
  if (impl_->share == nullptr) return transport_failure("HTTP client could not be set up");

  const auto& opts = impl_->options;
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  HopRequest next(request);
  if (!has_web_scheme(next.url)) return transport_failure(fmt::format("invalid request URL ({})", next.url));

  // The handle goes back to the pool however the request ends.
  std::unique_ptr<CURL, std::function<void(CURL*)>> pooled(impl_->check_out(),
                                                             [impl = impl_.get()](CURL* h) { impl->give_back(h); });
  if (!pooled) return transport_failure("HTTP client could not be set up");
  CURL* h = pooled.get();

  for (int hop = 0;; ++hop) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return transport_failure(transport_failure_text(next.url, "operation timed out"));
    // Every option is set anew for each exchange: nothing of an earlier request carries over (a
    // handle comes out of the pool already reset).
    if (hop > 0) curl_easy_reset(h);
    Slist headers = header_list(*next.headers);
    if (!headers) return transport_failure("HTTP client could not be set up");

    Exchange ex;
    ex.max_body = opts.max_body_bytes;
    ex.send_once = !idempotent(next.method);
    set_exchange_options(h, impl_->share, opts, next.url, remaining, headers.get(), ex);
    set_method(h, next.method, next.body);
    CURLcode rc = curl_easy_perform(h);
    std::string effective = effective_url(h, next.url);
    if (rc != CURLE_OK && !ex.headers_done) {
      return transport_failure(transport_failure_text(effective, failure_detail(ex, rc)));
    }

    if (rc == CURLE_OK && is_redirect(ex.status)) {
      if (auto target = redirect_target(h)) {
        auto refusal = follow_redirect(request, next, ex, effective, std::move(*target), hop, opts.max_redirects);
        if (refusal) return transport_failure(transport_failure_text(effective, *refusal));
        continue;
      }
    }
    return reply_of(ex, rc, std::move(effective), std::move(next.redirect_set_cookies), opts.max_body_bytes);
  }
}

namespace detail {

void inject_callback_fault_for_tests(CallbackFault fault) { injected_fault = fault; }

std::optional<std::string> redirect_refusal(const std::string& first_url, const std::string& next_url,
                                            bool carries_secrets) {
  auto first = origin_of(first_url);
  auto next = origin_of(next_url);
  if (!first || !next || !web_scheme(next->scheme)) return std::string("redirect to an unsupported URL refused");
  if (first->scheme == "https" && next->scheme != "https") {
    return std::string("redirect from https to a plain-text URL refused");
  }
  if (carries_secrets && !(*first == *next)) {
    return std::string("redirect of a request carrying session secrets to another host refused");
  }
  return std::nullopt;
}

}  // namespace detail

std::string percent_encode_query(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

}  // namespace quillmar::net
