#pragma once
// The settings window's and the library views' library-file management and larger batch
// operations: one request type naming the action, run on a worker against the database
// commands, answered once with an outcome (message, lists, the UI state of the library
// open afterwards, per-item results) or the error text of the command that failed.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/db/files.h"
#include "gui/backend/backend_asset_deletion.h"
#include "gui/backend/backend_database_snapshot.h"

namespace quillmar::backend {

// The actions, one type each; a request's position in DatabaseActionRequest is its
// ordinal, which the outcome carries back (the window tells the two list answers apart by
// it).
namespace database_action {
struct Create { std::string name; };
struct Rename { std::string name; };
struct Delete { std::string name; };
struct Refresh {};
struct OpenDirectory {};
struct Backup {};
struct OpenBackupDirectory { std::string directory; };
struct ListBackups { std::string directory; };
struct ListDeleted {};
struct RestoreBackup { std::string backup_path; std::string name; };
struct RestoreDeleted { std::string name; };
struct RestoreDeletedSwitch { std::string name; };
struct HealthReport {};
struct Compact {};
struct RebuildSearchIndex {};
struct RepairHealthIssues {};
struct RestoreRecentWatcherDeletes {};
struct ExportCsv {};
struct ImportCsv {};
struct DeleteAssetsFromDatabase { std::vector<std::string> paths; };
struct DeleteOriginalAssets { std::vector<std::string> paths; };
struct WriteMetadata { std::vector<std::string> paths; };
}  // namespace database_action

using DatabaseActionRequest =
    std::variant<database_action::Create, database_action::Rename, database_action::Delete, database_action::Refresh,
                 database_action::OpenDirectory, database_action::Backup, database_action::OpenBackupDirectory,
                 database_action::ListBackups, database_action::ListDeleted, database_action::RestoreBackup,
                 database_action::RestoreDeleted, database_action::RestoreDeletedSwitch,
                 database_action::HealthReport, database_action::Compact, database_action::RebuildSearchIndex,
                 database_action::RepairHealthIssues, database_action::RestoreRecentWatcherDeletes,
                 database_action::ExportCsv, database_action::ImportCsv, database_action::DeleteAssetsFromDatabase,
                 database_action::DeleteOriginalAssets, database_action::WriteMetadata>;

// The names the events and the window use, by ordinal.
inline constexpr std::array<std::string_view, std::variant_size_v<DatabaseActionRequest>> DATABASE_ACTION_NAMES{
    "create",  // 0
    "rename",
    "delete",
    "refresh",
    "open_directory",
    "backup",
    "open_backup_directory",
    "list_backups",  // 7
    "list_deleted",  // 8
    "restore_backup",
    "restore_deleted",
    "restore_deleted_switch",
    "health_report",
    "compact",
    "rebuild_search_index",
    "repair_health_issues",
    "restore_recent_watcher_deletes",
    "export_csv",
    "import_csv",
    "delete_assets_from_database",
    "delete_original_assets",
    "write_metadata",  // 21
};

inline std::uint8_t database_action_ordinal(const DatabaseActionRequest& request) {
  return static_cast<std::uint8_t>(request.index());
}
inline std::string_view database_action_name(const DatabaseActionRequest& request) {
  return DATABASE_ACTION_NAMES[request.index()];
}

// What a completed action answers; the optional members are set only by the actions that
// produce them.
struct DatabaseActionOutcome {
  std::string message;
  // The UI state of the library open after an action that may have changed or reshaped it.
  std::optional<DatabaseUiSnapshot> ui_snapshot;
  std::optional<std::vector<db::DatabaseInfoDto>> databases;         // Refresh
  std::optional<std::string> backup_directory;                       // Backup: the folder written to
  std::optional<std::vector<db::DatabaseInfoDto>> database_entries;  // ListBackups, ListDeleted
  std::optional<AssetDeleteOutcome> delete_outcome;                  // the two deletions
  std::optional<std::string> failure_report_path;                    // batch operations
  std::optional<std::string> failure_report_error;
  bool cancelled = false;       // Backup without a chosen folder
  bool failed = false;          // completed, but found problems or had failed items
  bool moved_to_trash = false;  // DeleteOriginalAssets
  std::uint8_t action = 0;      // the request's ordinal
};

// One action's answer: the outcome, or the error text of the command that failed.
using DatabaseActionResult = Result<DatabaseActionOutcome>;

}  // namespace quillmar::backend
