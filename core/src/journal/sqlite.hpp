#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

// A small owner of one SQLite connection and its cached statements. SQLite's own types stay in
// sqlite.cpp; errors are SQLite's message texts.
namespace quillmar::journal::sqlite {

using Outcome = tl::expected<void, std::string>;

namespace detail {
struct ConnectionState;
struct StatementSlot;
}  // namespace detail

class CachedStatement;

// One connection, closed (after its cached statements) when the object goes. Move-only.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the file named by UTF-8 text read-write, creating it, with URI file names, no
  // per-connection mutex and extended result codes, then sets the busy time-out.
  static tl::expected<Connection, std::string> open(const std::string& utf8_path,
                                                    std::chrono::milliseconds busy_timeout);

  // Runs one or more statements; rows they return are dropped.
  Outcome exec(const char* sql);

  // The first column of the first row of one statement as text (std::nullopt without a row or
  // for NULL).
  tl::expected<std::optional<std::string>, std::string> query_text(const char* sql);

  // The statement for `sql` from the cache, prepared and cached when it is not there.
  tl::expected<CachedStatement, std::string> prepare_cached(std::string_view sql);

  // Whether the last failed call failed because another connection held a lock.
  bool last_error_was_busy() const;
  // Whether the last failed call failed because the disk (or the database's size limit) was full.
  bool last_error_was_full() const;

  // Finalizes the cached statements and closes the connection; later calls fail.
  void close();

 private:
  explicit Connection(std::unique_ptr<detail::ConnectionState> state);

  std::unique_ptr<detail::ConnectionState> state_;
};

// A statement taken from its connection's cache. When the lease ends the statement is reset, its
// bindings are cleared and it goes back to the cache. Must not outlive its connection.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  // Parameters are numbered from 1. bind_text keeps a pointer: the text must stay alive until the
  // statement has been executed; bind_text_copy takes its own copy.
  Outcome bind_text(int index, std::string_view text);
  Outcome bind_text_copy(int index, std::string_view text);
  Outcome bind_null(int index);
  Outcome bind_int64(int index, int64_t value);
  Outcome bind_double(int index, double value);

  // Steps the statement once, which must complete without a row, then resets it.
  Outcome execute();

 private:
  friend class Connection;
  CachedStatement(detail::ConnectionState* owner, std::unique_ptr<detail::StatementSlot> slot);

  detail::ConnectionState* owner_;
  std::unique_ptr<detail::StatementSlot> slot_;
};

}  // namespace quillmar::journal::sqlite
