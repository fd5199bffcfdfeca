/*
 * Reads and writes JSON texts by key through one shared read helper and one shared
 * compare-and-write step. The writers differ in which connection they use, how long they wait and
 * how entries are grouped. Each writer checks its JSON before it opens a connection or touches the
 * table, because the shared step does no such check. File libraries can be written on a separate
 * connection, while the in-memory library has to go through `AppDb`.
 */
#include "core/annotations/ui_tree_state.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

constexpr int kTryBusyTimeoutMs = 100;
constexpr int kExitBusyTimeoutMs = 1000;

// Exactly one complete JSON value of any kind, white space around it allowed.
Result<void> validate_json(std::string_view json) {
  // The parser reports bad text by throwing, which is turned into an error result here. The parsed
  // value is dropped, so the caller's own text is what gets stored. `null` passes; `{"a":1} x`
  // fails because text follows the value.
  try {
    [[maybe_unused]] const auto parsed = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& error) {
    return err(fmt::format("invalid ui tree state json: {}", error.what()));
  }
  return ok();
}

// A connection of the store's own: a library renamed or deleted meanwhile is not made anew.
Result<Connection> open_ui_state_connection(const fs::path& path, int busy_timeout_ms) {
  auto conn = open_store_write_connection(path, busy_timeout_ms);
  if (!conn) return err(fmt::format("failed to open ui state write connection: {}", conn.error()));
  return conn;
}

Result<std::optional<std::string>> read_stored_state(const Connection& conn, std::string_view key) {
  auto stmt = conn.prepare("SELECT json FROM ui_tree_state WHERE key = ?1");
  if (!stmt) return err(fmt::format("failed to query ui tree state: {}", stmt.error()));
  if (auto bound = stmt->bind(1, key); !bound) return err(fmt::format("failed to query ui tree state: {}", bound.error()));
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to query ui tree state: {}", row.error()));
  // No row is a success with an empty optional, kept apart from a failed query. The save step
  // relies on this to tell a new key from an error.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

}  // namespace

Result<void> save_ui_tree_state_on_connection(const Connection& conn, std::string_view key, std::string_view json) {
  auto stored = read_stored_state(conn, key);
  if (!stored) return err(stored.error());
  // The outer test asks whether a row exists, the inner one compares its text. Equality is by
  // bytes, so `{"a": 1}` over a stored `{"a":1}` is written although both mean the same.
  if (*stored && **stored == json) return ok();
  auto stmt = conn.prepare(
      "INSERT INTO ui_tree_state (key, json, updated_at) "
      "VALUES (?1, ?2, datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET "
      "json=excluded.json, "
      "updated_at=datetime('now')");
  if (!stmt) return err(fmt::format("failed to save ui tree state: {}", stmt.error()));
  if (auto bound = stmt->bind_all(key, json); !bound) {
    return err(fmt::format("failed to save ui tree state: {}", bound.error()));
  }
  if (auto ran = stmt->run(); !ran) return err(fmt::format("failed to save ui tree state: {}", ran.error()));
  return ok();
}

Result<std::optional<std::string>> get_ui_tree_state(const AppDb& db, std::string_view key) {
  return db.with_read_connection("get_ui_tree_state",
                                 [&](const Connection& conn) { return read_stored_state(conn, key); });
}

Result<void> set_ui_tree_state(const AppDb& db, std::string_view key, std::string_view json) {
  if (auto valid = validate_json(json); !valid) return valid;
  return db.with_connection(
      [&](const Connection& conn) { return save_ui_tree_state_on_connection(conn, key, json); });
}

Result<void> try_set_ui_tree_state(const AppDb& db, std::string_view key, std::string_view json) {
  return try_set_ui_tree_state_in(db, db.current_path(), key, json);
}

Result<void> try_set_ui_tree_state_in(const AppDb& db, const fs::path& library, std::string_view key,
                                      std::string_view json) {
  if (auto valid = validate_json(json); !valid) return valid;
  const fs::path& path = library;
  // In SQLite an in-memory database belongs to the connection that made it, so opening ":memory:"
  // again would give a separate, empty one. The write therefore goes through the connection
  // `AppDb` already holds.
  if (is_in_memory_path(path)) {
    if (!is_in_memory_path(db.current_path())) return err("the in-memory library is no longer open");
    return set_ui_tree_state(db, key, json);
  }
  auto conn = open_ui_state_connection(path, kTryBusyTimeoutMs);
  if (!conn) return err(conn.error());
  return save_ui_tree_state_on_connection(*conn, key, json);
}

Result<void> set_ui_tree_states_for_exit(const AppDb& db,
                                         const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) return ok();
  // All entries are checked in a pass of their own. A bad third entry thus fails before the first
  // is written, which matters most for the in-memory branch, where no transaction would undo
  // earlier writes.
  for (const auto& [key, json] : entries) {
    if (auto valid = validate_json(json); !valid) return valid;
  }
  auto path = db.current_path();
  if (is_in_memory_path(path)) {
    for (const auto& [key, json] : entries) {
      if (auto saved = set_ui_tree_state(db, key, json); !saved) return saved;
    }
    return ok();
  }
  auto conn = open_ui_state_connection(path, kExitBusyTimeoutMs);
  if (!conn) return err(conn.error());
  // IMMEDIATE takes the write lock at the start, so any wait for another writer happens here. A
  // plain BEGIN would start with the compare step's read and could be refused when it then tried
  // to write.
  auto tx = Transaction::begin(*conn, "BEGIN IMMEDIATE");
  if (!tx) return err(fmt::format("failed to begin ui state write transaction: {}", tx.error()));
  // If a key occurs twice, the later text wins, since its comparison already sees what the earlier
  // entry wrote in this transaction.
  for (const auto& [key, json] : entries) {
    // A failure ends the batch; the transaction's destructor rolls back what it wrote.
    if (auto saved = save_ui_tree_state_on_connection(*conn, key, json); !saved) return saved;
  }
  if (auto committed = tx->commit(); !committed) {
    return err(fmt::format("failed to commit ui state write: {}", committed.error()));
  }
  return ok();
}

}  // namespace quillmar::db
