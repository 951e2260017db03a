// The event pump under load: broker events applied to a 1,000-order, 100-position, 500-instrument
// state, the state copied and its "state-update" payload written, per event, through the real
// connect and pump. Quote and order events alternate; the host only takes the payload text.
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

constexpr int kOrders = 1000;
constexpr int kEventsPerRound = 100;

// A journal whose batches are taken off the channel and dropped, as a logger would take them.
struct DrainedJournal {
  DrainedJournal() {
    auto [tx, rx] = make_channel<journal::OrderJournalMessage>();
    sender = std::move(tx);
    drain = std::thread([rx = std::move(rx)]() mutable {
      while (auto m = rx.recv()) {
        if (std::holds_alternative<journal::OrderJournalStop>(*m)) break;
      }
    });
  }
  ~DrainedJournal() {
    sender = Sender<journal::OrderJournalMessage>();
    drain.join();
  }
  Sender<journal::OrderJournalMessage> sender;
  std::thread drain;
};

void BM_PumpQuoteAndOrderEvents(benchmark::State& st) {
  auto host = std::make_shared<CountingHost>();
  auto broker = std::make_shared<testing::FakeBroker>();
  broker->set_lists_from_stream_only(true);
  auto journal = std::make_shared<DrainedJournal>();
  const AppState initial = make_state(kOrders);
  app::AppOptions options;
  options.dxtrade_connect = [&](const Config&) { return broker->connection(initial); };
  options.start_order_logger = [&]() -> tl::expected<journal::OrderJournalSender, std::string> {
    return journal::OrderJournalSender(journal->sender);
  };
  Config config;
  config.broker.base_url = "https://platform.example";
  auto app = std::make_unique<app::Application>(host, config, options);
  if (!call(*app, "connect", "{}").first || !broker->wait_stream_started()) {
    st.SkipWithError("connect failed");
    return;
  }
  const auto [updates_at_start, bytes_at_start] = host->updates_and_bytes();

  size_t expected = updates_at_start;
  int round = 0;
  for (auto _ : st) {
    st.PauseTiming();
    std::vector<BrokerEvent> batch;
    batch.reserve(kEventsPerRound);
    for (int i = 0; i < kEventsPerRound / 2; ++i) {
      PriceQuote q = make_quote(i % kPrices);
      q.bid = *q.bid + round * 0.01;
      batch.emplace_back(events::PriceUpdate{q});
      events::Orders orders{"ACC-1001", initial.orders};
      orders.orders[static_cast<size_t>(i)].status = round % 2 ? "WORKING" : "FILLED";
      batch.emplace_back(std::move(orders));
    }
    ++round;
    st.ResumeTiming();
    for (auto& e : batch) broker->push(std::move(e));
    expected += kEventsPerRound;
    host->wait_updates(expected);
  }
  const auto [updates, bytes] = host->updates_and_bytes();
  st.SetItemsProcessed(static_cast<int64_t>(updates - updates_at_start));
  st.counters["payload_bytes_per_event"] =
      benchmark::Counter(static_cast<double>(bytes - bytes_at_start) / static_cast<double>(updates - updates_at_start));
  (void)call(*app, "disconnect", "{}");
  app.reset();
}
BENCHMARK(BM_PumpQuoteAndOrderEvents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
