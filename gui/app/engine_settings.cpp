#include "gui/app/engine_settings.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/base/text.h"
#include "core/daw_staging/daw_commands.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/metadata_writer/asset_commands.h"
#include "core/playback/transport_commands.h"
#include "gui/app/stored_ui_values.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

void push_volume(backend::Backend& backend, float percent) {
  const double gain = volume_gain(percent);
  if (const auto& cell = backend.preview().handles().play.volume) cell->store(gain);
  if (const auto& playback = backend.core().playback) (void)playback_engine::audio_set_volume(*playback, gain);
}

std::optional<std::string> push_stretch_algorithm(backend::Backend* backend, std::string_view setting) {
  Result<void> pushed = std::unexpected(i18n::translate("播放后端不可用"));
  if (backend != nullptr) {
    auto algorithm = daw_stretch_algorithm(setting);
    pushed = algorithm ? backend->preview().set_stretch_algorithm(*algorithm) : Result<void>(std::unexpected(algorithm.error()));
  }
  if (pushed) return std::nullopt;
  return i18n::tf("同步拉伸算法失败: {}", {i18n::translate_filled(pushed.error())});
}

Result<void> ensure_daw_drag_directory(std::string_view folder) {
  std::string chosen(text::trim_unicode_white_space(folder));
  if (chosen.empty()) chosen = sidebar_tree::default_daw_drag_directory();
  return daw_commands::set_daw_drag_directory(chosen);
}

std::optional<std::string> restore_engine_settings(backend::Backend& backend, const sidebar_tree::AppSettingsKv& settings,
                                                   std::optional<std::string> status) {
  asset_commands::set_search_plural_expansion(settings.search_plural_expansion);
  auto device = normalize_saved_optional_text(settings.audio_output_device_id);
  if (auto set = backend.preview().set_device(std::move(device)); !set) {
    diagnostic_log_commands::write_stderr("[Quillmar][audio] restore output device failed: {}", set.error());
  }
  if (const auto& playback = backend.core().playback) {
    auto routed = playback_engine::audio_set_channel_routes(*playback, settings.audio_routing.active_routes());
    if (!routed) status = i18n::tf("恢复音频映射失败: {}", {i18n::translate_filled(routed.error())});
  }
  push_volume(backend, volume_percent_from(settings.default_volume));
  if (auto made = ensure_daw_drag_directory(settings.daw_drag_directory); !made) {
    status = i18n::tf("设置音频传输文件夹失败：{}", {i18n::translate_filled(made.error())});
  }
  if (auto failed = push_stretch_algorithm(&backend, settings.playback_stretch_algorithm)) status = std::move(failed);
  return status;
}

}  // namespace quillmar::app
