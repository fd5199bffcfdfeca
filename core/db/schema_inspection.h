#pragma once
// Small tools to look at and extend the schema of a library database on an open
// connection: column and object tests, adding a column once, the migration ledger
// `schema_migrations`, the change counter in `meta`, and two text helpers. None of them
// opens a transaction; they run inside whatever transaction the caller holds. Errors are
// returned as text and never logged here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {

// Whether `name` is a plain SQL identifier: ASCII letters, digits and underscores, not
// starting with a digit. Table and column names are checked with it before they are
// placed into SQL text.
bool is_sql_identifier(std::string_view name);

// True when no ledger row has `version`, and also when the ledger cannot be read (a
// migration whose ledger is unreadable runs again rather than being skipped).
bool schema_migration_missing(const Connection& conn, int64_t version);

// Adds the ledger row (version, name); a version already present keeps its first row.
Result<void> record_schema_migration(const Connection& conn, int64_t version, std::string_view name);

// Adds `column` to `table` unless a column of that name (ASCII case ignored) exists;
// an existing column with another declared type is left alone. `declaration` is what
// follows the column name in ADD COLUMN (for example "INTEGER NOT NULL DEFAULT 0") and
// goes into the SQL verbatim: pass only constants of the program's own code, never
// outside input. Table and column must be plain identifiers (`is_sql_identifier`).
Result<void> ensure_column(const Connection& conn, std::string_view table, std::string_view column,
                           std::string_view declaration);

// Whether `table` has `column`; names compare without regard to ASCII case, and a
// missing table has no columns. Both names must be plain identifiers.
Result<bool> table_column_exists(const Connection& conn, std::string_view table, std::string_view column);

// The declared type of the column, or nothing when the column is absent or declares no
// type. Both names must be plain identifiers.
Result<std::optional<std::string>> table_column_decltype(const Connection& conn, std::string_view table,
                                                         std::string_view column);

// Whether the column's declared type still marks an integer key (ASCII upper case
// contains "INT"); a missing column or type does not.
Result<bool> column_declared_integer(const Connection& conn, std::string_view table, std::string_view column);

// The stored definition (`sqlite_master.sql`) of the object of this type and exact name;
// nothing when there is no such object or it has no stored text.
Result<std::optional<std::string>> stored_object_sql(const Connection& conn, std::string_view type,
                                                     std::string_view name);

// Whether `sqlite_master` holds an object of this type ('table', 'index', 'trigger',
// 'view') and exactly this name (case-sensitive).
Result<bool> sqlite_object_exists(const Connection& conn, std::string_view type, std::string_view name);

// `sqlite_object_exists` for a table.
Result<bool> sqlite_table_exists(const Connection& conn, std::string_view name);

// Whether a table (not a view) of that name exists; tells the legacy table
// `asset_metadata_fields` from the view of the same name.
Result<bool> sqlite_table_exists_exact(const Connection& conn, std::string_view name);

// The names of that type that do not exist, in list order; the first failing test ends
// it with its error.
Result<std::vector<std::string>> missing_sqlite_objects(const Connection& conn, std::string_view type,
                                                        const std::vector<std::string_view>& names);

// The text as an SQL string literal: every ' doubled, enclosed in single quotes. For
// the few places SQLite takes a literal rather than a parameter (VACUUM INTO).
std::string sqlite_string_literal(std::string_view text);

// Anonymous parameters for a multi-row VALUES list: "(?, ?), (?, ?)" is 2 columns, 2 rows.
std::string sql_parameter_rows(int columns, size_t rows);

// The integer value of a `meta` key (every caller passes "assets_version").
Result<int64_t> read_meta_i64(const Connection& conn, std::string_view key);

// The first run of ASCII digits in the text as a 64-bit integer: "24-bit" gives 24. A
// sign is never part of it ("-5" gives 5). Nothing when there is no digit or the run
// overflows.
std::optional<int64_t> parse_first_i64(std::string_view text);

}  // namespace quillmar::db
