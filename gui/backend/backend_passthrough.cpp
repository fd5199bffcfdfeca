#include "gui/backend/backend_passthrough.h"

#include <fmt/format.h>

#include <utility>

#include "core/annotations/asset_marks.h"
#include "core/annotations/asset_tags.h"
#include "core/annotations/projects.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/diagnostics/diagnostic_export.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/playback/transport_commands.h"
#include "core/query/asset_memory_query.h"
#include "core/runtime/process_utils.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"
#include "gui/i18n/language_pack_commands.h"
#include "platform/opener.h"

namespace quillmar::backend {

namespace {

// The opener outlives the request: started without a shell, reaped by its own thread.
Result<void> launch_opener(const std::vector<std::string>& argv) {
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end()));
  return process_utils::spawn_detached(command);
}

}  // namespace

Result<void> open_url_external(std::string_view target) { return open_url_external(target, launch_opener); }

Result<void> open_url_external(std::string_view target, const platform::Launcher& launch) {
  if (target.empty()) return {};
  return platform::open_external(target, launch);
}

// ---- Transport ------------------------------------------------------------------------

void Backend::seek(double seconds) { (void)playback_engine::audio_seek(*playback, seconds); }
void Backend::stop() { (void)playback_engine::audio_stop(*playback); }
void Backend::pause() { (void)playback_engine::audio_pause(*playback); }
void Backend::resume() { (void)playback_engine::audio_resume(*playback); }

void Backend::set_channels(std::vector<std::uint32_t> channels) {
  (void)playback_engine::audio_set_channels(*playback, channels);
}

void Backend::set_loop_region(std::optional<std::pair<double, double>> region) {
  (void)playback_engine::audio_set_loop_region(*playback, region);
}

void Backend::set_loop_enabled(bool enabled) { (void)playback_engine::audio_set_loop_enabled(*playback, enabled); }

void Backend::set_playback_region(std::optional<std::pair<double, double>> region) {
  (void)playback_engine::audio_set_playback_region(*playback, region);
}

// ---- Annotations ----------------------------------------------------------------------

void Backend::set_favorite(std::string_view path, bool favorite) { (void)db::set_asset_favorite(*db, path, favorite); }

void Backend::set_mark_color(std::string_view path, std::string_view color) {
  (void)db::set_asset_mark_color(*db, path, color);
}

void Backend::rename_tag(std::string_view old_tag, std::string_view new_tag) {
  if (db::rename_asset_tag(*db, old_tag, new_tag)) spawn_sidebar_snapshot_refresh();
}

void Backend::set_supertags(std::string_view path, std::string_view tags) {
  if (db::set_asset_supertags(*db, path, tags)) spawn_sidebar_snapshot_refresh();
}

// ---- Projects -------------------------------------------------------------------------

std::vector<db::ProjectRecordDto> Backend::list_projects() const {
  auto projects = db::list_projects(*db);
  if (!projects) return {};
  return std::move(*projects);
}

void Backend::delete_project(std::string_view project_id) { (void)db::delete_project(*db, project_id); }

void Backend::rename_project(std::string_view project_id, std::string_view name) {
  (void)db::rename_project(*db, project_id, name);
}

Result<void> Backend::merge_projects(std::string_view target_id, const std::vector<std::string>& source_ids) {
  auto projects = db::list_projects(*db);
  if (!projects) return err(fmt::format(fmt::runtime(messages::MERGE_READ_PROJECTS_FAILED), projects.error()));
  auto find = [&](std::string_view id) -> const db::ProjectRecordDto* {
    for (const auto& project : *projects) {
      if (project.id == id) return &project;
    }
    return nullptr;
  };
  const db::ProjectRecordDto* target = find(target_id);
  if (target == nullptr) return err(i18n::translate(messages::MERGE_TARGET_MISSING));

  for (const auto& source_id : source_ids) {
    const db::ProjectRecordDto* source = find(source_id);
    if (source == nullptr) continue;
    for (const auto& file : source->files) {
      db::ProjectImportEntry entry{
          .source = file.source,
          .imported = file.imported,
          .session_path = target->session_path,
          .name = target->name,
          .project_dir = target->project_dir.empty() ? target->id : target->project_dir,
          .audio_dir = target->audio_dir,
          .time = file.time,
      };
      if (auto recorded = db::record_project_import(*db, entry); !recorded) {
        return err(fmt::format(fmt::runtime(messages::MERGE_RECORD_FAILED), recorded.error()));
      }
    }
    if (auto deleted = db::delete_project(*db, source->id); !deleted) {
      return err(fmt::format(fmt::runtime(messages::MERGE_DELETE_SOURCE_FAILED), deleted.error()));
    }
  }
  return {};
}

// ---- In-memory index ------------------------------------------------------------------

bool Backend::asset_index_ready() const {
  auto status = db::asset_memory_index_status(*db);
  return status && status->ready;
}

std::uint64_t Backend::asset_index_row_count() const {
  auto status = db::asset_memory_index_status(*db);
  return status ? status->rows : 0;
}

// ---- Plug-in rack and fast effects ----------------------------------------------------

Result<dsp_rack_commands::DspRackStateDto> Backend::dsp_rack_add_slot(std::string_view plugin_id) {
  if (!global_db) return err(std::string(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  return dsp_rack_commands::dsp_rack_add_slot(plugin_id, dsp_rack, global_db);
}

Result<std::vector<VstPluginDto>> Backend::vst_plugin_list(std::optional<std::string> search,
                                                           std::optional<std::string> scan_status) {
  if (!global_db) return err(std::string(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  return global_db->list_vst_plugins(search, scan_status);
}

Result<fast_fx_commands::FastFxStateDto> Backend::fast_fx_move_slot(std::string_view slot_id,
                                                                     std::uint64_t target_index) {
  return fast_fx_commands::fast_fx_move_slot(slot_id, target_index, fast_fx);
}

Result<void> Backend::fast_fx_set_bypass(std::string_view slot_id, bool bypassed) {
  return fast_fx_commands::fast_fx_set_bypass(slot_id, bypassed, fast_fx);
}

Result<void> Backend::fast_fx_set_parameter(std::string_view slot_id, std::uint32_t parameter_id, float value) {
  return fast_fx_commands::fast_fx_set_parameter(slot_id, parameter_id, fast_fx, value);
}

// ---- Language packs and diagnostics ---------------------------------------------------

Result<std::vector<LanguagePackFileDto>> Backend::list_language_pack_files() const {
  return language_pack_commands::list_installed_language_pack_files();
}

Result<std::string> Backend::export_diagnostic_logs() const {
  auto exported = diagnostic_log_commands::export_diagnostic_logs(app);
  if (!exported) return err(exported.error());
  return exported->path;
}

}  // namespace quillmar::backend
