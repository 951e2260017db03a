/*
 * Wraps the SQLite C interface in Connection and CachedStatement and reports failures as SQLite's
 * message texts. A Connection owns a heap ConnectionState holding the raw handle and a cache of
 * prepared statements keyed by SQL text. prepare_cached takes a statement out of the cache and
 * lends it to a CachedStatement, whose destructor resets it, clears its bindings and returns it
 * while the cache has room, or else lets it be finalized. Leases reach the state by raw pointer,
 * so close() empties the cache first and leaves db null, which the other calls check.
 */
#include "journal/sqlite.hpp"

#include <sqlite3.h>

#include <utility>
#include <vector>

#include "util/utf8.hpp"

namespace quillmar::journal::sqlite {
namespace detail {

// Owns one prepared statement and the SQL text the cache finds it by; the destructor finalizes it,
// and copies are deleted so no statement is finalized twice.
struct StatementSlot {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;

  StatementSlot(std::string text, sqlite3_stmt* s) : sql(std::move(text)), stmt(s) {}
  StatementSlot(const StatementSlot&) = delete;
  StatementSlot& operator=(const StatementSlot&) = delete;
  ~StatementSlot() { sqlite3_finalize(stmt); }
};

// Lives on the heap behind Connection's unique_ptr, so moving a Connection keeps this object's
// address and the owner_ pointers of live leases stay valid.
struct ConnectionState {
  sqlite3* db = nullptr;
  std::vector<std::unique_ptr<StatementSlot>> cache;

  explicit ConnectionState(sqlite3* handle) : db(handle) {}
  ConnectionState(const ConnectionState&) = delete;
  ConnectionState& operator=(const ConnectionState&) = delete;
  ~ConnectionState() { close(); }

  // Clearing the cache first finalizes the cached statements before the handle closes; the null db
  // afterwards makes a second close do nothing.
  void close() {
    cache.clear();
    // close_v2 finishes the close once a statement still leased out is finalized.
    if (db != nullptr) sqlite3_close_v2(db);
    db = nullptr;
  }

  std::string error_text() const { return db != nullptr ? sqlite3_errmsg(db) : "connection is closed"; }
};

}  // namespace detail

namespace {

// Only the store's one insert is ever cached; the bound just keeps a misuse from growing.
constexpr size_t kCacheCapacity = 8;

tl::unexpected<std::string> failure(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

}  // namespace

// --- Connection ---

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

tl::expected<Connection, std::string> Connection::open(const std::string& utf8_path,
                                                       std::chrono::milliseconds busy_timeout) {
  // SQLite reads the name up to its first NUL and expects UTF-8: anything else would open a
  // different file than the one asked for.
  if (utf8_path.find('\0') != std::string::npos) return failure("the path holds a NUL character");
  if (!utf8::valid(utf8_path)) return failure("the path is not valid UTF-8");

  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                    SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(utf8_path.c_str(), &db, flags, nullptr);
  // The state takes the handle before rc is checked, since sqlite3_open_v2 can hand back a handle
  // even when it fails; the state's destructor then closes it on each early return.
  auto state = std::make_unique<detail::ConnectionState>(db);
  if (rc != SQLITE_OK) return failure(db != nullptr ? state->error_text() : sqlite3_errstr(rc));
  if (sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count())) != SQLITE_OK) {
    return failure(state->error_text());
  }
  return Connection(std::move(state));
}

Outcome Connection::exec(const char* sql) {
  if (!state_ || state_->db == nullptr) return failure("connection is closed");
  char* message = nullptr;
  const int rc = sqlite3_exec(state_->db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message comes from SQLite's allocator, so it is copied into a std::string before
  // sqlite3_free releases it.
  std::string text = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return failure(std::move(text));
}

tl::expected<std::optional<std::string>, std::string> Connection::query_text(const char* sql) {
  if (!state_ || state_->db == nullptr) return failure("connection is closed");
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(state_->db, sql, -1, &stmt, nullptr) != SQLITE_OK) return failure(state_->error_text());
  // Prepared on each call and never cached; this slot finalizes it on every return below. Only the
  // first row is read, and the byte count keeps any NUL inside the text.
  const detail::StatementSlot owner("", stmt);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) return std::optional<std::string>();
  if (rc != SQLITE_ROW) return failure(state_->error_text());
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  if (text == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0))));
}

bool Connection::last_error_was_busy() const {
  if (!state_ || state_->db == nullptr) return false;
  // Masking with 0xff turns an extended code into its primary one: SQLITE_BUSY_SNAPSHOT (517)
  // becomes 5, which is SQLITE_BUSY.
  const int primary = sqlite3_extended_errcode(state_->db) & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool Connection::last_error_was_full() const {
  if (!state_ || state_->db == nullptr) return false;
  return (sqlite3_extended_errcode(state_->db) & 0xff) == SQLITE_FULL;
}

tl::expected<CachedStatement, std::string> Connection::prepare_cached(std::string_view sql) {
  if (!state_ || state_->db == nullptr) return failure("connection is closed");
  auto& cache = state_->cache;
  for (auto it = cache.begin(); it != cache.end(); ++it) {
    if ((*it)->sql == sql) {
      // The slot leaves the cache while leased, so two leases never share a statement; the same
      // SQL asked for again meanwhile is prepared a second time.
      auto slot = std::move(*it);
      cache.erase(it);
      return CachedStatement(state_.get(), std::move(slot));
    }
  }
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means the view need not end in NUL; the persistent flag marks the
  // statement for long reuse.
  const int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return failure(state_->error_text());
  }
  return CachedStatement(state_.get(), std::make_unique<detail::StatementSlot>(std::string(sql), stmt));
}

void Connection::close() {
  if (state_) state_->close();
}

// --- CachedStatement ---

CachedStatement::CachedStatement(detail::ConnectionState* owner, std::unique_ptr<detail::StatementSlot> slot)
    : owner_(owner), slot_(std::move(slot)) {}

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), slot_(std::move(other.slot_)) {}

CachedStatement::~CachedStatement() {
  if (!slot_ || owner_ == nullptr || owner_->db == nullptr) return;
  // Reset and clear first so no pointer kept by bind_text survives into the next use; with 8
  // statements already cached, slot_ is destroyed instead and finalizes the statement.
  sqlite3_reset(slot_->stmt);
  sqlite3_clear_bindings(slot_->stmt);
  if (owner_->cache.size() < kCacheCapacity) owner_->cache.push_back(std::move(slot_));
}

Outcome CachedStatement::bind_text(int index, std::string_view text) {
  // SQLITE_STATIC keeps the pointer, not a copy. A view whose data pointer is null binds as SQL
  // NULL, not as empty text.
  if (sqlite3_bind_text64(slot_->stmt, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return failure(owner_->error_text());
  }
  return {};
}

Outcome CachedStatement::bind_text_copy(int index, std::string_view text) {
  if (sqlite3_bind_text64(slot_->stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return failure(owner_->error_text());
  }
  return {};
}

Outcome CachedStatement::bind_null(int index) {
  if (sqlite3_bind_null(slot_->stmt, index) != SQLITE_OK) return failure(owner_->error_text());
  return {};
}

Outcome CachedStatement::bind_int64(int index, int64_t value) {
  if (sqlite3_bind_int64(slot_->stmt, index, value) != SQLITE_OK) return failure(owner_->error_text());
  return {};
}

Outcome CachedStatement::bind_double(int index, double value) {
  if (sqlite3_bind_double(slot_->stmt, index, value) != SQLITE_OK) return failure(owner_->error_text());
  return {};
}

Outcome CachedStatement::execute() {
  // A returned row counts as a failure; on every path the statement is reset so it can be stepped
  // again.
  const int rc = sqlite3_step(slot_->stmt);
  if (rc == SQLITE_DONE) {
    if (sqlite3_reset(slot_->stmt) != SQLITE_OK) return failure(owner_->error_text());
    return {};
  }
  // Read the message before the reset, which reports the same failure again.
  std::string text = rc == SQLITE_ROW ? std::string("the statement returned a row") : owner_->error_text();
  sqlite3_reset(slot_->stmt);
  return failure(std::move(text));
}

}  // namespace quillmar::journal::sqlite
