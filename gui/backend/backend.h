#pragma once
// The window's one way to the core. Built once at start-up, it opens the library,
// registers the shared managers in the application handle, builds the services that
// serve the window's requests (preview, query, inspector, library, folder watch, artwork,
// import, sidebar), forwards core events to the window (one repaint per event) and runs
// the event pump that hands each event to the service or slot that keeps it.
//
// Services answer quick requests on the GUI thread and slow ones on detached workers
// that answer on a channel (request.h); workers receive copies of the core's handles,
// never a service or the Backend.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "core/db/idle_log_fold.h"
#include "core/dsp_rack/vst_editor_bridge.h"
#include "core/playback/playback_manager.h"
#include "core/runtime/app_runtime.h"
#include "core/protools/protools_session.h"
#include "core/runtime/pending_subsystems.h"
#include "core/runtime/temporary_files.h"
#include "core/updates/update_health.h"
#include "gui/backend/artwork_service.h"
#include "gui/backend/backend_account.h"
#include "gui/backend/backend_community.h"
#include "gui/backend/backend_ai_voice.h"
#include "gui/backend/backend_daw_integrations.h"
#include "gui/backend/backend_daw_transfer.h"
#include "gui/backend/backend_dsp_rack.h"
#include "gui/backend/backend_events.h"
#include "gui/backend/backend_import.h"
#include "gui/backend/backend_model_packs.h"
#include "gui/backend/backend_plugins.h"
#include "gui/backend/backend_translate.h"
#include "gui/backend/backend_update_info.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/event_slots.h"
#include "gui/backend/folder_watch_service.h"
#include "gui/backend/import_service.h"
#include "gui/backend/inspector_service.h"
#include "gui/backend/library_service.h"
#include "gui/backend/preview_service.h"
#include "gui/backend/query_service.h"
#include "gui/backend/repaint.h"
#include "gui/backend/sidebar_service.h"
#include "gui/i18n/language_pack_file.h"
#include "platform/folder_chooser.h"

namespace quillmar::db {
class AppDb;
}  // namespace quillmar::db
namespace quillmar::portable_paths {
class PortablePathResolver;
}  // namespace quillmar::portable_paths
namespace quillmar {
class GlobalDb;
}  // namespace quillmar

namespace quillmar::backend {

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
  ImportRunner import_runner;  // the user import's body; empty: the import command
  // Finds the plug-in host helper for the rack, the editors and the plug-in scan; empty:
  // beside the program.
  dsp_rack_commands::HelperLocator plugin_host;
  // The transfers' routes, the integrations' installers and checks, the applications'
  // detectors (tests and benchmarks put fakes here).
  std::optional<DawRouteTable> daw_routes;
  std::optional<DawIntegrations> daw_integrations;
  std::optional<DawDetectors> daw_detectors;
  // The account service the update check asks (tests point it at a fake); none: the
  // built-in one with the check's own time limit.
  std::optional<auth_commands::AccountSettings> update_service;
  // The account service of the account and community requests (tests point it at a fake);
  // none: the built-in one.
  std::optional<auth_commands::AccountSettings> account_service;
  // Where the model-pack jobs fetch the manifest and packs (tests: a loopback server).
  std::optional<ModelPackSeams> model_packs;
};

// The transfer and integration parts of the backend, as built from the options.
struct DawSetup {
  std::shared_ptr<const DawRouteTable> routes;
  DawIntegrations integrations;
  DawDetectors detectors;
  // Stops the Pro Tools session monitor when the backend goes.
  std::shared_ptr<protools_commands::MonitorStop> protools_monitor{};
};

// The post-start-up clean-up lines: the temporary files' when anything was migrated,
// removed or failed (scanning alone is not news), the update folder's when any count is
// not zero.
std::optional<std::string> temp_cleanup_line(const temporary_files::TempCleanupReport& report);
std::optional<std::string> update_cleanup_line(const app_update::StaleUpdateCleanupReport& report);

// The backend's workers that run for its whole life: the event pump and the Pro Tools
// session monitor.
inline constexpr std::size_t kStandingBackendWorkers = 2;

class Backend {
  struct Passkey {};

 public:
  // Opens the start-up library and builds the backend, writing one timed line per step.
  // The error of the library, the path resolver or the runtime when one cannot be made.
  static Result<std::unique_ptr<Backend>> create(BackendOptions options = {});

  // Builds the services over `core` (create's last construction step).
  Backend(Passkey, CoreHandles core, Rx<app_runtime::CoreEvent> core_events, ImportRunner import_runner,
          DawSetup daw);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  // Stops in this order: the subtitle batch, a model download, the folder watch (its scan
  // mark cleared); then releases the services and the core's handles, closing the event
  // channel last (which ends the event pump).
  ~Backend();

  // --- The event pump (backend_events.cpp) ---

  // Hands every queued core event to the service or slot that keeps it; the playback
  // positions accepted, in arrival order.
  std::vector<PlaybackUpdate> poll_updates();
  // The same within a time budget: events are handled in order until the budget is spent;
  // the rest stay queued for the next call (`more` says so).
  struct PolledUpdates {
    std::vector<PlaybackUpdate> positions;
    bool more = false;
  };
  PolledUpdates poll_updates_within(std::chrono::nanoseconds budget);
  // Whether sounds or artwork changed since the last call (the window reloads its lists).
  bool take_assets_changed() { return assets_changed_.exchange(false); }
  EventSlots& events() { return events_; }

  // --- The services ---
  PreviewService& preview() { return preview_; }
  QueryService& query() { return query_; }
  InspectorService& inspector() { return inspector_; }
  LibraryService& library() { return library_; }
  FolderWatchService& folder_watch() { return folder_watch_; }
  ArtworkService& artwork() { return artwork_; }
  ImportService& import() { return import_; }
  SidebarService& sidebar() { return sidebar_; }
  const DspRackService& dsp_rack() const { return dsp_rack_; }
  // The local translation pack: batches, histories, settings, status (backend_translate.h).
  const TranslationService& translation() const { return translation_; }
  // Model-pack downloads, folder moves, CLAP and the similarity index (backend_model_packs.h).
  ModelPackService& model_packs() { return model_packs_; }
  // The AI voice, subtitle and transcription requests and their slots (backend_ai_voice.h).
  AiVoiceService& ai_voice() { return ai_voice_; }

  // --- The plug-in rack's own requests (backend_dsp_rack.cpp) ---

  // The catalogued plug-in as the rack's new last slot: that slot's index, or the core's
  // refusal (a full rack gives its slot limit message).
  Result<std::size_t> dsp_rack_add_slot(const std::string& plugin_id);

  PluginService& plugins() { return plugins_; }

  // --- Application-wide quick requests (backend_passthrough.cpp) ---

  // The user's language packs, within the per-file and total size limits.
  Result<std::vector<LanguagePackFileDto>> list_language_pack_files() const;
  // Writes the diagnostic export; the exported file's path.
  Result<std::string> export_diagnostic_logs() const;

  // --- Transfers to editing applications (backend_daw_transfer.cpp) ---

  // Starts a transfer job and returns its answer's channel at once: the outcome, or an
  // error text ("已有 DAW 导入任务正在执行" while another job runs).
  Rx<Result<DawImportOutcome>> spawn_daw_import(DawImportRequest request);
  // Asks the running job to stop after the file in hand; stays set until the next job.
  void cancel_daw_import() { daw_transfer_cancel_->store(true); }
  bool daw_import_running() const { return daw_transfer_running_->load(); }
  // Whether the target's route exists (a target that is not ready is shown greyed).
  bool daw_target_ready(std::string_view daw) const;
  // The summary label of a target ("Pro Tools", "Reaper", …), or nothing for an unknown id.
  std::optional<std::string> daw_target_label(std::string_view daw) const;

  // --- Integrations (backend_daw_integrations.cpp) ---

  // Installs the target's companion on a counted worker; progress events of the Resolve
  // runtime's download reach resolve_runtime_progress() meanwhile.
  Rx<Result<std::string>> spawn_install_integration(std::string daw);
  // Whether the target's companion is installed, on a counted worker.
  Rx<Result<bool>> spawn_check_integration_installed(std::string daw);
  // The DAW-folder question, answered by the one standing worker (the newest question wins);
  // asked on the GUI thread, which starts that worker with its first question.
  Rx<Result<DawFolderOutcome>> spawn_daw_folder(std::string daw);
  std::optional<ResolveRuntimeProgress> resolve_runtime_progress() const { return events_.resolve_runtime_progress(); }
  void clear_resolve_runtime_progress() { events_.clear_resolve_runtime_progress(); }

  // --- Update information (backend_update_info.cpp) ---

  // Starts the update check on a worker; its one answer (or error text) arrives on the
  // returned channel, followed by a repaint through `repaint`.
  Rx<Result<UpdateInfo>> spawn_get_update_info(Repaint repaint) const;

  // --- Account requests (backend_account.cpp) ---
  // Each starts its worker and returns at once; exactly one answer arrives (unless the
  // worker dies). Texts are passed as typed: trimming and lower-casing are the core's.
  // Those given `repaint` ask for a frame once their answer was delivered.

  Rx<Result<AuthSessionSnapshot>> spawn_login(std::string email, std::string password, bool remember_me,
                                              bool auto_login, Repaint repaint) const;
  Rx<Result<AuthSessionSnapshot>> spawn_logout() const;
  Rx<Result<void>> spawn_register(std::string email, std::string nickname, std::string password,
                                  std::string email_code) const;
  Rx<Result<void>> spawn_send_code(std::string email) const;
  // The session check (with renewal); a preference, when given, is stored with it.
  Rx<Result<AuthSessionSnapshot>> spawn_auth_check_inner(std::optional<AuthPreference> preference,
                                                         Repaint repaint) const;
  Rx<Result<AuthSessionSnapshot>> spawn_password_recover(std::string email, Repaint repaint) const;
  Rx<Result<AuthSessionSnapshot>> spawn_reset_password(std::string email, std::string email_code,
                                                       std::string new_password, Repaint repaint) const;
  // The stored session, read on the calling thread; a stored token counts as signed in only
  // after the online check. Never fails: an unreadable store gives the default snapshot.
  AuthSessionSnapshot auth_get_state() const;

  // --- Community requests (backend_community.cpp) ---

  Rx<Result<ForumSubmitResult>> spawn_submit_feedback(ForumSubmitRequest request, Repaint repaint) const;
  Rx<Result<ForumSubmitResult>> spawn_submit_theme_share(ThemeShareRequest request, Repaint repaint) const;
  Rx<Result<ForumNotificationList>> spawn_list_forum_notifications(Repaint repaint) const;
  Rx<Result<void>> spawn_mark_forum_notifications_read(Repaint repaint) const;
  // The file questions; poll the answer with platform::poll_file_answer /
  // poll_folders_answer. Cancelling answers nothing (or an empty list).
  Receiver<platform::FolderChoice> pick_feedback_log() const;
  Receiver<platform::FolderChoices> pick_feedback_images() const;
  Receiver<platform::FolderChoice> pick_theme_share_file() const;
  Receiver<platform::FolderChoice> pick_theme_share_screenshot() const;
  const auth_commands::AccountSettings& account_service() const { return account_service_; }

  // The core's shared managers, as registered in the application handle.
  const CoreHandles& core() const { return core_; }
  const app_runtime::AppHandle& app() const { return core_.app; }
  // Cells for the requests that cancel long jobs (DAW transfers, the subtitle batch).
  const SharedFlag& daw_transfer_cancel() const { return daw_transfer_cancel_; }
  const SharedFlag& daw_transfer_running() const { return daw_transfer_running_; }
  const SharedFlag& subtitle_batch_cancel() const { return subtitle_batch_cancel_; }
  const std::shared_ptr<VstEditorBridgeState>& vst_editor_bridge() const { return vst_editor_bridge_; }
  // Asks every open plug-in editor to close (the rack panel hidden).
  void close_vst_editors() const { dsp_rack_commands::dsp_rack_close_editors(*vst_editor_bridge_); }

 private:
  // Declared in start order; the destructor states the stop order.
  CoreHandles core_;
  Rx<app_runtime::CoreEvent> core_events_;
  std::shared_ptr<VstEditorBridgeState> vst_editor_bridge_;
  SharedFlag daw_transfer_cancel_;
  SharedFlag daw_transfer_running_;
  SharedFlag subtitle_batch_cancel_;
  EventSlots events_;
  std::atomic<bool> assets_changed_{false};
  PreviewService preview_;
  QueryService query_;
  InspectorService inspector_;
  SidebarService sidebar_;
  LibraryService library_;
  ImportService import_;
  FolderWatchService folder_watch_;
  ArtworkService artwork_;
  DspRackService dsp_rack_;
  TranslationService translation_;
  ModelPackService model_packs_;
  AiVoiceService ai_voice_;
  PluginService plugins_;
  DawSetup daw_;
  // Started with the first question; stopped before the core's handles go.
  std::unique_ptr<DawFolderQuestions> daw_folder_questions_;
  auth_commands::AccountSettings update_service_;
  auth_commands::AccountSettings account_service_;
  // Folds the library's log after a quiet spell; stopped first.
  std::unique_ptr<db::IdleLogFold> idle_log_fold_;
};

}  // namespace quillmar::backend
