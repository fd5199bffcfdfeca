#pragma once
// Each library remembers its own sync folder and when it was last synchronised, in the
// one-row table db_sync_config; the settings window shows that with the sidecar found in
// the folder, and the GUI asks before a push or pull whose name is taken at the other
// side, offering a keep-both name "N (2)" … "N (9999)".
//
// Reads use the library's read-only connection; writes take the database lock for one
// statement and are retried three times on a busy database. None takes the lifecycle lock.
#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/lifecycle/sync_sidecar.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The row as read; every field absent when there is no row.
struct DbSyncConfig {
  std::optional<std::string> sync_folder;
  std::optional<std::string> last_synced_payload_sha256;
  std::optional<std::string> last_synced_at;
  std::optional<std::string> last_sidecar_machine_id;
  bool operator==(const DbSyncConfig&) const = default;
};

struct SyncStatusDto {
  std::string database_name;
  std::optional<std::string> sync_folder;
  std::optional<std::string> last_synced_at;
  std::optional<SyncSidecar> sidecar;
};
void to_json(nlohmann::ordered_json& out, const SyncStatusDto& dto);

// Which side a clash check looks at.
enum class SyncDirection { push, pull };

Result<DbSyncConfig> db_sync_config(const AppDb& db);
// The user's choice of folder: trimmed; blank is refused with "同步文件夹路径为空。".
Result<void> set_sync_folder(const AppDb& db, std::string_view folder);
// Stores the folder text unchanged; the last sync time is kept.
Result<void> set_db_sync_folder(const AppDb& db, std::string_view folder);
// Stamps the completion time of a sync; the folder is kept.
Result<void> mark_db_sync_completed(const AppDb& db);
// The open library's name, its folder, last sync time and the folder's sidecar (a
// missing or damaged sidecar is left out without an error).
Result<SyncStatusDto> sync_status(const AppDb& db);
// The name the sync would write when a bundle of it exists at the destination, else
// nothing. Fails with "请先选择同步文件夹。" when no folder is configured.
Result<std::optional<std::string>> sync_name_conflict(const AppDb& db, SyncDirection direction);
// The first free "<name> (i)", i = 2 … 9999, at the destination; nothing when all are taken.
Result<std::optional<std::string>> sync_keep_both_name(const AppDb& db, SyncDirection direction);

}  // namespace quillmar::db
