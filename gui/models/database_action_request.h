#pragma once
// The library-file and batch actions a view may ask for (backend_database_actions runs
// them): one closed request type whose position is the ordinal the answer carries back.
// The backend's vocabulary, kept below it so that a request can carry it.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

}  // namespace quillmar::backend
