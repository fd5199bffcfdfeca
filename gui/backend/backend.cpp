// Construction, the event pump, the post-start-up thread and the drop of the Backend.
#include "gui/backend/backend.h"

#include "core/account/update_info.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ai_voice/engine_manager.h"
#include "core/audio_mods/render_support.h"
#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/db/global_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/dsp_rack/dsp_rack_manager.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/folder_watch/disk_keepalive.h"
#include "core/folder_watch/watch_manager.h"
#include "core/folder_watch/watch_startup.h"
#include "core/folder_watch/watched_folders.h"
#include "core/import/import_commands.h"
#include "core/import/import_watch_entry.h"
#include "core/lifecycle/operation_leftovers.h"
#include "core/model_packs/leftovers.h"
#include "core/playback/transport_commands.h"
#include "platform/audio_output.h"
#include "core/query/asset_query_files.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_metadata.h"
#include "core/runtime/temporary_files.h"
#include "core/similarity/ai_search_commands.h"
#include "core/translate/translation_worker.h"
#include "core/vst_editor/editor_sessions.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace dlc = diagnostic_log_commands;
namespace msg = messages;
using std::chrono::steady_clock;

namespace {

// The session monitor on a counted worker of its own, until the backend goes.
std::shared_ptr<protools_commands::MonitorStop> start_protools_session_monitor() {
  auto stop = std::make_shared<protools_commands::MonitorStop>();
  spawn_detached([stop] {
    protools_commands::run_protools_session_monitor(*stop, protools_commands::protools_session_cache(),
                                                    protools_commands::run_protools_session_detector);
  });
  return stop;
}

std::atomic<std::size_t> g_live_workers{0};

// Times the construction: one line per step with the step's own and the total duration.
class StepTimer {
 public:
  StepTimer() : begin_(steady_clock::now()), step_begin_(begin_) {}
  void finished(std::string_view step) {
    const auto now = steady_clock::now();
    dlc::write_stderr(fmt::format(fmt::runtime(msg::CONSTRUCTION_STEP_LINE), msg::GUI_DIAGNOSTIC_TAG, step,
                                  clock::whole_ms(now - step_begin_), clock::whole_ms(now - begin_)));
    step_begin_ = now;
  }

 private:
  steady_clock::time_point begin_;
  steady_clock::time_point step_begin_;
};

// The pump: forwards each core event unchanged to the backend's channel and asks for one
// frame per event, at once; a playback position that only repeats the last one is dropped.
// It ends when the core side closes, or when the backend (the only reader) is gone.
void run_event_pump(Rx<app_runtime::CoreEvent> from_core, Tx<app_runtime::CoreEvent> to_backend, Repaint repaint,
                    SharedCounter position_report_wanted) {
  PlaybackRepeatFilter repeats(std::move(position_report_wanted));
  while (auto event = from_core.recv()) {
    if (repeats.repeats(event->name, event->payload)) continue;
    if (!to_backend.send(std::move(*event))) return;
    if (repaint) repaint->request_repaint();
  }
}

std::shared_ptr<FolderWatchManager> idle_folder_watch_manager() {
  auto environment = folder_watch::default_folder_watch_environment();
  import_commands::use_watcher_import_entry(environment.follow_ups);
  environment.follow_ups.stored_path_for_locator = db::stored_path_for_locator;
  return std::make_shared<FolderWatchManager>(std::move(environment));
}

struct PostStartup {
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<portable_paths::PortablePathResolver> resolver;
  app_runtime::AppHandle app;
  BackendOptions::Keepalive spawn_disk_keepalive;
};

// The start-up work that must not delay the first frame; no step's failure stops the next.
void run_post_startup(PostStartup work) {
  const auto begin = steady_clock::now();
  auto step_begin = begin;
  auto take_lap = [&step_begin] {
    const auto now = steady_clock::now();
    const auto ms = clock::whole_ms(now - step_begin);
    step_begin = now;
    return ms;
  };

  if (auto found = work.resolver->discover_for_database(*work.db); !found) {
    dlc::write_stderr(fmt::format(fmt::runtime(msg::PORTABLE_DISCOVERY_FAILED), found.error()));
  }
  const auto portable_ms = take_lap();

  folder_watch::initialize(work.app);
  work.spawn_disk_keepalive(work.db, work.resolver);
  const auto folder_watch_ms = take_lap();

  model_download::cleanup_stale_download_artifacts();
  const auto download_ms = take_lap();

  if (auto line = temp_cleanup_line(temporary_files::cleanup_stale_quillmar_temp_files())) dlc::write_stderr(*line);
  if (const auto removed = db::remove_stale_library_operation_leftovers(*work.db); removed > 0) {
    dlc::write_stderr(fmt::format(fmt::runtime(msg::OPERATION_LEFTOVERS_REMOVED), msg::GUI_DIAGNOSTIC_TAG, removed));
  }
  if (const auto removed = audio_mod_commands::remove_scratch_of_ended_renders_in_mods(); removed > 0) {
    dlc::write_stderr(fmt::format(fmt::runtime(msg::RENDER_SCRATCH_REMOVED), msg::GUI_DIAGNOSTIC_TAG, removed));
  }
  const auto temp_ms = take_lap();

  if (auto line = update_cleanup_line(app_update::cleanup_stale_update_artifacts())) dlc::write_stderr(*line);
  const auto update_ms = take_lap();

  dlc::write_stderr(fmt::format(fmt::runtime(msg::POST_STARTUP_SUMMARY), msg::GUI_DIAGNOSTIC_TAG, portable_ms,
                                folder_watch_ms, download_ms, temp_ms, update_ms, clock::elapsed_ms(begin)));
}

void record_startup_context(const db::AppDb& db) {
  std::optional<std::filesystem::path> database_path;
  if (auto path = db.current_path(); !path.empty()) database_path = std::move(path);
  dlc::record_startup_context(app_metadata::app_version(), database_path);
}

// The states the app handle manages besides the two stores, gathered step by step.
struct Managers {
  std::shared_ptr<playback_engine::PlaybackManager> playback;
  std::shared_ptr<DspRackManager> dsp_rack;
  std::shared_ptr<SynthMixerManager> synth_mixer;
  std::shared_ptr<fast_fx_commands::FastFxManager> fast_fx;
  std::shared_ptr<OnlineServicesRuntime> runtime;
  std::shared_ptr<VstEditorTargetState> editor_target;
  std::shared_ptr<VstEditorBridgeState> editor_bridge;
  std::shared_ptr<FolderWatchManager> folder_watch;
  std::shared_ptr<GlobalDb> global_db;
};

Managers make_audio_managers(playback_engine::PlaybackEnvironment playback_environment,
                             dsp_rack_commands::HelperLocator plugin_host) {
  Managers managers;
  managers.playback = std::make_shared<playback_engine::PlaybackManager>(std::move(playback_environment));
  managers.dsp_rack = std::make_shared<DspRackManager>(std::move(plugin_host));
  // The instruments play on the preview's host, so both reach one device.
  managers.synth_mixer = std::make_shared<SynthMixerManager>(
      synth_mixer::HostSource([playback = std::weak_ptr(managers.playback)]() -> std::shared_ptr<platform::AudioHost> {
        auto alive = playback.lock();
        return alive ? alive->audio_host() : nullptr;
      }));
  managers.synth_mixer->attach_dsp_realtime(managers.dsp_rack->unregistered_realtime_state());
  managers.fast_fx = std::make_shared<fast_fx_commands::FastFxManager>();
  return managers;
}

void add_bridge_states(Managers& managers) {
  managers.editor_target = std::make_shared<VstEditorTargetState>();
  managers.editor_bridge = std::make_shared<VstEditorBridgeState>();
  managers.folder_watch = idle_folder_watch_manager();
}

// Without the plug-in catalogue the program still runs, only without plug-in lists.
std::shared_ptr<GlobalDb> open_plugin_catalogue(const BackendOptions& options) {
  std::shared_ptr<GlobalDb> global_db;
  if (auto catalogue = options.open_global_db ? options.open_global_db() : GlobalDb::open()) {
    global_db = std::move(*catalogue);
  }
  return global_db;
}

struct EventPump {
  Tx<app_runtime::CoreEvent> core_tx;
  Rx<app_runtime::CoreEvent> backend_rx;
  Repaint repaint;
  SharedCounter position_report_wanted;
};

EventPump start_event_pump(Repaint requested) {
  auto [core_tx, core_rx] = unbounded<app_runtime::CoreEvent>();
  auto [backend_tx, backend_rx] = unbounded<app_runtime::CoreEvent>();
  Repaint repaint = requested ? std::move(requested) : std::make_shared<NoRepaint>();
  SharedCounter wanted = std::make_shared<std::atomic<std::uint64_t>>(0);
  spawn_detached([from_core = std::move(core_rx), to_backend = std::move(backend_tx), repaint, wanted]() mutable {
    run_event_pump(std::move(from_core), std::move(to_backend), std::move(repaint), std::move(wanted));
  });
  return EventPump{std::move(core_tx), std::move(backend_rx), std::move(repaint), std::move(wanted)};
}

// Every import that added sounds embeds them for the similarity search afterwards.
std::shared_ptr<ImportControl> import_control_with_similarity() {
  auto control = std::make_shared<ImportControl>();
  control->install_after_import(ai_search_commands::spawn_similarity_embed_after_import);
  return control;
}

app_runtime::AppHandle build_app_handle(Tx<app_runtime::CoreEvent> core_tx, const std::shared_ptr<db::AppDb>& db,
                                        const std::shared_ptr<portable_paths::PortablePathResolver>& path_resolver,
                                        const Managers& managers) {
  auto builder = app_runtime::AppHandle::builder();
  builder.event_sink(std::move(core_tx))
      .manage(db)
      .manage(path_resolver)
      .manage(managers.playback)
      .manage(managers.dsp_rack)
      .manage(managers.synth_mixer)
      .manage(managers.fast_fx)
      .manage(managers.editor_target)
      .manage(managers.editor_bridge)
      .manage(managers.folder_watch)
      .manage(import_control_with_similarity())
      .manage(std::make_shared<ai_voice_commands::AiVoiceEngineManager>())
      .manage(std::make_shared<TranslationWorkerManager>())
      .manage(std::make_shared<AiSearchEngineManager>());
  if (managers.global_db) builder.manage(managers.global_db);
  return builder.build();
}

// The handles every service shares, in the order they are released.
CoreHandles core_handles(std::shared_ptr<db::AppDb> db, std::shared_ptr<portable_paths::PortablePathResolver> path_resolver,
                         Managers managers, app_runtime::AppHandle app, Repaint repaint,
                         std::shared_ptr<const clock::SteadyClock> clock) {
  CoreHandles core;
  core.db = std::move(db);
  core.path_resolver = std::move(path_resolver);
  core.playback = std::move(managers.playback);
  core.dsp_rack = std::move(managers.dsp_rack);
  core.sampler = managers.synth_mixer;
  core.instrument_mixer = managers.synth_mixer;
  core.synth_mixer = std::move(managers.synth_mixer);
  core.fast_fx = std::move(managers.fast_fx);
  core.runtime = std::move(managers.runtime);
  core.global_db = std::move(managers.global_db);
  core.app = std::move(app);
  core.repaint = std::move(repaint);
  core.clock = clock ? std::move(clock) : std::make_shared<clock::SystemSteadyClock>();
  return core;
}

SharedFlag make_flag() { return std::make_shared<std::atomic<bool>>(false); }

}  // namespace

namespace detail {
void worker_started() { g_live_workers.fetch_add(1); }
void worker_ended() { g_live_workers.fetch_sub(1); }
void report_worker_exception(std::exception_ptr error) {
  std::string what = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  dlc::write_stderr(fmt::format(fmt::runtime(msg::WORKER_ENDED_ABNORMALLY), msg::GUI_DIAGNOSTIC_TAG, what));
}
}  // namespace detail

std::size_t live_worker_count() { return g_live_workers.load(); }

std::optional<std::string> temp_cleanup_line(const temporary_files::TempCleanupReport& report) {
  return temporary_files::temp_cleanup_log_line(report);
}

std::optional<std::string> update_cleanup_line(const app_update::StaleUpdateCleanupReport& report) {
  if (report.scanned == 0 && report.removed == 0 && report.failed == 0) return std::nullopt;
  return fmt::format(fmt::runtime(msg::UPDATE_CLEANUP_LINE), report.scanned, report.removed, report.failed);
}

Result<std::unique_ptr<Backend>> Backend::create(BackendOptions options) {
  StepTimer timer;

  auto opened = options.open_database ? options.open_database() : db::AppDb::open_default();
  if (!opened) return err(std::move(opened.error()));
  std::shared_ptr<db::AppDb> db = std::move(*opened);
  timer.finished(msg::STEP_DB_OPEN);

  record_startup_context(*db);
  timer.finished(msg::STEP_STARTUP_CONTEXT);

  auto resolver_opened = options.open_path_resolver ? options.open_path_resolver()
                                                    : portable_paths::PortablePathResolver::open_default();
  if (!resolver_opened) return err(std::move(resolver_opened.error()));
  std::shared_ptr<portable_paths::PortablePathResolver> path_resolver = std::move(*resolver_opened);
  timer.finished(msg::STEP_PORTABLE_PATHS);

  Managers managers = make_audio_managers(std::move(options.playback), std::move(options.plugin_host));
  timer.finished(msg::STEP_AUDIO_MANAGERS);

  // The online requests' runtime needs no threads of its own until those requests exist,
  // so building it cannot fail (AUTH_RUNTIME_FAILED stays for when it can).
  managers.runtime = std::make_shared<OnlineServicesRuntime>();
  timer.finished(msg::STEP_AUTH_RUNTIME);

  add_bridge_states(managers);
  timer.finished(msg::STEP_BRIDGE_STATES);

  managers.global_db = open_plugin_catalogue(options);
  timer.finished(msg::STEP_GLOBAL_DB);

  EventPump pump = start_event_pump(std::move(options.repaint));
  timer.finished(msg::STEP_EVENT_PUMP);

  app_runtime::AppHandle app = build_app_handle(std::move(pump.core_tx), db, path_resolver, managers);
  timer.finished(msg::STEP_APP_HANDLE);

  std::shared_ptr<protools_commands::MonitorStop> protools_monitor = start_protools_session_monitor();
  timer.finished(msg::STEP_PROTOOLS_MONITOR);

  // The handles every service copies; the services make their own cells and channels.
  CoreHandles core =
      core_handles(db, path_resolver, std::move(managers), app, std::move(pump.repaint), std::move(options.clock));
  core.position_report_wanted = std::move(pump.position_report_wanted);
  timer.finished(msg::STEP_RUNTIME_STATE);

  DawSetup daw{std::make_shared<const DawRouteTable>(options.daw_routes ? std::move(*options.daw_routes)
                                                                      : default_daw_routes()),
               options.daw_integrations ? std::move(*options.daw_integrations) : default_daw_integrations(),
               options.daw_detectors ? std::move(*options.daw_detectors) : default_daw_detectors(),
               std::move(protools_monitor)};
  auto backend = std::make_unique<Backend>(Passkey{}, std::move(core), std::move(pump.backend_rx),
                                           std::move(options.import_runner), std::move(daw));
  backend->update_service_ =
      options.update_service ? std::move(*options.update_service) : auth_commands::update_check_settings();
  backend->account_service_ =
      options.account_service ? std::move(*options.account_service) : auth_commands::AccountSettings{};
  if (options.model_packs) backend->model_packs_.use_seams(std::move(*options.model_packs));
  backend->idle_log_fold_ = std::make_unique<db::IdleLogFold>(backend->core_.db, backend->core_.clock);
  timer.finished(msg::STEP_CONSTRUCT);

  PostStartup work{db, path_resolver, std::move(app),
                   options.spawn_disk_keepalive ? std::move(options.spawn_disk_keepalive)
                                                : BackendOptions::Keepalive(disk_keepalive::spawn_library_disk_keepalive)};
  spawn_detached([work = std::move(work)]() mutable { run_post_startup(std::move(work)); });
  timer.finished(msg::STEP_SPAWN_POST_STARTUP);
  return backend;
}

Backend::Backend(Passkey, CoreHandles core, Rx<app_runtime::CoreEvent> core_events, ImportRunner import_runner,
                 DawSetup daw)
    : core_(std::move(core)),
      core_events_(std::move(core_events)),
      vst_editor_bridge_(core_.app.state<VstEditorBridgeState>()),
      daw_transfer_cancel_(make_flag()),
      daw_transfer_running_(make_flag()),
      subtitle_batch_cancel_(make_flag()),
      preview_(core_),
      query_(core_),
      inspector_(core_),
      sidebar_(core_),
      library_(core_, sidebar_),
      import_(core_, std::move(import_runner)),
      folder_watch_(core_, import_),
      artwork_(core_),
      dsp_rack_(core_),
      translation_(core_),
      model_packs_(core_, events_),
      ai_voice_(core_, events_, subtitle_batch_cancel_),
      plugins_(core_, events_, library_),
      daw_(std::move(daw)) {}

Backend::~Backend() {
  // No fold of the log races the exit's own.
  idle_log_fold_.reset();
  if (daw_.protools_monitor) daw_.protools_monitor->request();
  subtitle_batch_cancel_->store(true);
  // The standing DAW-folder worker ends after the question in hand.
  daw_folder_questions_.reset();
  events_.cancel_model_download();
  folder_watch_.stop();
  // A render through a plug-in (the rack's Apply, the player's render, an editor's Render)
  // ends with its helper: one that hangs would otherwise hold the exit, its thread holding
  // the app handle.
  if (core_.dsp_rack) core_.dsp_rack->cancel_renders();
  // An open plug-in window's reader holds the app handle until its helper ends: the windows
  // are asked to close (each hands the rack its slot's last state on the way), and their
  // readers are waited for while the playback they may stop is still there.
  if (vst_editor_bridge_) {
    vst_editor_bridge_->close_all_editors();
    if (!vst_editor_bridge_->wait_for_readers(dsp_rack_commands::VST_EDITOR_EXIT_WAIT + std::chrono::seconds(1))) {
      dlc::write_stderr("[Quillmar][vst_editor] plug-in windows still open after the close");
    }
  }
  // A generation or a translation in hand waits on its worker, and its thread holds the app
  // handle that would end the workers: they end here, so the threads answer and end too.
  if (auto voices = core_.app.try_state<ai_voice_commands::AiVoiceEngineManager>()) voices->terminate();
  if (auto translation = core_.app.try_state<TranslationWorkerManager>()) translation->terminate();
  // A sound still playing holds the app handle in its stream and position threads, and
  // the handle holds the playback: stopped here, or neither would ever end.
  if (core_.playback) (void)playback_engine::audio_stop(*core_.playback);
  // The instruments' stream plays on the same host: its thread ends first.
  if (core_.synth_mixer) core_.synth_mixer->stop();
  // The output ends here, on this thread, before the window shuts SDL down: a playback
  // thread may still hold the app handle and be the last to let go of the playback, and
  // the host's teardown there would race the window's SDL_Quit inside the sound server's
  // client.
  if (core_.playback) core_.playback->shut_down_output();
  // The services go in reverse of their construction after this body; the handles the
  // backend holds itself go first, and closing the event channel ends the event pump at
  // its next forward.
  core_ = CoreHandles{};
  core_events_.close();
}

}  // namespace quillmar::backend
