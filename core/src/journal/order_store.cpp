#include "journal/order_store.hpp"

#include <chrono>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/config.hpp"
#include "model/records_json.hpp"
#include "platform/settings_folder.hpp"
#include "util/utf8.hpp"

namespace quillmar::journal {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS orders ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "logged_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "account_id TEXT, "
    "order_id TEXT, "
    "order_chain_id TEXT, "
    "version INTEGER, "
    "instrument TEXT, "
    "side TEXT, "
    "order_type TEXT, "
    "status TEXT, "
    "final_status INTEGER, "
    "quantity REAL, "
    "limit_price REAL, "
    "average_price REAL, "
    "filled_quantity REAL, "
    "tif TEXT, "
    "issue_time TEXT, "
    "transaction_time TEXT, "
    "raw_json TEXT, "
    "UNIQUE(order_id, version))";

constexpr std::string_view kInsert =
    "INSERT OR REPLACE INTO orders (account_id, order_id, order_chain_id, version, instrument, side, "
    "order_type, status, final_status, quantity, limit_price, average_price, filled_quantity, tif, "
    "issue_time, transaction_time, raw_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)";

using Outcome = sqlite::Outcome;

tl::unexpected<std::string> failure(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

// --- opening: one named step each ---

// The store holds every order of the account: its folder and files are the user's alone.
Outcome create_folder(const fs::path& db_path) {
  const fs::path folder = db_path.parent_path();
  if (folder.empty()) return {};
  if (const std::error_code ec = platform::create_private_folders(folder)) {
    return failure(fmt::format("Failed to create DB directory: {}: {}", path_display(folder), ec.message()));
  }
  return {};
}

// SQLite creates a new database under the umask but gives its -wal and -shm files the database's
// own mode, so the file is made first. A failure is left for the open to report in its words, and a
// name with a NUL, which the open refuses, is not touched.
void create_db_file(const fs::path& db_path) {
  if (db_path.native().find('\0') != fs::path::string_type::npos) return;
  (void)platform::create_private_file(db_path);
}

tl::expected<sqlite::Connection, std::string> open_file(const fs::path& db_path) {
  // On Windows the conversion from the native wide text can fail for lone surrogates.
  std::string utf8_path;
  try {
    const std::u8string u8 = db_path.u8string();
    utf8_path.assign(u8.begin(), u8.end());
  } catch (const std::exception& e) {
    return failure(fmt::format("Failed to open orders DB: {}", e.what()));
  }
  auto db = sqlite::Connection::open(utf8_path, kStoreBusyTimeout);
  if (!db) return failure(fmt::format("Failed to open orders DB: {}", db.error()));
  return db;
}

// SQLite answers a change of journal mode that races another connection's with "database is
// locked" at once, without its busy handler (two loggers opening a new file together): such a step
// is tried again for as long as the busy time-out would have waited.
template <typename Step>
auto retry_while_busy(sqlite::Connection& db, Step step) {
  const auto give_up = std::chrono::steady_clock::now() + kStoreBusyTimeout;
  for (;;) {
    auto outcome = step();
    if (outcome || !db.last_error_was_busy() || std::chrono::steady_clock::now() >= give_up) return outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Outcome set_wal_mode(sqlite::Connection& db) {
  auto mode = retry_while_busy(db, [&] { return db.query_text("PRAGMA journal_mode=WAL;"); });
  if (!mode) return failure(fmt::format("Failed to set WAL mode: {}", mode.error()));
  // Under WAL a commit survives a crash of the program without waiting for the disk; only a crash
  // of the machine can lose the last commits. Other journal modes keep SQLite's safe default.
  if (mode->value_or("") == "wal") (void)db.exec("PRAGMA synchronous=NORMAL;");
  return {};
}

Outcome create_table(sqlite::Connection& db) {
  auto created = retry_while_busy(db, [&] { return db.exec(kCreateTable); });
  if (!created) return failure(fmt::format("Failed to create orders table: {}", created.error()));
  return {};
}

// --- one insert ---

// Text that is not valid UTF-8 is stored repaired (U+FFFD) rather than failing the order.
Outcome bind_text(sqlite::CachedStatement& insert, int index, std::string_view text) {
  if (utf8::valid(text)) return insert.bind_text(index, text);
  return insert.bind_text_copy(index, utf8::replace_invalid(text));
}

Outcome bind_text(sqlite::CachedStatement& insert, int index, const std::optional<std::string>& text) {
  if (!text) return insert.bind_null(index);
  return bind_text(insert, index, std::string_view(*text));
}

Outcome bind_int64(sqlite::CachedStatement& insert, int index, const std::optional<int64_t>& value) {
  if (!value) return insert.bind_null(index);
  return insert.bind_int64(index, *value);
}

Outcome bind_double(sqlite::CachedStatement& insert, int index, const std::optional<double>& value) {
  if (!value) return insert.bind_null(index);
  return insert.bind_double(index, *value);
}

Outcome bind_flag(sqlite::CachedStatement& insert, int index, const std::optional<bool>& value) {
  if (!value) return insert.bind_null(index);
  return insert.bind_int64(index, *value ? 1 : 0);
}

std::string order_json(const Order& order) {
  std::string json;
  try {
    write_order_json(order, json);
  } catch (const std::exception&) {
    json.clear();
  }
  return json;
}

// `json` is bound without a copy, so it must outlive the execution.
Outcome bind_order(sqlite::CachedStatement& insert, std::string_view account_id, const Order& o,
                   const std::string& json) {
  Outcome r = bind_text(insert, 1, account_id);
  if (r) r = bind_text(insert, 2, o.order_id);
  if (r) r = bind_text(insert, 3, o.order_chain_id);
  if (r) r = bind_int64(insert, 4, o.version);
  if (r) r = bind_text(insert, 5, o.instrument);
  if (r) r = bind_text(insert, 6, o.side);
  if (r) r = bind_text(insert, 7, o.order_type);
  if (r) r = bind_text(insert, 8, o.status);
  if (r) r = bind_flag(insert, 9, o.final_status);
  if (r) r = bind_double(insert, 10, o.quantity);
  if (r) r = bind_double(insert, 11, o.limit_price);
  if (r) r = bind_double(insert, 12, o.average_price);
  if (r) r = bind_double(insert, 13, o.filled_quantity);
  if (r) r = bind_text(insert, 14, o.tif);
  if (r) r = bind_text(insert, 15, o.issue_time);
  if (r) r = bind_text(insert, 16, o.transaction_time);
  if (r) r = bind_text(insert, 17, std::string_view(json));
  return r;
}

}  // namespace

tl::expected<OrderStore, std::string> OrderStore::open(const fs::path& db_path) {
  if (auto made = create_folder(db_path); !made) return failure(made.error());
  create_db_file(db_path);
  auto db = open_file(db_path);
  if (!db) return failure(db.error());
  if (auto wal = set_wal_mode(*db); !wal) return failure(wal.error());
  if (auto table = create_table(*db); !table) return failure(table.error());
  return OrderStore(std::move(*db));
}

tl::expected<void, std::string> OrderStore::write_batch(std::string_view account_id, const std::vector<Order>& orders) {
  // SQLite checkpoints on its own only once the log is large, which a nearly full disk never lets
  // happen: without this every later batch would find the disk as full as the failed one did.
  if (checkpoint_due_) checkpoint_due_ = !checkpoint_log();
  auto insert = db_.prepare_cached(kInsert);
  if (!insert) return failure(insert.error());
  for (const Order& order : orders) {
    const std::string json = order_json(order);
    if (auto bound = bind_order(*insert, account_id, order, json); !bound) return bound;
    if (auto done = insert->execute(); !done) {
      if (db_.last_error_was_full()) checkpoint_due_ = true;
      return done;
    }
  }
  return {};
}

bool OrderStore::checkpoint_log() {
  // The first column is 1 when another connection kept the checkpoint from finishing.
  auto busy = db_.query_text("PRAGMA wal_checkpoint(TRUNCATE);");
  return busy && busy->value_or("1") == "0";
}

}  // namespace quillmar::journal
