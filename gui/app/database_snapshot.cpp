#include "gui/app/database_snapshot.h"

#include <algorithm>
#include <string>
#include <utility>

#include "gui/app/message_lines.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/metadata_writer/asset_commands.h"
#include "core/playback/transport_commands.h"
#include "core/query/asset_query.h"
#include "gui/app/name_glyphs.h"
#include "gui/app/artwork_crop.h"
#include "gui/app/dsp_rack_panel.h"
#include "gui/app/engine_settings.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_pictures.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_markers.h"
#include "gui/app/session_flush.h"
#include "gui/app/stored_ui_values.h"
#include "gui/app/supertag_config_actions.h"
#include "gui/app/inspector_panel.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

std::string joined(const std::set<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += ", ";
    text += key;
  }
  return text;
}

}  // namespace

void install_tree_state(SidebarArea& sidebar, sidebar_tree::LoadedTreeState&& tree) {
  sidebar.group_tree = std::move(tree.group_tree);
  sidebar.favorite_tree = std::move(tree.favorite_tree);
  sidebar.collapsed_dirs = std::move(tree.collapsed_directory_paths);
  sidebar.library_tree_initialized = tree.library_tree_initialized;
  sidebar.collapsed_group_paths = std::move(tree.collapsed_group_paths);
  sidebar.collapsed_favorite_folder_paths = std::move(tree.collapsed_favorite_folder_paths);
  sidebar.collapsed_project_ids = std::move(tree.collapsed_project_ids);
  sidebar.collapsed_ucs = std::move(tree.collapsed_ucs);
  sidebar.tree_color_marks = std::move(tree.tree_color_marks);
  sidebar.directory_display_names = std::move(tree.directory_display_names);
}

namespace {

void install_sidebar(QuillmarApp& app, backend::DatabaseUiSnapshot& snapshot) {
  auto& library = app.library;
  library.databases = std::move(snapshot.databases);
  for (const auto& entry : library.databases) {
    if (!entry.is_current) continue;
    library.current_database_name = entry.name;
    break;
  }
  auto& sidebar = app.sidebar;
  sidebar.asset_tags = std::move(snapshot.tags);
  sidebar.projects = std::move(snapshot.projects);
  sidebar.ucs_groups = std::move(snapshot.ucs_groups);
  sidebar.projects_loaded = true;
  install_tree_state(sidebar, std::move(snapshot.tree_state));
  if (sidebar.collapsed_dirs.empty()) sidebar.collapsed_dirs = default_directory_collapsed_paths(snapshot.directories);
  sidebar.dir_nodes = sidebar_tree::build_directory_tree(snapshot.directories);
  sidebar.directories = std::move(snapshot.directories);
  sidebar.group_tree_dirty = true;
  sidebar.favorite_tree_dirty = true;
}

void install_list_and_artwork(QuillmarApp& app, const backend::DatabaseUiSnapshot& snapshot) {
  std::optional<std::vector<list_engine::AssetColumn>> columns;
  if (snapshot.asset_column_view) columns = sidebar_tree::apply_asset_columns_json(*snapshot.asset_column_view);
  app.list.columns = columns ? std::move(*columns) : list_engine::default_columns();
  // Unlike the start-up, a size from another library is held to what the panel can show.
  app.inspector.inspector_artwork_size = clamped_artwork_size(view_of(snapshot.inspector_artwork_size));
  app.inspector.default_artwork = sidebar_tree::read_default_artwork(view_of(snapshot.default_artwork));
  // The crop dialog edited the other library's artwork.
  close_artwork_crop_with_settings(app);
}

// The new library's settings; the appearance values and the interface language in force
// stay: they are the user's (the configuration folder's), not the library's.
void install_settings(QuillmarApp& app, const std::optional<std::string>& text) {
  auto& area = app.settings;
  sidebar_tree::AppSettingsKv settings = sidebar_tree::AppSettingsKv::defaults();
  area.settings_unreadable.reset();
  if (text) {
    auto read = sidebar_tree::read_app_settings(*text);
    settings = std::move(read.settings);
    if (!read.problems.empty()) area.settings_unreadable = *text;
  }
  settings = settings.normalized();
  settings.default_volume = std::clamp(settings.default_volume, 0.0f, 100.0f);
  const theme::GlobalThemeSettings appearance = area.settings;
  settings.language = std::move(area.settings.language);
  area.settings = std::move(settings);
  static_cast<theme::GlobalThemeSettings&>(area.settings) = appearance;
}

// Pushes the new settings into the engine; `previous_device` is the output device in
// force before the switch.
void push_engine_settings(QuillmarApp& app, const std::optional<std::string>& previous_device) {
  const auto& settings = app.settings.settings;
  backend::Backend* backend = app.backend.get();
  if (backend != nullptr) {
    asset_commands::set_search_plural_expansion(settings.search_plural_expansion);
    if (auto made = ensure_daw_drag_directory(settings.daw_drag_directory); !made) {
      app.status_message = i18n::tf("设置音频传输文件夹失败：{}", {i18n::translate_filled(made.error())});
    }
    if (const auto& playback = backend->core().playback) {
      auto routed = playback_engine::audio_set_channel_routes(*playback, settings.audio_routing.active_routes());
      if (!routed) app.status_message = i18n::tf("同步音频映射失败: {}", {i18n::translate_filled(routed.error())});
    }
  }
  if (auto failed = push_stretch_algorithm(backend, settings.playback_stretch_algorithm)) {
    app.status_message = std::move(failed);
  }
  app.player.volume_percent = volume_percent_from(settings.default_volume);
  if (backend != nullptr) push_volume(*backend, app.player.volume_percent);
  const std::string language_before = i18n::current_language();
  i18n::set_language(i18n::code_for_display_name(settings.language));
  say_message_lines_again(app, language_before);
  if (backend != nullptr) {
    auto device = normalize_saved_optional_text(settings.audio_output_device_id);
    if (auto set = backend->preview().set_device(device); !set) {
      app.status_message = i18n::tf("同步输出设备失败: {}", {i18n::translate_filled(set.error())});
    } else if (device != previous_device) {
      release_synth_keys(app);
    }
  }
}

void install_remaining_keys(QuillmarApp& app, const backend::DatabaseUiSnapshot& snapshot) {
  app.settings.shortcuts = snapshot.shortcut_settings ? shortcuts::ShortcutSettings::from_json(*snapshot.shortcut_settings)
                                                      : shortcuts::ShortcutSettings::defaults();
  // A capture started on the old library's table ends with it.
  settings_window::leave_shortcut_page(app.settings_window.window.shortcut_page);
  app.sidebar.directory_order = directory_order_from_json(view_of(snapshot.directory_order));
  app.settings.advanced_filter.replace_persistence_json(view_of(snapshot.advanced_filter_state));
  install_waveform_markers(app.player.markers, view_of(snapshot.waveform_markers));
}

// The saved tabs of the new library; the tabs' collapsed sets follow the new tree.
void install_tab_keys(QuillmarApp& app, const backend::DatabaseUiSnapshot& snapshot) {
  install_saved_library_tabs(app, snapshot.saved_library_tags);
  pad_tab_lists(app);
  if (app.tabs.active_tab < app.tabs.tab_collapsed_dirs.size()) {
    app.tabs.tab_collapsed_dirs[app.tabs.active_tab] = app.sidebar.collapsed_dirs;
  }
}

void install_snapshot_session(QuillmarApp& app, backend::DatabaseUiSnapshot& snapshot) {
  if (app.settings.settings.remember_session_state) {
    install_stored_library_session(app, std::move(snapshot.library_session_state), std::move(snapshot.library_tabs),
                                   std::move(snapshot.playback_history));
  } else {
    install_stored_library_session(app, std::nullopt, std::nullopt, std::nullopt);
  }
}

// What was pending belonged to the old library and was written before the switch; a key
// still here was not, and is named rather than written into the new library.
void drop_pending_keys(QuillmarApp& app) {
  auto& ui_state = app.ui_state;
  if (!ui_state.dirty_ui_keys.empty()) {
    diagnostic_log_commands::write_stderr("[Quillmar][ui-state] keys of the previous library dropped unwritten: {}",
                                          joined(ui_state.dirty_ui_keys));
  }
  ui_state.dirty_ui_keys.clear();
  ui_state.ui_dirty_since.reset();
}

}  // namespace

void apply_database_ui_snapshot_inner(QuillmarApp& app, backend::DatabaseUiSnapshot snapshot, bool reinstall_session,
                                      Instant now) {
  (void)now;
  // Another library (or the same one read again): its names' characters go to the atlas.
  start_name_glyphs(app);
  install_sidebar(app, snapshot);
  install_list_and_artwork(app, snapshot);
  const auto previous_device = normalize_saved_optional_text(app.settings.settings.audio_output_device_id);
  install_settings(app, snapshot.app_settings);
  push_engine_settings(app, previous_device);
  install_remaining_keys(app, snapshot);
  install_tab_keys(app, snapshot);
  drop_pending_keys(app);
  // After the old library's keys are gone: a default or repaired vocabulary is queued for
  // the new one.
  install_supertag_config(app, snapshot.supertag_config);
  app.sidebar.folder_tree_dirty = true;
  if (reinstall_session) install_snapshot_session(app, snapshot);
  app.inspector.artwork_missing_scan = sidebar_tree::read_artwork_missing_scan(view_of(snapshot.artwork_missing_scan));
  // The database page reads the new library's folder watching and missing covers again.
  app.settings_folder_watch.page_read = false;
  app.settings_folder_watch.status.reset();
  app.artwork_scan.page_counted = false;
  app.artwork_scan.missing_count.reset();
  app.artwork_scan.message.reset();
  // Another library (or the same one pulled back): the database page reads it all again.
  app.db_page.db_page_initialized = false;
}

void reset_database_view(QuillmarApp& app) {
  advance_query_context(app);
  if (app.backend) (void)db::advance_asset_query_generation();
  auto& list = app.list;
  list.rows.clear();
  // Another library's rows: no waveform or cover of the old one is kept for them.
  invalidate_list_pictures(app);
  clear_inspector_reads(app);
  app.sidebar.directories.reset();
  app.sidebar.dir_nodes.clear();
  app.sidebar.asset_tags.clear();
  app.sidebar.visible_asset_tags.clear();
  app.sidebar.projects.clear();
  app.sidebar.ucs_groups.clear();
  list.scope.reset();
  list.scope_label.reset();
  list.asset_filter.reset();
  list.search_input.clear();
  list.search_text.clear();
  app.toolbar.search_translation_source.reset();
  app.toolbar.search_translation_display.reset();
  list.selected_index.reset();
  list.selected_paths.clear();
  list.selection_order.clear();
  auto& player = app.player;
  player.player_waveform.reset();
  player.player_xray.reset();
  player.waveform_mem.clear();
  player.xray_mem.clear();
  player.waveform_mem_order.clear();
  // The old library's lyrics are not the new one's.
  app.subtitles.lyric_segments.reset();
  app.subtitles.lyric_segments_path.reset();
  app.sidebar.folder_tree_dirty = true;
  list.search_directory_results.reset();
  app.road.refill.reset();
  app.settings.advanced_filter = advanced_filter::AdvancedFilterState{};
  list.query = backend::ListQueryAssets{};
  list.page_loading = false;
  app.jobs.page_rx.reset();
  app.jobs.search_directories_rx.reset();
  ++list.query_serial;
  app.library.pending_refresh_passes = 0;
}

Result<void> write_pending_ui_keys_before_replacement(QuillmarApp& app, const ForcedUiKeyFlush& flush) {
  if (app.ui_state.dirty_ui_keys.empty()) return {};
  if (flush) {
    if (auto written = flush(app); !written) return written;
  }
  if (app.ui_state.dirty_ui_keys.empty()) return {};
  return std::unexpected(i18n::tf("界面状态未能保存：{}", {joined(app.ui_state.dirty_ui_keys)}));
}

}  // namespace quillmar::app
