/*
 * Keeps the sync settings of a library in a single database row and answers the questions asked
 * before a push or pull. The status combines that row with the sidecar found in the configured
 * folder. The name checks first work out where the files would go, which depends on the direction,
 * and then look for a bundle of that name there. Nothing here copies files; the writes touch only
 * the settings row.
 */
#include "core/lifecycle/sync_config.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/db/files.h"
#include "core/lifecycle/sync_bundle.h"

namespace quillmar::db {

namespace fs = std::filesystem;

// All four keys are always written, with null for an absent value, so a reader need not tell a
// missing key from an empty one.
void to_json(nlohmann::ordered_json& out, const SyncStatusDto& dto) {
  out = nlohmann::ordered_json::object();
  out["database_name"] = dto.database_name;
  out["sync_folder"] = dto.sync_folder ? nlohmann::ordered_json(*dto.sync_folder) : nullptr;
  out["last_synced_at"] = dto.last_synced_at ? nlohmann::ordered_json(*dto.last_synced_at) : nullptr;
  if (dto.sidecar) {
    nlohmann::ordered_json sidecar;
    to_json(sidecar, *dto.sidecar);
    out["sidecar"] = std::move(sidecar);
  } else {
    out["sidecar"] = nullptr;
  }
}

namespace {

// The write callbacks below may run more than once, so each holds a single upsert that gives the
// same row when repeated, apart from its times.
constexpr uint32_t kSyncConfigWriteAttempts = 3;
constexpr int kKeepBothLastIndex = 9999;

// The folder of the record, trimmed (a view into the record); empty when there is none.
std::string_view configured_folder_text(const DbSyncConfig& config) {
  return config.sync_folder ? text::trim_unicode_white_space(*config.sync_folder) : std::string_view();
}

// The configured folder, trimmed; "请先选择同步文件夹。" when there is none.
Result<std::string> configured_sync_folder(const AppDb& db) {
  auto config = db_sync_config(db);
  if (!config) return err(config.error());
  const std::string_view folder = configured_folder_text(*config);
  if (folder.empty()) return err("请先选择同步文件夹。");
  // Copied into a string because the view would dangle once the local record is gone.
  return std::string(folder);
}

struct SyncDestination {
  std::string name;
  fs::path directory;
};

// A push writes the library's own name into the sync folder; a pull writes the name of the
// discovered bundle into the open library's folder. So a pull of "songs.db" while "library.db" is
// open looks for "songs" beside "library.db".
Result<SyncDestination> sync_destination(const AppDb& db, SyncDirection direction) {
  auto folder = configured_sync_folder(db);
  if (!folder) return err(folder.error());
  const fs::path current = db.current_path();
  if (direction == SyncDirection::push) {
    auto name = sanitize_database_name(database_stem_name(current));
    if (!name) return err(name.error());
    return SyncDestination{std::move(*name), fs::path(*folder)};
  }
  auto bundle = discover_sync_database_path(*folder);
  if (!bundle) return err(bundle.error());
  auto name = sanitize_database_name(database_stem_name(*bundle));
  if (!name) return err(name.error());
  // Without a parent folder there is no place to pull into; a push does not need one.
  if (!current.has_parent_path()) return err("无法确定数据库目录");
  return SyncDestination{std::move(*name), current.parent_path()};
}

}  // namespace

// A library without the row gives a record with all fields absent, not an error, so callers must
// check the folder themselves.
Result<DbSyncConfig> db_sync_config(const AppDb& db) {
  return db.with_read_connection("db_sync_config", [](const Connection& conn) -> Result<DbSyncConfig> {
    auto stmt = conn.prepare(
        "SELECT sync_folder, last_synced_payload_sha256, last_synced_at, last_sidecar_machine_id "
        "FROM db_sync_config WHERE id = 1");
    if (!stmt) return err(fmt::format("failed to read db sync config: {}", stmt.error()));
    auto row = stmt->step();
    if (!row) return err(fmt::format("failed to read db sync config: {}", row.error()));
    if (!*row) return DbSyncConfig{};
    return DbSyncConfig{.sync_folder = stmt->column_optional_text(0),
                        .last_synced_payload_sha256 = stmt->column_optional_text(1),
                        .last_synced_at = stmt->column_optional_text(2),
                        .last_sidecar_machine_id = stmt->column_optional_text(3)};
  });
}

// Trims and refuses blank text before storing; set_db_sync_folder stores what it is given without
// either check.
Result<void> set_sync_folder(const AppDb& db, std::string_view folder) {
  const std::string_view trimmed = text::trim_unicode_white_space(folder);
  if (trimmed.empty()) return err("同步文件夹路径为空。");
  return set_db_sync_folder(db, trimmed);
}

Result<void> set_db_sync_folder(const AppDb& db, std::string_view folder) {
  return db.retry_on_sqlite_busy(kSyncConfigWriteAttempts, [&](const Connection& conn) -> Result<void> {
    // The fixed id 1 keeps the table to one row. On conflict only the folder and the update time
    // change, so the time of the last sync survives a change of folder.
    auto stmt = conn.prepare(
        "INSERT INTO db_sync_config (id, sync_folder, updated_at) VALUES (1, ?1, datetime('now')) "
        "ON CONFLICT(id) DO UPDATE SET sync_folder = excluded.sync_folder, updated_at = excluded.updated_at");
    if (!stmt) return err(fmt::format("failed to update db sync folder: {}", stmt.error()));
    if (auto ran = stmt->run_with(folder); !ran) return err(fmt::format("failed to update db sync folder: {}", ran.error()));
    return ok();
  });
}

Result<void> mark_db_sync_completed(const AppDb& db) {
  return db.retry_on_sqlite_busy(kSyncConfigWriteAttempts, [&](const Connection& conn) -> Result<void> {
    // The hash and machine id are cleared on both the insert and the update path, while the
    // recorded folder is left alone. SQLite's datetime('now') is in UTC.
    auto ran = conn.exec(
        "INSERT INTO db_sync_config (id, last_synced_payload_sha256, last_synced_at, last_sidecar_machine_id, "
        "updated_at) VALUES (1, NULL, datetime('now'), NULL, datetime('now')) "
        "ON CONFLICT(id) DO UPDATE SET last_synced_payload_sha256 = NULL, last_synced_at = excluded.last_synced_at, "
        "last_sidecar_machine_id = NULL, updated_at = excluded.updated_at");
    if (!ran) return err(fmt::format("failed to update db sync completion time: {}", ran.error()));
    return ok();
  });
}

Result<SyncStatusDto> sync_status(const AppDb& db) {
  auto config = db_sync_config(db);
  if (!config) return err(config.error());
  SyncStatusDto status{.database_name = database_stem_name(db.current_path()),
                       .sync_folder = config->sync_folder,
                       .last_synced_at = config->last_synced_at,
                       .sidecar = std::nullopt};
  // The status reports the folder as stored, but the sidecar is looked up under the trimmed path.
  const std::string_view folder = configured_folder_text(*config);
  if (!folder.empty()) {
    // A sidecar that cannot be read leaves the field absent, so the status still succeeds when the
    // sync drive is not connected.
    if (auto sidecar = read_sync_sidecar(fs::path(std::string(folder))); sidecar && *sidecar) {
      status.sidecar = std::move(**sidecar);
    }
  }
  return status;
}

// Returns the taken name, or an empty optional when it is free. An error means that the
// destination could not be determined, not that there is a conflict.
Result<std::optional<std::string>> sync_name_conflict(const AppDb& db, SyncDirection direction) {
  auto destination = sync_destination(db, direction);
  if (!destination) return err(destination.error());
  if (sync_bundle_name_exists(destination->directory, destination->name)) {
    return std::optional<std::string>(std::move(destination->name));
  }
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> sync_keep_both_name(const AppDb& db, SyncDirection direction) {
  auto destination = sync_destination(db, direction);
  if (!destination) return err(destination.error());
  // Numbering starts at 2, since the existing bundle counts as the first. If "songs (2)" has any
  // file there, even just a companion, "songs (3)" is tried next. An empty optional means that
  // every number up to 9999 is taken.
  for (int i = 2; i <= kKeepBothLastIndex; ++i) {
    std::string candidate = fmt::format("{} ({})", destination->name, i);
    if (!sync_bundle_name_exists(destination->directory, candidate)) return std::optional<std::string>(std::move(candidate));
  }
  return std::optional<std::string>{};
}

}  // namespace quillmar::db
