/*
 * Turns one audio file into a downmixed WAV in a temporary folder and reports where it went. The
 * three public commands share one routine and differ in their messages, render function and name
 * suffix. That routine checks the source and channel list before it creates anything, renders to a
 * staged file, then publishes it under a free name. Failures after rendering starts remove the
 * staged file and come back as user-facing text.
 */
#include "core/audio/audio_downmix_commands.h"

#include <algorithm>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/renders.h"
#include "core/audio/wav_writer.h"
#include "core/base/numbers.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::audio_downmix_commands {

namespace {

using Render = Result<void> (*)(const std::filesystem::path&, const std::filesystem::path&,
                                std::span<const std::uint64_t>);

// The texts and render of one command.
struct Command {
  std::string_view unsupported;   // the extension is not audio
  std::string_view folder_error;  // the temporary folder cannot be made ("{}": why)
  std::string_view failed;        // the render failed ("{}": why)
  // Receives the source, the staged output path and the normalized channels. An empty channel list
  // means the request named none.
  Render render;
};

constexpr Command kMidSide{"当前文件格式暂不支持 MS 解码。", "创建 MS 解码临时目录失败：{}", "MS 解码失败：{}",
                           audio_convert::create_ms_decode_wav};
constexpr Command kMono{"当前文件格式暂不支持合并为单声道。", "创建单声道合并临时目录失败：{}",
                        "合并为单声道失败：{}", audio_convert::create_mono_downmix_wav};
constexpr Command kStereo{"当前文件格式暂不支持合并为立体声。", "创建立体声合并临时目录失败：{}",
                          "合并为立体声失败：{}", audio_convert::create_stereo_downmix_wav};

// The first two kinds fix the name suffix at once; the third needs the channel selection and
// perhaps the file header to settle it.
enum class Suffix { MidSide, Mono, StereoOrDualMono };

Result<DownmixTempResult> run(const Command& command, Suffix suffix_kind, std::string_view source_path,
                              const std::optional<std::vector<std::uint64_t>>& requested) {
  const std::string trimmed(text::trim_unicode_white_space(source_path));
  const std::filesystem::path source(trimmed);
  std::error_code ec;
  // The error_code overload does not throw: a missing path, a folder or a failed query all count
  // as no valid file.
  if (trimmed.empty() || !std::filesystem::is_regular_file(source, ec)) return err("请选择一个有效音频文件。");
  if (!import_commands::is_supported_audio(source)) return err(std::string(command.unsupported));
  auto channels = normalize_channel_indices(requested);
  if (!channels) return err(user_text::fill(command.failed, {channels.error()}));

  const std::filesystem::path folder = path_utils::quillmar_temp_subdir(kDownmixTempFolder);
  // A folder that already exists is not an error, so repeated requests pass here.
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(user_text::fill(command.folder_error, {system_errors::error_text(ec)}));

  std::string_view suffix = suffix_kind == Suffix::MidSide ? "MS Decode" : "Mono";
  if (suffix_kind == Suffix::StereoOrDualMono) {
    auto header = audio_convert::probe_audio_header(source);
    if (!header) return err(header.error());
    // The suffix follows the number of channels used. Selecting only index 2, or selecting nothing
    // for a one-channel file, gives "Dual Mono"; indices 0 and 1, or nothing for a two-channel
    // file, give "Stereo". Repeats are already gone, so 1 and 1 count as one channel.
    const bool dual_mono = channels->size() == 1 || (channels->empty() && header->channels == 1);
    suffix = dual_mono ? "Dual Mono" : "Stereo";
  }
  const std::string file_name = downmix_file_name(source, suffix);

  // The render finishes into a private name; the free public name is claimed only by the
  // final no-replace rename, so concurrent requests never share or overwrite a file.
  const std::filesystem::path staged = audio_convert::temporary_output_path(folder / file_name);
  if (auto rendered = command.render(source, staged, *channels); !rendered) {
    // Clears a partly written render. The error_code overload keeps a failed removal from
    // throwing, so the render's own error is the one reported.
    std::filesystem::remove(staged, ec);
    return err(user_text::fill(command.failed, {rendered.error()}));
  }
  // What the downmix is stays in a long name; the stem gives way.
  const audio_file_utils::OutputFileName output{audio_file_utils::clean_file_stem(source),
                                                fmt::format(" Downmix {}", suffix), ".wav"};
  auto published = audio_file_utils::publish_to_unique_destination(staged, folder, output);
  if (!published) {
    std::filesystem::remove(staged, ec);
    return err(user_text::fill(command.failed, {published.error()}));
  }
  // Publishing may settle on another name than `file_name` when that one is taken or too long, so
  // the name is read back from the published path. A name that is not valid UTF-8 or is blank
  // falls back to the planned one.
  std::string written_name = published->filename().native();
  if (!utf8::is_valid(written_name) || text::trim_unicode_white_space(written_name).empty()) written_name = file_name;
  return DownmixTempResult{
      .output_path = utf8::to_valid(published->native()),
      .file_name = std::move(written_name),
      .source_path = utf8::to_valid(trimmed),
      .channel_indices = std::move(*channels),
  };
}

}  // namespace

Result<std::vector<std::uint64_t>> normalize_channel_indices(const std::optional<std::vector<std::uint64_t>>& channels) {
  std::vector<std::uint64_t> kept;
  // No list and an empty list give the same empty result, which callers read as no selection.
  if (!channels) return kept;
  for (std::uint64_t index : *channels) {
    // Indices count from 0 but the message counts from 1, so index 0 is CH1 and the first refused
    // index equals the limit. The saturating add keeps the largest 64-bit index from wrapping
    // round to CH0. One bad index refuses the whole request.
    if (index >= kMaxRequestChannels) {
      return err(fmt::format("选择的 CH{} 超出可选声道范围（CH1–CH{}）。", numbers::saturating_add(index, std::uint64_t{1}),
                             kMaxRequestChannels));
    }
    // Repeats are dropped and first-seen order is kept: 2, 0, 2 becomes 2, 0.
    if (std::find(kept.begin(), kept.end(), index) == kept.end()) kept.push_back(index);
  }
  return kept;
}

// Must match the name parts `run` hands to publishing. A cleaned stem "Rain" with suffix "Mono"
// gives "Rain Downmix Mono.wav".
std::string downmix_file_name(const std::filesystem::path& source, std::string_view suffix) {
  return fmt::format("{} Downmix {}.wav", audio_file_utils::clean_file_stem(source), suffix);
}

Result<DownmixTempResult> create_ms_decode_temp(std::string_view source_path,
                                                const std::optional<std::vector<std::uint64_t>>& channels) {
  return run(kMidSide, Suffix::MidSide, source_path, channels);
}

Result<DownmixTempResult> create_mono_downmix_temp(std::string_view source_path,
                                                   const std::optional<std::vector<std::uint64_t>>& channels) {
  return run(kMono, Suffix::Mono, source_path, channels);
}

Result<DownmixTempResult> create_stereo_downmix_temp(std::string_view source_path,
                                                     const std::optional<std::vector<std::uint64_t>>& channels) {
  return run(kStereo, Suffix::StereoOrDualMono, source_path, channels);
}

}  // namespace quillmar::audio_downmix_commands
