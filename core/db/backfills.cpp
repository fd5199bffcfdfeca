#include "core/db/backfills.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/text.h"
#include "core/db/asset_tag_sync.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/db/schema_inspection.h"

namespace quillmar::db {
namespace {

// ---------------------------------------------------------------------------------------
// Shared helpers

bool contains_ascii_nocase(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && text::ascii_lower(haystack[i + j]) == text::ascii_lower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// Where the metadata fields live: the legacy key-value table, the dictionary tables,
// or neither.
enum class MetadataShape { None, Legacy, Dictionary };

Result<bool> has_legacy_metadata_table(const Connection& conn) {
  return sqlite_table_exists_exact(conn, "asset_metadata_fields");
}

Result<MetadataShape> metadata_shape(const Connection& conn) {
  auto legacy = has_legacy_metadata_table(conn);
  if (!legacy) return err(legacy.error());
  if (*legacy) return MetadataShape::Legacy;
  auto keys = sqlite_table_exists_exact(conn, "metadata_keys");
  if (!keys) return err(keys.error());
  auto values = sqlite_table_exists_exact(conn, "asset_metadata_values");
  if (!values) return err(values.error());
  return (*keys && *values) ? MetadataShape::Dictionary : MetadataShape::None;
}

// ---------------------------------------------------------------------------------------
// Search text

constexpr std::array<std::string_view, 16> kSearchFieldKeys = {
    "FXName",   "FX Name",  "UserComments",       "User Comments", "Notes",      "BWDescription",
    "Keywords", "Category", "SubCategory",        "CategoryFull",  "TrackTitle", "Album",
    "CDTitle",  "Source",   "[ID3] Album Artist", "Lyrics",
};

bool is_search_field(std::string_view key) {
  for (auto candidate : kSearchFieldKeys) {
    if (text::eq_ignore_ascii_case(key, candidate)) return true;
  }
  return false;
}

constexpr std::string_view kLegacyFieldsSql = "SELECT key, value FROM asset_metadata_fields WHERE asset_id = ?1";
constexpr std::string_view kDictionaryFieldsSql =
    "SELECT metadata_keys.name, asset_metadata_values.value FROM asset_metadata_values "
    "JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id "
    "JOIN assets ON assets.local_id = asset_metadata_values.asset_id WHERE assets.id = ?1";
constexpr std::string_view kUpdateSearchTextSql =
    "UPDATE assets SET search_text = ?1 WHERE id = ?2 AND search_text IS NOT ?1";

// Fixed keys as an SQL list of string literals.
template <typename Keys>
std::string quoted_list(const Keys& keys) {
  std::vector<std::string> quoted;
  for (std::string_view key : keys) quoted.push_back(sqlite_string_literal(key));
  return fmt::format("{}", fmt::join(quoted, ", "));
}

// Rows written by one statement of a backfill: a statement per row costs several times
// the row itself (triggers and foreign-key checks are set up for each statement).
constexpr size_t kRowsPerStatement = 256;

// Runs `sql(n)` for each run of up to kRowsPerStatement of `rows`, in order, after
// `bind(statement, row, param)` bound each row's values from parameter `param` on (it
// advances `param`).
template <typename Row, typename Sql, typename Bind>
Result<void> run_in_batches(const Connection& conn, std::span<const Row> rows, Sql&& sql, Bind&& bind) {
  std::optional<Statement> full;
  for (size_t offset = 0; offset < rows.size(); offset += kRowsPerStatement) {
    const auto some = rows.subspan(offset, std::min(kRowsPerStatement, rows.size() - offset));
    std::optional<Statement> shorter;
    std::optional<Statement>& stmt = some.size() == kRowsPerStatement ? full : shorter;
    if (!stmt) {
      auto prepared = conn.prepare(sql(some.size()));
      if (!prepared) return err(prepared.error());
      stmt = std::move(*prepared);
    }
    Result<void> done = ok();
    int param = 0;
    for (size_t i = 0; i < some.size() && done; ++i) done = bind(*stmt, some[i], param);
    if (done) done = stmt->run();
    stmt->reset();
    if (!done) return done;
  }
  return ok();
}

// The legacy rows a search text can come from: a search key (ASCII case ignored, as
// is_search_field compares) or a key stored as another type, which is_search_field sees
// as text. Evaluated on the primary-key index, so the other rows are never read.
std::string legacy_search_field_condition() {
  return fmt::format(
      "(typeof(asset_metadata_fields.key) != 'text' OR asset_metadata_fields.key COLLATE NOCASE IN ({}))",
      quoted_list(kSearchFieldKeys));
}

// ---------------------------------------------------------------------------------------
// Legacy Chinese-text keys and translated columns

struct KeyMove {
  std::string_view from;
  std::string_view to;
};
constexpr KeyMove kLegacyKeyMoves[] = {
    {"Description_zh", "Description_tr"},
    {"Category_zh", "Category_tr"},
    {"CategoryFull_zh", "CategoryFull_tr"},
    {"SubCategory_zh", "SubCategory_tr"},
};

struct TranslatedColumn {
  std::string_view column;
  std::string_view key;
};
constexpr TranslatedColumn kTranslatedColumns[] = {
    {"description_tr", "Description_tr"},
    {"filename_tr", "Filename_tr"},
    {"keywords_tr", "Keywords_tr"},
    {"fx_name_tr", "FXName_tr"},
};

// ---------------------------------------------------------------------------------------
// One pass over the legacy rows

// FX name keys, preferred in this order (compared exactly, as the column fill does).
constexpr std::array<std::string_view, 3> kFxNameKeys = {"FXName", "FX Name", "FX NAME"};

// Assets read per chunk at most (a chunk spans this many row ids): each chunk's rows are
// read to the end before any of its assets is written, so no statement walks a table
// while it changes.
constexpr int64_t kLegacyPassChunkAssets = 2'048;

// What one asset's rows give. Keys are compared exactly (a key stored as another type
// never equals one of these texts); the search text takes every row read.
struct LegacyAssetRows {
  int64_t rowid = 0;
  std::string id;
  bool without_local_id = false;
  std::vector<MetadataField> fields;
  std::array<std::optional<std::string>, kFxNameKeys.size()> fx_names;
  std::array<std::optional<std::string>, std::size(kLegacyKeyMoves)> moved_from;  // values under the old keys
  std::array<bool, std::size(kLegacyKeyMoves)> move_target_present{};
  std::array<std::optional<std::string>, std::size(kTranslatedColumns)> translated;
};

// The pass's row test, one bit per kind of row it takes: a search key (ASCII case ignored,
// as is_search_field compares) or a key stored as another type, which is_search_field sees
// as text; an FX name key; an old or a new key of a move; a translated column's key (these
// three compared exactly, as their fills compare them).
constexpr int64_t kSearchRows = 1;
constexpr int64_t kFxNameRows = 2;
constexpr int64_t kMovedKeyRows = 4;
constexpr int64_t kTranslatedRows = 8;

int64_t legacy_pass_rows(LegacyMetadataPass pass) {
  return (pass.search_text ? kSearchRows : 0) | (pass.fx_name ? kFxNameRows : 0) |
         (pass.move_zh_keys ? kMovedKeyRows : 0) | (pass.translated ? kTranslatedRows : 0);
}

bool legacy_pass_takes(int64_t rows, sqlite3_value* key) {
  if (sqlite3_value_type(key) != SQLITE_TEXT) return (rows & kSearchRows) != 0;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(key));
  const std::string_view name(bytes ? bytes : "", static_cast<size_t>(sqlite3_value_bytes(key)));
  if ((rows & kSearchRows) && is_search_field(name)) return true;
  if ((rows & kFxNameRows) && std::ranges::find(kFxNameKeys, name) != kFxNameKeys.end()) return true;
  if (rows & kMovedKeyRows) {
    for (const auto& move : kLegacyKeyMoves) {
      if (name == move.from || name == move.to) return true;
    }
  }
  if (rows & kTranslatedRows) {
    for (const auto& target : kTranslatedColumns) {
      if (name == target.key) return true;
    }
  }
  return false;
}

// SQL quillmar_legacy_pass_row(key, rows): whether a pass of `rows` takes a row with `key`.
// The same test written in SQL (`key COLLATE NOCASE IN (...) OR key IN (...)`) looked each
// key up in two lookup tables; the pass tests every key of every asset it visits
// (837,000 for 100,000 assets), and this function does so in a fifth less time.
void legacy_pass_row_sql(sqlite3_context* context, int, sqlite3_value** argv) {
  sqlite3_result_int(context, legacy_pass_takes(sqlite3_value_int64(argv[1]), argv[0]) ? 1 : 0);
}

Result<void> register_legacy_pass_row_function(const Connection& conn) {
  const int rc = sqlite3_create_function_v2(conn.get(), "quillmar_legacy_pass_row", 2,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                            legacy_pass_row_sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    return err(fmt::format("failed to register the legacy metadata pass's row test: {}", sqlite3_errmsg(conn.get())));
  }
  return ok();
}

// Evaluated on the primary-key index, so the rows not taken are never read.
std::string legacy_pass_condition(LegacyMetadataPass pass) {
  const int64_t rows = legacy_pass_rows(pass);
  if (rows == 0) return "0";  // local ids alone: the assets, none of their rows
  return fmt::format("quillmar_legacy_pass_row(asset_metadata_fields.key, {})", rows);
}

// One statement for `rows` assets, naming only the columns of the pass (per row, values in
// the order local id, search text, FX name, translated columns, row id). A column already
// filled keeps its value, as the column fills leave it; a row with nothing to change is
// not written (its full-text entry and the change counter stay quiet).
// Whether the pass writes any column of `assets` (a pass may only move keys).
bool writes_asset_columns(LegacyMetadataPass pass) {
  return pass.local_ids || pass.search_text || pass.fx_name || pass.translated;
}

std::string legacy_pass_update_sql(LegacyMetadataPass pass, size_t rows) {
  std::vector<std::string> sets;
  std::vector<std::string> changes;
  int column = 0;
  auto value = [&] { return fmt::format("v.column{}", ++column); };
  if (pass.local_ids) {
    const std::string id = value();
    sets.push_back(fmt::format("local_id = COALESCE(assets.local_id, {})", id));
    changes.push_back(fmt::format("(assets.local_id IS NULL AND {} IS NOT NULL)", id));
  }
  if (pass.search_text) {
    const std::string text = value();
    sets.push_back(fmt::format("search_text = {}", text));
    changes.push_back(fmt::format("assets.search_text IS NOT {}", text));
  }
  auto fill = [&](std::string_view name) {
    const std::string given = value();
    const std::string empty = fmt::format("(assets.{0} IS NULL OR assets.{0} = '')", name);
    sets.push_back(fmt::format("{0} = CASE WHEN {1} IS NOT NULL AND {2} THEN {1} ELSE assets.{0} END", name, given,
                               empty));
    changes.push_back(fmt::format("({} IS NOT NULL AND {})", given, empty));
  };
  if (pass.fx_name) fill("fx_name");
  if (pass.translated) {
    for (const auto& target : kTranslatedColumns) fill(target.column);
  }
  const std::string rowid = value();
  return fmt::format("UPDATE assets SET {} FROM (VALUES {}) AS v WHERE assets.rowid = {} AND ({})",
                     fmt::join(sets, ", "), sql_parameter_rows(column, rows), rowid, fmt::join(changes, " OR "));
}

class LegacyPass {
 public:
  static Result<LegacyPass> prepare(const Connection& conn, LegacyMetadataPass pass) {
    auto prepare = [&](std::string_view sql) -> Result<Statement> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return err(fmt::format("failed to prepare legacy metadata pass: {}", stmt.error()));
      return stmt;
    };
    if (auto registered = register_legacy_pass_row_function(conn); !registered) return err(registered.error());
    auto bound = prepare("SELECT MIN(rowid) FROM assets WHERE rowid > ?1");
    if (!bound) return err(bound.error());
    // Driven by the assets in row order: an asset's rows arrive together in key order
    // (the primary key's, as a per-asset query reads them) and the writes walk the table
    // from its start instead of landing on random pages. Local ids go to every asset, so
    // then each one is read, with its rows or without.
    auto rows = prepare(fmt::format(
        "SELECT assets.rowid, assets.id, assets.local_id IS NULL, asset_metadata_fields.key, "
        "asset_metadata_fields.value FROM assets {} asset_metadata_fields ON asset_metadata_fields.asset_id = "
        "assets.id AND {} WHERE assets.rowid > ?1 AND assets.rowid <= ?2 ORDER BY assets.rowid, "
        "asset_metadata_fields.key",
        pass.local_ids ? "LEFT JOIN" : "CROSS JOIN", legacy_pass_condition(pass)));
    if (!rows) return err(rows.error());
    // Ids after the largest one given, in row order: what the local-id backfill hands out.
    auto largest = conn.query_i64("SELECT COALESCE(MAX(local_id), 0) FROM assets");
    if (!largest) return err(fmt::format("failed to read the largest asset local id: {}", largest.error()));
    return LegacyPass(conn, pass, largest->value_or(0), std::move(*bound), std::move(*rows));
  }

  Result<void> run() {
    for (int64_t after = std::numeric_limits<int64_t>::min();;) {
      auto last = chunk_end(after);
      if (!last) return err(last.error());
      if (!*last) return ok();
      if (auto read = read_chunk(after, **last); !read) return read;
      if (auto moved = move_keys(); !moved) return moved;
      if (auto done = write_chunk(); !done) return done;
      if (**last == std::numeric_limits<int64_t>::max()) return ok();
      after = **last;
    }
  }

 private:
  LegacyPass(const Connection& conn, LegacyMetadataPass pass, int64_t last_local_id, Statement bound,
             Statement rows)
      : conn_(conn),
        pass_(pass),
        last_local_id_(last_local_id),
        bound_(std::move(bound)),
        rows_(std::move(rows)) {}

  // The chunk after `after` ends at this row id: it spans kLegacyPassChunkAssets row ids
  // from the next asset, so it holds at most that many assets. Nothing when none is left.
  Result<std::optional<int64_t>> chunk_end(int64_t after) {
    bound_.reset();
    if (auto done = bound_.bind(1, after); !done) return err(done.error());
    auto row = bound_.step();
    if (!row) return err(fmt::format("failed to read assets for legacy metadata pass: {}", row.error()));
    const bool found = *row && !bound_.is_null(0);
    const int64_t first = found ? bound_.column_i64(0) : 0;
    bound_.reset();
    if (!found) return std::optional<int64_t>{};
    constexpr int64_t kSpan = kLegacyPassChunkAssets - 1;
    return first > std::numeric_limits<int64_t>::max() - kSpan ? std::numeric_limits<int64_t>::max() : first + kSpan;
  }

  Result<void> read_chunk(int64_t after, int64_t last) {
    chunk_.clear();
    rows_.reset();
    if (auto done = rows_.bind_all(after, last); !done) return err(done.error());
    for (bool first = true;; first = false) {
      auto row = rows_.step();
      if (!row) {
        return err(fmt::format(fmt::runtime(first ? "failed to query legacy metadata fields: {}"
                                                  : "failed to read legacy metadata field: {}"),
                               row.error()));
      }
      if (!*row) break;
      const int64_t rowid = rows_.column_i64(0);
      if (chunk_.empty() || chunk_.back().rowid != rowid) {
        chunk_.emplace_back();
        chunk_.back().rowid = rowid;
        chunk_.back().id = rows_.column_text(1);
        chunk_.back().without_local_id = rows_.column_i64(2) != 0;
      }
      if (rows_.column_type(3) != SQLITE_NULL) take(chunk_.back());
    }
    rows_.reset();
    return ok();
  }

  void take(LegacyAssetRows& asset) const {
    std::string key = rows_.column_text(3);
    std::string value = rows_.column_text(4);
    if (rows_.column_type(3) == SQLITE_TEXT) {
      for (size_t i = 0; pass_.fx_name && i < kFxNameKeys.size(); ++i) {
        if (key == kFxNameKeys[i]) asset.fx_names[i] = value;
      }
      for (size_t i = 0; pass_.move_zh_keys && i < std::size(kLegacyKeyMoves); ++i) {
        if (key == kLegacyKeyMoves[i].from) asset.moved_from[i] = value;
        if (key == kLegacyKeyMoves[i].to) asset.move_target_present[i] = true;
      }
      for (size_t i = 0; pass_.translated && i < std::size(kTranslatedColumns); ++i) {
        if (key == kTranslatedColumns[i].key) asset.translated[i] = value;
      }
    }
    if (pass_.search_text) asset.fields.emplace_back(std::move(key), std::move(value));
  }

  // An old key is renamed unless the asset already has the new one, whose value then
  // stays and the old row goes. A moved value counts as the new key's for the
  // translated columns.
  Result<void> move_keys() {
    struct Move {
      std::string_view asset_id;
      std::string_view from;
      std::string_view to;  // empty: the old row goes
    };
    std::vector<Move> renames;
    std::vector<Move> drops;
    for (auto& asset : chunk_) {
      for (size_t i = 0; i < std::size(kLegacyKeyMoves); ++i) {
        if (!asset.moved_from[i]) continue;
        const auto& move = kLegacyKeyMoves[i];
        if (asset.move_target_present[i]) {
          drops.push_back({asset.id, move.from, {}});
          continue;
        }
        renames.push_back({asset.id, move.from, move.to});
        for (size_t t = 0; t < std::size(kTranslatedColumns); ++t) {
          if (kTranslatedColumns[t].key == move.to && !asset.translated[t]) asset.translated[t] = asset.moved_from[i];
        }
      }
    }
    auto bind = [](Statement& stmt, const Move& move, int& param) -> Result<void> {
      if (!move.to.empty()) {
        if (auto done = stmt.bind(++param, move.to); !done) return done;
      }
      if (auto done = stmt.bind(++param, move.asset_id); !done) return done;
      return stmt.bind(++param, move.from);
    };
    auto renamed = run_in_batches(
        conn_, std::span<const Move>(renames),
        [](size_t n) {
          return fmt::format(
              "UPDATE asset_metadata_fields SET key = v.column1 FROM (VALUES {}) AS v WHERE "
              "asset_metadata_fields.asset_id = v.column2 AND asset_metadata_fields.key = v.column3",
              sql_parameter_rows(3, n));
        },
        bind);
    if (!renamed) return err(fmt::format("failed to move legacy metadata keys: {}", renamed.error()));
    auto dropped = run_in_batches(
        conn_, std::span<const Move>(drops),
        [](size_t n) {
          return fmt::format("DELETE FROM asset_metadata_fields WHERE (asset_id, key) IN (VALUES {})",
                             sql_parameter_rows(2, n));
        },
        bind);
    if (!dropped) return err(fmt::format("failed to move legacy metadata keys: {}", dropped.error()));
    return ok();
  }

  // Writes the chunk's assets, many to a statement.
  Result<void> write_chunk() {
    if (!writes_asset_columns(pass_)) return ok();
    auto written = run_in_batches(
        conn_, std::span<const LegacyAssetRows>(chunk_), [&](size_t n) { return legacy_pass_update_sql(pass_, n); },
        [&](Statement& update, const LegacyAssetRows& asset, int& param) { return bind_row(update, asset, param); });
    if (!written) return err(fmt::format("failed to fill asset columns from legacy metadata: {}", written.error()));
    return ok();
  }

  Result<void> bind_row(Statement& update, const LegacyAssetRows& asset, int& param) {
    Result<void> done = ok();
    auto bind = [&](const auto& value) {
      if (done) done = update.bind(++param, value);
    };
    if (pass_.local_ids) {
      std::optional<int64_t> local_id;
      if (asset.without_local_id) local_id = ++last_local_id_;
      bind(local_id);
    }
    if (pass_.search_text) bind(asset_search_text_from_fields(asset.fields));
    if (pass_.fx_name) {
      std::optional<std::string> fx_name;
      for (const auto& name : asset.fx_names) {
        if (name && !fx_name) fx_name = name;
      }
      bind(fx_name);
    }
    if (pass_.translated) {
      for (const auto& value : asset.translated) bind(value);
    }
    bind(asset.rowid);
    return done;
  }

  const Connection& conn_;
  LegacyMetadataPass pass_;
  int64_t last_local_id_;
  Statement bound_;
  Statement rows_;
  std::vector<LegacyAssetRows> chunk_;
};

// ---------------------------------------------------------------------------------------
// Composite-key tables

// A table rebuilt WITHOUT ROWID: its definition, the columns copied and the SELECT that
// feeds them (which leaves out rows whose parent row is gone, since foreign keys are
// enforced on every library connection), and the indexes created after the rename.
struct CompactTable {
  std::string_view name;
  std::string_view definition;
  std::string_view columns;
  std::string_view select;
  std::string_view indexes;
};

constexpr CompactTable kCompactTables[] = {
    {"asset_metadata_fields",
     "asset_id TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY(asset_id, key), "
     "FOREIGN KEY(asset_id) REFERENCES assets(id) ON DELETE CASCADE",
     "asset_id, key, value",
     "SELECT asset_id, key, value FROM asset_metadata_fields "
     "WHERE EXISTS (SELECT 1 FROM assets WHERE assets.id = asset_metadata_fields.asset_id)",
     "CREATE INDEX IF NOT EXISTS idx_asset_metadata_fields_value ON asset_metadata_fields(value COLLATE NOCASE); "
     "CREATE INDEX IF NOT EXISTS idx_asset_metadata_fields_key_value "
     "ON asset_metadata_fields(key COLLATE NOCASE, value COLLATE NOCASE);"},
    // Tag rows written by the tag backfill hold the local id even in a text-keyed
    // table; they are given the asset's text id so that they survive the rebuild.
    {"asset_tags",
     "asset_id TEXT NOT NULL, tag TEXT NOT NULL, created_at TEXT NOT NULL DEFAULT (datetime('now')), "
     "PRIMARY KEY(asset_id, tag), FOREIGN KEY(asset_id) REFERENCES assets(id) ON DELETE CASCADE",
     "asset_id, tag, created_at",
     "SELECT mapped_asset_id, tag, COALESCE(created_at, datetime('now')) FROM ("
     "SELECT COALESCE((SELECT assets.id FROM assets WHERE assets.id = asset_tags.asset_id), "
     "(SELECT assets.id FROM assets WHERE assets.local_id = asset_tags.asset_id)) AS mapped_asset_id, "
     "tag, created_at FROM asset_tags) WHERE mapped_asset_id IS NOT NULL ON CONFLICT DO NOTHING",
     "CREATE INDEX IF NOT EXISTS idx_asset_tags_tag ON asset_tags(tag COLLATE NOCASE);"},
    {"project_imports",
     "project_id TEXT NOT NULL, source TEXT NOT NULL, imported TEXT NOT NULL, time TEXT NOT NULL, "
     "source_asset_id TEXT, imported_asset_id TEXT, PRIMARY KEY(project_id, source, imported), "
     "FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE, "
     "FOREIGN KEY(source_asset_id) REFERENCES assets(id) ON DELETE SET NULL, "
     "FOREIGN KEY(imported_asset_id) REFERENCES assets(id) ON DELETE SET NULL",
     "project_id, source, imported, time, source_asset_id, imported_asset_id",
     "SELECT project_id, source, imported, time, "
     "COALESCE((SELECT assets.id FROM assets WHERE assets.id = project_imports.source_asset_id), "
     "(SELECT assets.id FROM assets WHERE assets.local_id = project_imports.source_asset_id)), "
     "COALESCE((SELECT assets.id FROM assets WHERE assets.id = project_imports.imported_asset_id), "
     "(SELECT assets.id FROM assets WHERE assets.local_id = project_imports.imported_asset_id)) "
     "FROM project_imports WHERE EXISTS (SELECT 1 FROM projects WHERE projects.id = project_imports.project_id)",
     "CREATE INDEX IF NOT EXISTS idx_project_imports_project_time ON project_imports(project_id, time DESC); "
     "CREATE INDEX IF NOT EXISTS idx_project_imports_source ON project_imports(source); "
     "CREATE INDEX IF NOT EXISTS idx_project_imports_imported ON project_imports(imported); "
     "CREATE INDEX IF NOT EXISTS idx_project_imports_source_asset_id ON project_imports(source_asset_id); "
     "CREATE INDEX IF NOT EXISTS idx_project_imports_imported_asset_id ON project_imports(imported_asset_id);"},
    {"folder_watch_pending",
     "path TEXT NOT NULL, kind TEXT NOT NULL CHECK(kind IN ('import', 'delete')), created_at TEXT NOT NULL, "
     "PRIMARY KEY(path, kind)",
     "path, kind, created_at", "SELECT path, kind, created_at FROM folder_watch_pending", ""},
    {"import_run_failures",
     "run_id TEXT NOT NULL, ordinal INTEGER NOT NULL, path TEXT NOT NULL, error TEXT NOT NULL, "
     "PRIMARY KEY(run_id, ordinal), FOREIGN KEY(run_id) REFERENCES import_runs(id) ON DELETE CASCADE",
     "run_id, ordinal, path, error",
     "SELECT run_id, ordinal, path, error FROM import_run_failures "
     "WHERE EXISTS (SELECT 1 FROM import_runs WHERE import_runs.id = import_run_failures.run_id)",
     ""},
    {"import_run_items",
     "run_id TEXT NOT NULL, ordinal INTEGER NOT NULL, path TEXT NOT NULL, status TEXT NOT NULL, asset_id TEXT, "
     "error TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')), PRIMARY KEY(run_id, ordinal), "
     "FOREIGN KEY(run_id) REFERENCES import_runs(id) ON DELETE CASCADE",
     "run_id, ordinal, path, status, asset_id, error, created_at",
     "SELECT run_id, ordinal, path, status, asset_id, error, created_at FROM import_run_items "
     "WHERE EXISTS (SELECT 1 FROM import_runs WHERE import_runs.id = import_run_items.run_id)",
     "CREATE INDEX IF NOT EXISTS idx_import_run_items_run_status ON import_run_items(run_id, status, ordinal);"},
};

Result<bool> table_is_without_rowid(const Connection& conn, std::string_view table) {
  auto sql = stored_object_sql(conn, "table", table);
  if (!sql) return err(sql.error());
  return *sql && contains_ascii_nocase(**sql, "WITHOUT ROWID");
}

// ---------------------------------------------------------------------------------------
// Local ids

// The local id of the asset a stored key names: the asset with that text id, else the
// asset with that local id (the tag and statistics backfills store local ids even in
// tables still declared with text keys).
constexpr std::string_view kLocalIdOfStoredKey =
    "COALESCE((SELECT assets.local_id FROM assets WHERE assets.id = {0}.asset_id), "
    "(SELECT assets.local_id FROM assets WHERE assets.local_id = {0}.asset_id))";

std::string local_id_of_stored_key(std::string_view table) {
  return fmt::format(fmt::runtime(kLocalIdOfStoredKey), table);
}


}  // namespace

// ---------------------------------------------------------------------------------------
// Search text and metadata-derived columns

std::optional<std::string> asset_search_text_from_fields(std::span<const MetadataField> fields) {
  std::vector<std::string_view> taken;
  for (const auto& [key, value] : fields) {
    if (!is_search_field(key)) continue;
    const std::string_view trimmed = text::trim_unicode_white_space(value);
    if (trimmed.empty()) continue;
    bool repeated = false;
    for (auto earlier : taken) repeated = repeated || earlier == trimmed;
    if (!repeated) taken.push_back(trimmed);
  }
  if (taken.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(taken, " "));
}

Result<SearchTextRefresher> SearchTextRefresher::prepare(const Connection& conn, bool legacy) {
  auto fields = conn.prepare(legacy ? kLegacyFieldsSql : kDictionaryFieldsSql);
  if (!fields) return err(fmt::format("failed to prepare asset search text query: {}", fields.error()));
  auto update = conn.prepare(kUpdateSearchTextSql);
  if (!update) return err(fmt::format("failed to refresh asset search text: {}", update.error()));
  return SearchTextRefresher(std::move(*fields), std::move(*update));
}

Result<SearchTextRefresher> SearchTextRefresher::prepare(const Connection& conn) {
  auto legacy = has_legacy_metadata_table(conn);
  if (!legacy) return err(legacy.error());
  return prepare(conn, *legacy);
}

Result<void> SearchTextRefresher::refresh(std::string_view asset_id) {
  fields_.reset();
  if (auto bound = fields_.bind(1, asset_id); !bound) {
    return err(fmt::format("failed to query asset search text fields: {}", bound.error()));
  }
  std::vector<MetadataField> read;
  for (bool first = true;; first = false) {
    auto row = fields_.step();
    if (!row) {
      return err(fmt::format(fmt::runtime(first ? "failed to query asset search text fields: {}"
                                                : "failed to read asset search text field: {}"),
                             row.error()));
    }
    if (!*row) break;
    read.emplace_back(fields_.column_text(0), fields_.column_text(1));
  }
  const auto text = asset_search_text_from_fields(read);
  update_.reset();
  auto done = update_.run_with(text, asset_id);
  if (!done) return err(fmt::format("failed to refresh asset search text: {}", done.error()));
  return ok();
}

Result<void> refresh_asset_search_text(const Connection& conn, std::string_view asset_id) {
  auto refresher = SearchTextRefresher::prepare(conn);
  if (!refresher) return err(refresher.error());
  return refresher->refresh(asset_id);
}

Result<void> backfill_asset_search_text(const Connection& conn) {
  auto shape = metadata_shape(conn);
  if (!shape) return err(shape.error());
  if (*shape == MetadataShape::None) return ok();
  auto has_column = table_column_exists(conn, "assets", "search_text");
  if (!has_column) return err(has_column.error());
  if (!*has_column) return ok();

  if (*shape == MetadataShape::Legacy) return run_legacy_metadata_pass(conn, {.search_text = true});

  // Every id is read before the first update, so no statement walks `assets` while it
  // is being written.
  std::vector<std::string> ids;
  {
    auto stmt = conn.prepare("SELECT id FROM assets");
    if (!stmt) return err(fmt::format("failed to prepare asset search text backfill: {}", stmt.error()));
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return err(fmt::format(fmt::runtime(first ? "failed to query assets for search text backfill: {}"
                                                  : "failed to read asset for search text backfill: {}"),
                               row.error()));
      }
      if (!*row) break;
      ids.push_back(stmt->column_text(0));
    }
  }
  auto refresher = SearchTextRefresher::prepare(conn, false);
  if (!refresher) return err(refresher.error());
  for (const auto& id : ids) {
    if (auto done = refresher->refresh(id); !done) return done;
  }
  return ok();
}

Result<void> backfill_asset_fx_name(const Connection& conn) {
  auto has_column = table_column_exists(conn, "assets", "fx_name");
  if (!has_column) return err(has_column.error());
  if (!*has_column) return ok();
  auto shape = metadata_shape(conn);
  if (!shape) return err(shape.error());

  std::string_view source;
  std::string_view match;
  std::string_view key;
  if (*shape == MetadataShape::Legacy) {
    source = "asset_metadata_fields";
    match = "asset_metadata_fields.asset_id = assets.id";
    key = "asset_metadata_fields.key";
  } else if (*shape == MetadataShape::Dictionary) {
    source = "asset_metadata_values JOIN metadata_keys ON metadata_keys.id = asset_metadata_values.key_id";
    match = "asset_metadata_values.asset_id = assets.local_id";
    key = "metadata_keys.name";
  } else {
    return ok();
  }
  const std::string sql = fmt::format(
      "UPDATE assets SET fx_name = ( SELECT value FROM {0} WHERE {1} AND {2} IN ('FXName', 'FX Name', 'FX NAME') "
      "ORDER BY CASE {2} WHEN 'FXName' THEN 0 WHEN 'FX Name' THEN 1 ELSE 2 END LIMIT 1 ) "
      "WHERE (fx_name IS NULL OR fx_name = '') AND EXISTS ( SELECT 1 FROM {0} WHERE {1} AND {2} IN "
      "('FXName', 'FX Name', 'FX NAME') )",
      source, match, key);
  return exec_or(conn, sql, "failed to backfill FX Name: {}");
}

Result<void> run_legacy_metadata_pass(const Connection& conn, LegacyMetadataPass pass) {
  auto legacy = has_legacy_metadata_table(conn);
  if (!legacy) return err(legacy.error());
  if (!*legacy) return ok();
  // A column missing from this database is left out of the pass.
  auto present = [&](bool& flag, std::string_view column) -> Result<void> {
    if (!flag) return ok();
    auto has = table_column_exists(conn, "assets", column);
    if (!has) return err(has.error());
    flag = *has;
    return ok();
  };
  if (auto done = present(pass.search_text, "search_text"); !done) return done;
  if (auto done = present(pass.fx_name, "fx_name"); !done) return done;
  for (const auto& target : kTranslatedColumns) {
    if (auto done = present(pass.translated, target.column); !done) return done;
  }
  if (auto done = present(pass.local_ids, "local_id"); !done) return done;
  if (!pass.move_zh_keys && !writes_asset_columns(pass)) return ok();

  auto run = LegacyPass::prepare(conn, pass);
  if (!run) return err(run.error());
  if (auto done = run->run(); !done) return done;
  // An asset without search fields keeps a stale text unless the pass visited it, which
  // it does for every asset only when it hands out local ids.
  if (!pass.search_text || pass.local_ids) return ok();
  return exec_or(conn,
                 fmt::format("UPDATE assets SET search_text = NULL WHERE search_text IS NOT NULL AND NOT EXISTS "
                             "(SELECT 1 FROM asset_metadata_fields WHERE asset_metadata_fields.asset_id = assets.id "
                             "AND {})",
                             legacy_search_field_condition()),
                 "failed to refresh asset search text: {}");
}

Result<bool> lyrics_search_backfill_pending(const Connection& conn) {
  auto has_meta = sqlite_object_exists(conn, "table", "meta");
  if (!has_meta) return err(has_meta.error());
  if (!*has_meta) return false;
  auto flag = conn.query_i64("SELECT CAST(value AS INTEGER) FROM meta WHERE key = 'lyrics_search_backfill_pending'");
  if (!flag) return err(fmt::format("failed to read lyrics search backfill flag: {}", flag.error()));
  return flag->value_or(0) != 0;
}

// ---------------------------------------------------------------------------------------
// Internal keys and side tables

// Tag rows split at a time by the tag backfill.
constexpr size_t kTagRowsPerSlice = 64 * kRowsPerStatement;

Result<void> backfill_asset_tags(const Connection& conn) {
  if (auto cleared = conn.exec("DELETE FROM asset_tags"); !cleared) {
    return err(fmt::format("failed to clear existing asset tags: {}", cleared.error()));
  }
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    auto stmt = conn.prepare(
        "SELECT local_id, IFNULL(super_tag, '') FROM assets WHERE local_id IS NOT NULL AND IFNULL(super_tag, '') != "
        "''");
    if (!stmt) return err(fmt::format("failed to prepare asset tag backfill: {}", stmt.error()));
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return err(fmt::format(fmt::runtime(first ? "failed to read asset tags for backfill: {}"
                                                  : "failed to map asset tags for backfill: {}"),
                               row.error()));
      }
      if (!*row) break;
      rows.emplace_back(stmt->column_i64(0), stmt->column_text(1));
    }
  }
  // The tag index, when there is one, is built from the filled table rather than
  // following every insert onto a random page of it.
  auto tag_index = stored_object_sql(conn, "index", "idx_asset_tags_tag");
  if (!tag_index) return err(tag_index.error());
  if (*tag_index) {
    if (auto dropped = conn.exec("DROP INDEX idx_asset_tags_tag"); !dropped) {
      return err(fmt::format("failed to insert asset tag: {}", dropped.error()));
    }
  }
  // The tags are split here and written many to a statement. The rows go in the same
  // order as one insert per tag would write them, and the table was emptied above, so the
  // per-asset clear has nothing left.
  using TagRow = std::pair<int64_t, std::string_view>;
  std::vector<TagRow> tags;
  for (size_t next = 0; next < rows.size();) {
    // A slice of the assets at a time, so the split tags never outgrow it.
    tags.clear();
    for (; next < rows.size() && tags.size() < kTagRowsPerSlice; ++next) {
      const auto& [local_id, list] = rows[next];
      (void)for_each_tag(list, [&](std::string_view tag) -> Result<void> {
        tags.emplace_back(local_id, tag);
        return ok();
      });
    }
    auto inserted = run_in_batches(
        conn, std::span<const TagRow>(tags),
        [](size_t n) {
          return fmt::format("INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES {}", sql_parameter_rows(2, n));
        },
        [](Statement& stmt, const TagRow& row, int& param) -> Result<void> {
          if (auto done = stmt.bind(++param, row.first); !done) return done;
          return stmt.bind(++param, row.second);
        });
    if (!inserted) return err(fmt::format("failed to insert asset tag: {}", inserted.error()));
  }
  if (!*tag_index) return ok();
  return build_indexes_with_small_sort_runs(conn, **tag_index, "failed to rebuild the asset tag index: {}");
}

Result<void> backfill_asset_playback_stats(const Connection& conn) {
  return exec_or(
      conn,
      "INSERT INTO asset_playback_stats(asset_id, play_count, last_played_at, updated_at) "
      "SELECT local_id, COALESCE(play_count, 0), last_played_at, COALESCE(last_played_at, updated_at, "
      "datetime('now')) FROM assets WHERE local_id IS NOT NULL AND (COALESCE(play_count, 0) > 0 OR last_played_at "
      "IS NOT NULL) ON CONFLICT(asset_id) DO UPDATE SET play_count = MAX(asset_playback_stats.play_count, "
      "excluded.play_count), last_played_at = CASE WHEN asset_playback_stats.last_played_at IS NULL THEN "
      "excluded.last_played_at WHEN excluded.last_played_at IS NULL THEN asset_playback_stats.last_played_at WHEN "
      "excluded.last_played_at > asset_playback_stats.last_played_at THEN excluded.last_played_at ELSE "
      "asset_playback_stats.last_played_at END, updated_at = datetime('now')",
      "failed to backfill asset playback stats: {}");
}

Result<void> backfill_project_import_asset_ids(const Connection& conn) {
  auto source_int = column_declared_integer(conn, "project_imports", "source_asset_id");
  if (!source_int) return err(source_int.error());
  bool local_ids = *source_int;
  if (!local_ids) {
    auto imported_int = column_declared_integer(conn, "project_imports", "imported_asset_id");
    if (!imported_int) return err(imported_int.error());
    local_ids = *imported_int;
  }
  const std::string_view id_column = local_ids ? "local_id" : "id";
  struct Target {
    std::string_view column;
    std::string_view path;
    std::string_view failure;
  };
  const Target targets[] = {
      {"source_asset_id", "source", "failed to backfill project import source asset ids: {}"},
      {"imported_asset_id", "imported", "failed to backfill project import imported asset ids: {}"},
  };
  for (const auto& target : targets) {
    const std::string sql = fmt::format(
        "UPDATE project_imports SET {0} = (SELECT assets.{2} FROM assets WHERE assets.path = project_imports.{1}) "
        "WHERE ({0} IS NULL OR {0} = '') AND EXISTS (SELECT 1 FROM assets WHERE assets.path = project_imports.{1})",
        target.column, target.path, id_column);
    if (auto done = exec_or(conn, sql, target.failure); !done) return done;
  }
  return ok();
}

Result<void> invalidate_aiff_waveform_cache(const Connection& conn) {
  for (std::string_view table : {"waveform_cache_v2", "waveform_cache"}) {
    auto exists = sqlite_object_exists(conn, "table", table);
    if (!exists) return err(exists.error());
    if (!*exists) continue;
    const std::string sql = fmt::format(
        "DELETE FROM {} WHERE lower(path) LIKE '%.aiff' OR lower(path) LIKE '%.aif' OR lower(path) LIKE '%.aifc'",
        table);
    if (auto done = exec_or(conn, sql, "failed to invalidate aiff waveform cache: {}"); !done) return done;
  }
  return ok();
}

Result<void> invalidate_player_waveform_cache(const Connection& conn) {
  auto v3 = sqlite_object_exists(conn, "table", "waveform_cache_v3");
  if (!v3) return err(v3.error());
  if (*v3) {
    if (auto done =
            exec_or(conn, "DELETE FROM waveform_cache_v3", "failed to invalidate waveform_cache_v3: {}");
        !done) {
      return done;
    }
  }
  for (std::string_view table : {"waveform_cache_v2", "waveform_cache"}) {
    auto exists = sqlite_object_exists(conn, "table", table);
    if (!exists) return err(exists.error());
    if (!*exists) continue;
    if (auto done = conn.exec(fmt::format("DELETE FROM {}", table)); !done) {
      return err(fmt::format("failed to invalidate {}: {}", table, done.error()));
    }
  }
  return ok();
}

Result<void> compact_composite_primary_key_tables(const Connection& conn) {
  // The legacy metadata table is emptied and dropped by the dictionary step later in the
  // same pass: copying it into a compact table first would only be thrown away.
  constexpr int64_t kMetadataDictionaryMigration = 36;
  const bool dictionary_pending = schema_migration_missing(conn, kMetadataDictionaryMigration);
  for (const auto& table : kCompactTables) {
    if (dictionary_pending && table.name == "asset_metadata_fields") continue;
    auto exists = sqlite_table_exists_exact(conn, table.name);
    if (!exists) return err(exists.error());
    if (!*exists) continue;
    auto compact = table_is_without_rowid(conn, table.name);
    if (!compact) return err(fmt::format("failed to inspect table {}: {}", table.name, compact.error()));
    if (*compact) continue;
    const std::string scratch = fmt::format("__quillmar_compact_{}", table.name);
    const std::string batch = fmt::format(
        "DROP TABLE IF EXISTS {0}; CREATE TABLE {0} ({1}) WITHOUT ROWID; INSERT INTO {0} ({2}) {3}; "
        "DROP TABLE {4}; ALTER TABLE {0} RENAME TO {4}; {5}",
        scratch, table.definition, table.columns, table.select, table.name, table.indexes);
    if (auto done = conn.exec(batch); !done) {
      return err(fmt::format("failed to compact {}: {}", table.name, done.error()));
    }
  }
  return ok();
}

Result<void> build_indexes_with_small_sort_runs(const Connection& conn, std::string_view sql,
                                                std::string_view failure) {
  return with_connection_pragmas(conn, {{"cache_size", "-1024"}}, [&] { return exec_or(conn, sql, failure); });
}

Result<void> backfill_assets_local_ids(const Connection& conn) {
  if (auto done = conn.exec(local_id_index_sql()); !done) {
    return err(fmt::format("failed to ensure local id index before backfill: {}", done.error()));
  }
  return exec_or(
      conn,
      "DROP TABLE IF EXISTS __asset_local_id_backfill; "
      "CREATE TEMP TABLE __asset_local_id_backfill (row_id INTEGER PRIMARY KEY, local_id INTEGER NOT NULL) "
      "WITHOUT ROWID; "
      "INSERT INTO __asset_local_id_backfill (row_id, local_id) "
      "SELECT rowid, ROW_NUMBER() OVER (ORDER BY rowid) + ( SELECT COALESCE(MAX(local_id), 0) FROM assets ) "
      "FROM assets WHERE local_id IS NULL; "
      "UPDATE assets SET local_id = ( SELECT local_id FROM __asset_local_id_backfill WHERE row_id = "
      "assets.rowid ) WHERE local_id IS NULL; "
      "DROP TABLE __asset_local_id_backfill;",
      "failed to backfill asset local ids: {}");
}

Result<void> migrate_asset_internal_ids(const Connection& conn) {
  auto tags_int = column_declared_integer(conn, "asset_tags", "asset_id");
  if (!tags_int) return err(tags_int.error());
  if (!*tags_int) {
    if (auto done = conn.exec("DROP INDEX IF EXISTS idx_asset_tags_tag"); !done) {
      return err(fmt::format("failed to drop asset tags index before migration: {}", done.error()));
    }
    const std::string batch = fmt::format(
        "DROP TABLE IF EXISTS __asset_tags_local_id; "
        "CREATE TABLE __asset_tags_local_id (asset_id INTEGER NOT NULL, tag TEXT NOT NULL, created_at TEXT NOT NULL "
        "DEFAULT (datetime('now')), PRIMARY KEY(asset_id, tag), FOREIGN KEY(asset_id) REFERENCES assets(local_id) "
        "ON DELETE CASCADE) WITHOUT ROWID; "
        "INSERT INTO __asset_tags_local_id (asset_id, tag, created_at) "
        "SELECT mapped_asset_id, tag, COALESCE(created_at, datetime('now')) FROM ("
        "SELECT {} AS mapped_asset_id, tag, created_at FROM asset_tags) WHERE mapped_asset_id IS NOT NULL "
        "ON CONFLICT DO NOTHING; "
        "DROP TABLE asset_tags; "
        "ALTER TABLE __asset_tags_local_id RENAME TO asset_tags; "
        "CREATE INDEX IF NOT EXISTS idx_asset_tags_tag ON asset_tags(tag COLLATE NOCASE);",
        local_id_of_stored_key("asset_tags"));
    if (auto done = exec_or(conn, batch, "failed to migrate asset tags to local ids: {}"); !done) return done;
  }

  auto stats_int = column_declared_integer(conn, "asset_playback_stats", "asset_id");
  if (!stats_int) return err(stats_int.error());
  if (!*stats_int) {
    // Rows of one asset stored under both keys meet on one local id: the larger count and
    // the later play time win.
    const std::string batch = fmt::format(
        "DROP TABLE IF EXISTS __asset_playback_stats_local_id; "
        "CREATE TABLE __asset_playback_stats_local_id (asset_id INTEGER PRIMARY KEY, play_count INTEGER NOT NULL "
        "DEFAULT 0, last_played_at TEXT, updated_at TEXT NOT NULL DEFAULT (datetime('now')), FOREIGN KEY(asset_id) "
        "REFERENCES assets(local_id) ON DELETE CASCADE); "
        "INSERT INTO __asset_playback_stats_local_id (asset_id, play_count, last_played_at, updated_at) "
        "SELECT mapped_asset_id, COALESCE(play_count, 0), last_played_at, COALESCE(updated_at, datetime('now')) "
        "FROM (SELECT {} AS mapped_asset_id, play_count, last_played_at, updated_at FROM asset_playback_stats) "
        "WHERE mapped_asset_id IS NOT NULL "
        "ON CONFLICT(asset_id) DO UPDATE SET "
        "play_count = MAX(__asset_playback_stats_local_id.play_count, excluded.play_count), "
        "last_played_at = CASE WHEN __asset_playback_stats_local_id.last_played_at IS NULL THEN "
        "excluded.last_played_at WHEN excluded.last_played_at IS NULL THEN "
        "__asset_playback_stats_local_id.last_played_at WHEN excluded.last_played_at > "
        "__asset_playback_stats_local_id.last_played_at THEN excluded.last_played_at ELSE "
        "__asset_playback_stats_local_id.last_played_at END, "
        "updated_at = MAX(__asset_playback_stats_local_id.updated_at, excluded.updated_at); "
        "DROP TABLE asset_playback_stats; "
        "ALTER TABLE __asset_playback_stats_local_id RENAME TO asset_playback_stats; "
        "CREATE INDEX IF NOT EXISTS idx_asset_playback_stats_play_count ON asset_playback_stats(play_count DESC); "
        "CREATE INDEX IF NOT EXISTS idx_asset_playback_stats_last_played_at ON "
        "asset_playback_stats(last_played_at DESC);",
        local_id_of_stored_key("asset_playback_stats"));
    if (auto done = exec_or(conn, batch, "failed to migrate asset playback stats to local ids: {}"); !done) {
      return done;
    }
  }
  return ok();
}

Result<void> migrate_project_import_internal_ids(const Connection& conn) {
  auto source_int = column_declared_integer(conn, "project_imports", "source_asset_id");
  if (!source_int) return err(source_int.error());
  auto imported_int = column_declared_integer(conn, "project_imports", "imported_asset_id");
  if (!imported_int) return err(imported_int.error());
  if (*source_int && *imported_int) return ok();
  // Imports of a project that no longer exists cannot live under the enforced foreign
  // key; every other row is kept, with NULL where no asset matches.
  return exec_or(
      conn,
      "DROP INDEX IF EXISTS idx_project_imports_source_asset_id; "
      "DROP INDEX IF EXISTS idx_project_imports_imported_asset_id; "
      "DROP TABLE IF EXISTS __project_imports_local_id; "
      "CREATE TABLE __project_imports_local_id (project_id TEXT NOT NULL, source TEXT NOT NULL, imported TEXT NOT "
      "NULL, time TEXT NOT NULL, source_asset_id INTEGER, imported_asset_id INTEGER, PRIMARY KEY(project_id, "
      "source, imported), FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE, "
      "FOREIGN KEY(source_asset_id) REFERENCES assets(local_id) ON DELETE SET NULL, "
      "FOREIGN KEY(imported_asset_id) REFERENCES assets(local_id) ON DELETE SET NULL) WITHOUT ROWID; "
      "INSERT INTO __project_imports_local_id (project_id, source, imported, time, source_asset_id, "
      "imported_asset_id) SELECT project_id, source, imported, time, "
      "COALESCE( (SELECT local_id FROM assets WHERE assets.id = project_imports.source_asset_id), "
      "(SELECT local_id FROM assets WHERE assets.path = project_imports.source) ), "
      "COALESCE( (SELECT local_id FROM assets WHERE assets.id = project_imports.imported_asset_id), "
      "(SELECT local_id FROM assets WHERE assets.path = project_imports.imported) ) "
      "FROM project_imports WHERE EXISTS (SELECT 1 FROM projects WHERE projects.id = project_imports.project_id); "
      "DROP TABLE project_imports; "
      "ALTER TABLE __project_imports_local_id RENAME TO project_imports; "
      "CREATE INDEX IF NOT EXISTS idx_project_imports_project_time ON project_imports(project_id, time DESC); "
      "CREATE INDEX IF NOT EXISTS idx_project_imports_source ON project_imports(source); "
      "CREATE INDEX IF NOT EXISTS idx_project_imports_imported ON project_imports(imported); "
      "CREATE INDEX IF NOT EXISTS idx_project_imports_source_asset_id ON project_imports(source_asset_id); "
      "CREATE INDEX IF NOT EXISTS idx_project_imports_imported_asset_id ON project_imports(imported_asset_id);",
      "failed to migrate project imports to local ids: {}");
}

Result<void> migrate_metadata_dictionary(const Connection& conn) {
  if (auto done =
          exec_or(conn, metadata_dictionary_tables_sql(), "failed to create metadata dictionary tables: {}");
      !done) {
    return done;
  }
  auto legacy = has_legacy_metadata_table(conn);
  if (!legacy) return err(legacy.error());
  if (*legacy) {
    if (auto done =
            exec_or(conn,
                             "INSERT OR IGNORE INTO metadata_keys(name) SELECT DISTINCT key FROM asset_metadata_fields "
                             "WHERE key IS NOT NULL",
                             "failed to backfill metadata key dictionary: {}");
        !done) {
      return done;
    }
    // The two value indexes are built from the filled table rather than kept up to date
    // by every insert, each of which would land on a random page of both.
    if (auto done = exec_or(conn,
                            "DROP INDEX IF EXISTS idx_asset_metadata_values_value; "
                            "DROP INDEX IF EXISTS idx_asset_metadata_values_key_value;",
                            "failed to backfill metadata dictionary values: {}");
        !done) {
      return done;
    }
    // Driven by the assets in row order, so the values arrive in local-id order and the
    // dictionary's key grows at its end; left to itself the planner reads the legacy rows
    // through their value index, which puts every insert and every asset look-up on a
    // random page.
    if (auto done = exec_or(
            conn,
            "INSERT INTO asset_metadata_values(asset_id, key_id, value) SELECT assets.local_id, metadata_keys.id, "
            "asset_metadata_fields.value FROM assets CROSS JOIN asset_metadata_fields ON assets.id = "
            "asset_metadata_fields.asset_id CROSS JOIN metadata_keys ON metadata_keys.name = asset_metadata_fields.key "
            "WHERE assets.local_id IS NOT NULL ON CONFLICT(asset_id, key_id) DO UPDATE SET value = excluded.value",
            "failed to backfill metadata dictionary values: {}");
        !done) {
      return done;
    }
    if (auto done = build_indexes_with_small_sort_runs(conn, metadata_dictionary_tables_sql(),
                                                       "failed to create metadata dictionary tables: {}");
        !done) {
      return done;
    }
    if (auto done = exec_or(conn,
                                     "DROP TRIGGER IF EXISTS asset_metadata_fields_version_after_insert; "
                                     "DROP TRIGGER IF EXISTS asset_metadata_fields_version_after_update; "
                                     "DROP TRIGGER IF EXISTS asset_metadata_fields_version_after_delete; "
                                     "DROP INDEX IF EXISTS idx_asset_metadata_fields_value; "
                                     "DROP INDEX IF EXISTS idx_asset_metadata_fields_key_value; "
                                     "DROP TABLE asset_metadata_fields;",
                                     "failed to replace legacy metadata table: {}");
        !done) {
      return done;
    }
  }
  return exec_or(conn, metadata_dictionary_view_sql(), "failed to create metadata compatibility view: {}");
}

Result<std::vector<std::string>> lyrics_search_asset_ids(const Connection& conn) {
  auto has_search_text = table_column_exists(conn, "assets", "search_text");
  if (!has_search_text) return err(has_search_text.error());
  if (!*has_search_text) return std::vector<std::string>{};

  std::string_view join;
  std::string_view condition;
  auto legacy_table = sqlite_table_exists_exact(conn, "asset_metadata_fields");
  if (!legacy_table) return err(legacy_table.error());
  if (*legacy_table) {
    join =
        "INNER JOIN asset_metadata_fields\n"
        "               ON asset_metadata_fields.asset_id = assets.id";
    condition =
        "asset_metadata_fields.key COLLATE NOCASE = 'Lyrics'\n"
        "               AND trim(asset_metadata_fields.value) != ''";
  } else {
    auto values = sqlite_table_exists_exact(conn, "asset_metadata_values");
    if (!values) return err(values.error());
    auto keys = sqlite_table_exists_exact(conn, "metadata_keys");
    if (!keys) return err(keys.error());
    if (!*values || !*keys) return std::vector<std::string>{};
    join =
        "INNER JOIN asset_metadata_values\n"
        "               ON asset_metadata_values.asset_id = assets.local_id\n"
        "             INNER JOIN metadata_keys\n"
        "               ON metadata_keys.id = asset_metadata_values.key_id";
    condition =
        "metadata_keys.name COLLATE NOCASE = 'Lyrics'\n"
        "               AND trim(asset_metadata_values.value) != ''";
  }
  const std::string sql = fmt::format(
      "SELECT DISTINCT assets.id\n"
      "             FROM assets\n"
      "             {}\n"
      "             WHERE {}\n"
      "             ORDER BY assets.rowid",
      join, condition);

  auto stmt = conn.prepare(sql);
  if (!stmt) return err(fmt::format("failed to prepare lyrics search backfill query: {}", stmt.error()));
  std::vector<std::string> ids;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      const std::string_view what = first ? "failed to query lyrics search backfill assets: "
                                          : "failed to read lyrics search backfill asset: ";
      return err(std::string(what) + row.error());
    }
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT) {
      return err("failed to read lyrics search backfill asset: id is not text");
    }
    ids.push_back(stmt->column_text(0));
  }
  return ids;
}

}  // namespace quillmar::db
