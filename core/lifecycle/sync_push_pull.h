#pragma once
// Pushing the open library into the sync folder and pulling a bundle back.
//
// The push writes one consistent snapshot of the library (VACUUM INTO a hidden temporary
// name, checked with quick_check), never a raw copy of a file other connections may be
// writing, then copies the waveform cache while its store is held still, renames the
// copies into place and writes the sidecar last. A push that dies part-way leaves hidden
// temporary files, which no pull takes for a library, and a main file that is either the
// old one or the new one, each whole.
//
// The pull copies the bundle into the local database folder under hidden names, folds
// the bundle's own log into the copy of the main file (a log the pushing sidecar does not
// list is stale or foreign and is left out), checks that one file (quick_check, tables,
// schema version) before it replaces anything and installs it without any "-wal" or
// "-shm", so what opens is what was checked. It keeps the library it replaces as a
// deleted library that can be restored (its log folded in only where the library reads
// soundly with it, else moved along unread), stops the maintenance passes of that library,
// and never moves files under the open library's connections: it switches to an
// in-memory placeholder first when it replaces the open library. On a failure every
// file it installed goes and the library it set aside comes back.
//
// Both hold DATABASE_LIFECYCLE_LOCK throughout and copy whole files: call them on a
// worker thread, never on the GUI thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

struct SyncResultDto {
  std::string message;
  std::string path;  // the main file written (invalid UTF-8 replaced)
  bool operator==(const SyncResultDto&) const = default;
};

Result<SyncResultDto> sync_push_to_folder_with_target_name(AppDb& db, const std::filesystem::path& sync_folder,
                                                           const std::optional<std::string>& target_name);
Result<SyncResultDto> sync_pull_from_folder_with_target_name(AppDb& db, const std::filesystem::path& sync_folder,
                                                             const std::optional<std::string>& target_name);

namespace detail {
// The points of a push at which a test looks at the sync folder as a crash there would
// leave it: after the copies, after the stale files went, after each rename and after the
// sidecar.
enum class SyncPushStep { copied, stale_removed, renamed, sidecar_written };
using SyncPushSeam = std::function<void(SyncPushStep step)>;
void set_sync_push_seam(SyncPushSeam seam);
}  // namespace detail

}  // namespace quillmar::db
