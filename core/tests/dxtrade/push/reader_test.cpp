/*
 * Runs the push reader thread against a fake platform over a real socket and checks its behaviour.
 * On quiet reads it sends Heartbeat events and keepalive "X" texts. It delivers events in frame
 * order and answers pings. Its periodic HTTP session refresh merges cookies into the shared jar,
 * and it writes one diagnostic line for each way the stream can end. ReaderFixture connects
 * through connect_push_socket and starts the reader with a cookie jar, an account id and the CSRF
 * and tracking values. ReaderRun owns the returned receiver and worker and shuts the thread down
 * by dropping the receiver and then joining.
 */
#include "dxtrade/push/reader.hpp"

#include <atomic>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "push_net_support.hpp"

namespace quillmar::dxtrade {
namespace {

using namespace std::chrono_literals;
using testing::FakeReply;
using testing::CapturedLines;
using testing::PushClientMessage;
using testing::PushPlatform;
using testing::PushScript;
using testing::PushStep;

// A reader whose timers are all far off unless a test shortens one.
PushReaderOptions quiet_options() {
  PushReaderOptions o;
  // A 20 ms read timeout makes the reader wake often, so Heartbeats arrive quickly. The intervals
  // of an hour or more keep keepalives and refreshes out of the way.
  o.read_timeout = 20ms;
  o.keepalive_interval = 1h;
  o.refresh_interval = 2h;
  o.first_refresh_after = 2h;
  o.refresh_timeout = 5s;
  return o;
}

// A started reader that the test stops on its way out: dropping the receiver ends the thread at
// its next send, and the test waits for that.
struct ReaderRun {
  Receiver<BrokerEvent> events;
  WorkerHandle worker;
  // A moved-from ReaderRun holds a thread that is not joinable, so its destructor skips the join.
  ReaderRun(ReaderRun&&) = default;
  explicit ReaderRun(EventStream s) : events(std::move(s.events)), worker(std::move(s.worker)) {}
  ~ReaderRun() {
    // The receiver must be dropped before the join: while it is alive the reader keeps sending and
    // the join would never return.
    events = Receiver<BrokerEvent>();
    if (worker.thread().joinable()) worker.thread().join();
  }
};

struct ReaderFixture {
  PushPlatform platform;
  // The jar starts with JSESSIONID "s1", which the refresh test expects in the request's Cookie
  // header and, when no cookie is set, afterwards.
  SharedCookieJar jar = make_shared_cookie_jar({{"JSESSIONID", "s1"}});
  std::shared_ptr<SharedAccountId> account = std::make_shared<SharedAccountId>(std::string("A1"));

  PushSocket open_socket() {
    // Zero waits for both connect phases give a socket without a drain period.
    auto conn = connect_push_socket(platform.base_url(), "", testing::fast_connect_options(0ms, 0ms));
    EXPECT_TRUE(conn.has_value());
    // On a failed connect the failure is recorded and a default PushSocket is returned.
    return conn ? std::move(conn->socket) : PushSocket();
  }

  ReaderRun start(const PushReaderOptions& options, PushSocket socket) {
    return start(options, std::make_shared<PushLink>(std::move(socket)));
  }
  ReaderRun start(const PushReaderOptions& options, std::shared_ptr<PushLink> link) {
    // "csrf-1" and "track-1" are the values the refresh test expects back as the X-CSRF-Token and
    // X-Atmosphere-tracking-id headers.
    auto stream = start_push_reader(std::move(link), platform.base_url(), "csrf-1", "track-1", jar, account, options);
    EXPECT_TRUE(stream.has_value());
    return ReaderRun(std::move(*stream));
  }
  ReaderRun start(const PushReaderOptions& options) { return start(options, open_socket()); }
};

// The next event that is not a Heartbeat, or nullopt when the channel closed.
std::optional<BrokerEvent> next_event(ReaderRun& s) {
  for (;;) {
    auto r = s.events.recv_timeout(20s);
    // A timeout and a closed channel both end the wait with nullopt.
    if (r.status != RecvStatus::Value) return std::nullopt;
    if (!std::holds_alternative<events::Heartbeat>(*r.value)) return std::move(r.value);
  }
}

// Waits until the channel closes (the thread has ended).
bool wait_closed(ReaderRun& s) {
  // Up to 2000 receives of 20 s each, with values discarded until the channel reports Closed.
  for (int i = 0; i < 2000; ++i) {
    auto r = s.events.recv_timeout(20s);
    if (r.status == RecvStatus::Closed) return true;
  }
  return false;
}

TEST(PushReader, QuietSocketGivesHeartbeatsAndKeepAlives) {
  ReaderFixture f;
  auto options = quiet_options();
  // With keepalives every 30 ms, at least two texts reach the platform, and every one must be "X".
  options.keepalive_interval = 30ms;
  auto stream = f.start(options);
  auto first = stream.events.recv_timeout(20s);
  ASSERT_EQ(first.status, RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<events::Heartbeat>(*first.value));
  ASSERT_TRUE(f.platform.push.wait_until([](const auto& r) { return r.size() == 1 && r[0].texts().size() >= 2; }));
  for (const auto& t : f.platform.push.connections()[0].texts()) EXPECT_EQ(t, "X");
}

TEST(PushReader, FrameWithSeveralMessagesGivesTheirEventsInOrder) {
  ReaderFixture f;
  auto stream = f.start(quiet_options());
  ASSERT_TRUE(f.platform.push.wait_open());
  std::string quotes = testing::push_envelope(
      "QUOTE", nullptr, nlohmann::json::array({{{"symbol", "AAPL"}, {"bid", 1.5}}, {{"symbol", "MSFT"}, {"ask", 2.5}}}));
  // Three envelopes in one frame give four events: the orders, one PriceUpdate per quote item in
  // list order, and the metrics.
  ASSERT_TRUE(f.platform.push.push_text(testing::push_multi_frame(
      {testing::orders_envelope("A1", {"7"}), quotes, testing::metrics_envelope("A1", 10.0)})));
  auto e1 = next_event(stream);
  auto e2 = next_event(stream);
  auto e3 = next_event(stream);
  auto e4 = next_event(stream);
  ASSERT_TRUE(e1 && e2 && e3 && e4);
  ASSERT_TRUE(std::holds_alternative<events::Orders>(*e1));
  EXPECT_EQ(std::get<events::Orders>(*e1).orders.items().at(0).order_id, "7");
  ASSERT_TRUE(std::holds_alternative<events::PriceUpdate>(*e2));
  EXPECT_EQ(std::get<events::PriceUpdate>(*e2).quote.symbol, "AAPL");
  ASSERT_TRUE(std::holds_alternative<events::PriceUpdate>(*e3));
  EXPECT_EQ(std::get<events::PriceUpdate>(*e3).quote.symbol, "MSFT");
  EXPECT_TRUE(std::holds_alternative<events::AccountMetrics>(*e4));
}

TEST(PushReader, PingIsAnsweredOnceWithItsPayload) {
  ReaderFixture f;
  auto stream = f.start(quiet_options());
  ASSERT_TRUE(f.platform.push.wait_open());
  // The ping goes out before an ORDERS frame. Receiving the orders event shows the reader has read
  // past the ping. With keepalives an hour apart, the Pong is the only client message.
  ASSERT_TRUE(f.platform.push.push_ping("beat-7"));
  ASSERT_TRUE(f.platform.push.push_text(testing::push_frame(testing::orders_envelope("A1", {}))));
  ASSERT_TRUE(next_event(stream).has_value());
  ASSERT_TRUE(f.platform.push.wait_until([](const auto& r) { return !r[0].received.empty(); }));
  auto received = f.platform.push.connections()[0].received;
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].kind, PushClientMessage::Kind::Pong);
  EXPECT_EQ(received[0].data, "beat-7");
}

TEST(PushReader, CloseFrameEndsTheStreamWithItsLine) {
  CapturedLines lines;
  ReaderFixture f;
  auto stream = f.start(quiet_options());
  ASSERT_TRUE(f.platform.push.wait_open());
  ASSERT_TRUE(f.platform.push.push_close());
  ASSERT_TRUE(wait_closed(stream));
  // Exactly one line is expected, with no error line alongside it.
  EXPECT_EQ(lines.raw(), std::vector<std::string>{"[ws] Server sent Close frame \u2014 stream ending"});
}

TEST(PushReader, StreamErrorsEndTheStreamWithTheirLine) {
  // The platform goes away mid-stream.
  {
    CapturedLines lines;
    ReaderFixture f;
    auto stream = f.start(quiet_options());
    ASSERT_TRUE(f.platform.push.wait_open());
    // The fake platform goes away while the reader is blocked on reads. rfind with position 0
    // checks only the line's prefix.
    f.platform.push.stop();
    ASSERT_TRUE(wait_closed(stream));
    auto all = lines.raw();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rfind("[ws] Stream error (closing): ", 0), 0u) << all[0];
  }
  // A socket the platform closed during the connect's drain: no event at all.
  {
    CapturedLines lines;
    ReaderFixture f;
    // The platform closes as soon as the socket opens. The 5 s first phase lets the connect drain
    // that close, so the reader's first read fails before any Heartbeat is sent.
    f.platform.push.set_default_script(PushScript{{PushStep::close()}});
    auto conn = connect_push_socket(f.platform.base_url(), "", testing::fast_connect_options(5s, 0ms));
    ASSERT_TRUE(conn.has_value());
    auto stream = f.start(quiet_options(), std::move(conn->socket));
    auto r = stream.events.recv_timeout(20s);
    EXPECT_EQ(r.status, RecvStatus::Closed);
    auto all = lines.raw();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].rfind("[ws] Stream error (closing): ", 0), 0u) << all[0];
  }
}

TEST(PushReader, DroppedReceiverEndsTheThreadWithoutALine) {
  CapturedLines lines;
  ReaderFixture f;
  auto stream = f.start(quiet_options());
  ASSERT_TRUE(f.platform.push.wait_open());
  // Dropping the receiver alone ends the thread, without a diagnostic line.
  stream.events = Receiver<BrokerEvent>();
  stream.worker.thread().join();
  EXPECT_TRUE(lines.raw().empty());
  // The reader closed its socket.
  ASSERT_TRUE(f.platform.push.wait_until([](const auto& r) { return r[0].ended; }));
}

struct RefreshCase {
  std::string name;
  FakeReply reply;
  // nullopt means no line is expected. An empty string means a connection-failure line whose exact
  // ending is not fixed.
  std::optional<std::string> line;  // without its time stamp
  std::string session_after;
};

TEST(PushReader, SessionRefreshMergesCookiesAndReportsItsOutcome) {
  FakeReply ok_with_cookie = FakeReply::json("{}");
  // Two Set-Cookie headers give "2 Set-Cookie headers merged", counting lang=en, and JSESSIONID
  // becomes "s2".
  ok_with_cookie.set_cookies = {"JSESSIONID=s2; Path=/; HttpOnly", "lang=en"};
  FakeReply unauthorized = FakeReply::json(R"({"error":"expired"})", 401);
  // Even with Max-Age=0, the jar takes the new JSESSIONID "s3", and the failure line reports that
  // cookies were updated.
  unauthorized.set_cookies = {"JSESSIONID=s3; Max-Age=0"};
  FakeReply unauthorized_plain = FakeReply::json("{}", 401);
  FakeReply dropped;
  // The server drops the connection without a reply, so the refresh fails with a connection or
  // timeout line and the jar keeps "s1".
  dropped.drop_connection = true;
  const std::vector<RefreshCase> cases = {
      {"200 with cookies", ok_with_cookie, "[ws] HTTP session refresh: 2 Set-Cookie headers merged", "s2"},
      {"200 without cookies", FakeReply::json("{}"), std::nullopt, "s1"},
      {"401 with a cookie", unauthorized, "[ws] HTTP session refresh FAILED: HTTP 401 (cookies updated: true)", "s3"},
      {"401 without cookies", unauthorized_plain, "[ws] HTTP session refresh FAILED: HTTP 401 (cookies updated: false)",
       "s1"},
      {"no answer", dropped, "", "s1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLines lines;
    ReaderFixture f;
    f.platform.http.set_default("GET", "/api/users/settings", c.reply);
    auto options = quiet_options();
    // A zero first-refresh delay makes the first pass after start send the refresh.
    options.first_refresh_after = 0ms;  // the first pass refreshes
    auto stream = f.start(options);
    // The reader's next pass after the refresh sends a Heartbeat: wait for two.
    ASSERT_EQ(stream.events.recv_timeout(20s).status, RecvStatus::Value);
    // Receives events until the refresh request appears, at most 2000 times. The two further
    // receives below then make sure the refresh pass finished and wrote its line.
    for (int i = 0; i < 2000 && f.platform.http.requests_to("GET", "/api/users/settings").empty(); ++i) {
      ASSERT_EQ(stream.events.recv_timeout(20s).status, RecvStatus::Value);
    }
    ASSERT_EQ(stream.events.recv_timeout(20s).status, RecvStatus::Value);
    ASSERT_EQ(stream.events.recv_timeout(20s).status, RecvStatus::Value);

    auto sent = f.platform.http.requests_to("GET", "/api/users/settings");
    ASSERT_EQ(sent.size(), 1u);
    std::vector<std::pair<std::string, std::string>> ours;
    // Headers are kept in the order they were sent, so the comparison also fixes their order.
    for (const auto& h : sent[0].headers) {
      for (const char* name : {"Accept", "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id", "Cookie",
                               "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site"}) {
        if (h.first == name) ours.push_back(h);
      }
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"},
                                                                       {"X-Requested-With", "XMLHttpRequest"},
                                                                       {"X-CSRF-Token", "csrf-1"},
                                                                       {"X-Atmosphere-tracking-id", "track-1"},
                                                                       {"Cookie", "JSESSIONID=s1"},
                                                                       {"Sec-Fetch-Dest", "empty"},
                                                                       {"Sec-Fetch-Mode", "cors"},
                                                                       {"Sec-Fetch-Site", "same-origin"}}));
    {
      // The reader thread writes the jar under this mutex, so reading it here takes the same lock.
      std::lock_guard<std::mutex> lock(f.jar->mutex);
      EXPECT_EQ(f.jar->cookies["JSESSIONID"], c.session_after);
    }
    std::vector<bool> stamped;
    // Lines come back without their time stamps. stamped records whether each one had a stamp, and
    // the refresh line must have one.
    auto all = lines.messages(&stamped);
    if (!c.line) {
      EXPECT_TRUE(all.empty());
    } else {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_TRUE(stamped[0]);
      if (c.line->empty()) {
        EXPECT_EQ(all[0].rfind("[ws] HTTP session refresh FAILED: ", 0), 0u) << all[0];
        EXPECT_NE(all[0].find(" (connection/timeout error)"), std::string::npos) << all[0];
      } else {
        EXPECT_EQ(all[0], *c.line);
      }
    }
  }
}

// The command layer disconnects from a thread of its own while events flow, possibly twice at
// once: the stream ends with one line.
TEST(PushReader, DisconnectFromOtherThreadsWhileEventsFlow) {
  CapturedLines lines;
  ReaderFixture f;
  // The link is shared by the reader and the test, so disconnect can be called from threads other
  // than the reader's.
  auto link = std::make_shared<PushLink>(f.open_socket());
  auto stream = f.start(quiet_options(), link);
  ASSERT_TRUE(f.platform.push.wait_open());
  std::atomic<bool> pushing{true};
  // Floods metrics frames until told to stop or until a push fails, keeping the reader busy while
  // the disconnects land.
  std::thread pusher([&] {
    for (int i = 0; pushing && i < 100000; ++i) {
      if (!f.platform.push.push_text(testing::push_frame(testing::metrics_envelope("A1", i)))) break;
    }
  });
  ASSERT_TRUE(next_event(stream).has_value());
  std::thread a([&] { link->disconnect(); });
  // Two disconnects race on the same link, and the stream must still end with a single line.
  std::thread b([&] { link->disconnect(); });
  a.join();
  b.join();
  // What was queued before the disconnects may still be read; then the stream ends.
  EXPECT_TRUE(wait_closed(stream));
  pushing = false;
  pusher.join();
  // Joins the worker here, so the ReaderRun destructor later finds it not joinable.
  stream.worker.thread().join();
  EXPECT_EQ(lines.raw(), std::vector<std::string>{"[ws] Session disconnected \u2014 stream ending"});
}

TEST(PushReader, RealTimingsAreTheDefaults) {
  PushReaderOptions o;
  // The reader's real defaults: 5 s reads, 15 s keepalives, and a 120 s refresh that first runs
  // after 105 s with a 10 s timeout.
  EXPECT_EQ(o.read_timeout, 5s);
  EXPECT_EQ(o.keepalive_interval, 15s);
  EXPECT_EQ(o.refresh_interval, 120s);
  EXPECT_EQ(o.first_refresh_after, 105s);
  EXPECT_EQ(o.refresh_timeout, 10s);
  PushConnectOptions c;
  EXPECT_EQ(c.first_phase, 12s);
  EXPECT_EQ(c.after_accounts, 3s);
  EXPECT_EQ(c.read_timeout, 15s);
}

TEST(PushReader, StarterSetsTheReadTimeOut) {
  ReaderFixture f;
  auto socket = f.open_socket();
  // The socket arrives with a 15 s read timeout. Only if the reader applies its own 40 ms does a
  // Heartbeat arrive within the 10 s wait below.
  socket.set_read_timeout(15s);
  PushReaderOptions o = quiet_options();
  o.read_timeout = 40ms;
  // A Heartbeat arrives long before the connect's 15 s.
  auto stream = f.start(o, std::move(socket));
  auto r = stream.events.recv_timeout(10s);
  ASSERT_EQ(r.status, RecvStatus::Value);
  EXPECT_TRUE(std::holds_alternative<events::Heartbeat>(*r.value));
}

}  // namespace
}  // namespace quillmar::dxtrade
