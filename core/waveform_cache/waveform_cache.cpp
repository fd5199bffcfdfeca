/*
 * Keeps computed waveform peaks in a SQLite file beside a library database. Opening derives the
 * cache path, configures the connection and checks the schema; a file that fails to open is
 * rebuilt if recognisably a damaged cache, otherwise it is kept and the store runs as unavailable.
 * Rows live in waveform_cache_v3, keyed by asset, content revision and resolution, and
 * waveform_cache_v2, keyed by path and resolution. Lookups try v3 first when both ids are known,
 * then v2. Store methods reach SQLite through with_read_connection or with_write_connection. At
 * program start the opening and removing functions are registered with the database layer.
 */
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/waveform_cache/waveform_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/numbers.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/library_check.h"

namespace quillmar::waveform_cache {

namespace fs = std::filesystem;

namespace {

// Names the cache when the database path offers no usable file name: a bare folder, a stem of
// white space only, or one that is not valid UTF-8.
constexpr std::string_view kFallbackStem = "library";

// The two tables of rows, in the order deletions run.
constexpr std::array<std::string_view, 2> kTables{"waveform_cache_v3", "waveform_cache_v2"};

// The connection is only ever used under the store's write lock, so SQLite's own mutex
// would be redundant.
constexpr int kWriteOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// IF NOT EXISTS makes the script repeatable, but it also leaves an existing table as it is. A
// waveform_cache_v3 without the path column therefore stays without it here, which is why the
// column and the index on it are handled by separate steps in initialize_schema_objects; an index
// on a missing column would fail the whole script.
constexpr std::string_view kCreateSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  version INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS waveform_cache_v2 (
  path TEXT NOT NULL,
  file_mtime INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  duration REAL NOT NULL,
  sample_rate INTEGER NOT NULL,
  channels INTEGER NOT NULL,
  resolution INTEGER NOT NULL,
  peaks_format TEXT NOT NULL DEFAULT 'u16',
  peaks_blob BLOB NOT NULL,
  peak_max REAL NOT NULL DEFAULT 1.0,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (path, resolution)
);
CREATE TABLE IF NOT EXISTS waveform_cache_v3 (
  asset_id TEXT NOT NULL,
  path TEXT NOT NULL,
  content_revision TEXT NOT NULL,
  file_mtime INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  duration REAL NOT NULL,
  sample_rate INTEGER NOT NULL,
  channels INTEGER NOT NULL,
  resolution INTEGER NOT NULL,
  peaks_format TEXT NOT NULL DEFAULT 'u16',
  peaks_blob BLOB NOT NULL,
  peak_max REAL NOT NULL DEFAULT 1.0,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (asset_id, content_revision, resolution)
);
CREATE INDEX IF NOT EXISTS idx_waveform_cache_v2_updated_at ON waveform_cache_v2(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_waveform_cache_v3_updated_at ON waveform_cache_v3(updated_at DESC);
)sql";

struct SchemaObject {
  std::string_view type;
  std::string_view name;
};

// What a current file must hold, in the order the fast path checks it.
constexpr std::array<SchemaObject, 7> kCurrentSchemaObjects{{
    {"table", "schema_migrations"},
    {"table", "meta"},
    {"table", "waveform_cache_v2"},
    {"table", "waveform_cache_v3"},
    {"index", "idx_waveform_cache_v2_updated_at"},
    {"index", "idx_waveform_cache_v3_path"},
    {"index", "idx_waveform_cache_v3_updated_at"},
}};

// With SQLITE_OPEN_URI a name starting with "file:" is read as a URI, whose query could
// switch the VFS or mode; a relative path is kept a plain file name by "./".
std::string sqlite_file_name(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with("file:")) return "./" + text;
  return text;
}

std::string error_of(sqlite3* handle, int rc) { return db::failure_text(handle, rc); }

// Goes through the C function because the timeout is a value of the connection, not of the file.
// SQLite then retries a locked database for up to this long before it answers busy; zero or less
// turns the waiting off.
Result<void> set_busy_timeout(const db::Connection& conn, std::chrono::milliseconds timeout = DEFAULT_BUSY_TIMEOUT) {
  const int rc = sqlite3_busy_timeout(conn.get(), static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return err(error_of(conn.get(), rc));
  return ok();
}

// One setting with its own error text, so a failure names the step. `failure` is used as a
// run-time format string, so it must hold exactly one {} and no other braces.
struct PragmaStep {
  std::string_view sql;      // empty: the busy timeout
  std::string_view failure;  // with {} for SQLite's text
};

constexpr PragmaStep kBusyTimeoutStep[] = {{"", "failed to set waveform cache busy timeout: {}"}};
// PRAGMA auto_vacuum's answer for INCREMENTAL.
constexpr int64_t kIncrementalAutoVacuum = 2;

// Applies the steps in order and stops at the first failure. Settings already made stay in force,
// so a caller that gets an error should give up the connection, as both opening functions do.
// `busy_timeout` matters only for a step without SQL.
Result<void> run_pragma_steps(const db::Connection& conn, const PragmaStep* steps, std::size_t count,
                              std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto applied = steps[i].sql.empty() ? set_busy_timeout(conn, busy_timeout) : conn.exec(steps[i].sql);
    if (!applied) return err(fmt::format(fmt::runtime(steps[i].failure), applied.error()));
  }
  return ok();
}

// Rust-like decimal parse: optional sign, digits only, no overflow.
std::optional<int64_t> parse_decimal_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign alone leaves nothing behind and is refused, as is empty text.
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Negative numbers are built downwards, because INT64_MIN has no positive counterpart. The
    // test comes before the multiplication, so nothing overflows: with value 922337203685477580
    // the digit 7 still fits and gives INT64_MAX, while for the digit 8 the limit drops to
    // 922337203685477579 and the text is refused.
    if (negative) {
      if (value < (INT64_MIN + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (INT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

// Whether the file already holds the current schema: true means nothing is to be done.
Result<bool> schema_is_current(const db::Connection& conn) {
  // Asked first because preparing a SELECT on a missing table is an error in SQLite. A new, empty
  // file must give false here, which leads to the full initialisation, and not a failure to open.
  auto has_meta = waveform_cache::sqlite_object_exists(conn, "table", "meta");
  if (!has_meta) return err(has_meta.error());
  if (!*has_meta) return false;

  auto stmt = conn.prepare("SELECT value FROM meta WHERE key = 'schema_full_version'");
  if (!stmt) return err(fmt::format("failed to read waveform cache schema version: {}", stmt.error()));
  auto row = stmt->step();
  if (!row) return err(fmt::format("failed to read waveform cache schema version: {}", row.error()));
  if (!*row) return false;
  // The value is read as text whatever its storage class: an odd value only means the
  // file is re-initialised, never that the library fails to open.
  const auto version = stmt->column_optional_text(0);
  // The comparison is numeric, so "2" and "+2" both pass, while a missing, malformed or different
  // value sends the file through the full initialisation again.
  if (!version || parse_decimal_i64(*version) != int64_t{2}) return false;

  // The version alone is not trusted: a file that lost a table or an index after the version was
  // recorded gives false, and the repeatable steps of the initialisation put the object back.
  for (const auto& object : kCurrentSchemaObjects) {
    auto exists = waveform_cache::sqlite_object_exists(conn, object.type, object.name);
    if (!exists) return err(exists.error());
    if (!*exists) return false;
  }
  return true;
}

Result<bool> v3_has_path_column(const db::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA table_info(waveform_cache_v3)");
  if (!stmt) return err(fmt::format("failed to inspect waveform cache columns: {}", stmt.error()));
  while (true) {
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to decode waveform cache column: {}", row.error()));
    if (!*row) return false;
    if (stmt->column_type(1) != SQLITE_TEXT) {
      return err("failed to decode waveform cache column: column name is not text");
    }
    if (text::eq_ignore_ascii_case(stmt->column_text(1), "path")) return true;
  }
}

// INSERT OR IGNORE keeps the row of an earlier run together with its first applied_at, so
// repeating the initialisation does not disturb the history.
Result<void> record_migration(const db::Connection& conn, int64_t version, std::string_view name,
                              std::string_view failure) {
  auto stmt = conn.prepare("INSERT OR IGNORE INTO schema_migrations(version, name) VALUES (?1, ?2)");
  // `done` carries the first error through the chain: a failed prepare skips the bind, a failed
  // bind skips the run, and one place adds the context. The statement is touched only when
  // preparing it succeeded.
  Result<void> done = stmt ? stmt->bind_all(version, name) : Result<void>(err(stmt.error()));
  if (done) done = stmt->run();
  if (!done) return err(fmt::format(fmt::runtime(failure), done.error()));
  return ok();
}

// Steps 2 to 8 of the full initialisation, inside the caller's transaction.
Result<void> initialize_schema_objects(const db::Connection& conn) {
  if (auto created = conn.exec(kCreateSchemaSql); !created) {
    return err(fmt::format("failed to initialize waveform cache schema: {}", created.error()));
  }
  auto has_path = v3_has_path_column(conn);
  if (!has_path) return err(has_path.error());
  if (!*has_path) {
    // SQLite adds a NOT NULL column to an existing table only together with a non-null default,
    // since the rows already there need a value. The index that follows needs this column, so the
    // order of the two steps matters.
    if (auto added = conn.exec("ALTER TABLE waveform_cache_v3 ADD COLUMN path TEXT NOT NULL DEFAULT ''"); !added) {
      return err(fmt::format("failed to add waveform cache v3 path column: {}", added.error()));
    }
  }
  if (auto indexed = conn.exec("CREATE INDEX IF NOT EXISTS idx_waveform_cache_v3_path ON waveform_cache_v3(path)");
      !indexed) {
    return err(fmt::format("failed to initialize waveform cache path index: {}", indexed.error()));
  }
  if (auto r = record_migration(conn, 1, "external_waveform_cache", "failed to record waveform cache schema migration: {}");
      !r) {
    return r;
  }
  if (auto r = record_migration(conn, 2, "external_waveform_cache_path_index",
                                "failed to record waveform cache path migration: {}");
      !r) {
    return r;
  }
  // The version is written last and in the same transaction as everything before it. A reader that
  // finds it can therefore rely on the other steps having been committed with it.
  auto stmt = conn.prepare("INSERT OR REPLACE INTO meta(key, value) VALUES ('schema_full_version', ?1)");
  Result<void> done = stmt ? stmt->bind(1, SCHEMA_FULL_VERSION) : Result<void>(err(stmt.error()));
  if (done) done = stmt->run();
  if (!done) return err(fmt::format("failed to record waveform cache schema version: {}", done.error()));
  return ok();
}

Result<void> full_initialization(const db::Connection& conn) {
  // IMMEDIATE takes the write lock at once. Two processes opening the same new file then queue up
  // here under the busy timeout, instead of both starting as readers and one of them failing
  // halfway when it wants to write.
  if (auto begun = conn.exec("BEGIN IMMEDIATE"); !begun) {
    return err(fmt::format("failed to begin waveform cache schema transaction: {}", begun.error()));
  }
  Result<void> result = initialize_schema_objects(conn);
  if (result) {
    if (auto committed = conn.exec("COMMIT"); !committed) {
      result = err(fmt::format("failed to commit waveform cache schema: {}", committed.error()));
    }
  }
  // A failed COMMIT can leave the transaction open, so this covers that case as well as a failed
  // step. The outcome of the rollback is ignored because the first error is the one worth
  // reporting.
  if (!result) (void)conn.exec("ROLLBACK");
  return result;
}

// Unlinks one file of the bundle; only failures other than absence are reported.
void remove_bundle_file(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  // errno is turned into text before anything else runs, since formatting and writing the message
  // may change it.
  const std::string cause = std::error_code(errno, std::generic_category()).message();
  log::write_stderr(fmt::format("[Quillmar][waveform] failed to remove cache sidecar {}: {}",
                                utf8::to_valid(path.native()), cause));
}

// The first 16 bytes of every SQLite database file.
constexpr std::string_view kSqliteHeader{"SQLite format 3\0", 16};

// Whether a regular file (not a link) starts with SQLite's header. A file that cannot be
// read counts as not.
bool starts_as_sqlite_file(const fs::path& path) {
  // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a named pipe in the
  // cache's place from blocking the opening of the library. The fstat below then turns away
  // whatever is not a regular file; it checks the opened descriptor, so the answer belongs to the
  // very file that is read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char header[16];
  std::size_t got = 0;
  while (got < sizeof header) {
    // A read may return fewer bytes than asked for, so the loop continues until all 16 have
    // arrived. An interrupted read is repeated; an error or an early end, such as a file of 10
    // bytes, counts as not SQLite.
    const ssize_t n = ::read(fd.get(), header + got, sizeof header - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(header, sizeof header) == kSqliteHeader;
}

// Whether the file that failed to open as the cache is recognisably a damaged cache of
// ours, and so safe to delete: a SQLite file that SQLite calls corrupt or not a database,
// whose table list, when it can still be read, is empty or holds a cache table. Anything
// else in its place may be the user's and is kept.
bool is_own_damaged_cache(const fs::path& cache_path, std::string_view error) {
  // The checks run from the file's own bytes to SQLite's verdict, and both must agree before the
  // tables are looked at. A file that fails for another reason, such as a lock or missing
  // permission, must end here with false, because true leads to deletion.
  if (db::is_in_memory_path(cache_path) || !starts_as_sqlite_file(cache_path)) return false;
  if (!db::is_unreadable_database_failure(cache_path, error)) return false;
  auto probe = db::Connection::open(sqlite_file_name(cache_path), SQLITE_OPEN_READONLY);
  // Failing to open or to prepare now counts as damage, since the header and the kind of error
  // have already matched. SQLite loads the schema while preparing, so a broken schema page tends
  // to show up in the prepare rather than in the open.
  if (!probe) return true;
  auto stmt = probe->prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!stmt) return true;
  bool any_table = false;
  while (true) {
    auto row = stmt->step();
    if (!row) return true;  // the table list itself is damaged
    if (!*row) break;
    any_table = true;
    const std::string name = stmt->column_text(0);
    // One cache table is enough to recognise the file; other tables beside it do not change the
    // answer.
    if (name == kTables[0] || name == kTables[1]) return true;
  }
  // Reached only when the list was read to its end without a cache table. Tables with other names
  // mean a foreign database, which is kept; no tables at all mean there is nothing of the user's
  // in it that could be recognised.
  return !any_table;
}

// What the user is told when the library opens without its cache.
std::string unavailable_text(const fs::path& cache_path, std::string_view error) {
  // No file to move: the folder (a read-only drive, say) took none.
  std::error_code ec;
  if (!fs::exists(cache_path, ec)) {
    return fmt::format(
        "波形缓存“{}”无法创建（{}），波形照常计算但不会保存。它所在的文件夹不能写入：请让当前用户可以写入这个文件夹，或把数据库放到可以写入的位置，然后重新打开数据库。",
        utf8::to_valid(cache_path.native()), error);
  }
  return fmt::format(
      "波形缓存“{}”无法打开（{}），波形照常计算但不会保存。请把这个文件移走，或让当前用户可以读写它，然后重新打开数据库。",
      utf8::to_valid(cache_path.native()), error);
}

// Runs one statement with text parameters ?1, ?2, ... and returns the rows it changed.
template <typename... Texts>
Result<uint64_t> run_counted(const db::Connection& conn, std::string_view sql, const Texts&... params) {
  // The parameters are bound in the order given, the first to ?1. changes() reports on the latest
  // statement of this connection, so it is read straight after the run; the lower bound of 0 keeps
  // a negative count from becoming a huge unsigned number.
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(params...); !bound) return err(bound.error());
  if (auto ran = stmt->run(); !ran) return err(ran.error());
  return static_cast<uint64_t>(std::max<int64_t>(conn.changes(), 0));
}

// cache_row_to_dto reads these by position, 0 to 8, and names them in its own table for error
// texts. A change in the order here must be made there as well.
constexpr std::string_view kRowColumns =
    "file_mtime, file_size, duration, sample_rate, channels, resolution, peaks_format, peaks_blob, peak_max";

// The nine selected columns of a row as a record carrying the caller's path. A column of
// another storage class than the table promises is an error of the query.
Result<WaveformCacheDto> cache_row_to_dto(const db::Statement& stmt, std::string_view path) {
  static constexpr std::array<std::string_view, 9> kNames{
      "file_mtime", "file_size", "duration", "sample_rate", "channels", "resolution", "peaks_format", "peaks_blob",
      "peak_max"};
  auto mismatch = [&](int column) {
    return err(fmt::format("invalid column type at index {} ({}): storage class {}", column, kNames[column],
                           stmt.column_type(column)));
  };
  // SQLite columns prefer a type but do not enforce it, and reading text through an integer getter
  // silently converts it, often to 0. Checking the storage class first turns such a row into an
  // error instead of a plausible but wrong waveform.
  for (const int column : {0, 1, 3, 4, 5}) {
    if (stmt.column_type(column) != SQLITE_INTEGER) return mismatch(column);
  }
  // duration and peak_max may come as integers too, because a whole number such as 3 is a fair
  // value for either and converts to double without loss of meaning.
  for (const int column : {2, 8}) {
    const int type = stmt.column_type(column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return mismatch(column);
  }
  if (stmt.column_type(6) != SQLITE_TEXT) return mismatch(6);
  if (stmt.column_type(7) != SQLITE_BLOB) return mismatch(7);
  WaveformCacheDto row;
  row.peaks_format = stmt.column_text(6);
  if (!utf8::is_valid(row.peaks_format)) {
    return err(fmt::format("invalid UTF-8 in column {} ({})", 6, kNames[6]));
  }
  // The caller's path is used, not the stored one: a v3 row is found by asset and revision, so the
  // path it was saved under may differ from the one the caller knows the file by.
  row.path = std::string(path);
  row.file_mtime = stmt.column_i64(0);
  row.file_size = stmt.column_i64(1);
  row.duration = stmt.column_double(2);
  row.sample_rate = stmt.column_i64(3);
  row.channels = stmt.column_i64(4);
  row.resolution = stmt.column_i64(5);
  row.peaks_blob = stmt.column_blob(7);
  row.peak_max = stmt.column_double(8);
  return row;
}

// Runs a prepared single-row lookup with fresh parameters; the row, nothing, or SQLite's
// (or the row decoder's) text. The statement is reset so no read cursor stays open.
template <typename... Params>
Result<std::optional<WaveformCacheDto>> lookup_row(db::Statement& stmt, std::string_view path,
                                                   const Params&... params) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so a statement
  // reused across a batch has to be reset before bind_all.
  stmt.reset();
  Result<std::optional<WaveformCacheDto>> answer = std::optional<WaveformCacheDto>();
  if (auto bound = stmt.bind_all(params...); !bound) {
    answer = err(bound.error());
  } else if (auto row = stmt.step(); !row) {
    answer = err(row.error());
  } else if (*row) {
    auto dto = cache_row_to_dto(stmt, path);
    answer = dto ? Result<std::optional<WaveformCacheDto>>(std::move(*dto)) : err(dto.error());
  }
  // The reset waits until cache_row_to_dto is done, because the column values can be read only
  // while the statement stands on its row. Every branch above falls through to here, errors
  // included.
  stmt.reset();
  return answer;
}

Result<db::Statement> prepare_or(const db::Connection& conn, std::string_view sql, std::string_view failure) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format(fmt::runtime(failure), stmt.error()));
  return std::move(*stmt);
}

// The two statements and texts of one kind of batch lookup.
struct BatchQueries {
  std::string v3_sql;
  std::string v2_sql;
  std::string_view v3_prepare_failure;
  std::string_view v2_prepare_failure;
  std::string_view v3_query_failure;
  std::string_view v2_query_failure;
};

// Both lookups of a batch, each prepared once, then one single-row query per candidate:
// the asset's row first when both ids are given, else (or when it is missing) the path's.
// `v3_params(candidate)` and `v2_params(candidate)` run the statements with their
// parameters.
template <typename RunV3, typename RunV2>
Result<std::vector<std::optional<WaveformCacheDto>>> run_batch(const db::Connection& conn,
                                                               const std::vector<WaveformCacheCandidate>& candidates,
                                                               bool verify, const BatchQueries& queries,
                                                               RunV3&& run_v3, RunV2&& run_v2) {
  // Both statements are prepared up front, even if no candidate ends up needing one of them, so a
  // broken table fails the batch before any lookup runs.
  auto v3 = prepare_or(conn, queries.v3_sql, queries.v3_prepare_failure);
  if (!v3) return err(v3.error());
  auto v2 = prepare_or(conn, queries.v2_sql, queries.v2_prepare_failure);
  if (!v2) return err(v2.error());
  // One read transaction for the whole batch: every lookup sees the same snapshot, and
  // the file locks are taken once instead of once per candidate. An in-memory cache reads
  // on the write connection, which may be inside a transaction already.
  std::optional<db::Transaction> snapshot;
  // SQLite does not nest BEGIN, hence the test. If the transaction cannot be started the batch
  // still runs; each lookup then reads in a transaction of its own, and only the common snapshot
  // is lost.
  if (!conn.in_transaction()) {
    if (auto begun = db::Transaction::begin(conn, "BEGIN DEFERRED")) snapshot.emplace(std::move(*begun));
  }
  // Answers keep the positions of the candidates, and an entry left empty means a miss. The
  // `continue` statements below rely on this.
  std::vector<std::optional<WaveformCacheDto>> answers(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const WaveformCacheCandidate& candidate = candidates[i];
    // A v3 hit is taken without looking at `verify`, since its key includes the content revision
    // and so already ties the row to one state of the file. Without a hit the path lookup below
    // still gets its chance.
    if (candidate.asset_id && candidate.content_revision) {
      auto found = run_v3(*v3, candidate);
      if (!found) return err(fmt::format(fmt::runtime(queries.v3_query_failure), found.error()));
      if (*found) {
        answers[i] = std::move(*found);
        continue;
      }
    }
    auto found = run_v2(*v2, candidate);
    if (!found) return err(fmt::format(fmt::runtime(queries.v2_query_failure), found.error()));
    if (!*found) continue;
    const WaveformCacheDto& row = **found;
    // A v2 row is keyed by path and resolution only and may describe an earlier file at that path.
    // With `verify`, size and modification time must both match: the same size with a different
    // time is a miss, and so is a candidate that brings no signature.
    if (verify && !(candidate.signature && candidate.signature->file_size == row.file_size &&
                    candidate.signature->file_mtime == row.file_mtime)) {
      continue;
    }
    answers[i] = std::move(*found);
  }
  // The rows are already in `answers`, so a failure to end the read transaction changes nothing
  // for the caller.
  if (snapshot) (void)snapshot->commit();
  return answers;
}

// One deleting statement per table, `waveform_cache_v3` first, each built from
// `sql_template` with the table's name; the first failure ends it (with
// `failure_template`: table, error) and keeps what the earlier statement removed.
template <typename... Params>
Result<uint64_t> delete_from_both_tables(const db::Connection& conn, std::string_view sql_template,
                                         std::string_view failure_template, const Params&... params) {
  uint64_t removed = 0;
  for (const std::string_view table : kTables) {
    // The table name is formatted into the text because SQL parameters can stand only for values.
    // It comes from kTables, while the caller's values still travel as bound parameters.
    auto gone = run_counted(conn, fmt::format(fmt::runtime(sql_template), table), params...);
    if (!gone) return err(fmt::format(fmt::runtime(failure_template), table, gone.error()));
    removed = numbers::saturating_add(removed, *gone);
  }
  return removed;
}

}  // namespace

fs::path waveform_cache_path_for_database(const fs::path& db_path) {
  if (db::is_in_memory_path(db_path)) return fs::path(std::string(IN_MEMORY_PATH));

  // Trailing separators and "." components do not name a file: look past them.
  fs::path base = db_path;
  // Shortens "/music/lib/./" to "/music/lib" one component at a time. The test for a relative path
  // ends the loop at "/", whose parent is "/" again, and at an empty path.
  while ((!base.has_filename() || base.filename() == ".") && base.has_relative_path()) {
    base = base.parent_path();
  }
  // ".." names a folder rather than a file, so it is kept whole as the folder and the fallback
  // stem is used.
  const bool has_file_name = base.has_filename() && base.filename() != "..";
  const fs::path folder = has_file_name ? base.parent_path() : base;

  std::string stem;
  if (has_file_name) {
    const std::string raw = base.stem().native();
    if (utf8::is_valid(raw)) stem = std::string(text::trim_unicode_white_space(raw));
  }
  if (stem.empty()) stem = kFallbackStem;
  // The extension is dropped: "/music/lib.db" gives the folder "/music" and the stem "lib",
  // followed by CACHE_FILE_SUFFIX. A bare "lib.db" has an empty folder, and the result stays
  // relative.
  return folder / (stem + std::string(CACHE_FILE_SUFFIX));
}

Result<void> configure_connection(const db::Connection& conn, std::chrono::milliseconds busy_timeout) {
  // The timeout comes first so that the statements after it, some of which need a lock on the
  // file, already wait for another process instead of failing at once.
  if (auto timed = run_pragma_steps(conn, kBusyTimeoutStep, 1, busy_timeout); !timed) return timed;
  // auto_vacuum comes before journal_mode: switching a new file to WAL writes its first
  // page, after which SQLite ignores an auto_vacuum change until the next VACUUM. Setting
  // it is a write even when the file has it already (its header page goes to the log, and
  // the first write of a new log syncs it and the folder), so an opening that changes
  // nothing reads it first.
  constexpr std::string_view kAutoVacuumFailure = "failed to set waveform cache auto_vacuum: {}";
  auto vacuum_mode = conn.query_i64("PRAGMA auto_vacuum");
  if (!vacuum_mode) return err(fmt::format(fmt::runtime(kAutoVacuumFailure), vacuum_mode.error()));
  // The comparison is between optionals, so an answer without a value also leads to setting the
  // mode. prune_older_than depends on this mode, as incremental_vacuum frees nothing without it.
  if (*vacuum_mode != std::optional<int64_t>{kIncrementalAutoVacuum}) {
    if (auto set = conn.exec("PRAGMA auto_vacuum = INCREMENTAL"); !set) {
      return err(fmt::format(fmt::runtime(kAutoVacuumFailure), set.error()));
    }
  }
  // In WAL mode a reader and a writer do not block each other. NORMAL then syncs at checkpoints
  // rather than at each commit: a power cut may lose the latest rows but does not damage the file,
  // and lost peaks can be computed again. A negative cache_size counts KiB, so -131072 is 128 MiB;
  // the mmap limit is 256 MiB.
  static constexpr PragmaStep kSteps[] = {
      {"PRAGMA journal_mode = WAL", "failed to set waveform cache journal_mode: {}"},
      {"PRAGMA synchronous = NORMAL", "failed to set waveform cache synchronous: {}"},
      {"PRAGMA foreign_keys = ON", "failed to set waveform cache foreign_keys: {}"},
      {"PRAGMA temp_store = MEMORY", "failed to set waveform cache temp_store: {}"},
      {"PRAGMA cache_size = -131072", "failed to set waveform cache cache_size: {}"},
      {"PRAGMA mmap_size = 268435456", "failed to set waveform cache mmap_size: {}"},
  };
  return run_pragma_steps(conn, kSteps, std::size(kSteps), busy_timeout);
}

Result<db::Connection> open_read_connection(const fs::path& cache_path, std::string_view label) {
  // Used only under the store's read lock, like the write connection under its own, so
  // SQLite's per-call mutex would only add cost to every lookup of a batch.
  auto conn = db::Connection::open(sqlite_file_name(cache_path), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err(fmt::format("failed to open read connection for {}: {}", label, conn.error()));
  // journal_mode and auto_vacuum are absent because they are stored in the file and were set by
  // the write connection. The settings here belong to each connection and have to be made again.
  static constexpr PragmaStep kSteps[] = {
      {"", "failed to set waveform cache read busy timeout: {}"},
      {"PRAGMA temp_store = MEMORY", "failed to set waveform cache read temp_store: {}"},
      {"PRAGMA cache_size = -131072", "failed to set waveform cache read cache_size: {}"},
      {"PRAGMA mmap_size = 268435456", "failed to set waveform cache read mmap_size: {}"},
      {"PRAGMA query_only = ON", "failed to set waveform cache read query_only: {}"},
  };
  // On failure the connection goes out of scope, which closes it.
  if (auto configured = run_pragma_steps(*conn, kSteps, std::size(kSteps)); !configured) {
    return err(configured.error());
  }
  return std::move(*conn);
}

// Names are matched exactly as stored, including case, and `type` is SQLite's own word such as
// "table" or "index". EXISTS yields one row with 0 or 1, so a missing object is a normal false,
// while getting no row at all is treated as an error.
Result<bool> sqlite_object_exists(const db::Connection& conn, std::string_view type, std::string_view name) {
  auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2)");
  Result<bool> found = stmt ? Result<bool>(false) : Result<bool>(err(stmt.error()));
  if (found) {
    if (auto bound = stmt->bind_all(type, name); !bound) found = err(bound.error());
  }
  if (found) {
    auto row = stmt->step();
    if (!row) {
      found = err(row.error());
    } else if (!*row) {
      found = err("query returned no rows");
    } else {
      found = stmt->column_i64(0) != 0;
    }
  }
  if (!found) return err(fmt::format("failed to inspect waveform cache object {}:{}: {}", type, name, found.error()));
  return found;
}

// The check only reads, so opening a file that is already current takes no write lock and leaves
// the file unchanged. Any false answer runs the whole initialisation, whose steps can be repeated
// on a partly built file.
Result<void> init_schema(const db::Connection& conn) {
  auto current = schema_is_current(conn);
  if (!current) return err(current.error());
  if (*current) return ok();
  return full_initialization(conn);
}

// The -wal and -shm files must go with the main file, because a leftover log does not belong to
// the database later created under the same name. Each removal is tried even if the one before it
// failed; failures are logged and not returned.
void remove_waveform_cache_bundle(const fs::path& db_path) {
  const fs::path cache_path = waveform_cache_path_for_database(db_path);
  if (db::is_in_memory_path(cache_path)) return;
  remove_bundle_file(cache_path);
  remove_bundle_file(fs::path(cache_path.native() + "-wal"));
  remove_bundle_file(fs::path(cache_path.native() + "-shm"));
}

// in_memory_ is computed from the member path_, not from the parameter, which has been moved from
// by then. This relies on path_ being declared before in_memory_, since members are initialised in
// the order of their declaration.
WaveformCacheStore::WaveformCacheStore(Passkey, fs::path path, db::Connection write_connection)
    : path_(std::move(path)), in_memory_(db::is_in_memory_path(path_)), write_connection_(std::move(write_connection)) {}

// Builds a store without a write connection, carrying the reason instead. Methods that test
// is_available() first answer such a store with an empty result or a plain success.
WaveformCacheStore::WaveformCacheStore(Passkey, fs::path path, std::string unavailable_reason)
    : path_(std::move(path)),
      in_memory_(db::is_in_memory_path(path_)),
      unavailable_reason_(std::move(unavailable_reason)) {}

Result<std::shared_ptr<WaveformCacheStore>> WaveformCacheStore::open_for_database(
    const fs::path& db_path, std::chrono::milliseconds busy_timeout) {
  fs::path cache_path = waveform_cache_path_for_database(db_path);

  std::optional<db::Connection> conn;
  if (db::is_in_memory_path(cache_path)) {
    auto opened = db::Connection::open(std::string(IN_MEMORY_PATH), kWriteOpenFlags);
    if (!opened) return err(fmt::format("failed to open in-memory waveform cache: {}", opened.error()));
    conn.emplace(std::move(*opened));
  } else {
    // A bare file name has an empty parent, and create_directories reports an error for an empty
    // path. A folder that already exists is not an error.
    if (const fs::path parent = cache_path.parent_path(); !parent.empty()) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return err(fmt::format("failed to create waveform cache directory: {}", system_errors::error_text(ec)));
    }
    auto opened = db::Connection::open(sqlite_file_name(cache_path), kWriteOpenFlags);
    if (!opened) return err(fmt::format("failed to open {} database: {}", "waveform cache", opened.error()));
    conn.emplace(std::move(*opened));
  }

  // An error return drops `conn`, which closes it.
  if (auto configured = configure_connection(*conn, busy_timeout); !configured) return err(configured.error());
  if (auto initialized = waveform_cache::init_schema(*conn); !initialized) return err(initialized.error());
  // Reached only once the connection is configured and the schema is in place, in that order:
  // auto_vacuum has to be chosen before the first table is written. The path and the connection
  // are moved, so neither may be used after this line.
  return std::make_shared<WaveformCacheStore>(Passkey{}, std::move(cache_path), std::move(*conn));
}

std::shared_ptr<WaveformCacheStore> WaveformCacheStore::open_or_unavailable_for_database(
    const fs::path& db_path, std::chrono::milliseconds busy_timeout) {
  // Tries at most twice and hands back a store in each case, so a library can open whatever state
  // its cache is in. The failed first attempt has already closed its connection by the time the
  // files are examined or removed.
  auto cache = open_for_database(db_path, busy_timeout);
  if (cache) return std::move(*cache);
  const fs::path cache_path = waveform_cache_path_for_database(db_path);
  if (is_own_damaged_cache(cache_path, cache.error())) {
    log::write_stderr(fmt::format("[Quillmar][waveform] waveform cache damaged, rebuilding it: {}", cache.error()));
    remove_waveform_cache_bundle(db_path);
    cache = open_for_database(db_path, busy_timeout);
    if (cache) return std::move(*cache);
  }
  // cache.error() belongs to the latest attempt: after a failed rebuild the user is told why the
  // rebuild failed, not about the damage that led to it.
  std::string reason = unavailable_text(cache_path, cache.error());
  log::write_stderr(
      fmt::format("[Quillmar][waveform] waveform cache not opened, file kept, library opened without it: {}", reason));
  return unavailable(cache_path, std::move(reason));
}

std::shared_ptr<WaveformCacheStore> WaveformCacheStore::unavailable(fs::path cache_path, std::string reason) {
  // Guarantees that an unavailable store has a text to show, even when the caller had none.
  if (reason.empty()) reason = unavailable_text(cache_path, "unknown error");
  return std::make_shared<WaveformCacheStore>(Passkey{}, std::move(cache_path), std::move(reason));
}

Result<void> WaveformCacheStore::save(const WaveformCacheDto& row, const std::optional<std::string>& asset_id,
                                      const std::optional<std::string>& content_revision) const {
  return with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // The insert and the removal of old revisions form one unit, so a failure between them leaves
    // the earlier rows as they were. IMMEDIATE takes the write lock before the peaks are bound.
    auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("failed to begin waveform cache transaction: {}", tx.error()));
    // Binds the record's fields from `file_mtime` to `peak_max` starting at `first`.
    auto bind_fields = [&](db::Statement& stmt, int first) -> Result<void> {
      Result<void> bound = stmt.bind(first, row.file_mtime);
      if (bound) bound = stmt.bind(first + 1, row.file_size);
      if (bound) bound = stmt.bind(first + 2, row.duration);
      if (bound) bound = stmt.bind(first + 3, row.sample_rate);
      if (bound) bound = stmt.bind(first + 4, row.channels);
      if (bound) bound = stmt.bind(first + 5, row.resolution);
      if (bound) bound = stmt.bind(first + 6, row.peaks_format);
      if (bound) bound = stmt.bind_blob(first + 7, row.peaks_blob.data(), row.peaks_blob.size());
      if (bound) bound = stmt.bind(first + 8, row.peak_max);
      return bound;
    };
    // Both ids are needed for the v3 key. With only one of them the row goes to the path table,
    // the same rule by which the lookups choose.
    if (asset_id && content_revision) {
      auto stmt = conn.prepare(
          "INSERT INTO waveform_cache_v3 (asset_id, path, content_revision, file_mtime, file_size, duration,"
          " sample_rate, channels, resolution, peaks_format, peaks_blob, peak_max, updated_at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, datetime('now'))"
          " ON CONFLICT(asset_id, content_revision, resolution) DO UPDATE SET path = excluded.path,"
          " file_mtime = excluded.file_mtime, file_size = excluded.file_size, duration = excluded.duration,"
          " sample_rate = excluded.sample_rate, channels = excluded.channels,"
          " peaks_format = excluded.peaks_format, peaks_blob = excluded.peaks_blob,"
          " peak_max = excluded.peak_max, updated_at = datetime('now')");
      // The first three parameters are bound here and bind_fields fills the next nine, so
      // file_mtime lands on ?4 and peak_max on ?12. In the v2 branch the path is ?1 and the same
      // nine run from ?2 to ?10.
      Result<void> saved = stmt ? stmt->bind_all(*asset_id, row.path, *content_revision) : Result<void>(err(stmt.error()));
      if (saved) saved = bind_fields(*stmt, 4);
      if (saved) saved = stmt->run();
      if (!saved) return err(fmt::format("failed to save waveform cache v3: {}", saved.error()));
      // Only other revisions are removed. Saving revision B at one resolution drops the asset's
      // rows for revision A at every resolution and keeps what is already stored for B.
      if (auto pruned = run_counted(conn, "DELETE FROM waveform_cache_v3 WHERE asset_id = ?1 AND content_revision != ?2",
                                    *asset_id, *content_revision);
          !pruned) {
        return err(fmt::format("failed to prune stale waveform cache revisions: {}", pruned.error()));
      }
    } else {
      // Saving again for the same path and resolution overwrites the row. Rows of other
      // resolutions stay, even if they describe an older state of the file, which is why lookups
      // in this table can compare size and modification time.
      auto stmt = conn.prepare(
          "INSERT INTO waveform_cache_v2 (path, file_mtime, file_size, duration, sample_rate, channels, resolution,"
          " peaks_format, peaks_blob, peak_max, updated_at)"
          " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, datetime('now'))"
          " ON CONFLICT(path, resolution) DO UPDATE SET file_mtime = excluded.file_mtime,"
          " file_size = excluded.file_size, duration = excluded.duration, sample_rate = excluded.sample_rate,"
          " channels = excluded.channels, peaks_format = excluded.peaks_format, peaks_blob = excluded.peaks_blob,"
          " peak_max = excluded.peak_max, updated_at = datetime('now')");
      Result<void> saved = stmt ? stmt->bind(1, row.path) : Result<void>(err(stmt.error()));
      if (saved) saved = bind_fields(*stmt, 2);
      if (saved) saved = stmt->run();
      if (!saved) return err(fmt::format("failed to save waveform cache v2: {}", saved.error()));
    }
    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit waveform cache transaction: {}", committed.error()));
    }
    return ok();
  });
}

Result<std::optional<WaveformCacheDto>> WaveformCacheStore::get_one(const std::optional<std::string>& asset_id,
                                                                    const std::optional<std::string>& content_revision,
                                                                    int64_t resolution, std::string_view path,
                                                                    int64_t file_size, int64_t file_mtime) const {
  if (!is_available()) return std::optional<WaveformCacheDto>();  // computed again, never an error
  return with_read_connection(LOOKUP_LABEL, [&](const db::Connection& conn) -> Result<std::optional<WaveformCacheDto>> {
    if (asset_id && content_revision) {
      auto stmt = conn.prepare(fmt::format(
          "SELECT {} FROM waveform_cache_v3 WHERE asset_id = ?1 AND content_revision = ?2 AND resolution = ?3 LIMIT 1",
          kRowColumns));
      auto found = stmt ? lookup_row(*stmt, path, *asset_id, *content_revision, resolution)
                        : Result<std::optional<WaveformCacheDto>>(err(stmt.error()));
      if (!found) return err(fmt::format("failed to query waveform cache v3: {}", found.error()));
      // Only a hit ends the search. An asset without a v3 row may still have one saved by path,
      // before its ids were known to the caller.
      if (*found) return found;
    }
    // Size and modification time are part of the condition here, so a row for an earlier state of
    // the file is simply not found. The batch lookups fetch by path first and compare afterwards,
    // and only when asked to.
    auto stmt = conn.prepare(fmt::format(
        "SELECT {} FROM waveform_cache_v2 WHERE path = ?1 AND file_size = ?2 AND file_mtime = ?3 AND resolution = ?4"
        " LIMIT 1",
        kRowColumns));
    auto found = stmt ? lookup_row(*stmt, path, path, file_size, file_mtime, resolution)
                      : Result<std::optional<WaveformCacheDto>>(err(stmt.error()));
    if (!found) return err(fmt::format("failed to query waveform cache v2: {}", found.error()));
    return found;
  });
}

Result<std::vector<std::optional<WaveformCacheDto>>> WaveformCacheStore::get_batch(
    const std::vector<WaveformCacheCandidate>& candidates, int64_t resolution, bool verify) const {
  // The result has one empty entry per candidate even when nothing is looked up, so callers can
  // index it by candidate in every case.
  if (candidates.empty() || !is_available()) return std::vector<std::optional<WaveformCacheDto>>(candidates.size());
  const BatchQueries queries{
      fmt::format(
          "SELECT {} FROM waveform_cache_v3 WHERE asset_id = ?1 AND content_revision = ?2 AND resolution = ?3 LIMIT 1",
          kRowColumns),
      fmt::format("SELECT {} FROM waveform_cache_v2 WHERE path = ?1 AND resolution = ?2 LIMIT 1", kRowColumns),
      "failed to prepare waveform cache v3 lookup: {}",
      "failed to prepare waveform cache v2 lookup: {}",
      "failed to query waveform cache v3 batch: {}",
      "failed to query waveform cache v2 batch: {}"};
  return with_read_connection(BATCH_LOOKUP_LABEL, [&](const db::Connection& conn) {
    return run_batch(
        conn, candidates, verify, queries,
        [&](db::Statement& stmt, const WaveformCacheCandidate& c) {
          // asset_id and content_revision are dereferenced without a test because run_batch calls
          // this only for candidates that have both.
          return lookup_row(stmt, c.path, *c.asset_id, *c.content_revision, resolution);
        },
        [&](db::Statement& stmt, const WaveformCacheCandidate& c) {
          return lookup_row(stmt, c.path, c.path, resolution);
        });
  });
}

Result<std::vector<std::optional<WaveformCacheDto>>> WaveformCacheStore::get_batch_any_resolution(
    const std::vector<WaveformCacheCandidate>& candidates, bool verify) const {
  if (candidates.empty() || !is_available()) return std::vector<std::optional<WaveformCacheDto>>(candidates.size());
  // Nearest to the row's own adaptive width first; of two equally near, the wider. The
  // pick is made on row ids, so only the chosen row's blob is read.
  const BatchQueries queries{
      fmt::format("SELECT {} FROM waveform_cache_v3 WHERE rowid = (SELECT rowid FROM waveform_cache_v3"
                  " WHERE asset_id = ?1 AND content_revision = ?2 AND resolution <= ?3"
                  " ORDER BY ABS(resolution - MIN(?3, MAX(?4, CAST(ROUND(COALESCE(duration, 0) * ?5) AS INTEGER))))"
                  " ASC, resolution DESC LIMIT 1)",
                  kRowColumns),
      fmt::format("SELECT {} FROM waveform_cache_v2 WHERE rowid = (SELECT rowid FROM waveform_cache_v2"
                  " WHERE path = ?1 AND resolution <= ?2"
                  " ORDER BY ABS(resolution - MIN(?2, MAX(?3, CAST(ROUND(COALESCE(duration, 0) * ?4) AS INTEGER))))"
                  " ASC, resolution DESC LIMIT 1)",
                  kRowColumns),
      "failed to prepare waveform cache v3 any-res lookup: {}",
      "failed to prepare waveform cache v2 any-res lookup: {}",
      "failed to query waveform cache v3 any-res batch: {}",
      "failed to query waveform cache v2 any-res batch: {}"};
  return with_read_connection(ANY_RESOLUTION_BATCH_LOOKUP_LABEL, [&](const db::Connection& conn) {
    return run_batch(
        conn, candidates, verify, queries,
        [&](db::Statement& stmt, const WaveformCacheCandidate& c) {
          // The order must follow the SQL: the largest width is ?3, the smallest ?4 and the bins
          // per second ?5. If a row's duration works out to a width of 1000, rows of 800 and 1200
          // are equally near and the 1200 one is taken. Rows wider than the maximum are left out
          // altogether.
          return lookup_row(stmt, c.path, *c.asset_id, *c.content_revision, ANY_RESOLUTION_MAX_BINS,
                            ANY_RESOLUTION_MIN_BINS, ANY_RESOLUTION_BINS_PER_SECOND);
        },
        [&](db::Statement& stmt, const WaveformCacheCandidate& c) {
          // This query has one key parameter fewer, the path alone, so the same three constants
          // sit at ?2, ?3 and ?4.
          return lookup_row(stmt, c.path, c.path, ANY_RESOLUTION_MAX_BINS, ANY_RESOLUTION_MIN_BINS,
                            ANY_RESOLUTION_BINS_PER_SECOND);
        });
  });
}

Result<uint64_t> WaveformCacheStore::prune_older_than(uint32_t days) const {
  // Becomes a SQLite date modifier, for example "-30 days". updated_at is written by
  // datetime('now') in the same fixed text layout, so comparing the texts compares the times. With
  // 0 days, rows written before the current second are removed.
  const std::string modifier = fmt::format("-{} days", days);
  return with_write_connection([&](const db::Connection& conn) -> Result<uint64_t> {
    auto removed = delete_from_both_tables(conn, "DELETE FROM {} WHERE updated_at < datetime('now', ?1)",
                                           "failed to prune {}: {}", modifier);
    if (!removed) return removed;
    // Deleted rows leave free pages inside the file; this hands them back to the file system. An
    // error here is returned although the rows are already gone.
    if (auto reclaimed = conn.exec("PRAGMA incremental_vacuum"); !reclaimed) {
      return err(fmt::format("failed to reclaim waveform cache pages: {}", reclaimed.error()));
    }
    return removed;
  });
}

Result<uint64_t> WaveformCacheStore::clear_all() const {
  return with_write_connection([&](const db::Connection& conn) -> Result<uint64_t> {
    auto removed = delete_from_both_tables(conn, "DELETE FROM {}", "failed to clear {}: {}");
    if (!removed) return removed;
    // VACUUM cannot run inside a transaction, so the deletions above are not wrapped in one. The
    // checkpoint moves the log into the main file and cuts the log to zero length, then VACUUM
    // rewrites the database without its free pages.
    if (auto compacted = conn.exec("PRAGMA wal_checkpoint(TRUNCATE); VACUUM;"); !compacted) {
      return err(fmt::format("failed to compact cleared waveform cache: {}", compacted.error()));
    }
    return removed;
  });
}

Result<WaveformCacheSize> WaveformCacheStore::size_bytes() const {
  return with_read_connection(SIZE_LABEL, [&](const db::Connection& conn) -> Result<WaveformCacheSize> {
    WaveformCacheSize size;
    for (const std::string_view table : kTables) {
      // SUM over an empty table is NULL, which COALESCE turns into 0. Only the bytes of the peaks
      // are counted, so the total is smaller than the file, which also holds the other columns,
      // the indexes and free pages.
      auto stmt = conn.prepare(fmt::format("SELECT COALESCE(SUM(length(peaks_blob)), 0), COUNT(*) FROM {}", table));
      Result<bool> row = stmt ? stmt->step() : Result<bool>(err(stmt.error()));
      // An aggregate query gives a row even for an empty table, so having none is treated as a
      // failure and not as size 0.
      if (row && !*row) row = err("query returned no rows");
      if (!row) return err(fmt::format("failed to stat {}: {}", table, row.error()));
      size.total_bytes = numbers::saturating_add(size.total_bytes, static_cast<uint64_t>(std::max<int64_t>(stmt->column_i64(0), 0)));
      size.rows = numbers::saturating_add(size.rows, static_cast<uint64_t>(std::max<int64_t>(stmt->column_i64(1), 0)));
    }
    return size;
  });
}

Result<void> WaveformCacheStore::rename_path(std::string_view old_path, std::string_view new_path) const {
  // The test for equal paths is more than a shortcut: the first step below deletes the rows at
  // new_path, which would then be the very rows to keep.
  if (old_path == new_path || !is_available()) return ok();
  return with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // The two deletions and the two updates belong together. Stopping after the deletions would
    // lose the rows at the new path without having moved anything there.
    auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("failed to begin waveform cache rename: {}", tx.error()));
    // The new path named another file until now: its peaks would block the move (the
    // path key) or be taken for the renamed file's.
    if (auto dropped = run_counted(conn, "DELETE FROM waveform_cache_v2 WHERE path = ?1", new_path); !dropped) {
      return err(fmt::format("failed to update waveform cache path: {}", dropped.error()));
    }
    if (auto dropped = run_counted(conn, "DELETE FROM waveform_cache_v3 WHERE path = ?1", new_path); !dropped) {
      return err(fmt::format("failed to update waveform cache v3 path: {}", dropped.error()));
    }
    if (auto moved = run_counted(conn, "UPDATE waveform_cache_v2 SET path = ?1 WHERE path = ?2", new_path, old_path);
        !moved) {
      return err(fmt::format("failed to update waveform cache path: {}", moved.error()));
    }
    // The v3 key has no path in it, so lookups by asset would work without this. The stored path
    // still has to follow, because delete_asset and delete_under_path find v3 rows by it.
    if (auto moved = run_counted(conn, "UPDATE waveform_cache_v3 SET path = ?1 WHERE path = ?2", new_path, old_path);
        !moved) {
      return err(fmt::format("failed to update waveform cache v3 path: {}", moved.error()));
    }
    if (auto committed = tx->commit(); !committed) {
      return err(fmt::format("failed to commit waveform cache rename: {}", committed.error()));
    }
    return ok();
  });
}

Result<void> WaveformCacheStore::delete_asset(const std::optional<std::string>& asset_id,
                                              std::string_view path) const {
  if (!is_available()) return ok();  // no rows to drop
  return with_write_connection([&](const db::Connection& conn) -> Result<void> {
    // Catches the asset's rows under whatever path they were stored. The deletion by path that
    // follows also removes rows saved for that path under a different asset id, or when no id was
    // given.
    if (asset_id) {
      if (auto gone = run_counted(conn, "DELETE FROM waveform_cache_v3 WHERE asset_id = ?1", *asset_id); !gone) {
        return err(fmt::format("failed to delete waveform cache v3: {}", gone.error()));
      }
    }
    // The statements run without a shared transaction, so if a later one fails, what the earlier
    // ones removed stays removed.
    if (auto gone = run_counted(conn, "DELETE FROM waveform_cache_v3 WHERE path = ?1", path); !gone) {
      return err(fmt::format("failed to delete waveform cache v3 path: {}", gone.error()));
    }
    if (auto gone = run_counted(conn, "DELETE FROM waveform_cache_v2 WHERE path = ?1", path); !gone) {
      return err(fmt::format("failed to delete waveform cache v2: {}", gone.error()));
    }
    return ok();
  });
}

Result<uint64_t> WaveformCacheStore::delete_under_path(std::string_view exact, std::string_view first_low,
                                                       std::string_view first_high, std::string_view second_low,
                                                       std::string_view second_high) const {
  if (!is_available()) return uint64_t{0};
  return with_write_connection([&](const db::Connection& conn) {
    // Each range includes its low end and excludes its high end, compared byte by byte. With
    // "/m/a/" and "/m/a0" as bounds, "/m/a/x.wav" falls inside, because "0" is the character after
    // "/", while "/m/ab.wav" lies beyond the range. The caller supplies bounds that fit; LIKE is
    // avoided, so "%" and "_" in a path have no special meaning.
    return delete_from_both_tables(
        conn, "DELETE FROM {} WHERE path = ?1 OR (path >= ?2 AND path < ?3) OR (path >= ?4 AND path < ?5)",
        "failed to delete {} path range: {}", exact, first_low, first_high, second_low, second_high);
  });
}

namespace {

// A plain function with one parameter, since default arguments such as the busy timeout do not
// apply when a function is called through a pointer.
std::shared_ptr<WaveformCacheStore> open_for_library(const fs::path& db_path) {
  return WaveformCacheStore::open_or_unavailable_for_database(db_path);
}

// Its address is handed over, so the table has static storage and lasts until the program ends.
const db::WaveformCacheHooks kLibraryHooks{.open_for_database = &open_for_library,
                                           .remove_bundle = &remove_waveform_cache_bundle};

// Installed before main, so every library the database handle opens, switches to,
// renames or deletes brings its cache along.
[[maybe_unused]] const bool library_hooks_installed = [] {
  // Runs during static initialisation, after kLibraryHooks, which stands earlier in the same
  // source file. The bool exists only to give this call a place to run.
  db::install_waveform_cache_hooks(&kLibraryHooks);
  return true;
}();

}  // namespace

}  // namespace quillmar::waveform_cache
