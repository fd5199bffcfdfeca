#pragma once
// The database commands: the GUI's one door to the library-file lifecycle (create,
// rename, delete, restore, backups, compaction, CSV export and import) and the desktop
// operations around it (the folder chooser, showing the database folder, opening a
// backup folder).
//
// Every command is a plain blocking function: run it on a worker thread, never on the
// GUI thread (the chooser waits for the GUI, the lifecycle operations wait for
// DATABASE_LIFECYCLE_LOCK and copy whole files). Create, rename, the two
// restore-and-switch commands and the CSV export and import announce themselves as
// "quillmar-db-maintenance-progress" events ("running", then "finished" or "error");
// the others send nothing. A command returns the plain error text of the failing step;
// the prefixed forms appear only in the "error" event's message.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/db/files.h"
#include "core/lifecycle/csv_export.h"
#include "core/lifecycle/csv_import.h"
#include "core/lifecycle/database_health.h"
#include "core/lifecycle/sync_config.h"
#include "core/lifecycle/sync_push_pull.h"

namespace quillmar::app_runtime {
class AppHandle;
}
namespace quillmar::db {
class AppDb;
}

namespace quillmar::database_commands {

using db::DatabaseInfoDto;
using db::DatabaseMaintenanceDto;

// Tasks and texts of the progress events.
inline constexpr std::string_view SCHEMA_TASK = "database_schema";
inline constexpr std::string_view CSV_EXPORT_TASK = "database_csv_export";
inline constexpr std::string_view CSV_IMPORT_TASK = "database_csv_import";
inline constexpr std::string_view SCHEMA_FINISHED_MESSAGE = "数据库结构检查完成。";
inline constexpr std::string_view SCHEMA_ERROR_PREFIX = "数据库结构检查失败：";

inline constexpr std::string_view NO_DATABASE_DIRECTORY_ERROR = "无法确定数据库目录";
inline constexpr std::string_view BACKUP_CANCELLED_MESSAGE = "已取消数据库备份。";
inline constexpr std::string_view BACKUP_PROMPT = "选择数据库备份位置";
inline constexpr std::string_view SYNC_FOLDER_PROMPT = "选择同步文件夹（请选在存放音频素材的硬盘上）";
inline constexpr std::string_view SYNC_FOLDER_MISSING_ERROR = "请先选择同步文件夹。";

// What the maintenance operations get from a command: the folder of the open database
// file, shared for as long as the operation (or a background pass) runs.
using MaintenanceAppHandle = std::shared_ptr<std::filesystem::path>;

// The folder of the open database file; "无法确定数据库目录" when it has none.
Result<MaintenanceAppHandle> maintenance_app_handle(const db::AppDb& db);

// ---- Desktop ------------------------------------------------------------------------

// Asks the GUI's folder chooser (platform/folder_chooser.h) with `prompt`: the chosen
// folder trimmed of white space at both ends, nothing when the user cancelled (an empty
// answer counts as cancelled), or the chooser's error text, trimmed.
Result<std::optional<std::string>> choose_directory(std::string_view prompt);

// Starts the file manager on the existing folder (or the folder of the existing file)
// `path` without waiting for it; "无法打开数据库备份文件夹：{reason}" when it cannot be
// started or nothing exists there.
Result<void> open_path(std::string_view path);

// Shows the open database file in the file manager and waits for the opener: message
// "数据库目录已打开。", path = its folder. Failures: "打开数据库目录失败：{reason}" (the
// opener could not start, or failed with output: its standard error and standard
// output, each trimmed, joined by a space) or "打开数据库目录失败。" (failed silently).
Result<DatabaseMaintenanceDto> database_open_directory(const db::AppDb& db);

// Opens the backup folder `path` (trimmed): "请先执行一次数据库备份并选择备份文件夹。"
// when empty, "备份文件夹不存在，请重新备份并选择位置。" when it is not a folder.
Result<DatabaseMaintenanceDto> database_open_backup_directory(std::string_view path);

// ---- Library files ------------------------------------------------------------------

// Creates and switches to the library `name`; afterwards starts background maintenance
// and refreshes the folder watcher (their results ignored).
Result<DatabaseMaintenanceDto> database_create(const app_runtime::AppHandle& app, std::string_view name);
Result<DatabaseMaintenanceDto> database_rename(const app_runtime::AppHandle& app, std::string_view new_name);
// `name`: a library name or a database file path.
Result<DatabaseMaintenanceDto> database_delete(const app_runtime::AppHandle& app, std::string_view name);
Result<std::vector<DatabaseInfoDto>> database_deleted_list(const db::AppDb& db);
Result<DatabaseMaintenanceDto> database_restore_deleted(const db::AppDb& db, std::string_view name);
Result<DatabaseMaintenanceDto> database_restore_deleted_switch(const app_runtime::AppHandle& app,
                                                               std::string_view name);

// ---- Backups and compaction ---------------------------------------------------------

// Asks for a folder ("选择数据库备份位置") and backs the open library up into it; a
// cancelled chooser gives "已取消数据库备份。" with an empty path and does nothing else.
Result<DatabaseMaintenanceDto> database_backup(const app_runtime::AppHandle& app);
// The backups in `directory` (trimmed), newest first.
Result<std::vector<DatabaseInfoDto>> database_backup_list(const app_runtime::AppHandle& app,
                                                          std::string_view directory);
Result<DatabaseMaintenanceDto> database_restore_backup_path_switch(const app_runtime::AppHandle& app,
                                                                   std::string_view backup_path,
                                                                   std::string_view target_name);
Result<DatabaseMaintenanceDto> database_compact(const app_runtime::AppHandle& app);

// ---- Health -------------------------------------------------------------------------

Result<DatabaseMaintenanceDto> database_rebuild_search_index(const app_runtime::AppHandle& app);
Result<DatabaseMaintenanceDto> database_repair_health_issues(const app_runtime::AppHandle& app);
Result<lifecycle::DatabaseHealthReportDto> database_health_report(const app_runtime::AppHandle& app);

// ---- CSV ----------------------------------------------------------------------------

// Exports, then opens the export folder in the file manager and waits for the opener;
// an opener that cannot start or fails makes the command fail ("打开 CSV 导出目录失败："
// and the reason, or "打开 CSV 导出目录失败。"), the files staying on disk.
Result<db::DatabaseExportDto> database_export_csv(const app_runtime::AppHandle& app);
Result<db::DatabaseImportDto> database_import_csv(const app_runtime::AppHandle& app);

// ---- Sync folder --------------------------------------------------------------------

Result<db::SyncStatusDto> database_sync_status(const app_runtime::AppHandle& app);
// Asks for the sync folder; a chosen one is stored. Chosen or cancelled: the status.
Result<db::SyncStatusDto> database_sync_choose_folder(const app_runtime::AppHandle& app);
// Push or pull through the stored sync folder (passed on as stored, surrounding spaces
// and all); "请先选择同步文件夹。" when none is stored or it is blank.
Result<db::SyncResultDto> database_sync_push_with_target_name(const app_runtime::AppHandle& app,
                                                              const std::optional<std::string>& target_name);
Result<db::SyncResultDto> database_sync_pull_with_target_name(const app_runtime::AppHandle& app,
                                                              const std::optional<std::string>& target_name);

}  // namespace quillmar::database_commands
