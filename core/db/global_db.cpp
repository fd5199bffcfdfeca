/*
 * Keeps plug-in scan results and looks up plug-in descriptions in one SQLite database. Small
 * helpers bind, step and check rows, the `global_db` functions combine them for a connection the
 * caller supplies, and `GlobalDb` adds the locks, the kept statements and the choice of
 * connection. A write goes through an upsert and is then read back by id on the same connection,
 * so the caller gets the row with the values the database filled in. A read of a catalogue file
 * goes to a second, read-only connection opened on first need. Inner helpers mostly return the
 * bare SQLite error, and the function that knows the operation puts its prefix in front.
 */
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/global_db.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <initializer_list>
#include <utility>

#include "core/runtime/path_utils.h"

namespace quillmar {

namespace fs = std::filesystem;

namespace {

// In milliseconds, so 30 seconds: how long a statement blocked by another connection's lock keeps
// retrying before it fails as busy. Read and write connections both use it.
constexpr int kBusyTimeoutMs = 30'000;

// Every table and index only if missing: the file has no schema versions, and an
// existing file keeps whatever tables it already has.
constexpr std::string_view kSchemaSql = R"sql(
CREATE TABLE IF NOT EXISTS vst_plugins (
  id TEXT PRIMARY KEY,
  format TEXT NOT NULL,
  path TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  file_mtime INTEGER NOT NULL,
  vendor TEXT,
  name TEXT NOT NULL,
  category TEXT,
  version TEXT,
  class_id TEXT,
  sdk_version TEXT,
  input_channels INTEGER,
  output_channels INTEGER,
  has_editor INTEGER NOT NULL DEFAULT 0,
  scan_status TEXT NOT NULL,
  scan_error TEXT,
  crash_count INTEGER NOT NULL DEFAULT 0,
  last_scanned_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vst_plugins_name ON vst_plugins(name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_vst_plugins_path ON vst_plugins(path);
CREATE INDEX IF NOT EXISTS idx_vst_plugins_status ON vst_plugins(scan_status);
CREATE TABLE IF NOT EXISTS plugin_descriptions (
  identity_key TEXT PRIMARY KEY,
  format TEXT,
  class_id TEXT,
  vendor_token TEXT,
  name_token TEXT NOT NULL,
  description TEXT NOT NULL,
  source_url TEXT,
  source_kind TEXT NOT NULL,
  catalog_version INTEGER NOT NULL DEFAULT 0,
  fetched_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_plugin_descriptions_name ON plugin_descriptions(name_token);
CREATE INDEX IF NOT EXISTS idx_plugin_descriptions_class ON plugin_descriptions(format, class_id);
CREATE TABLE IF NOT EXISTS plugin_description_gaps (
  identity_key TEXT PRIMARY KEY,
  format TEXT NOT NULL,
  class_id TEXT,
  vendor TEXT,
  name TEXT NOT NULL,
  category TEXT,
  version TEXT,
  first_seen_at TEXT NOT NULL,
  last_seen_at TEXT NOT NULL,
  occurrence_count INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_plugin_description_gaps_last_seen ON plugin_description_gaps(last_seen_at);
)sql";

// `row_to_vst_plugin` reads these columns by position, not by name, so a column added or moved
// here needs the same change there. The callers append their own WHERE and ORDER BY.
constexpr std::string_view kSelectPluginColumns =
    "SELECT id, format, path, file_size, file_mtime, vendor, name, category, version, class_id, sdk_version, "
    "input_channels, output_channels, has_editor, scan_status, scan_error, crash_count, last_scanned_at, "
    "updated_at FROM vst_plugins";

// The path is compared exactly, so the one bound here must be spelled as it was stored.
constexpr std::string_view kDeletePathSql = "DELETE FROM vst_plugins WHERE path = ?1";

// Sixteen values are bound; crash_count starts as a literal 0 and both time stamps come from
// SQLite's clock in UTC. The update list leaves out crash_count, which is how a conflicting row
// keeps its count. `excluded` is the row that could not be inserted, so a NULL in the new scan
// also overwrites an older value.
constexpr std::string_view kUpsertSql =
    "INSERT INTO vst_plugins (id, format, path, file_size, file_mtime, vendor, name, category, version, "
    "class_id, sdk_version, input_channels, output_channels, has_editor, scan_status, scan_error, crash_count, "
    "last_scanned_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 0, datetime('now'), "
    "datetime('now')) "
    "ON CONFLICT(id) DO UPDATE SET format=excluded.format, path=excluded.path, file_size=excluded.file_size, "
    "file_mtime=excluded.file_mtime, vendor=excluded.vendor, name=excluded.name, category=excluded.category, "
    "version=excluded.version, class_id=excluded.class_id, sdk_version=excluded.sdk_version, "
    "input_channels=excluded.input_channels, output_channels=excluded.output_channels, "
    "has_editor=excluded.has_editor, scan_status=excluded.scan_status, scan_error=excluded.scan_error, "
    "last_scanned_at=datetime('now'), updated_at=datetime('now')";

// An equality test is never true for NULL, so rows without a format or class id cannot match here.
// Among several matches the most recently fetched one wins.
constexpr std::string_view kDescriptionByClassSql =
    "SELECT description FROM plugin_descriptions WHERE format = ?1 AND class_id = ?2 "
    "ORDER BY fetched_at DESC LIMIT 1";
// The prefix test runs from the stored token to the wanted one: a stored "reverb" also serves
// "reverb2", but a stored "reverb2" does not serve "reverb". Stored tokens under 3 characters,
// such as "eq", match only when equal. With several matches the newest decides, not the longest.
constexpr std::string_view kDescriptionByVendorSql =
    "SELECT description FROM plugin_descriptions WHERE format = ?1 AND vendor_token = ?2 "
    "AND (name_token = ?3 OR (length(name_token) >= 3 AND ?3 LIKE name_token || '%')) "
    "ORDER BY fetched_at DESC LIMIT 1";
// With no vendor to narrow the match, a prefix needs 5 characters: a stored "delay" serves
// "delaypro", while "gate" with 4 must be equal. Format only sorts here, so a row of another
// format, or of none, is used when no row of the same format matches. The parameter order differs
// from the two queries above: name first, then format.
constexpr std::string_view kDescriptionByNameSql =
    "SELECT description FROM plugin_descriptions "
    "WHERE name_token = ?1 OR (length(name_token) >= 5 AND ?1 LIKE name_token || '%') "
    "ORDER BY CASE WHEN format = ?2 THEN 0 ELSE 1 END, fetched_at DESC LIMIT 1";

constexpr std::string_view kNoRowText = "query returned no rows";

// Returns a copy that owns its text, so it stays valid after the caller's view is gone.
std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// One setting of a connection and the error text its failure becomes.
struct Setting {
  // Used as a format string with a single argument, the error text; a second placeholder would
  // make formatting throw.
  const char* failure;
  std::string_view sql;
};

// The busy time-out, then each setting in order; the first failure ends it.
Result<void> configure(const db::Connection& conn, const char* busy_timeout_failure,
                       std::initializer_list<Setting> settings) {
  // Set first, so that the settings after it already wait for a lock held elsewhere instead of
  // failing at once.
  if (const int rc = sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return err(fmt::format(fmt::runtime(busy_timeout_failure), sqlite3_errstr(rc)));
  }
  for (const auto& setting : settings) {
    if (auto applied = conn.exec(setting.sql); !applied) {
      return err(fmt::format(fmt::runtime(setting.failure), applied.error()));
    }
  }
  return ok();
}

// Names for the error text only. NULL has no case of its own and falls to the default.
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// Columns count from 0. A NULL in the required name column reads "invalid column type NULL at
// index 6 (name)".
std::string column_type_error(const db::Statement& row, int column) {
  return fmt::format("invalid column type {} at index {} ({})", storage_class_name(row.column_type(column)), column,
                     row.column_name(column));
}

// The storage class is checked before the value is read, because SQLite converts on request: an
// integer would come back as its digits and hide the wrong type.
Result<std::string> text_column(const db::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_TEXT) return err(column_type_error(row, column));
  return row.column_text(column);
}

// Only NULL becomes an empty value; a number or blob in the column is still an error.
Result<std::optional<std::string>> optional_text_column(const db::Statement& row, int column) {
  if (row.is_null(column)) return std::optional<std::string>();
  auto text = text_column(row, column);
  if (!text) return err(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Without the check SQLite would turn text that is no number into 0, which looks like a real
// value.
Result<int64_t> i64_column(const db::Statement& row, int column) {
  if (row.column_type(column) != SQLITE_INTEGER) return err(column_type_error(row, column));
  return row.column_i64(column);
}

// Keeps an unknown count (NULL) apart from a stored 0.
Result<std::optional<int64_t>> optional_i64_column(const db::Statement& row, int column) {
  if (row.is_null(column)) return std::optional<int64_t>();
  auto value = i64_column(row, column);
  if (!value) return err(value.error());
  return std::optional<int64_t>(*value);
}

// The first row's description; nothing when there is no row.
template <typename... Args>
Result<std::optional<std::string>> query_description(const db::Connection& conn, std::string_view sql,
                                                     const Args&... args) {
  // Arguments are bound in the order given, so they must follow the numbering of the query's
  // parameters. An error and an empty result stay distinct: `plugin_description` goes on to its
  // next query only after an empty one.
  auto stmt = conn.prepare(sql);
  if (!stmt) return err(stmt.error());
  if (auto bound = stmt->bind_all(args...); !bound) return err(bound.error());
  auto row = stmt->step();
  if (!row) return err(row.error());
  if (!*row) return std::optional<std::string>();
  return optional_text_column(*stmt, 0);
}

// Built once on first use, which C++ makes thread-safe; that matters because reads and writes
// reach it under different mutexes. The returned reference stays valid for later callers.
const std::string& select_plugin_by_id_sql() {
  static const std::string sql = fmt::format("{} WHERE id = ?1", kSelectPluginColumns);
  return sql;
}

// The row of `id` through a select by id; the statement is reset before and after, so one
// that is kept never holds a read open between calls.
Result<std::optional<VstPluginDto>> read_plugin_with(db::Statement& select, std::string_view id) {
  // The destructor runs on every way out, errors included, and after the return value is built, so
  // the row's text has been read into the DTO before the reset ends the row.
  struct ResetAfter {
    db::Statement& stmt;
    ~ResetAfter() { stmt.reset(); }
  } reset_after{select};
  // SQLite refuses to bind to a statement that has been stepped and not reset.
  select.reset();
  if (auto bound = select.bind(1, id); !bound) return err(bound.error());
  auto row = select.step();
  if (!row) return err(row.error());
  if (!*row) return std::optional<VstPluginDto>();
  auto dto = global_db::row_to_vst_plugin(select);
  if (!dto) return err(dto.error());
  return std::optional<VstPluginDto>(std::move(*dto));
}

// The values follow ?1 to ?16 of `kUpsertSql` one for one. Swapping two of the same type would
// still compile and store them in the wrong columns. `has_editor` becomes 0 or 1 because the row
// reader accepts only an integer there.
Result<void> write_plugin_with(db::Statement& upsert, const VstPluginInput& input) {
  const int64_t has_editor = input.has_editor ? 1 : 0;
  auto written = upsert.run_with(input.id, input.format, input.path, input.file_size, input.file_mtime, input.vendor,
                                 input.name, input.category, input.version, input.class_id, input.sdk_version,
                                 input.input_channels, input.output_channels, has_editor, input.scan_status,
                                 input.scan_error);
  // The prefix is added here, so callers pass this error on as it is.
  if (!written) return err(fmt::format("failed to save VST plugin scan result: {}", written.error()));
  return ok();
}

// The row just written, as read back; no row is an error.
Result<VstPluginDto> written_row(Result<std::optional<VstPluginDto>> read) {
  // Two layers are opened in turn: the result (did the read work) and the optional (was there a
  // row). Having no row right after a successful write counts as a failure, not as an empty
  // answer.
  if (!read) return err(fmt::format("failed to read VST plugin: {}", read.error()));
  if (!*read) return err(fmt::format("failed to read VST plugin: {}", kNoRowText));
  return std::move(**read);
}

// Makes user text match literally inside a LIKE pattern whose escape character is the backslash:
// `50%_a` becomes `50\%\_a`. The backslash is escaped too, or one typed by the user would change
// the meaning of the character after it.
std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

// ---- module functions -----------------------------------------------------------------

namespace global_db {

Result<db::Connection> open_configured_read_connection(const fs::path& path, std::string_view label) {
  // Without the create flag a missing file is an error here; `open_at` has made the file before
  // `GlobalDb` reads through this.
  auto conn = db::Connection::open(path.native(), SQLITE_OPEN_READONLY);
  if (!conn) return err(fmt::format("failed to open read connection for VST {}: {}", label, conn.error()));
  Result<void> configured = configure(*conn, "failed to set VST read busy_timeout: {}",
                                      {{"failed to enable VST read foreign_keys: {}", "PRAGMA foreign_keys = ON"},
                                       {"failed to set VST read query_only: {}", "PRAGMA query_only = ON"}});
  if (!configured) return err(configured.error());
  return conn;
}

Result<VstPluginDto> row_to_vst_plugin(const db::Statement& row) {
  VstPluginDto dto;
  // Holds the first failure. Once it is set, `take` skips the remaining columns, so the error
  // names the first bad column and the half-filled DTO is never returned.
  Result<void> status = ok();
  auto take = [&](auto& field, auto read) {
    if (!status) return;
    auto value = read();
    if (!value) {
      status = err(value.error());
      return;
    }
    field = std::move(*value);
  };
  // Each reader below moves on by one column, so the order of the `take` calls is the column
  // mapping. Leaving one out shifts every field after it.
  int column = 0;
  auto text = [&] { return text_column(row, column++); };
  auto opt_text = [&] { return optional_text_column(row, column++); };
  auto i64 = [&] { return i64_column(row, column++); };
  auto opt_i64 = [&] { return optional_i64_column(row, column++); };
  take(dto.id, text);
  take(dto.format, text);
  take(dto.path, text);
  take(dto.file_size, i64);
  take(dto.file_mtime, i64);
  take(dto.vendor, opt_text);
  take(dto.name, text);
  take(dto.category, opt_text);
  take(dto.version, opt_text);
  take(dto.class_id, opt_text);
  take(dto.sdk_version, opt_text);
  take(dto.input_channels, opt_i64);
  take(dto.output_channels, opt_i64);
  int64_t has_editor = 0;
  take(has_editor, i64);
  // Any nonzero integer counts as true. After an earlier failure this is still the initial 0,
  // which does no harm as the DTO is dropped.
  dto.has_editor = has_editor != 0;
  take(dto.scan_status, text);
  take(dto.scan_error, opt_text);
  take(dto.crash_count, i64);
  take(dto.last_scanned_at, text);
  take(dto.updated_at, text);
  if (!status) return err(status.error());
  return dto;
}

Result<std::optional<VstPluginDto>> get_vst_plugin_by_id_or_path(const db::Connection& conn, std::string_view id) {
  // The lambda gathers the prepare, bind, step and conversion errors so that they get their prefix
  // in one place. Only the id column is compared.
  auto read = [&]() -> Result<std::optional<VstPluginDto>> {
    auto stmt = conn.prepare(select_plugin_by_id_sql());
    if (!stmt) return err(stmt.error());
    return read_plugin_with(*stmt, id);
  };
  auto result = read();
  if (!result) return err(fmt::format("failed to read VST plugin: {}", result.error()));
  return result;
}

// Prepares both statements anew on each call, for a connection that keeps none; `upsert_locked`
// does the same work with kept ones. It starts no transaction, so it joins one the caller has
// open.
Result<VstPluginDto> upsert_vst_plugin_on_connection(const db::Connection& conn, const VstPluginInput& input) {
  auto upsert = conn.prepare(kUpsertSql);
  if (!upsert) return err(fmt::format("failed to save VST plugin scan result: {}", upsert.error()));
  if (auto written = write_plugin_with(*upsert, input); !written) return err(written.error());
  auto select = conn.prepare(select_plugin_by_id_sql());
  if (!select) return err(fmt::format("failed to read VST plugin: {}", select.error()));
  return written_row(read_plugin_with(*select, input.id));
}

// "Delay-X 2" becomes "delayx2", so spellings that differ in case, spaces or punctuation meet in
// one key. Bytes outside ASCII are dropped, and a name written wholly in another script gives an
// empty token.
std::string plugin_name_token(std::string_view text) {
  std::string token;
  for (const char c : text) {
    const char lower = text::ascii_lower(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) token.push_back(lower);
  }
  return token;
}

}  // namespace global_db

// ---- GlobalDb -------------------------------------------------------------------------

Result<std::shared_ptr<GlobalDb>> GlobalDb::open() {
  // Runs before the catalogue is opened, so no connection of this object exists yet while old
  // files are removed.
  path_utils::cleanup_legacy_vst_plugins_databases();
  auto path = path_utils::vst_plugins_database_path();
  if (!path) return err(path.error());
  return open_at(*path);
}

Result<std::shared_ptr<GlobalDb>> GlobalDb::open_at(const fs::path& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so `write_mutex_` has to cover each
  // use of it and of its statements.
  auto conn = db::Connection::open(path.native(),
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err(fmt::format("failed to open VST plugins database: {}", conn.error()));
  // WAL with synchronous NORMAL, as the library files: a commit appends to the log without
  // waiting for the disk, so a power loss may drop the last bundles written, never break
  // the file (the log is synced before it is folded in).
  Result<void> configured =
      configure(*conn, "failed to set VST plugins busy_timeout: {}",
                {{"failed to set VST plugins journal_mode: {}", "PRAGMA journal_mode = WAL"},
                 {"failed to set VST plugins synchronous: {}", "PRAGMA synchronous = NORMAL"},
                 {"failed to enable VST plugins foreign_keys: {}", "PRAGMA foreign_keys = ON"},
                 {"failed to initialize VST plugins schema: {}", kSchemaSql}});
  if (!configured) return err(configured.error());
  // The constructor is private, which `std::make_shared` could not call.
  return std::shared_ptr<GlobalDb>(new GlobalDb(path, std::move(*conn)));
}

// An in-memory catalogue has no file a second connection could open, so its reads go to
// the write connection. Otherwise reads use the cached read-only connection, opened by
// the first read; a failed opening leaves the slot empty so the next read tries again.
// Only one of the two mutexes is ever taken here.
template <typename T, typename Read>
Result<T> GlobalDb::with_read_connection(std::string_view label, Read&& read) {
  // Whichever mutex is taken stays locked until `read` returns. `read` must therefore not call a
  // public operation of this object, as the mutexes are not recursive, and it must return values
  // that need neither the statement nor the row.
  if (db::is_in_memory_path(path_)) {
    std::lock_guard lock(write_mutex_);
    return read(static_cast<const db::Connection&>(write_conn_));
  }
  std::lock_guard lock(read_mutex_);
  if (!read_conn_) {
    auto conn = global_db::open_configured_read_connection(path_, label);
    if (!conn) return err(conn.error());
    read_conn_.emplace(std::move(*conn));
  }
  return read(static_cast<const db::Connection&>(*read_conn_));
}

Result<std::optional<VstPluginDto>> GlobalDb::get_vst_plugin(std::string_view id) {
  const std::string key = trimmed(id);
  // A blank id is answered without a lock or a query.
  if (key.empty()) return std::optional<VstPluginDto>();
  return with_read_connection<std::optional<VstPluginDto>>(
      "get_vst_plugin", [&](const db::Connection& conn) { return global_db::get_vst_plugin_by_id_or_path(conn, key); });
}

Result<std::vector<VstPluginDto>> GlobalDb::list_vst_plugins(const std::optional<std::string>& search,
                                                             const std::optional<std::string>& status) {
  std::optional<std::string> pattern;
  if (search) {
    const std::string text = trimmed(*search);
    // A search for " 50% " gives `%50\%%`: the outer signs are wildcards, the escaped one is the
    // user's. Blank text leaves the pattern unset and adds no condition.
    if (!text.empty()) pattern = "%" + escape_like(text) + "%";
  }
  std::optional<std::string> wanted_status;
  if (status) {
    std::string text = trimmed(*status);
    if (!text.empty()) wanted_status = std::move(text);
  }
  std::string sql(kSelectPluginColumns);
  // Views are enough because the conditions are string literals. User text never enters the SQL;
  // it is bound later.
  std::vector<std::string_view> conditions;
  if (pattern) {
    // The outer parentheses are needed: AND binds tighter than OR, so without them the status
    // would restrict only the path test.
    conditions.push_back(R"((name LIKE ? ESCAPE '\' OR vendor LIKE ? ESCAPE '\' OR path LIKE ? ESCAPE '\'))");
  }
  if (wanted_status) conditions.push_back("scan_status = ?");
  if (!conditions.empty()) sql += fmt::format(" WHERE {}", fmt::join(conditions, " AND "));
  sql += " ORDER BY name COLLATE NOCASE ASC, vendor COLLATE NOCASE ASC, path ASC";

  return with_read_connection<std::vector<VstPluginDto>>(
      "list_vst_plugins", [&](const db::Connection& conn) -> Result<std::vector<VstPluginDto>> {
        auto stmt = conn.prepare(sql);
        if (!stmt) return err(fmt::format("failed to prepare VST plugin query: {}", stmt.error()));
        // Placeholders are numbered as they appear, so binding follows the order in which the
        // conditions were added. The pattern takes 1 to 3 and the status 4, or 1 when there is no
        // search.
        int index = 0;
        Result<void> bound = ok();
        if (pattern) {
          for (int i = 0; i < 3 && bound; ++i) bound = stmt->bind(++index, *pattern);
        }
        if (wanted_status && bound) bound = stmt->bind(++index, *wanted_status);
        if (!bound) return err(fmt::format("failed to query VST plugins: {}", bound.error()));
        std::vector<VstPluginDto> plugins;
        // One unreadable row fails the whole list; rows already collected are dropped rather than
        // returned as a partial answer.
        while (true) {
          auto row = stmt->step();
          if (!row) return err(fmt::format("failed to read VST plugin row: {}", row.error()));
          if (!*row) break;
          auto dto = global_db::row_to_vst_plugin(*stmt);
          if (!dto) return err(fmt::format("failed to read VST plugin row: {}", dto.error()));
          plugins.push_back(std::move(*dto));
        }
        return plugins;
      });
}

Result<db::Statement*> GlobalDb::write_statement(std::optional<db::Statement>& slot, std::string_view sql) {
  // The slot is filled only after a successful prepare, so a failure is tried again on the next
  // call. `sql` is ignored once the slot is filled, so each slot must always be used with the same
  // text.
  if (!slot) {
    auto stmt = write_conn_.prepare(sql);
    if (!stmt) return err(stmt.error());
    slot.emplace(std::move(*stmt));
  }
  return &*slot;
}

Result<VstPluginDto> GlobalDb::upsert_locked(const VstPluginInput& input) {
  auto upsert = write_statement(upsert_stmt_, kUpsertSql);
  if (!upsert) return err(fmt::format("failed to save VST plugin scan result: {}", upsert.error()));
  if (auto written = write_plugin_with(**upsert, input); !written) return err(written.error());
  // The read-back uses the write connection because inside a replacement the row is not committed
  // yet, and the read-only connection would not see it.
  auto select = write_statement(select_id_stmt_, select_plugin_by_id_sql());
  if (!select) return err(fmt::format("failed to read VST plugin: {}", select.error()));
  return written_row(read_plugin_with(**select, input.id));
}

Result<VstPluginDto> GlobalDb::upsert_vst_plugin(const VstPluginInput& input) {
  // `replace_vst_plugins_for_path` calls `upsert_locked` instead of this, since locking the mutex
  // twice on one thread is not allowed.
  std::lock_guard lock(write_mutex_);
  return upsert_locked(input);
}

Result<std::vector<VstPluginDto>> GlobalDb::replace_vst_plugins_for_path(std::string_view path,
                                                                         const std::vector<VstPluginInput>& inputs) {
  const std::string bundle = trimmed(path);
  if (bundle.empty()) return err("missing VST plugin path");
  // An empty scan (a bundle that failed to load) must never wipe what was known of it.
  if (inputs.empty()) return err("refusing to replace VST plugin path with no scan results");
  // Checked before anything is deleted. The comparison is exact against the trimmed path, so an
  // input whose own path has a trailing blank is refused. A row under another path would escape
  // the delete of the next replacement.
  for (const auto& input : inputs) {
    if (input.path != bundle) return err("VST plugin replacement contains a mismatched path");
  }

  std::lock_guard lock(write_mutex_);
  // Rolled back on every early return, so the bundle's old rows survive a failure.
  auto transaction = db::Transaction::begin(write_conn_, "BEGIN IMMEDIATE");
  if (!transaction) return err(fmt::format("failed to start VST plugin replacement: {}", transaction.error()));
  {
    // Deleting first is what removes classes the bundle no longer has: with A and B stored and a
    // scan of A and C, A and C remain. An id stored under a different path survives the delete,
    // and the upsert then moves it to this bundle.
    auto cleared = [&]() -> Result<void> {
      auto stmt = write_statement(delete_path_stmt_, kDeletePathSql);
      if (!stmt) return err(stmt.error());
      return (*stmt)->run_with(bundle);
    }();
    if (!cleared) return err(fmt::format("failed to clear stale VST plugin scan results: {}", cleared.error()));
  }
  // One entry per input, in input order. If an id occurs twice, the second input updates the row
  // and the first entry shows the row as it was before that.
  std::vector<VstPluginDto> stored;
  stored.reserve(inputs.size());
  for (const auto& input : inputs) {
    auto plugin = upsert_locked(input);
    if (!plugin) return err(plugin.error());
    stored.push_back(std::move(*plugin));
  }
  // The rows are returned only after the commit succeeds, so a caller never receives rows that
  // were not stored.
  if (auto committed = transaction->commit(); !committed) {
    return err(fmt::format("failed to commit VST plugin replacement: {}", committed.error()));
  }
  return stored;
}

Result<std::optional<std::string>> GlobalDb::plugin_description(const VstPluginDto& plugin) {
  // The search keys are worked out before the read mutex is taken, which keeps the locked part to
  // the queries.
  const std::string format = trimmed(plugin.format);
  const std::string class_text = plugin.class_id ? trimmed(*plugin.class_id) : std::string();
  std::optional<std::string> vendor_token;
  if (plugin.vendor) {
    std::string token = global_db::plugin_name_token(*plugin.vendor);
    // A vendor made only of punctuation or non-ASCII letters has an empty token and counts as no
    // vendor, so the vendor query is skipped.
    if (!token.empty()) vendor_token = std::move(token);
  }
  std::string name_token = global_db::plugin_name_token(plugin.name);
  // "Acme Reverb" by "Acme" is catalogued as "reverb"; a name that is only the vendor's
  // keeps its whole token.
  if (vendor_token && name_token.size() > vendor_token->size() && name_token.starts_with(*vendor_token)) {
    // Both sides are tokens here: "acmereverb" loses the 4 characters of "acme" and leaves
    // "reverb". The size test before it keeps the result from becoming empty.
    name_token.erase(0, vendor_token->size());
  }

  return with_read_connection<std::optional<std::string>>(
      "plugin_description", [&](const db::Connection& conn) -> Result<std::optional<std::string>> {
        // From the most exact key to the loosest; the first hit ends the search. An error ends it
        // too, so a failed query is never passed off as a weaker match.
        if (!class_text.empty()) {
          auto found = query_description(conn, kDescriptionByClassSql, format, class_text);
          if (!found) return err(fmt::format("failed to read class-id plugin description: {}", found.error()));
          if (*found) return found;
        }
        if (vendor_token) {
          auto found = query_description(conn, kDescriptionByVendorSql, format, *vendor_token, name_token);
          if (!found) return err(fmt::format("failed to read vendor plugin description: {}", found.error()));
          if (*found) return found;
        }
        // The last attempt, made even without a class id or vendor. Its empty result is the final
        // answer.
        auto found = query_description(conn, kDescriptionByNameSql, name_token, format);
        if (!found) return err(fmt::format("failed to read name plugin description: {}", found.error()));
        return found;
      });
}

}  // namespace quillmar
