#pragma once
// What a sound needs before an editing application takes it: a WAV copy of anything that
// is not WAV, and a copy at the session's sample rate. Copies are cached in the temporary
// folder "quillmar_daw_import" under a name made of the source's path hash, size and
// modification time, so an unchanged source is converted once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.h"

namespace quillmar::audio_file_utils {

inline constexpr std::string_view kDawImportTempFolder = "quillmar_daw_import";

// The 64-bit FNV-1a of the path's text (UTF-8, invalid sequences replaced) as 16
// lower-case hex digits.
std::string stable_path_hash16(const std::filesystem::path& path);

struct FrameInfo {
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const FrameInfo&) const = default;
};

// The text of a failed header read: the cause as system_errors says it.
std::string frame_info_error_text(const std::error_code& error);

// Frames, rate and channels from the header of a RIFF/WAVE file ("fmt " before "data";
// frames from the declared data size, samples of 12 or 20 bits in whole bytes), or what
// stopped the read. Reads the headers only; whatever the file's name.
Result<FrameInfo> wav_frame_info(const std::filesystem::path& path);

// wav_frame_info of a .wav/.wave/.bwf file (letter case ignored); none for any other
// name and for anything the reader refuses.
std::optional<FrameInfo> audio_frame_info(const std::filesystem::path& path);

// None: use the source unchanged (a WAV-family file). Otherwise the cached or new 24-bit
// WAV copy: "创建 DAW 转换缓存失败：{}", "转换为 DAW 兼容 WAV 失败：{}".
Result<std::optional<std::filesystem::path>> convert_for_daw_if_needed(const std::filesystem::path& source);

// As above, then a copy at `session_rate` when the file's rate differs:
// "转换为 DAW Session 采样率失败：{}".
Result<std::optional<std::filesystem::path>> convert_for_daw_session_if_needed(const std::filesystem::path& source,
                                                                               std::optional<std::uint32_t> session_rate);

// The cache folder and error texts of one family of transfer conversions (each with one
// "{}" for the cause).
struct SessionConversionTexts {
  std::string_view folder;
  std::string_view cache_failed;
  std::string_view wav_failed;
  std::string_view rate_failed;
};

// The conversions above into the given folder with the given texts; the resampled copy is
// named after `source` with the path hash, size and time of the WAV it is made from. A
// file whose rate cannot be read (an RF64) is never resampled.
Result<std::optional<std::filesystem::path>> convert_for_session_if_needed(const std::filesystem::path& source,
                                                                           std::optional<std::uint32_t> session_rate,
                                                                           const SessionConversionTexts& texts);

}  // namespace quillmar::audio_file_utils
