#include "core/preview/play_commands.h"

#include <filesystem>
#include <string_view>
#include <utility>

#include "core/base/fatal_error.h"
#include "core/db/app_db.h"
#include "core/folder_watch/offline_drives.h"
#include "core/roots/asset_paths.h"
#include "core/roots/portable_path_resolver.h"

namespace quillmar::playback_engine {

namespace {

// The stored path on disk now, through the application's library and path resolver. A
// file on a drive that is away is refused with the drive's name and what to do: whatever
// lies at that path now (an empty mount folder, or none) is not the sound.
Result<std::filesystem::path> resolve_library_path(const app_runtime::AppHandle& app, std::string_view stored_path) {
  auto db = app.state<db::AppDb>();
  auto resolver = app.try_state<portable_paths::PortablePathResolver>();
  if (!resolver) fatal_error("requested state type not managed");
  auto resolved = portable_paths::resolve_asset_path(*db, *resolver, stored_path);
  const std::filesystem::path judged =
      resolved ? resolved->absolute_path : std::filesystem::path(std::string(stored_path));
  if (auto away = folder_watch::offline_drive_holding(app, judged)) {
    return err(folder_watch::drive_offline_refusal(*away));
  }
  if (!resolved) return err(resolved.error());
  return std::move(resolved->absolute_path);
}

}  // namespace

Result<double> audio_play_with_realtime_plugins_for_generation(PlayRequest request) {
  return play_request_for_generation(std::move(request), &resolve_library_path);
}

Result<double> audio_play_with_fast_fx(PlayRequest request) {
  request.output_device = request.manager->resolve_output_device_request(request.output_device);
  request.generation = request.manager->reserve_play_request();
  request.plugins.clear();
  return audio_play_with_realtime_plugins_for_generation(std::move(request));
}

Result<double> audio_play_reserved_with_fast_fx(PlayRequest request) {
  request.output_device = request.manager->resolve_output_device_request(request.output_device);
  request.plugins.clear();
  return audio_play_with_realtime_plugins_for_generation(std::move(request));
}

Result<double> audio_play_with_realtime_plugins_and_fast_fx(PlayRequest request) {
  request.output_device = request.manager->resolve_output_device_request(request.output_device);
  request.generation = request.manager->reserve_play_request();
  return audio_play_with_realtime_plugins_for_generation(std::move(request));
}

}  // namespace quillmar::playback_engine
