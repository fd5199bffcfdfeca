// The scripting route of a Pro Tools transfer ("ptspot1") and the short scripting
// exchanges around it: the selected track's width for the Apple Events route and the
// timeline base of a batch.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/audio/transfer_conversion.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/protools/protools_commands.h"
#include "core/protools/ptsl_commands.h"

namespace quillmar::ptsl_commands {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ptsl_client::client_error;
using ptsl_client::PtslClient;
using ptsl_client::PtslCommandError;
using ptsl_client::PtslResult;
using ptsl_client::SelectedTrack;
using namespace std::chrono_literals;

namespace {

using diagnostic_log_commands::hash_sensitive_value;

std::string text_of(const fs::path& path) { return utf8::to_valid(path.native()); }

// The running flag alone is not enough: a process id above 0 is required too before anything
// connects to the endpoint.
bool connectable(const protools_commands::ProToolsSessionDto& session) { return session.running && session.pid > 0; }

// Logged before the export rewrite, so it describes the preparation alone. "converted" comes from
// comparing paths, so it is also "true" when only a region cut or a channel subset produced a new
// file.
void record_prepare(const PtslImportRequest& request, const PreparedPtslImportSource& prepared,
                    const fs::path& trimmed, std::size_t channel_count) {
  diagnostic_log_commands::record_daw_import_event(
      "daw_import.prepare",
      {{"backend", std::string(kRoute1Label)},
       {"temporary_count", std::to_string(prepared.temp_paths.size())},
       {"converted", daw_export::same_path_components(prepared.path, trimmed) ? "false" : "true"},
       {"source_region_present", request.region ? "true" : "false"},
       {"channel_count", std::to_string(channel_count)},
       {"operation_id", request.operation_id.value_or("")}});
}

void record_cleanup(const PtslImportRequest& request, std::size_t requested, const CleanupCounts& counts) {
  diagnostic_log_commands::record_daw_import_event("daw_import.cleanup",
                                                   {{"backend", std::string(kRoute1Label)},
                                                    {"requested_count", std::to_string(requested)},
                                                    {"cleaned_count", std::to_string(counts.cleaned)},
                                                    {"failed_count", std::to_string(counts.failed)},
                                                    {"operation_id", request.operation_id.value_or("")}});
}

// The import path: the prepared file, or its rewrite to the export settings.
Result<fs::path> rewrite_for_export(const fs::path& prepared,
                                    const std::optional<daw_export::DawExportSettingsDto>& settings) {
  if (!settings || !settings->needs_audio_rewrite()) return prepared;
  auto rewritten = daw_export::apply_daw_export_settings(prepared, *settings);
  if (!rewritten) return err(std::move(rewritten.error()));
  // The rewrite can succeed without naming a new file; the prepared file is then imported as it
  // is.
  return rewritten->value_or(prepared);
}

// Looks for the audio folder in order of preference: the one derived from the transfer path in the
// settings, then the one the session reports. A text of only white space counts as absent, so a
// blank derived folder does not hide the session's own.
fs::path staging_folder_for(const std::optional<daw_export::DawExportSettingsDto>& settings,
                            const protools_commands::ProToolsSessionDto& session) {
  std::optional<std::string> audio_dir;
  if (settings) {
    if (auto transfer = settings->resolved_transfer_path()) {
      std::string derived = protools_commands::protools_audio_dir_from_transfer_path(*transfer);
      if (!text::trim_unicode_white_space(derived).empty()) audio_dir = std::move(derived);
    }
  }
  if (!audio_dir && !text::trim_unicode_white_space(session.audio_dir).empty()) audio_dir = session.audio_dir;
  std::optional<std::string_view> transfer;
  // Owns the text that the `transfer` view points into, so it has to live until the staging call
  // below returns.
  std::optional<std::string> transfer_text = settings ? settings->resolved_transfer_path() : std::nullopt;
  if (transfer_text) transfer = *transfer_text;
  return daw_export::daw_import_staging_directory(transfer, audio_dir ? std::optional<std::string_view>(*audio_dir)
                                                                      : std::nullopt);
}

PtslResult<PtslClient> connect_route1(const PtslImportRequest& request) {
  const auto started = std::chrono::steady_clock::now();
  auto client = PtslClient::connect(5s, 10s, ptsl_endpoint());
  // Measured before the branches, so that the success and the error event both report the
  // connection attempt alone.
  const std::string elapsed = std::to_string(elapsed_ms_since(started));
  if (!client) {
    // The timeout test comes first, so an error that answers to both tests is logged as "timeout";
    // "connect" is left for errors that answer to neither.
    const std::string kind =
        client.error().is_timeout() ? "timeout" : (client.error().is_connection_failure() ? "connection" : "connect");
    diagnostic_log_commands::record_daw_import_event(
        "ptsl.connect.error",
        {{"error_kind", kind}, {"elapsed_ms", elapsed}, {"operation_id", request.operation_id.value_or("")}});
    return client;
  }
  // Set before the client is handed out, so that it already carries this transfer's id when the
  // import commands are sent.
  client->set_operation_id(request.operation_id);
  const auto revision = client->api_revision();
  diagnostic_log_commands::record_daw_import_event(
      "ptsl.connect.success", {{"api_revision", revision ? std::to_string(*revision) : std::string("unknown")},
                               {"elapsed_ms", elapsed},
                               {"operation_id", request.operation_id.value_or("")}});
  return client;
}

std::string ids_text(const std::vector<std::string>& ids) { return fmt::format("[{}]", fmt::join(ids, ",")); }

}  // namespace

// An empty result makes the single-file placement skip the crop and spot the whole clips, so a
// track with, say, 6 channels still gets its import.
std::optional<std::string> crop_channel_format(std::uint32_t channels) {
  if (channels == 1) return std::string("SFormat_Mono");
  if (channels == 2) return std::string("SFormat_Stereo");
  return std::nullopt;
}

RouteResult import_via_ptsl(const PtslImportRequest& request) {
  return import_via_ptsl(request, protools_commands::cached_or_detect_protools_session());
}

// Does the local work first: preparation, export rewrite and session check come before the
// connection, and a failure in any of them or in connecting reports session_changed as false,
// which leaves the other route open. These early exits delete the temporary files without a
// cleanup event; that event is written only after an import was attempted.
RouteResult import_via_ptsl(const PtslImportRequest& request, const protools_commands::ProToolsSessionDto& session) {
  const std::string trimmed_text = text::trimmed(request.source_path);
  const fs::path trimmed(trimmed_text);
  const std::vector<std::uint64_t> indices =
      normalize_channel_indices(request.channel_indices.value_or(std::vector<std::uint64_t>{}));
  std::optional<std::int64_t> start;
  // Zero and negative positions are dropped here, which sends the file to the timeline selection:
  // 48000 stays a batch position, 0 does not.
  if (request.start_sample && *request.start_sample > 0) start = request.start_sample;

  auto prepared = prepare_ptsl_import_source(trimmed, request.region, indices);
  if (!prepared) return std::unexpected(RouteFailure{prepared.error(), false});
  record_prepare(request, *prepared, trimmed, indices.size());
  const auto clean_up = [&] {
    // The deletion is an argument of this call, so the files have been dealt with before the event
    // with their counts is written.
    record_cleanup(request, prepared->temp_paths.size(), cleanup_temp_paths(prepared->temp_paths));
  };

  auto import_path = rewrite_for_export(prepared->path, request.export_settings);
  if (!import_path) {
    cleanup_temp_paths(prepared->temp_paths);
    return std::unexpected(RouteFailure{import_path.error(), false});
  }
  const fs::path staging = staging_folder_for(request.export_settings, session);
  // Nothing is sent to whatever listens on the service's port unless Pro Tools runs.
  if (!connectable(session)) {
    cleanup_temp_paths(prepared->temp_paths);
    return std::unexpected(RouteFailure{std::string(protools_commands::kNotRunningForPermission), false});
  }
  auto client = connect_route1(request);
  if (!client) {
    cleanup_temp_paths(prepared->temp_paths);
    return std::unexpected(RouteFailure{client.error().status_reason(), false});
  }
  // Handed down by reference to the placement step, which sets it. A failure before that point,
  // such as a failed track query, is therefore reported with false.
  bool session_changed = false;
  auto imported =
      import_audio_to_timeline(*client, *import_path, start, source_clip_name(trimmed), staging, session_changed);
  // Runs after success and failure alike, and no earlier, because the path being imported may
  // itself be one of these temporary files.
  clean_up();
  if (!imported) return std::unexpected(RouteFailure{imported.error().display(), session_changed});
  // Puts the caller's own source in place of the import path, so that the name of a temporary file
  // does not end up in the result.
  imported->source_path = trimmed_text.empty() ? std::string() : utf8::to_valid(trimmed_text);
  return *imported;
}

// The selected track is queried before the file is touched, because its channel count decides how
// the file is matched. Matching and staging follow, and only the placement at the end sets
// session_changed, so a failure in the earlier steps leaves it as it was.
PtslResult<DawImportResult> import_audio_to_timeline(PtslClient& client, const fs::path& import_path,
                                                    std::optional<std::int64_t> start_sample,
                                                    std::string_view clip_name, const fs::path& staging_folder,
                                                    bool& session_changed) {
  std::error_code ec;
  if (!fs::is_regular_file(import_path, ec)) return std::unexpected(client_error(std::string(kInvalidAudioFile)));
  auto track = client.get_selected_track_info();
  if (!track) return std::unexpected(track.error());
  // Collects the files written while matching the channels. Staging may read from one of them, so
  // they are deleted only after it.
  std::vector<fs::path> temporary;
  auto matched = ptsl_client::match_import_channels_to_track(import_path, track->channels, temporary);
  if (!matched) return std::unexpected(client_error(matched.error()));
  auto staged = daw_export::stage_daw_import_file(*matched, staging_folder);
  if (!staged) {
    ptsl_client::cleanup_temp_paths(temporary);
    return std::unexpected(client_error(staged.error()));
  }
  // A start position means a batch: the whole clips go to that sample. Without one, the file is
  // placed at the timeline selection and cropped to it where possible.
  auto placed = start_sample ? spot_import_at_location(client, *staged, *track, *start_sample, session_changed)
                             : spot_import_cropped_to_selection(client, *staged, clip_name, *track, session_changed);
  // Comes before the error check, so that a failed placement leaves no matching files behind
  // either.
  ptsl_client::cleanup_temp_paths(temporary);
  if (!placed) return std::unexpected(placed.error());
  DawImportResult result;
  result.ok = true;
  result.message = std::string(kImportSucceeded);
  result.source_path = text_of(import_path);
  result.imported_path = *placed;
  // Read from the staged file, the one that was handed to Pro Tools. If it cannot be read, the
  // frame count and rate keep their defaults and the import still counts as a success.
  if (const auto info = audio_file_utils::audio_frame_info(*staged)) {
    result.total_frames = static_cast<std::int64_t>(info->frames);
    result.sample_rate = info->sample_rate;
  }
  return result;
}

PtslResult<std::string> spot_import_at_location(PtslClient& client, const fs::path& staged, const SelectedTrack& track,
                                                std::int64_t position, bool& session_changed) {
  // Set before the command and not after its reply: an import that reports an error may still have
  // reached the session, and trying the other route could then add the audio a second time.
  session_changed = true;
  auto clips = client.resolve_import(staged);
  if (!clips) return std::unexpected(clips.error());
  diagnostic_log_commands::write_stderr(
      "[Quillmar][ptsl-import] batch selected_track=\"{}\" channels={} clip_ids={} spot_location={}",
      hash_sensitive_value(track.name), track.channels, ids_text(clips->clip_ids), position);
  if (auto spotted = client.spot_clips_by_id(clips->clip_ids, track.name, position); !spotted) {
    return std::unexpected(spotted.error());
  }
  // The path reported with the import is preferred; the staged path is used when none came back.
  return clips->destination_path.value_or(text_of(staged));
}

PtslResult<std::string> spot_import_cropped_to_selection(PtslClient& client, const fs::path& staged,
                                                         std::string_view clip_name, const SelectedTrack& track,
                                                         bool& session_changed) {
  // This is only a query, so it runs before the flag is set: a failure here still lets the plan
  // try the other route.
  auto selection = client.read_timeline_selection();
  if (!selection) return std::unexpected(selection.error());
  session_changed = true;
  auto clips = client.resolve_import(staged);
  if (!clips) return std::unexpected(clips.error());
  // A selection from 48000 to 144000 gives 96000 samples. A bare cursor, with equal in and out
  // points, gives 0 and so skips the crop below.
  const std::int64_t length = selection->out_samples - selection->in_samples;
  const auto format = crop_channel_format(track.channels);
  diagnostic_log_commands::write_stderr(
      "[Quillmar][ptsl-import] single selected_track=\"{}\" channels={} clip_ids={} file_ids={} selection_in={} "
      "selection_out={} display_len={} stem_format={}",
      hash_sensitive_value(track.name), track.channels, ids_text(clips->clip_ids), ids_text(clips->file_ids),
      selection->in_samples, selection->out_samples, length, format.value_or("none"));
  // Starts out as the whole clips and is replaced only when the crop returns ids. A crop that
  // fails or returns none is logged and does not fail the import, since the uncropped clips are
  // already in the clip list.
  std::vector<std::string> to_spot = clips->clip_ids;
  if (length >= 1 && format) {
    auto cropped = create_cropped_clip(client, clips->file_ids, ptsl_client::display_clip_name(clip_name, staged),
                                       track.channels, *format, length);
    if (cropped && !cropped->empty()) {
      diagnostic_log_commands::write_stderr("[Quillmar][ptsl-import] single cropped clip_ids={} src_end_samples={}",
                                            ids_text(*cropped), length);
      to_spot = *cropped;
    } else if (cropped) {
      diagnostic_log_commands::write_stderr(
          "[Quillmar][ptsl-import] single CreateAudioClips 未返回 clip id，回退整块 spot。");
    } else {
      diagnostic_log_commands::write_stderr("[Quillmar][ptsl-import] single CreateAudioClips 失败（{}），回退整块 spot。",
                                            cropped.error().display());
    }
  }
  // Cropped or whole, the clips start at the in point of the selection read above.
  if (auto spotted = client.spot_clips_by_id(to_spot, track.name, selection->in_samples); !spotted) {
    return std::unexpected(spotted.error());
  }
  return clips->destination_path.value_or(text_of(staged));
}

// Asks for a single new clip built from the imported files. `source_end` is a sample count; the
// single-file placement passes the selection's length, so 96000 selected samples ask for a source
// end of 96000.
PtslResult<std::vector<std::string>> create_cropped_clip(PtslClient& client, const std::vector<std::string>& file_ids,
                                                         std::string_view clip_name, std::uint32_t channels,
                                                         std::string_view channel_format, std::int64_t source_end) {
  // No entries means too few file ids for the channel count, for example one id for 2 channels.
  // That is reported here, before any command is sent.
  auto entries = ptsl_client::cropped_clip_info(file_ids, channels, source_end);
  if (!entries) {
    return std::unexpected(client_error(fmt::format("PTSL 裁剪 clip 的源文件数量不足：需要 {} 声道，收到 {} 个 file_id。",
                                                    std::max<std::uint32_t>(channels, 1), file_ids.size())));
  }
  json clip = {{"name", clip_name}, {"channel_format", channel_format}, {"clip_info", *entries}};
  // The command takes a list, so the one clip is wrapped in an array explicitly.
  auto response =
      client.send_command(ptsl_client::kCommandCreateAudioClips, json{{"clip_list", json::array({clip})}}, 30s);
  if (!response) return std::unexpected(response.error());
  ptsl_client::log_warnings("CreateAudioClips", response->warnings);
  // The list can be empty even though the command succeeded, so the caller tests for that
  // separately from an error.
  return ptsl_client::created_clip_ids(response->body);
}

// Each failure ends in the same empty result, so a caller cannot tell a stopped Pro Tools from a
// refused connection or a failed track query. It only reads the track and changes nothing in the
// session.
std::optional<std::uint32_t> probe_selected_track_channels(const protools_commands::ProToolsSessionDto& session) {
  if (!connectable(session)) return std::nullopt;
  auto client = PtslClient::connect_once(500ms, 3s, ptsl_endpoint());
  if (!client) return std::nullopt;
  auto track = client->get_selected_track_info();
  if (!track) return std::nullopt;
  return track->channels;
}

// Stops at the first failure of the session check, the connection or the selection query and puts
// its text into `failure`, with in_point still 0.
PtslTimelineBase get_ptsl_timeline_base() {
  PtslTimelineBase base;
  if (!connectable(protools_commands::cached_or_detect_protools_session())) {
    base.failure = std::string(protools_commands::kNotRunningForPermission);
    return base;
  }
  auto client = PtslClient::connect(5s, 10s, ptsl_endpoint());
  if (!client) {
    base.failure = client.error().status_reason();
    return base;
  }
  auto selection = client->read_timeline_selection();
  if (!selection) {
    base.failure = selection.error().display();
    return base;
  }
  // Stored before the rate is asked for: if that query fails, the in point is kept, sample_rate
  // stays empty and `failure` stays unset.
  base.in_point = selection->in_samples;
  auto response = client->send_command(ptsl_client::kCommandSessionSampleRate, json::object(), 10s);
  // The key is tested first because operator[] on a non-const json object would insert a missing
  // key as null instead of reporting it.
  if (response && response->body.is_object() && response->body.contains("sample_rate")) {
    base.sample_rate = ptsl_client::parse_sample_rate(response->body["sample_rate"]);
  }
  return base;
}

}  // namespace quillmar::ptsl_commands
