#include "core/db/full_text_fill.h"

#include <fmt/format.h>

#include <bit>
#include <exception>
#include <string_view>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/channel.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"
#include "core/db/search_index_rebuild.h"

namespace quillmar::db {

namespace {

using bytes::append_le32;
using bytes::append_le64;
using bytes::read_le32;
using bytes::read_le64;
using log::write_stderr;

// The index's own tables; its settings table stays the library's.
constexpr std::string_view kIndexTables[] = {"assets_fts_data", "assets_fts_idx", "assets_fts_docsize"};

// Rows travel to the thread in chunks of about this size. The reading runs several times
// as fast as the tokenizing and should not wait for it, so up to 64 MiB of rows may wait:
// a whole library of 100,000 assets, a part of a larger one, whose reading then waits.
constexpr size_t kChunkBytes = size_t{1} << 20;
constexpr size_t kChunksWaiting = 64;
// Each chunk's buffer is taken at this size once, so that its growth row by row does not
// double it (a row longer than the slack still fits, at the cost of one growth).
constexpr size_t kChunkRoom = kChunkBytes + kChunkBytes / 4;

// The thread's index lives in a temporary file with this much of it cached: all of it
// for 100,000 assets, a bounded part for larger libraries.
constexpr std::string_view kScratchCacheSize = "-32768";

constexpr int kColumns = static_cast<int>(ASSETS_FTS_COLUMNS.size());

std::string joined_columns(std::string_view prefix) {
  std::string out;
  for (auto column : ASSETS_FTS_COLUMNS) out += fmt::format("{}{}", prefix, column);
  return out;
}

// Rows travel packed: rowid, then per column its SQLite type byte and value (8 bytes for
// numbers, a 32-bit length and the bytes for text and blobs, nothing for NULL).
void pack_value(std::string& out, sqlite3_stmt* stmt, int column) {
  const int type = sqlite3_column_type(stmt, column);
  out.push_back(static_cast<char>(type));
  switch (type) {
    case SQLITE_INTEGER:
      append_le64(out, static_cast<uint64_t>(sqlite3_column_int64(stmt, column)));
      break;
    case SQLITE_FLOAT:
      append_le64(out, std::bit_cast<uint64_t>(sqlite3_column_double(stmt, column)));
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(stmt, column))
                                             : sqlite3_column_blob(stmt, column);
      const int size = sqlite3_column_bytes(stmt, column);
      append_le32(out, static_cast<uint32_t>(size));
      out.append(static_cast<const char*>(data), static_cast<size_t>(size));
      break;
    }
    default:
      break;
  }
}

// Binds the value at `at` to parameter `index` (pointing into `rows`, which outlives
// the statement's step) and returns the offset after it.
size_t bind_packed(sqlite3_stmt* stmt, int index, std::string_view rows, size_t at) {
  const int type = static_cast<unsigned char>(rows[at++]);
  switch (type) {
    case SQLITE_INTEGER:
      sqlite3_bind_int64(stmt, index, static_cast<int64_t>(read_le64(rows, at)));
      return at + 8;
    case SQLITE_FLOAT:
      sqlite3_bind_double(stmt, index, std::bit_cast<double>(read_le64(rows, at)));
      return at + 8;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const uint32_t size = read_le32(rows, at);
      const char* data = rows.data() + at + 4;
      if (type == SQLITE_TEXT) {
        sqlite3_bind_text64(stmt, index, data, size, SQLITE_STATIC, SQLITE_UTF8);
      } else {
        sqlite3_bind_blob64(stmt, index, data, size, SQLITE_STATIC);
      }
      return at + 4 + size;
    }
    default:
      sqlite3_bind_null(stmt, index);
      return at;
  }
}

// While the thread builds, the library's index has no triggers (an emptied index cannot
// take the removal of an entry); these note instead that `assets` changed where the
// index would have followed it.
constexpr std::string_view kChangesTable = "quillmar_fts_fill_changes";

std::string watch_sql() {
  std::string columns = joined_columns(", ").substr(2) + ", deleted_at, parse_status";
  std::string sql = fmt::format("CREATE TEMP TABLE {} (changed INTEGER PRIMARY KEY);", kChangesTable);
  for (const auto& [name, event] : {std::pair<std::string_view, std::string>{"ai", "INSERT"},
                                    {"ad", "DELETE"},
                                    {"au", fmt::format("UPDATE OF {}", columns)}}) {
    sql += fmt::format(
        " CREATE TEMP TRIGGER quillmar_fts_fill_watch_{} AFTER {} ON main.assets BEGIN INSERT OR IGNORE INTO {} "
        "VALUES (1); END;",
        name, event, kChangesTable);
  }
  return sql;
}

// Whether `assets` changed; a watch that is no longer all there (its table or a trigger
// went with a step that rebuilt a table) counts as a change.
Result<bool> end_watch(const Connection& conn) {
  auto intact = conn.query_i64(
      fmt::format("SELECT COUNT(*) FROM sqlite_temp_master WHERE name IN ('{}', 'quillmar_fts_fill_watch_ai', "
                  "'quillmar_fts_fill_watch_ad', 'quillmar_fts_fill_watch_au')",
                  kChangesTable));
  if (!intact) return err(intact.error());
  bool changed = intact->value_or(0) != 4;
  if (!changed) {
    auto rows = conn.query_i64(fmt::format("SELECT COUNT(*) FROM temp.{}", kChangesTable));
    if (!rows) return err(rows.error());
    changed = rows->value_or(0) != 0;
  }
  if (auto done = conn.exec(fmt::format("DROP TABLE IF EXISTS temp.{}; "
                                        "DROP TRIGGER IF EXISTS temp.quillmar_fts_fill_watch_ai; "
                                        "DROP TRIGGER IF EXISTS temp.quillmar_fts_fill_watch_ad; "
                                        "DROP TRIGGER IF EXISTS temp.quillmar_fts_fill_watch_au;",
                                        kChangesTable));
      !done) {
    return err(done.error());
  }
  return changed;
}

Result<bool> any_visible_row(const Connection& conn) {
  auto found = conn.query_i64(fmt::format("SELECT EXISTS(SELECT 1 FROM assets WHERE {})", VISIBLE_ASSET_FTS_CONDITION));
  if (!found) return err(found.error());
  return found->value_or(0) != 0;
}

// Sends the visible rows to the thread; stops early when the thread has gone.
Result<void> send_visible_rows(const Connection& conn, const Sender<std::string>& chunks) {
  auto stmt = conn.prepare(
      fmt::format("SELECT rowid{} FROM assets WHERE {}", joined_columns(", "), VISIBLE_ASSET_FTS_CONDITION));
  if (!stmt) return err(stmt.error());
  std::string chunk;
  chunk.reserve(kChunkRoom);
  while (true) {
    auto row = stmt->step();
    if (!row) return err(row.error());
    if (!*row) break;
    append_le64(chunk, static_cast<uint64_t>(stmt->column_i64(0)));
    for (int column = 1; column <= kColumns; ++column) pack_value(chunk, stmt->get(), column);
    if (chunk.size() < kChunkBytes) continue;
    if (!chunks.send(std::exchange(chunk, {}))) return ok();
    chunk.reserve(kChunkRoom);
  }
  if (!chunk.empty()) chunks.send(std::move(chunk));
  return ok();
}

Result<void> fill_in_place(const Connection& conn) {
  if (auto done = exec_or(conn, "INSERT INTO assets_fts(assets_fts) VALUES('delete-all')",
                          "failed to clear FTS index before rebuild: {}");
      !done) {
    return done;
  }
  return exec_or(conn, fts_repopulate_sql(), "failed to rebuild FTS index: {}");
}

Result<void> copy_table(const Connection& from, const Connection& to, std::string_view table) {
  auto read = from.prepare(fmt::format("SELECT * FROM {}", table));
  if (!read) return err(read.error());
  const int width = read->column_count();
  auto write = to.prepare(fmt::format("INSERT INTO {} VALUES {}", table, sql_parameter_rows(width, 1)));
  if (!write) return err(write.error());
  while (true) {
    auto row = read->step();
    if (!row) return err(row.error());
    if (!*row) return ok();
    for (int column = 0; column < width; ++column) {
      sqlite3_bind_value(write->get(), column + 1, sqlite3_column_value(read->get(), column));
    }
    if (auto done = write->run(); !done) return done;
    write->reset();
  }
}

}  // namespace

Result<std::unique_ptr<BackgroundFullTextFill>> BackgroundFullTextFill::start(const Connection& conn) {
  auto any = any_visible_row(conn);
  if (!any) return err(fmt::format("failed to read assets for the full-text index: {}", any.error()));
  if (!*any) return std::unique_ptr<BackgroundFullTextFill>{};
  if (auto done = drop_fts_triggers(conn); !done) return err(done.error());
  if (auto done = conn.exec(watch_sql()); !done) {
    return err(fmt::format("failed to watch assets while the full-text index is built: {}", done.error()));
  }
  auto [sender, receiver] = make_channel<std::string>(kChunksWaiting);
  std::unique_ptr<BackgroundFullTextFill> fill(new BackgroundFullTextFill(std::move(receiver)));
  fill->thread_ = std::thread([raw = fill.get()] { raw->run(); });
  Result<void> sent = ok();
  {
    // Closing the sending end tells the thread that the rows are complete.
    const Sender<std::string> rows = std::move(sender);
    sent = send_visible_rows(conn, rows);
  }
  // On failure `fill` goes with the error: its destructor stops the thread.
  if (!sent) return err(fmt::format("failed to read assets for the full-text index: {}", sent.error()));
  return fill;
}

BackgroundFullTextFill::BackgroundFullTextFill(Receiver<std::string> chunks) : chunks_(std::move(chunks)) {}

BackgroundFullTextFill::~BackgroundFullTextFill() {
  cancelled_ = true;
  if (sqlite3* handle = running_.load()) sqlite3_interrupt(handle);
  if (thread_.joinable()) thread_.join();
}

void BackgroundFullTextFill::run() {
  try {
    built_ = build();
  } catch (const std::exception& e) {
    built_ = err(e.what());
  }
  chunks_.close();  // a sender still reading stops at its next chunk
  running_ = nullptr;
}

// The library's own full-text script, then one entry per row in row order, in one
// transaction: the same index as the library's refill statement builds.
Result<void> BackgroundFullTextFill::build() {
  auto opened = Connection::open("", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!opened) return err(opened.error());
  scratch_ = std::move(*opened);
  running_ = scratch_.get();
  if (auto registered = register_segment_cjk_function(scratch_); !registered) return registered;
  // An empty `assets` for the script's triggers and the index's content table.
  const std::string setup = fmt::format(
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = {}; "
      "CREATE TABLE assets ({}, deleted_at, parse_status); {} BEGIN;",
      kScratchCacheSize, joined_columns(", ").substr(2), fts_schema_sql());
  if (auto done = scratch_.exec(setup); !done) return done;
  auto insert = scratch_.prepare(fts_insert_row_sql());
  if (!insert) return err(insert.error());
  while (auto chunk = chunks_.recv()) {
    const std::string_view rows = *chunk;
    for (size_t at = 0; at < rows.size();) {
      if (cancelled_) return err("cancelled");
      sqlite3_bind_int64(insert->get(), 1, static_cast<int64_t>(read_le64(rows, at)));
      at += 8;
      for (int column = 0; column < kColumns; ++column) at = bind_packed(insert->get(), column + 2, rows, at);
      if (auto done = insert->run(); !done) return done;
      insert->reset();
    }
  }
  if (cancelled_) return err("cancelled");
  return scratch_.exec("COMMIT");
}

Result<void> BackgroundFullTextFill::copy_into(const Connection& conn) const {
  for (auto table : kIndexTables) {
    if (auto done = conn.exec(fmt::format("DELETE FROM {}", table)); !done) return done;
    if (auto done = copy_table(scratch_, conn, table); !done) return done;
  }
  return ok();
}

Result<void> BackgroundFullTextFill::finish(const Connection& conn) {
  if (thread_.joinable()) thread_.join();
  auto savepoint = Transaction::begin(conn, "SAVEPOINT quillmar_fts_fill");
  if (!savepoint) return err(fmt::format("failed to fill the full-text index: {}", savepoint.error()));
  auto changed = end_watch(conn);
  if (!changed) return err(fmt::format("failed to fill the full-text index: {}", changed.error()));

  Result<void> copied = err("");
  if (!built_) {
    copied = err(fmt::format("its thread failed: {}", built_.error()));
  } else if (*changed) {
    copied = err("assets changed while it was built");
  } else {
    copied = copy_into(conn);
  }
  if (!copied) {
    write_stderr(fmt::format("[Quillmar][db] full-text index filled in place: {}", copied.error()));
    if (auto done = fill_in_place(conn); !done) return done;
  }
  if (auto done = exec_or(conn, fts_schema_sql(), "failed to create FTS schema: {}"); !done) return done;
  scratch_.close();  // its memory is not needed any more
  if (auto done = savepoint->commit(); !done) {
    return err(fmt::format("failed to fill the full-text index: {}", done.error()));
  }
  // Rolling back an empty savepoint makes FTS5 drop what it keeps of the index in memory,
  // which the copy replaced under it; the next write reads the new index from its tables.
  return exec_or(conn,
                 "SAVEPOINT quillmar_fts_reload; ROLLBACK TO quillmar_fts_reload; RELEASE quillmar_fts_reload;",
                 "failed to fill the full-text index: {}");
}

}  // namespace quillmar::db
