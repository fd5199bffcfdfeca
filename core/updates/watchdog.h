#pragma once
// The update watchdog: one pass per process start (the systemd user unit runs it every
// 30 s while an update is pending) that commits a freshly installed bundle once it has
// confirmed a healthy start, rolls it back when the confirmation is overdue or forced,
// finishes an interrupted reopen, clears an update that never started, or waits. Each
// step's order leaves files from which the next pass can carry on after an interruption.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/updates/watchdog_state.h"

namespace quillmar::app_update {

inline constexpr std::string_view WATCHDOG_FLAG = "--quillmar-update-watchdog";
inline constexpr std::string_view WATCHDOG_FORCE_ROLLBACK_FLAG = "--quillmar-update-watchdog-force-rollback";
inline constexpr std::string_view WATCHDOG_ARGUMENTS_INVALID = "更新 watchdog 命令参数无效。";
inline constexpr std::string_view QUARANTINE_EXHAUSTED = "失败应用隔离路径已用尽，无法安全回滚。";
// A lock without a live owner is taken over at this age; a lock with one at the second
// (a reused process id would otherwise hold it for ever).
inline constexpr std::uint64_t STALE_LOCK_SECONDS = 31;
inline constexpr std::uint64_t ABANDONED_LOCK_SECONDS = 600;
inline constexpr int QUARANTINE_SLOTS = 999;

// The operations with effects outside the update files.
class WatchdogSystem {
 public:
  virtual ~WatchdogSystem() = default;
  // Arranges that the unit that runs the watchdog stops and is disabled.
  virtual Result<void> unload_launch_agent(const MacOsUpdateWatchdogState& state) = 0;
  // Proves the folder is an intact copy of this program, safe to keep or to delete.
  virtual Result<void> validate_bundle_identity(const std::filesystem::path& path,
                                                const MacOsUpdateWatchdogState& state) = 0;
  // Starts the bundle's program.
  virtual Result<void> open_app(const std::filesystem::path& path) = 0;
};

enum class WatchdogCommand { not_watchdog, completed };

// The arguments after the program's path: a watchdog flag and exactly one state path run
// one pass; no flag is a normal start; a flag with a missing or an extra argument is an error.
Result<WatchdogCommand> run_app_update_watchdog_command(const std::vector<std::string>& arguments);

// One pass with the Linux system layer.
Result<void> run_macos_update_watchdog(const std::filesystem::path& state_path, bool force_rollback);
// The same with another system layer: lock, load and validate, decide and act.
Result<void> run_update_watchdog_using(const std::filesystem::path& state_path, bool force_rollback,
                                       WatchdogSystem& system);
// Decide and act on a state already validated (the lock held by the caller).
Result<void> run_macos_update_watchdog_with_system(const MacOsUpdateWatchdogState& state, bool force_rollback,
                                                   WatchdogSystem& system);

// What one pass sees, each fact read once.
struct WatchdogFacts {
  bool bundle = false;          // A: the bundle is a real folder
  bool backup = false;          // K: the backup is a real folder
  bool marker = false;          // M: the marker is a regular file
  bool health = false;          // H: the health file is a regular file
  bool reopen_pending = false;  // R: the marker holds exactly "rollback-reopen\n"
  std::uint64_t age = 0;        // of the marker when there is one, else of the state file
};
WatchdogFacts observe_watchdog_facts(const MacOsUpdateWatchdogState& state);

enum class WatchdogAction { commit, roll_back, finish_reopen, clear_unstarted, wait };
WatchdogAction decide_watchdog_action(const WatchdogFacts& facts, std::uint64_t timeout_seconds, bool force_rollback);

// The lock directory beside the state file; released (pid, then the folder) when it goes.
class WatchdogLock {
 public:
  explicit WatchdogLock(std::filesystem::path dir) : dir_(std::move(dir)) {}
  WatchdogLock(WatchdogLock&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}
  WatchdogLock& operator=(WatchdogLock&&) = delete;
  WatchdogLock(const WatchdogLock&) = delete;
  WatchdogLock& operator=(const WatchdogLock&) = delete;
  ~WatchdogLock();

 private:
  std::filesystem::path dir_;
};
// The held lock, nothing when a live or just-started owner has it, or the error.
Result<std::optional<WatchdogLock>> acquire_watchdog_lock(const std::filesystem::path& state_path);
Result<void> write_watchdog_lock_owner(const std::filesystem::path& lock_dir);

// Moves a bundle that failed its identity check aside instead of deleting it: the new path.
Result<std::filesystem::path> quarantine_failed_app_bundle(const std::filesystem::path& bundle);
// Unloads the unit, then removes the control files, the lock and an empty staging folder.
Result<void> cleanup_watchdog_control_files(const MacOsUpdateWatchdogState& state, WatchdogSystem& system);

}  // namespace quillmar::app_update
