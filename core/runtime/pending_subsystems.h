#pragma once
// The shared state and event records of subsystems that have not landed yet: updates,
// and the editing applications' routes,
// detectors, installers and installed checks. The application handle already
// manages and emits them, so the handle's contract is tested now; each type moves to its
// subsystem's folder, with its fields, when that subsystem is built.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar {

// A state object shared through the application handle; it guards its own state.
#define QUILLMAR_PENDING_STATE(Name)    \
  class Name {                          \
   public:                              \
    Name() = default;                   \
    Name(const Name&) = delete;         \
    Name& operator=(const Name&) = delete; \
  }

// The runtime on which the account, update and online requests run.
QUILLMAR_PENDING_STATE(OnlineServicesRuntime);
#undef QUILLMAR_PENDING_STATE

// An open MIDI input of the instrument views.
struct MidiInputConnection {};

// The clean-up of the update folders; with no update ever installed in place there is
// nothing to remove.
namespace app_update {
struct UpdateCleanupReport {
  std::uint64_t scanned = 0;
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
};
inline UpdateCleanupReport cleanup_stale_update_artifacts() { return {}; }

// The update watchdog's command line: the flag, then exactly one state file path.
inline constexpr std::string_view WATCHDOG_FLAG = "--quillmar-update-watchdog";
inline constexpr std::string_view WATCHDOG_FORCE_ROLLBACK_FLAG = "--quillmar-update-watchdog-force-rollback";
inline constexpr std::string_view WATCHDOG_ARGUMENTS_INVALID = "更新 watchdog 命令参数无效。";

enum class WatchdogCommand { not_watchdog, completed };

// Looks at the arguments after the program's path. With a watchdog flag and exactly one
// state path the watchdog runs; this build installs no update in place, so it finds
// nothing to commit or roll back and completes at once. A flag with a missing or an extra
// argument is an error.
inline Result<WatchdogCommand> run_app_update_watchdog_command(const std::vector<std::string>& arguments) {
  if (arguments.empty() || (arguments[0] != WATCHDOG_FLAG && arguments[0] != WATCHDOG_FORCE_ROLLBACK_FLAG)) {
    return WatchdogCommand::not_watchdog;
  }
  if (arguments.size() != 2) return err(std::string(WATCHDOG_ARGUMENTS_INVALID));
  return WatchdogCommand::completed;
}

// Confirms that a freshly installed update started well. No update is ever pending in
// this build, so there is nothing to confirm: false, and nothing is written.
inline Result<bool> acknowledge_app_update_health() { return false; }
}  // namespace app_update

// The editing applications a transfer reaches. Each target's route, detector, installer
// and installed check arrive with that target's own work; until then every target is known
// but never running, nothing is installed, and the window shows the target greyed with
// DAW_TARGET_NOT_READY. The detectors answer with the JSON form of the session record
// their target will report.
namespace daw_targets {
inline constexpr std::string_view DAW_TARGET_NOT_READY = "DAW 传输尚未就绪";
}  // namespace daw_targets


}  // namespace quillmar
