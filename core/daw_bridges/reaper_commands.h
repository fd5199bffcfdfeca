#pragma once
// Reaper through its companion script: finding the running Reaper and its resource folder
// (portable installs too, remembered between runs), installing the companion and its block
// in `__startup.lua`, the signed file exchange in ~/.quillmar/reaper_spot, the session
// detection and the import of one file onto Reaper's timeline. Everything blocks the
// calling thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/daw_bridges/transfer_options.h"
#include "core/daw_bridges/transfer_results.h"
#include "core/daw_staging/daw_export.h"
#include "core/playback/playback_manager.h"

namespace quillmar::reaper_commands {

inline constexpr std::string_view COMPANION_SCRIPT_NAME = "Quillmar_ReaperSpot.lua";
inline constexpr std::string_view STARTUP_BEGIN_MARKER = "-- BEGIN Quillmar Reaper Spot";
inline constexpr std::string_view STARTUP_END_MARKER = "-- END Quillmar Reaper Spot";

inline constexpr std::string_view NO_RESOURCE_DIR =
    "未找到 Reaper 配置目录。便携版请先打开你正在用的那个 Reaper，再点安装集成。";
inline constexpr std::string_view STARTUP_INCOMPLETE = "Reaper 启动脚本不完整。请检查 __startup.lua 后重试。";
inline constexpr std::string_view NONCE_MISMATCH = "Reaper companion 回包 nonce 不匹配。";
inline constexpr std::string_view SIGNATURE_INVALID = "Reaper companion 回包签名无效。";
inline constexpr std::string_view PING_TIMED_OUT = "Reaper 导入脚本没有返回结果。";
inline constexpr std::string_view SPOT_TIMED_OUT = "等待 Reaper 导入脚本超时。";
inline constexpr std::string_view NOT_RUNNING = "Reaper 未运行。请先打开 Reaper 和目标工程。";
inline constexpr std::string_view NOT_CONNECTED = "Reaper 导入脚本未连接。请在 Reaper 中运行 Quillmar_ReaperSpot.lua。";

// The companion's Lua text, as the program carries it.
std::string_view companion_script_text();

// --- Discovery ---

// The first PID `pgrep -x` lists for "REAPER", "Reaper", then "reaper"; 0 when none runs.
std::int32_t find_reaper_pid();
// The folder of the running Reaper's executable (/proc/PID/exe) when it holds reaper.ini
// (a portable install), else the default folder when that holds one; nothing otherwise.
std::optional<std::filesystem::path> live_reaper_resource_dir();
// The live folder (remembered), else the remembered one while it holds reaper.ini, else
// the default folder unchecked.
Result<std::filesystem::path> reaper_resource_dir();
// ~/.config/REAPER under HOME.
Result<std::filesystem::path> default_reaper_resource_dir();
bool is_reaper_resource_dir(const std::filesystem::path& folder);
// ~/.quillmar/reaper_spot under HOME, else USERPROFILE; not created.
Result<std::filesystem::path> reaper_rendezvous_dir();
// Writes the folder to `resource_dir` in the exchange folder when it holds reaper.ini;
// failures are dropped.
void remember_reaper_resource_dir(const std::filesystem::path& folder);

// --- Install ---

// A Lua string literal: tab, line feed, carriage return, double quote and backslash escaped.
std::string lua_string_literal(std::string_view text);
// The seven lines that start the companion from `__startup.lua`.
std::string reaper_startup_block(const std::filesystem::path& script);
// The start script with the block inserted, or replaced in place between its markers.
Result<std::string> upsert_reaper_startup_block(std::string_view current, std::string_view block);
Result<ReaperIntegrationInstallDto> install_reaper_integration_blocking();
// Whether the companion script is installed in the resource folder.
bool reaper_integration_installed();

// --- Exchange ---

struct ReaperCompanionRequest {
  std::string kind;  // "ping" or "spot"
  std::optional<std::string> file{};
  std::optional<std::int64_t> track{};
  std::optional<double> position{};
  std::optional<std::int64_t> mode{};
  std::optional<std::string> name{};
};

struct ReaperCompanionResponse {
  bool ok = false;
  std::optional<std::uint32_t> inserted_items{};
  std::optional<std::string> error{};
  std::optional<std::string> message{};
  std::optional<std::uint32_t> sample_rate{};
  std::optional<std::string> audio_dir{};
  std::optional<double> start_position{};
  std::optional<double> end_position{};
};

// The response text read: "ok" required, counts from any JSON number (negative or null
// absent, else rounded half up and capped at 2^32 − 1), a repeated key or a wrong type
// refuses the whole text.
Result<ReaperCompanionResponse> read_companion_response(std::string_view text);

// The float text of the signed texts: the shortest digits that read back to the same
// double, plain notation, no fraction for integral values; -0 is "0".
std::string canonical_float(double value);

// One signed request and its verified answer; an answer with `ok` false is still an answer.
// `poll` is the wait between looks for the answer (30 ms in the program).
Result<ReaperCompanionResponse> send_reaper_companion_request(
    const ReaperCompanionRequest& request, std::uint64_t timeout_seconds,
    std::chrono::milliseconds poll = std::chrono::milliseconds(30));

// Is Reaper running, does the companion answer a 2-second ping, and what are the project's
// rate and media folder. Never fails.
ReaperSessionDto detect_reaper_session();

// The name the inserted item gets: the display name's stem, else the render's, else the
// source's, cleaned; "Quillmar Audio" when nothing is left.
std::string reaper_item_name(std::string_view source_path, std::string_view rendered_path,
                             std::string_view display_name);

// Renders the player's edits, converts to the session's rate, applies the export settings,
// stages the file and asks the companion to insert it.
Result<ReaperImportDto> import_to_reaper_blocking(
    std::string_view source_path, const ReaperImportOptionsDto& options,
    const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
    const std::optional<daw_export::DawExportSettingsDto>& export_settings);

// The same for the transfer route: the player's decoded copy of the file (when it holds
// it) is asked for first; its error ends the call.
Result<ReaperImportDto> import_to_reaper(playback_engine::PlaybackManager& playback, std::string_view path,
                                         const ReaperImportOptionsDto& options,
                                         const std::optional<daw_export::DawExportSettingsDto>& export_settings);

}  // namespace quillmar::reaper_commands
