/*
 * Forwards the window's small actions to the core: transport, annotations, projects, the asset
 * index, plug-in slots and language packs. The calls run on the calling thread; some return the
 * core's result, while others drop it because their signature has no room for an error. Opening an
 * address or a folder goes through a launcher, either the plain one or one that reports a failed
 * opener back to the window. Tag changes that succeed also start a sidebar refresh. Merging
 * projects is the one operation with several steps, and their order matters.
 */
#include "gui/backend/backend_passthrough.h"

#include <fmt/format.h>

#include <utility>

#include "core/annotations/asset_marks.h"
#include "core/base/utf8.h"
#include "core/annotations/asset_tags.h"
#include "core/annotations/projects.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/diagnostics/diagnostic_export.h"
#include "core/dsp_rack_library/rack_library_commands.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/playback/transport_commands.h"
#include "core/query/asset_memory_query.h"
#include "core/runtime/process_utils.h"
#include "gui/backend/backend.h"
#include "gui/backend/library_service.h"
#include "gui/backend/preview_service.h"
#include "gui/backend/sidebar_service.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"
#include "gui/i18n/language_pack_commands.h"
#include "platform/opener.h"
#include "platform/reveal.h"

namespace quillmar::backend {

namespace {

// The opener outlives the request and the window: started without a shell, reaped by its
// own thread.
Result<void> launch_opener(const std::vector<std::string>& argv) {
  // The first element is the program and the rest are its arguments, so argv must not be empty.
  // The result tells whether the start worked, not how the opener ended.
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  return process_utils::spawn_detached(command);
}

// Picks the line most likely to name the cause out of what an opener printed. "warn\nno
// handler\r\n" is first trimmed to "warn\nno handler"; the break is at 4, so the text from 5 on,
// "no handler", is returned.
std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Trimming has to come first, or a closing line break would make the last line empty. Text of
  // blanks alone ends up empty and is returned as such.
  const std::size_t cut = text.find_last_of('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

// Builds a launcher that owns the watch. Each start copies it again into the exit callback, so the
// report still has its channel after the launcher itself is gone.
platform::Launcher watched_opener(OpenerWatch watch) {
  return [watch = std::move(watch)](const std::vector<std::string>& argv) -> Result<void> {
    process_utils::Command command(argv.front());
    command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
    // Reduced to the file name for the report, "/usr/bin/tool" becoming "tool", and copied into
    // the callback because argv may be gone when the opener ends.
    const std::string program = std::filesystem::path(argv.front()).filename().string();
    // The returned result covers only the start; a failure after that reaches the window through
    // the callback alone.
    return process_utils::spawn_detached_watched(
        command, [watch, program](const process_utils::ExitStatus& status, std::string said) {
          // Code 0 counts as success only without a signal, so an opener that was killed is
          // reported whatever its code field holds.
          if (!status.signaled && status.code == 0) return;
          // The number is read together with the flag before it: exit code 3 gives false and 3, an
          // end by signal 9 gives true and 9. The output may hold any bytes, so it is made valid
          // UTF-8 before it can be shown.
          OpenerFailure failure{program, status.signaled, status.signaled ? status.signal : status.code,
                                utf8::to_valid(last_line(std::move(said)))};
          // A frame is asked for only after the failure was accepted by the channel, so the window
          // finds it when it draws; the repaint handle may be absent.
          if (watch.failures.send(std::move(failure)) && watch.repaint) watch.repaint->request_repaint();
        });
  };
}

// For callers that need no word on how the opener ended, such as the browser download plan.
Result<void> open_url_external(std::string_view target) { return open_url_external(target, launch_opener); }

Result<void> reveal_in_file_manager(const std::filesystem::path& target, bool select_file) {
  return platform::reveal_in_file_manager(target, select_file, launch_opener);
}

// Same as above, but an opener that starts and then fails is reported through `watch`.
Result<void> reveal_in_file_manager(const std::filesystem::path& target, bool select_file, const OpenerWatch& watch) {
  return platform::reveal_in_file_manager(target, select_file, watched_opener(watch));
}

Result<void> open_url_external(std::string_view target, const platform::Launcher& launch) {
  // An empty target counts as success and starts nothing.
  if (target.empty()) return {};
  return platform::open_external(target, launch);
}

// ---- Transport ------------------------------------------------------------------------

void PreviewService::seek(double seconds) { (void)playback_engine::audio_seek(*core_.playback, seconds); }
void PreviewService::stop() { (void)playback_engine::audio_stop(*core_.playback); }
// Stops first, then raises the shared play counter and stores the raised number as the last
// started request. With the counter at 7, fetch_add returns 7 and leaves 8, and 8 is stored, so
// reports labelled 7 or lower no longer match the newest request.
void PreviewService::stop_and_drop_reports() {
  (void)playback_engine::audio_stop(*core_.playback);
  // A label no play carries becomes the newest.
  last_started_request_->store(play_request_counter_->fetch_add(1) + 1);
}
void PreviewService::pause() { (void)playback_engine::audio_pause(*core_.playback); }
void PreviewService::resume() { (void)playback_engine::audio_resume(*core_.playback); }
void PreviewService::expect_position_report() { core_.position_report_wanted->fetch_add(1); }

void PreviewService::set_channels(std::vector<std::uint32_t> channels) {
  (void)playback_engine::audio_set_channels(*core_.playback, channels);
}

void PreviewService::set_loop_region(std::optional<std::pair<double, double>> region) {
  (void)playback_engine::audio_set_loop_region(*core_.playback, region);
}

void PreviewService::set_loop_enabled(Switch loop) {
  (void)playback_engine::audio_set_loop_enabled(*core_.playback, is_on(loop));
}

void PreviewService::set_playback_region(std::optional<std::pair<double, double>> region) {
  (void)playback_engine::audio_set_playback_region(*core_.playback, region);
}

// ---- Annotations ----------------------------------------------------------------------

void LibraryService::set_favorite(std::string_view path, Switch favorite) {
  (void)db::set_asset_favorite(*core_.db, path, is_on(favorite));
}

void LibraryService::set_mark_color(std::string_view path, std::string_view color) {
  (void)db::set_asset_mark_color(*core_.db, path, color);
}

void LibraryService::rename_tag(std::string_view old_tag, std::string_view new_tag) {
  // The sidebar shows tags, so its snapshot is read again, but only after a rename that worked. A
  // failure is dropped and the caller is not told.
  if (db::rename_asset_tag(*core_.db, old_tag, new_tag)) sidebar_.spawn_sidebar_snapshot_refresh();
}

void LibraryService::set_supertags(std::string_view path, std::string_view tags) {
  if (db::set_asset_supertags(*core_.db, path, tags)) sidebar_.spawn_sidebar_snapshot_refresh();
}

// ---- Projects -------------------------------------------------------------------------

std::vector<db::ProjectRecordDto> LibraryService::list_projects() const {
  auto projects = db::list_projects(*core_.db);
  // A failed read looks the same as having no projects; merge_projects reads the list itself
  // because it has to tell the two apart.
  if (!projects) return {};
  return std::move(*projects);
}

// The error is dropped here, unlike in the project calls below, which return it.
void LibraryService::delete_project(std::string_view project_id) { (void)db::delete_project(*core_.db, project_id); }

Result<void> LibraryService::rename_project(std::string_view project_id, std::string_view name) {
  return db::rename_project(*core_.db, project_id, name);
}

Result<void> LibraryService::delete_project_import(std::string_view project_id, std::string_view source,
                                                   std::string_view imported) {
  return db::delete_project_import(*core_.db, project_id, source, imported);
}

// Moves the imports of the source projects to the target and deletes each source once its files
// are recorded. There is no rollback here: after an error, sources handled earlier stay merged and
// the failing one may be partly copied.
Result<void> LibraryService::merge_projects(std::string_view target_id, const std::vector<std::string>& source_ids) {
  // One read serves the whole merge. The pointers that `find` returns lead into this list, so it
  // must stay unchanged until the loop ends; the writes below go to the database and leave it
  // alone.
  auto projects = db::list_projects(*core_.db);
  if (!projects) return err(i18n::tf(messages::MERGE_READ_PROJECTS_FAILED, {i18n::translate_filled(projects.error())}));
  auto find = [&](std::string_view id) -> const db::ProjectRecordDto* {
    for (const auto& project : *projects) {
      if (project.id == id) return &project;
    }
    return nullptr;
  };
  const db::ProjectRecordDto* target = find(target_id);
  // Checked before the first write, so an unknown target changes nothing.
  if (target == nullptr) return err(i18n::translate(messages::MERGE_TARGET_MISSING));

  for (const auto& source_id : source_ids) {
    const db::ProjectRecordDto* source = find(source_id);
    // An unknown source id is skipped without an error, so the other sources are still merged.
    if (source == nullptr) continue;
    for (const auto& file : source->files) {
      // The file keeps its own source, imported path and time, while the project fields come from
      // the target. A target without a folder is entered under its id: id "p1" with an empty
      // project_dir gives "p1".
      db::ProjectImportEntry entry{
          .source = file.source,
          .imported = file.imported,
          .session_path = target->session_path,
          .name = target->name,
          .project_dir = target->project_dir.empty() ? target->id : target->project_dir,
          .audio_dir = target->audio_dir,
          .time = file.time,
      };
      // Returning here leaves the source project undeleted, so its import records are not lost
      // when one cannot be written to the target.
      if (auto recorded = db::record_project_import(*core_.db, entry); !recorded) {
        return err(i18n::tf(messages::MERGE_RECORD_FAILED, {i18n::translate_filled(recorded.error())}));
      }
    }
    // Reached only when all files of this source are recorded; a source without files comes
    // straight here.
    if (auto deleted = db::delete_project(*core_.db, source->id); !deleted) {
      return err(i18n::tf(messages::MERGE_DELETE_SOURCE_FAILED, {i18n::translate_filled(deleted.error())}));
    }
  }
  // An empty source list, or one with unknown ids only, also ends here as a success.
  return {};
}

// ---- In-memory index ------------------------------------------------------------------

bool LibraryService::asset_index_ready() const {
  // A status that cannot be read counts as not ready.
  auto status = db::asset_memory_index_status(*core_.db);
  return status && status->ready;
}

std::uint64_t LibraryService::asset_index_row_count() const {
  auto status = db::asset_memory_index_status(*core_.db);
  // Zero stands for an empty index and for an unreadable status alike; asset_index_ready helps to
  // tell them apart.
  return status ? status->rows : 0;
}

// ---- Plug-in rack and fast effects ----------------------------------------------------

Result<dsp_rack_commands::DspRackStateDto> PreviewService::dsp_rack_add_slot(std::string_view plugin_id) {
  // The plug-in catalogue may be absent, so this is checked before the handle is passed on and
  // answered with a translated message.
  if (!core_.global_db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  return dsp_rack_commands::dsp_rack_add_slot(plugin_id, core_.dsp_rack, core_.global_db);
}

Result<std::vector<VstPluginDto>> PreviewService::vst_plugin_list(std::optional<std::string> search,
                                                           std::optional<std::string> scan_status) {
  // Needed before the call below, which goes through the handle directly.
  if (!core_.global_db) return err(i18n::translate(messages::PLUGIN_CATALOGUE_UNAVAILABLE));
  return core_.global_db->list_vst_plugins(search, scan_status);
}

Result<fast_fx_commands::FastFxStateDto> PreviewService::fast_fx_move_slot(std::string_view slot_id,
                                                                     std::uint64_t target_index) {
  // Slot id and index are passed on unchecked; a refusal comes back as the core's error.
  return fast_fx_commands::fast_fx_move_slot(slot_id, target_index, core_.fast_fx);
}

Result<void> PreviewService::fast_fx_set_bypass(std::string_view slot_id, Switch bypass) {
  return fast_fx_commands::fast_fx_set_bypass(slot_id, is_on(bypass), core_.fast_fx);
}

Result<void> PreviewService::fast_fx_set_parameter(std::string_view slot_id, std::uint32_t parameter_id, float value) {
  return fast_fx_commands::fast_fx_set_parameter(slot_id, parameter_id, core_.fast_fx, value);
}

// ---- Language packs and diagnostics ---------------------------------------------------

Result<std::vector<LanguagePackFileDto>> Backend::list_language_pack_files() const {
  return language_pack_commands::list_installed_language_pack_files();
}

// Cuts the export's answer down to the path of the written file.
Result<std::string> Backend::export_diagnostic_logs() const {
  auto exported = diagnostic_log_commands::export_diagnostic_logs(core_.app);
  if (!exported) return err(exported.error());
  return exported->path;
}

}  // namespace quillmar::backend
