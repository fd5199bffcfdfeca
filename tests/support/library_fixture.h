#pragma once
// Helpers the catalogue tests share.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/sqlite/sqlite.h"
#include "core/db/waveform_cache.h"

namespace quillmar::testing {

// Rows of a query, each row's columns joined with '|' (NULL as "NULL"). A failing prepare
// or step is a test failure; the rows read so far are returned.
std::vector<std::string> query_rows(const db::Connection& conn, const std::string& sql);

// The same on one of the library's connections.
std::vector<std::string> query_rows(const db::AppDb& db, const std::string& sql);

// Runs SQL on the library; a failure is a fatal test failure (it returns from this
// helper only, as ASSERT does).
void exec_sql(const db::AppDb& db, const std::string& sql);

// The waveform cache's rows, sorted: "v3:<asset_id>:<path>" and "v2:<path>".
std::vector<std::string> waveform_cache_rows(const db::AppDb& db);

// Ways a library file disappears under an open handle: deleted, or renamed together with
// its -wal and -shm companions. Writers that open their own connection must then fail
// without creating the file again.
struct LibraryFileRemoval {
  std::string name;
  std::function<void(const std::filesystem::path&)> take_away;
};
const std::vector<LibraryFileRemoval>& library_file_removals();

}  // namespace quillmar::testing
