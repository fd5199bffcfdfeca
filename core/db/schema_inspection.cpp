#include "core/db/schema_inspection.h"

#include <fmt/format.h>

#include <charconv>

#include "core/base/text.h"

namespace quillmar::db {
namespace {

// Plain ASCII ranges rather than std::isalpha, whose answer depends on the locale and which is
// undefined for the negative char values that UTF-8 bytes can have.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
Result<void> require_identifiers(std::string_view table, std::string_view column) {
  if (!is_sql_identifier(table)) return err(fmt::format("invalid SQL identifier: {}", table));
  if (!is_sql_identifier(column)) return err(fmt::format("invalid SQL identifier: {}", column));
  return ok();
}

// Error texts of one column scan (prepare, first step, later steps), each with the
// table name and the SQLite cause.
struct ColumnScanErrors {
  // The three texts are formatted through fmt::runtime, so a wrong placeholder shows up at run
  // time and not at compile time. They take two arguments: the table first, the cause second.
  const char* prepare;
  const char* query;
  const char* read;
};

// The declared type (possibly NULL) of the first column of `table` whose name equals
// `column` in ASCII case; outer nullopt when no column matches. The table name is
// bound, not spliced, so even a name that slipped past the identifier check stays data.
Result<std::optional<std::optional<std::string>>> scan_column(const Connection& conn, std::string_view table,
                                                              std::string_view column,
                                                              const ColumnScanErrors& texts) {
  // Runs before any SQL, which is what lets ensure_column splice the same names into its ALTER
  // after a successful scan.
  if (auto valid = require_identifiers(table, column); !valid) return err(valid.error());
  auto stmt = conn.prepare("SELECT name, type FROM pragma_table_info(?1)");
  if (!stmt) return err(fmt::format(fmt::runtime(texts.prepare), table, stmt.error()));
  if (auto bound = stmt->bind(1, table); !bound) {
    return err(fmt::format(fmt::runtime(texts.query), table, bound.error()));
  }
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    // A failure on the first step means the query could not start; on a later step, reading broke
    // off part-way. `first` picks the matching text.
    if (!row) return err(fmt::format(fmt::runtime(first ? texts.query : texts.read), table, row.error()));
    if (!*row) return std::optional<std::optional<std::string>>();
    if (text::eq_ignore_ascii_case(stmt->column_text(0), column)) {
      // The inner optional may hold a NULL type, so a matching column without a type still differs
      // from no match.
      return std::optional<std::optional<std::string>>(stmt->column_optional_text(1));
    }
  }
}

constexpr ColumnScanErrors kColumnExistsErrors = {
    "failed to inspect columns for {}: {}",
    "failed to query columns for {}: {}",
    "failed to read column for {}: {}",
};

constexpr ColumnScanErrors kColumnTypeErrors = {
    "failed to inspect column types for {}: {}",
    "failed to query column types for {}: {}",
    "failed to read column type for {}: {}",
};

}  // namespace

// Looks at characters, not at reserved words: "asset_id2" passes and so does "select", while "2nd"
// fails on its leading digit and "a-b" on the hyphen.
bool is_sql_identifier(std::string_view name) {
  if (name.empty() || is_ascii_digit(name.front())) return false;
  for (char c : name) {
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool schema_migration_missing(const Connection& conn, int64_t version) {
  // NOT EXISTS yields one row either way: 1 when the version is absent, 0 when it is recorded.
  // Without a schema_migrations table the prepare fails, which counts as missing too.
  auto stmt = conn.prepare("SELECT NOT EXISTS(SELECT 1 FROM schema_migrations WHERE version = ?1)");
  if (!stmt || !stmt->bind(1, version)) return true;
  auto row = stmt->step();
  if (!row || !*row) return true;
  return stmt->column_i64(0) != 0;
}

Result<void> record_schema_migration(const Connection& conn, int64_t version, std::string_view name) {
  auto fail = [version](const std::string& cause) {
    return err(fmt::format("failed to record schema migration {}: {}", version, cause));
  };
  // OR IGNORE makes a repeated version a successful no-op, so a second call returns ok and the
  // name it passed is dropped.
  auto stmt = conn.prepare("INSERT OR IGNORE INTO schema_migrations (version, name) VALUES (?1, ?2)");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(version, name); !bound) return fail(bound.error());
  if (auto done = stmt->run(); !done) return fail(done.error());
  return ok();
}

Result<void> ensure_column(const Connection& conn, std::string_view table, std::string_view column,
                           std::string_view declaration) {
  auto exists = table_column_exists(conn, table, column);
  if (!exists) return err(exists.error());
  if (*exists) return ok();
  // Names are checked identifiers; the declaration is a constant of our own code.
  auto added = conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, declaration));
  if (added) return ok();
  // Another connection may have added it in the meantime.
  auto again = table_column_exists(conn, table, column);
  // SQLite refuses a duplicate column, so if the column is there now the goal is met and the
  // ALTER's error is dropped. If this second look itself fails, the ALTER's error is the one
  // reported.
  if (again && *again) return ok();
  return err(fmt::format("failed to add column {}.{}: {}", table, column, added.error()));
}

Result<bool> table_column_exists(const Connection& conn, std::string_view table, std::string_view column) {
  auto found = scan_column(conn, table, column, kColumnExistsErrors);
  if (!found) return err(found.error());
  // Tests the outer optional alone, so a column that declares no type still exists.
  return found->has_value();
}

// Folds three cases into nothing: no such column, a NULL type and an empty type. Where absence
// must be told apart from an untyped column, table_column_exists does that.
Result<std::optional<std::string>> table_column_decltype(const Connection& conn, std::string_view table,
                                                         std::string_view column) {
  auto found = scan_column(conn, table, column, kColumnTypeErrors);
  if (!found) return err(found.error());
  // SQLite reports a column declared without a type as an empty type text.
  if (!found->has_value() || !**found || (**found)->empty()) return std::optional<std::string>();
  return **found;
}

Result<bool> column_declared_integer(const Connection& conn, std::string_view table, std::string_view column) {
  auto declared = table_column_decltype(conn, table, column);
  if (!declared) return err(declared.error());
  if (!*declared) return false;
  // The same substring test SQLite applies for INTEGER affinity: "BIGINT" becomes "bigint" and
  // matches, "TEXT" does not.
  return text::ascii_lowercase(**declared).find("int") != std::string::npos;
}

Result<std::optional<std::string>> stored_object_sql(const Connection& conn, std::string_view type,
                                                     std::string_view name) {
  auto fail = [&](const std::string& cause) {
    return err(fmt::format("failed to read the definition of {} {}: {}", type, name, cause));
  };
  // Indexes SQLite creates itself for UNIQUE or PRIMARY KEY have a NULL sql, so the row is found
  // but the result is still empty.
  auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = ?1 AND name = ?2");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(type, name); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_optional_text(0);
}

Result<bool> sqlite_object_exists(const Connection& conn, std::string_view type, std::string_view name) {
  auto fail = [&](const std::string& cause) {
    return err(fmt::format("failed to inspect sqlite object {}:{}: {}", type, name, cause));
  };
  auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2)");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_all(type, name); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // EXISTS answers with a single row of 0 or 1, so a missing object arrives as 0 and not as an
  // absent row.
  return *row && stmt->column_i64(0) != 0;
}

Result<bool> sqlite_table_exists(const Connection& conn, std::string_view name) {
  return sqlite_object_exists(conn, "table", name);
}

Result<bool> sqlite_table_exists_exact(const Connection& conn, std::string_view name) {
  auto fail = [&](const std::string& cause) {
    return err(fmt::format("failed to inspect sqlite table {}: {}", name, cause));
  };
  auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1)");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, name); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  return *row && stmt->column_i64(0) != 0;
}

Result<std::vector<std::string>> missing_sqlite_objects(const Connection& conn, std::string_view type,
                                                        const std::vector<std::string_view>& names) {
  std::vector<std::string> missing;
  // Runs one query per name. An empty list returns empty without touching the database, and an
  // absent name listed twice is reported twice.
  for (std::string_view name : names) {
    auto exists = sqlite_object_exists(conn, type, name);
    if (!exists) return err(exists.error());
    if (!*exists) missing.emplace_back(name);
  }
  return missing;
}

// The first ? is written outside the loop, so `columns` must be at least 1; 3 gives "(?, ?, ?)".
// Zero rows give an empty string, which cannot stand after VALUES.
std::string sql_parameter_rows(int columns, size_t rows) {
  std::string row = "(?";
  for (int i = 1; i < columns; ++i) row += ", ?";
  row += ")";
  std::string out;
  out.reserve(rows * (row.size() + 2));
  for (size_t i = 0; i < rows; ++i) out += (i == 0 ? "" : ", ") + row;
  return out;
}

// For example it's (4 bytes) becomes 'it''s' (7 bytes). The reserve covers the two enclosing
// quotes; doubled ones may make the string grow once more.
std::string sqlite_string_literal(std::string_view text) {
  std::string literal;
  literal.reserve(text.size() + 2);
  literal.push_back('\'');
  for (char c : text) {
    if (c == '\'') literal.push_back('\'');
    literal.push_back(c);
  }
  literal.push_back('\'');
  return literal;
}

Result<int64_t> read_meta_i64(const Connection& conn, std::string_view key) {
  auto fail = [&](const std::string& cause) { return err(fmt::format("failed to read meta key {}: {}", key, cause)); };
  // The cast happens in SQL: stored text '42' reads as 42, and text with no leading number reads
  // as 0 without an error.
  auto stmt = conn.prepare("SELECT CAST(value AS INTEGER) FROM meta WHERE key = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, key); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  // A missing key is an error rather than 0, so it cannot pass for a real counter value.
  if (!*row) return err(fmt::format("missing meta key {}", key));
  return stmt->column_i64(0);
}

// In "take 12 of 30" the first loop stops at index 5 and the second at 7, so the result is 12 and
// the later 30 is ignored.
std::optional<int64_t> parse_first_i64(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && !is_ascii_digit(text[start])) ++start;
  if (start == text.size()) return std::nullopt;
  size_t end = start;
  while (end < text.size() && is_ascii_digit(text[end])) ++end;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + end, value);
  // The range holds digits only, so the failure left is overflow: "9223372036854775808", one above
  // the largest int64_t, gives nothing.
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  return value;
}

}  // namespace quillmar::db
