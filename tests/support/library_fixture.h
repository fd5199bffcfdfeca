#pragma once
// Helpers the database tests share.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/app_db.h"
#include "core/sqlite/sqlite.h"
#include "core/waveform_cache/waveform_cache.h"

// A failed Result is a fatal test failure that shows its error.
#define ASSERT_NO_ERROR(expr)                \
  do {                                       \
    auto result_ = (expr);                   \
    ASSERT_TRUE(result_) << result_.error(); \
  } while (false)

namespace quillmar::testing {

// Rows of a query, each row's columns joined with '|' (NULL as `null_text`). A failing
// prepare or step is a test failure; the rows read so far are returned.
std::vector<std::string> query_rows(const db::Connection& conn, std::string_view sql,
                                    std::string_view null_text = "NULL");

// The same on one of the library's connections.
std::vector<std::string> query_rows(const db::AppDb& db, std::string_view sql);

// The first column of the first row; nothing for no row or NULL. A failing query is a
// test failure.
std::optional<std::string> query_text(const db::Connection& conn, std::string_view sql);

// The same as a number; -1 for no row, NULL or a failing query.
int64_t query_number(const db::Connection& conn, std::string_view sql);

// Runs SQL; a failure is a fatal test failure naming the SQL (it returns from this helper
// only, as ASSERT does).
void exec_sql(const db::Connection& conn, std::string_view sql);
void exec_sql(const db::AppDb& db, std::string_view sql);

// Column values of an asset row, as SQL: {"parse_status", "'placeholder'"}.
using AssetColumns = std::vector<std::pair<std::string, std::string>>;

// Inserts an asset row: `id`, the next local id, `path`, file name "f.wav", both times now
// and parse status "ok"; `columns` replaces any of these but id and path, or adds more. A
// failure is fatal and names the SQL.
void insert_asset_row(const db::AppDb& db, std::string_view id, std::string_view path,
                      const AssetColumns& columns = {});

// The waveform cache's rows, sorted: "v3:<asset_id>:<path>" and "v2:<path>".
std::vector<std::string> waveform_cache_rows(const db::AppDb& db);

// Caches a stand-in waveform of the file in both tables (v3 under `asset_id`); a failure is
// fatal.
void insert_waveform_cache_rows(const db::AppDb& db, std::string_view asset_id, std::string_view path);

// Ways a library file disappears under an open handle: deleted, or renamed together with
// its -wal and -shm companions. Writers that open their own connection must then fail
// without creating the file again.
struct LibraryFileRemoval {
  std::string name;
  std::function<void(const std::filesystem::path&)> take_away;
};
const std::vector<LibraryFileRemoval>& library_file_removals();

}  // namespace quillmar::testing
