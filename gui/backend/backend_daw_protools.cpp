/*
 * Imports the request's files into Pro Tools, first rendering each to a temporary file when the
 * speed, reverse or active effects call for it. import_to_protools reads the timeline base and the
 * session once, then renders, imports and records file by file. In a batch, state.position moves
 * on by each clip's length in session samples so that the clips lie end to end, which ties the
 * loop to the order of the files. A failed render or import is gathered in the context and the
 * loop goes on, while a region that can't be read ends the route.
 */
#include "gui/backend/backend_daw_protools.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/daw_staging/daw_commands.h"
#include "core/fast_fx/fast_fx_render.h"
#include "core/fast_fx/fast_fx_state.h"
#include "core/playback/playback_manager.h"
#include "core/ptsl_client/ptsl_import_support.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kProToolsLabel = "Pro Tools";

// The drag render and the direct import both parse this object, so its key names have to suit the
// two of them.
json protools_region_object(const std::pair<double, double>& region) {
  return json{{"startTime", region.first}, {"endTime", region.second}};
}

std::int64_t saturating_position_add(std::int64_t a, std::int64_t b) {
  // Compares by subtracting, because adding first could overflow, which is undefined for signed
  // integers. With a at max − 5 and b at 10, a exceeds max − 10 and the result stays at max. Only
  // growth is guarded, which is enough as clip lengths are never negative.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

Result<std::string> render_protools_playback_source(playback_engine::PlaybackManager* playback, const std::string& path,
                                       const std::optional<std::pair<double, double>>& region,
                                       const DawImportRequest& request) {
  daw_commands::DawDragRenderParams params;
  params.path = path;
  if (region) {
    auto parsed = daw_commands::daw_drag_region_from_value(protools_region_object(*region));
    if (!parsed) return err(fmt::format("构造 DAW 选区失败: {}", parsed.error()));
    params.region = *parsed;
  }
  params.playback_rate = request.playback_rate;
  params.fade_in_ms = request.fade_in_ms;
  params.fade_out_ms = request.fade_out_ms;
  params.stretch_algorithm = request.stretch_algorithm;
  params.fade_curve = request.fade_curve;
  params.reverse = request.reverse;
  params.output_directory = daw_commands::daw_drag_temp_directory().string();
  // Without a player the blocking render does the work from the parameters alone.
  auto rendered = playback ? daw_commands::render_daw_drag_audio(*playback, std::move(params))
                           : daw_commands::render_daw_drag_audio_blocking(params, std::nullopt);
  if (!rendered) return err(std::move(rendered.error()));
  auto file = daw_drag_audio_path(*rendered);
  if (!file) return file;
  // Effects run on the rendered file, so the region, speed, reverse and fades are already in it.
  // When the effects step returns no path, the plain render is the answer.
  if (request.fast_fx) {
    auto processed =
        fast_fx_commands::render_fast_fx_audio_file(*file, daw_commands::daw_drag_temp_directory(), *request.fast_fx);
    if (!processed) return err(std::move(processed.error()));
    if (processed->path) return processed->path->string();
  }
  return file;
}

struct ProToolsBatchState {
  bool batch = false;
  std::int64_t position = 0;
  std::optional<std::uint32_t> session_rate{};
};

ProToolsBatchState protools_batch_base(const DawRouteContext& context, const ProToolsRouteServices& services) {
  ProToolsBatchState state;
  state.batch = context.item_count >= 2;
  // A single import doesn't ask for the timeline base: its position stays 0 and its session rate
  // unknown.
  if (!state.batch) return state;
  // A base that cannot be read only starts the batch at the beginning.
  const ptsl_commands::PtslTimelineBase base = services.timeline_base();
  state.position = base.in_point < 0 ? 0 : base.in_point;
  state.session_rate = base.sample_rate;
  return state;
}

// A core text in the interface language; the plan's "{route} 导入失败：{error}" is said in
// its two parts, as its template starts with a placeholder.
std::string translated_core_text(std::string_view text) {
  // Getting the same text back counts as no filled template found, and the text is then looked up
  // whole.
  std::string said = i18n::translate_filled(text);
  return said == text ? i18n::translate(text) : said;
}

}  // namespace

std::string protools_failure_text(std::string_view error) {
  const std::string_view shape = ptsl_commands::kRouteFailureTemplate;
  // Cuts two bytes from each end, so the template must begin and end with a bare "{}". With "
  // 导入失败：" as the middle, "A 导入失败：B" splits into "A" and "B", each translated alone and put back
  // into the translated template. An error without the middle is translated as one text.
  const std::string_view middle = shape.substr(2, shape.size() - 4);
  const std::size_t at = error.find(middle);
  if (at == std::string_view::npos) return translated_core_text(error);
  return i18n::tf(shape, {translated_core_text(error.substr(0, at)),
                          translated_core_text(error.substr(at + middle.size()))});
}

bool protools_needs_render(const DawImportRequest& request) {
  // A speed within about 0.001 of normal counts as unchanged: 1.0005 imports the source directly,
  // 1.01 renders it. Effect settings with nothing active don't force a render either.
  return std::abs(request.playback_rate - 1.0) > 0.001 || request.reverse ||
         (request.fast_fx && fast_fx_commands::fast_fx_state_has_active_effects(*request.fast_fx));
}

// The clip's length on the session's timeline: 44100 frames at 44100 Hz take 48000 samples in a
// 48000 Hz session. An unknown or zero session rate falls back to the file's own, which gives the
// frame count itself. Unknown or zero frames or rate give 0, so the next clip starts at the same
// position.
std::int64_t protools_clip_advance(std::optional<std::int64_t> frames, std::optional<std::uint32_t> rate,
                                   std::optional<std::uint32_t> session_rate) {
  if (!frames || *frames <= 0 || !rate || *rate == 0) return 0;
  const double target = session_rate && *session_rate != 0 ? *session_rate : *rate;
  const double length = std::round(target * static_cast<double>(*frames) / static_cast<double>(*rate));
  if (!(length > 0)) return 0;
  // The largest int64 rounds up to 2^63 as a double, so the test needs >=; casting that value back
  // would be undefined.
  if (length >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  return static_cast<std::int64_t>(length);
}

void record_protools_project_import(const app_runtime::AppHandle& app, const std::string& requested,
                                    const protools_commands::ProToolsSessionDto& session) {
  record_daw_project_import(app, requested, session.session_name, session.session_dir, session.session_path,
                            session.audio_dir, "Pro Tools Scripting", "pro-tools-scripting");
}

ProToolsRouteServices default_protools_route_services() {
  ProToolsRouteServices services;
  services.timeline_base = [] { return ptsl_commands::get_ptsl_timeline_base(); };
  services.session = [] { return protools_commands::cached_or_detect_protools_session(); };
  services.render = render_protools_playback_source;
  services.import_file = [](bool batch, std::int64_t position,
                            const std::optional<ptsl_commands::PtslSourceRegionDto>& region, const std::string& path,
                            const std::vector<std::uint64_t>& channels, const std::optional<std::string>& operation_id,
                            const std::optional<daw_export::DawExportSettingsDto>& settings) {
    return ptsl_commands::import_selected_to_ptsl(batch, position, region, path, channels, operation_id, settings);
  };
  services.record_project = record_protools_project_import;
  // The route passes the player on unchecked, so the null test belongs here.
  services.stop_playback = [](playback_engine::PlaybackManager* playback) {
    if (playback) stop_playback_after_daw_import(*playback);
  };
  return services;
}

Result<DawImportOutcome> import_to_protools(DawRouteContext& context, const ProToolsRouteServices& services) {
  const DawImportRequest& request = context.request;
  ProToolsBatchState state = protools_batch_base(context, services);
  // One reading serves the whole run: each file that lands is recorded against this session.
  const protools_commands::ProToolsSessionDto session = services.session();
  const std::size_t items = std::min(context.requested_paths.size(), request.paths.size());
  std::size_t imported = 0;
  std::string last_message;
  bool cancelled = false;
  // Depends on the request alone, so one decision holds for all the files.
  const bool render = protools_needs_render(request);
  for (std::size_t i = 0; i < items; ++i) {
    if (context.cancel_requested()) {
      cancelled = true;
      break;
    }
    const std::string& requested = context.requested_paths[i];
    std::optional<std::pair<double, double>> region;
    // In a batch the region stays empty, for the render as well as for the import.
    if (!state.batch) region = request.region;
    std::string file = request.paths[i];
    if (render) {
      auto rendered = services.render(context.playback.get(), file, region, request);
      if (!rendered) {
        context.failures.push_back(daw_failure(requested, protools_failure_text(rendered.error())));
        continue;
      }
      file = std::move(*rendered);
    }
    std::optional<ptsl_commands::PtslSourceRegionDto> import_region;
    // A rendered file already holds just the region, so passing the region again would cut twice:
    // seconds 2 to 5 render to a three-second file, in which 2 to 5 would run past the end.
    if (!render && !state.batch && region) {
      auto parsed = ptsl_commands::source_region_from_json(protools_region_object(*region));
      if (!parsed) {
        return fail_rest_of_daw_route(context, kProToolsLabel, imported, i,
                                      fmt::format("构造 Pro Tools 选区失败: {}", parsed.error()));
      }
      import_region = *parsed;
    }
    // Like the region, the channel choice applies to a single file only; a batch sends an empty
    // list.
    const std::vector<std::uint64_t> channels = state.batch ? std::vector<std::uint64_t>{} : request.channel_indices;
    // The position sent is at least 1, also for a single file, whose state.position is 0. The
    // stored value is left as it is.
    auto result = services.import_file(state.batch, std::max<std::int64_t>(state.position, 1), import_region, file,
                                       channels, context.operation_id, request.export_settings);
    if (!result) {
      context.failures.push_back(daw_failure(requested, protools_failure_text(result.error())));
      continue;
    }
    const DawImportItemOutcome item = daw_item_outcome(ptsl_client::to_json_value(*result));
    // Moves on before the ok test, so an item reported as not ok still takes up its length if it
    // gives frames and a rate. A call that failed outright has already left the pass and moves
    // nothing.
    if (state.batch) {
      state.position = saturating_position_add(
          state.position, protools_clip_advance(item.total_frames, item.sample_rate, state.session_rate));
    }
    if (!item.ok) {
      context.failures.push_back(daw_failure(requested, item.message));
      continue;
    }
    // Playback stops only once a file has landed, so a run in which all fail leaves the player
    // alone.
    services.stop_playback(context.playback.get());
    ++imported;
    services.record_project(context.app, requested, session);
    last_message = item.message;
  }
  // A cancelled run ends here too, with the files that landed before the stop still counted.
  return finish_daw_import("protools", kProToolsLabel, context.item_count, imported, std::move(context.failures),
                           std::move(last_message), cancelled, context.cleaned_paths);
}

}  // namespace quillmar::backend
