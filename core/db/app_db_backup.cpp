// AppDb's backups: writing a verified backup of the open library, listing the backups
// of a folder, and restoring one as a new library that becomes the open one.
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/base/clock.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/backup.h"
#include "core/db/database_files_ops.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"
#include "core/db/operations_in_progress.h"
#include "core/diagnostics/diagnostic_log_commands.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

std::mutex restore_seam_mutex;
detail::BackupRestoreSeam restore_seam;

// The test seam's verdict for one step of a restore; nothing when none is installed.
std::optional<std::string> injected_restore_failure(detail::BackupRestoreStep step) {
  std::lock_guard lock(restore_seam_mutex);
  if (!restore_seam) return std::nullopt;
  return restore_seam(step);
}

// A hard link never replaces an existing entry, so a target that appeared since the
// check is not overwritten.
std::error_code hard_link(const fs::path& existing, const fs::path& link) {
  if (auto injected = injected_restore_failure(detail::BackupRestoreStep::install)) {
    return std::make_error_code(std::errc::io_error);
  }
  if (::link(existing.c_str(), link.c_str()) == 0) return {};
  return {errno, std::generic_category()};
}

// Removes what a failed restore put into the database folder: the library bundle and
// the waveform cache a failed switch may have opened for it.
void remove_restored_target(const fs::path& target) {
  remove_database_bundle(target);
  detail::remove_waveform_cache_files(target);
}

}  // namespace

namespace detail {
void set_backup_restore_seam(BackupRestoreSeam seam) {
  std::lock_guard lock(restore_seam_mutex);
  restore_seam = std::move(seam);
}
}  // namespace detail

Result<DatabaseMaintenanceDto> AppDb::backup_to_directory(const fs::path& folder) const {
  DatabaseLifecycleGuard lifecycle("backup_database");
  const auto started = std::chrono::steady_clock::now();
  const fs::path database = current_path();

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create backup directory: {}", system_errors::error_text(ec)));

  const auto since_epoch = clock::since_unix_epoch();
  if (!since_epoch) {
    return err("failed to build backup timestamp: system clock is before the Unix epoch");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*since_epoch).count();
  const fs::path target = folder / backup_database_file_name(database, seconds);

  // The database lock is held through the copy and both checks, so the backup is one
  // consistent state of the library; writers wait, readers go on with their own
  // connections.
  auto written = with_connection(
      [&](const Connection& conn) { return write_verified_backup(conn, target, BACKUP_SNAPSHOT_KIND); });
  if (!written) return err(written.error());

  diagnostic_log_commands::write_stderr("[Quillmar][db] backup path={} elapsed_ms={}", utf8::to_valid(target.native(), utf8::Invalid::replace_byte),
                                        clock::elapsed_ms(started));
  return DatabaseMaintenanceDto{"数据库备份已创建。", utf8::to_valid(target.native(), utf8::Invalid::replace_byte)};
}

Result<std::vector<DatabaseInfoDto>> AppDb::list_backup_databases(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return err("备份文件夹不存在，请重新备份并选择位置。");
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("failed to read database backup directory: {}", system_errors::error_text(ec)));

  std::vector<DatabaseInfoDto> backups;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!is_database_file_path(path)) continue;
    const auto name = database_name_from_path(path);
    if (!name || name->find("-backup-") == std::string::npos) continue;
    backups.push_back(database_info_from_path(path));
  }
  // Newest first; files whose time cannot be read go last.
  std::stable_sort(backups.begin(), backups.end(), [](const DatabaseInfoDto& a, const DatabaseInfoDto& b) {
    if (!a.modified_at_ms || !b.modified_at_ms) return a.modified_at_ms.has_value() && !b.modified_at_ms;
    return *a.modified_at_ms > *b.modified_at_ms;
  });
  return backups;
}

Result<DatabaseMaintenanceDto> AppDb::restore_backup_database_from_path_and_switch(const fs::path& backup,
                                                                                   std::string_view new_name) {
  DatabaseLifecycleGuard lifecycle("restore_backup_database_and_switch");

  if (!is_database_file_path(backup)) return err("数据库备份不存在。");
  const std::string stem = backup.stem().string();
  if (!utf8::is_valid(stem)) return err("无法确定数据库备份名称。");
  if (stem.find("-backup-") == std::string::npos) return err("只能从 *-backup-* 数据库恢复。");

  std::error_code ec;
  const fs::path source = fs::canonical(backup, ec);
  if (ec) return err(fmt::format("无法确定数据库备份路径：{}", system_errors::error_text(ec)));
  if (auto valid = validate_database_restore_source(source); !valid) return err(valid.error());

  auto resolved = database_path_for_name(new_name);
  if (!resolved) return err(resolved.error());
  const fs::path target = std::move(*resolved);
  if (database_bundle_exists(target)) return err("目标数据库已存在。");

  const fs::path current = fs::canonical(current_path(), ec);
  if (ec) return err(fmt::format("无法确定当前数据库路径：{}", system_errors::error_text(ec)));
  if (current == source) return err("不能将当前数据库作为恢复源。");
  if (fs::weakly_canonical(target, ec) == source) return err("恢复目标不能覆盖源备份。");

  fs::create_directories(target.parent_path(), ec);
  if (ec) return err(fmt::format("failed to create database directory: {}", system_errors::error_text(ec)));
  detail::remove_waveform_cache_files(target);
  const OperationFolderRecord in_progress(target.parent_path());
  remove_stale_library_operation_files(target.parent_path());

  // The backup is copied into a hidden file first and only then linked in under the
  // target's name, so a half-written copy never shows up as a library and the backup
  // itself is never opened for writing.
  const fs::path snapshot = database_restore_snapshot_path(target);
  auto snapshotted = vacuum_restore_source_into_snapshot(source, snapshot);
  if (snapshotted) {
    if (auto injected = injected_restore_failure(detail::BackupRestoreStep::snapshot)) snapshotted = err(*injected);
  }
  if (!snapshotted) {
    remove_database_bundle(snapshot);
    return err(snapshotted.error());
  }
  if (auto linked = hard_link(snapshot, target)) {
    remove_database_bundle(snapshot);
    return err(fmt::format("无法安装恢复数据库快照：{}", system_errors::error_text(linked)));
  }
  remove_database_bundle(snapshot);

  auto valid = validate_database_restore_source(target);
  if (valid) {
    if (auto injected = injected_restore_failure(detail::BackupRestoreStep::validate)) valid = err(*injected);
  }
  if (!valid) {
    remove_restored_target(target);
    return err(valid.error());
  }

  Result<void> switched = ok();
  if (auto injected = injected_restore_failure(detail::BackupRestoreStep::switch_database)) {
    switched = err(*injected);
  } else {
    switched = switch_database_path(target);
  }
  if (!switched) {
    remove_restored_target(target);
    return err(switched.error());
  }
  return DatabaseMaintenanceDto{"数据库备份已恢复为新数据库并切换。", utf8::to_valid(target.native(), utf8::Invalid::replace_byte)};
}

}  // namespace quillmar::db
