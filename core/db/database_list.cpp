// The list of the libraries in the database folder.
#include "core/db/app_db.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

int64_t count_listed_assets(const fs::path& path) {
  auto conn = open_configured_read_connection(path, "database list metadata", MmapPolicy::Off);
  if (!conn) return -1;
  // The rows that are not placeholders, counted as all rows less the placeholders
  // (parse_status is never NULL): SQLite counts a whole table from its smallest index's
  // pages without reading the entries, and the placeholders are one short index range,
  // where testing the status of every row took a tenth of a second at 200,000 assets on
  // each start.
  auto total = conn->query_i64("SELECT COUNT(*) FROM assets");
  if (!total || !*total) return -1;
  auto placeholders = conn->query_i64("SELECT COUNT(*) FROM assets WHERE parse_status = 'placeholder'");
  if (!placeholders || !*placeholders) return -1;
  return **total - **placeholders;
}

}  // namespace

Result<std::vector<DatabaseInfoDto>> AppDb::list_databases() const {
  const fs::path current = current_path();
  if (!current.has_parent_path()) return err("无法确定数据库目录");
  const fs::path folder = current.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create database directory: {}", system_errors::error_text(ec)));
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("failed to read database directory: {}", system_errors::error_text(ec)));

  struct Entry {
    std::string sort_key;
    DatabaseInfoDto info;
  };
  std::vector<Entry> entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!is_database_file_path(path)) continue;
    auto name = database_name_from_path(path);
    if (!name) continue;
    DatabaseInfoDto info;
    info.name = std::move(*name);
    info.path = database_path_text(path);
    fill_database_file_metadata(path, info);
    info.is_current = path == current;
    if (info.is_current) info.asset_count = count_listed_assets(path);
    entries.push_back({text::unicode_lowercase(info.name), std::move(info)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.sort_key < b.sort_key; });

  if (prewarm_other_databases_enabled()) start_prewarm_other_databases(current);

  std::vector<DatabaseInfoDto> list;
  list.reserve(entries.size());
  for (auto& entry : entries) list.push_back(std::move(entry.info));
  return list;
}

}  // namespace quillmar::db
