/*
 * Supports an import into a track before and after the command itself. Beforehand,
 * match_import_channels_to_track supplies a file with the track's channel count, writing a
 * converted copy when needed and recording it in the caller's list, which cleanup_temp_paths later
 * deletes. Afterwards, cropped_clip_info describes clips over the imported files and
 * created_clip_ids reads the ids from the answer. The remaining functions shape results and names.
 */
#include "core/ptsl_client/ptsl_import_support.h"

#include <fmt/format.h>

#include <system_error>

#include "core/audio/audio_file_utils.h"
#include "core/audio/decode.h"
#include "core/audio/renders.h"
#include "core/audio/wav_writer.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/ptsl_client/ptsl_errors.h"
#include "core/runtime/path_utils.h"

namespace quillmar::ptsl_client {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One more than a 16-bit channel count can hold: 65,535 still fits the cast in write_matched_copy,
// while 65,536 would wrap to 0.
constexpr std::uint32_t kWavChannelLimit = 65'536;

// A missing value is written as null, so to_json_value keeps its keys present in all results.
json null_or(const std::optional<std::int64_t>& value) { return value ? json(*value) : json(nullptr); }
json null_or(const std::optional<std::uint32_t>& value) { return value ? json(*value) : json(nullptr); }

json sample_point(std::int64_t position) {
  json point = json::object();
  point["position"] = position;
  point["time_type"] = "BTType_Samples";
  return point;
}

json channel_index(std::uint32_t index) {
  json channel = json::object();
  channel["index"] = index;
  return channel;
}

// The matched copy rendered under a private name in the folder, then moved onto the first
// free "{stem}_{n}ch.wav" without ever replacing a file another job made there.
Result<fs::path> write_matched_copy(const fs::path& source, std::uint16_t source_channels, std::uint32_t target,
                                    const fs::path& folder) {
  // For the stem "Kick" and a target of 2 the wanted name is "Kick_2ch.wav".
  const audio_file_utils::OutputFileName name{audio_file_utils::clean_file_stem(source), fmt::format("_{}ch", target),
                                              ".wav"};
  const fs::path staging = audio_convert::temporary_output_path(folder / name.whole());
  Result<void> wrote;
  if (target > source_channels) {
    wrote = audio_convert::create_channel_upmix_wav(source, staging, static_cast<std::uint16_t>(target));
  } else {
    std::vector<std::uint64_t> kept(target);
    // Keeps the leading channels in their order: a 6-channel source for a 2-channel target keeps 0
    // and 1 and drops the rest.
    for (std::uint32_t c = 0; c < target; ++c) kept[c] = c;
    wrote = audio_convert::create_channel_subset_wav(source, staging, kept);
  }
  std::error_code ignored;
  if (!wrote) {
    // Removes what a failed write may have left. The error code keeps a failed removal from
    // throwing and hiding the original error.
    fs::remove(staging, ignored);
    return err(wrote.error());
  }
  auto published = audio_file_utils::publish_to_unique_destination(staging, folder, name);
  if (!published) fs::remove(staging, ignored);
  return published;
}

}  // namespace

json to_json_value(const DawImportResult& result) {
  json out = json::object();
  out["ok"] = result.ok;
  out["message"] = result.message;
  out["source_path"] = result.source_path;
  out["imported_path"] = result.imported_path;
  out["total_frames"] = null_or(result.total_frames);
  out["sample_rate"] = null_or(result.sample_rate);
  return out;
}

Result<fs::path> match_import_channels_to_track(const fs::path& path, std::uint32_t target,
                                                std::vector<fs::path>& temporary_paths) {
  // Zero means no particular channel count is asked for, so the file is used as it is.
  if (target == 0) return path;
  // The header says how many channels there are; a file that fits is never decoded.
  auto header = audio_convert::probe_audio_header(path);
  if (!header) return err(header.error());
  const std::uint16_t source_channels = header->channels;
  if (source_channels == 0) return err(std::string("音频文件声道数无效。"));
  // Returns the caller's own file without recording it in temporary_paths; an entry there would
  // let cleanup_temp_paths delete the source.
  if (source_channels == target) return path;

  const fs::path folder = path_utils::quillmar_temp_subdir(kPtslImportTempFolder);
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("创建 PTSL 转换缓存失败：{}", system_errors::error_text(ec)));
  // Applies to widening alone: a narrower target is below the source's 16-bit count and so fits.
  if (target > source_channels && target >= kWavChannelLimit) {
    return err(std::string("目标轨道声道数过多，无法写入 WAV。"));
  }
  auto output = write_matched_copy(path, source_channels, target, folder);
  if (!output) return output;
  diagnostic_log_commands::write_stderr(
      "[Quillmar][ptsl-import] matched channel {} source=\"{}\" output=\"{}\" source_channels={} target_channels={}",
      target > source_channels ? "upmix" : "subset", path.string(), output->string(), source_channels, target);
  // Recorded after the copy is complete; failed attempts have already removed their own staging
  // file.
  temporary_paths.push_back(*output);
  return output;
}

std::optional<std::vector<json>> cropped_clip_info(const std::vector<std::string>& file_ids, std::uint32_t target,
                                                   std::int64_t length) {
  const std::uint32_t channels = target == 0 ? 1 : target;
  // Accepts one file for all channels or at least one file per channel. Two files for four
  // channels can't be assigned, while three files for two channels use the first two.
  if (file_ids.empty() || (file_ids.size() > 1 && file_ids.size() < channels)) return std::nullopt;
  std::vector<json> entries;
  entries.reserve(channels);
  for (std::uint32_t d = 0; d < channels; ++d) {
    const bool one_file_per_channel = file_ids.size() > 1;
    json entry = json::object();
    // For two channels, a single file A gives A channel 0 to 0 and A channel 1 to 1; files A and B
    // give A channel 0 to 0 and B channel 0 to 1.
    entry["file_id"] = one_file_per_channel ? file_ids[d] : file_ids.front();
    entry["src_channel"] = channel_index(one_file_per_channel ? 0 : d);
    entry["dst_channel"] = channel_index(d);
    entry["src_start_point"] = sample_point(0);
    // Source and destination ranges are the same, 0 to `length` in samples, so the clip starts at
    // the file's beginning.
    entry["src_end_point"] = sample_point(length);
    entry["start_point"] = sample_point(0);
    entry["end_point"] = sample_point(length);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Ids keep their order, spacing and duplicates, unlike those from import_clip_ids; blank and
// non-string ones are skipped.
std::vector<std::string> created_clip_ids(const json& body) {
  std::vector<std::string> ids;
  for (const json* clip : array_field(body, {"clip_list", "clipList"})) {
    for (const json* id : array_field(*clip, {"clip_ids", "clipIds"})) {
      if (!id->is_string()) continue;
      const std::string& text = id->get_ref<const std::string&>();
      if (!text::trim_unicode_white_space(text).empty()) ids.push_back(text);
    }
  }
  return ids;
}

std::string display_clip_name(std::string_view name, const fs::path& path) {
  std::string clean = path_utils::sanitize_file_stem(name);
  // A name with nothing left after sanitising falls back to the file's stem.
  if (!clean.empty()) return clean;
  return audio_file_utils::clean_file_stem(path);
}

void cleanup_temp_paths(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    // A fresh error code per file, so one that is gone or can't be deleted does not stop the rest.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

}  // namespace quillmar::ptsl_client
