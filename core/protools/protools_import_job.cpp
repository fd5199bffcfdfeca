// The Apple Events route's job for one file, from the checks to the spot.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/protools/protools_audio.h"
#include "core/protools/protools_commands.h"
#include "core/protools/protools_session.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::protools_commands {

namespace fs = std::filesystem;
using diagnostic_log_commands::hash_sensitive_value;

namespace {

std::string text_of(const fs::path& path) { return utf8::to_valid(path.native()); }

// Diagnostic lines name paths only by their hashes, as the events do.
std::string quoted_hash(std::string_view text) { return fmt::format("\"{}\"", hash_sensitive_value(text)); }

void line(std::string_view text) {
  diagnostic_log_commands::write_stderr(fmt::format("[Quillmar][protools-import] {}", text));
}

// Runs before the permission question, so an unusable file never makes the user answer a prompt. A
// path that cannot be examined counts as not being a regular file.
Result<void> check_source(const fs::path& source) {
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return err(std::string("请选择一个有效音频文件。"));
  if (!import_commands::is_supported_audio(source)) return err(std::string("当前文件格式暂不支持导入 Pro Tools。"));
  return {};
}

// Both outcomes are recorded under the operation id, which ties them to the rest of the transfer.
// The event for a refusal carries only the category of the error, while the caller gets the full
// text.
Result<void> ask_permission(const std::string& operation_id) {
  auto permission = request_protools_automation_permission_blocking();
  if (!permission) {
    diagnostic_log_commands::record_daw_import_event(
        "apple_events.permission.error",
        {{"status", "denied"},
         {"error_kind", std::string(diagnostic_log_commands::daw_import_error_category(permission.error()))},
         {"operation_id", operation_id}});
    return err(std::move(permission.error()));
  }
  diagnostic_log_commands::record_daw_import_event(
      "apple_events.permission", {{"status", "granted"}, {"detail", *permission}, {"operation_id", operation_id}});
  return {};
}

// Picks the folder in order of preference: the transfer path of the export settings, then the
// session's own audio folder, then the default drag folder. The result may not exist yet; the
// caller creates it.
std::string audio_folder_for(const ProToolsImportJob& job, const ProToolsSessionDto& session) {
  if (job.export_settings) {
    if (auto transfer = job.export_settings->resolved_transfer_path()) {
      return protools_audio_dir_from_transfer_path(*transfer);
    }
  }
  if (!session.audio_dir.empty()) return session.audio_dir;
  return text_of(path_utils::default_daw_drag_directory());
}

// The file fitted to the session: channel subset, session rate, bit depth. `derived` is
// set when the subset or the conversion made a new file.
struct FittedAudio {
  fs::path current{};
  // Tells protools_destination_file_name whether to build the visible name from the source instead
  // of from current.
  bool derived = false;
};

// Each step works on the result of the one before, so the order matters: the subset first, then
// the conversion of only those channels, then the remaining export settings. The source itself
// stays current if no step has to make a new file.
Result<FittedAudio> fit_to_session(const ProToolsImportJob& job, const fs::path& source,
                                   const std::vector<std::uint64_t>& channels, const fs::path& audio_dir) {
  FittedAudio fitted{source, false};
  if (!channels.empty()) {
    auto subset = create_protools_channel_subset(source, channels);
    if (!subset) return err(std::move(subset.error()));
    fitted = {*subset, true};
    line(fmt::format("created channel subset path={}", quoted_hash(text_of(*subset))));
  }
  std::optional<std::uint32_t> rate;
  // A rate in the export settings wins over the guess; 0 counts as not set.
  if (job.export_settings && job.export_settings->sample_rate && *job.export_settings->sample_rate != 0) {
    rate = job.export_settings->sample_rate;
  } else {
    // The guess reads the folder before this transfer adds its own file, so only files already
    // there vote.
    rate = protools_audio::infer_audio_dir_sample_rate(audio_dir);
  }
  if (rate) {
    line(fmt::format("inferred Pro Tools session sample_rate={} from audio_dir={}", *rate,
                     quoted_hash(text_of(audio_dir))));
  } else {
    line(fmt::format("could not infer Pro Tools session sample rate from audio_dir={}", quoted_hash(text_of(audio_dir))));
  }
  // Called even without a known rate, since a source may still need its WAV copy.
  auto converted = protools_audio::convert_for_protools_session_if_needed(fitted.current, rate);
  if (!converted) return err(std::move(converted.error()));
  if (*converted) {
    fitted = {**converted, true};
    line(fmt::format("converted source path={}", quoted_hash(text_of(fitted.current))));
  }
  if (job.export_settings) {
    // Rate and transfer path are cleared because both have been dealt with by now. Left in, they
    // could ask for a rewrite that the other settings do not need.
    daw_export::DawExportSettingsDto depth_only = *job.export_settings;
    depth_only.sample_rate.reset();
    depth_only.transfer_path.reset();
    if (depth_only.needs_audio_rewrite()) {
      auto rewritten = daw_export::apply_daw_export_settings(fitted.current, depth_only);
      if (!rewritten) return err(std::move(rewritten.error()));
      // An empty answer means that nothing was rewritten, and the current file stays.
      if (*rewritten) fitted.current = **rewritten;
    }
  }
  return fitted;
}

std::string region_text(const std::optional<std::pair<std::int32_t, std::int32_t>>& region) {
  return region ? fmt::format("{}-{}", region->first, region->second) : std::string("none");
}

}  // namespace

// Runs the whole transfer in a fixed order: source, permission, session, folder, fitting, region,
// name, copies, spot. Everything that can refuse without touching the disk comes first, and the
// copies are made only once region and name are valid, so those errors leave nothing in the audio
// folder.
Result<ProToolsImportDto> import_selected_to_protools_with_operation_id(const ProToolsImportJob& job) {
  const fs::path source(job.source_path);
  const std::string operation_id = job.operation_id.value_or("");
  if (auto checked = check_source(source); !checked) return err(std::move(checked.error()));
  if (auto allowed = ask_permission(operation_id); !allowed) return err(std::move(allowed.error()));
  const ProToolsSessionDto session = cached_or_detect_resolved_protools_session();
  // Both a process id and the running flag are needed, as the pid is what the spot event is
  // addressed with.
  if (!(session.pid > 0 && session.running)) return err(std::string(kNotRunningForImport));
  const fs::path audio_dir(audio_folder_for(job, session));
  const std::vector<std::uint64_t> channels = normalize_channel_indices(job.channel_indices);
  // A missing or negative start becomes 0, the beginning of the timeline.
  const std::int64_t start = job.start_sample && *job.start_sample > 0 ? *job.start_sample : 0;
  line(fmt::format("start source={} pid={} session={} audio_dir={} selected_channels=[{}] start_sample={}",
                   quoted_hash(job.source_path), session.pid, quoted_hash(session.session_path),
                   quoted_hash(text_of(audio_dir)), fmt::join(channels, ","), start));
  std::error_code ec;
  // The folder has to exist before fitting, which lists it for the rate, and before the copies are
  // written into it.
  fs::create_directories(audio_dir, ec);
  if (ec) return err(fmt::format("创建 Audio Files 目录失败：{}", system_errors::error_text(ec)));

  auto fitted = fit_to_session(job, source, channels, audio_dir);
  if (!fitted) return err(std::move(fitted.error()));
  // Read from the fitted file, since conversion may have changed rate, length and channels. If the
  // header cannot be read, all three values are 0 and the transfer still stops: a requested region
  // is refused for its unknown length, and without one the channel count 0 is refused before any
  // copy.
  const auto info = protools_audio::audio_frame_info(fitted->current);
  const std::int64_t total_frames = info ? static_cast<std::int64_t>(info->frames) : 0;
  const std::uint32_t rate = info ? info->sample_rate : 0;
  const std::uint32_t channel_count = info ? info->channels : 0;
  // The region comes in seconds and is converted with the fitted file's rate: one second is 48000
  // samples if a 44100 source was converted to 48000.
  auto region = protools_source_region_samples(job.region, rate, total_frames);
  if (!region) return err(std::move(region.error()));
  auto name = protools_destination_file_name(source, fitted->current, fitted->derived, channels);
  if (!name) return err(std::move(name.error()));
  auto sources = prepare_protools_apple_event_sources(fitted->current, audio_dir, *name, channel_count);
  if (!sources) return err(std::move(sources.error()));
  if (sources->empty()) return err(std::string("没有可用于 Pro Tools Spot 的音频流。"));
  std::vector<std::string> destinations;
  for (const auto& s : *sources) destinations.push_back(hash_sensitive_value(text_of(s.path)));
  line(fmt::format("prepared spot import_source={} destinations=[{}] start_sample={} total_frames={} sample_rate={} "
                   "channels={} source_region={}",
                   quoted_hash(text_of(fitted->current)), fmt::join(destinations, ", "), start, total_frames, rate,
                   channel_count, region_text(*region)));
  // A failed spot leaves the copies in the audio folder, because Pro Tools may already refer to
  // them.
  if (auto spotted = spot_to_protools_via_apple_events(*sources, session.pid, start, total_frames, *region);
      !spotted) {
    line(fmt::format("spot failed destination={} total_frames={} sample_rate={} error={}",
                     quoted_hash(text_of(sources->front().path)), total_frames, rate, spotted.error()));
    return err(std::move(spotted.error()));
  }
  // Only the selected part counts as placed: region 4800 to 9601 gives 4801 frames. Without a
  // region it is the whole file.
  const std::int64_t placed = *region ? (*region)->second - (*region)->first : total_frames;
  line(fmt::format("spot completed destinations={} total_frames={} placed_frames={} sample_rate={}", sources->size(),
                   total_frames, placed, rate));
  // For a multichannel file the result names only the first channel's copy.
  return ProToolsImportDto{true, job.source_path, text_of(sources->front().path), placed, rate};
}

// Takes the same path as the function above, with the same checks and errors.
Result<ProToolsImportDto> import_selected_to_protools_fallback(const ProToolsImportJob& job) {
  return import_selected_to_protools_with_operation_id(job);
}

}  // namespace quillmar::protools_commands
