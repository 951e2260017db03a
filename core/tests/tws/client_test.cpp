/*
 * Tests TwsClient against FakeTws, an in-process server. The fake replies through handlers
 * registered per request message id with answer(), injects unsolicited messages with push() and
 * push_raw(), and records what each connection sent. The tests cover the handshake across server
 * versions and socket framings, the named start-up failures, and how answers reach the right
 * caller under concurrency. They also cover the serialisation of positions requests, order streams
 * and cancels, and fault handling such as oversized frames, cut frames, undecodable messages and
 * unanswered requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_tws.hpp"
#include "testing/tws_fixtures.hpp"
#include "tws/client.hpp"

namespace quillmar::tws {
namespace {

using namespace std::chrono_literals;
using testing::FakeTws;
using testing::FakeTwsOptions;
using testing::TwsFields;
using testing::TwsStartup;
using testing::TwsWriteMode;
namespace fx = testing::tws_fx;

// Bounds no answer of the fake should reach, even on a loaded machine; tests of the bounds
// themselves set short ones.
ClientOptions quick() {
  ClientOptions o;
  // Twenty seconds is far longer than the fake ever takes, so these bounds only trip when
  // something is really stuck.
  o.startup_timeout = 20s;
  o.request_timeout = 20s;
  return o;
}

// How long a test waits for something the fake has sent.
constexpr auto kArrives = 10s;

std::shared_ptr<TwsClient> connect_ok(const FakeTws& tws, int32_t client_id = 7) {
  auto c = TwsClient::connect(tws.address(), client_id, quick());
  // On failure the expectation prints the client's error text, and nullptr is returned for the
  // caller to assert on.
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().text());
  return c ? *c : nullptr;
}

TEST(TwsClientConnect, HandshakesAtEachVersionWhateverTheFraming) {
  for (int version : {157, 176, 178}) {
    // Whole, byte-by-byte and coalesced writes make the client rebuild frames however the socket
    // splits or merges them.
    for (auto mode : {TwsWriteMode::Whole, TwsWriteMode::ByteByByte, TwsWriteMode::Coalesced}) {
      FakeTwsOptions o;
      o.server_version = version;
      o.write_mode = mode;
      // next_order_id hands out consecutive ids from the server's next valid id, so 500 then 501.
      o.next_valid_id = 500;
      o.managed_accounts = "DU111,DU222";
      FakeTws tws(o);
      auto client = connect_ok(tws, 2001);
      ASSERT_NE(client, nullptr);
      EXPECT_EQ(client->server_version(), version);
      EXPECT_EQ(client->next_order_id(), 500);
      EXPECT_EQ(client->next_order_id(), 501);
      auto accounts = client->managed_accounts();
      ASSERT_TRUE(accounts.has_value());
      EXPECT_EQ(*accounts, (std::vector<std::string>{"DU111", "DU222"}));
      auto conns = tws.connections();
      ASSERT_EQ(conns.size(), 1u);
      // Built with an explicit length of 4 so the trailing null byte stays part of the greeting.
      EXPECT_EQ(conns[0].greeting, std::string("API\0", 4));
      EXPECT_EQ(conns[0].version_range, "v157..178");
      // The first message the fake received is start-API with client id 2001, the same fields
      // encode_start_api(2001) produces.
      EXPECT_EQ(conns[0].received.at(0), (TwsFields{"71", "2", "2001", ""}));
    }
  }
}

TEST(TwsClientConnect, NamesEachStartupFailure) {
  struct Case {
    TwsStartup startup;
    std::string contains;
  };
  for (const auto& c : std::vector<Case>{
           {TwsStartup::DuplicateClientId, "connection reset by TWS during start-up (TWS error 326: Unable to connect "
                                           "as the client id is already in use."},
           {TwsStartup::CloseDuringHandshake, "connection reset by TWS during the handshake"},
           {TwsStartup::Stall, "TWS did not answer the handshake within 300 ms"}}) {
    FakeTwsOptions o;
    o.startup = c.startup;
    FakeTws tws(o);
    ClientOptions options = quick();
    // Only the stall case shortens the start-up bound, so its message can quote 300 ms while the
    // others fail fast on their own.
    if (c.startup == TwsStartup::Stall) options.startup_timeout = 300ms;
    auto client = TwsClient::connect(tws.address(), 1, options);
    ASSERT_FALSE(client.has_value());
    EXPECT_NE(client.error().text().find(c.contains), std::string::npos) << client.error().text();
  }
  // Nothing listening.
  std::string address;
  {
    // The fake is destroyed at the end of this block, leaving an address with nothing listening,
    // so connecting is refused.
    FakeTws gone;
    address = gone.address();
  }
  auto refused = TwsClient::connect(address, 1, quick());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().text().find("Connection refused"), std::string::npos) << refused.error().text();
  // An address without a port fails before any connection is tried.
  EXPECT_FALSE(TwsClient::connect("no-port", 1, quick()).has_value());
}

TEST(TwsClientConnect, RefusesAServerVersionOutsideOurRange) {
  FakeTwsOptions o;
  o.server_version = 151;
  FakeTws tws(o);
  auto client = TwsClient::connect(tws.address(), 1, quick());
  ASSERT_FALSE(client.has_value());
  // 151 is below the lowest supported version 157, so the handshake is refused with both numbers
  // in the text.
  EXPECT_EQ(client.error().text(), "TWS answered with server version 151; this client speaks 157 to 178");
}

TEST(TwsClientRouting, KeepsConcurrentRequestsApart) {
  FakeTws tws;
  // Answer the contract details late, so the symbol search overtakes it.
  tws.answer(9, [](const TwsFields& req) {
    std::this_thread::sleep_for(50ms);
    fx::DetailsSpec spec;
    spec.symbol = "MSFT";
    return std::vector<TwsFields>{fx::contract_data(178, req[2], spec), fx::contract_data_end(req[2])};
  });
  // Echoing req[2], the search pattern, as the symbol and req[1] as the request id lets each
  // caller check it got its own answer.
  tws.answer(81, [](const TwsFields& req) {
    fx::SampleSpec s;
    s.symbol = req[2];
    return std::vector<TwsFields>{fx::symbol_samples(178, req[1], {s})};
  });
  auto client = connect_ok(tws);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  // Threads 0 and 2 ask for contract details, and threads 1 and 3 search for Q1 and Q3. All four
  // must get their own answer, so good reaches 4.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (i % 2 == 0) {
        auto d = client->contract_details({"MSFT", "SMART", "USD"});
        if (d && d->size() == 1 && d->front().contract.symbol == "MSFT") ++good;
      } else {
        std::string q = "Q" + std::to_string(i);
        auto s = client->matching_symbols(q);
        if (s && s->size() == 1 && s->front().contract.symbol == q) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
}

TEST(TwsClientRouting, AnswersARequestErrorWithTwsText) {
  FakeTws tws;
  tws.answer(9, [](const TwsFields& req) {
    // The error names the request's own id, so the client fails that request and formats the code
    // and text as "TWS error 200: ...".
    return std::vector<TwsFields>{fx::error(178, std::stoi(req[2]), 200, "No security definition has been found")};
  });
  auto client = connect_ok(tws);
  auto d = client->contract_details({"ZZZZ", "SMART", "USD"});
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), "TWS error 200: No security definition has been found");
}

TEST(TwsClientRouting, RunsOnePositionsRequestAtATime) {
  FakeTws tws;
  tws.answer(61, [](const TwsFields&) {
    return std::vector<TwsFields>{fx::position("DU111", 1, "AAPL", "10", "100"), fx::position_end()};
  });
  auto client = connect_ok(tws);
  auto first = client->positions();
  auto second = client->positions();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(tws.wait_for(61, 1));
  // The second request waits for the first to be released.
  EXPECT_EQ(second->next(100ms).kind, TwsSubscription::Kind::Timeout);
  EXPECT_EQ(tws.received(61).size(), 1u);
  EXPECT_TRUE(std::holds_alternative<PositionRow>(*first->next(kArrives).item));
  EXPECT_TRUE(std::holds_alternative<PositionEnd>(*first->next(kArrives).item));
  *first = TwsSubscription();
  EXPECT_TRUE(std::holds_alternative<PositionRow>(*second->next(kArrives).item));
  EXPECT_TRUE(tws.wait_for(64, 1));  // cancelPositions for the first
  EXPECT_EQ(tws.received(61).size(), 2u);
}

TEST(TwsClientRouting, SendsOrderMessagesToUpdatesAndCancelsAndEndsStreamsWithTheClient) {
  FakeTws tws;
  auto client = connect_ok(tws);
  auto updates = client->order_updates();
  auto cancel = client->cancel_order(12, "");
  ASSERT_TRUE(updates && cancel);
  // The fake answers the cancel with a Cancelled status of order 12.
  auto c = cancel->next(kArrives);
  ASSERT_EQ(c.kind, TwsSubscription::Kind::Item);
  EXPECT_EQ(std::get<OrderStatus>(*c.item).status, "Cancelled");
  EXPECT_EQ(std::get<OrderStatus>(*updates->next(kArrives).item).order_id, 12);

  // None of these is for order 12. They all reach the order-update stream in the order pushed, and
  // the cancel for 12 stays silent.
  tws.push({fx::open_order(178, {}), fx::error(178, 1, 201, "Order rejected - reason:x"),
            fx::execution(178, 1, "AAPL", "e1", "1", "2"), fx::commission_report("e1", "1")});
  EXPECT_TRUE(std::holds_alternative<OpenOrder>(*updates->next(kArrives).item));
  EXPECT_TRUE(std::holds_alternative<Notice>(*updates->next(kArrives).item));
  EXPECT_TRUE(std::holds_alternative<Execution>(*updates->next(kArrives).item));
  EXPECT_TRUE(std::holds_alternative<CommissionReport>(*updates->next(kArrives).item));
  EXPECT_EQ(cancel->try_next(), std::nullopt);  // order 1 is not order 12

  // Dropping the last client closes the connection and ends every stream.
  client.reset();
  EXPECT_EQ(updates->next(kArrives).kind, TwsSubscription::Kind::Ended);
  EXPECT_TRUE(tws.wait_until([&] { return tws.connections()[0].ended; }));
}

// TWS may push a change between the answers of an all-open-orders fetch, and nothing tells the two
// apart: the fetch gets every open order and status up to its end, and the order-update stream and
// a cancel waiting on one of those orders hear each of them as well, in the same order.
TEST(TwsClientRouting, AFetchGetsItsAnswersAndTheOrderStreamHearsThemToo) {
  FakeTws tws;
  // An empty answer to message 4, the cancel, suppresses the fake's Cancelled reply, so the cancel
  // for order 1 stays open and listens during the fetch.
  tws.answer(4, [](const TwsFields&) { return std::vector<TwsFields>{}; });
  tws.answer(16, [](const TwsFields&) {
    fx::OpenOrderSpec second;
    second.order_id = 2;
    // Four answers and then the end marker, with order 1's statuses around both open orders to
    // mimic changes pushed mid-fetch.
    return std::vector<TwsFields>{fx::order_status(1, "Submitted", "0", "100", "0"), fx::open_order(178, {}),
                                  fx::open_order(178, second), fx::order_status(1, "Filled", "100", "0", "150.2"),
                                  fx::open_order_end()};
  });
  auto client = connect_ok(tws);
  auto updates = client->order_updates();
  // A Marked stream also gets the OpenOrderEnd marker in its sequence, while the plain stream does
  // not.
  auto marked = client->order_updates(TwsClient::FetchEnds::Marked);
  auto cancel = client->cancel_order(1, "");
  ASSERT_TRUE(updates && marked && cancel);
  auto fetch = client->all_open_orders();
  ASSERT_TRUE(fetch.has_value());
  std::vector<Incoming> answers;
  while (true) {
    auto n = fetch->next(kArrives);
    ASSERT_EQ(n.kind, TwsSubscription::Kind::Item);
    // The fetch stops at its end marker, leaving the four answers collected.
    if (std::holds_alternative<OpenOrderEnd>(*n.item)) break;
    answers.push_back(*n.item);
  }
  ASSERT_EQ(answers.size(), 4u);
  // Each stream must hear the same four answers, in the same order as the fetch.
  for (auto* stream : {&*updates, &*marked}) {
    for (const auto& answer : answers) {
      auto heard = stream->next(kArrives);
      ASSERT_EQ(heard.kind, TwsSubscription::Kind::Item);
      EXPECT_TRUE(*heard.item == answer);
    }
  }
  // The cancel for order 1 hears only order 1's messages: both statuses and the open order with id
  // 1, but not the open order with id 2.
  EXPECT_EQ(std::get<OrderStatus>(*cancel->next(kArrives).item).status, "Submitted");
  EXPECT_EQ(std::get<OpenOrder>(*cancel->next(kArrives).item).order_id, 1);
  EXPECT_EQ(std::get<OrderStatus>(*cancel->next(kArrives).item).status, "Filled");

  // The end marker is the fetch's, and a marked stream's in its place: what TWS pushes next is
  // the streams' next update.
  tws.push({fx::order_status(9, "Filled", "1", "0", "2")});
  // The marked stream gets its end marker before the pushed status. The plain stream goes straight
  // to the status.
  auto end = marked->next(kArrives);
  ASSERT_EQ(end.kind, TwsSubscription::Kind::Item);
  EXPECT_TRUE(std::holds_alternative<OpenOrderEnd>(*end.item));
  for (auto* stream : {&*updates, &*marked}) {
    auto pushed = stream->next(kArrives);
    ASSERT_EQ(pushed.kind, TwsSubscription::Kind::Item);
    EXPECT_EQ(std::get<OrderStatus>(*pushed.item).order_id, 9);
  }
}

TEST(TwsClientFaults, EndsTheConnectionOnAnOversizedOrCutFrameButSkipsABadMessage) {
  {
    FakeTws tws;
    auto client = connect_ok(tws);
    auto updates = client->order_updates();
    // Order 1's filled field "x" is not a number, so only that message is dropped and order 2's
    // status still arrives.
    tws.push({fx::order_status(1, "Filled", "x", "0", "0"), fx::order_status(2, "Filled", "1", "0", "1")});
    auto n = updates->next(kArrives);
    ASSERT_EQ(n.kind, TwsSubscription::Kind::Item);
    EXPECT_EQ(std::get<OrderStatus>(*n.item).order_id, 2);  // the bad one was skipped alone
    // A bare four-byte header announcing an oversized length ends the connection, and the end
    // reason must quote the announced size.
    tws.push_raw(std::string("\x7f\xff\xff\xff", 4));
    EXPECT_EQ(updates->next(kArrives).kind, TwsSubscription::Kind::Ended);
    EXPECT_NE(updates->end_reason().find("2147483647"), std::string::npos) << updates->end_reason();
    EXPECT_FALSE(client->connected());
    // Once disconnected, placing an order fails instead of writing to a closed socket.
    EXPECT_FALSE(client->place_order(3, {"AAPL", "SMART", "USD"}, {"BUY", "MKT", 1, {}, "DAY", "DU111"}).has_value());
  }
  {
    FakeTws tws;
    auto client = connect_ok(tws);
    auto updates = client->order_updates();
    // Nine bytes are the four-byte header plus five bytes of payload, a frame cut short.
    tws.push_raw(FakeTws::frame(fx::order_status(2, "Filled", "1", "0", "1")).substr(0, 9));
    // The pause lets the partial frame reach the client before the fake drops the connection, so
    // the reason is the mid-message close.
    std::this_thread::sleep_for(50ms);
    tws.drop();
    EXPECT_EQ(updates->next(kArrives).kind, TwsSubscription::Kind::Ended);
    EXPECT_EQ(updates->end_reason(), "TWS closed the connection in the middle of a message");
  }
}

TEST(TwsClientFaults, BoundsARequestTwsNeverAnswers) {
  FakeTws tws;
  // The empty answer means the search never gets a reply, so only the 200 ms request bound can end
  // it.
  tws.answer(81, [](const TwsFields&) { return std::vector<TwsFields>{}; });
  ClientOptions o = quick();
  o.request_timeout = 200ms;
  auto client = TwsClient::connect(tws.address(), 1, o);
  ASSERT_TRUE(client.has_value());
  auto s = (*client)->matching_symbols("AAPL");
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "TWS did not answer within 200 ms");
}

TEST(TwsClientDefaults, WaitsAreTheRealBounds) {
  ClientOptions o;
  // The real defaults, which quick() raises for tests, are 15 s for start-up and 30 s per request.
  EXPECT_EQ(o.startup_timeout, 15s);
  EXPECT_EQ(o.request_timeout, 30s);
}

}  // namespace
}  // namespace quillmar::tws
