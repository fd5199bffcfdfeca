#include "gui/app/startup.h"
#include "gui/app/test_mount_table.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/account/update_info.h"
#include "core/annotations/projects.h"
#include "core/annotations/ui_tree_state.h"
#include "core/base/log.h"
#include "core/base/user_text.h"
#include "core/cached_peaks/waveform_commands.h"
#include "core/daw_staging/daw_export.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/appearance_startup.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/database_actions.h"
#include "gui/app/database_snapshot.h"
#include "gui/app/drag_render_index.h"
#include "gui/app/drag_renders.h"
#include "gui/app/inspector_artwork.h"
#include "gui/app/engine_settings.h"
#include "gui/app/list_pictures.h"
#include "gui/app/name_glyphs.h"
#include "gui/app/player_markers.h"
#include "gui/app/plugin_picker_actions.h"
#include "gui/app/session_flush.h"
#include "gui/app/startup_log.h"
#include "gui/app/startup_notices.h"
#include "gui/app/stored_ui_values.h"
#include "gui/app/supertag_config_actions.h"
#include "gui/app/translation_driver.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/worker_output_files.h"
#include "gui/app/workflow_window.h"
#include "gui/backend/backend_list_pictures.h"
#include "gui/backend/backend_sidebar.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"
#include "gui/models/call_options.h"
#include "gui/models/cover_cache.h"
#include "gui/style/fonts.h"
#include "gui/style/theme_session.h"
#include "platform/folders.h"

namespace quillmar::app {

namespace {

// The start-up in progress: the context, the instant it began and the state being built.
struct Startup {
  const StartupContext& context;
  Instant started_at;
  QuillmarApp& app;
  // Why the backend could not be built, when it could not.
  std::optional<std::string> backend_error{};

  Instant now() const { return context.clock->now(); }
  std::string elapsed_ms() const { return std::to_string(clock::whole_ms(now() - started_at)); }
  std::string ms_since(Instant phase_start) const { return std::to_string(clock::whole_ms(now() - phase_start)); }
  void step(std::string_view name, const log::Fields& fields = {}) const {
    record_startup_step(*context.clock, started_at, name, fields);
  }
  db::AppDb* database() const { return app.backend ? app.backend->core().db.get() : nullptr; }
  // A stored UI text; none without a backend, without a row or when the read fails.
  std::optional<std::string> ui_text(std::string_view key) const {
    const auto* db = database();
    if (db == nullptr) return std::nullopt;
    auto text = db::get_ui_tree_state(*db, key);
    return text ? std::move(*text) : std::nullopt;
  }
};

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

void prepare_toolkit(Startup& s) {
  s.step("begin");
  if (s.context.toolkit.install_fonts) s.context.toolkit.install_fonts();
  // Anything drawn before the end of start-up is already themed.
  const auto forced = env_text(s.context.env, "QUILLMAR_THEME");
  s.app.theme.theme = theme::Theme::load_preset(forced.value_or("晨雾"));
  if (s.context.toolkit.apply_theme) s.context.toolkit.apply_theme(s.app.theme.theme, s.app.theme.theme.accent);
}

void record_backend_failure(Startup& s, const std::string& error) {
  const std::string hash = diagnostic_log_commands::hash_sensitive_value(error);
  s.step("backend_init_error", {{"error_hash", hash}});
  diagnostic_log_commands::record_app_event("startup.backend_init.error", {{"status", "failed"},
                                                                           {"error_kind", "backend_init"},
                                                                           {"error_hash", hash},
                                                                           {"elapsed_ms", s.elapsed_ms()}});
}

void load_first_list(Startup& s) {
  s.step("list_assets_begin");
  const Instant phase = s.now();
  auto rows = s.app.backend->query().list_assets_with_metadata(backend::MetadataFields::omit);
  if (rows) s.app.list.rows = std::move(*rows);
  s.step("list_assets_end", {{"rows", std::to_string(s.app.list.rows.size())}, {"phase_ms", s.ms_since(phase)}});
  // Warm the first rows' waveform pages on a worker, so the list's first frames find them.
  (void)backend::spawn_list_waveform_cache_prewarm(s.app.backend->core().db,
                                                   waveform_commands::collect_waveform_prewarm_paths(s.app.list.rows),
                                                   s.app.backend->core().repaint);
}

void load_sidebar_lists(Startup& s) {
  s.step("sidebar_snapshot_begin");
  const Instant phase = s.now();
  const auto& db = *s.app.backend->core().db;
  auto& sidebar = s.app.sidebar;
  auto directories = backend::load_directory_tree_with_snapshot(db);
  sidebar.asset_tags = backend::load_asset_tags_with_snapshot(db);
  auto projects = db::list_projects(db);
  if (projects) sidebar.projects = std::move(*projects);
  sidebar.projects_loaded = true;
  sidebar.ucs_groups = backend::load_ucs_groups_with_snapshot(db);
  sidebar.dir_nodes = sidebar_tree::build_directory_tree(directories);
  sidebar.folder_tree_dirty = true;
  s.step("sidebar_snapshot_end", {{"directories", std::to_string(directories.size())},
                                  {"tags", std::to_string(sidebar.asset_tags.size())},
                                  {"projects", std::to_string(sidebar.projects.size())},
                                  {"ucs_groups", std::to_string(sidebar.ucs_groups.size())},
                                  {"phase_ms", s.ms_since(phase)}});
  sidebar.directories = std::move(directories);
}

void build_backend(Startup& s) {
  backend::BackendOptions options = s.context.backend_options ? s.context.backend_options() : backend::BackendOptions{};
  options.repaint = s.context.repaint;
  if (const auto& chosen = s.context.library_path) {
    options.open_database = [path = *chosen] { return db::AppDb::open_at(path); };
  }
#ifdef QUILLMAR_TEST_HOOKS
  // Screenshot runs hold each imported file back to look at an import in flight.
  if (auto hold = env_text(s.context.env, "QUILLMAR_TEST_IMPORT_HOLD_MS"); hold && !hold->empty()) {
    options.import_runner = backend::slowed_import_runner(std::chrono::milliseconds(std::atoi(hold->c_str())));
  }
  // Before the folder watcher starts, so that its first look is at the test's table.
  if (auto table = env_text(s.context.env, "QUILLMAR_TEST_MOUNT_TABLE"); table && !table->empty()) {
    (void)install_test_mount_table(*table);
  }
  // The update check against a test's stand-in service and its certificate.
  if (auto url = env_text(s.context.env, "QUILLMAR_TEST_ACCOUNT_SERVER_URL"); url && !url->empty()) {
    auth_commands::AccountSettings service = auth_commands::update_check_settings();
    service.server_url = auth_commands::normalize_server_url(*url);
    if (auto ca = env_text(s.context.env, "QUILLMAR_TEST_ACCOUNT_CA_FILE"); ca && !ca->empty()) service.ca_file = *ca;
    options.update_service = service;
    // The account and community requests go to the same stand-in.
    auth_commands::AccountSettings account;
    account.server_url = service.server_url;
    account.ca_file = service.ca_file;
    options.account_service = std::move(account);
  }
  // The model packs from a test's loopback server and its certificate.
  if (auto host = env_text(s.context.env, "QUILLMAR_TEST_MODEL_HOST"); host && !host->empty()) {
    backend::ModelPackSeams seams;
    seams.jobs.server.host = *host;
    if (auto ca = env_text(s.context.env, "QUILLMAR_TEST_MODEL_CA_FILE"); ca && !ca->empty()) seams.jobs.server.ca_file = *ca;
    options.model_packs = std::move(seams);
  }
#endif
  auto built = s.context.make_backend ? s.context.make_backend() : backend::Backend::create(std::move(options));
  if (!built || !*built) {
    s.backend_error = built ? std::string("no backend") : built.error();
    record_backend_failure(s, *s.backend_error);
    return;
  }
  s.app.backend = std::move(*built);
  s.step("backend_ready");
  // The names' characters are read from now on, beside the rest of the start, so the frame
  // that follows the first has them to bake together with whatever it drew.
  start_name_glyphs(s.app);
  check_plugin_host(s.app);
  load_first_list(s);
  load_sidebar_lists(s);
  diagnostic_log_commands::record_app_event("startup.ready", {{"status", "success"},
                                                              {"initial_rows", std::to_string(s.app.list.rows.size())},
                                                              {"elapsed_ms", s.elapsed_ms()}});
}

void restore_databases(Startup& s) {
  if (const auto* db = s.database()) {
    auto databases = db->list_databases();
    if (databases) s.app.library.databases = std::move(*databases);
  }
  for (const auto& entry : s.app.library.databases) {
    if (!entry.is_current) continue;
    s.app.library.current_database_name = entry.name;
    break;
  }
  s.app.library.last_backup_directory = stored_backup_directory(s.ui_text("database-last-backup-directory").value_or(""));
}

void create_player_channels(PlayerArea& player) {
  auto [waveform_tx, waveform_rx] = unbounded_channel<PlayerResultMsg<waveform::WaveformPeaks>>();
  player.player_waveform_tx = std::move(waveform_tx);
  player.player_waveform_rx = std::move(waveform_rx);
  auto [xray_tx, xray_rx] = unbounded_channel<PlayerResultMsg<xray::XRayWaveform>>();
  player.player_xray_tx = std::move(xray_tx);
  player.player_xray_rx = std::move(xray_rx);
}

// Installs the tree state; whether the collapsed folders had to be worked out anew.
bool restore_tree_state(Startup& s) {
  s.step("tree_state_begin");
  auto& sidebar = s.app.sidebar;
  bool defaulted = false;
  if (const auto* db = s.database()) install_tree_state(sidebar, sidebar_tree::load_tree_state_from_db(*db));
  if (sidebar.collapsed_dirs.empty()) {
    if (sidebar.directories) sidebar.collapsed_dirs = default_directory_collapsed_paths(*sidebar.directories);
    defaulted = true;
  }
  s.step("tree_state_end", {{"collapsed", std::to_string(sidebar.collapsed_dirs.size())}});
  return defaulted;
}

void restore_columns(Startup& s) {
  s.step("columns_begin");
  const auto text = s.ui_text(sidebar_tree::kAssetColumnViewKey);
  std::optional<std::vector<list_engine::AssetColumn>> columns;
  if (text) columns = sidebar_tree::apply_asset_columns_json(*text);
  s.app.list.columns = columns ? std::move(*columns) : list_engine::default_columns();
  s.step("columns_end", {{"columns", std::to_string(s.app.list.columns.size())}});
  if (!s.app.backend || !list_engine::visible_columns_need_metadata_fields(s.app.list.columns)) return;
  s.step("list_assets_with_metadata_begin");
  auto rows = s.app.backend->query().list_assets_with_metadata(backend::MetadataFields::include);
  if (rows) s.app.list.rows = std::move(*rows);
  s.step("list_assets_with_metadata_end", {{"rows", std::to_string(s.app.list.rows.size())}});
}

void restore_artwork(Startup& s) {
  auto& inspector = s.app.inspector;
  inspector.inspector_artwork_size = stored_artwork_size(view_of(s.ui_text("inspector-artwork-size")));
  inspector.default_artwork = sidebar_tree::read_default_artwork(view_of(s.ui_text(sidebar_tree::kDefaultArtworkKey)));
  inspector.artwork_missing_scan =
      sidebar_tree::read_artwork_missing_scan(view_of(s.ui_text(sidebar_tree::kArtworkMissingScanKey)));
}

void load_language_packs(const backend::Backend& backend) {
  auto files = backend.list_language_pack_files();
  if (!files) {
    diagnostic_log_commands::write_stderr("[Quillmar][i18n] language pack scan failed: {}", files.error());
    return;
  }
  const auto outcome = i18n::load_user_packs(std::move(*files));
  for (const auto& error : outcome.errors) {
    diagnostic_log_commands::write_stderr("[Quillmar][i18n] language pack load failed: {}", error);
  }
}

void restore_settings(Startup& s) {
  if (s.app.backend) load_language_packs(*s.app.backend);
  auto& area = s.app.settings;
  bool language_stored = false;
  if (const auto* db = s.database()) {
    auto loaded = sidebar_tree::load_app_settings(*db);
    area.settings = std::move(loaded.settings);
    area.settings_unreadable = std::move(loaded.unreadable_text);
    language_stored = loaded.language_stored;
  } else {
    area.settings = sidebar_tree::AppSettingsKv::defaults().normalized();
  }
  // A first start speaks the desktop's language; the user configuration's choice, laid
  // over next, still wins, and is written from this one when it has none.
  if (!language_stored) {
    if (const auto desktop = i18n::desktop_language(s.context.env)) {
      area.settings.language = i18n::display_name_for_code(*desktop);
    }
  }
  const auto config = s.context.config_dir ? s.context.config_dir() : default_config_dir();
  s.app.ui_state.config_dir = config;
  lay_appearance_file_over(area.settings, config);
  lay_user_settings_file_over(area.settings, config);
  s.app.theme.custom_themes = load_custom_theme_catalog(config);
  // The settings window's font choices until the system's fonts have been read.
  s.app.polls.theme_font_options =
      fonts::build_theme_font_options({}, sidebar_tree::normalize_theme_font_name(area.settings.theme_font));
  s.app.player.volume_percent = volume_percent_from(area.settings.default_volume);
  if (s.app.backend) s.app.status_message = restore_engine_settings(*s.app.backend, area.settings, s.app.status_message);
}

void restore_look(Startup& s) {
  const bool forced = env_is_set(s.context.env, "QUILLMAR_THEME");
  const std::string selection = env_text(s.context.env, "QUILLMAR_THEME").value_or(s.app.settings.settings.theme_preset);
  auto look = theme::build_theme_look(s.app.theme.custom_themes, selection, s.app.settings.settings.font_size);
  if (!forced) s.app.settings.settings.theme_preset = look.name;
  s.app.theme.theme = std::move(look.theme);
  s.app.theme.style_registry = std::make_shared<style::SharedRegistry>(std::move(look.registry));
  apply_look(s.context.toolkit, s.app.theme);
  apply_font_size(s.context.toolkit, s.app.settings.settings.font_size);
  // The theme page changes the text size later through the same hooks.
  s.app.settings_window.applied_font_size_offset = s.context.toolkit.applied_font_size_offset;
  s.app.settings_window.store_font_size_offset = s.context.toolkit.store_font_size_offset;
  s.app.settings_window.enlarge_text_styles = s.context.toolkit.enlarge_text_styles;
  if (s.context.repaint) s.context.repaint->request_repaint();
}

// The super-tag vocabulary, before the session: its palette colours the default tab.
void restore_supertag_config(Startup& s) {
  install_supertag_config(s.app, s.ui_text(supertag_config::SUPERTAG_CONFIG_KEY));
}

void restore_remaining_keys(Startup& s, bool collapsed_defaulted) {
  const auto shortcut_text = s.ui_text("shortcut-settings");
  s.app.settings.shortcuts =
      shortcut_text ? shortcuts::ShortcutSettings::from_json(*shortcut_text) : shortcuts::ShortcutSettings::defaults();
  if (collapsed_defaulted && s.app.backend) {
    s.app.ui_state.dirty_ui_keys.insert(std::string(sidebar_tree::kLibraryTreeKey));
  }
  if (!s.app.ui_state.dirty_ui_keys.empty()) s.app.ui_state.ui_dirty_since = s.now();
  s.app.sidebar.directory_order = directory_order_from_json(view_of(s.ui_text("directory-order")));
  if (const auto* db = s.database()) s.app.settings.advanced_filter = advanced_filter::load_advanced_filter_state(*db);
  s.app.settings.selected_daw = selected_daw_from_text(view_of(s.ui_text("selected-daw")));
  install_daw_export_settings(s.app, view_of(s.ui_text("daw-export-settings")));
  install_waveform_markers(s.app.player.markers, view_of(s.ui_text(WAVEFORM_MARKERS_KEY)));
}

// What transfers and renders killed in an earlier run left hidden in the folders the program
// writes into goes now, on a worker: a folder may lie on a slow or sleeping drive.
void sweep_output_leftovers(const Startup& s) {
  if (!s.app.backend) return;
  backend::spawn_detached([folders = output_folders(s.app)] {
    if (const std::size_t removed = daw_export::remove_output_leftovers(folders); removed > 0) {
      diagnostic_log_commands::write_stderr("[Quillmar][startup] removed {} hidden files of killed transfers and renders",
                                            removed);
    }
  });
}

// The library session and saved tabs, installed last: the active tab's first page starts
// here, with the first list kept on screen until it arrives.
void restore_library_session(Startup& s) {
  install_saved_library_tabs(s.app, s.ui_text(SAVED_LIBRARY_TABS_KEY));
  s.app.list.keep_rows_until_page = true;
  if (s.app.settings.settings.remember_session_state) {
    install_stored_library_session(s.app, s.ui_text(session_state::SESSION_KEY), s.ui_text(session_state::LEGACY_TABS_KEY),
                                   s.ui_text(session_state::LEGACY_HISTORY_KEY));
  } else {
    install_stored_library_session(s.app, std::nullopt, std::nullopt, std::nullopt);
  }
}

// Without a library the list's covers still have their cache; it has nothing to read, so
// every cover it is asked for stays empty.
void start_cover_cache_without_library(Startup& s) {
  auto& covers = s.app.list_pictures.covers;
  if (covers) return;
  list_engine::CoverCacheServices services;
  services.upload = s.context.toolkit.cover_textures.upload;
  services.release = s.context.toolkit.cover_textures.release;
  covers = std::make_unique<list_engine::CoverCache>(std::move(services));
}

// In the interface language, so after the settings' language is in force.
void report_startup_notices(Startup& s) {
  if (s.backend_error) {
    s.app.status_message = i18n::tf("后端初始化失败：{}", {i18n::translate_filled(*s.backend_error)});
    report_library_unavailable(s.app, library_unavailable(s.context.library_path, *s.backend_error));
    return;
  }
  if (const auto* db = s.database(); db != nullptr && db->open_failure()) {
    report_library_open_failure(s.app, *db->open_failure());
  }
  collect_library_notices(s.app);
}

void read_debug_switches(Startup& s) {
  std::optional<std::string> search_text;
  read_first_debug_group(s.context.env, s.app.list.rows.empty(), s.app.debug, search_text);
  if (search_text) {
    s.app.list.search_text = *search_text;
    s.app.list.search_input = *search_text;
  }
  read_debug_settings_page(s.context.env, s.app.debug);
  i18n::set_language(i18n::code_for_display_name(s.app.settings.settings.language));
  read_second_debug_group(s.context.env, s.app.debug);
  // The start-up switch shows the rack panel from the first frame.
  if (s.app.debug.dsp_rack_visible) s.app.inspector.dsp_rack_open = true;
  // In the interface language, with the workflow switches applied.
  build_workflow_state(s.app);
  build_ai_voice_state(s.app);
  install_translation_hooks(s.app);
}

}  // namespace

void install_user_text_translator() {
  user_text::set_translators([](std::string_view source) { return i18n::translate(source); },
                             [](std::string_view source, std::initializer_list<std::string_view> values) {
                               return i18n::tf(source, values);
                             });
}

std::unique_ptr<QuillmarApp> new_quillmar_app(const StartupContext& context) {
  install_user_text_translator();
  auto app = std::make_unique<QuillmarApp>();
  Startup s{context, context.clock->now(), *app};
  app->ui_state.clock = context.clock;
  prepare_toolkit(s);
  // Also for a library opened later.
  app->polls.name_glyphs.bake = context.toolkit.bake_characters;
  app->polls.name_glyphs.names_file = context.toolkit.name_characters_file;
  build_backend(s);
  // UI keys an earlier run could not write at its exit go in before anything is read.
  if (const auto* db = s.database()) (void)replay_ui_state_recovery(*db);
  restore_databases(s);
  create_player_channels(app->player);
  if (app->backend) s.step("wave_cache_begin");
  start_list_pictures(*app, context.toolkit.cover_textures);
  if (app->list_pictures.waveforms) s.step("wave_cache_end");
  start_inspector_artwork(*app, context.toolkit.cover_textures);
  app->polls.theme_font.install_definitions = context.toolkit.install_font_definitions;
  app->polls.theme_font.take_outcome = context.toolkit.take_font_outcome;
  app->polls.native_drag.starter = context.toolkit.file_drag;
  // The drag-out renders an earlier run made, so the same region dragged again takes its file.
  if (app->backend) restore_drag_renders(*app, default_drag_render_index_file());
  if (context.clock) app->player.clock = context.clock;
  const bool collapsed_defaulted = restore_tree_state(s);
  restore_columns(s);
  restore_artwork(s);
  restore_settings(s);
  restore_look(s);
  restore_supertag_config(s);
  restore_remaining_keys(s, collapsed_defaulted);
  sweep_output_leftovers(s);
  restore_library_session(s);
  start_cover_cache_without_library(s);
  // Last, so that a preset's search text stands over the restored tab's.
  read_debug_switches(s);
  apply_artwork_debug_switch(*app, env_text(context.env, "QUILLMAR_DEBUG_ARTWORK"));
  report_startup_notices(s);
  return app;
}

}  // namespace quillmar::app
