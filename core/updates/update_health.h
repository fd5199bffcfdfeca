#pragma once
// The two update duties of a normal start: the new version confirms its healthy start by
// creating the health file the watchdog waits for, and the leftovers of finished, failed
// or abandoned updates are removed once no update is in progress.
#include <cstdint>
#include <filesystem>
#include <functional>

#include "core/base/result.h"

namespace quillmar::app_update {

struct StaleUpdateCleanupReport {
  std::uint64_t scanned = 0;
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  bool operator==(const StaleUpdateCleanupReport&) const = default;
};

// True when the health file exists (made now or found), false when there is no update to
// confirm (not in an updatable layout, no backup, no marker); nothing is written then.
Result<bool> acknowledge_app_update_health();
Result<bool> acknowledge_app_update_health_for(const std::filesystem::path& executable);

// Never fails; all zeros outside an updatable layout or while an update is in progress.
StaleUpdateCleanupReport cleanup_stale_update_artifacts();
// The same for a given program file; `disable_unit` stands in for disabling the watchdog's
// unit (tried whether or not its file was there, its outcome ignored).
StaleUpdateCleanupReport cleanup_stale_update_artifacts_for(const std::filesystem::path& executable,
                                                            const std::function<void()>& disable_unit);

// How long an update counts as in progress: the timeout of the state file in the staging
// root that names this bundle, else the longest timeout a state may have.
std::uint64_t update_in_progress_seconds(const std::filesystem::path& bundle);

}  // namespace quillmar::app_update
