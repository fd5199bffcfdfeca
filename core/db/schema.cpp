/*
 * Builds the current schema on a connection by running embedded SQL scripts in a fixed order
 * inside one transaction or savepoint. The accessors fetch the script texts, apply_scripts runs
 * them in groups with two hand-written steps between, and apply_current_schema registers the SQL
 * function and wraps the whole in the transaction. The first failure stops the sequence and is
 * returned with the name of the step that failed. The statement that refills the full-text table
 * is only built here, not run.
 */
#include "core/db/schema.h"

#include <fmt/format.h>

#include <string>

#include "core/db/connection.h"
#include "core/db/schema_inspection.h"
#include "core/base/fatal_error.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::db {
namespace {

// A missing script is a fault of the program's build, not of the database, so it goes to
// fatal_error instead of a Result. That call must not return, since the next line dereferences the
// lookup.
std::string_view schema_script(std::string_view file) {
  const std::string name = fmt::format("schema/{}", file);
  auto text = resources::find(name);
  if (!text) fatal_error(fmt::format("schema script {} is not embedded", name));
  return *text;
}

// The failure text is a format string chosen at run time, so the compiler does not check it; it
// needs one {} for the SQLite error.
Result<void> run_script(const Connection& conn, std::string_view sql, std::string_view failure) {
  if (auto done = conn.exec(sql); !done) return err(fmt::format(fmt::runtime(failure), done.error()));
  return ok();
}

// A fresh base schema leaves the legacy dictionary table behind, empty; the view takes
// its name. Rows in it belong to an older database whose data the migration must move,
// so they are never dropped here.
Result<void> remove_empty_legacy_metadata_table(const Connection& conn) {
  auto legacy = sqlite_table_exists_exact(conn, "asset_metadata_fields");
  if (!legacy) return err(legacy.error());
  if (!*legacy) return ok();
  // EXISTS stops at the first row, so a large legacy table costs no full scan.
  auto has_rows = conn.query_i64("SELECT EXISTS(SELECT 1 FROM asset_metadata_fields)");
  if (!has_rows) return err(fmt::format("failed to replace legacy metadata table: {}", has_rows.error()));
  if (has_rows->value_or(0) != 0) {
    return err(
        "failed to replace legacy metadata table: asset_metadata_fields holds rows; "
        "the database needs the schema migration");
  }
  return run_script(conn, "DROP TABLE asset_metadata_fields;", "failed to replace legacy metadata table: {}");
}

// The order matters: a later step may build on tables, columns or names that an earlier one
// prepared. A new script belongs after everything it refers to.
Result<void> apply_scripts(const Connection& conn) {
  struct Step {
    std::string_view sql;
    const char* failure;
  };
  // The array's initialisers look up all scripts of the group at once, so a missing one is noticed
  // before any statement of that group runs.
  const Step before_artwork_column[] = {
      {base_schema_sql(), "failed to initialize database schema: {}"},
      {local_id_index_sql(), "failed to ensure local id index: {}"},
      {asset_index_sql(), "failed to create post-migration asset indexes: {}"},
      {artwork_schema_sql(), "failed to create artwork_cache table: {}"},
  };
  for (const auto& step : before_artwork_column) {
    if (auto done = run_script(conn, step.sql, step.failure); !done) return done;
  }
  // Adds a column to assets, so that table has to exist by this point.
  if (auto added = ensure_column(conn, "assets", "artwork_id", "INTEGER"); !added) return added;

  const Step up_to_dictionary[] = {
      {fts_schema_sql(), "failed to create FTS schema: {}"},
      {assets_version_triggers_sql(), "failed to create assets version triggers: {}"},
      {portable_locator_schema_sql(), "failed to create portable locator schema: {}"},
      {watched_folder_locator_index_sql(), "failed to create watched folder locator index: {}"},
      {metadata_dictionary_tables_sql(), "failed to create metadata dictionary tables: {}"},
  };
  for (const auto& step : up_to_dictionary) {
    if (auto done = run_script(conn, step.sql, step.failure); !done) return done;
  }
  // Tables and views share one namespace in SQLite, so the old table has to be gone before the
  // next group creates the view under its name. If it still holds rows, the error ends the
  // sequence here.
  if (auto removed = remove_empty_legacy_metadata_table(conn); !removed) return removed;

  const Step rest[] = {
      {metadata_dictionary_view_sql(), "failed to create metadata compatibility view: {}"},
      {similarity_schema_sql(), "failed to create similarity search tables: {}"},
      {placeholder_asset_sql(), "failed to insert placeholder asset: {}"},
  };
  for (const auto& step : rest) {
    if (auto done = run_script(conn, step.sql, step.failure); !done) return done;
  }
  return ok();
}

}  // namespace

// Each accessor hands over a fixed file name, so a misspelt or renamed script shows up only when
// it is first asked for, as the fatal error above.
std::string_view base_schema_sql() { return schema_script("base_schema.sql"); }
std::string_view local_id_index_sql() { return schema_script("local_id_index.sql"); }
std::string_view asset_index_sql() { return schema_script("asset_indexes.sql"); }
std::string_view artwork_schema_sql() { return schema_script("artwork_schema.sql"); }
std::string_view fts_schema_sql() { return schema_script("fts_schema.sql"); }
std::string_view assets_version_triggers_sql() { return schema_script("assets_version_triggers.sql"); }
std::string_view portable_locator_schema_sql() { return schema_script("portable_locator_schema.sql"); }
std::string_view watched_folder_locator_index_sql() { return schema_script("watched_folder_locator_index.sql"); }
std::string_view metadata_dictionary_tables_sql() { return schema_script("metadata_dictionary_tables.sql"); }
std::string_view metadata_dictionary_view_sql() { return schema_script("metadata_dictionary_view.sql"); }
std::string_view similarity_schema_sql() { return schema_script("similarity_schema.sql"); }
std::string_view placeholder_asset_sql() { return schema_script("placeholder_asset.sql"); }

// Can be called on its own or within a caller's open transaction. In the second case the changes
// last only if the outer transaction commits as well.
Result<void> apply_current_schema(const Connection& conn) {
  // An SQL function belongs to the connection, not to the database file: it is no part of the
  // transaction, stays registered after a rollback, and is needed again on every other connection
  // whose statements call it.
  if (auto registered = register_segment_cjk_function(conn); !registered) return registered;
  // SQLite refuses BEGIN inside an open transaction, so a savepoint is used there. Otherwise
  // IMMEDIATE takes the write lock at the start, so a competing writer is met here and not halfway
  // through the scripts.
  auto transaction =
      Transaction::begin(conn, conn.in_transaction() ? "SAVEPOINT apply_current_schema" : "BEGIN IMMEDIATE");
  if (!transaction) return err(fmt::format("failed to begin schema transaction: {}", transaction.error()));
  if (auto applied = apply_scripts(conn); !applied) return applied;  // the transaction rolls back
  if (auto committed = transaction->commit(); !committed) {
    return err(fmt::format("failed to commit schema transaction: {}", committed.error()));
  }
  return ok();
}

// Both lists are built in one loop so that names and values stay in the same order. A column x
// adds ", x" to the first and ", segment_cjk(x)" to the second, the leading comma following rowid.
// The statement only inserts and does not empty assets_fts first, and it needs segment_cjk
// registered on the connection that runs it.
std::string fts_repopulate_sql() {
  std::string columns;
  std::string values;
  for (auto column : ASSETS_FTS_COLUMNS) {
    columns += fmt::format(", {}", column);
    values += fmt::format(", segment_cjk({})", column);
  }
  return fmt::format("INSERT INTO assets_fts (rowid{}) SELECT rowid{} FROM assets WHERE {}", columns, values,
                     VISIBLE_ASSET_FTS_CONDITION);
}

}  // namespace quillmar::db
