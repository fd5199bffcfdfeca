#pragma once
// The window's one facade over the core. Built once at start-up, it opens the library,
// registers the shared managers in the application handle, forwards core events to the
// window (one repaint per event) and serves the views' requests: quick ones directly on
// the GUI thread, slow ones on detached workers that answer on a channel (request.h).
//
// Members are public and in the order they are released: the views read the slots and
// flags through the accessors, the application shell takes the change flags with an
// atomic swap and polls the outcome channels, and workers receive copies of the shared
// members, never the Backend.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/annotations/projects.h"
#include "core/base/result.h"
#include "core/playback/playback_manager.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/pending_subsystems.h"
#include "core/runtime/temporary_files.h"
#include "core/annotations/asset_fields.h"
#include "core/folder_watch/watch_commands.h"
#include "gui/backend/backend_database_actions.h"
#include "gui/backend/backend_database_switch.h"
#include "gui/backend/backend_database_sync.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/backend_import.h"
#include "gui/backend/backend_inspector_types.h"
#include "gui/backend/backend_listings.h"
#include "gui/backend/backend_query.h"
#include "gui/backend/backend_preview_types.h"
#include "gui/backend/backend_sidebar_types.h"
#include "gui/backend/channel.h"
#include "gui/backend/repaint.h"
#include "gui/backend/slots.h"
#include "gui/i18n/language_pack_file.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths
namespace quillmar::fast_fx_commands {
class FastFxManager;
struct FastFxStateDto;
}  // namespace quillmar::fast_fx_commands
namespace quillmar {
class FolderWatchManager;
class GlobalDb;
struct VstPluginDto;
}  // namespace quillmar
namespace quillmar::db {
struct UniqueArtworkDto;
}  // namespace quillmar::db

namespace quillmar::backend {

using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// What the construction opens and starts, replaceable for headless runs and tests. Every
// empty member means the real thing.
struct BackendOptions {
  Repaint repaint;                                   // empty: no repaint
  playback_engine::PlaybackEnvironment playback;     // the output device (a fake in tests)
  std::shared_ptr<const clock::SteadyClock> clock;   // the clock of timer-driven requests
  std::function<Result<std::shared_ptr<db::AppDb>>()> open_database;
  std::function<Result<std::shared_ptr<portable_paths::PortablePathResolver>>()> open_path_resolver;
  std::function<Result<std::shared_ptr<GlobalDb>>()> open_global_db;
  // Starts the library disk keep-alive, which runs for the life of the process.
  using Keepalive =
      std::function<void(std::shared_ptr<db::AppDb>, std::shared_ptr<portable_paths::PortablePathResolver>)>;
  Keepalive spawn_disk_keepalive;
};

// The post-start-up clean-up lines: the temporary files' when anything was migrated,
// removed or failed (scanning alone is not news), the update folder's when any count is
// not zero.
std::optional<std::string> temp_cleanup_line(const temporary_files::TempCleanupReport& report);
std::optional<std::string> update_cleanup_line(const app_update::UpdateCleanupReport& report);

class Backend {
  struct Passkey {};

 public:
  // Opens the start-up library and builds the backend, writing one timed line per step.
  // The error of the library, the path resolver or the runtime when one cannot be made.
  static Result<std::unique_ptr<Backend>> create(BackendOptions options = {});

  explicit Backend(Passkey) {}
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  // Stops the subtitle batch, cancels a model download, clears the folder-watch scan mark,
  // then releases the members in declaration order (which ends the event pump).
  ~Backend();

  // --- Event polling and progress slots (backend_events.cpp) ---

  // Handles every queued core event; the playback positions accepted, in arrival order.
  std::vector<PlaybackUpdate> poll_updates();
  std::optional<ImportProgress> import_progress() const { return import_progress_slot.get(); }
  void clear_import_progress() { import_progress_slot.clear(); }
  // Clears only progress that came from the folder watcher and is no longer running.
  void clear_import_progress_for_folder_watch();
  std::optional<PluginScanProgress> plugin_scan_progress() const { return plugin_scan_progress_slot.get(); }
  void clear_plugin_scan_progress() { plugin_scan_progress_slot.clear(); }
  std::vector<FolderWatchChanged> take_folder_watch_changes() { return folder_watch_changes.take_all(); }

  // --- Query pages and bulk listings (backend_query.cpp, backend_listings.cpp) ---

  // One page of a tab's list or search on a worker; the receiver gets exactly one message.
  // A first page moves the query generation, so every older list and search gives up.
  Rx<LoadPageMsg> spawn_query_page(ListQuery query, db::AssetQueryPageDto page, db::AdvancedAssetFilterDto advanced,
                                   std::uint64_t list_generation, bool is_first);
  // The folders holding a search's matches, at the caller's generation; at most one
  // message, then a repaint through `repaint`.
  Rx<SearchDirectoriesMsg> spawn_search_directories(std::string text, db::AssetFilterDto filter,
                                                    db::AdvancedAssetFilterDto advanced, db::AssetQueryScopeDto scope,
                                                    std::uint64_t generation, std::uint64_t list_generation,
                                                    std::string caller_text, std::vector<std::string> caller_texts,
                                                    Repaint repaint);
  static db::AssetQueryScopeDto scope_tag(std::string_view tag);
  // Whole sets of rows (backend_listings.h): a scope to its end, known paths, the
  // start-up batch. The first three block the caller.
  Result<std::vector<db::AssetRowDto>> list_all_assets_query_meta(db::AssetQueryScopeDto scope,
                                                                  bool include_metadata_fields);
  Rx<Result<std::vector<db::AssetRowDto>>> spawn_list_all_assets_query_meta(db::AssetQueryScopeDto scope,
                                                                            bool include_metadata_fields);
  Result<std::vector<db::AssetRowDto>> list_assets_for_paths(const std::vector<std::string>& paths,
                                                             bool include_metadata_fields);
  Result<std::vector<db::AssetRowDto>> list_assets_with_metadata(bool include_metadata_fields);

  // --- Preview loads and channel-derived previews (backend_preview.cpp) ---

  // Returns at once; the outcome arrives on audio_rx while `request_id` is still the
  // newest load. A start position that is not finite or below zero loads from the start.
  void queue_audio_load(std::uint64_t request_id, std::string path, std::optional<double> start_seconds);
  // Blocks the caller until the play has started or failed: the duration in seconds.
  Result<double> audio_play_full(std::string path, std::optional<double> start_seconds, bool start_paused,
                                 bool reverse_play);
  // Plays the loaded file again from `position_seconds` (after an output device change).
  Rx<Result<void>> spawn_reroute_loaded_audio(std::string path, bool start_paused, bool reverse_play,
                                              double position_seconds);
  Result<void> set_stretch_algorithm(std::string_view name);
  std::string current_stretch_algorithm() const;
  // The preview and the instruments on one device (none: the system default).
  Result<void> set_device(std::optional<std::string> name);
  Rx<std::vector<playback_engine::OutputDeviceInfo>> spawn_devices();
  void play_test_tone(std::optional<std::string> device, std::vector<std::optional<std::uint32_t>> routes);
  // Counts a finished playback of `path` in the library open now.
  void record_playback(std::string path);
  // The player's derived previews; the mid/side file also starts playing.
  Rx<PreviewFileResult> spawn_ms_decode_play(std::string asset_path);
  Rx<PreviewFileResult> spawn_stereo_downmix(std::string asset_path);
  Rx<PreviewFileResult> spawn_mono_downmix_channels(std::string asset_path, std::vector<std::uint64_t> channels);
  Rx<PreviewFileResult> spawn_dual_mono_from_channels(std::string asset_path, std::vector<std::uint64_t> channels);
  Rx<PreviewFileResult> spawn_multichannel_from_paths(std::vector<std::string> asset_paths);
  // The shared members the preview requests hand their workers.
  PreviewHandles preview_handles() const;

  // --- Inspector reads (backend_inspector.cpp) ---

  // Queue a read of the sound's metadata fields, or of a cover thumbnail of `size` pixels
  // (0: 64, else held to 16..1024). The outcome arrives on detail_metadata_rx or
  // detail_artwork_rx, followed by a repaint, only while `request_id` is still the newest
  // read of its kind.
  void queue_detail_metadata(std::uint64_t request_id, std::string path);
  void queue_detail_artwork(std::uint64_t request_id, std::string artwork_hash, std::uint32_t size);
  // The editable fields of one file, read on the caller's thread; empty when unreadable.
  std::vector<db::AssetMetadataFieldDto> read_metadata_fields(std::string_view path) const;

  // --- Sidebar snapshot (backend_sidebar.cpp) ---

  // Recomputes the sidebar's lists in the background (requests within 800 ms make one
  // pass, at most one refresh thread runs) and drops a snapshot not yet taken; the result
  // is taken with take_sidebar_snapshot after the repaint that follows it.
  void spawn_sidebar_snapshot_refresh();
  std::optional<SidebarSnapshotData> take_sidebar_snapshot();
  void clear_sidebar_snapshot();

  // --- Import, workflow and folder-watch requests (backend_import.cpp, backend_folder_watch.cpp) ---

  // Starts a user import of files and folders; it reports only through progress events
  // (the import slot) and the assets-changed flag.
  void import_with_progress(std::vector<std::string> paths);
  // Asks the running import to stop; nothing when none runs.
  void cancel_import();
  // Applies a batch workflow's field changes in one transaction; exactly one answer.
  Rx<Result<db::WorkflowApplyResultDto>> spawn_workflow_apply_changes(std::vector<db::WorkflowApplyItemDto> items);
  // The watched-folder commands on workers (one answer each; the command's error text as is).
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_add_watched_folder(std::string path);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_remove_watched_folder(std::string path);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_set_folder_watch_enabled(bool enabled);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_set_watched_folder_enabled(std::string path, bool enabled);
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_pause_folder_watch();
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_resume_folder_watch();
  // No list: every enabled watched folder.
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_folder_watch_rescan(std::optional<std::vector<std::string>> paths);
  // Clears finished watcher progress from the import slot first.
  Rx<Result<folder_watch::FolderWatchStatus>> spawn_folder_watch_sync_pending();
  Rx<Result<folder_watch::FolderWatchCleanupResult>> spawn_cleanup_stale_watched_folders();
  // On the calling thread.
  Result<folder_watch::FolderWatchStatus> pause_folder_watch();
  Result<folder_watch::FolderWatchStatus> resume_folder_watch();
  Result<folder_watch::FolderWatchStatus> folder_watch_status();

  // --- Database switch and sync (backend_database_switch.cpp, backend_database_sync.cpp) ---

  // Switches on the calling thread, then refreshes what depends on the library's path.
  Result<void> database_switch(std::string_view name);
  // Plans, upgrades when needed and switches on a worker; up to three messages
  // (DbSwitchMsg). The window starts the post-switch work afterwards.
  Rx<DbSwitchMsg> spawn_database_switch(std::string name);
  // Pushes the open library into the sync folder (push) or pulls one back; one answer.
  // A pull that changed the open library carries its UI snapshot and starts the
  // post-switch maintenance.
  Rx<DatabaseSyncOutcome> spawn_db_sync_with_target_name(bool push, bool force, std::optional<std::string> target_name);
  // Index rebuild, background maintenance and folder watcher for the library open now,
  // on a detached worker; the second first refreshes what depends on the library's path.
  void spawn_post_switch_maintenance();
  void spawn_post_switch_background_work();
  // Blocks the caller while the status is read; the empty status when it cannot be.
  DbSyncStatus db_sync_status();
  // Asks for the sync folder on a worker; one status after the chooser closed.
  Rx<DbSyncStatus> spawn_db_choose_folder();

  // --- Asset deletion with per-item results (backend_asset_deletion.cpp) ---

  // Removes every asset of the folder from the library on a worker: the number removed or
  // the error. No event and no repaint; the caller polls.
  Rx<Result<std::uint64_t>> spawn_delete_asset_directory(std::string folder);
  // Finds (or writes) the latest import's failure report and opens it with the desktop's
  // default application; its path, or a text to show. Blocks the caller.
  Result<std::string> open_import_failure_report();
  // Shows the sound's file (where it is mounted now) in the file manager; a path that
  // cannot be found or shown shows nothing.
  void reveal_in_finder(std::string_view stored_path);
  // Where the sound's file is now (an unknown path answers itself).
  Result<std::string> resolve_asset_filesystem_path(std::string_view stored_path);

  // --- Database actions (backend_database_actions.cpp) ---

  // Runs one library-file or batch action on a worker: "database.action.start" now,
  // "database.action.finish" before the one answer, then a repaint through `repaint`
  // (none when the receiver is gone). Keep one action in flight: nothing here queues them.
  Rx<DatabaseActionResult> spawn_database_action(DatabaseActionRequest request, Repaint repaint);

  // --- Pass-through operations (backend_passthrough.cpp) ---

  // The preview transport; the engine's answer is not needed, so it is dropped.
  void seek(double seconds);
  void stop();
  void pause();
  void resume();
  void set_channels(std::vector<std::uint32_t> channels);
  // Nothing clears the region.
  void set_loop_region(std::optional<std::pair<double, double>> region);
  void set_loop_enabled(bool enabled);
  void set_playback_region(std::optional<std::pair<double, double>> region);
  // Favourites, colour marks and tags: a failed write simply shows no change. A tag
  // change that was written refreshes the sidebar.
  void set_favorite(std::string_view path, bool favorite);
  void set_mark_color(std::string_view path, std::string_view color);
  void rename_tag(std::string_view old_tag, std::string_view new_tag);
  void set_supertags(std::string_view path, std::string_view tags);
  // Projects: an unreadable list is shown empty; the edits drop their errors.
  std::vector<db::ProjectRecordDto> list_projects() const;
  void delete_project(std::string_view project_id);
  void rename_project(std::string_view project_id, std::string_view name);
  // Files every import of the sources (unknown ids skipped) under the target, then
  // deletes each source. Not one transaction: a failure keeps what was recorded.
  Result<void> merge_projects(std::string_view target_id, const std::vector<std::string>& source_ids);
  // The in-memory index; false and 0 when its status cannot be read.
  bool asset_index_ready() const;
  std::uint64_t asset_index_row_count() const;
  // The plug-in rack and the fast effects, answered as the core answers.
  Result<dsp_rack_commands::DspRackStateDto> dsp_rack_add_slot(std::string_view plugin_id);
  Result<std::vector<VstPluginDto>> vst_plugin_list(std::optional<std::string> search,
                                                    std::optional<std::string> scan_status);
  Result<fast_fx_commands::FastFxStateDto> fast_fx_move_slot(std::string_view slot_id, std::uint64_t target_index);
  Result<void> fast_fx_set_bypass(std::string_view slot_id, bool bypassed);
  Result<void> fast_fx_set_parameter(std::string_view slot_id, std::uint32_t parameter_id, float value);
  // The user's language packs, within the per-file and total size limits.
  Result<std::vector<LanguagePackFileDto>> list_language_pack_files() const;
  // Writes the diagnostic export; the exported file's path.
  Result<std::string> export_diagnostic_logs() const;

  // --- Artwork (backend_artwork.cpp) ---

  // Each answers once on its receiver. The unique artworks repaint only when the answer
  // was delivered; the extractions and the count repaint in any case.
  Rx<Result<std::vector<db::UniqueArtworkDto>>> spawn_unique_artworks(std::string text, db::AssetFilterDto filter,
                                                                      db::AdvancedAssetFilterDto advanced,
                                                                      db::AssetQueryScopeDto scope);
  Rx<Result<std::uint64_t>> spawn_extract_all_artwork();
  Rx<Result<std::uint64_t>> spawn_extract_missing_artwork();
  Rx<Result<std::uint64_t>> spawn_count_missing_artwork();
  // Asks the chooser for an image file (png, jpg, jpeg, webp, gif); nothing when none
  // was chosen or no chooser could be asked. No repaint: the chooser's own frames show it.
  Rx<std::optional<std::string>> spawn_choose_image();
  // The stored artwork's data URL; nothing when the command failed or gave none.
  std::optional<std::string> set_artwork_from_path_for_assets(const std::vector<std::string>& asset_paths,
                                                              std::string_view image_path);
  // Stores the image once for the paths (trimmed, blanks and repeats dropped) and answers
  // the first path's artwork data URL.
  Result<std::optional<std::string>> set_artwork_from_bytes_for_assets(const std::vector<std::string>& asset_paths,
                                                                       std::span<const unsigned char> image);

  // --- Members, in release order ---
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<portable_paths::PortablePathResolver> path_resolver;
  std::shared_ptr<playback_engine::PlaybackManager> playback;
  std::shared_ptr<DspRackManager> dsp_rack;
  // Three handles of one instrument mixer: synthesizer calls go through synth_mixer (the
  // one registered), sampler calls through sampler.
  std::shared_ptr<SynthMixerManager> synth_mixer;
  std::shared_ptr<SynthMixerManager> sampler;
  std::shared_ptr<SynthMixerManager> instrument_mixer;
  std::shared_ptr<fast_fx_commands::FastFxManager> fast_fx;
  std::shared_ptr<OnlineServicesRuntime> runtime;
  std::shared_ptr<GlobalDb> global_db;  // null without a plug-in catalogue
  app_runtime::AppHandle app;
  Rx<app_runtime::CoreEvent> core_events;
  Slot<std::string> pending_worker_idle_shutdown;
  Queue<FolderWatchChanged> folder_watch_changes;
  SharedCounter play_request_counter;
  SharedCounter last_started_request;
  SharedFlag reverse;
  std::shared_ptr<SharedText> stretch_algorithm;
  std::shared_ptr<std::atomic<double>> volume;
  SharedCounter latest_audio_load_request;
  Tx<AudioLoadOutcome> audio_tx;
  Rx<AudioLoadOutcome> audio_rx;
  SharedCounter latest_detail_metadata_request;
  Tx<DetailMetadataOutcome> detail_metadata_tx;
  Rx<DetailMetadataOutcome> detail_metadata_rx;
  SharedCounter latest_detail_artwork_request;
  Tx<DetailArtworkOutcome> detail_artwork_tx;
  Rx<DetailArtworkOutcome> detail_artwork_rx;
  SharedFlag daw_transfer_cancel;
  SharedFlag daw_transfer_running;
  SharedFlag subtitle_batch_cancel;
  Slot<ImportProgress> import_progress_slot;
  Slot<PluginScanProgress> plugin_scan_progress_slot;
  Slot<ModelDownloadProgress> model_download_progress;
  Slot<ResolveRuntimeProgress> resolve_runtime_progress;
  Slot<std::pair<std::string, ModelDownloadControl>> model_download_control;
  Slot<AiVoiceProgress> ai_voice_progress;
  Queue<VstEditorUpdate> vst_editor_updates;
  std::shared_ptr<VstEditorBridgeState> vst_editor_bridge;
  SharedCounter sidebar_generation;
  SharedFlag sidebar_refresh_running;
  std::shared_ptr<Slot<SidebarSnapshotData>> sidebar_snapshot;
  Repaint repaint;
  Locked<std::vector<MidiInputConnection>> midi_inputs;
  Locked<std::vector<std::string>> midi_input_sources;
  std::atomic<bool> assets_changed{false};
  std::atomic<bool> plugin_scan_dirty{false};
  std::atomic<bool> model_download_dirty{false};
  std::atomic<bool> resolve_runtime_dirty{false};

  // Not in the release list: what the construction was given for later requests.
  std::shared_ptr<const clock::SteadyClock> clock;
  // The user import's body; empty: the import command (tests hand in a failing one).
  ImportRunner import_runner;
};

}  // namespace quillmar::backend
