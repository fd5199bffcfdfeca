/*
 * Turns the failures of past folder-watch imports into ignored-path rows. One query yields path
 * and error text, the text decides whether a failure counts, and the files that count are measured
 * on disk as they are now, not as they were when the import failed. The matches are gathered in
 * memory first and written afterwards through one reused insert statement. The first database
 * error ends the work and is returned with the step that met it.
 */
#include "core/base/text.h"
#include "core/db/ignored_paths_seed.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>


namespace quillmar::db {
namespace {

// With no failed run the subquery gives NULL, which equals nothing, so no rows come back and the
// seed succeeds without writing. The order matters when a path occurs twice: the later row is
// inserted last and its reason stays.
constexpr std::string_view kLatestFailuresSql =
    "SELECT f.path, f.error FROM import_run_failures f "
    "JOIN import_runs r ON r.id = f.run_id "
    "WHERE r.source = 'folder-watch' AND r.created_at = ("
    "SELECT created_at FROM import_runs WHERE source = 'folder-watch' AND failed > 0 "
    "ORDER BY created_at DESC LIMIT 1) "
    "ORDER BY r.created_at, f.run_id, f.ordinal";

constexpr std::string_view kSeedSql =
    "INSERT OR REPLACE INTO folder_watch_ignored_paths "
    "(path, file_size, file_mtime, reason, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, datetime('now'), datetime('now'))";

// Matched as substrings of lower-cased text, so an entry with a capital letter would never match.
constexpr std::array<std::string_view, 6> kUnreadableMarkers = {
    "unsupported or unreadable audio file",
    "probe audio format",
    "end of stream",
    "not a wav/riff file",
    "unrecognized format",
    "invalid data",
};

struct SeedRow {
  std::string path;
  std::string error;
  std::optional<int64_t> size;
  std::optional<int64_t> mtime;
};

// The file's size and modification time as the folder watcher compares them; either is
// absent when it cannot be read, both when the file is gone. Symbolic links are followed.
void read_file_signature(SeedRow& row) {
  std::error_code ec;
  const std::filesystem::path path(row.path);
  const auto size = std::filesystem::file_size(path, ec);
  if (!ec && size <= static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) {
    row.size = static_cast<int64_t>(size);
  }
  // This call resets ec, so a failed size read does not cost the row its time.
  const auto written = std::filesystem::last_write_time(path, ec);
  if (!ec) {
    const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
    // Times before 1970 stay absent; later ones drop the fraction, so 1.9 s is kept as 1.
    if (since_epoch.count() >= 0) {
      row.mtime = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    }
  }
}

}  // namespace

bool failure_marks_unreadable_audio(std::string_view error) {
  const std::string lowered = text::ascii_lowercase(text::trim_unicode_white_space(error));
  if (lowered.find("无法读取音频内容") != std::string::npos) return true;
  for (auto marker : kUnreadableMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

Result<void> seed_folder_watch_ignored_paths_from_latest_failures(const Connection& conn) {
  std::vector<SeedRow> rows;
  {
    // The block ends the query before the insert is prepared.
    auto query = conn.prepare(kLatestFailuresSql);
    if (!query) return err(fmt::format("failed to prepare ignored path seed query: {}", query.error()));
    for (bool first = true;; first = false) {
      auto row = query->step();
      if (!row) {
        return err(fmt::format(fmt::runtime(first ? "failed to query ignored path seed rows: {}"
                                                  : "failed to read ignored path seed row: {}"),
                               row.error()));
      }
      if (!*row) break;
      SeedRow seed{query->column_text(0), query->column_text(1), std::nullopt, std::nullopt};
      if (!failure_marks_unreadable_audio(seed.error)) continue;
      read_file_signature(seed);
      rows.push_back(std::move(seed));
    }
  }
  if (rows.empty()) return ok();

  auto insert = conn.prepare(kSeedSql);
  if (!insert) return err(fmt::format("failed to prepare ignored path seed insert: {}", insert.error()));
  for (const auto& row : rows) {
    // The reason is the error text as recorded, neither trimmed nor lower-cased.
    auto done = insert->run_with(row.path, row.size, row.mtime, row.error);
    if (!done) return err(fmt::format("failed to seed ignored folder watch path: {}", done.error()));
  }
  return ok();
}

}  // namespace quillmar::db
