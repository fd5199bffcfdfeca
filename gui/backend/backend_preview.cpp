/*
 * Loads and plays sounds for the preview, and writes the derived files (downmixes, decodes,
 * multichannel merges) it can play. The free functions do the work on a bundle of shared handles,
 * with the way to start a worker passed in; the service class at the end owns the cells and
 * supplies both. The plays started here go through one function that numbers the request, hands it
 * to the engine and notes it once it has started. Clicks go through a queue in which the newest
 * request wins: a load compares its id with a shared cell before and after its work and drops out
 * when it has been replaced.
 */
#include "gui/backend/backend_preview.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/annotations/asset_marks.h"
#include "core/audio/audio_downmix_commands.h"
#include "core/audio/multichannel_commands.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "core/playback/playback_manager.h"
#include "core/playback/standby_threads.h"
#include "core/preview/play_commands.h"
#include "core/playback/transport_commands.h"
#include "core/roots/asset_paths.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/preview_service.h"
#include "gui/backend/request.h"

namespace quillmar::backend {

namespace {

using DerivedFile = Result<audio_downmix_commands::DownmixTempResult>;
using DownmixCommand = DerivedFile (*)(std::string_view, const std::optional<std::vector<std::uint64_t>>&);

// The file's current absolute path. The bytes are passed on as they are, so a file
// whose name is not valid UTF-8 is still found.
Result<std::string> resolve_for_preview(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                        std::string_view asset_path) {
  auto resolved = portable_paths::resolve_asset_path(db, resolver, asset_path);
  if (!resolved) return err(resolved.error());
  return resolved->absolute_path.native();
}

// Narrows a derived file's result to its path and keeps the error text. The result is taken by
// value so that the path can be moved out.
PreviewFileResult written_path(DerivedFile written) {
  if (!written) return err(written.error());
  return std::move(written->output_path);
}

// Resolves the asset and writes one derived file of it on a worker.
Rx<PreviewFileResult> spawn_downmix(const PreviewHandles& handles, const SpawnWorker& spawn,
                                          std::string asset_path, DownmixCommand command,
                                          std::optional<std::vector<std::uint64_t>> channels) {
  auto [tx, rx] = answer_once<PreviewFileResult>();
  // The path is resolved inside the job, so the library lookup does not hold up the caller either.
  // `command` is a plain function pointer and can be copied into the job freely.
  spawn([db = handles.db, resolver = handles.path_resolver, asset_path = std::move(asset_path), command,
         channels = std::move(channels), tx = std::move(tx)] {
    auto source = resolve_for_preview(*db, *resolver, asset_path);
    deliver(tx, source ? written_path(command(*source, channels)) : PreviewFileResult(err(source.error())));
  });
  return std::move(rx);
}

}  // namespace

// The road to the engine shared by queued loads, direct plays, reroutes and decoded files. Returns
// the engine's duration in seconds or its error; on an error `last_started_request` keeps its old
// value.
Result<double> run_audio_play(const PlayHandles& handles, std::string path, std::optional<double> start_seconds,
                              StartMode start, std::optional<std::string> stretch_algorithm,
                              PlayDirection direction, std::optional<std::uint64_t> reserved_generation,
                              std::optional<playback_engine::StartControls> controls,
                              std::function<bool()> play_on_activation) {
  // fetch_add returns the old value, so the first request gets id 1. That leaves 0, the cells'
  // starting value, to mean that nothing has started yet.
  const std::uint64_t request_id = handles.play_request_counter->fetch_add(1) + 1;
  // The volume cell overrides what the caller put in the controls, because the user may have moved
  // the volume while the load was waiting for its thread.
  if (controls) controls->volume = handles.volume->load();
  playback_engine::PlayRequest request{.app = handles.app,
                                       .manager = handles.playback,
                                       .dsp_rack = handles.dsp_rack,
                                       .fast_fx = handles.fast_fx,
                                       .path = std::move(path),
                                       .start_seconds = start_seconds,
                                       .start_paused = start == StartMode::paused,
                                       .output_device = std::nullopt,
                                       .stretch_algorithm = std::move(stretch_algorithm),
                                       .reverse = direction == PlayDirection::reverse,
                                       .plugins = {},
                                       .request_id = request_id,
                                       .generation = reserved_generation.value_or(0),
                                       .controls = std::move(controls),
                                       .play_on_activation = std::move(play_on_activation)};
  // A reserved generation was handed out earlier by the playback manager and has to go through the
  // matching entry point. Without one, the 0 filled in above goes to the ordinary one.
  auto played = reserved_generation ? playback_engine::audio_play_reserved_with_fast_fx(std::move(request))
                                    : playback_engine::audio_play_with_fast_fx(std::move(request));
  if (!played) return played;
  // Written only after the engine has accepted the play, so a reader never sees the id of a
  // request that failed.
  handles.last_started_request->store(request_id);
  // The new playback starts at unity; a failure here leaves it audible, which is still a load.
  (void)playback_engine::audio_set_volume(*handles.playback, handles.volume->load());
  return played;
}

// Keeps a start position only when it is a finite number of at least 0: 12.5 stays, while -1, NaN
// and infinity become "no position given", and the load goes on without one.
std::optional<double> queued_start_position(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0.0) return std::nullopt;
  return seconds;
}

// Unlike the queued form this always yields a number, since a reroute has to resume somewhere:
// -0.2 and NaN become 0. NaN needs its own test because `NaN < 0.0` is false.
double reroute_start_position(double seconds) { return std::isnan(seconds) || seconds < 0.0 ? 0.0 : seconds; }

// Queues a load that replaces any queued before it. The calling thread does the quick part,
// announcing the id, reserving the engine's place and reading the settings; the worker does the
// load. An outcome is sent only for a load that is still the newest.
void queue_audio_load(const PreviewHandles& handles, const SpawnWorker& spawn, std::uint64_t request_id,
                      std::string path, std::optional<double> start_seconds,
                      std::optional<playback_engine::StartControls> controls) {
  // Announced before the worker is started: from here on, an older load still running finds a
  // different id at its next check and gives up.
  handles.latest_audio_load_request->exchange(request_id);
  // Reserved on the calling thread, so the order of the calls decides which play is newer, not the
  // order in which the workers happen to wake.
  const std::uint64_t generation = handles.play.playback->reserve_play_request();
  // Direction and stretch algorithm are read now and travel with the job, so a change made
  // afterwards does not alter a load already queued.
  const PlayDirection direction = handles.reverse->load() ? PlayDirection::reverse : PlayDirection::forward;
  std::string stretch = handles.stretch_algorithm->get();
  const std::optional<double> start = queued_start_position(start_seconds);
  spawn([play = handles.play, latest = handles.latest_audio_load_request, wanted = handles.play_when_loaded_request,
         tx = handles.audio_tx, repaint = handles.repaint, request_id, path = std::move(path), start, direction,
         stretch = std::move(stretch), generation, controls = std::move(controls)]() mutable {
    // Replaced before it even began: nothing is loaded and nothing is sent.
    if (latest->load() != request_id) return;
    // Asked under the engine's lock as the play becomes audible: the window's pause of a
    // load it gave up comes after its note here, so it finds the play already started.
    bool started = false;
    std::function<bool()> play_now;
    // Without start controls no question is put to the engine; the load then stays paused and its
    // outcome reports `playing` as false.
    if (controls) {
      // Captures this job's locals by reference, so it may be called only while the job is still
      // running. Its answer is kept in `started`, because the outcome must report what was decided
      // at that moment and not what the cells hold later.
      play_now = [&] {
        // Both cells must hold this id. If load 7 is wanted but load 8 has been queued, `latest`
        // is 8 and load 7 stays silent; if 7 is the newest but the window no longer wants it
        // played, `wanted` differs and it stays paused.
        started = latest->load() == request_id && wanted->load() == request_id;
        return started;
      };
    }
    // `path` is copied here and not moved, because the outcome below still needs it. The mode is
    // paused in every case; only the callback can make the sound audible.
    auto played = run_audio_play(play, path, start, StartMode::paused, std::move(stretch), direction, generation,
                                 std::move(controls), std::move(play_now));
    // A newer load was queued meanwhile: the window no longer waits for this one.
    if (latest->load() != request_id) return;
    // Exactly one of duration and error is filled. `playing` needs both a successful load and a
    // yes from the callback, so a load that fails after the callback said yes is not reported as
    // playing.
    AudioLoadOutcome outcome{.request_id = request_id,
                             .path = std::move(path),
                             .start_seconds = start,
                             .duration_seconds = played ? std::optional<double>(*played) : std::nullopt,
                             .error = played ? std::nullopt : std::optional<std::string>(played.error()),
                             .playing = played && started};
    // A closed channel means no window is left to draw, so no repaint is asked for.
    if (tx.send(std::move(outcome))) request_repaint(repaint, RepaintAfter::Now);
  });
}

// Runs on the caller's thread and returns when the engine has answered. It reserves no generation
// and does not touch the newest-load cell, so it does not cancel a queued load by itself.
Result<double> audio_play_full(const PreviewHandles& handles, std::string path, std::optional<double> start_seconds,
                               StartMode start, PlayDirection direction) {
  return run_audio_play(handles.play, std::move(path), start_seconds, start, handles.stretch_algorithm->get(),
                        direction, std::nullopt);
}

Rx<Result<void>> spawn_reroute_loaded_audio(const PreviewHandles& handles, const SpawnWorker& spawn,
                                            std::string path, StartMode start, PlayDirection direction,
                                            double position_seconds) {
  auto [tx, rx] = answer_once<Result<void>>();
  // The stretch algorithm goes in as the shared cell and not as its text, so the worker uses the
  // value in force when it runs. Direction and position are fixed by the caller.
  spawn([play = handles.play, stretch = handles.stretch_algorithm, path = std::move(path), start, direction,
         position = reroute_start_position(position_seconds), tx = std::move(tx)]() mutable {
    auto played = run_audio_play(play, std::move(path), position, start, stretch->get(), direction, std::nullopt);
    // The caller only asks whether the reroute worked, so the duration is dropped and the error
    // text kept.
    deliver(tx, played ? Result<void>() : Result<void>(err(std::move(played.error()))));
  });
  return std::move(rx);
}

// Switches the engine first, then the rack, and stores the name last. A name the engine refuses
// goes no further, and the cell that later plays read changes only once both have accepted it.
Result<void> set_stretch_algorithm(const PreviewHandles& handles, std::string_view name) {
  if (auto switched = playback_engine::audio_set_stretch_algorithm(*handles.play.playback, name); !switched) {
    return switched;
  }
  // The rack compensates pitch only for "pitch-preserving"; any other accepted name turns the
  // compensation off.
  if (auto compensated = handles.play.dsp_rack->set_pitch_compensation(name == "pitch-preserving"); !compensated) {
    return err(compensated.error());
  }
  handles.stretch_algorithm->set(std::string(name));
  return {};
}

Result<void> store_preview_output_device(playback_engine::PlaybackManager& playback, std::optional<std::string> name) {
  return playback_engine::audio_set_output_device(playback, name);
}

Rx<std::vector<playback_engine::OutputDeviceInfo>> spawn_devices(
    const std::shared_ptr<playback_engine::PlaybackManager>& playback, const SpawnWorker& spawn, Repaint repaint) {
  auto [tx, rx] = answer_once<std::vector<playback_engine::OutputDeviceInfo>>();
  spawn([playback, repaint = std::move(repaint), tx = std::move(tx)] {
    auto host = playback->audio_host();
    // Without an audio host the answer is an empty list, so the receiver still gets its one answer
    // and does not wait on.
    auto devices = host ? playback_engine::list_output_devices(*host) : std::vector<playback_engine::OutputDeviceInfo>{};
    if (tx.send(std::move(devices))) request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

void play_test_tone(const std::shared_ptr<playback_engine::PlaybackManager>& playback, const SpawnWorker& spawn,
                    std::optional<std::string> device, std::vector<std::optional<std::uint32_t>> routes) {
  playback_engine::ChannelRoutes ports;
  ports.reserve(routes.size());
  for (const auto& port : routes) {
    if (!port) {
      // An unrouted channel keeps its place as an empty entry. Skipping it would shift every later
      // channel to the wrong port: {0, none, 3} has to stay three entries long.
      ports.emplace_back();
    } else {
      // Limited before the cast, because a plain narrowing would wrap: 65537 would become port 1,
      // whereas here it becomes 65535.
      ports.emplace_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(*port, std::numeric_limits<std::uint16_t>::max())));
    }
  }
  spawn([playback, device = device.value_or(""), ports = std::move(ports)] {
    auto host = playback->audio_host();
    // With no audio host there is nothing to play on; the tone is dropped without a message, as is
    // a failure of the tone itself.
    if (!host) return;
    playback_engine::TestToneRequest request;
    request.device = device;
    request.routes = ports;
    (void)playback_engine::audio_play_test_tone(*host, request);
  });
}

// Adds one play to the library's statistics on a worker. The path of the open database is read at
// the call and handed on with the job, so the record is tied to the library open at that time even
// if another has been opened before the worker runs.
void record_playback(const std::shared_ptr<db::AppDb>& db, const SpawnWorker& spawn, std::string path) {
  std::filesystem::path database_path = db->current_path();
  // An empty path means no library is open, so there is nowhere to record the play.
  if (database_path.empty()) return;
  spawn([db, database_path = std::move(database_path), path = std::move(path)] {
    auto recorded = db::try_record_asset_playback_at_path(*db, database_path, path);
    if (!recorded) {
      // Statistics are a side matter: a failed write is only logged and does not reach the window
      // or the playback.
      diagnostic_log_commands::write_stderr(fmt::format(messages::PLAYBACK_STATS_WRITE_SKIPPED, recorded.error()));
    }
  });
}

Rx<PreviewFileResult> spawn_ms_decode_play(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                 std::string asset_path) {
  auto [tx, rx] = answer_once<PreviewFileResult>();
  spawn([db = handles.db, resolver = handles.path_resolver, play = handles.play, stretch = handles.stretch_algorithm,
         direction = handles.reverse->load() ? PlayDirection::reverse : PlayDirection::forward,
         asset_path = std::move(asset_path), tx = std::move(tx)] {
    // Wrapped in a lambda so that each step can leave early with its error, while the one delivery
    // below still happens on every path.
    auto played = [&]() -> PreviewFileResult {
      auto source = resolve_for_preview(*db, *resolver, asset_path);
      if (!source) return err(source.error());
      // No channel choice is given, which leaves the selection to the decoder.
      auto written = written_path(audio_downmix_commands::create_ms_decode_temp(*source, std::nullopt));
      if (!written) return written;
      // With no start position and the mode set to playing, the sound becomes audible without a
      // further step by the window. The file's path is returned only once that has worked.
      auto started = run_audio_play(play, *written, std::nullopt, StartMode::playing, stretch->get(), direction,
                                    std::nullopt);
      if (!started) return err(started.error());
      return written;
    }();
    deliver(tx, std::move(played));
  });
  return std::move(rx);
}

Rx<PreviewFileResult> spawn_stereo_downmix(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                 std::string asset_path) {
  return spawn_downmix(handles, spawn, std::move(asset_path), audio_downmix_commands::create_stereo_downmix_temp,
                       std::nullopt);
}

Rx<PreviewFileResult> spawn_mono_downmix_channels(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                        std::string asset_path, std::vector<std::uint64_t> channels) {
  return spawn_downmix(handles, spawn, std::move(asset_path), audio_downmix_commands::create_mono_downmix_temp,
                       std::move(channels));
}

// Shares the stereo command with the plain stereo downmix; the channel list is the only difference
// between the two.
Rx<PreviewFileResult> spawn_dual_mono_from_channels(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                          std::string asset_path, std::vector<std::uint64_t> channels) {
  return spawn_downmix(handles, spawn, std::move(asset_path), audio_downmix_commands::create_stereo_downmix_temp,
                       std::move(channels));
}

Rx<PreviewFileResult> spawn_multichannel_from_paths(const PreviewHandles& handles, const SpawnWorker& spawn,
                                                          std::vector<std::string> asset_paths) {
  auto [tx, rx] = answer_once<PreviewFileResult>();
  spawn([db = handles.db, resolver = handles.path_resolver, asset_paths = std::move(asset_paths), tx = std::move(tx)] {
    auto written = [&]() -> PreviewFileResult {
      std::vector<std::string> sources;
      sources.reserve(asset_paths.size());
      // The sources keep the order of the request. The first one that cannot be resolved ends the
      // job before anything is written, so no file with a source missing is made.
      for (const auto& asset_path : asset_paths) {
        auto source = resolve_for_preview(*db, *resolver, asset_path);
        if (!source) return err(source.error());
        sources.push_back(std::move(*source));
      }
      return multichannel_commands::create_multichannel_temp(std::move(sources));
    }();
    // A failed send puts the result back here, so that the file it names can be removed.
    std::optional<PreviewFileResult> undelivered;
    // Three cases need no removal: the answer was delivered, nothing was handed back, or what came
    // back is an error and names no file.
    if (tx.send(std::move(written), &undelivered) || !undelivered || !*undelivered) return;
    // Nobody will play it: a multichannel file is large, so it does not wait for the
    // temporary-file clean-up.
    std::error_code ignored;
    // The first star opens the optional, the second the result. A failed removal is ignored, as
    // there is nobody left to tell.
    std::filesystem::remove(**undelivered, ignored);
  });
  return std::move(rx);
}

// ---- The preview service: its cells bundled for the functions above ----

namespace {

void spawn_worker(std::function<void()> job) { spawn_detached(std::move(job)); }

// A click's load and play: on a parked thread of the playback's, raised to the play start's
// priority before it wakes, so the request begins at once beside busy threads rather than
// after a new thread has been made and given its first slice. Counted as spawn_detached's
// threads are; with no thread to be had, it takes that road.
void spawn_play_worker(std::function<void()> job) {
  // Held through a shared pointer so that the job survives a failed start: the lambda given to the
  // thread holds only a second reference, and the catch block can still take the job out and run
  // it elsewhere.
  auto body = std::make_shared<std::function<void()>>(std::move(job));
  // Counted before the thread exists, so there is no moment in which the job is under way but
  // missing from the count.
  detail::worker_started();
  try {
    playback_engine::StandbyThreads::shared()
        .run(
            "quillmar-play-load",
            [body] { detail::run_counted(*body); },
            /*urgent=*/true)
        .detach();
  } catch (const std::system_error&) {
    // Takes back the count made above before the job is handed on, as spawn_detached does its own
    // counting; otherwise the job would be counted twice and the total would never return to zero.
    detail::worker_ended();
    spawn_detached(std::move(*body));
  }
}

}  // namespace

// The cells are held through shared pointers because the jobs keep copies of them and may outlive
// the service. Ids start at 0, which stands for no request, and playback starts forward at full
// volume.
PreviewService::PreviewService(CoreHandles core)
    : core_(std::move(core)),
      play_request_counter_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      last_started_request_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      reverse_(std::make_shared<std::atomic<bool>>(false)),
      stretch_algorithm_(std::make_shared<SharedText>("pitch-preserving")),
      volume_(std::make_shared<std::atomic<double>>(1.0)),
      latest_audio_load_request_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      play_when_loaded_request_(std::make_shared<std::atomic<std::uint64_t>>(0)) {
  // Both ends come from one call, so they are set in the body and not in the initializer list. The
  // service keeps the receiver; the handles carry copies of the sender into the jobs.
  auto [tx, rx] = unbounded<AudioLoadOutcome>();
  audio_tx_ = std::move(tx);
  audio_rx_ = std::move(rx);
}

// Bundles the service's cells with the core's for one call. The cells inside are the same objects
// for each bundle, so a value stored through one is seen by jobs that hold another.
PreviewHandles PreviewService::handles() const {
  return PreviewHandles{.play = PlayHandles{.app = core_.app,
                                            .playback = core_.playback,
                                            .dsp_rack = core_.dsp_rack,
                                            .fast_fx = core_.fast_fx,
                                            .play_request_counter = play_request_counter_,
                                            .last_started_request = last_started_request_,
                                            .volume = volume_},
                        .db = core_.db,
                        .path_resolver = core_.path_resolver,
                        .latest_audio_load_request = latest_audio_load_request_,
                        .play_when_loaded_request = play_when_loaded_request_,
                        .reverse = reverse_,
                        .stretch_algorithm = stretch_algorithm_,
                        .audio_tx = audio_tx_,
                        .repaint = core_.repaint};
}

std::uint64_t PreviewService::last_started_request() const { return last_started_request_->load(); }

void PreviewService::queue_audio_load(std::uint64_t request_id, std::string path,
                                      std::optional<double> start_seconds,
                                      std::optional<playback_engine::StartControls> controls) {
  // The one request that takes the parked, raised thread, since here the user is waiting to hear a
  // click; the service's other jobs use ordinary detached workers.
  backend::queue_audio_load(handles(), spawn_play_worker, request_id, std::move(path), start_seconds, std::move(controls));
}

// Names the load that may start sounding by itself. It can be called before or after the load is
// queued, as long as that comes before the engine asks; a value that is not the load's id leaves
// it paused.
void PreviewService::set_play_when_loaded(std::uint64_t request_id) { play_when_loaded_request_->store(request_id); }

Result<double> PreviewService::audio_play_full(std::string path, std::optional<double> start_seconds, StartMode start,
                                               PlayDirection direction) {
  return backend::audio_play_full(handles(), std::move(path), start_seconds, start, direction);
}

Rx<Result<void>> PreviewService::spawn_reroute_loaded_audio(std::string path, StartMode start,
                                                            PlayDirection direction, double position_seconds) {
  return backend::spawn_reroute_loaded_audio(handles(), spawn_worker, std::move(path), start, direction,
                                             position_seconds);
}

Result<void> PreviewService::set_stretch_algorithm(std::string_view name) {
  return backend::set_stretch_algorithm(handles(), name);
}

std::string PreviewService::current_stretch_algorithm() const { return stretch_algorithm_->get(); }

Result<void> PreviewService::set_device(std::optional<std::string> name) {
  // The preview and the synth mixer are switched in one call, so that both play on the same
  // device.
  return set_device_in_step(*core_.playback, *core_.synth_mixer, std::move(name));
}

Rx<std::vector<playback_engine::OutputDeviceInfo>> PreviewService::spawn_devices() {
  return backend::spawn_devices(core_.playback, spawn_worker, core_.repaint);
}

void PreviewService::play_test_tone(std::optional<std::string> device,
                                    std::vector<std::optional<std::uint32_t>> routes) {
  backend::play_test_tone(core_.playback, spawn_worker, std::move(device), std::move(routes));
}

void PreviewService::record_playback(std::string path) {
  backend::record_playback(core_.db, spawn_worker, std::move(path));
}

Rx<PreviewFileResult> PreviewService::spawn_ms_decode_play(std::string asset_path) {
  return backend::spawn_ms_decode_play(handles(), spawn_worker, std::move(asset_path));
}

Rx<Result<PlaybackRenderOutput>> PreviewService::spawn_playback_render(PlaybackRenderRequest request) {
  // The rack's parts are gathered on the caller's thread. Without a rack object the locator and
  // the cancel flag are null, and a null catalogue makes the render fail only when the request has
  // an active rack.
  PlaybackRenderRack rack{.db = core_.db,
                          .catalogue = core_.global_db,
                          .locate_helper = core_.dsp_rack ? core_.dsp_rack->helper_locator() : nullptr,
                          .cancel = core_.dsp_rack ? core_.dsp_rack->renders_cancelled() : nullptr};
  return backend::spawn_playback_render(handles(), std::move(rack), spawn_worker, std::move(request));
}

Rx<Result<std::string>> PreviewService::spawn_waveform_drag_audio(const std::string& stored_path,
                                                                  std::optional<std::pair<double, double>> region,
                                                                  std::optional<fast_fx_commands::FastFxStateDto> fx,
                                                                  std::optional<std::string> output_folder) {
  return backend::spawn_waveform_drag_audio(handles(), spawn_worker, stored_path, region, std::move(fx),
                                            std::move(output_folder));
}

Rx<PreviewFileResult> PreviewService::spawn_stereo_downmix(std::string asset_path) {
  return backend::spawn_stereo_downmix(handles(), spawn_worker, std::move(asset_path));
}

Rx<PreviewFileResult> PreviewService::spawn_mono_downmix_channels(std::string asset_path,
                                                                  std::vector<std::uint64_t> channels) {
  return backend::spawn_mono_downmix_channels(handles(), spawn_worker, std::move(asset_path), std::move(channels));
}

Rx<PreviewFileResult> PreviewService::spawn_dual_mono_from_channels(std::string asset_path,
                                                                    std::vector<std::uint64_t> channels) {
  return backend::spawn_dual_mono_from_channels(handles(), spawn_worker, std::move(asset_path), std::move(channels));
}

Rx<PreviewFileResult> PreviewService::spawn_multichannel_from_paths(std::vector<std::string> asset_paths) {
  return backend::spawn_multichannel_from_paths(handles(), spawn_worker, std::move(asset_paths));
}

}  // namespace quillmar::backend
