/*
 * Fits a sound to a session by giving the shared conversion this route's own cache folder and
 * error texts, and guesses a session's rate by letting the files of a folder vote. Neither
 * function keeps state between calls.
 */
#include "core/protools/protools_audio.h"

#include <map>

namespace quillmar::protools_audio {

namespace fs = std::filesystem;

namespace {

constexpr audio_file_utils::SessionConversionTexts kProToolsConversionTexts{
    kProToolsImportTempFolder, "创建 Pro Tools 转换缓存失败：{}", "转换为 Pro Tools 兼容 WAV 失败：{}",
    "转换为 Pro Tools Session 采样率失败：{}"};

}  // namespace

Result<std::optional<fs::path>> convert_for_protools_session_if_needed(const fs::path& source,
                                                                       std::optional<std::uint32_t> session_rate) {
  return audio_file_utils::convert_for_session_if_needed(source, session_rate, kProToolsConversionTexts);
}

std::optional<std::uint32_t> infer_audio_dir_sample_rate(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return std::nullopt;
  std::map<std::uint32_t, std::size_t> counts;
  std::size_t counted = 0;
  // Only files with a readable header count towards the limit, so other entries are passed over
  // without using it up. A listing that fails midway ends the loop, and the files counted so far
  // still decide.
  for (auto it = entries; it != fs::directory_iterator() && counted < kRateInferenceFileLimit; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const auto info = audio_frame_info(it->path());
    if (!info) continue;
    ++counts[info->sample_rate];
    ++counted;
  }
  std::optional<std::uint32_t> best;
  std::size_t best_count = 0;
  for (const auto& [rate, count] : counts) {  // ascending rates: the lowest wins a tie
    if (count > best_count) {
      best = rate;
      best_count = count;
    }
  }
  return best;
}

}  // namespace quillmar::protools_audio
