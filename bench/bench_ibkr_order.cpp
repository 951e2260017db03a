// place_order through the Interactive Brokers adapter until the fake TWS has the whole placeOrder
// message (loopback), with p50 and p99; and the TWS decoder's throughput on a stream of open
// orders and order statuses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ibkr/broker.hpp"
#include "testing/fake_tws.hpp"
#include "testing/tws_fixtures.hpp"
#include "tws/client.hpp"
#include "tws/messages.hpp"
#include "tws/wire.hpp"

namespace {

using namespace quillmar;
using Clock = std::chrono::steady_clock;

void BM_PlaceOrderUntilTwsHasIt(benchmark::State& state) {
  testing::FakeTws tws;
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
  int expected = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = broker.place_order("AAPL", "BUY", "LIMIT", 100, 150.25, std::nullopt, "DAY", std::nullopt, std::nullopt);
    ++expected;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return placed >= expected; });
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start);
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    benchmark::DoNotOptimize(reply);
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PlaceOrderUntilTwsHasIt)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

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
