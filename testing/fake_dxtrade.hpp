#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/fake_upgrade.hpp"

// A fake DXtrade web platform for integration tests: an HTTP/1.1 server (optionally https) on 127.0.0.1 and an
// ephemeral port, under an optional path prefix, with scripted replies and a record of every
// request as it came off the wire.
//
//   testing::FakeDxTrade fake({.prefix = "/dx"});
//   fake.enqueue("POST", "/api/orders/single", testing::FakeReply::json(R"({"orderId":1})"));
//   ... point the client at fake.base_url() ...
//   auto sent = fake.requests_to("POST", "/api/orders/single");
//
// Paths given to the fake are relative to the prefix ("/" is the login page). Every connection is
// served on a thread of its own and kept alive for the client's next request (unless the options
// or the client say otherwise, or a reply drops, stalls or cuts it); WebSocket upgrades of
// "<prefix>/client/connector" go to the upgrade handler on that thread (they are recorded too).
// The destructor wakes every blocked connection and joins all threads.
namespace quillmar::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // One Set-Cookie header per entry, in order.
  std::vector<std::string> set_cookies;
  // Further header lines, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sets Location (for 3xx replies).
  std::optional<std::string> location;
  // The body is sent gzip-encoded with Content-Encoding: gzip.
  bool gzip = false;
  // Waited before anything is written.
  std::chrono::milliseconds delay{0};
  // Close the connection without writing a reply.
  bool drop_connection = false;
  // Send the status line and headers (with the full Content-Length), then nothing until the client
  // goes away.
  bool stall_body = false;
  // Send the headers and the first half of the body, then close.
  bool truncate_body = false;

  static FakeReply json(std::string body, int status = 200);
  static FakeReply text(std::string body, int status = 200);
  static FakeReply html(std::string body, int status = 200);
  static FakeReply redirect(std::string location, int status = 302);
};

struct RecordedRequest {
  std::string method;
  // The request target as sent (path and query, undecoded).
  std::string target;
  // The target's path with the prefix removed ("/" for the prefix itself); not decoded.
  std::string path;
  // Header lines in wire order, duplicates kept, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The connection it came on: 1 for the first one the fake accepted, and so on.
  std::size_t connection = 0;

  // The undecoded query (the text after "?"; empty when none).
  std::string raw_query() const;
  // Query parameters in order, percent-decoded ("+" as a blank).
  std::vector<std::pair<std::string, std::string>> query_params() const;
  // The first value of a parameter.
  std::optional<std::string> query_param(std::string_view name) const;
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Every value of that header, in order.
  std::vector<std::string> header_values(std::string_view name) const;
};

std::string percent_decode(std::string_view text);

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

struct FakeDxTradeOptions {
  // Path prefix of the platform, "" or like "/dx" (no trailing "/").
  std::string prefix;
  // The token of the login page's csrf meta tag.
  std::string csrf_token = "csrf-token-1";
  // Serve https with a fresh self-signed certificate for 127.0.0.1 and localhost (see ca_file());
  // WebSocket upgrades are not handed over then.
  bool tls = false;
  // False: answer one request per connection (Connection: close).
  bool keep_alive = true;
};

class FakeDxTrade {
 public:
  explicit FakeDxTrade(FakeDxTradeOptions options = {});
  ~FakeDxTrade();
  FakeDxTrade(const FakeDxTrade&) = delete;
  FakeDxTrade& operator=(const FakeDxTrade&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:PORT" followed by the prefix.
  std::string base_url() const;
  // base_url() with a path relative to the prefix.
  std::string url(std::string_view path) const;
  // With tls: a PEM file holding the certificate, for the client's trusted roots; removed with
  // the fake. Empty otherwise.
  std::string ca_file() const;

  // Replies for (method, path): a handler wins over queued replies, queued replies (first in,
  // first out) over the default, the default over the built-in one (login page, login, 200 "{}"
  // for the platform's REST paths, 404 otherwise).
  void enqueue(std::string method, std::string path, FakeReply reply);
  void set_default(std::string method, std::string path, FakeReply reply);
  void set_handler(std::string method, std::string path, FakeHandler handler);
  void clear_scripts();

  // Takes WebSocket upgrades of "<prefix>/client/connector"; without one they get a 404.
  void set_upgrade_handler(UpgradeHandler handler);

  // Connections accepted so far (HTTP and WebSocket).
  std::size_t connections_opened() const;
  // Closes every open connection, as a platform does with idle ones.
  void drop_connections();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();

  // The built-in login page: an HTML page holding <meta name="csrf" content="TOKEN">.
  static std::string login_page(std::string_view csrf_token);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// gzip-encodes text (for tests of compressed replies).
std::string gzip_encode(std::string_view text);

}  // namespace quillmar::testing
