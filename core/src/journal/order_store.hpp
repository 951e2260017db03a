#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "journal/sqlite.hpp"
#include "model/records.hpp"

namespace quillmar::journal {

// How long a write waits for another connection's lock before it fails.
inline constexpr std::chrono::milliseconds kStoreBusyTimeout{5000};

// The store: the orders table of one orders.db and its one insert. Used by its logger thread
// alone (the connection has no mutex of its own).
class OrderStore {
 public:
  // Creates the folder, opens the file, switches it to WAL and creates the table when missing.
  // The error is the whole text of the failing step: "Failed to create DB directory: {}",
  // "Failed to open orders DB: {}", "Failed to set WAL mode: {}" or
  // "Failed to create orders table: {}".
  static tl::expected<OrderStore, std::string> open(const std::filesystem::path& db_path);

  // Inserts the orders in list order, each committing on its own (unless the caller has opened a
  // transaction). Stops at the first failure and returns SQLite's text; the orders before it stay.
  // After a full disk the next batch first empties the write-ahead log into the database.
  tl::expected<void, std::string> write_batch(std::string_view account_id, const std::vector<Order>& orders);

  // Runs plain SQL on the store's connection (the benchmark groups a batch in a transaction).
  sqlite::Outcome exec(const char* sql) { return db_.exec(sql); }

  void close() { db_.close(); }

 private:
  explicit OrderStore(sqlite::Connection db) : db_(std::move(db)) {}

  // True once the log is empty; false keeps the checkpoint due for the next batch.
  bool checkpoint_log();

  sqlite::Connection db_;
  // Set by a full-disk error: the log keeps the space it grew into until a checkpoint.
  bool checkpoint_due_ = false;
};

}  // namespace quillmar::journal
