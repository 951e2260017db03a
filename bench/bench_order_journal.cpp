// The order journal: what a producer pays to hand a batch over (order_journal_feed), and how fast
// the order-logger turns batches into committed rows, one commit per insert as the logger writes,
// next to the same inserts grouped in one transaction per batch. The databases lie in a temporary
// folder of the system's temporary directory when that is on the disk of this program (as the
// settings folder would be), else of /var/tmp; never on a tmpfs, which would hide the cost of the
// disk. The folder and its disk are printed in the context and the folder is removed after.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "journal/order_journal.hpp"
#include "journal/order_store.hpp"
#include "journal/sqlite.hpp"
#include "model/channel.hpp"
#include "platform/stderr.hpp"
#include "trading_state.hpp"

namespace {

using namespace quillmar;
using namespace quillmar::journal;
using quillmar::bench::make_order;
namespace fs = std::filesystem;

fs::path g_dir;

std::vector<Order> batch(int size, int64_t version) {
  std::vector<Order> out;
  out.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) {
    out.push_back(make_order(i));
    out.back().version = version;
  }
  return out;
}

// A fresh database file per benchmark run.
fs::path fresh_db(std::string_view name) {
  static int serial = 0;
  return g_dir / (std::string(name) + "-" + std::to_string(++serial) + ".db");
}

// Producer side: handing a batch of orders to the journal's channel. range(1) = 0 hands a plain
// list, which is copied (the refresh's way); 1 hands a shared list, which is not (an Orders event's,
// the pump's way).
void BM_Feed(benchmark::State& state) {
  const auto plain = batch(static_cast<int>(state.range(0)), 1);
  const OrderList shared = plain;
  const bool share = state.range(1) == 1;
  auto [raw_sender, receiver] = make_channel<OrderJournalMessage>();
  OrderJournalSender sender(std::move(raw_sender));
  for (auto _ : state) {
    if (share) {
      order_journal_feed(sender, "ACC-1", shared);
    } else {
      order_journal_feed(sender, "ACC-1", plain);
    }
    state.PauseTiming();
    benchmark::DoNotOptimize(receiver.recv());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// order_journal_feed -> rows committed: a logger is started, fed `batches` batches and drained;
// each iteration writes 10,000 rows. range(1) = 1 reports the same orders again (each insert then
// replaces its row, as when the platform resends an unchanged list), 0 sends new versions.
void BM_FeedToCommit(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool resend = state.range(1) == 1;
  const int batches = 10000 / size;
  const fs::path path = fresh_db("feed");
  // A connection held open for the run, as the app's logger lives for the whole connection:
  // otherwise each iteration's close would checkpoint and remove the WAL file.
  auto keeper = sqlite::Connection::open(path.string(), kStoreBusyTimeout);
  if (!keeper) {
    state.SkipWithError(keeper.error().c_str());
    return;
  }
  std::vector<std::vector<Order>> fed;
  for (int b = 0; b < batches; ++b) fed.push_back(batch(size, resend ? 1 : b));
  int64_t round = 0;
  for (auto _ : state) {
    if (!resend) {
      state.PauseTiming();
      for (auto& orders : fed) {
        for (auto& o : orders) o.version = *o.version + batches;
      }
      state.ResumeTiming();
    }
    auto sender = start_order_logger_at(path);
    if (!sender) {
      state.SkipWithError(sender.error().c_str());
      break;
    }
    for (const auto& orders : fed) order_journal_feed(*sender, "ACC-1", orders);
    if (!sender->stop_and_wait(std::chrono::minutes(1))) {
      state.SkipWithError("drain timed out");
      break;
    }
    ++round;
  }
  state.SetItemsProcessed(round * batches * size);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(round * batches * size), benchmark::Counter::kIsRate);
}

// The same inserts on the benchmark's thread: range(1) = 0 commits each insert (the logger's
// way), 1 wraps each batch in one transaction.
void BM_StoreBatch(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const bool one_transaction = state.range(1) == 1;
  auto store = OrderStore::open(fresh_db(one_transaction ? "txn" : "per-insert"));
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  auto orders = batch(size, 0);
  for (auto _ : state) {
    state.PauseTiming();
    for (auto& o : orders) o.version = *o.version + 1;
    state.ResumeTiming();
    if (one_transaction) (void)store->exec("BEGIN");
    auto written = store->write_batch("ACC-1", orders);
    if (one_transaction) (void)store->exec("COMMIT");
    if (!written) {
      state.SkipWithError(written.error().c_str());
      break;
    }
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * size), benchmark::Counter::kIsRate);
}

// What each BM_FeedToCommit iteration pays besides its inserts: a logger started on an existing
// file and stopped.
void BM_StartAndStop(benchmark::State& state) {
  const fs::path path = fresh_db("start");
  auto keeper = OrderStore::open(path);
  if (!keeper) {
    state.SkipWithError(keeper.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto sender = start_order_logger_at(path);
    if (!sender || !sender->stop_and_wait(std::chrono::minutes(1))) {
      state.SkipWithError("logger failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(BM_Feed)->ArgNames({"batch", "shared"})->ArgsProduct({{100, 1000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FeedToCommit)->ArgNames({"batch", "resend"})->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreBatch)->ArgNames({"batch", "txn"})->ArgsProduct({{100, 1000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartAndStop)->Unit(benchmark::kMicrosecond)->UseRealTime();

namespace {

constexpr long kTmpfsMagic = 0x01021994;

std::optional<dev_t> device_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

bool on_tmpfs(const fs::path& path) {
  struct statfs st {};
  return ::statfs(path.c_str(), &st) == 0 && static_cast<long>(st.f_type) == kTmpfsMagic;
}

// The temporary directory on this program's disk: the system's, else /var/tmp; failing both, the
// first of them that is not a tmpfs.
std::optional<fs::path> temporary_base(const fs::path& program_dir) {
  std::error_code ec;
  std::vector<fs::path> candidates;
  if (auto tmp = fs::temp_directory_path(ec); !ec) candidates.push_back(tmp);
  candidates.emplace_back("/var/tmp");
  const auto program_dev = device_of(program_dir);
  for (const auto& c : candidates) {
    if (program_dev && device_of(c) == program_dev && !on_tmpfs(c)) return c;
  }
  for (const auto& c : candidates) {
    if (device_of(c) && !on_tmpfs(c)) return c;
  }
  return std::nullopt;
}

std::string disk_note(const fs::path& path, const fs::path& program_dir) {
  const bool same = device_of(path) == device_of(program_dir);
  return same ? "the disk of this program" : "another disk than this program's (not a tmpfs)";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path program_dir = fs::absolute(argv[0]).parent_path();
  const auto base = temporary_base(program_dir);
  if (!base) {
    std::fprintf(stderr, "bench_order_journal: no temporary directory outside a tmpfs\n");
    return 1;
  }
  std::string tmpl = (*base / "bench-journal-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::fprintf(stderr, "bench_order_journal: cannot create a folder in %s\n", base->c_str());
    return 1;
  }
  g_dir = tmpl;
  // The logger's start and stop lines would drown the table.
  platform::set_stderr_sink_for_tests([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("journal_dir", g_dir.string());
  benchmark::AddCustomContext("journal_disk", disk_note(g_dir, program_dir));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)wait_for_order_loggers(std::chrono::minutes(1));
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  return 0;
}
