#pragma once
// The whole state of the main window: one record of area records, built once by
// `new_quillmar_app` (startup.h), owned by the shared application wrapper behind its
// mutex and handed to every frame by reference. Nothing else keeps a reference to it
// between frames: background jobs answer on channels whose receiving ends live in
// `BackgroundJobs`, and the frame polls them without blocking.
//
// Conventions every area keeps:
// - a pending job is an optional receiver; none means no job of that kind runs, and a new
//   job replaces the receiver (the old job's late answer is lost);
// - a closed dialog or overlay is none;
// - texts shown to the user are stored already translated.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/annotations/asset_tags.h"
#include "core/annotations/projects.h"
#include "core/base/channel.h"
#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/db/files.h"
#include "core/db/ucs.h"
#include "core/playback/output_devices.h"
#include "core/query/asset_query.h"
#include "core/query/asset_rows.h"
#include "core/query/filter_clauses.h"
#include "core/waveform/waveform.h"
#include "core/waveform/xray.h"
#include "gui/app/account_session_state.h"
#include "gui/app/action_notices_state.h"
#include "gui/app/ai_settings_area.h"
#include "gui/app/ai_voice_area.h"
#include "gui/app/debug_switches.h"
#include "gui/app/file_dialog.h"
#include "gui/app/frame_polls_state.h"
#include "gui/app/keyboard_state.h"
#include "gui/app/list_pictures_state.h"
#include "gui/app/artwork_crop_state.h"
#include "gui/app/closing_click.h"
#include "gui/app/player_panel_ui.h"
#include "gui/app/player_state.h"
#include "gui/app/settings_database_page_state.h"
#include "gui/app/settings_setters.h"
#include "gui/app/settings_window_area.h"
#include "gui/app/results_state.h"
#include "gui/app/session_io_state.h"
#include "gui/app/text_prompt.h"
#include "gui/app/tabs_state.h"
#include "gui/app/toolbar_area.h"
#include "gui/app/similarity_area.h"
#include "gui/app/translation_area.h"
#include "gui/app/update_check_state.h"
#include "gui/app/community_state.h"
#include "gui/app/workflow_area.h"
#include "gui/backend/backend.h"
#include "gui/backend/backend_database_actions.h"
#include "gui/backend/backend_database_switch.h"
#include "gui/backend/folder_watch_service.h"
#include "gui/backend/backend_preview_types.h"
#include "gui/models/inspector_rows.h"
#include "gui/models/inspector_artwork.h"
#include "gui/backend/backend_query.h"
#include "gui/models/advanced_filter.h"
#include "gui/models/ai_voice_state.h"
#include "gui/models/color_edit.h"
#include "gui/models/context_menu.h"
#include "gui/models/app_settings.h"
#include "gui/models/dialog_state.h"
#include "gui/models/directory_tree.h"
#include "gui/models/fast_fx_panel.h"
#include "gui/models/favourites_groups.h"
#include "gui/models/folder_watch_state.h"
#include "gui/app/settings_folder_watch_area.h"
#include "gui/models/import_state.h"
#include "gui/models/list_columns.h"
#include "gui/models/list_query.h"
#include "gui/models/message_line.h"
#include "gui/app/subtitle_state.h"
#include "gui/models/plugin_picker_state.h"
#include "gui/models/sidebar_pages.h"
#include "gui/models/sidebar_requests.h"
#include "gui/models/sidebar_state.h"
#include "gui/models/supertag_config.h"
#include "gui/models/tree_row.h"
#include "gui/shortcuts/shortcuts.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/style/theme_io.h"
#include "gui/style/theme_session.h"
#include "gui/widgets/color_picker_panel.h"

namespace quillmar::app {

class InspectorArtworkTextures;

using PathSet = std::unordered_set<std::string>;
using Instant = std::chrono::steady_clock::time_point;

// The default artwork record of the inspector and the settings (stored "default-artwork").
using DefaultArtwork = sidebar_tree::DefaultArtworkKv;
// The missing-artwork scan record (stored "artwork-missing-scan").
using ArtworkMissingScan = sidebar_tree::ArtworkMissingScanKv;

// The results list, its query and paging, selection and scrolling.
struct ListArea {
  std::vector<db::AssetRowDto> rows{};
  backend::ListQuery query = backend::ListQueryAssets{};
  std::string search_text{};   // the committed search
  std::string search_input{};  // the search field's content
  std::vector<std::string> search_history{};
  PathSet selected_paths{};
  std::vector<std::string> selection_order{};  // in the order selected
  std::vector<list_engine::AssetColumn> columns = list_engine::default_columns();

  std::optional<db::AssetQueryScopeDto> scope{};
  std::optional<std::string> scope_label{};
  std::optional<db::AssetFilterDto> asset_filter{};
  std::optional<std::string> sort_key{};
  bool sort_ascending = false;
  bool translate_search = false;

  std::uint64_t query_serial = 0;
  std::uint64_t rows_loaded = 0;
  std::optional<db::AssetQueryCursorDto> next_cursor{};  // where the next page continues
  bool page_loading = false;
  bool has_more_pages = false;
  bool load_more_requested = false;  // one-frame request of the results list
  bool refresh_pending = false;
  bool keep_rows_until_page = false;
  bool reset_scroll_on_first_page = false;

  std::optional<std::vector<std::pair<std::string, std::uint64_t>>> search_directory_results{};
  bool search_directories_changed = false;

  std::optional<std::size_t> selected_index{};
  std::optional<std::string> anchor_path{};
  // The row the selection points at; null without one or past the loaded rows.
  const db::AssetRowDto* selected_row() const {
    return selected_index && *selected_index < rows.size() ? &rows[*selected_index] : nullptr;
  }
  float scroll_offset = 0.0f;
  bool scroll_to_selection = false;

  // The player's two loading states. A folder, project or favourites scope waits for the
  // rows of its query (cleared by the current query's answer); the first list load since
  // start-up has not finished (cleared by that answer, a scope change, or the player's
  // first waveform of the displayed file).
  bool scope_rows_pending = false;
  bool first_load_pending = true;
  // Start-up has completed: the first fully drawn frame ended, a list reload ran or the
  // player showed the displayed file's waveform. Until then the player shows the start-up
  // loading state too.
  bool startup_completed = false;
};

// The sidebar's lists, trees and their remembered state.
struct SidebarArea {
  std::vector<sidebar_tree::DirNode> dir_nodes{};
  std::vector<sidebar_tree::TreeNode> tree_nodes{};
  // The library's folders; none until a directory list was loaded.
  std::optional<std::vector<db::AssetDirectoryDto>> directories{};
  std::vector<db::AssetTagDto> asset_tags{};
  std::vector<db::AssetTagDto> visible_asset_tags{};
  std::vector<db::ProjectRecordDto> projects{};
  bool projects_loaded = false;
  std::vector<ucs::UcsCategoryGroupDto> ucs_groups{};
  std::vector<sidebar_tree::GroupNode> group_tree{};
  std::vector<sidebar_tree::FavNode> favorite_tree{};
  PathSet collapsed_dirs{};
  bool library_tree_initialized = false;
  sidebar_tree::StringSet collapsed_group_paths{};
  sidebar_tree::StringSet collapsed_favorite_folder_paths{};
  sidebar_tree::StringSet collapsed_project_ids{};
  sidebar_tree::StringSet collapsed_ucs{};
  sidebar_tree::ColorMarks tree_color_marks{};
  std::unordered_map<std::string, std::string> directory_display_names{};
  sidebar_tree::DirectoryOrder directory_order{};
  // Rebuild requests the sidebar consumes on its next frame.
  bool folder_tree_dirty = false;
  bool group_tree_dirty = false;
  bool favorite_tree_dirty = false;
  // The folder rows' counts are recomputed on the sidebar's next frame (new lists came in).
  bool folder_rows_dirty = false;
  bool sidebar_visible = true;
  bool details_visible = true;
  bool directory_tree_focused = false;

  // The sidebar's pages: search texts, cached rows, merge mode (the view writes these).
  sidebar_tree::SidebarPages pages{};
  // The group or favourite folder that scopes the list.
  std::string selected_tree_key{};
  // The context menu a secondary click in the sidebar asked for, until the menus take it.
  std::optional<requests::OpenSidebarMenu> pending_menu{};
  bool debug_page_applied = false;
};

// The preview player: devices, the loaded file, its waveforms and the volume.
struct PlayerArea {
  std::vector<playback_engine::OutputDeviceInfo> output_devices{};
  std::optional<std::pair<std::string, waveform::WaveformPeaks>> player_waveform{};
  std::optional<std::pair<std::string, xray::XRayWaveform>> player_xray{};
  // Both ends of each channel are kept: the senders are handed to the workers.
  std::optional<Sender<PlayerResultMsg<waveform::WaveformPeaks>>> player_waveform_tx{};
  std::optional<Receiver<PlayerResultMsg<waveform::WaveformPeaks>>> player_waveform_rx{};
  std::optional<Sender<PlayerResultMsg<xray::XRayWaveform>>> player_xray_tx{};
  std::optional<Receiver<PlayerResultMsg<xray::XRayWaveform>>> player_xray_rx{};

  PlayerTransportState transport{};
  PlayerPictureRequests pictures{};
  WaveformMarkerState markers{};
  IdentifiedRegionState regions{};
  RadarScratchState radar_scratch{};
  // The time the player's anchors and the scratch read (a hand-driven clock in tests).
  std::shared_ptr<const clock::SteadyClock> clock = std::make_shared<clock::SystemSteadyClock>();
  bool window_focused = true;
  bool accessibility_prompt_shown = false;

  float volume_percent = 50.0f;  // a whole number 0..100
  std::unordered_map<std::string, waveform::WaveformPeaks> waveform_mem{};
  std::unordered_map<std::string, xray::XRayWaveform> xray_mem{};
  std::deque<std::string> waveform_mem_order{};  // most recently used last
  std::vector<std::string> playback_history{};   // counted plays, oldest first, at most 200
  float player_height = 0.0f;

  // The transport bar's recorder, the channel previews and the fast-effects panel.
  OutputRecordingState recording{};
  DownmixPreviewState previews{};
  FastFxUiState fast_fx{};
  bool fast_fx_page_shown = false;  // the inspector shows the fast-effects page
  std::optional<Receiver<Result<backend::PlaybackRenderOutput>>> render_job{};  // the running render

  // ---- The player panel's drag, zoom glide, identify settings and waveform menu ----
  PlayerPanelUi panel_ui{};
  // The player's message line: the newest of `status_message`, the transport notice and
  // the load failures (transport_actions.h).
  message_line::LatestMessage message_line{};
  // The sound the window's lines last spoke of (the player's target; none: no sound), and
  // the last render's file: once it is another sound, a line about that one speaks of the
  // past (the render's own file, imported and chosen, is still its moment).
  std::optional<std::string> line_subject{};
  std::optional<std::string> last_render_output{};
};

// The inspector and its artwork.
struct InspectorArea {
  float inspector_artwork_size = 162.0f;
  DefaultArtwork default_artwork{};
  ArtworkMissingScan artwork_missing_scan{};
  bool inspector_artwork_tab = false;
  bool inspector_supertag_tab = false;
  // The metadata rows: the last accepted detail read, the read in flight and the id of the
  // newest read (only its answer is taken).
  std::optional<inspector::DetailFields> detail_fields{};
  std::optional<std::string> pending_detail_path{};
  std::uint64_t detail_request_seq = 0;
  // The artwork box: the last accepted artwork read, the read in flight, the id of the
  // newest read, the textures made for the box (inspector_artwork.h; made at start-up),
  // and the selected row's tags and mark when its rows were read (a change reads again).
  std::optional<inspector::DetailArtwork> detail_artwork{};
  std::optional<inspector::PendingDetailArtwork> pending_detail_artwork{};
  std::uint64_t detail_artwork_request_seq = 0;
  std::shared_ptr<InspectorArtworkTextures> artwork_textures{};
  std::optional<std::string> detail_read_stamp{};
  // The plug-in rack fills the inspector column while set (toggle_dsp_rack in
  // inspector_column.h); the column is wider then.
  bool dsp_rack_open = false;
};

// The library files and the jobs that replace the open one.
struct LibraryArea {
  std::vector<db::DatabaseInfoDto> databases{};
  std::string current_database_name{};
  std::string last_backup_directory{};
  std::string switch_target_database_name{};
  std::string switch_previous_database_name{};
  bool post_switch_maintenance_due = false;
  bool post_switch_background_work_due = false;
  std::uint32_t pending_refresh_passes = 0;
  bool session_installing = false;
  bool database_change_pending = false;  // while a switch or a replacing action runs
  bool resave_session_after_restore = false;
  // The sounds the running deletion takes out of the library: the player lets go of its
  // sound when the deletion took it.
  std::vector<std::string> paths_being_deleted{};
};

// The transfer target the player's send button uses. Reaper by default: it is the editing
// application of the list that runs here.
struct DawTarget {
  std::string id = "reaper";
  std::string label = "Reaper";
  bool operator==(const DawTarget&) const = default;
};

// The settings record and the remembered choices beside it.
struct SettingsArea {
  sidebar_tree::AppSettingsKv settings = sidebar_tree::AppSettingsKv::defaults();
  // The stored "app-settings" text when it did not read whole, kept aside before the key
  // is next written.
  std::optional<std::string> settings_unreadable{};
  shortcuts::ShortcutSettings shortcuts = shortcuts::ShortcutSettings::defaults();
  advanced_filter::AdvancedFilterState advanced_filter{};
  DawTarget selected_daw{};
};

// The look: the theme in force, the user's custom themes, the shared style registry, the
// theme editor's history and hit list, and the style edits waiting to be saved.
using ThemeArea = theme::ThemeSession;

// The one colour edit and its picker window (color_manager.h), and the theme editor's
// slider drag: the user layer from before it, recorded as one undo step when it ends.
struct ColorEditArea {
  color_manager::ColorManagerState state{};
  widgets::ColorPickerPanel panel{};
  std::optional<style::OverrideSnapshot> slider_drag_before{};
};

// The UI keys waiting to be written and the start of their debounce.
struct UiStateArea {
  std::set<std::string> dirty_ui_keys{};
  std::optional<Instant> ui_dirty_since{};
  // The clock of the marks and the debounce (start-up passes its own).
  std::shared_ptr<const clock::SteadyClock> clock = std::make_shared<clock::SystemSteadyClock>();
  // Where "app-settings" writes its appearance file beside (none: not written).
  std::optional<std::filesystem::path> config_dir{};
  SessionIoState session_io{};
};

// A plug-in editor open waiting for its editor's first event.
struct VstEditorOpeningState {
  std::string plugin_id{};
  std::string plugin_name{};
  std::optional<std::string> slot_id{};  // none: opened from the catalogue
  bool vendor_preset_hint = false;       // opened to pick a factory preset in its own window
  bool launched = false;
};

// The plug-in window's and the rack's feedback lines and the editor being opened.
struct PluginEditorArea {
  std::optional<std::string> plugin_notice{};
  // What the player's line says of a plug-in window's preview, until the preview has been
  // heard and its sound stops (`preview_heard`: a position report of it playing came).
  std::optional<std::string> preview_notice{};
  bool preview_heard = false;
  std::string rack_status_text{};
  // The editor open or opening for a rack slot: plug-in id and slot id.
  std::optional<std::string> rack_editor_plugin_id{};
  std::optional<std::string> rack_editor_slot_id{};
  // While set the frame asks for a frame every 100 ms.
  bool plugin_activity = false;
  std::optional<VstEditorOpeningState> vst_editor_opening{};
};

// The instrument keyboard: two octaves of held keys from the C of its octave setting, and
// whether its window is open.
struct SynthKeyboardArea {
  std::array<bool, 24> keys{};
  int octave = 4;
  bool window_open = false;
};

// The receivers of the window's background jobs.
struct BackgroundJobs {
  std::optional<backend::Rx<backend::LoadPageMsg>> page_rx{};
  std::optional<backend::Rx<backend::SearchDirectoriesMsg>> search_directories_rx{};
  std::optional<backend::Rx<Result<std::vector<db::AssetRowDto>>>> translation_rows_rx{};
  std::optional<backend::Rx<std::vector<playback_engine::OutputDeviceInfo>>> output_devices_rx{};
  std::optional<backend::Rx<backend::PreviewFileResult>> downmix_rx{};
  std::optional<backend::Rx<backend::PreviewFileResult>> ms_decode_rx{};
  std::optional<backend::Rx<backend::PreviewFileResult>> multichannel_rx{};
  std::optional<backend::Rx<Result<void>>> device_switch_rx{};
  std::optional<backend::Rx<backend::DbSwitchMsg>> db_switch_rx{};
  // Any running database action (tab actions and the maintenance actions).
  std::optional<backend::Rx<backend::DatabaseActionResult>> tab_database_action_rx{};
  // The running folder deletion: the count removed or the error.
  std::optional<backend::Rx<Result<std::uint64_t>>> db_action_rx{};
  // Whether the files the user's import just read carry artwork: the question to load it
  // waits for the answer (none, nothing is asked).
  std::optional<backend::Rx<Result<bool>>> imported_artwork_check{};
};

// The modal dialogs of the library actions and the sync of the settings window's library
// page (its status line, the running sync and a name clash waiting for the user's choice).
struct ModalDialogsArea {
  std::optional<dialogs::ConfirmationDialog> confirmation{};
  std::optional<dialogs::NoticeDialog> notice{};
  std::optional<dialogs::DatabaseRecoveryDialog> recovery_dialog{};
  std::optional<std::string> deleting_directory{};  // the folder of the running folder deletion
};
struct LibrarySyncArea {
  std::optional<std::string> status_text{};
  std::optional<backend::Rx<backend::DatabaseSyncOutcome>> sync_rx{};
  backend::SyncDirection sync_direction = backend::SyncDirection::push;
  std::optional<dialogs::SyncNameConflict> pending_conflict{};
};

struct QuillmarApp {
  // None when the backend could not be built: the window then runs on defaults.
  std::unique_ptr<backend::Backend> backend{};
  // The notice line under the toolbar: search notices and the outcomes of tab, library,
  // import, transfer and dialog actions.
  std::optional<std::string> search_notice{};
  // The message line of the player panel and the audio settings (and at start the message
  // of the last failed start-up step).
  std::optional<std::string> status_message{};
  // The open text prompt (renaming a marker); none when closed.
  std::optional<TextPrompt> text_prompt{};
  // The transport bar's one-line notice (region captures).
  std::optional<std::string> transport_notice{};

  ListArea list{};
  ListRoadArea road{};
  TabsArea tabs{};
  SidebarArea sidebar{};
  PlayerArea player{};
  InspectorArea inspector{};
  LibraryArea library{};
  SwitchArea switching{};
  SettingsArea settings{};
  ThemeArea theme{};
  UiStateArea ui_state{};
  BackgroundJobs jobs{};
  // The AI metadata translation's batch and write in flight (translation_driver.h).
  TranslationArea translation{};
  // Search by sound: the search, the index build and the similarity page's snapshot
  // (similarity_driver.h).
  SimilarityArea similarity{};
  // The subtitle batch, its lyrics write and the player's timed lyrics (subtitle_driver.h).
  SubtitleArea subtitles{};
  DebugSwitches debug{};
  // The toolbar: the search field's menu and focus, the windows its buttons open.
  ToolbarArea toolbar{};

  // The library import and its search-index phase (import_flow.h), and the folder
  // watcher's counters and prompt (folder_watch_prompt.h).
  ImportState import = default_import_state();
  // The last search-index build after an import: (rows, milliseconds).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> index_build_history{};
  // The in-memory search index was ready when last looked at (every 500 ms while an
  // import's index phase runs).
  bool index_ready = true;
  std::optional<Instant> index_checked_at{};
  FolderWatchArea folder_watch{};
  // The sync of pending folder changes this window started (the watcher's events move the
  // counters; the answer only ends the job).
  std::optional<backend::Rx<Result<folder_watch::FolderWatchStatus>>> folder_watch_sync_rx{};
  // The settings window's folder-watch dialog and actions, and its artwork scan
  // (settings_folder_watch.h, settings_artwork_scan.h).
  SettingsFolderWatchArea settings_folder_watch{};
  SettingsArtworkScanArea artwork_scan{};
  // The backend drain left queued events for the next frame (its budget was spent).
  bool drain_carried_over = false;
  // What the plug-in editor's events report (plugin_editor_events.h).
  PluginEditorArea plugin_editor{};
  SynthKeyboardArea synth_keyboard{};
  // The plug-in picker and the plug-in scan (plugin_picker_state.h).
  plugin_picker::PluginArea plugins{};
  // A popup closed on a click: the second press of that double click acts on nothing.
  ClosingClick closing_click{};

  // ---- The colour edit and what its super-tag targets change ----
  ColorEditArea color_edit{};
  // The super-tag configuration ("supertag-config"); the colour edit's palette-slot and
  // tag-colour targets write into it.
  supertag_config::SuperTagConfig supertag = supertag_config::SuperTagConfig::default_config();
  // The stored configuration's text when it did not read: stored aside before the key is
  // written again.
  std::optional<std::string> supertag_unreadable{};
  // The SuperTag panel, for this run only: filter mode (false: a pill click tags the
  // selection) and the names of the collapsed categories.
  bool supertag_filter_mode = false;
  std::set<std::string> supertag_collapsed{};
  // A category just made, scrolled into the panel's view on its next drawing.
  std::optional<std::string> supertag_reveal_category{};

  // The results list's drags, inline edit and pictures (results_state.h).
  ResultsArea results{};

  // The list rows' waveforms and covers, the artwork browser's covers and popover.
  ListPicturesArea list_pictures{};

  // ---- Library actions: their dialogs, the sync, the in-app file dialog ----
  ModalDialogsArea modals{};
  // What start-up and a library change found to tell: the action notices (action_notices.h).
  ActionNoticeArea notices{};
  LibrarySyncArea db_sync{};
  // Set by the window at start-up (none headless): the file and folder questions.
  std::shared_ptr<FileDialogHost> file_dialog{};

  // ---- The keyboard: double Space, the player's zoom, the F9 toggle (keyboard_state.h) ----
  KeyboardArea keyboard{};
  // The settings setters' status lines and the device switch's previous device.
  SettingsSetterArea settings_setters{};
  // The update check and its announcement (update_check.h).
  UpdateCheckArea update_check{};
  // The account session and its background check (account_session.h).
  AccountSessionArea account{};
  // The feedback form, the community notifications and the theme sharing (community_page.h).
  CommunityArea community{};

  // ---- The settings window: its page, routing tab, buses shown, add-bus dialog (settings_window.h) ----
  SettingsWindowShellArea settings_window{};
  // ---- The settings window's database page: sync status, folder choice, waveform cache ----
  DatabasePageArea db_page{};

  // ---- The context menu: the one open menu (none while closed) ----
  std::optional<context_menu::MenuState> context_menu{};
  // The menu the menu step drew last: one that differs from it opened since, whoever set it.
  std::optional<context_menu::MenuState> context_menu_drawn{};

  // ---- The frame polls: drag-out renders, default artwork bytes, fonts, plug-in target
  // and rack, editing-application transfers, the settings window's key capture ----
  FramePollsArea polls{};

  // ---- The artwork crop dialog and the default-artwork row's chooser (artwork_crop.h) ----
  ArtworkCropArea artwork_crop{};

  // ---- The batch metadata editor and the AI metadata translation window (workflow_window.h) ----
  workflow::WorkflowState workflow{};
  WorkflowArea workflow_jobs{};

  // ---- The AI voice and AI translation settings pages: downloads, statuses, maintenance ----
  AiSettingsArea ai_settings{};
  // ---- The AI voice window: its state and the receivers of its requests (ai_voice_window.h) ----
  ai_voice::AiVoiceState ai_voice{};
  AiVoiceArea ai_voice_jobs{};

  QuillmarApp() = default;
  QuillmarApp(const QuillmarApp&) = delete;
  QuillmarApp& operator=(const QuillmarApp&) = delete;
  // The backend goes first (it stops its workers), then every receiver, so the remaining
  // workers' sends fail quietly.
  ~QuillmarApp() { backend.reset(); }
};

}  // namespace quillmar::app
