/*
 * Prepares the audio file that a drag of the waveform hands over. The stored path and the region
 * are checked on the calling thread, and their failures are answered before any worker starts. The
 * worker then cuts the region if there is one, passes the result through the fast effects if there
 * are any, and sends one final path or error. Each stage works on the path left by the one before
 * it, and an error skips the effects.
 */
#include "gui/backend/backend_waveform_drag.h"

#include <filesystem>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/audio/audio_file_utils.h"
#include "core/base/utf8.h"
#include "core/daw_staging/daw_commands.h"
#include "core/fast_fx/fast_fx_render.h"
#include "core/roots/asset_paths.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

Result<std::string> daw_drag_audio_path(const std::string& rendered_path) {
  if (rendered_path.empty()) return err(std::string("DAW 播放修改没有生成有效文件。"));
  return rendered_path;
}

Result<std::string> render_drag_fast_fx_audio(std::string path, const std::optional<std::string>& output_folder,
                                              const std::optional<fast_fx_commands::FastFxStateDto>& fx) {
  // Getting the same path back tells the caller that no new file was written; the worker compares
  // paths to detect this.
  if (!fx) return path;
  std::optional<std::filesystem::path> folder;
  if (output_folder) folder = std::filesystem::path(*output_folder);
  auto rendered = fast_fx_commands::render_fast_fx_audio_file(std::filesystem::path(path), folder, *fx);
  if (!rendered) return err(rendered.error());
  if (!rendered->path) return path;
  return utf8::to_valid(rendered->path->native());
}

Rx<Result<std::string>> spawn_waveform_drag_audio(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                  const std::string& stored_path,
                                                  std::optional<std::pair<double, double>> region,
                                                  std::optional<fast_fx_commands::FastFxStateDto> fx,
                                                  std::optional<std::string> output_folder) {
  // The channel exists before anything can fail, so early errors use the same receiver as the
  // worker's answer. Its one slot holds the answer until the caller reads it.
  auto [tx, rx] = answer_once<Result<std::string>>();
  // Both the database and the resolver are dereferenced here, so the caller must have them set.
  auto resolved = portable_paths::resolve_asset_path(*handles.db, *handles.path_resolver, stored_path);
  if (!resolved) {
    deliver(tx, Result<std::string>(err(resolved.error())));
    return std::move(rx);
  }
  std::optional<daw_commands::DawDragRegionDto> drag_region;
  if (region) {
    // A bound that is not finite is written as null, which the reader refuses.
    const nlohmann::json bounds{{"startTime", region->first}, {"endTime", region->second}};
    auto read = daw_commands::daw_drag_region_from_json(bounds.dump());
    if (!read) {
      deliver(tx, Result<std::string>(err(fmt::format("构造波形选区失败: {}", read.error()))));
      return std::move(rx);
    }
    drag_region = *read;
  }
  // The worker outlives this call, so it captures its own strings and handles and never the
  // handles reference.
  spawn([source = utf8::to_valid(resolved->absolute_path.native()), drag_region, fx = std::move(fx),
         folder = std::move(output_folder), player = handles.play.playback, tx = std::move(tx),
         repaint = handles.repaint]() mutable {
    Result<std::string> file = source;
    if (drag_region) {
      // The player is needed for cutting a region alone; a whole file, with or without effects,
      // goes on without it.
      if (!player) {
        file = err(std::string("播放后端不可用"));
      } else {
        // Only the region: channels, speed and reverse stay as the file has them.
        // With effects to follow, the region is only a step: it is cut in the program's own
        // temporary folder, so the folder the user reads gets the finished file alone.
        daw_commands::DawDragRenderParams params;
        params.path = source;
        params.region = drag_region;
        params.output_directory = fx ? std::optional<std::string>(utf8::to_valid(daw_commands::daw_drag_temp_directory().native()))
                                     : folder;
        auto rendered = daw_commands::render_daw_drag_audio(*player, std::move(params));
        file = rendered ? daw_drag_audio_path(rendered->path) : Result<std::string>(err(rendered.error()));
      }
    }
    // Noted before the next line moves the path out of file. With a region and effects this is the
    // temporary cut; with a region alone it stays empty, because the cut is then already the
    // finished file in its final folder.
    const std::optional<std::string> step = drag_region && fx && file ? std::optional<std::string>(*file) : std::nullopt;
    if (file) file = render_drag_fast_fx_audio(std::move(*file), folder, fx);
    if (step && file && *file == *step && folder) {
      // The effects changed nothing: the region itself is the finished file.
      const std::filesystem::path cut(*step);
      // If publishing fails, file keeps the cut's temporary path, so the drag still has a file to
      // hand over.
      if (auto moved = audio_file_utils::publish_to_unique_destination(cut, std::filesystem::path(*folder),
                                                                       utf8::to_valid(cut.filename().native()))) {
        file = utf8::to_valid(moved->native());
      }
    } else if (step) {
      std::error_code ignored;
      std::filesystem::remove(std::filesystem::path(*step), ignored);
    }
    // The answer is sent before the repaint is requested, so the frame that follows can find it in
    // the channel.
    deliver(tx, std::move(file));
    request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

}  // namespace quillmar::backend
