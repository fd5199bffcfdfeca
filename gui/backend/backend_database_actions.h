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
#include "gui/models/database_action_request.h"

namespace quillmar::backend {

// What a completed action answers; the optional members are set only by the actions that
// produce them.
struct DatabaseActionOutcome {
  std::string message;  // in the interface language, paths as they are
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

// One action's answer: the outcome, or the error text of the command that failed (the
// core's own, untranslated).
using DatabaseActionResult = Result<DatabaseActionOutcome>;

}  // namespace quillmar::backend
