#pragma once
// Deleting sounds with one result per requested path: from the library only, or together
// with their files, which go to the desktop trash before any row is deleted; and the CSV
// report of the items of a batch that failed. Used by the database actions.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths
namespace quillmar::platform {
class Trash;
}  // namespace quillmar::platform

namespace quillmar::backend {

// One entry per requested path, in request order: success or the reason it failed.
using PerPathResults = std::vector<Result<void>>;

struct AssetDeleteOutcome {
  std::vector<std::string> errors;  // "{stored path}: {reason}", in the order met
  std::uint64_t requested_count = 0;
  std::uint64_t records_affected = 0;  // catalogue rows deleted
  std::uint64_t files_trashed = 0;     // always 0 for a library-only deletion

  bool operator==(const AssetDeleteOutcome&) const = default;
};

struct AssetDeletion {
  AssetDeleteOutcome outcome;
  PerPathResults results;
};

// Removes the rows of `paths` from the library (files untouched); the catalogue's
// per-path results unchanged. Never fails as a whole.
AssetDeletion delete_assets_from_database_with_results(const db::AppDb& db, const std::vector<std::string>& paths);

// Moves each path's file to `trash` in request order, then deletes the rows of the files
// that went, in one step. A missing file or a failed move keeps its row. Exactly one
// result per path. Never fails as a whole.
AssetDeletion delete_original_assets_with_results(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver& resolver,
                                                  const std::vector<std::string>& paths, const platform::Trash& trash);
// The same with platform::current_trash().
AssetDeletion delete_original_assets_with_results(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver& resolver,
                                                  const std::vector<std::string>& paths);

// Process-wide sequence of failure reports; a call takes the value before its
// fetch-and-add, so the first is 0, and uses it up even when nothing is written.
inline std::atomic<std::uint64_t> NEXT_ASSET_OPERATION_ID{0};

// "{kind}-{µs since the epoch}-{process id}-{sequence}", the last three in lowercase hex.
std::string asset_operation_id(std::string_view kind, std::uint64_t sequence);

// At most one member is present; neither when no result failed.
struct AssetOperationReport {
  std::optional<std::string> path;   // the report written
  std::optional<std::string> error;  // why no report could be written

  bool operator==(const AssetOperationReport&) const = default;
};

// Writes the failure report of a batch (one row per failed path, in request order) into
// the AssetOperationReports folder when at least one result failed. `kind` is one of the
// REPORT_KIND_ texts of backend_messages.h. Never fails the operation that asked.
AssetOperationReport create_asset_operation_failure_report(std::string_view kind, std::string_view label,
                                                           const std::vector<std::string>& paths,
                                                           const PerPathResults& results);

}  // namespace quillmar::backend
