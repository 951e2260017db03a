#include "testing/fake_dxtrade.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <fmt/format.h>

#include "util/ascii.hpp"

namespace quillmar::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

using Key = std::pair<std::string, std::string>;

// Lets builtin_reply answer an unscripted platform path with "{}" and status 200 rather than 404;
// std::less<> allows lookup by string_view without building a string.
bool is_platform_rest_path(std::string_view path) {
  static const std::set<std::string, std::less<>> kPaths = {
      "/api/auth/login",
      "/api/accounts/switch",
      "/api/users/settings",
      "/api/prospectiveMetrics/orders/single",
      "/api/orders/single",
      "/api/orders/cancel",
      "/api/positions/close",
      "/api/suggest/multiasset",
      "/api/instruments/info",
      "/api/instruments/subscribeInstrumentSymbols",
      "/api/marketdata",
      "/api/marketdepth",
      "/api/timeandsale",
      "/api/orders/historyToOrders",
      "/api/shortlocate/issue",
      "/api/shortlocate/accept",
      "/api/shortlocate/decline",
  };
  return kPaths.find(path) != kPaths.end();
}

// Returns -1 for a non-hex character, which percent_decode uses to leave a malformed escape
// untouched.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct TlsMaterial {
  std::string cert_pem;
  std::string key_pem;
};

// BIO_get_mem_data points data into the memory BIO's own buffer, so the text is copied out before
// the caller frees the BIO; yields an empty string when nothing was written.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// A throw-away self-signed certificate for 127.0.0.1 and localhost, valid for a day.
TlsMaterial make_self_signed_certificate() {
  TlsMaterial out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // If the key or certificate cannot be created, both PEM strings come back empty.
  if (key == nullptr || cert == nullptr) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return out;
  }
  // Version value 2 means X.509 v3, which extensions require; the random serial is masked to 31
  // bits so it stays positive, and notBefore is set an hour back so a client clock slightly behind
  // still accepts it.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::random_device{}() & 0x7FFFFFFF));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Using the subject as issuer and signing with the certificate's own key below makes it
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value)) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
  }
  X509_sign(cert, key, EVP_sha256());
  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  // Both PEM texts are filled only when both writes succeed; the private key is written
  // unencrypted.
  if (cert_bio != nullptr && key_bio != nullptr && PEM_write_bio_X509(cert_bio, cert) == 1 &&
      PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    out.cert_pem = bio_text(cert_bio);
    out.key_pem = bio_text(key_bio);
  }
  BIO_free(cert_bio);
  BIO_free(key_bio);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

}  // namespace

// '+' becomes a space, and '%' followed by two hex digits becomes that byte; anything else,
// including a bad or cut-off escape, is copied as is. Example: "a%2Fb+c%zz" decodes to "a/b c%zz".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string gzip_encode(std::string_view text) {
  z_stream zs{};
  // Window bits 15 + 16 selects the gzip wrapper instead of the zlib one; an init failure yields
  // an empty body.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // Sizing the output to deflateBound plus slack lets a single Z_FINISH call finish, after which
  // the string is cut to total_out.
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// text and html reuse json and only replace the content type.
FakeReply FakeReply::text(std::string body, int status) {
  FakeReply r = json(std::move(body), status);
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

FakeReply FakeReply::html(std::string body, int status) {
  FakeReply r = json(std::move(body), status);
  r.content_type = "text/html; charset=utf-8";
  return r;
}

// A redirect carries no body; head_of turns location into the Location header.
FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r;
  r.status = status;
  r.content_type = "text/plain";
  r.location = std::move(location);
  return r;
}

std::string RecordedRequest::raw_query() const {
  size_t q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Splits on '&' and then on the first '=', decoding both sides; duplicates keep their order, and a
// piece without '=' gets an empty value. Example: "a=1&b&a=x%20y&" gives (a,1), (b,""), (a,"x y"),
// ("","").
std::vector<std::pair<std::string, std::string>> RecordedRequest::query_params() const {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string query = raw_query();
  if (query.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t amp = query.find('&', start);
    std::string_view piece = std::string_view(query).substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(percent_decode(piece), std::string());
    } else {
      out.emplace_back(percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return out;
}

// Names are compared after decoding, and the first match wins.
std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  for (auto& [k, v] : query_params()) {
    if (k == name) return v;
  }
  return std::nullopt;
}

// Header names match case-insensitively; only the first value is returned, while header_values
// collects every repeat.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ascii::iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (ascii::iequals(k, name)) out.push_back(v);
  }
  return out;
}

// The CSRF token goes into a meta tag named csrf; builtin_reply serves this page for GET / with
// options.csrf_token.
std::string FakeDxTrade::login_page(std::string_view csrf_token) {
  return fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta name=\"csrf\" content=\"{}\">\n"
      "<title>Web Trader</title></head><body><div id=\"app\"></div></body></html>\n",
      csrf_token);
}

struct FakeDxTrade::Impl {
  FakeDxTradeOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;  // scripts, the upgrade handler and the record
  std::map<Key, FakeHandler> handlers;
  std::map<Key, std::deque<FakeReply>> queues;
  std::map<Key, FakeReply> defaults;
  UpgradeHandler upgrade;
  std::vector<RecordedRequest> recorded;

  // This lock is separate from mutex, so a slow handler holding nothing blocks neither accepting
  // nor shutdown.
  std::mutex conn_mutex;  // connection threads, their socket handles and the stop flag
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<std::thread> threads;
  // A duplicate of each live connection's socket: shutting it down wakes a thread blocked on that
  // connection, and holding it keeps the number from being reused while we might still do so.
  std::set<int> live_fds;
  // Counts accepted connections; numbering starts at 1 and each RecordedRequest carries its
  // connection's number.
  std::size_t accepted = 0;

  // Set when serving https.
  std::unique_ptr<asio::ssl::context> tls_context;
  // Stays empty for plain HTTP, and the destructor removes the file only when it is set.
  std::string ca_file;

  // The page fetch and the login each hand out their own session cookie; any other platform path
  // gets an empty JSON object, and everything else gets a 404 text reply.
  FakeReply builtin_reply(const RecordedRequest& rec) const {
    if (rec.method == "GET" && rec.path == "/") {
      FakeReply r = FakeReply::html(login_page(options.csrf_token));
      r.set_cookies = {"JSESSIONID=page-session-1; Path=/; HttpOnly"};
      return r;
    }
    if (rec.method == "POST" && rec.path == "/api/auth/login") {
      FakeReply r = FakeReply::json(R"({"loginInfoTO":{"successful":true}})");
      r.set_cookies = {"SESSION=login-session-1; Path=/; HttpOnly"};
      return r;
    }
    if (is_platform_rest_path(rec.path)) return FakeReply::json("{}");
    return FakeReply::text("not found", 404);
  }

  // Precedence is handler, then the oldest queued reply (consumed), then the default, then the
  // built-in reply; an empty queue falls through. The handler is copied under the lock and called
  // after it is released, so it may call the scripting methods without deadlocking on the
  // non-recursive mutex.
  FakeReply pick_reply(const RecordedRequest& rec) {
    FakeHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex);
      Key key{rec.method, rec.path};
      if (auto h = handlers.find(key); h != handlers.end()) {
        handler = h->second;
      } else if (auto q = queues.find(key); q != queues.end() && !q->second.empty()) {
        FakeReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      } else if (auto d = defaults.find(key); d != defaults.end()) {
        return d->second;
      }
    }
    if (handler) return handler(rec);
    return builtin_reply(rec);
  }

  // Waits for `d` unless the fake is shutting down; false when it is.
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(conn_mutex);
    // wait_for returns true when stopping became true, so the negation reports whether the full
    // delay elapsed.
    return !stop_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // Content-Length is taken from the body passed in, which exchange computes before truncating, so
  // a truncated reply announces more bytes than it sends.
  static std::string head_of(const FakeReply& reply, const std::string& body, bool closing) {
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                   std::string_view(http::obsolete_reason(static_cast<http::status>(reply.status))));
    head += fmt::format("Content-Type: {}\r\n", reply.content_type);
    for (const auto& c : reply.set_cookies) head += fmt::format("Set-Cookie: {}\r\n", c);
    for (const auto& [k, v] : reply.headers) head += fmt::format("{}: {}\r\n", k, v);
    if (reply.location) head += fmt::format("Location: {}\r\n", *reply.location);
    if (reply.gzip) head += "Content-Encoding: gzip\r\n";
    head += fmt::format("Content-Length: {}\r\n", body.size());
    head += closing ? "Connection: close\r\n\r\n" : "\r\n";
    return head;
  }

  void serve(tcp::socket socket, std::size_t connection) {
    // Plain HTTP passes the socket as both stream and socket; a failed TLS handshake just ends the
    // connection, and TLS connections never reach the upgrade hand-off because plain is false.
    if (!tls_context) {
      exchanges(socket, socket, true, connection);
      return;
    }
    beast::error_code ec;
    asio::ssl::stream<tcp::socket&> tls(socket, *tls_context);
    tls.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    exchanges(tls, socket, false, connection);
  }

  // Requests and their replies on `stream` (the socket itself, or TLS over it) until one of them
  // ends the connection.
  template <class Stream>
  void exchanges(Stream& stream, tcp::socket& socket, bool plain, std::size_t connection) {
    beast::flat_buffer buffer;
    // The buffer outlives each exchange, so bytes of a pipelined request that were already read
    // carry over to the next one.
    while (exchange(stream, socket, plain, connection, buffer)) {
    }
  }

  // One request and its reply; true when the connection stays open for the next request.
  template <class Stream>
  bool exchange(Stream& stream, tcp::socket& socket, bool plain, std::size_t connection, beast::flat_buffer& buffer) {
    http::request_parser<http::string_body> parser;
    // Caps request bodies at 16 << 20 = 16777216 bytes; a read error, including the client
    // closing, ends the connection.
    parser.body_limit(std::uint64_t{16} << 20);
    beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return false;
    http::request<http::string_body> req = parser.release();

    RecordedRequest rec;
    rec.connection = connection;
    rec.method = std::string(req.method_string());
    rec.target = std::string(req.target());
    // The path is made relative to the prefix: under "/dx", "/dx/api/orders/single" becomes
    // "/api/orders/single" and "/dx" becomes "/", while "/other" becomes "!/other", which no
    // built-in path matches, so it falls to the 404.
    std::string path = rec.target.substr(0, rec.target.find('?'));
    const std::string& prefix = options.prefix;
    if (path.compare(0, prefix.size(), prefix) == 0) {
      rec.path = path.substr(prefix.size());
      if (rec.path.empty()) rec.path = "/";
      if (rec.path.front() != '/') rec.path = "!" + path;  // "/dxfoo" under prefix "/dx": not ours
    } else {
      rec.path = "!" + path;
    }
    for (const auto& field : req) rec.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    rec.body = req.body();
    {
      // Recording happens before any reply is chosen, so delayed, dropped and upgraded requests
      // still appear in requests().
      std::lock_guard<std::mutex> lock(mutex);
      recorded.push_back(rec);
    }

    // With an upgrade handler set, it takes ownership of the socket, the request and the buffer,
    // which may already hold bytes past the request, and returning false keeps this thread off the
    // moved-from socket; without one the request is answered as ordinary HTTP.
    if (plain && beast::websocket::is_upgrade(req) && rec.path == "/client/connector") {
      UpgradeHandler handler;
      {
        std::lock_guard<std::mutex> lock(mutex);
        handler = upgrade;
      }
      if (handler) {
        handler(UpgradeRequest{std::move(socket), std::move(req), std::move(buffer)});
        return false;
      }
    }

    FakeReply reply = pick_reply(rec);
    // A delay cut short by shutdown ends the connection without a reply.
    if (reply.delay.count() > 0 && !wait(reply.delay)) return false;
    if (reply.drop_connection) {
      socket.shutdown(tcp::socket::shutdown_both, ec);
      return false;
    }
    // A truncated reply always closes, since no further response can follow a short body on the
    // same connection.
    const bool closing = !options.keep_alive || !req.keep_alive() || reply.truncate_body;
    std::string body = reply.gzip ? gzip_encode(reply.body) : reply.body;
    std::string head = head_of(reply, body, closing);
    char scratch[256];
    // Only the head goes out; the loop discards whatever the client sends until a read fails,
    // which the destructor's shutdown also causes.
    if (reply.stall_body) {
      asio::write(stream, asio::buffer(head), ec);
      // Hold the connection until the client gives up (or the fake stops).
      while (!ec) stream.read_some(asio::buffer(scratch), ec);
      return false;
    }
    // Example: a 10-byte body sends 5 bytes while Content-Length still says 10.
    if (reply.truncate_body) body.resize(body.size() / 2);
    std::string wire = head + body;
    asio::write(stream, asio::buffer(wire), ec);
    if (ec) return false;
    if (!closing) return true;
    // A truncated reply ends without TLS close_notify, like a dropped connection.
    if (!reply.truncate_body) end_tls(stream);
    // Only the sending side is shut, so the client sees end of stream while this side keeps
    // draining its reads.
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // Let the client read everything before the socket closes.
    while (!ec) socket.read_some(asio::buffer(scratch), ec);
    return false;
  }

  // Overloads picked by stream type: plain sockets need nothing, while TLS sends close_notify.
  static void end_tls(tcp::socket&) {}
  static void end_tls(asio::ssl::stream<tcp::socket&>& s) {
    beast::error_code ec;
    s.shutdown(ec);
  }

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // stopping is checked after each accept returns, so the destructor's wake-up connection is
      // accepted and then discarded; accept errors just retry.
      std::lock_guard<std::mutex> lock(conn_mutex);
      if (stopping) return;
      if (ec) continue;
      // Like a real web server: the TLS handshake's small writes go out at once.
      socket.set_option(tcp::no_delay(true), ec);
      // If dup fails, the connection is served anyway but cannot be woken by drop_connections or
      // the destructor.
      int fd = ::dup(socket.native_handle());
      if (fd >= 0) live_fds.insert(fd);
      const std::size_t connection = ++accepted;
      threads.emplace_back([this, fd, connection, s = std::move(socket)]() mutable {
        try {
          serve(std::move(s), connection);
        } catch (...) {
          // A test fake: a failed connection just ends.
        }
        // On exit each connection thread removes and closes its own duplicate under the same lock
        // the destructor uses to walk live_fds.
        std::lock_guard<std::mutex> l(conn_mutex);
        if (fd >= 0) {
          live_fds.erase(fd);
          ::close(fd);
        }
      });
    }
  }
};

FakeDxTrade::FakeDxTrade(FakeDxTradeOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  while (!impl_->options.prefix.empty() && impl_->options.prefix.back() == '/') impl_->options.prefix.pop_back();
  // Port 0 lets the system pick a free port, which is read back after bind.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections);
  impl_->port = impl_->acceptor.local_endpoint().port();
  if (impl_->options.tls) {
    TlsMaterial tls = make_self_signed_certificate();
    impl_->tls_context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls_context->use_certificate_chain(asio::buffer(tls.cert_pem));
    impl_->tls_context->use_private_key(asio::buffer(tls.key_pem), asio::ssl::context::pem);
    // The file name includes the process id and port so fakes running at the same time do not
    // overwrite each other's CA file.
    impl_->ca_file = (std::filesystem::temp_directory_path() /
                      fmt::format("quillmar-fake-{}-{}.pem", ::getpid(), impl_->port))
                         .string();
    std::ofstream(impl_->ca_file, std::ios::binary) << tls.cert_pem;
  }
  // The accept thread starts only after the socket, port and TLS context are fully set up.
  impl_->accept_thread = std::thread([this] {
    try {
      impl_->accept_loop();
    } catch (...) {
      // Ends the fake's accepting; the destructor still joins.
    }
  });
}

FakeDxTrade::~FakeDxTrade() {
  {
    std::lock_guard<std::mutex> lock(impl_->conn_mutex);
    // Setting the flag and notifying ends any reply delay waiting in wait().
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  {
    // Wakes the blocked accept.
    beast::error_code ec;
    tcp::socket poke(impl_->ioc);
    // Connecting to our own port makes the blocked accept return so the loop can see stopping.
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), impl_->port), ec);
  }
  // The accept thread is joined first so no new connection thread is appended while threads is
  // swapped out.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(impl_->conn_mutex);
    // Shutting down each duplicate affects the shared socket, waking threads blocked in reads such
    // as a stalled body or a drain.
    for (int fd : impl_->live_fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->threads);
  }
  // Joining happens outside conn_mutex because each connection thread takes that lock on exit;
  // holding it here would deadlock.
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  beast::error_code ec;
  impl_->acceptor.close(ec);
  if (!impl_->ca_file.empty()) {
    std::error_code remove_error;
    std::filesystem::remove(impl_->ca_file, remove_error);
  }
}

uint16_t FakeDxTrade::port() const { return impl_->port; }

std::string FakeDxTrade::base_url() const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls_context ? "https" : "http", impl_->port, impl_->options.prefix);
}

std::string FakeDxTrade::ca_file() const { return impl_->ca_file; }

std::string FakeDxTrade::url(std::string_view path) const { return base_url() + std::string(path); }

// Queued replies for a key are consumed one per request, oldest first, and only while no handler
// is set for that key.
void FakeDxTrade::enqueue(std::string method, std::string path, FakeReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->queues[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

// A default is copied for each request and never consumed; setting it again replaces it.
void FakeDxTrade::set_default(std::string method, std::string path, FakeReply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->defaults[{std::move(method), std::move(path)}] = std::move(reply);
}

// A handler for a key shadows both its queue and its default.
void FakeDxTrade::set_handler(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handlers[{std::move(method), std::move(path)}] = std::move(handler);
}

// Leaves the upgrade handler and the recorded requests in place.
void FakeDxTrade::clear_scripts() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handlers.clear();
  impl_->queues.clear();
  impl_->defaults.clear();
}

void FakeDxTrade::set_upgrade_handler(UpgradeHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->upgrade = std::move(handler);
}

// Includes connections that later failed their TLS handshake.
std::size_t FakeDxTrade::connections_opened() const {
  std::lock_guard<std::mutex> lock(impl_->conn_mutex);
  return impl_->accepted;
}

// Breaks every current connection but keeps accepting new ones.
void FakeDxTrade::drop_connections() {
  std::lock_guard<std::mutex> lock(impl_->conn_mutex);
  for (int fd : impl_->live_fds) ::shutdown(fd, SHUT_RDWR);
}

std::vector<RecordedRequest> FakeDxTrade::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->recorded;
}

// Matches against the prefix-stripped path, so a request outside the prefix is found only under
// its "!"-marked path.
std::vector<RecordedRequest> FakeDxTrade::requests_to(std::string_view method, std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

void FakeDxTrade::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace quillmar::testing
