#pragma once
// The clipboard spot: sounds handed to an editing application that offers no scripting
// interface (Cubase, Nuendo, Studio One, and REAPER when its companion cannot be used),
// by driving it as a user would. Every chosen sound becomes a transfer file exactly as a
// drag-out makes it (rendered into the drag temporary folder, rewritten to the target's
// export settings, staged into the transfer folder), then one of two routes makes the
// target take them all:
//   Paste (0): the files go on the clipboard as one file list, the target's window is
//     brought to the front and, once it is the active window, receives Ctrl+V; the user's
//     clipboard comes back after the target's own process has read the list following
//     the keys (a read by any other program counts for nothing), or once 2 s have passed,
//     and the spot then says the target did not read it;
//   StudioOneOpen (2): the files are copied into the open song's "Media" folder and opened
//     in Studio One (no desktop here can open a file in a named application, so on Linux
//     this ends with Studio One not running).
// The routes run on the transfer job's thread with connections of their own; the GUI
// thread never takes part. The desktop they drive is a record of platform interfaces, so
// tests put fakes in it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_staging/daw_commands.h"
#include "core/daw_staging/daw_export.h"
#include "core/daw_staging/daw_project_folders.h"
#include "core/playback/playback_manager.h"
#include "platform/app_opener.h"
#include "platform/clipboard_files.h"
#include "platform/running_apps.h"
#include "platform/synthetic_keys.h"

namespace quillmar::clipboard_spot_commands {

enum class ClipboardSpotMode : int { Paste = 0, StudioOneOpen = 2 };
// 0 and 2; any other number is no mode.
std::optional<ClipboardSpotMode> clipboard_spot_mode(int value);

// The render options of a spot. Every key may be missing or null; other keys are skipped;
// an array of the nine values in this order is read as well.
struct ClipboardSpotOptionsDto {
  std::optional<daw_commands::DawDragRegionDto> region{};
  std::optional<std::vector<std::uint64_t>> channel_indices{};
  double playback_rate = 1.0;
  bool reverse = false;
  std::optional<std::string> stretch_algorithm{};
  double fade_in_ms = 3.0;
  double fade_out_ms = 3.0;
  std::string fade_curve = "linear";
  std::optional<std::string> output_directory{};  // never used: renders go to the drag temporary folder
  bool operator==(const ClipboardSpotOptionsDto&) const = default;

  static Result<ClipboardSpotOptionsDto> deserialize(const nlohmann::json& value);
};

// A successful spot: {"ok", "message", "pasted_paths"} in that order.
struct ClipboardSpotResultDto {
  bool ok = true;
  std::string message{};
  std::vector<std::string> pasted_paths{};
  bool operator==(const ClipboardSpotResultDto&) const = default;
};
nlohmann::ordered_json to_json_value(const ClipboardSpotResultDto& result);

// One chosen sound: its path and the player's decoded copy of it, when it holds one.
struct SpotItem {
  std::string path{};
  std::optional<playback_engine::PlaybackDecodedSnapshot> snapshot{};
};

// The desktop the routes drive.
struct ClipboardSpotDesktop {
  std::shared_ptr<platform::ClipboardFiles> clipboard{};
  std::shared_ptr<platform::SyntheticKeys> keys{};
  std::shared_ptr<platform::RunningApps> apps{};
  std::shared_ptr<platform::AppOpener> opener{};
  std::function<bool()> accessibility_trusted{};
  std::function<void(std::chrono::milliseconds)> sleep{};
  // How long the target may take to read the file list after the keys.
  std::chrono::milliseconds read_patience{2000};
};
// X11's clipboard, XTEST's keys, /proc's processes; trusted (this desktop asks no
// permission to type into other programs).
ClipboardSpotDesktop linux_clipboard_spot_desktop();

inline constexpr std::string_view NO_ACCESSIBILITY = "NO_ACCESSIBILITY";
inline constexpr std::string_view NOTHING_CHOSEN = "未选择任何素材。";
inline constexpr std::string_view NO_TARGET = "未指定目标 DAW。";
inline constexpr std::string_view FILE_MISSING = "文件不存在：{}";
inline constexpr std::string_view FORMAT_UNSUPPORTED = "暂不支持的音频格式：{}";
inline constexpr std::string_view NOTHING_TO_IMPORT = "没有可导入的音频。";
inline constexpr std::string_view NOT_IN_MEDIA_FOLDER = "音频未能复制到 Studio One 工程的 Media 目录。";
inline constexpr std::string_view PASTED = "已把 {} 个文件粘贴到目标 DAW。";
inline constexpr std::string_view IMPORTED = "已导入 {} 个文件到目标 DAW。";
// Filled with the target's name (target_name), so the refusal says which application to open.
inline constexpr std::string_view TARGET_NOT_RUNNING = "{} 未运行。请先打开它并打开工程。";
inline constexpr std::string_view TARGET_NOT_ACTIVE = "目标 DAW 没有切换到前台，未发送粘贴快捷键。";
inline constexpr std::string_view TARGET_DID_NOT_READ = "目标 DAW 没有读取剪贴板中的文件列表，剪贴板已还原。";
// A paste that did not arrive, with why: the outcome first, then the step's reason.
inline constexpr std::string_view PASTE_NOT_TAKEN = "目标 DAW 没有接收这些文件：{}";
inline constexpr std::string_view STUDIOONE_NOT_RUNNING = "Studio One / Studio Pro 未运行。请先打开它并打开一首歌曲。";
inline constexpr std::string_view STUDIOONE_OPEN_FAILED = "打开 Studio One / Studio Pro 失败：{}";
inline constexpr std::string_view STUDIOONE_APP_MISSING = "找不到 Studio One / Studio Pro 应用程序。";
inline constexpr std::string_view STUDIOONE_FILE_NOT_OPENED = "Studio One / Studio Pro 未能打开文件：{}";
inline constexpr std::string_view SETTINGS_NOT_OPENED = "无法打开系统设置：{}";

// --- Running applications ---

using RunningAppInfo = platform::RunningApp;
// The trimmed target's candidates (both Studio One identifiers, the Fender one first, for
// either of them; else the target), each looked for as the prefix of a running
// application's identifier, in the system's order.
// The name a user knows a paste target by ("com.steinberg.cubase" → "Cubase"); a bundle of no
// application this route knows reads as given.
std::string target_name(std::string_view bundle);

std::optional<RunningAppInfo> first_running_app_matching(std::string_view target,
                                                         const std::vector<platform::RunningApp>& running);
bool daw_is_running(std::string_view target);
// False when nothing matches; else the activation's answer.
Result<bool> activate_daw_application(std::string_view target);
// The process may type into other programs: always on this desktop.
bool clipboard_spot_accessibility_trusted();
// There are no such settings here: SETTINGS_NOT_OPENED with the reason.
Result<void> open_accessibility_settings();
// The open project's folder of the running application of `target` (on this desktop).
std::optional<std::string> daw_project_folder(std::string_view target);

// --- The driver ---

// Blank paths dropped (none left: NOTHING_CHOSEN), the target trimmed (blank: NO_TARGET),
// the player's decoded copy of every path asked for (its error ends the spot), then
// spot_blocking on this desktop. `playback` may be null (no copies then).
Result<ClipboardSpotResultDto> prepare_and_spot(playback_engine::PlaybackManager* playback,
                                                const std::vector<std::string>& paths, std::string_view target,
                                                const ClipboardSpotOptionsDto& options,
                                                const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                ClipboardSpotMode mode);
Result<ClipboardSpotResultDto> spot_via_clipboard(playback_engine::PlaybackManager* playback,
                                                  const std::vector<std::string>& paths, std::string_view target,
                                                  const ClipboardSpotOptionsDto& options,
                                                  const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                  ClipboardSpotMode mode);
// Prepares every item in order (the first failure ends the spot; files staged before it
// stay), then runs the mode's route.
Result<ClipboardSpotResultDto> spot_blocking(const std::vector<SpotItem>& items, std::string_view target,
                                             const ClipboardSpotOptionsDto& options,
                                             const std::optional<daw_export::DawExportSettingsDto>& settings,
                                             ClipboardSpotMode mode, const ClipboardSpotDesktop& desktop);
// One item rendered, rewritten and staged: the staged path.
Result<std::string> prepare_spot_item(const SpotItem& item, std::string_view target,
                                      const ClipboardSpotOptionsDto& options,
                                      const std::optional<daw_export::DawExportSettingsDto>& settings,
                                      platform::RunningApps& apps);

// --- The routes ---

// The paste; the clipboard is put back on every path once it was changed.
Result<void> macos_clipboard_spot(std::string_view target, const std::vector<std::string>& paths,
                                  const ClipboardSpotDesktop& desktop);
Result<void> studioone_open_spot(std::string_view target, const std::vector<std::string>& paths,
                                 const ClipboardSpotDesktop& desktop);

}  // namespace quillmar::clipboard_spot_commands
