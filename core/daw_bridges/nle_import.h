#pragma once
// A sound sent to Premiere Pro, Audition or DaVinci Resolve: rendered with the player's
// edits into a WAV the editor can import, staged in the transfer folder, then handed to
// the panel's bridge or to the Resolve companion, whose answer becomes the file's record.
// Every task blocks the calling transfer thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/daw_bridges/nle_bridge.h"
#include "core/daw_bridges/nle_commands.h"
#include "core/daw_bridges/transfer_options.h"
#include "core/daw_bridges/transfer_results.h"
#include "core/daw_staging/daw_export.h"
#include "core/playback/playback_manager.h"

namespace quillmar::nle_commands {

inline constexpr std::string_view NLE_INVALID_SOURCE = "请选择一个有效音频文件。";
inline constexpr std::string_view NLE_UNSUPPORTED_SOURCE = "当前文件格式暂不支持导入视频剪辑软件。";
inline constexpr std::string_view NLE_NO_FRAME_INFO = "无法读取 NLE 兼容 WAV 的采样率或长度。";
inline constexpr std::string_view NLE_DEFAULT_FILE_NAME = "Quillmar Audio.wav";

struct PreparedNleAudio {
  std::string source_path{};
  std::string rendered_path{};   // empty: the render used the source unchanged
  std::string converted_path{};  // the conversion, or the staged copy when staging moved it
  std::string imported_path{};   // the staged WAV
  std::uint64_t total_frames = 0;
  std::uint32_t sample_rate = 0;
};

// The render of the options' region, channels, speed and fades (whole file, all channels,
// normal speed, 3 ms linear fades where they say nothing), converted to WAV when the
// render kept the source, rewritten to the export settings and staged.
Result<PreparedNleAudio> prepare_nle_audio(std::string_view source_path, const NleImportOptionsDto& options,
                                           const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                           const std::optional<daw_export::DawExportSettingsDto>& export_settings);

// What the route captures for one file.
struct NleImportInput {
  std::optional<NleImportOptionsDto> options{};
  std::string source_path{};
  std::optional<daw_export::DawExportSettingsDto> export_settings{};
  std::shared_ptr<PremiereBridge> bridge{};  // Premiere and Audition
  std::optional<playback_engine::PlaybackDecodedSnapshot> snapshot{};
};

Result<NleImportDto> import_to_premiere(const NleImportInput& input);
Result<NleImportDto> import_to_audition(const NleImportInput& input);
Result<NleImportDto> import_to_resolve(const NleImportInput& input);

// Audition's start sample: a signed decimal 64-bit number of at least 0.
std::optional<std::int64_t> audition_start_sample(const std::optional<std::string>& position_ticks);

// A panel's answer as the file's record (its error, message or `failure` text when not ok).
Result<NleImportDto> nle_import_answer(const PreparedNleAudio& prepared, const PremiereBridgeResponse& answer,
                                       std::string_view default_message, std::string_view failure);
Result<NleImportDto> nle_import_answer(const PreparedNleAudio& prepared, const ResolveCompanionResponse& answer);

}  // namespace quillmar::nle_commands
