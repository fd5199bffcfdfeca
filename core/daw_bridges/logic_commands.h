#pragma once
// One audio file handed to a running Logic Pro without a companion: Logic Pro and its open
// project are detected, the automation permission is asked for, the chosen region is
// rendered, made a 16-bit WAV, staged into the project's audio folder and announced to
// Logic Pro with its "Spot" event (the file, a track, a length in frames and a region
// name). Everything runs on the calling worker thread. The desktop facilities it needs
// (running applications, the front document, the window list, the file search and the
// events themselves) are a record of its own, so tests put fakes in it; on Linux Logic Pro
// is never found, so an import ends with LOGIC_NOT_RUNNING_RETRY and its event.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_options.h"
#include "core/daw_staging/daw_export.h"
#include "core/playback/playback_manager.h"
#include "platform/apple_events.h"
#include "platform/running_apps.h"

namespace quillmar::logic_commands {

inline constexpr std::string_view LOGIC_BUNDLE_ID = "com.apple.logic10";
inline constexpr std::string_view LOGIC_FRONT_DOCUMENT_SCRIPT =
    "tell application id \"com.apple.logic10\" to get path of front document";
inline constexpr std::string_view LOGIC_DEFAULT_REGION_NAME = "Quillmar Audio";
inline constexpr std::int32_t LOGIC_SEND_MODE = 0x13;  // wait for the reply, never interact
inline constexpr std::int64_t LOGIC_REPLY_TIMEOUT_TICKS = 5000;
inline constexpr std::int32_t LOGIC_MAX_SPOT_FRAMES = 2147483647;

inline constexpr std::string_view LOGIC_INVALID_FILE = "请选择一个有效音频文件。";
inline constexpr std::string_view LOGIC_FORMAT_UNSUPPORTED = "当前文件格式暂不支持导入 Logic Pro。";
inline constexpr std::string_view LOGIC_NOT_RUNNING_RETRY = "Logic Pro 未运行。请先打开 Logic Pro 和目标工程后重试。";
inline constexpr std::string_view LOGIC_NOT_RUNNING_OPEN = "Logic Pro 未运行。请先打开 Logic Pro 和目标工程。";
inline constexpr std::string_view LOGIC_NOT_RUNNING = "Logic Pro 未运行。";
inline constexpr std::string_view LOGIC_PERMISSION_GRANTED = "已允许 Quillmar 控制 Logic Pro。";

struct LogicSessionDto {
  bool running = false;
  std::int32_t pid = 0;
  std::string audio_dir{};
  std::string source{};  // "not_running", "document_path", "window_title", "process"
  bool operator==(const LogicSessionDto&) const = default;
};
// {"running", "pid", "audio_dir", "source"} in that order.
nlohmann::ordered_json to_json_value(const LogicSessionDto& session);

struct LogicImportDto {
  bool ok = true;
  std::string message{};
  std::string source_path{};
  std::string imported_path{};
  std::uint64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const LogicImportDto&) const = default;
};
// {"ok", "message", "source_path", "imported_path", "total_frames", "sample_rate"}.
nlohmann::ordered_json to_json_value(const LogicImportDto& result);

// A window of the window list: its owner's process id and its name.
struct LogicWindow {
  std::int32_t owner_pid = 0;
  std::string name{};
};

struct LogicDesktop {
  std::shared_ptr<platform::RunningApps> apps{};
  std::shared_ptr<platform::AppleEvents> events{};
  std::function<std::optional<std::string>()> front_document_path{};
  std::function<std::vector<LogicWindow>()> windows{};
  // The paths a search of the file index by name gives, in its order.
  std::function<std::vector<std::string>(std::string_view name)> find_by_name{};
};
// This desktop: /proc's processes and no events, front document, window list or index.
LogicDesktop linux_logic_desktop();

std::int32_t find_logic_pid(const LogicDesktop& desktop);
LogicSessionDto detect_logic_session(const LogicDesktop& desktop);
LogicSessionDto detect_logic_session();

// "Audio Files" itself, a .logicx package's Media/Audio Files, else empty.
std::string logic_audio_dir_from_project_path(std::string_view project_path);
// A window title's project package name ("Chase.logicx"), none for Logic Pro's own windows.
std::optional<std::string> logic_project_file_name_from_title(std::string_view title);

std::string format_logic_apple_event_error(std::int32_t code, std::optional<std::string_view> context);
std::string format_logic_permission_error(std::int32_t code, std::optional<std::string_view> context);
std::string logic_region_name(const std::filesystem::path& source, std::string_view render_file_name);
// The 'sPsp' value: 0 for no frames, else the count held to 2^31 − 1.
std::int32_t logic_spot_frames(std::uint64_t frames);

// The decoded file written as a 16-bit PCM WAV "quillmar-logic-{ms}.wav" in the temporary
// folder "quillmar_daw_import".
Result<std::filesystem::path> prepare_logic_spot_file(const std::filesystem::path& path);
// The same for samples already decoded, into `folder`.
Result<std::filesystem::path> write_logic_spot_wav(const std::vector<float>& samples, std::uint32_t sample_rate,
                                                   std::uint16_t channels, const std::filesystem::path& folder);

// The spot event of a staged file, its parameters in the order they are put in.
Result<platform::AppleEvent> logic_spot_event(const std::string& file_reference, std::int32_t track,
                                              std::int32_t frames, std::string_view region_name);
Result<void> spot_to_logic_via_apple_events(const std::filesystem::path& staged, std::int32_t pid, std::int32_t track,
                                            std::int32_t frames, std::string_view region_name,
                                            const LogicDesktop& desktop);

Result<LogicImportDto> import_to_logic_blocking(std::string source_path, const LogicImportOptionsDto& options,
                                                const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                                const std::optional<daw_export::DawExportSettingsDto>& settings,
                                                const LogicDesktop& desktop);
// The path trimmed, the player's decoded copy asked for (its error ends it), then the
// blocking import on this desktop.
Result<LogicImportDto> import_to_logic(playback_engine::PlaybackManager* playback, std::string_view source_path,
                                       const LogicImportOptionsDto& options,
                                       const std::optional<daw_export::DawExportSettingsDto>& settings);

}  // namespace quillmar::logic_commands
