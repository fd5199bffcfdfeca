#pragma once
// Upgrading a library's schema before it is opened, with progress records for the
// start-up overlay, and the maintenance-progress event of the database commands.
//
// The upgrade entry points are members of AppDb (core/db/app_db.h); this header holds
// the records they exchange and the functions that need no handle.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::db {

// The upgrade plan of one database file (handed to the GUI in memory).
struct DatabaseUpgradePlanDto {
  // The stored schema full version; nothing without a meta table or a stored value.
  std::optional<int64_t> current_version;
  std::string database_path;  // invalid UTF-8 replaced by U+FFFD
  std::string message;
  int64_t target_version = 0;
  uint64_t estimated_minutes = 0;  // 0 when no upgrade is needed
  bool needs_upgrade = false;

  bool operator==(const DatabaseUpgradePlanDto&) const = default;
};

// One step of a running upgrade, sent over a channel to the waiting GUI.
struct DatabaseUpgradeProgressDto {
  std::optional<int64_t> current_version;
  // "preparing", "checking", "migrating", "reclaiming", "finished" or "error".
  std::string phase;
  std::string message;
  std::string database_path;
  std::optional<std::string> error;  // only in the final "error" record
  uint64_t processed = 0;            // 0 to 100
  uint64_t total = 100;
  int64_t target_version = 0;
  uint64_t estimated_minutes = 0;
  bool finished = false;  // true in the last record

  bool operator==(const DatabaseUpgradeProgressDto&) const = default;
};

// The payload of "quillmar-db-maintenance-progress".
struct DatabaseMaintenanceProgressDto {
  std::string task;   // "database_schema", "database_csv_export", ...
  std::string phase;  // the caller's phase name
  int64_t processed = 0;
  std::optional<int64_t> total;  // null when the caller gives none
  std::string message;
  std::string database_path;  // invalid UTF-8 replaced by U+FFFD
  bool finished = false;
  std::optional<std::string> error;
};

// Keys "task", "phase", "processed", "total", "message", "database_path", "finished",
// "error" (in this order where the JSON type keeps order); absent values are null.
void to_json(nlohmann::ordered_json& out, const DatabaseMaintenanceProgressDto& dto);
void to_json(nlohmann::json& out, const DatabaseMaintenanceProgressDto& dto);

inline constexpr std::string_view UPGRADE_PHASE_PREPARING = "preparing";
inline constexpr std::string_view UPGRADE_PHASE_CHECKING = "checking";
inline constexpr std::string_view UPGRADE_PHASE_MIGRATING = "migrating";
inline constexpr std::string_view UPGRADE_PHASE_RECLAIMING = "reclaiming";
inline constexpr std::string_view UPGRADE_PHASE_FINISHED = "finished";
inline constexpr std::string_view UPGRADE_PHASE_ERROR = "error";

// Whole GiB of the file, at least 1 and at most 30.
uint64_t estimated_upgrade_minutes(uint64_t file_size_bytes);

// The phase of a progress report of the schema procedure: the first report is
// "checking"; later ones are "reclaiming" when the label speaks of reclaiming space,
// otherwise "migrating".
std::string_view upgrade_phase_for_report(bool first_report, std::string_view label);

// Whether the file needs the schema upgrade before it is opened. A missing or empty file
// needs none, nor does a newer program's library (its refusal is the plan's message).
// Opening the check connection switches the file to WAL journaling.
Result<DatabaseUpgradePlanDto> database_upgrade_plan_for_path(const std::filesystem::path& path);

// Emits "quillmar-db-maintenance-progress" through the handle; a failed emit is only
// written to standard error.
void emit_database_maintenance_progress_compat(const app_runtime::AppHandle& app, std::string_view task,
                                               const std::filesystem::path& database_path, std::string_view phase,
                                               int64_t processed, std::optional<int64_t> total,
                                               std::string_view message, bool finished,
                                               std::optional<std::string> error);

// The form called inside the maintenance routines, which have no application handle:
// it sends nothing, so those routines produce no maintenance-progress events.
void emit_database_maintenance_progress(std::string_view task, const std::filesystem::path& database_path,
                                        std::string_view phase, int64_t processed, std::optional<int64_t> total,
                                        std::string_view message, bool finished, std::optional<std::string> error);

}  // namespace quillmar::db
