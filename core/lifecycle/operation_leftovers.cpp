/*
 * Sums the files removed by three cleanup passes: the open library's own folder, its recorded sync
 * folder, and the folders recorded by interrupted operations.
 */
#include "core/lifecycle/operation_leftovers.h"

#include <filesystem>

#include "core/db/app_db.h"
#include "core/db/backup.h"
#include "core/db/operations_in_progress.h"
#include "core/lifecycle/sync_config.h"

namespace quillmar::db {
namespace fs = std::filesystem;

std::size_t remove_stale_library_operation_leftovers(const AppDb& db) {
  std::size_t removed = 0;
  // A bare file name has no parent folder, so this pass is skipped and the other two still run.
  const fs::path current = db.current_path();
  if (current.has_parent_path()) removed += remove_stale_library_operation_files(current.parent_path());
  if (auto config = db_sync_config(db); config && config->sync_folder && !config->sync_folder->empty()) {
    removed += remove_stale_library_operation_files(fs::path(*config->sync_folder));
  }
  // Backup folders, and sync folders a killed first push never made the library's.
  removed += remove_leftovers_of_recorded_operations();
  return removed;
}

}  // namespace quillmar::db
