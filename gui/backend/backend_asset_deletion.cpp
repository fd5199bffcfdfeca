/*
 * Deletes sounds from the library, alone or with their files, and turns the per-path results into
 * counts, notice lines and a CSV report. Both deletions end in the catalogue's row deletion and
 * fill two views of the same run: `outcome` for the notice, with translated reasons, and `results`
 * with the reasons as they came. The report pairs `results` with the requested paths by position,
 * so their order must stay that of the request. The LibraryService requests at the end delete a
 * folder on a worker and resolve stored paths on the calling thread.
 */
#include "gui/backend/backend_asset_deletion.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/catalogue/asset_delete.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/import/import_failures.h"
#include "core/metadata_writer/asset_commands.h"
#include "core/metadata_writer/asset_operation_reports.h"
#include "core/roots/asset_paths.h"
#include "gui/backend/library_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"
#include "platform/trash.h"

namespace quillmar::backend {

namespace msg = messages;

namespace {

// One failed path as the notice line shows it, the reason in the interface language (the
// failure report keeps the results themselves).
std::string delete_error(std::string_view path, std::string_view reason) {
  // fmt::runtime switches off the compile-time check of the pattern, so it may refer to two
  // arguments at most, path and reason; a placeholder without an argument throws when the line is
  // built.
  return fmt::format(fmt::runtime(msg::ASSET_DELETE_ERROR), path, i18n::translate_filled(reason));
}

std::uint64_t micros_since_epoch() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which the unsigned cast would turn into
  // a huge number; it becomes 0 instead.
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

}  // namespace

AssetDeletion delete_assets_from_database_with_results(const db::AppDb& db, const std::vector<std::string>& paths) {
  AssetDeletion deletion;
  deletion.results = db::delete_assets_immediately(db, paths);
  deletion.outcome.requested_count = paths.size();
  // Results belong to paths by index, and the smaller size keeps the loop inside both vectors.
  // Three paths with the second one refused give requested_count 3, records_affected 2 and one
  // error line.
  const std::size_t pairs = std::min(paths.size(), deletion.results.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (deletion.results[i]) ++deletion.outcome.records_affected;
    else deletion.outcome.errors.push_back(delete_error(paths[i], deletion.results[i].error()));
  }
  return deletion;
}

AssetDeletion delete_original_assets_with_results(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver& resolver,
                                                  const std::vector<std::string>& paths, const platform::Trash& trash) {
  AssetDeletion deletion;
  AssetDeleteOutcome& outcome = deletion.outcome;
  outcome.requested_count = paths.size();
  // One slot per requested path, empty until its fate is known: a failure fills it at once, a
  // success only after the row is gone.
  std::vector<std::optional<Result<void>>> decided(paths.size());
  std::vector<std::string> trashed_paths;
  // Leads from an index in `trashed_paths` back to the request. If B of {A, B, C} is missing,
  // `trashed_paths` is {A, C} and the positions are {0, 2}, so rows[1] decides slot 2.
  std::vector<std::size_t> trashed_positions;

  // The notice line has to be built before `reason` is moved into the slot. The slot keeps the
  // untranslated reason, which the report translates for itself.
  auto fail = [&](std::size_t at, std::string reason) {
    outcome.errors.push_back(delete_error(paths[at], reason));
    decided[at] = err(std::move(reason));
  };

  // Every file moves before any row goes, and outside the database lock: a file that
  // cannot be moved keeps its row, so the library never loses track of a file on disk.
  for (std::size_t at = 0; at < paths.size(); ++at) {
    const std::string& path = paths[at];
    auto resolved = portable_paths::resolve_asset_path(db, resolver, path);
    if (!resolved) {
      fail(at, resolved.error());
      continue;
    }
    // A path the library does not hold resolves to itself; the library's delete must not
    // reach files it does not know.
    if (!resolved->asset_id) {
      fail(at, std::string(db::ASSET_NOT_FOUND_MESSAGE));
      continue;
    }
    std::error_code ec;
    // status follows symbolic links, so a link whose target is gone counts as a missing file. A
    // status that cannot be read is reported the same way, and the row stays.
    const auto status = std::filesystem::status(resolved->absolute_path, ec);
    if (ec || !std::filesystem::exists(status)) {
      fail(at, std::string(msg::ORIGINAL_FILE_MISSING));
      continue;
    }
    if (auto moved = trash.move_to_trash(resolved->absolute_path); !moved) {
      diagnostic_log_commands::write_stderr(
          fmt::format(fmt::runtime(msg::MOVE_TO_TRASH_FAILED_LINE), path, moved.error()));
      fail(at, fmt::format(fmt::runtime(msg::MOVE_TO_TRASH_FAILED), moved.error()));
      continue;
    }
    ++outcome.files_trashed;
    trashed_paths.push_back(path);
    trashed_positions.push_back(at);
  }

  // Only paths whose file went to the trash are handed over. If a row then fails, its file is
  // already moved, so files_trashed can be larger than records_affected.
  auto rows = db::delete_assets_immediately(db, trashed_paths);
  const std::size_t pairs = std::min(rows.size(), trashed_paths.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    if (rows[i]) {
      ++outcome.records_affected;
      decided[trashed_positions[i]] = ok();
    } else {
      fail(trashed_positions[i], rows[i].error());
    }
  }

  deletion.results.reserve(paths.size());
  for (auto& result : decided) {
    // A slot still empty here is a trashed file for which the catalogue returned no result. It
    // becomes an error, which keeps one result for each requested path.
    deletion.results.push_back(result ? std::move(*result) : err(std::string(msg::ASSET_DELETE_RESULT_MISSING)));
  }
  return deletion;
}

AssetDeletion delete_original_assets_with_results(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver& resolver,
                                                  const std::vector<std::string>& paths) {
  return delete_original_assets_with_results(db, resolver, paths, *platform::current_trash());
}

std::string asset_operation_id(std::string_view kind, std::uint64_t sequence) {
  // With process id 4660 and sequence 10 the id ends in "-1234-a". The sequence separates ids made
  // in the same microsecond by one process, the process id those of two running processes.
  return fmt::format("{}-{:x}-{:x}-{:x}", kind, micros_since_epoch(), static_cast<std::uint64_t>(::getpid()),
                     sequence);
}

namespace {
// The core's headers, "位置" in its sense of a file's path (elsewhere it names the places of the file dialog).
constexpr std::string_view kReportHeaders[] = {"操作ID", "操作", "总数", "成功数", "失败数", "文件名", "位置|path", "错误原因"};
}  // namespace

AssetOperationReport create_asset_operation_failure_report(std::string_view kind, std::string_view label,
                                                           const std::vector<std::string>& paths,
                                                           const PerPathResults& results) {
  const std::string id = asset_operation_id(kind, NEXT_ASSET_OPERATION_ID.fetch_add(1));
  // The file is the user's to read: its headers, the operation and the reasons in the
  // interface language (the id stays as it is, it names the file).
  std::vector<std::string> headers;
  for (std::string_view header : kReportHeaders) headers.push_back(i18n::translate(header));
  // A translated copy with the same length and order, so it still lines up with `paths`; the
  // caller's results are left as they were.
  PerPathResults said;
  said.reserve(results.size());
  for (const auto& result : results) said.push_back(result ? ok() : err(i18n::translate_filled(result.error())));
  auto written = asset_commands::create_asset_operation_failure_report_for_results_sync(
      id, i18n::translate(label), paths, said, std::nullopt, std::move(headers));
  AssetOperationReport report;
  // `written` has three outcomes: an error, a path, or success without a path when there was
  // nothing to report. The last leaves both members of the report empty.
  if (!written) report.error = written.error();
  else if (*written) report.path = std::move(**written);
  return report;
}

// The library service's requests on asset files.

LibraryService::LibraryService(CoreHandles core, SidebarService& sidebar)
    : core_(std::move(core)), sidebar_(sidebar) {}

Rx<Result<std::uint64_t>> LibraryService::spawn_delete_asset_directory(std::string folder) {
  auto [tx, rx] = answer_once<Result<std::uint64_t>>();
  // The deletion runs to its end even if the receiver has been dropped; only the frame is skipped
  // then.
  spawn_detached([db = core_.db, folder = std::move(folder), tx = std::move(tx), repaint = core_.repaint] {
    if (tx.send(db::delete_asset_directory_immediately(*db, folder))) request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

// Unlike the deletion above, this does not ask whether the library holds the path, so an unknown
// path that resolves to itself is passed on to the opener.
Result<void> LibraryService::reveal_in_finder(std::string_view stored_path, const OpenerWatch& watch) {
  auto resolved = portable_paths::resolve_asset_path(*core_.db, *core_.path_resolver, stored_path);
  if (!resolved) return err(resolved.error());
  return asset_commands::reveal_file_location(resolved->absolute_path.native(), watched_opener(watch));
}

Result<std::string> LibraryService::resolve_asset_filesystem_path(std::string_view stored_path) {
  auto resolved = portable_paths::resolve_asset_path(*core_.db, *core_.path_resolver, stored_path);
  if (!resolved) return err(resolved.error());
  // The text is forced into valid UTF-8, so for a file name with other bytes it differs from the
  // path on disk.
  return utf8::to_valid(resolved->absolute_path.native());
}

}  // namespace quillmar::backend
