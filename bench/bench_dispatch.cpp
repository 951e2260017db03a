// Invoke to reply of place_order through the real dispatcher: the argument binder, the state and
// broker lookups, the blocking job and the answer, with a broker that answers at once. Reports the
// median and the 99th percentile of the round trip.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app_bench_support.hpp"
#include "app_options.hpp"
#include "journal/order_journal.hpp"
#include "model/channel.hpp"
#include "testing/fake_broker.hpp"
#include "trading_state.hpp"

namespace {

using namespace quillmar;
using namespace quillmar::bench;

// Answers place_order at once without logging the call.
class InstantBroker : public testing::FakeBroker {
 public:
  Result<std::string> place_order(std::string_view, std::string_view, std::string_view, double, std::optional<double>,
                                  std::optional<double>, std::string_view, const std::optional<std::string>&,
                                  const std::optional<std::string>&) override {
    return std::string(R"({"orderId":"1"})");
  }
};

void BM_DispatchPlaceOrder(benchmark::State& st) {
  auto host = std::make_shared<CountingHost>();
  auto broker = std::make_shared<InstantBroker>();
  broker->set_lists_from_stream_only(true);
  auto [journal_tx, journal_rx] = make_channel<journal::OrderJournalMessage>();
  const AppState initial = make_state(100);
  app::AppOptions options;
  options.dxtrade_connect = [&](const Config&) { return broker->connection(initial); };
  options.start_order_logger = [&]() -> tl::expected<journal::OrderJournalSender, std::string> {
    return journal::OrderJournalSender(journal_tx);
  };
  Config config;
  config.broker.base_url = "https://platform.example";
  auto app = std::make_unique<app::Application>(host, config, options);
  if (!call(*app, "connect", "{}").first) {
    st.SkipWithError("connect failed");
    return;
  }
  const std::string args =
      R"({"symbol":"sym7","side":"SELL","orderType":"LIMIT","quantity":100,"price":101.5,"stopPrice":null,"tif":"DAY"})";

  std::vector<double> micros;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = call(*app, "place_order", args);
    const auto end = std::chrono::steady_clock::now();
    if (!reply.first) st.SkipWithError(reply.second.c_str());
    const double us = std::chrono::duration<double, std::micro>(end - start).count();
    micros.push_back(us);
    st.SetIterationTime(us / 1e6);
  }
  if (!micros.empty()) {
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
    st.counters["p50_us"] = at(0.50);
    st.counters["p99_us"] = at(0.99);
    st.counters["max_us"] = micros.back();
  }
  (void)call(*app, "disconnect", "{}");
  app.reset();
}
BENCHMARK(BM_DispatchPlaceOrder)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
