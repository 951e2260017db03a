// place_order through the Interactive Brokers adapter until the fake TWS has the whole placeOrder
// message (loopback), with p50 and p99, beside its reference: the same message written on a bare
// loopback TCP socket until a reading thread has it whole; and the TWS decoder's throughput on a
// stream of open orders and order statuses. The fake runs with and without keeping each message it
// receives (fake_records:1 and 0): keeping them grows its record by megabytes, whose allocations
// and page faults fall inside the measured time though no client pays them.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ibkr/broker.hpp"
#include "ibkr/mappings.hpp"
#include "testing/fake_tws.hpp"
#include "testing/tws_fixtures.hpp"
#include "tws/client.hpp"
#include "tws/encode.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

void report_percentiles(benchmark::State& state, std::vector<double>& micros, const std::string& prefix = "") {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters[prefix + "p50_us"] = micros[micros.size() / 2];
  state.counters[prefix + "p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

void BM_PlaceOrderUntilTwsHasIt(benchmark::State& state) {
  testing::FakeTwsOptions options;
  options.keep_received = state.range(0) == 1;
  testing::FakeTws tws(options);
  std::mutex m;
  std::condition_variable cv;
  int placed = 0;
  tws.on_message([&](const testing::TwsFields& f) {
    if (f.empty() || f[0] != "3") return;
    {
      std::lock_guard<std::mutex> lock(m);
      ++placed;
    }
    cv.notify_one();
  });
  auto client = tws::TwsClient::connect(tws.address(), 1);
  if (!client) {
    state.SkipWithError(client.error().text().c_str());
    return;
  }
  ibkr::IbkrBroker broker(std::make_shared<std::atomic<bool>>(false), *client, "DU111");
  std::vector<double> micros;
  std::vector<double> returned;  // until place_order returns: the client's own share
  returned.reserve(5000);
  int expected = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = broker.place_order("AAPL", "BUY", "LIMIT", 100, 150.25, std::nullopt, "DAY", std::nullopt, std::nullopt);
    returned.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1e6);
    ++expected;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return placed >= expected; });
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    benchmark::DoNotOptimize(reply);
  }
  report_percentiles(state, micros);
  report_percentiles(state, returned, "returned_");
}
BENCHMARK(BM_PlaceOrderUntilTwsHasIt)->ArgName("fake_records")->Arg(1)->Arg(0)->UseManualTime()->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

// The framed placeOrder message that place_order above writes, with a four-digit order id as most
// of its 5,000 have.
std::string placed_frame() {
  tws::OrderRequest order;
  order.action = "BUY";
  order.order_type = "LMT";
  order.total_quantity = 100;
  order.limit_price = 150.25;
  order.tif = "DAY";
  order.account = "DU111";
  auto frame = tws::encode_place_order(testing::FakeTwsOptions{}.server_version, 1000, ibkr::stock_contract("AAPL"), order);
  return frame ? *frame : std::string();
}

// The reference: one write of that message on a connected loopback TCP socket (no delay, as the
// client's) until a thread blocked in read has all of it and wakes the writer, as the fake TWS does.
void BM_BareSocketRoundTrip(benchmark::State& state) {
  const std::string message = placed_frame();
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (message.empty() || listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    state.SkipWithError("no loopback socket");
    return;
  }
  const int writer = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(writer, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  const int reader = ::accept(listener, nullptr, nullptr);
  const int one = 1;
  ::setsockopt(writer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::mutex m;
  std::condition_variable cv;
  int received = 0;
  std::thread reading([&] {
    std::vector<char> buf(64 * 1024);
    size_t have = 0;
    for (;;) {
      const ssize_t n = ::read(reader, buf.data(), buf.size());
      if (n <= 0) return;
      have += static_cast<size_t>(n);
      int whole = 0;
      for (; have >= message.size(); have -= message.size()) ++whole;
      if (whole == 0) continue;
      {
        std::lock_guard<std::mutex> lock(m);
        received += whole;
      }
      cv.notify_one();
    }
  });
  std::vector<double> micros;
  int expected = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (::write(writer, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
      state.SkipWithError("short write");
      break;
    }
    ++expected;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return received >= expected; });
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
  }
  ::shutdown(writer, SHUT_RDWR);
  reading.join();
  ::close(writer);
  ::close(reader);
  ::close(listener);
  state.counters["message_bytes"] = static_cast<double>(message.size());
  report_percentiles(state, micros);
}
BENCHMARK(BM_BareSocketRoundTrip)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

void BM_DecodeOrderStream(benchmark::State& state) {
  std::string stream;
  for (int i = 0; i < 500; ++i) {
    testing::tws_fx::OpenOrderSpec spec;
    spec.order_id = i;
    stream += testing::FakeTws::frame(testing::tws_fx::open_order(178, spec));
    stream += testing::FakeTws::frame(testing::tws_fx::order_status(i, "Submitted", "0", "100", "0"));
  }
  size_t decoded = 0;
  for (auto _ : state) {
    tws::FrameDecoder decoder;
    // Reads of a socket-sized chunk at a time.
    for (size_t at = 0; at < stream.size(); at += 64 * 1024) {
      decoder.feed(std::string_view(stream).substr(at, 64 * 1024));
      while (true) {
        auto frame = decoder.next();
        if (!frame || !*frame) break;
        auto m = tws::decode_message(178, **frame);
        decoded += m && *m ? 1 : 0;
      }
    }
  }
  benchmark::DoNotOptimize(decoded);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["msgs"] = benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeOrderStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
