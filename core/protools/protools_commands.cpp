// The Apple Events route's work on one file: checks, permission, the audio fitted to the
// session and copied into its audio folder, then the spot.
#include "core/protools/protools_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/audio/audio_file_utils.h"
#include "core/audio/renders.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/protools/protools_audio.h"
#include "core/protools/protools_session.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::protools_commands {

namespace fs = std::filesystem;

namespace {

// First sample position that no longer fits the signed 32-bit fields of the spot: 2147483648 is
// refused, 2147483647 still passes.
constexpr std::int64_t k32BitLimit = std::int64_t{1} << 31;

std::optional<std::string> utf8_stem(const fs::path& path) { return protools_audio::utf8_or_none(path.stem().native()); }

// Casting a double outside the range of int64 is undefined, so NaN becomes 0 and large values stop
// at the maximum. The maximum itself rounds up to 2^63 as a double, hence the test with >= and not
// >. There is no lower guard: callers pass values already raised to at least 0.
std::int64_t saturating_sample(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(value);
}

// Guards g_copy, which may be replaced while transfers run on other threads.
std::mutex g_copy_mutex;
ProToolsFileCopy g_copy;

// `from` copied into a hidden file beside the visible name in `folder` (by the test's copy
// when one is set) and synced: Pro Tools may take a file the moment it shows, so it shows
// only whole.
Result<audio_file_utils::HiddenOutput> copied_hidden(const fs::path& from, const fs::path& folder,
                                                     std::string_view visible) {
  ProToolsFileCopy copy;
  {
    // The function is taken out under the lock and called after it is released, so a long copy
    // neither blocks set_protools_file_copy nor deadlocks if it calls it.
    std::lock_guard lock(g_copy_mutex);
    copy = g_copy;
  }
  auto hidden = audio_file_utils::HiddenOutput::create(folder, visible, audio_file_utils::kTransferCopyLabel);
  if (!hidden) return err(std::move(hidden.error()));
  Result<void> done;
  if (copy) {
    done = copy(from, hidden->path());
  } else {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    // errno is read only when the open failed; copy_file_contents returns its own error number,
    // with 0 for success.
    const int copied = in.valid() ? audio_file_utils::copy_file_contents(in.get(), hidden->fd()) : errno;
    if (copied != 0) done = err(system_errors::errno_text(copied));
  }
  // Nothing is published before finish has succeeded. Both callers give the file its visible name
  // only after this function returns without an error.
  if (done) done = hidden->finish();
  if (!done) return err(std::move(done.error()));
  return hidden;
}

// Copies `from` onto a name nobody holds yet: the finished copy takes it by a rename that
// never replaces, so a file Pro Tools or another transfer took meanwhile is never
// overwritten. A taken name moves on to the next free one.
Result<fs::path> copy_exclusively(const fs::path& from, const fs::path& folder, std::string_view name) {
  auto hidden = copied_hidden(from, folder, name);
  if (!hidden) return err(std::move(hidden.error()));
  return hidden->publish(audio_file_utils::OutputFileName::of(name));
}

// Copies into `target` unless it is taken by then; false when it is.
Result<bool> copy_to_exact(const fs::path& from, const fs::path& target) {
  auto hidden = copied_hidden(from, target.parent_path(), target.filename().native());
  if (!hidden) return err(std::move(hidden.error()));
  return hidden->publish_as(target);
}

// Takes back the channel files one attempt has already published. Errors are ignored, since the
// caller is either reporting an earlier failure or moving on to other names.
void remove_all_of(const std::vector<ProToolsAppleEventSource>& written) {
  for (const auto& source : written) {
    std::error_code ec;
    fs::remove(source.path, ec);
  }
}

// Names one attempt for the whole channel set. With base "Kick" and ext "wav", two channels give
// "Kick.L.wav" and "Kick.R.wav", and attempt 2 gives "Kick 2.L.wav"; four channels give
// "Kick.CH1.wav" to "Kick.CH4.wav". The suffix is also handed to the length limit, so that
// shortening a long base cannot cut off the mark that tells the channels apart.
std::vector<fs::path> channel_destinations(const fs::path& audio_dir, const std::string& base, const std::string& ext,
                                           std::uint32_t channels, int attempt) {
  const std::string attempt_base = attempt == 1 ? base : fmt::format("{} {}", base, attempt);
  std::vector<fs::path> paths;
  for (std::uint32_t s = 1; s <= channels; ++s) {
    const std::string suffix = channels == 2 ? (s == 1 ? ".L" : ".R") : fmt::format(".CH{}", s);
    paths.push_back(audio_dir /
                    limit_protools_destination_file_name(fmt::format("{}{}.{}", attempt_base, suffix, ext), suffix));
  }
  return paths;
}

}  // namespace

void set_protools_file_copy(ProToolsFileCopy copy) {
  std::lock_guard lock(g_copy_mutex);
  g_copy = std::move(copy);
}

// No selection and an empty one both come out empty, which fit_to_session takes as keeping the
// file's channels. Sorting must come first because unique drops only neighbouring repeats: {2, 0,
// 2} becomes {0, 2}.
std::vector<std::uint64_t> normalize_channel_indices(const std::optional<std::vector<std::uint64_t>>& indices) {
  if (!indices) return {};
  std::vector<std::uint64_t> out = *indices;
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Indices count from 0 and labels from 1, so {0, 2} reads "CH1, CH3".
std::string selected_channel_label(const std::vector<std::uint64_t>& indices) {
  std::vector<std::string> labels;
  for (auto index : indices) labels.push_back(fmt::format("CH{}", index + 1));
  return fmt::format("{}", fmt::join(labels, ", "));
}

std::string channel_file_suffix(const std::vector<std::uint64_t>& indices) {
  if (indices.empty()) return {};
  std::string label = selected_channel_label(indices);
  std::string out = "_";
  for (std::size_t i = 0; i < label.size(); ++i) {
    // Each ", " of the label becomes one underscore; the extra step skips the space, so "CH1, CH3"
    // ends as "_CH1_CH3".
    if (label.compare(i, 2, ", ") == 0) {
      out.push_back('_');
      ++i;
    } else {
      out.push_back(label[i]);
    }
  }
  return out;
}

// Writes a new file on each call and leaves its removal to the caller:
// prepare_protools_apple_event_sources deletes each mono file once its copy has been tried. A stem
// that is not UTF-8, or that is empty after sanitizing, is replaced by the default name.
Result<fs::path> create_protools_channel_subset(const fs::path& source, const std::vector<std::uint64_t>& indices) {
  const fs::path folder = path_utils::quillmar_temp_subdir(protools_audio::kProToolsImportTempFolder);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建 Pro Tools 转换缓存失败：{}", system_errors::error_text(ec)));
  std::string base = path_utils::sanitize_file_stem(utf8_stem(source).value_or(std::string(kDefaultBaseName)));
  if (base.empty()) base = std::string(kDefaultBaseName);
  // The name pattern below brings its own underscore, so the leading one of the suffix goes:
  // "Kick" with {0, 1} gives "Kick_CH1_CH2.wav".
  std::string suffix = channel_file_suffix(indices);
  while (!suffix.empty() && suffix.front() == '_') suffix.erase(suffix.begin());
  auto free = audio_file_utils::unique_destination_path(folder, fmt::format("{}_{}.wav", base, suffix));
  if (!free) return err(fmt::format("生成选中通道 WAV 失败：{}", free.error()));
  const fs::path target = std::move(*free);
  if (auto made = audio_convert::create_channel_subset_wav(source, target, indices); !made) {
    return err(fmt::format("生成选中通道 WAV 失败：{}", made.error()));
  }
  return target;
}

// Turns seconds into samples at the given rate, which must be that of the file being spotted. No
// region is a valid answer and is returned before the length is checked, so a file of unknown
// length fails here only when a region was asked for.
Result<std::optional<std::pair<std::int32_t, std::int32_t>>> protools_source_region_samples(
    const std::optional<std::pair<double, double>>& region, std::uint32_t rate, std::int64_t total_frames) {
  using Samples = std::optional<std::pair<std::int32_t, std::int32_t>>;
  if (!region) return Samples{};
  const auto [start_s, end_s] = *region;
  if (!std::isfinite(start_s) || !std::isfinite(end_s)) return err(std::string("Pro Tools 源选区时间无效。"));
  if (start_s >= end_s) return err(std::string("Pro Tools 源选区结束时间必须大于开始时间。"));
  if (total_frames <= 0 || rate == 0) return err(std::string("无法读取音频长度，不能按源选区 Spot 到时间线。"));
  // The start rounds down and the stop rounds up, so that no partly selected sample is lost. At
  // 48000, 0.10001 s to 0.20001 s is 4800.48 to 9600.48 and becomes 4800 to 9601. Negative times
  // count as 0, and both ends are held within the file.
  const std::int64_t start =
      std::clamp<std::int64_t>(saturating_sample(std::floor(std::max(start_s, 0.0) * rate)), 0, total_frames);
  const std::int64_t stop =
      std::clamp<std::int64_t>(saturating_sample(std::ceil(std::max(end_s, 0.0) * rate)), 0, total_frames);
  // Catches a region wholly outside the file: past the end both ends clamp to total_frames, before
  // the beginning both become 0.
  if (start >= stop) return err(std::string("Pro Tools 源选区超出音频范围。"));
  if (start >= k32BitLimit) {
    return err(fmt::format("Pro Tools Spot {} 超出 32-bit 样本位置范围：{}", "source_region_start_sample", start));
  }
  if (stop >= k32BitLimit) {
    return err(fmt::format("Pro Tools Spot {} 超出 32-bit 样本位置范围：{}", "source_region_stop_sample", stop));
  }
  return Samples{std::pair(static_cast<std::int32_t>(start), static_cast<std::int32_t>(stop))};
}

std::string truncate_utf8_bytes(std::string_view text, std::size_t limit) {
  return std::string(utf8::prefix_within(text, limit));
}

// Keeps a name within the byte limit by shortening the stem alone, as long as suffix and extension
// leave room for one. Names that already fit are returned unchanged, so the suffix must already be
// part of the name passed in.
std::string limit_protools_destination_file_name(std::string_view name, std::string_view suffix) {
  if (name.size() <= kDestinationNameLimit) return std::string(name);
  const fs::path path{std::string(name)};
  std::string stem = utf8_stem(path).value_or(std::string(name));
  const std::string ext = path.extension().native();
  const std::string tail = ext.size() > 1 ? fmt::format("{}{}", suffix, ext) : std::string(suffix);
  // The suffix is taken off the stem because it returns with the tail; otherwise it would appear
  // twice or be cut in half.
  if (!suffix.empty() && stem.ends_with(suffix)) stem.resize(stem.size() - suffix.size());
  if (tail.size() < kDestinationNameLimit) {
    // The limit counts bytes, not characters. A tail of ".L.wav" takes 6 of the 120 and leaves 114
    // for the stem. Trailing spaces, dots, dashes and underscores left by the cut are then
    // dropped, and a stem that vanishes gives way to the default name.
    std::string cut = truncate_utf8_bytes(stem, kDestinationNameLimit - tail.size());
    while (!cut.empty() && (std::string_view(" \t\r\n.-_").find(cut.back()) != std::string_view::npos)) cut.pop_back();
    if (cut.empty()) cut = std::string(kDefaultBaseName);
    return cut + tail;
  }
  return truncate_utf8_bytes(name, kDestinationNameLimit);
}

Result<std::string> protools_destination_file_name(const fs::path& source, const fs::path& current, bool derived,
                                                   const std::vector<std::uint64_t>& indices) {
  // A derived file lies in the temporary folder under a working name, so the visible name is built
  // from the original source and the chosen channels. Channels {0, 1} of "Kick.aif" arrive as
  // "Kick_CH1_CH2.wav".
  if (derived) {
    std::string base;
    if (auto stem = utf8_stem(source)) base = path_utils::sanitize_file_stem(*stem);
    if (text::trim_unicode_white_space(base).empty()) base = std::string(kDefaultBaseName);
    const std::string suffix = channel_file_suffix(indices);
    return limit_protools_destination_file_name(fmt::format("{}{}.wav", base, suffix), suffix);
  }
  const std::string name = current.filename().native();
  if (!utf8::is_valid(name) || text::trim_unicode_white_space(name).empty()) {
    return err(std::string("无法识别音频文件名。"));
  }
  return limit_protools_destination_file_name(name, "");
}

// Publishes the audio under names that were free, as one file for mono and one mono file per
// channel otherwise. A multichannel set is all or nothing: the files share one attempt number, and
// an error or a lost name removes those already written.
Result<std::vector<ProToolsAppleEventSource>> prepare_protools_apple_event_sources(const fs::path& current,
                                                                                   const fs::path& audio_dir,
                                                                                   std::string_view destination_name,
                                                                                   std::uint32_t channels) {
  if (channels == 0) return err(std::string("Pro Tools Spot 音频声道数无效：0。"));
  // The stream number is a signed 16-bit field counted from 1, so 32767 is the last channel it can
  // hold.
  if (channels > 32767) return err(fmt::format("Pro Tools Spot 音频声道数超出 short 范围：{}。", channels));
  if (channels == 1) {
    auto planned_free = audio_file_utils::unique_destination_path(audio_dir, destination_name);
    if (!planned_free) return err(fmt::format("复制到 Pro Tools Audio Files 失败：{}", planned_free.error()));
    const fs::path planned = std::move(*planned_free);
    if (daw_export::same_path_components(current, planned)) return std::vector{ProToolsAppleEventSource{planned, 1}};
    auto copied = copy_exclusively(current, audio_dir, destination_name);
    if (!copied) return err(fmt::format("复制到 Pro Tools Audio Files 失败：{}", copied.error()));
    return std::vector{ProToolsAppleEventSource{*copied, 1}};
  }
  const fs::path name{std::string(destination_name)};
  std::string base = utf8_stem(name).value_or("");
  if (text::trim_unicode_white_space(base).empty()) base = std::string(kDefaultBaseName);
  std::string ext = name.extension().native();
  // The extension is kept without its dot because channel_destinations adds one. An empty
  // extension, a lone dot or invalid UTF-8 falls back to "wav".
  ext = ext.size() > 1 && utf8::is_valid(ext) ? ext.substr(1) : std::string("wav");
  for (int attempt = 1; attempt < 1000; ++attempt) {
    const auto paths = channel_destinations(audio_dir, base, ext, channels, attempt);
    // All names are looked at before any audio is written, which spares the work when one is
    // taken. symlink_status does not follow links, so a dangling link also counts as taken.
    if (std::ranges::any_of(paths, [](const fs::path& p) {
          std::error_code ec;
          return fs::exists(fs::symlink_status(p, ec));
        })) {
      continue;
    }
    std::vector<ProToolsAppleEventSource> written;
    bool taken = false;
    for (std::uint32_t c = 0; c < channels && !taken; ++c) {
      auto mono = create_protools_channel_subset(current, {c});
      if (!mono) {
        remove_all_of(written);
        return err(std::move(mono.error()));
      }
      // The earlier look is no reservation, so the publish itself decides. If "Kick.R.wav" appears
      // after "Kick.L.wav" was written, the left file is removed and the set starts again as "Kick
      // 2".
      auto copied = copy_to_exact(*mono, paths[c]);
      std::error_code ec;
      // The mono file in the temporary folder goes whether or not the copy succeeded, before
      // either outcome is handled.
      fs::remove(*mono, ec);
      if (!copied) {
        remove_all_of(written);
        return err(fmt::format("复制 Pro Tools 第 {} 声道到 Audio Files 失败：{}", c + 1, copied.error()));
      }
      if (!*copied) {
        taken = true;  // someone took a name meanwhile: the whole set moves on
        remove_all_of(written);
        break;
      }
      written.push_back({paths[c], static_cast<std::int16_t>(c + 1)});
    }
    if (!taken) return written;
  }
  return err(std::string("无法为 Pro Tools 多声道导入生成唯一文件名。"));
}

}  // namespace quillmar::protools_commands
