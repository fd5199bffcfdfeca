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

#include "core/base/result.h"

namespace quillmar::audio_file_utils {

inline constexpr std::string_view kDawImportTempFolder = "quillmar_daw_import";

// The 64-bit FNV-1a of the path's text (UTF-8, invalid sequences replaced) as 16
// lower-case hex digits.
std::string stable_path_hash16(const std::filesystem::path& path);

struct FrameInfo {
  std::uint64_t frames = 0;
  std::uint32_t sample_rate = 0;
  bool operator==(const FrameInfo&) const = default;
};

// Frames and rate from the header of a .wav/.wave/.bwf RIFF file ("fmt " before "data");
// none for anything else or anything unreadable.
std::optional<FrameInfo> audio_frame_info(const std::filesystem::path& path);

// None: use the source unchanged (a WAV-family file). Otherwise the cached or new 24-bit
// WAV copy: "创建 DAW 转换缓存失败：{}", "转换为 DAW 兼容 WAV 失败：{}".
Result<std::optional<std::filesystem::path>> convert_for_daw_if_needed(const std::filesystem::path& source);

// As above, then a copy at `session_rate` when the file's rate differs:
// "转换为 DAW Session 采样率失败：{}".
Result<std::optional<std::filesystem::path>> convert_for_daw_session_if_needed(const std::filesystem::path& source,
                                                                               std::optional<std::uint32_t> session_rate);

}  // namespace quillmar::audio_file_utils
