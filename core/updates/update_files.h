#pragma once
// The names and file operations of an in-place update of the self-updating install (the
// folder Quillmar.app with bin/, lib/, share/ and bundle.json): the update files beside the
// bundle, the staging root, the systemd user unit that runs the watchdog, and the careful
// writes and removals the watchdog and the start-up duties share.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::app_update {

namespace fs = std::filesystem;

// Suffixes appended to the bundle path text, byte for byte.
inline constexpr std::string_view BACKUP_SUFFIX = ".quillmar-update-backup";
inline constexpr std::string_view MARKER_SUFFIX = ".in-progress";
inline constexpr std::string_view HEALTH_SUFFIX = ".healthy";
inline constexpr std::string_view FAILED_SUFFIX = ".quillmar-update-failed";
inline constexpr std::string_view LOCK_SUFFIX = ".lock";

inline constexpr std::string_view LAUNCH_AGENT_LABEL = "com.quillmar.app.update-watchdog";
// The systemd user unit that runs the watchdog pass (the installer writes and enables it).
inline constexpr std::string_view LAUNCH_AGENT_UNIT = "com.quillmar.app.update-watchdog.service";
inline constexpr std::string_view WATCHDOG_LOG = "watchdog.log";
inline constexpr std::string_view WATCHDOG_ERROR_LOG = "watchdog-error.log";
// The marker's one meaningful content: a rollback restored the old bundle and is reopening it.
inline constexpr std::string_view ROLLBACK_REOPEN = "rollback-reopen\n";
// What the acknowledgement writes into the health file.
inline constexpr std::string_view HEALTH_CONTENT = "ready\n";
// The manifest inside the bundle and the folder of its programs.
inline constexpr std::string_view BUNDLE_MANIFEST = "bundle.json";
inline constexpr std::string_view BUNDLE_PROGRAM_FOLDER = "bin";

inline constexpr std::string_view STAGING_ROOT_UNKNOWN = "无法确定更新暂存目录。";
inline constexpr std::string_view UNIT_FOLDER_UNKNOWN = "无法确定用户 systemd 单元目录。";

fs::path path_with_suffix(const fs::path& path, std::string_view suffix);
inline fs::path backup_path_of(const fs::path& bundle) { return path_with_suffix(bundle, BACKUP_SUFFIX); }
inline fs::path marker_path_of(const fs::path& bundle) { return path_with_suffix(backup_path_of(bundle), MARKER_SUFFIX); }
inline fs::path health_path_of(const fs::path& bundle) { return path_with_suffix(marker_path_of(bundle), HEALTH_SUFFIX); }

// $XDG_STATE_HOME/quillmar/updates.
Result<fs::path> update_staging_root();
// $XDG_CONFIG_HOME/systemd/user/com.quillmar.app.update-watchdog.service.
Result<fs::path> launch_agent_path();

struct AppBundle {
  fs::path bundle;          // the ".app" folder
  std::string executable;   // the program's file name in its bin/
};
// The bundle a program file sits in: <bundle>.app/bin/<executable>.
Result<AppBundle> current_app_bundle(const fs::path& executable_path);

// Whole seconds since the entry's modification (links followed); 0 when unknown or in the future.
std::uint64_t path_age_seconds(const fs::path& path);
// The entry itself (not followed) is a directory.
bool path_is_real_directory(const fs::path& path);
// The entry followed is a regular file.
bool path_is_regular_file(const fs::path& path);
// Absent is success; a directory goes with its contents, anything else as a file.
Result<void> remove_existing_path(const fs::path& path);
// Writes through a private temporary file beside the target that one rename puts in place.
Result<void> atomic_write_private(const fs::path& path, std::string_view bytes);
// The path lexically normalised, without a trailing separator.
fs::path lexical_path(const fs::path& path);
// Component-wise equality after lexical normalisation (doubled or trailing separators and
// "." make no difference).
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace quillmar::app_update
