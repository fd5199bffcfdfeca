#pragma once
// The watchdog's system layer on Linux: the bundle's identity from its bundle.json and the
// ownership of its files, the restored program started in a session of its own, and the
// systemd user unit stopped and disabled once the state file is gone.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/updates/watchdog.h"

namespace quillmar::app_update {

inline constexpr std::string_view SYSTEMCTL_PROGRAM = "/usr/bin/systemctl";
inline constexpr std::string_view IDENTITY_SIGNATURE_INVALID = "更新恢复应用签名无效，已停止自动删除或替换。";

class RealWatchdogSystem : public WatchdogSystem {
 public:
  Result<void> unload_launch_agent(const MacOsUpdateWatchdogState& state) override;
  Result<void> validate_bundle_identity(const std::filesystem::path& path,
                                        const MacOsUpdateWatchdogState& state) override;
  Result<void> open_app(const std::filesystem::path& path) override;
};

// The program that stops units: SYSTEMCTL_PROGRAM, or in test builds the one
// QUILLMAR_TEST_SYSTEMCTL names, so tests never reach the user's real session.
std::string systemctl_program();

// The detached shell that waits (at most 60 s) for the state file to go and then disables
// the unit: the argument vector, program first. The shell outlives the pass, so the unit
// the installer writes must leave it running when the pass exits (KillMode=process);
// otherwise the unit stays enabled and its next pass fails to read the removed state.
std::vector<std::string> unload_launch_agent_command(const MacOsUpdateWatchdogState& state);

// "systemctl --user disable --now <unit>", program first.
std::vector<std::string> disable_unit_command();

}  // namespace quillmar::app_update
