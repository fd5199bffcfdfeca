#include "core/sqlite/sqlite.h"

#include "core/sqlite/kept_map_vfs.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "core/base/system_errors.h"

namespace quillmar::db {

namespace {

// `refused_by` is set to the file or folder that refused a write when its permission is
// the cause (the user must mend that one); a read-only drive is said as such.
system_errors::Cause system_cause(sqlite3* handle, int code, std::filesystem::path* refused_by) {
  using system_errors::Cause;
  auto refusal_of = [&](const std::filesystem::path& path) {
    const Cause cause = system_errors::write_refusal_of(path);
    if (cause == Cause::permission && refused_by != nullptr) *refused_by = path;
    return cause;
  };
  switch (code & 0xff) {
    case SQLITE_FULL:
      return Cause::no_space;
    case SQLITE_CANTOPEN: {
      if (handle == nullptr) return Cause::other;
      const Cause cause = system_errors::cause_of(sqlite3_system_errno(handle));
      // A library that is there but whose "-wal" or "-shm" cannot be made (a read-only
      // drive): SQLite's last try opens the missing companion as an existing file, so
      // the error says "not found" of a file nobody asked for; its folder tells why.
      const char* file = sqlite3_db_filename(handle, "main");
      if ((cause == Cause::not_found || cause == Cause::other) && file && *file && ::access(file, F_OK) == 0) {
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (const Cause refusal = refusal_of(folder); refusal != Cause::other) return refusal;
      }
      return cause;
    }
    case SQLITE_IOERR:
    case SQLITE_PERM:
      return handle ? system_errors::cause_of(sqlite3_system_errno(handle)) : Cause::other;
    case SQLITE_READONLY: {
      // SQLite opens a file it may not write read-only and refuses the first write later;
      // the file says why, else its folder (which takes no "-wal", "-shm" or "-journal").
      if (handle == nullptr) return Cause::other;
      const Cause said = system_errors::cause_of(sqlite3_system_errno(handle));
      if (said != Cause::other && said != Cause::permission) return said;
      const char* file = sqlite3_db_filename(handle, "main");
      if (file != nullptr && *file != '\0') {
        if (const Cause refusal = refusal_of(file); refusal != Cause::other) return refusal;
        const std::filesystem::path folder = std::filesystem::path(file).parent_path();
        if (const Cause refusal = refusal_of(folder.empty() ? std::filesystem::path(".") : folder);
            refusal != Cause::other) {
          return refusal;
        }
      }
      return said;
    }
    default:
      return Cause::other;
  }
}

// A write refused because a companion of a writable main file cannot be written (a
// "-shm" or "-wal" left read-only, or made by another user): that file, named.
std::optional<std::string> refusing_companion(sqlite3* handle) {
  if (handle == nullptr || (sqlite3_extended_errcode(handle) & 0xff) != SQLITE_READONLY) return std::nullopt;
  const char* file = sqlite3_db_filename(handle, "main");
  if (file == nullptr || *file == '\0') return std::nullopt;
  if (system_errors::write_refusal_of(file) != system_errors::Cause::other) return std::nullopt;
  for (std::string_view suffix : {"-wal", "-shm"}) {
    const std::filesystem::path companion = std::string(file) + std::string(suffix);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(companion, ec)) continue;
    if (const auto cause = system_errors::write_refusal_of(companion); cause != system_errors::Cause::other) {
      return system_errors::refused_file_text(cause, companion);
    }
  }
  return std::nullopt;
}

// The system's cause of the latest failure, when the system caused it.
std::string system_failure(sqlite3* handle, int rc) {
  if (auto named = refusing_companion(handle)) return std::move(*named);
  std::filesystem::path refused_by;
  const auto cause = system_cause(handle, handle ? sqlite3_extended_errcode(handle) : rc, &refused_by);
  if (!refused_by.empty()) return system_errors::refused_file_text(cause, refused_by);
  return std::string(system_errors::sentence(cause));
}

}  // namespace

std::string failure_text(sqlite3* handle, int rc) {
  if (auto said = system_failure(handle, rc); !said.empty()) return said;
  return handle ? std::string(sqlite3_errmsg(handle)) : std::string(sqlite3_errstr(rc));
}

namespace {
// By default SQLite keeps memory statistics under one process-wide mutex that every
// allocation takes; nothing here reads them, and that mutex serialises connections that
// work in parallel (a search ranks its hits on several at once). Set before SQLite
// initialises, which the first opening does.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}
}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (handle_) {
    sqlite3_close_v2(handle_);
    handle_ = nullptr;
  }
}

Result<Connection> Connection::open(const std::string& path, int flags, bool keep_map) {
  if (path.find('\0') != std::string::npos) return err("path contains a NUL byte");
  configure_sqlite_once();
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, flags, keep_map ? kept_map_vfs_name() : nullptr);
  if (rc != SQLITE_OK) {
    std::string message = failure_text(handle, rc);
    // A file to be made in a folder that takes none: SQLite's last try opens it as an
    // existing file, which says "not found"; the folder says why.
    if ((rc & 0xff) == SQLITE_CANTOPEN && (flags & SQLITE_OPEN_CREATE) != 0 &&
        system_errors::cause_named_in(message) == system_errors::Cause::not_found) {
      const std::filesystem::path folder = std::filesystem::path(path).parent_path();
      std::error_code ec;
      if (std::filesystem::is_directory(folder.empty() ? "." : folder, ec)) {
        if (const auto refusal = system_errors::write_refusal_of(folder.empty() ? "." : folder);
            refusal != system_errors::Cause::other) {
          message = refusal == system_errors::Cause::permission
                        ? system_errors::refused_file_text(refusal, folder.empty() ? "." : folder)
                        : std::string(system_errors::sentence(refusal));
        }
      }
    }
    if (handle) sqlite3_close_v2(handle);
    return err(message);
  }
  sqlite3_extended_result_codes(handle, 1);
  return Connection(handle);
}

std::string Connection::last_error() const {
  return handle_ ? failure_text(handle_, SQLITE_OK) : std::string("connection is closed");
}

Result<void> Connection::exec(std::string_view sql) const {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string said = system_failure(handle_, rc);
    std::string error = !said.empty() ? std::move(said) : message ? std::string(message) : sqlite3_errstr(rc);
    sqlite3_free(message);
    return err(error);
  }
  return ok();
}

Result<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return err(last_error());
  return Statement(stmt, handle_);
}

Result<std::optional<int64_t>> Connection::query_i64(std::string_view sql) const {
  auto stmt = prepare(sql);
  if (!stmt) return err(stmt.error());
  auto row = stmt->step();
  if (!row) return err(row.error());
  if (!*row) return std::optional<int64_t>();
  return stmt->column_optional_i64(0);
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) const {
  auto stmt = prepare(sql);
  if (!stmt) return err(stmt.error());
  auto row = stmt->step();
  if (!row) return err(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

std::string Statement::error() const { return db_ ? failure_text(db_, SQLITE_OK) : "statement is closed"; }

Result<void> Statement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return err(error());
  return ok();
}

Result<void> Statement::bind(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return err(error());
  return ok();
}

Result<void> Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    return err(error());
  }
  return ok();
}

Result<void> Statement::bind_unowned(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    return err(error());
  }
  return ok();
}

Result<void> Statement::bind(int index, Null) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return err(error());
  return ok();
}

Result<void> Statement::bind_blob(int index, const void* data, size_t size) {
  if (sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT) != SQLITE_OK) return err(error());
  return ok();
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(error());
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return err(row.error());
    if (!*row) return ok();
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<int64_t> Statement::column_optional_i64(int column) const {
  if (is_null(column)) return std::nullopt;
  return column_i64(column);
}

std::vector<unsigned char> Statement::column_blob(int column) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data || size <= 0) return {};
  return std::vector<unsigned char>(data, data + size);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

Result<Transaction> Transaction::begin(const Connection& conn, std::string_view begin_sql) {
  if (auto r = conn.exec(begin_sql); !r) return err(r.error());
  if (begin_sql.starts_with("SAVEPOINT ")) {
    std::string name(begin_sql.substr(10));
    return Transaction(&conn, "RELEASE " + name, "ROLLBACK TO " + name + "; RELEASE " + name);
  }
  return Transaction(&conn, "COMMIT", "ROLLBACK");
}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
  if (!conn_) return err("transaction already finished");
  auto result = conn_->exec(end_sql_);
  if (!result) return result;  // still open: the destructor rolls back
  conn_ = nullptr;
  return ok();
}

void Transaction::rollback() {
  if (!conn_) return;
  (void)conn_->exec(rollback_sql_);
  conn_ = nullptr;
}

}  // namespace quillmar::db
