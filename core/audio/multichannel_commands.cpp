/*
 * Recognises mono stems by their file names and interleaves them into one WAV. The two ordering
 * functions work on names alone and share parse_stem_path, whose channel index is the sort key.
 * The combining function neither sorts nor checks names: it takes the paths in the order given, so
 * a caller wanting channel order must order them first. It decodes every stem into memory before
 * writing, and the output appears under its public name only after it has been written completely.
 */
#include "core/audio/multichannel_commands.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::multichannel_commands {

namespace {

struct StemEntry {
  Stem stem;
  std::size_t position = 0;
};

}  // namespace

std::optional<Stem> parse_stem_path(const std::filesystem::path& path) {
  // stem() drops the real extension, so "Rain.LFE.wav" leaves "Rain.LFE", which splits into base
  // "Rain" and code "lfe", channel 3.
  const std::string raw = path.stem().native();
  if (raw.empty() || !utf8::is_valid(raw)) return std::nullopt;
  const std::string_view name = text::trim_unicode_white_space(raw);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string code = text::ascii_lowercase(name.substr(dot + 1));
  const auto found = std::find(kChannelCodes.begin(), kChannelCodes.end(), code);
  if (code.empty() || found == kChannelCodes.end()) return std::nullopt;
  const std::string_view base = text::trim_unicode_white_space(name.substr(0, dot));
  // A name such as ".L.wav" has a code but no base to group by.
  if (base.empty()) return std::nullopt;
  return Stem{std::string(base), static_cast<std::size_t>(found - kChannelCodes.begin())};
}

std::optional<std::vector<std::string>> ordered_multichannel_paths(const std::vector<std::string>& paths) {
  if (paths.size() < 2) return std::nullopt;
  std::vector<StemEntry> entries;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto stem = parse_stem_path(paths[i]);
    if (!stem) return std::nullopt;
    // Comparing with the first entry is enough to prove that all share one base. Case counts here,
    // unlike in the channel code.
    if (!entries.empty() && stem->base != entries.front().stem.base) return std::nullopt;
    entries.push_back({std::move(*stem), i});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StemEntry& a, const StemEntry& b) { return a.stem.channel < b.stem.channel; });
  std::vector<std::string> ordered;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // After sorting, two stems of one channel are neighbours, so this comparison finds every
    // duplicate. "lfe" and "lfe1" have different indices and do not clash.
    if (i > 0 && entries[i].stem.channel == entries[i - 1].stem.channel) return std::nullopt;
    // `position` leads back to the caller's own string, which is returned unchanged.
    ordered.push_back(paths[entries[i].position]);
  }
  return ordered;
}

std::optional<std::vector<std::string>> ordered_multichannel_paths_for_target(const std::string& selected,
                                                                              const std::vector<std::string>& candidates) {
  const std::filesystem::path selected_path(selected);
  const auto stem = parse_stem_path(selected_path);
  if (!stem) return std::nullopt;
  // The selected path goes in first and is skipped among the candidates; otherwise it would count
  // as a duplicate of its own channel.
  std::vector<std::string> set{selected};
  for (const std::string& candidate : candidates) {
    if (candidate == selected) continue;
    const std::filesystem::path path(candidate);
    if (path.parent_path() != selected_path.parent_path()) continue;
    const auto other = parse_stem_path(path);
    if (other && other->base == stem->base) set.push_back(candidate);
  }
  // The final checks happen there: a stem without partners gives nothing, and so does a folder
  // holding both Rain.L.wav and Rain.L.flac, since channel 0 appears twice.
  return ordered_multichannel_paths(set);
}

Result<std::string> create_multichannel_temp(std::vector<std::string> paths) {
  if (paths.size() < 2) return err("请至少选择两个单声道文件。");
  std::vector<audio_convert::DecodedAudio> stems;
  std::vector<std::filesystem::path> sources;
  for (const std::string& text : paths) {
    const std::string trimmed(text::trim_unicode_white_space(text));
    const std::filesystem::path path(trimmed);
    std::error_code ec;
    if (trimmed.empty() || !std::filesystem::is_regular_file(path, ec)) return err(fmt::format("分轨文件不存在：{}", trimmed));
    if (!import_commands::is_supported_audio(path)) return err(fmt::format("分轨格式暂不支持：{}", trimmed));
    auto decoded = audio_convert::decode_to_f32_interleaved(path);
    if (!decoded) return err(fmt::format("解码分轨失败（{}）：{}", trimmed, decoded.error()));
    // With one channel per file, the sample count is also the frame count, which the length and
    // interleaving steps below rely on.
    if (decoded->channels != 1) {
      return err(fmt::format("分轨必须是单声道文件（{} 检测到 {} 声道）", trimmed, decoded->channels));
    }
    stems.push_back(std::move(*decoded));
    sources.push_back(path);
  }
  const std::uint32_t rate = stems.front().sample_rate;
  std::size_t frames = stems.front().samples.size();
  for (const auto& stem : stems) {
    if (stem.sample_rate != rate) return err("分轨采样率不一致，无法生成多声道预览。");
    // The shortest stem sets the length, so the interleaving never reads past an end: 48000 and
    // 47900 samples give 47900 frames.
    frames = std::min(frames, stem.samples.size());
  }
  if (frames == 0) return err("分轨没有可播放的采样数据。");
  // The writer takes the channel count as 16 bits, and the cast below would otherwise cut it off.
  if (stems.size() > 0xFFFF) return err("写入多声道临时文件失败：too many stems");
  const std::size_t channels = stems.size();
  std::vector<float> interleaved(frames * channels);
  for (std::size_t f = 0; f < frames; ++f) {
    // Each frame holds one sample per stem in path order: with six stems, frame 2 of stem 1 lands
    // at 2 * 6 + 1 = 13.
    for (std::size_t k = 0; k < channels; ++k) interleaved[f * channels + k] = stems[k].samples[f];
  }
  const std::filesystem::path folder = path_utils::quillmar_temp_subdir(kMultichannelTempFolder);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that already exists is not an error here.
  if (ec) return err(fmt::format("创建多声道临时目录失败：{}", system_errors::error_text(ec)));
  const audio_file_utils::OutputFileName file_name{audio_file_utils::clean_file_stem(sources.front()), " Multichannel",
                                                   ".wav"};
  // Written under a private name; the free public name is claimed by a no-replace rename.
  const std::filesystem::path staged = audio_convert::temporary_output_path(folder / file_name.whole());
  auto written = audio_convert::write_wav(staged, interleaved, rate, static_cast<std::uint16_t>(channels));
  if (written) {
    auto published = audio_file_utils::publish_to_unique_destination(staged, folder, file_name);
    if (published) return utf8::to_valid(published->native());
    // A failed publish is folded into the write result, so both failures share the removal and the
    // message below.
    written = err(published.error());
  }
  // The result of the removal is ignored, so the caller gets the write or publish error itself.
  std::filesystem::remove(staged, ec);
  return err(fmt::format("写入多声道临时文件失败：{}", written.error()));
}

}  // namespace quillmar::multichannel_commands
