/*
 * Turns one source sound into a staged WAV, hands it to an editor and folds the editor's answer
 * into a transfer record. The three import functions share one path: prepare_nle_audio renders,
 * converts where needed, stages and measures the file, a request is filled from the result, and
 * nle_import_answer maps the reply. Premiere and Audition go through the bridge held in the input,
 * Resolve through send_resolve_request. Preparation has to come first because the request carries
 * the staged path and length. Errors travel as Result values and stop the path at the first one.
 */
#include "core/daw_bridges/nle_import.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "core/audio/audio_file_utils.h"
#include "core/audio/transfer_conversion.h"
#include "core/audio/wav_writer.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/daw_staging/daw_commands.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"
#include "core/runtime/path_utils.h"

namespace quillmar::nle_commands {

namespace fs = std::filesystem;

namespace {

std::string nle_path_text(const fs::path& path) { return utf8::to_valid(path.native()); }

// The error_code overload makes a missing or unreadable path answer false instead of throwing
// filesystem_error.
bool nle_is_regular(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// value_or replaces absent options only: a fade sent as 0 stays 0 and does not become 3 ms, while
// an empty channel list reads the same as no list at all.
daw_commands::DawDragRenderParams nle_render_params(std::string_view source, const NleImportOptionsDto& options) {
  daw_commands::DawDragRenderParams params;
  params.path = std::string(source);
  if (options.region) params.region = daw_commands::DawDragRegionDto{options.region->start_time, options.region->end_time};
  params.channel_indices = options.channel_indices.value_or(std::vector<std::uint64_t>{});
  params.playback_rate = options.playback_rate.value_or(1.0);
  params.reverse = options.reverse.value_or(false);
  params.stretch_algorithm = options.stretch_algorithm;
  params.fade_in_ms = options.fade_in_ms.value_or(3.0);
  params.fade_out_ms = options.fade_out_ms.value_or(3.0);
  params.fade_curve = options.fade_curve.value_or("linear");
  // The render goes to a temporary folder whatever output directory the options name; that
  // directory takes effect later, in rewrite_and_stage.
  params.output_directory = nle_path_text(path_utils::quillmar_temp_subdir("quillmar_daw_drag"));
  return params;
}

// The source as a WAV of its own in Temp/quillmar_nle_import, under a free name.
Result<fs::path> convert_source_to_wav(const fs::path& source) {
  const fs::path folder = path_utils::quillmar_temp_subdir("quillmar_nle_import");
  std::error_code ec;
  // A folder that already exists is no error here, so repeated imports pass straight through.
  fs::create_directories(folder, ec);
  if (ec) return err(user_text::say_filled("创建 NLE 转换缓存失败：{}", {system_errors::error_text(ec)}));
  const std::string name = audio_file_utils::clean_file_stem(source) + ".wav";
  // The name comes from the source's stem alone, so take.flac and take.mp3 would both ask for
  // take.wav; the free name keeps the second from landing on the first.
  auto free = audio_file_utils::unique_destination_path(folder, name);
  if (!free) return err(user_text::say_filled("转换为 NLE 兼容 WAV 失败：{}", {free.error()}));
  const fs::path target = std::move(*free);
  if (auto converted = audio_convert::convert_to_wav(source, target); !converted) {
    return err(user_text::say_filled("转换为 NLE 兼容 WAV 失败：{}", {converted.error()}));
  }
  return target;
}

// Rewrite to the export settings, then the copy into the transfer folder.
Result<void> rewrite_and_stage(fs::path& current, PreparedNleAudio& out, const NleImportOptionsDto& options,
                               const std::optional<daw_export::DawExportSettingsDto>& export_settings) {
  if (export_settings && export_settings->needs_audio_rewrite()) {
    auto rewritten = daw_export::apply_daw_export_settings(current, *export_settings);
    if (!rewritten) return err(std::move(rewritten.error()));
    // The result has two layers: a failure was returned above, and a success holding no path
    // leaves current as it was.
    if (*rewritten) current = **rewritten;
  }
  // The views passed to daw_import_staging_directory point into these two strings, so both need to
  // be locals that outlive the call.
  const std::optional<std::string> transfer_path = export_settings ? export_settings->resolved_transfer_path() : std::nullopt;
  const std::optional<std::string> output = options.output_directory;
  const fs::path staging = daw_export::daw_import_staging_directory(
      transfer_path ? std::optional<std::string_view>(*transfer_path) : std::nullopt,
      output ? std::optional<std::string_view>(*output) : std::nullopt);
  auto staged = daw_export::stage_daw_import_file(current, staging);
  if (!staged) return err(std::move(staged.error()));
  // When staging hands back the same path, converted_path keeps what the caller put there: the
  // conversion's path, or nothing after a render. Otherwise the staged copy replaces it, even for
  // a rendered file, while rendered_path still names the render.
  if (!daw_export::same_path_components(*staged, current)) {
    current = *staged;
    out.converted_path = nle_path_text(current);
  }
  return {};
}

std::string new_request_id() { return uuid::random_v4(); }

// Length in seconds, such as 96000 frames at 48000 Hz giving 2.0. The sample rate must not be 0,
// which prepare_nle_audio ensures by refusing such files.
double duration_of(const PreparedNleAudio& prepared) {
  return static_cast<double>(prepared.total_frames) / static_cast<double>(prepared.sample_rate);
}

// Sets ok at once, so call it only after the editor's answer has been found to be ok.
NleImportDto prepared_record(const PreparedNleAudio& prepared) {
  NleImportDto out;
  out.ok = true;
  out.source_path = prepared.source_path;
  out.rendered_path = prepared.rendered_path;
  out.converted_path = prepared.converted_path;
  out.imported_path = prepared.imported_path;
  // The comparison is made in unsigned 64-bit before the cast, so a count above the signed maximum
  // is capped there and cannot turn negative.
  out.total_frames = static_cast<std::int64_t>(
      std::min<std::uint64_t>(prepared.total_frames, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  out.sample_rate = prepared.sample_rate;
  return out;
}

// Two kinds of failure leave here: submit's own error is passed on unchanged, while an answer that
// arrived with ok false is turned into an error by nle_import_answer. A missing bridge gives the
// failure text, and it is noticed only here, after the file has been prepared.
Result<NleImportDto> submit_to_bridge(const NleImportInput& input, PremiereBridgeRequest request,
                                      const PreparedNleAudio& prepared, std::string_view default_message,
                                      std::string_view failure) {
  if (!input.bridge) return err(user_text::say(failure));
  auto answer = input.bridge->submit(std::move(request), BRIDGE_SUBMIT_TIMEOUT);
  if (!answer) return err(std::move(answer.error()));
  return nle_import_answer(prepared, *answer, default_message, failure);
}

}  // namespace

// The variable current follows the newest file from stage to stage, while the paths in the record
// note where it has been. A failure at a later stage leaves the files of earlier stages on disk.
Result<PreparedNleAudio> prepare_nle_audio(std::string_view source_path, const NleImportOptionsDto& options,
                                           const std::optional<playback_engine::PlaybackDecodedSnapshot>& snapshot,
                                           const std::optional<daw_export::DawExportSettingsDto>& export_settings) {
  // The trimmed path is used for file work, but the record's source_path keeps the text exactly as
  // the caller sent it.
  const std::string trimmed = text::trimmed(source_path);
  const fs::path source(trimmed);
  if (trimmed.empty() || !nle_is_regular(source)) return err(user_text::say(NLE_INVALID_SOURCE));
  if (!import_commands::is_supported_audio(source)) return err(user_text::say(NLE_UNSUPPORTED_SOURCE));

  auto rendered = daw_commands::render_daw_drag_audio_blocking(nle_render_params(trimmed, options), snapshot);
  if (!rendered) return err(std::move(rendered.error()));

  PreparedNleAudio out;
  out.source_path = std::string(source_path);
  fs::path current;
  // Exactly one of rendered_path and converted_path is set by this choice; staging may still fill
  // or replace converted_path afterwards.
  if (rendered->rendered) {
    current = fs::path(rendered->path);
    out.rendered_path = rendered->path;
  } else {
    auto converted = convert_source_to_wav(source);
    if (!converted) return err(std::move(converted.error()));
    current = std::move(*converted);
    out.converted_path = nle_path_text(current);
  }
  if (auto staged = rewrite_and_stage(current, out, options, export_settings); !staged) {
    return err(std::move(staged.error()));
  }
  // Measured last, because a rewrite to the export settings may change rate and length, and the
  // editor must be told the numbers of the file it will open. Zero frames or a zero rate is
  // refused, which keeps the division in duration_of valid.
  const auto info = audio_file_utils::audio_frame_info(current);
  if (!info || info->frames == 0 || info->sample_rate == 0) return err(user_text::say(NLE_NO_FRAME_INFO));
  out.total_frames = info->frames;
  out.sample_rate = info->sample_rate;
  out.imported_path = nle_path_text(current);
  return out;
}

// Unusable text means no start position, not an error. "+480" gives 480 and "-0" gives 0, while
// "-480", "+", " 12" and "9223372036854775808" give nothing.
std::optional<std::int64_t> audition_start_sample(const std::optional<std::string>& position_ticks) {
  if (!position_ticks || position_ticks->empty()) return std::nullopt;
  std::string_view text = *position_ticks;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars accepts a minus of its own, so without this check "+-5" would lose its plus and
  // then be read as -5.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still overflow 64 bits; from_chars reports that through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (negative && value != 0) return std::nullopt;
  return value;
}

// On refusal the panel's error wins over its message, and the failure text serves only when both
// are absent. A field that is present but empty still counts as present.
Result<NleImportDto> nle_import_answer(const PreparedNleAudio& prepared, const PremiereBridgeResponse& answer,
                                       std::string_view default_message, std::string_view failure) {
  if (!answer.ok) {
    if (answer.error) return err(*answer.error);
    if (answer.message) return err(*answer.message);
    return err(user_text::say(failure));
  }
  NleImportDto out = prepared_record(prepared);
  out.message = answer.message ? *answer.message : user_text::say(default_message);
  out.project_name = answer.project_name.value_or("");
  out.timeline_name = answer.sequence_name.value_or("");
  out.start_ticks = answer.start_ticks.value_or("");
  out.end_ticks = answer.end_ticks.value_or("");
  return out;
}

// The companion's answer has no tick fields, so start_ticks and end_ticks keep the record's
// defaults.
Result<NleImportDto> nle_import_answer(const PreparedNleAudio& prepared, const ResolveCompanionResponse& answer) {
  if (!answer.ok) {
    if (answer.error) return err(*answer.error);
    if (answer.message) return err(*answer.message);
    return err(user_text::say("Resolve companion 返回失败。"));
  }
  NleImportDto out = prepared_record(prepared);
  out.message = answer.message ? *answer.message : user_text::say("已导入 DaVinci Resolve 时间线。");
  out.project_name = answer.project_name.value_or("");
  out.timeline_name = answer.timeline_name.value_or("");
  return out;
}

Result<NleImportDto> import_to_premiere(const NleImportInput& input) {
  // The closure borrows input by reference; that holds because await_result, in the same
  // expression, waits for the closure's result.
  return app_runtime::async_runtime::spawn_blocking([&]() -> Result<NleImportDto> {
           const NleImportOptionsDto options = input.options.value_or(NleImportOptionsDto{});
           auto prepared = prepare_nle_audio(input.source_path, options, input.snapshot, input.export_settings);
           if (!prepared) return err(std::move(prepared.error()));
           PremiereBridgeRequest request;
           request.request_id = new_request_id();
           request.file = prepared->imported_path;
           request.duration_seconds = duration_of(*prepared);
           request.position_ticks = options.position_ticks;
           // Track 0 counts as no choice and is left out of the request. The option is the one
           // Resolve uses as well, despite its name.
           if (options.resolve_track_index && *options.resolve_track_index != 0) {
             request.track_index = options.resolve_track_index;
           }
           return submit_to_bridge(input, std::move(request), *prepared, "已导入 Premiere Pro 时间线。",
                                   "Premiere companion 返回失败。");
         })
      .await_result();
}

Result<NleImportDto> import_to_audition(const NleImportInput& input) {
  return app_runtime::async_runtime::spawn_blocking([&]() -> Result<NleImportDto> {
           NleImportOptionsDto options = input.options.value_or(NleImportOptionsDto{});
           // Without a bridge the session is an empty one and preparation still runs;
           // submit_to_bridge reports the missing bridge later.
           const NleSessionDto session = input.bridge ? input.bridge->session(AUDITION_BRIDGE_LOCK_SOURCE, BRIDGE_LIVENESS)
                                                      : NleSessionDto{};
           const std::optional<std::string> folder = audition_session_output_directory(
               session.audio_dir, options.output_directory ? std::optional<std::string_view>(*options.output_directory)
                                                           : std::nullopt);
           options.output_directory = folder;
           // A copy, so the caller's settings stay untouched. With the folder written into both
           // the options and the settings, the two candidates that rewrite_and_stage weighs name
           // the same place.
           std::optional<daw_export::DawExportSettingsDto> settings = input.export_settings;
           if (settings && folder) settings->transfer_path = *folder;
           const std::optional<std::int64_t> start = audition_start_sample(options.position_ticks);
           auto prepared = prepare_nle_audio(input.source_path, options, input.snapshot, settings);
           if (!prepared) return err(std::move(prepared.error()));
           PremiereBridgeRequest request;
           request.request_id = new_request_id();
           request.file = prepared->imported_path;
           request.duration_seconds = duration_of(*prepared);
           // The same start goes out twice, as text and as a number. The text is rebuilt from the
           // parsed value, so "+00480" is sent as "480".
           if (start) request.position_ticks = std::to_string(*start);
           request.start_sample = start;
           return submit_to_bridge(input, std::move(request), *prepared, "已导入 Adobe Audition 时间线。",
                                   "Audition companion 返回失败。");
         })
      .await_result();
}

Result<NleImportDto> import_to_resolve(const NleImportInput& input) {
  return app_runtime::async_runtime::spawn_blocking([&]() -> Result<NleImportDto> {
           const NleImportOptionsDto options = input.options.value_or(NleImportOptionsDto{});
           auto prepared = prepare_nle_audio(input.source_path, options, input.snapshot, input.export_settings);
           if (!prepared) return err(std::move(prepared.error()));
           ResolveCompanionRequest request;
           request.type = "spot";
           request.file = prepared->imported_path;
           request.total_frames = static_cast<std::int64_t>(std::min<std::uint64_t>(
               prepared->total_frames, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
           request.sample_rate = prepared->sample_rate;
           request.track_index = options.resolve_track_index;
           // A spot gets 20 seconds where a ping has 2; the poll interval stays at its default of
           // 40 ms.
           auto answer = send_resolve_request(request, std::chrono::seconds(20));
           if (!answer) return err(std::move(answer.error()));
           // An answer with ok false arrives here as a value, and nle_import_answer is what turns
           // it into an error.
           return nle_import_answer(*prepared, *answer);
         })
      .await_result();
}

}  // namespace quillmar::nle_commands
