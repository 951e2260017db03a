/*
 * Exercises the order journal's background logger from start to shutdown against a database file
 * set up by the JournalTest fixture. Each test starts a logger (with start_order_logger,
 * start_order_logger_at or the fixture's start) and feeds it batches with order_journal_feed. It
 * then ends the logger with stop_and_wait, stop, dropping the sender, or the process-wide
 * wait_for_order_loggers, and checks the lines collected in lines_ and the rows in the orders
 * table. Several tests hold the write lock from a second connection. This shows that the waits
 * keep their time bounds and that held batches are still written once the lock is released.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "journal/order_journal.hpp"
#include "model/channel.hpp"
#include "tests/journal/journal_support.hpp"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using journal::OrderJournalBatch;
using journal::OrderJournalMessage;
using journal::OrderJournalSender;
using journal::order_journal_feed;
using journal::start_order_logger_at;
using journal::wait_for_order_loggers;
using testing::journal_order;
using testing::kLongWait;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Builds count orders at version 1 whose ids are the prefix followed by 0..count-1. For example,
// orders("A", 2) gives A0 and A1. Distinct prefixes keep ids apart, so a test can count its own
// rows with LIKE.
std::vector<Order> orders(const std::string& prefix, int count) {
  std::vector<Order> out;
  for (int i = 0; i < count; ++i) out.push_back(journal_order(prefix + std::to_string(i), 1));
  return out;
}

using JournalLifecycle = testing::JournalTest;

// The default start resolves the database path from the settings location. The logger then prints
// one start line naming that path, writes both orders, leaves the file in WAL mode and prints one
// shutdown line.
TEST_F(JournalLifecycle, StartsNextToTheSettingsFileAndStopsOnce) {
  auto sender = journal::start_order_logger();
  ASSERT_TRUE(sender) << sender.error();
  order_journal_feed(*sender, "ACC-1", orders("A", 2));
  // A true result means the logger finished within kLongWait;
  // DrainHonoursItsBoundWhileTheLoggerIsHeldUp shows it returning false when the bound runs out
  // first.
  ASSERT_TRUE(sender->stop_and_wait(kLongWait));

  // The whole log must be exactly these two lines in this order, so any insert error or thread
  // error line would fail the comparison.
  EXPECT_EQ(lines_.raw(), (std::vector<std::string>{"[order-logger] started, db=" + path_display(db_path()),
                                                    "[order-logger] shutting down"}));
  EXPECT_EQ(row_count(), 2);
  EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
  // The logger has ended: its receiving end is gone.
  EXPECT_FALSE(sender->send(OrderJournalBatch{"ACC-1", orders("B", 1)}));
}

// With APPDATA, XDG_CONFIG_HOME and HOME all cleared, the path lookup fails before any logger
// thread exists. The error comes back from the start call itself, and the process-wide wait
// succeeds even with a zero bound. The asserted text names only APPDATA.
TEST_F(JournalLifecycle, WithoutASettingsFolderNoLoggerStarts) {
  testing::ScopedEnv appdata("APPDATA", std::nullopt), xdg("XDG_CONFIG_HOME", std::nullopt), home("HOME", std::nullopt);
  auto sender = journal::start_order_logger();
  ASSERT_FALSE(sender);
  EXPECT_EQ(sender.error(), "Failed to determine DB path: config error: Cannot determine APPDATA directory");
  EXPECT_TRUE(wait_for_order_loggers(0ms));
}

// start_order_logger_at succeeds even for paths that cannot work, because the store is opened on
// the logger thread. Each failure shows up as a single "thread error" line, after which the sender
// refuses sends. The cases are a file where a directory is needed, a directory in place of the
// database, an embedded NUL, a file that is not a database, and a database that already has an
// index named orders.
TEST_F(JournalLifecycle, StartUpFailuresEndTheThreadWithTheirText) {
  const fs::path base = folder() / "cases";
  testing::write_text(base / "a-file", "x");
  fs::create_directories(base / "dir.db");
  // 4096 bytes that are not a database: opening the file succeeds, and the failure only appears
  // when WAL mode is set.
  testing::write_text(base / "garbage" / "orders.db", std::string(4096, 'g'));
  // SQLite tables and indexes share one namespace, so an index named orders makes the logger's
  // later creation of the orders table fail.
  ASSERT_TRUE(connect_to(base / "indexed" / "orders.db").exec("CREATE TABLE other (x); CREATE INDEX orders ON other (x);"));
  struct Case {
    fs::path path;
    const char* text;
  };
  // Only a prefix of each line is matched (StartsWith). The system's wording after "Failed to
  // create DB directory: " is therefore left open. The NUL case builds its string with an explicit
  // length of 7 so the NUL byte stays in the path.
  const Case cases[] = {
      {base / "a-file" / "sub" / "orders.db", "Failed to create DB directory: "},
      {base / "dir.db", "Failed to open orders DB: unable to open database file"},
      {base / std::string("nul\0.db", 7), "Failed to open orders DB: the path holds a NUL character"},
      {base / "garbage" / "orders.db", "Failed to set WAL mode: file is not a database"},
      {base / "indexed" / "orders.db", "Failed to create orders table: there is already an index named orders"},
  };
  for (const auto& c : cases) {
    // Clearing per case lets ElementsAre see only the single line this case produced.
    lines_.clear();
    auto sender = start_order_logger_at(c.path);
    ASSERT_TRUE(sender) << sender.error();
    order_journal_feed(*sender, "ACC-1", orders("A", 1));
    EXPECT_TRUE(sender->stop_and_wait(kLongWait)) << c.text;
    // Exactly one line is allowed, so a failed start prints neither the start line nor the
    // shutdown line.
    EXPECT_THAT(lines_.raw(), ::testing::ElementsAre(StartsWith(std::string("[order-logger] thread error: ") + c.text)));
    // The failed thread has dropped its receiving end, so send returns false.
    EXPECT_FALSE(sender->send(OrderJournalBatch{"ACC-1", orders("B", 1)})) << c.text;
  }
}

// A CHECK constraint makes the third order, A2, fail on insert. The expected A0,A1,B0,B1 shows
// that the rows before the failing one stay, A3 and A4 are skipped, and the next batch is written
// normally. Exactly one insert error line is logged.
TEST_F(JournalLifecycle, AFailedInsertEndsOnlyItsBatch) {
  {
    // The store's columns, with a check that the third order of the batch breaks.
    auto db = connect();
    // Because the table exists before the logger starts, the logger uses this definition, CHECK
    // included, rather than its own.
    ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "logged_at TEXT NOT NULL DEFAULT (datetime('now')), account_id TEXT, order_id TEXT, "
                        "order_chain_id TEXT, version INTEGER, instrument TEXT CHECK (instrument <> 'BAD'), side TEXT, "
                        "order_type TEXT, status TEXT, final_status INTEGER, quantity REAL, limit_price REAL, "
                        "average_price REAL, filled_quantity REAL, tif TEXT, issue_time TEXT, "
                        "transaction_time TEXT, raw_json TEXT, UNIQUE(order_id, version))"));
  }
  std::vector<Order> five = orders("A", 5);
  five[2].instrument = "BAD";

  auto sender = start();
  order_journal_feed(sender, "ACC-1", five);
  order_journal_feed(sender, "ACC-1", orders("B", 2));
  ASSERT_TRUE(sender.stop_and_wait(kLongWait));

  EXPECT_EQ(query("SELECT group_concat(order_id, ',') FROM orders"), "A0,A1,B0,B1");
  EXPECT_THAT(lines_starting("[order-logger] insert error: "),
              ::testing::ElementsAre(HasSubstr("CHECK constraint failed")));
}

// An existing orders table that lacks the expected columns is used as it is. The logger still
// starts once, each of the two batches fails with its own error naming account_id, and no row is
// written.
TEST_F(JournalLifecycle, AnOlderTableWithoutTheColumnsFailsEveryBatch) {
  {
    auto db = connect();
    ASSERT_TRUE(db.exec("CREATE TABLE orders (id INTEGER PRIMARY KEY, note TEXT)"));
  }
  auto sender = start();
  order_journal_feed(sender, "ACC-1", orders("A", 2));
  order_journal_feed(sender, "ACC-1", orders("B", 2));
  ASSERT_TRUE(sender.stop_and_wait(kLongWait));

  EXPECT_EQ(lines_starting("[order-logger] started").size(), 1u);
  EXPECT_THAT(lines_starting("[order-logger] insert error: "),
              ::testing::ElementsAre(HasSubstr("no column named account_id"), HasSubstr("no column named account_id")));
  EXPECT_EQ(row_count(), 0);
}

// Runs twice. With with_stop true, stop() is called without waiting; with false, the sender is
// simply dropped at the end of the scope. Either way all 150 queued orders are written and one
// shutdown line appears. Prefixes become A1/B1/C1 or A0/B0/C0, giving ids such as A10 or A00, so
// LIKE '_1%' and '_0%' pick out each run's rows.
TEST_F(JournalLifecycle, WritesEverythingQueuedBeforeAStopOrTheLastSender) {
  for (bool with_stop : {true, false}) {
    // Only the log is cleared between runs; the table keeps the first run's rows, which is why the
    // count filters by prefix.
    lines_.clear();
    {
      auto sender = start();
      for (const char* prefix : {"A", "B", "C"}) order_journal_feed(sender, "ACC-1", orders(prefix + std::to_string(with_stop), 50));
      if (with_stop) sender.stop();
    }
    // With no handle left to call stop_and_wait on, the process-wide wait is the only way to know
    // the thread has ended.
    ASSERT_TRUE(wait_for_order_loggers(kLongWait));
    EXPECT_EQ(lines_starting("[order-logger] shutting down").size(), 1u) << with_stop;
    EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id LIKE '_" + std::to_string(with_stop) + "%'"), "150")
        << with_stop;
  }
}

// Uses a bare channel instead of a logger thread so the queued messages can be inspected directly.
// A call with no orders queues nothing, and the batch that is queued is a copy of the caller's
// vector. Once the receiver is gone, feeding is silently dropped, and stop_and_wait(0ms) returns
// true because no logger thread belongs to this sender.
TEST_F(JournalLifecycle, FeedCopiesNonEmptyBatchesAndNeverFails) {
  auto [raw_sender, receiver] = make_channel<OrderJournalMessage>();
  OrderJournalSender sender(std::move(raw_sender));
  {
    std::vector<Order> batch = orders("A", 2);
    order_journal_feed(sender, "", {});
    order_journal_feed(sender, "ACC-1", batch);
    batch[0].status = "CHANGED";  // the queued batch is a copy
  }
  auto first = receiver.recv_timeout(0ms);
  ASSERT_EQ(first.status, RecvStatus::Value);
  const auto& batch = std::get<OrderJournalBatch>(*first.value);
  EXPECT_EQ(batch.account_id, "ACC-1");
  EXPECT_EQ(batch.orders, orders("A", 2));
  // Timeout rather than Closed, because the sender is still alive.
  EXPECT_EQ(receiver.recv_timeout(0ms).status, RecvStatus::Timeout);

  { auto gone = std::move(receiver); }
  order_journal_feed(sender, "ACC-1", orders("B", 1));  // dropped without a word
  EXPECT_TRUE(sender.stop_and_wait(0ms));               // nothing left to wait for
}

TEST_F(JournalLifecycle, DrainReturnsOnceEverythingIsCommitted) {
  auto sender = start();
  // Ten batches of 100 give 1000 rows. The dash keeps ids unique: for example, B1-10 and B11-0
  // differ, whereas without it both would be B110.
  for (int b = 0; b < 10; ++b) order_journal_feed(sender, "ACC-1", orders("B" + std::to_string(b) + "-", 100));
  ASSERT_TRUE(sender.stop_and_wait(kLongWait));
  EXPECT_EQ(row_count(), 1000);
  EXPECT_EQ(lines_starting("[order-logger] shutting down").size(), 1u);
}

// The first logger creates the file and table, so the second logger is held up only by the lock.
// BEGIN IMMEDIATE takes the write lock, the held logger's insert waits, and stop_and_wait(100ms)
// must give up after at least 100ms and well under 3s.
TEST_F(JournalLifecycle, DrainHonoursItsBoundWhileTheLoggerIsHeldUp) {
  auto sender = start();
  order_journal_feed(sender, "ACC-1", orders("A", 1));
  ASSERT_TRUE(sender.stop_and_wait(kLongWait));  // the file and its table exist

  // Another connection holds the write lock: the next logger's insert waits in its busy handler.
  auto holder = connect();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  auto held = start();
  order_journal_feed(held, "ACC-1", orders("B", 3));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(held.stop_and_wait(100ms));
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 3s);  // well before the busy time-out would have let it go
  // The held logger is still running, so the process-wide wait also times out.
  EXPECT_FALSE(wait_for_order_loggers(10ms));

  // Released in time, the held batch is written.
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  // The busy wait outlasts the time the lock was held, so after ROLLBACK the held batch goes in: 1
  // + 3 = 4 rows and no insert error.
  ASSERT_TRUE(wait_for_order_loggers(kLongWait));
  EXPECT_EQ(row_count(), 4);
  EXPECT_TRUE(lines_starting("[order-logger] insert error").empty());
}

// A logger whose sender is dropped without a stop keeps writing. stop_and_wait on the current
// journal covers only its own thread; only the process-wide wait covers the replaced one. That
// wait times out while the lock is held and succeeds after ROLLBACK, with both R rows present.
TEST_F(JournalLifecycle, ProcessWideWaitCoversAReplacedJournalStillWriting) {
  auto first = start();
  order_journal_feed(first, "ACC-1", orders("A", 1));
  ASSERT_TRUE(first.stop_and_wait(kLongWait));

  auto holder = connect();
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  {
    // Replaced by a second connect: dropped without a stop while its batch is held up.
    auto replaced = start();
    order_journal_feed(replaced, "ACC-1", orders("R", 2));
  }
  auto current = start();
  EXPECT_TRUE(current.stop_and_wait(kLongWait));  // the current journal has nothing queued
  EXPECT_FALSE(wait_for_order_loggers(50ms));

  ASSERT_TRUE(holder.exec("ROLLBACK"));
  EXPECT_TRUE(wait_for_order_loggers(kLongWait));
  EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id LIKE 'R%'"), "2");
}

// Two loggers on one file are fed at the same time from two threads, 20 batches of 50 each. Every
// one of the 1000 rows per prefix must arrive with no insert error, so the two connections take
// turns at the lock.
TEST_F(JournalLifecycle, TwoLoggersOnOneFileBothWriteEverything) {
  auto old_journal = start();
  auto new_journal = start();
  auto feed = [](const OrderJournalSender& sender, const std::string& prefix) {
    for (int b = 0; b < 20; ++b) order_journal_feed(sender, "ACC-1", orders(prefix + std::to_string(b) + "-", 50));
  };
  // std::cref hands each thread a reference to its sender; both feeders are joined before either
  // stop, so every batch is already queued.
  std::thread old_feeder(feed, std::cref(old_journal), "old");
  std::thread new_feeder(feed, std::cref(new_journal), "new");
  old_feeder.join();
  new_feeder.join();
  EXPECT_TRUE(old_journal.stop_and_wait(kLongWait));
  EXPECT_TRUE(new_journal.stop_and_wait(kLongWait));

  EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id LIKE 'old%'"), "1000");
  EXPECT_EQ(query("SELECT count(*) FROM orders WHERE order_id LIKE 'new%'"), "1000");
  EXPECT_TRUE(lines_starting("[order-logger] insert error").empty());
}

}  // namespace
}  // namespace quillmar
