#pragma once
// Audio fitted to an open Pro Tools session before it is copied into the session's audio
// folder: a WAV copy of anything else, then a copy at the session's rate, both kept in the
// temporary folder "quillmar_pt_import" under names made of the source's path hash, size
// and modification time, so that an unchanged sound is converted once. And the session's
// rate guessed from the WAV files already in its audio folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/audio/audio_file_utils.h"
#include "core/audio/transfer_conversion.h"
#include "core/base/result.h"

namespace quillmar::protools_audio {

inline constexpr std::string_view kProToolsImportTempFolder = "quillmar_pt_import";
// At most this many readable files are counted by the rate guess.
inline constexpr std::size_t kRateInferenceFileLimit = 256;

// Shared with the conversions for the other editing applications.
using audio_file_utils::audio_frame_info;
using audio_file_utils::frame_info_error_text;
using audio_file_utils::FrameInfo;
using audio_file_utils::stable_path_hash16;
using audio_file_utils::utf8_or_none;
using audio_file_utils::wav_frame_info;

// Nothing: send the source as it is. Otherwise the cached or new copy to send.
// "创建 Pro Tools 转换缓存失败：{}", "转换为 Pro Tools 兼容 WAV 失败：{}",
// "转换为 Pro Tools Session 采样率失败：{}".
Result<std::optional<std::filesystem::path>> convert_for_protools_session_if_needed(
    const std::filesystem::path& source, std::optional<std::uint32_t> session_rate);

// The rate most of the folder's WAV files have (the lowest among equals), reading headers
// only; nothing when the folder cannot be listed or holds no readable WAV.
std::optional<std::uint32_t> infer_audio_dir_sample_rate(const std::filesystem::path& folder);

}  // namespace quillmar::protools_audio
