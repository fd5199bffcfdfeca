/*
 * Stores and reads the folder watcher's queue with two small statements, an insert that skips
 * entries already there and a delete by path and kind. The functions ending in `_on_conn` do the
 * work in one transaction on a connection they are given. The ones ending in `_for_database` reach
 * them through write_for_database, which first checks that the caller's library is still the open
 * one and answers false if not. A failing step returns at once with its own text put before the
 * cause, and its transaction is then left without a commit.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/folder_watch/pending_queue.h"

#include <fmt/format.h>

#include <string_view>


namespace quillmar::db {
namespace {

// datetime('now') counts whole seconds, so entries queued within one second tie and are listed by
// path: "b.wav" queued just before "a.wav" comes back after it. DO NOTHING leaves the first
// created_at in place, which is what holds an entry's position.
constexpr std::string_view kInsertSql =
    "INSERT INTO folder_watch_pending (path, kind, created_at) VALUES (?1, ?2, datetime('now')) "
    "ON CONFLICT(path, kind) DO NOTHING";
// Both columns must match: a path queued as an import and as a delete has two rows, and removing
// one leaves the other.
constexpr std::string_view kDeleteSql = "DELETE FROM folder_watch_pending WHERE path = ?1 AND kind = ?2";

// Queues each path that is not blank after trimming; `context` names the failing entry.
Result<void> queue_paths(Statement& insert, const std::vector<std::string>& paths, std::string_view kind,
                         std::string_view context) {
  for (const auto& path : paths) {
    // The trimmed text is what gets stored, so " /fx/a.wav " is queued as "/fx/a.wav". A later
    // removal has to pass that stored form to find the row.
    const std::string_view trimmed = text::trim_unicode_white_space(path);
    if (trimmed.empty()) continue;
    // The first failure ends the loop; rows already inserted in this call go with the caller's
    // uncommitted transaction.
    if (auto done = insert.run_with(trimmed, kind); !done) return err(fmt::format("{}: {}", context, done.error()));
  }
  return ok();
}

// A path that has no row is no error, since a DELETE matching nothing succeeds. Callers may
// therefore complete paths that were removed before.
Result<void> unqueue_paths(Statement& remove, const std::vector<std::string>& paths, std::string_view kind,
                           std::string_view context) {
  for (const auto& path : paths) {
    if (auto done = remove.run_with(path, kind); !done) return err(fmt::format("{}: {}", context, done.error()));
  }
  return ok();
}

std::string with_cause(std::string_view message, const std::string& cause) {
  return fmt::format("{}: {}", message, cause);
}

// One attempt per busy retry: under the database lock the open file cannot change (a
// switch of library takes that lock first), so the path check and the write see the
// same file.
template <typename Write>
Result<bool> write_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                const BusyRetrySleep& sleep, Write&& write) {
  return db.retry_on_sqlite_busy(
      3,
      [&](const Connection& conn) -> Result<bool> {
        auto current = db.current_path();
        // Checked anew on each attempt, because the library may be switched while a busy attempt
        // waits. A mismatch is the value false and not an error, so callers can tell "not my
        // library" from a failed write.
        if (!same_database_path(current, database_path)) return false;
        if (auto done = write(conn); !done) return err(done.error());
        return true;
      },
      sleep);
}

}  // namespace

// Compares text alone: links and ".." are not resolved and letter case counts. "/data//lib/./a.db"
// and "/data/lib/a.db" both give "/", "data", "lib", "a.db" and are equal, while
// "/data/x/../lib/a.db" is not equal to them.
bool same_database_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) {
      // A trailing separator shows up as an empty last component when a path is iterated, hence
      // the test for empty parts.
      if (part.empty() || part == ".") continue;
      out.push_back(part.string());
    }
    return out;
  };
  return components(a) == components(b);
}

Result<void> add_folder_watch_pending_on_conn(const Connection& conn, const std::vector<std::string>& imports,
                                              const std::vector<std::string>& deletes) {
  // Declared before the statement, so on an early return the statement is destroyed first and the
  // transaction after it.
  auto tx = Transaction::begin(conn);
  if (!tx) return err(with_cause("failed to start folder watch pending transaction", tx.error()));
  auto insert = conn.prepare(kInsertSql);
  if (!insert) return err(with_cause("failed to prepare folder watch pending insert", insert.error()));
  if (auto done = queue_paths(*insert, imports, "import", "failed to record pending import"); !done) return done;
  if (auto done = queue_paths(*insert, deletes, "delete", "failed to record pending delete"); !done) return done;
  if (auto done = tx->commit(); !done) {
    return err(with_cause("failed to commit folder watch pending transaction", done.error()));
  }
  return ok();
}

Result<void> remove_folder_watch_pending_on_conn(const Connection& conn, const std::vector<std::string>& imports,
                                                 const std::vector<std::string>& deletes) {
  auto tx = Transaction::begin(conn);
  if (!tx) return err(with_cause("failed to start folder watch pending removal transaction", tx.error()));
  auto remove = conn.prepare(kDeleteSql);
  if (!remove) return err(with_cause("failed to prepare folder watch pending removal", remove.error()));
  if (auto done = unqueue_paths(*remove, imports, "import", "failed to remove pending import"); !done) return done;
  if (auto done = unqueue_paths(*remove, deletes, "delete", "failed to remove pending delete"); !done) return done;
  if (auto done = tx->commit(); !done) {
    return err(with_cause("failed to commit folder watch pending removal transaction", done.error()));
  }
  return ok();
}

// Removal has to come before insertion. For a path both completed and preserved, the old row is
// deleted and a new one gets the current time. The other way round, the insert would meet the old
// row and do nothing, and the delete would then drop the path from the queue. A path that is
// preserved but not completed still has its row and keeps its place.
Result<void> complete_folder_watch_pending_on_conn(const Connection& conn,
                                                   const std::vector<std::string>& completed_imports,
                                                   const std::vector<std::string>& completed_deletes,
                                                   const std::vector<std::string>& preserved_imports,
                                                   const std::vector<std::string>& preserved_deletes) {
  auto tx = Transaction::begin(conn);
  if (!tx) return err(with_cause("failed to start folder watch pending completion transaction", tx.error()));
  {
    auto remove = conn.prepare(kDeleteSql);
    if (!remove) return err(with_cause("failed to prepare folder watch pending completion removal", remove.error()));
    if (auto done = unqueue_paths(*remove, completed_imports, "import", "failed to complete pending import"); !done) {
      return done;
    }
    if (auto done = unqueue_paths(*remove, completed_deletes, "delete", "failed to complete pending delete"); !done) {
      return done;
    }
  }
  {
    auto insert = conn.prepare(kInsertSql);
    if (!insert) return err(with_cause("failed to prepare folder watch pending preservation", insert.error()));
    if (auto done = queue_paths(*insert, preserved_imports, "import", "failed to preserve pending import"); !done) {
      return done;
    }
    if (auto done = queue_paths(*insert, preserved_deletes, "delete", "failed to preserve pending delete"); !done) {
      return done;
    }
  }
  // Both statements have gone out of scope by now, so neither is open during the commit.
  if (auto done = tx->commit(); !done) {
    return err(with_cause("failed to commit folder watch pending completion transaction", done.error()));
  }
  return ok();
}

Result<FolderWatchPending> list_folder_watch_pending(const AppDb& db) {
  return db.with_read_connection("list_folder_watch_pending", [](const Connection& conn) -> Result<FolderWatchPending> {
    auto stmt = conn.prepare("SELECT path, kind FROM folder_watch_pending ORDER BY created_at, path");
    if (!stmt) return err(with_cause("failed to prepare folder watch pending query", stmt.error()));
    FolderWatchPending pending;
    // step() gives true for a row and false at the end, so an empty table yields two empty lists.
    // `first` only picks the error text: a failure on the first step is reported as a failed
    // query, a later one as a failed read.
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return err(with_cause(first ? "failed to query folder watch pending" : "failed to read folder watch pending",
                              row.error()));
      }
      if (!*row) break;
      // Any kind other than "delete" is taken as an import.
      auto& list = stmt->column_text(1) == "delete" ? pending.deletes : pending.imports;
      list.push_back(stmt->column_text(0));
    }
    return pending;
  });
}

Result<void> remove_folder_watch_pending(const AppDb& db, const std::vector<std::string>& imports,
                                         const std::vector<std::string>& deletes) {
  if (imports.empty() && deletes.empty()) return ok();
  // Takes no database path, so there is no check of which library the entries belong to.
  return db.with_connection(
      [&](const Connection& conn) { return remove_folder_watch_pending_on_conn(conn, imports, deletes); });
}

Result<bool> add_folder_watch_pending_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                                   const std::vector<std::string>& imports,
                                                   const std::vector<std::string>& deletes,
                                                   const BusyRetrySleep& sleep) {
  // Answers without a transaction. The result holds for this moment only, as the library may be
  // switched right after.
  if (imports.empty() && deletes.empty()) {
    auto current = db.current_path();
    return same_database_path(current, database_path);
  }
  return write_for_database(db, database_path, sleep, [&](const Connection& conn) {
    return add_folder_watch_pending_on_conn(conn, imports, deletes);
  });
}

Result<bool> complete_folder_watch_pending_for_database(const AppDb& db, const std::filesystem::path& database_path,
                                                        const std::vector<std::string>& completed_imports,
                                                        const std::vector<std::string>& completed_deletes,
                                                        const std::vector<std::string>& preserved_imports,
                                                        const std::vector<std::string>& preserved_deletes,
                                                        const BusyRetrySleep& sleep) {
  // Has no short cut for empty lists: with four of them it still runs an empty transaction and
  // tells whether the library is open.
  return write_for_database(db, database_path, sleep, [&](const Connection& conn) {
    return complete_folder_watch_pending_on_conn(conn, completed_imports, completed_deletes, preserved_imports,
                                                 preserved_deletes);
  });
}

}  // namespace quillmar::db
