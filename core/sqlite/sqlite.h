#pragma once
// A thin owning wrapper over the SQLite C interface: connections, prepared statements
// and transactions, with errors as text. Connections are used by one thread at a time.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {

class Statement;

// The text of SQLite's latest failure on `handle` (or of `rc` without one). A failure the
// system caused says the system's cause in the words of system_errors.h: a full disk
// (SQLITE_FULL, or a failed write's ENOSPC), a read-only drive or a refused permission
// (the failed call's errno, or for a write refused as "readonly" the file's own state),
// a missing file, a failing drive. Other failures are SQLite's own words.
std::string failure_text(sqlite3* handle, int rc);

class Connection {
 public:
  Connection() = default;
  // Takes ownership of an open handle.
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` with SQLite's open flags; the error is SQLite's text. `keep_map` opens it
  // through the layer that keeps its memory map across other connections' commits
  // (kept_map_vfs.h), for connections that only read.
  static Result<Connection> open(const std::string& path, int flags, bool keep_map = false);

  sqlite3* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Runs one or more statements as a batch; the first failure ends it.
  Result<void> exec(std::string_view sql) const;
  Result<Statement> prepare(std::string_view sql) const;

  // The connection's latest error text.
  std::string last_error() const;
  int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }
  int64_t changes() const { return sqlite3_changes64(handle_); }
  bool in_transaction() const { return handle_ && sqlite3_get_autocommit(handle_) == 0; }

  // Single-value queries; Ok(nullopt) when there is no row or the value is NULL.
  Result<std::optional<int64_t>> query_i64(std::string_view sql) const;
  Result<std::optional<std::string>> query_text(std::string_view sql) const;

  void close();

 private:
  sqlite3* handle_ = nullptr;
};

// A NULL parameter for Statement::bind.
struct Null {};

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQL (?1, ?2, ...).
  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Result<void> bind(int index, Null);
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind(index, *value);
  }
  Result<void> bind_blob(int index, const void* data, size_t size);

  // As bind, but a text is bound without SQLite taking a copy of it: it must stay valid
  // and unchanged for as long as the statement is stepped with it. `reset()` drops the
  // binding with the others (a bare sqlite3_reset would keep it), so a caller binds every
  // such text anew before the next step. For statements bound and stepped many times a
  // batch, where the copy and its release were a fair part of each row.
  Result<void> bind_unowned(int index, std::string_view value);
  Result<void> bind_unowned(int index, const std::string& value) { return bind_unowned(index, std::string_view(value)); }
  template <typename T>
  Result<void> bind_unowned(int index, const std::optional<T>& value) {
    if (!value) return bind(index, Null{});
    return bind_unowned(index, *value);
  }
  template <typename T>
  Result<void> bind_unowned(int index, const T& value) {
    return bind(index, value);
  }
  // bind_all with bind_unowned.
  template <typename... Args>
  Result<void> bind_all_unowned(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind_unowned(++index, args) : result), ...);
    return result;
  }

  // Binds every argument in order, starting at ?1.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result = result ? bind(++index, args) : result), ...);
    return result;
  }

  // Advances: true when a row is ready, false when done.
  Result<bool> step();
  // Steps to completion, ignoring rows.
  Result<void> run();
  void reset();

  // Runs the statement once more with new arguments bound from ?1 on, so one prepared
  // statement serves any number of calls. Reset again afterwards so a reused statement
  // never keeps a table's read cursor open between calls.
  template <typename... Args>
  Result<void> run_with(const Args&... args) {
    reset();
    auto done = bind_all(args...);
    if (done) done = run();
    reset();
    return done;
  }

  int column_count() const { return sqlite3_column_count(stmt_); }
  bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int column_type(int column) const { return sqlite3_column_type(stmt_, column); }
  int64_t column_i64(int column) const { return sqlite3_column_int64(stmt_, column); }
  double column_double(int column) const { return sqlite3_column_double(stmt_, column); }
  std::string column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::optional<int64_t> column_optional_i64(int column) const;
  std::vector<unsigned char> column_blob(int column) const;
  std::string column_name(int column) const;

  sqlite3_stmt* get() const { return stmt_; }

 private:
  std::string error() const;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// BEGIN on construction; ROLLBACK on destruction unless commit() succeeded.
//
// A transaction that writes begins IMMEDIATE (the default): it takes the write lock, and
// its snapshot, up front through the busy time-out. Begun deferred, anything it read
// first (its own queries, or SQLite preparing a statement that reaches the full-text
// index for the first time on the connection) pins a snapshot, and a commit by another
// connection before its first write makes that write fail at once with "database is
// locked", without waiting. Only a transaction that never writes begins "BEGIN DEFERRED".
class Transaction {
 public:
  // `begin_sql` is "BEGIN IMMEDIATE", "BEGIN DEFERRED" or "SAVEPOINT name".
  static Result<Transaction> begin(const Connection& conn, std::string_view begin_sql = "BEGIN IMMEDIATE");
  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), end_sql_(std::move(other.end_sql_)),
        rollback_sql_(std::move(other.rollback_sql_)) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Result<void> commit();
  void rollback();

 private:
  Transaction(const Connection* conn, std::string end_sql, std::string rollback_sql)
      : conn_(conn), end_sql_(std::move(end_sql)), rollback_sql_(std::move(rollback_sql)) {}
  const Connection* conn_ = nullptr;
  std::string end_sql_;
  std::string rollback_sql_;
};

// Prepares and runs one statement with `args` bound from ?1 on; the rows it changed.
template <typename... Args>
Result<int64_t> run_changes(const Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(stmt.error());
  if (auto done = stmt->run_with(args...); !done) return err(done.error());
  return conn.changes();
}

}  // namespace quillmar::db
