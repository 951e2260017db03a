/*
 * Exercises WsClient and build_ws_request against local servers. FakePush, behind an
 * UpgradeAcceptor, records each handshake and plays scripted frames, while ad hoc handlers answer
 * with redirects, error statuses or hand-written frames. The tests cover exact handshake header
 * order, fresh keys, URL and header validation, redirect limits and host checks, connect and
 * resolve time-outs, read time-outs, the 16 MiB message cap, pings, write time-outs and close
 * behaviour. Each test builds its own server, so connection records start empty.
 */
#include "net/ws_client.hpp"

#include <future>
#include <string>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <gtest/gtest.h>

#include "upgrade_acceptor.hpp"
#include "testing/fake_push.hpp"

namespace quillmar::net {
namespace {

using namespace std::chrono_literals;
using testing::FakePush;
using testing::PushConnectionRecord;
using testing::PushScript;
using testing::PushStep;
using testing::UpgradeAcceptor;
using testing::UpgradeRequest;
namespace http = boost::beast::http;

// Wraps build_ws_request for tests whose URLs must be valid, reporting the builder's error text as
// a test failure.
WsUpgradeRequest request_for(const std::string& url, const std::string& host, WsHeaders headers = {}) {
  auto r = build_ws_request(url, host, std::move(headers));
  EXPECT_TRUE(r.has_value()) << r.error();
  return *r;
}

// Lets a test change a field or two of default WsOptions inline, as in options_with([](WsOptions&
// o) { o.write_timeout = 200ms; }).
template <class F>
WsOptions options_with(F f) {
  WsOptions o;
  f(o);
  return o;
}

std::string host_of(const UpgradeAcceptor& a) { return "127.0.0.1:" + std::to_string(a.port()); }

// The acceptor is handed push's handler, and the destructor stops push before the acceptor, whose
// stop() joins the connection threads running that handler.
struct PushServer {
  FakePush push;
  UpgradeAcceptor acceptor{push.handler()};
  ~PushServer() {
    push.stop();
    acceptor.stop();
  }
};

TEST(WsClient, HandshakeSendsExactlyTheHeadersInOrderAndNoUserAgent) {
  // The empty cookie case checks that an empty value is still sent as a Cookie header and not
  // dropped.
  for (std::string cookie : {"JSESSIONID=abc; lang=en", ""}) {
    PushServer s;
    auto host = host_of(s.acceptor);
    auto client = WsClient::connect(request_for(s.acceptor.ws_url("/client/connector?x=1"), host,
                                                {{"Cookie", cookie}, {"Origin", s.acceptor.http_base()}}));
    ASSERT_TRUE(client.has_value()) << client.error().message;
    ASSERT_TRUE(s.push.wait_until([](const auto& r) { return r.size() == 1; }));
    PushConnectionRecord rec = s.push.connections()[0];
    EXPECT_EQ(rec.target, "/client/connector?x=1");
    std::vector<std::string> names;
    for (const auto& h : rec.headers) names.push_back(h.first);
    // Expected order: Host, then the caller's headers in the order given, then the upgrade headers
    // the client adds itself.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Cookie", "Origin", "Connection", "Upgrade",
                                               "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
    EXPECT_EQ(rec.header("Host"), host);
    EXPECT_EQ(rec.header("Cookie"), cookie);
    EXPECT_EQ(rec.header("Origin"), s.acceptor.http_base());
    EXPECT_EQ(rec.header("Connection"), "Upgrade");
    EXPECT_EQ(rec.header("Upgrade"), "websocket");
    EXPECT_EQ(rec.header("Sec-WebSocket-Version"), "13");
    std::string key = rec.header("Sec-WebSocket-Key");
    // A 16-byte nonce in base64 is 24 characters and ends in two '=' padding characters.
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(key.substr(22), "==");
    // A count of zero shows the client adds no User-Agent of its own.
    EXPECT_EQ(rec.header_count("User-Agent"), 0u);
  }
}

TEST(WsClient, EveryConnectUsesAFreshKey) {
  PushServer s;
  auto req = request_for(s.acceptor.ws_url(), host_of(s.acceptor));
  auto a = WsClient::connect(req);
  // Reusing one request object for both connects shows the key is generated per connect and not
  // stored in the request.
  auto b = WsClient::connect(req);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(s.push.wait_until([](const auto& r) { return r.size() == 2; }));
  auto recs = s.push.connections();
  EXPECT_NE(recs[0].header("Sec-WebSocket-Key"), recs[1].header("Sec-WebSocket-Key"));
}

TEST(WsClient, BuildRejectsBadUrlsAndHeaderValues) {
  struct Case {
    std::string url;
    WsHeaders headers;
  };
  // In order: a non-ws scheme, no scheme, an empty host, port 0, a port above 65535, a non-numeric
  // port, a space in the host, user info, CRLF in a header value, a NUL in a value (the length-3
  // constructor keeps it), and a space in a header name.
  const std::vector<Case> cases = {
      {"http://example.com/x", {}},
      {"example.com/x", {}},
      {"ws:///path", {}},
      {"ws://host:0/", {}},
      {"ws://host:70000/", {}},
      {"ws://host:12a/", {}},
      {"ws://ho st/", {}},
      {"ws://user@host/", {}},
      {"ws://host/", {{"Cookie", "a=1\r\nX-Evil: 1"}}},
      {"ws://host/", {{"Cookie", std::string("a\0b", 3)}}},
      {"ws://host/", {{"Bad Name", "v"}}},
  };
  for (const auto& c : cases) {
    auto r = build_ws_request(c.url, "host", c.headers);
    EXPECT_FALSE(r.has_value()) << c.url;
  }
  // wss sets tls, the port is split from the host, and the path and query are kept together as the
  // target.
  auto ok = build_ws_request("wss://host.example:8443/base/client/connector?a=b", "host.example:8443", {});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->tls);
  EXPECT_EQ(ok->host, "host.example");
  EXPECT_EQ(ok->port, "8443");
  EXPECT_EQ(ok->target, "/base/client/connector?a=b");
  // With no port and no path, ws defaults to port "80" and target "/".
  auto plain = build_ws_request("ws://host.example", "host.example", {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->port, "80");
  EXPECT_EQ(plain->target, "/");
}

// Answers /hop<N> with a redirect to /hop<N-1> (or to `final_location` from /hop1) and hands
// /hop0 to the push side.
struct RedirectServer {
  FakePush push;
  std::string final_location;
  UpgradeAcceptor acceptor{[this](UpgradeRequest up) { handle(std::move(up)); }};
  ~RedirectServer() {
    push.stop();
    acceptor.stop();
  }
  void handle(UpgradeRequest up) {
    std::string target(up.request.target());
    if (target == "/hop0") return push.handle(std::move(up));
    // substr(4) skips "/hop", so "/hop3" gives 3; any other target makes stoi throw, which the
    // acceptor's connection thread catches.
    int n = std::stoi(target.substr(4));
    // 302 Found over HTTP/1.1, since Beast encodes the version as 11.
    http::response<http::string_body> res{http::status::found, 11};
    // Only /hop1 uses final_location, and only when it is set; every other hop gets a relative
    // location.
    res.set(http::field::location, n == 1 && !final_location.empty() ? final_location : "/hop" + std::to_string(n - 1));
    // Sets Content-Length for the empty body so the client knows where the response ends.
    res.prepare_payload();
    boost::beast::error_code ec;
    http::write(up.socket, res, ec);
  }
};

TEST(WsClient, FollowsUpToThreeRedirectsWithTheSameHeaders) {
  RedirectServer s;
  WsHeaders headers{{"Cookie", "s=1"}, {"Origin", "http://origin"}};
  // /hop3 to /hop2 to /hop1 to /hop0 is three redirects, the most allowed.
  auto three = WsClient::connect(request_for(s.acceptor.ws_url("/hop3"), host_of(s.acceptor), headers));
  ASSERT_TRUE(three.has_value()) << three.error().message;
  ASSERT_TRUE(s.push.wait_until([](const auto& r) { return r.size() == 1; }));
  auto rec = s.push.connections()[0];
  EXPECT_EQ(rec.target, "/hop0");
  EXPECT_EQ(rec.header("Cookie"), "s=1");
  EXPECT_EQ(rec.header("Origin"), "http://origin");
  // Host is still the original authority after three hops.
  EXPECT_EQ(rec.header("Host"), host_of(s.acceptor));

  // /hop4 needs four redirects; connection_count staying at 1 shows /hop0 was never reached a
  // second time.
  auto four = WsClient::connect(request_for(s.acceptor.ws_url("/hop4"), host_of(s.acceptor), headers));
  ASSERT_FALSE(four.has_value());
  EXPECT_EQ(four.error().message, "too many redirects");
  EXPECT_EQ(s.push.connection_count(), 1u);
}

TEST(WsClient, RefusesRedirectsThatLeaveTheHost) {
  RedirectServer s;
  s.final_location = "ws://localhost:" + std::to_string(s.acceptor.port()) + "/hop0";
  auto r = WsClient::connect(request_for(s.acceptor.ws_url("/hop1"), host_of(s.acceptor), {{"Cookie", "s=1"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "redirect to another host refused");
  EXPECT_EQ(s.push.connection_count(), 0u);

  // An absolute http:// location on the same host is followed as ws://.
  s.final_location = s.acceptor.http_base() + "/hop0";
  auto ok = WsClient::connect(request_for(s.acceptor.ws_url("/hop1"), host_of(s.acceptor)));
  EXPECT_TRUE(ok.has_value());
}

TEST(WsClient, ConnectFailuresAreErrorsWithTheClientText) {
  // An upgrade answered with 404.
  UpgradeAcceptor not_found([](UpgradeRequest up) {
    http::response<http::string_body> res{http::status::not_found, 11};
    res.body() = "no";
    res.prepare_payload();
    boost::beast::error_code ec;
    http::write(up.socket, res, ec);
  });
  auto r404 = WsClient::connect(request_for(not_found.ws_url(), host_of(not_found)));
  ASSERT_FALSE(r404.has_value());
  // The message format is "upgrade refused: HTTP <code> <reason>".
  EXPECT_EQ(r404.error().message, "upgrade refused: HTTP 404 Not Found");

  // TLS against a plain server fails in the TLS handshake.
  PushServer plain;
  // wss against the plain push server; the 5s time-out bounds the failed TLS handshake, and only
  // failure is checked, not its text.
  auto tls = WsClient::connect(
      request_for("wss://127.0.0.1:" + std::to_string(plain.acceptor.port()) + "/", host_of(plain.acceptor)),
      options_with([](WsOptions& o) { o.connect_timeout = 5s; }));
  EXPECT_FALSE(tls.has_value());

  // Nobody listening.
  unsigned short port = not_found.port();
  // stop() closes the acceptor, so a connect to the same port is refused.
  not_found.stop();
  auto refused = WsClient::connect(request_for("ws://127.0.0.1:" + std::to_string(port) + "/", "x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().message.empty());
  // display() prefixes the WebSocket error's message with "WebSocket error: ".
  EXPECT_EQ(broker_error_from_ws(refused.error()).display(), "WebSocket error: " + refused.error().message);
}

// The connect's time-out bounds the whole connect, a slow name look-up included.
TEST(WsClient, ConnectTimeOutBoundsNameResolution) {
  PushServer s;
  const std::string url = "ws://platform.test:" + std::to_string(s.acceptor.port()) + "/";
  // The resolver blocks for up to 10s unless released, while connect is given 200ms; set_value
  // afterwards lets a still-blocked resolver return.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  WsOptions options;
  options.connect_timeout = 200ms;
  options.resolve = [released](const std::string&, const std::string&) -> tl::expected<std::vector<std::string>, std::string> {
    released.wait_for(10s);
    return std::vector<std::string>{"127.0.0.1"};
  };
  const auto started = std::chrono::steady_clock::now();
  auto slow = WsClient::connect(request_for(url, "platform.test"), options);
  const auto took = std::chrono::steady_clock::now() - started;
  release->set_value();
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().message, "name resolution timed out");
  // 3s is well above the 200ms time-out and well below the 10s block, so passing shows the
  // time-out cut the look-up short.
  EXPECT_LT(took, 3s);

  // A look-up that answers in time: the connect goes to the address it gave, or fails with its text.
  options.connect_timeout = 10s;
  options.resolve = [](const std::string& host, const std::string& port) -> tl::expected<std::vector<std::string>, std::string> {
    // The fake resolver knows only platform.test, and its error string is expected back unchanged
    // as the connect error.
    if (host != "platform.test" || port.empty()) return tl::unexpected(std::string("unknown host"));
    return std::vector<std::string>{"127.0.0.1"};
  };
  EXPECT_TRUE(WsClient::connect(request_for(url, "platform.test"), options).has_value());
  auto unknown = WsClient::connect(request_for("ws://elsewhere.test/", "elsewhere.test"), options);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown host");
}

// Completes the handshake, then writes a text frame in two halves with a pause the test controls.
TEST(WsClient, ReadTimeOutKeepsAHalfReceivedMessage) {
  std::promise<void> second_half;
  auto second_half_ready = second_half.get_future().share();
  std::promise<void> done;
  auto done_ready = done.get_future().share();
  const std::string payload(100, 'p');
  UpgradeAcceptor acceptor([&](UpgradeRequest up) {
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(up.socket));
    boost::beast::error_code ec;
    ws.accept(up.request, ec);
    if (ec) return;
    std::string frame;
    // 0x81 is the WebSocket FIN bit with the text opcode.
    frame += static_cast<char>(0x81);
    // A length of 100 fits the 7-bit field, so it is one byte with the mask bit clear, as
    // server-to-client frames are unmasked.
    frame += static_cast<char>(payload.size());
    frame += payload;
    // The first 40 bytes are the 2 header bytes and 38 payload bytes, leaving 62 for the second
    // write.
    boost::asio::write(ws.next_layer(), boost::asio::buffer(frame.data(), 40), ec);
    second_half_ready.wait();
    boost::asio::write(ws.next_layer(), boost::asio::buffer(frame.data() + 40, frame.size() - 40), ec);
    // Keeps the server side open until the test has finished reading.
    done_ready.wait();
  });
  auto client = WsClient::connect(request_for(acceptor.ws_url(), host_of(acceptor)));
  ASSERT_TRUE(client.has_value());
  client->set_read_timeout(30ms);
  EXPECT_EQ(client->read().kind, WsMessageKind::Timeout);
  // Two time-outs in a row while half a frame is buffered, then a full read of all 100 bytes, show
  // that a time-out does not discard partial data.
  EXPECT_EQ(client->read().kind, WsMessageKind::Timeout);
  second_half.set_value();
  client->set_read_timeout(10s);
  WsMessage m = client->read();
  EXPECT_EQ(m.kind, WsMessageKind::Text);
  EXPECT_EQ(m.data, payload);
  done.set_value();
}

TEST(WsClient, MessagesUpToSixteenMebibytesAreReadLargerOnesFail) {
  // 16 MiB is 16777216 bytes; cap + 1 must produce Error and leave the client closed.
  const std::size_t cap = 16u * 1024 * 1024;
  for (std::size_t size : {cap, cap + 1}) {
    PushServer s;
    s.push.set_default_script(PushScript{{PushStep::text(std::string(size, 'a'))}});
    auto client = WsClient::connect(request_for(s.acceptor.ws_url(), host_of(s.acceptor)));
    ASSERT_TRUE(client.has_value());
    // A generous time-out, since the transfer is large.
    client->set_read_timeout(20s);
    WsMessage m = client->read();
    if (size == cap) {
      EXPECT_EQ(m.kind, WsMessageKind::Text);
      EXPECT_EQ(m.data.size(), cap);
    } else {
      EXPECT_EQ(m.kind, WsMessageKind::Error);
      EXPECT_FALSE(client->is_open());
    }
  }
}

TEST(WsClient, PingIsReportedAndAnsweredWithTheSamePayload) {
  PushServer s;
  // The client reports the ping to the caller, and a Pong with the same payload must be the first
  // thing the server receives.
  s.push.set_default_script(PushScript{{PushStep::ping("hb-1"), PushStep::text("after")}});
  auto client = WsClient::connect(request_for(s.acceptor.ws_url(), host_of(s.acceptor)));
  ASSERT_TRUE(client.has_value());
  client->set_read_timeout(10s);
  WsMessage ping = client->read();
  EXPECT_EQ(ping.kind, WsMessageKind::Ping);
  EXPECT_EQ(ping.data, "hb-1");
  WsMessage text = client->read();
  EXPECT_EQ(text.kind, WsMessageKind::Text);
  EXPECT_EQ(text.data, "after");
  ASSERT_TRUE(s.push.wait_until([](const auto& r) {
    return !r.empty() && !r[0].received.empty() && r[0].received[0].kind == testing::PushClientMessage::Kind::Pong;
  }));
  EXPECT_EQ(s.push.connections()[0].received[0].data, "hb-1");
}

TEST(WsClient, WriteToAPeerThatStopsReadingFailsAndFailsTheSocket) {
  PushServer s;
  // read_client=false makes the server stop reading, so socket buffers fill and writes stall.
  s.push.set_default_script(PushScript{{}, /*read_client=*/false});
  auto client =
      WsClient::connect(request_for(s.acceptor.ws_url(), host_of(s.acceptor)), options_with([](WsOptions& o) { o.write_timeout = 200ms; }));
  ASSERT_TRUE(client.has_value());
  const std::string chunk(4u * 1024 * 1024, 'w');
  // A default-constructed expected<void> holds a value, so the loop runs at least once; 64 chunks
  // of 4 MiB cap the attempts at 256 MiB.
  tl::expected<void, WsError> sent;
  int attempts = 0;
  while (sent && attempts < 64) {
    sent = client->send_text(chunk);
    ++attempts;
  }
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().message, "write timed out: the peer is not reading");
  EXPECT_FALSE(client->is_open());
  // After the write failure, read reports Error at once instead of blocking.
  EXPECT_EQ(client->read().kind, WsMessageKind::Error);
}

TEST(WsClient, SendsTextAndClosesWithoutACode) {
  PushServer s;
  auto client = WsClient::connect(request_for(s.acceptor.ws_url(), host_of(s.acceptor)));
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE(client->send_text("X").has_value());
  client->close();
  EXPECT_FALSE(client->is_open());
  ASSERT_TRUE(s.push.wait_until([](const auto& r) { return r.size() == 1 && r[0].received.size() == 2; }));
  auto rec = s.push.connections()[0];
  EXPECT_EQ(rec.received[0].kind, testing::PushClientMessage::Kind::Text);
  EXPECT_EQ(rec.received[0].data, "X");
  EXPECT_EQ(rec.received[1].kind, testing::PushClientMessage::Kind::Close);
  // An empty close payload means close() sent no status code.
  EXPECT_EQ(rec.received[1].data, "");
  // Sending after close() fails.
  EXPECT_FALSE(client->send_text("late").has_value());
}

TEST(WsClient, ServerCloseEndsTheStream) {
  PushServer s;
  s.push.set_default_script(PushScript{{PushStep::text("one"), PushStep::close()}});
  auto client = WsClient::connect(request_for(s.acceptor.ws_url(), host_of(s.acceptor)));
  ASSERT_TRUE(client.has_value());
  client->set_read_timeout(10s);
  EXPECT_EQ(client->read().data, "one");
  // The server's close frame is reported as Close, and after it the client is closed, so further
  // reads give Error and sends fail.
  EXPECT_EQ(client->read().kind, WsMessageKind::Close);
  EXPECT_FALSE(client->is_open());
  EXPECT_EQ(client->read().kind, WsMessageKind::Error);
  EXPECT_FALSE(client->send_text("X").has_value());
}

}  // namespace
}  // namespace quillmar::net
