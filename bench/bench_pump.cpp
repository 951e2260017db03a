// The event pump under load: broker events applied to a state of 100, 1,000 or 10,000 orders, 100
// positions and 500 instruments, and its "state-update" payload written from the stored state under
// its lock, per event, through the real connect and pump (each Orders event also goes to a journal
// that takes its batches off the channel). Quote and order events alternate; the host only takes
// the payload text. The floor beside it writes the whole state's payload once per event, as a pump
// that kept no member's text would have to.
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "app_bench_support.hpp"
#include "app_options.hpp"
#include "journal/order_journal.hpp"
#include "json/writer.hpp"
#include "model/channel.hpp"
#include "state/snapshot.hpp"
#include "testing/fake_broker.hpp"
#include "trading_state.hpp"

namespace {

using namespace quillmar;
using namespace quillmar::bench;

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
  const AppState initial = make_state(static_cast<int>(st.range(0)));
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
      std::vector<Order> orders = initial.orders.items();
      orders[static_cast<size_t>(i)].status = round % 2 ? "WORKING" : "FILLED";
      batch.emplace_back(events::Orders{"ACC-1001", std::move(orders)});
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
BENCHMARK(BM_PumpQuoteAndOrderEvents)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: the whole state's "state-update" payload written once per event into a reused buffer.
void BM_WholeStateWritePerEvent(benchmark::State& st) {
  const AppState state = make_state(static_cast<int>(st.range(0)));
  std::string payload;
  size_t bytes = 0;
  for (auto _ : st) {
    for (int i = 0; i < kEventsPerRound; ++i) {
      payload.clear();
      json::Writer w(payload);
      w.begin_object();
      w.key("state");
      write_app_state_json(state, w);
      w.end_object();
      bytes += payload.size();
      benchmark::DoNotOptimize(payload.data());
    }
  }
  const auto events = st.iterations() * kEventsPerRound;
  st.SetItemsProcessed(events);
  st.counters["payload_bytes_per_event"] = benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(events));
}
BENCHMARK(BM_WholeStateWritePerEvent)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
