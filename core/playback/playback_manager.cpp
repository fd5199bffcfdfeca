#include "core/playback/playback_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <system_error>

#include "core/audio/decode.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/playback/callback_metrics.h"
#include "core/playback/output_capture.h"
#include "core/playback/output_stream.h"
#include "core/playback/playback_trace.h"
#include "core/playback/position_events.h"
#include "core/playback/transport_commands.h"
#include "core/runtime/network_filesystem.h"
#include "platform/thread_latency.h"

namespace quillmar::playback_engine {

namespace {

// What a manager whose output has shut down before it played at all hands out: no SDL is
// started after the program's end began.
class ShutDownAudioHost final : public platform::AudioHost {
 public:
  Result<std::vector<platform::AudioDevice>> devices() override { return err(std::string(kShutDown)); }
  std::optional<platform::AudioDevice> default_output_device() override { return std::nullopt; }
  Result<std::unique_ptr<platform::OutputStream>> build_output_stream(const platform::AudioDevice&,
                                                                      const platform::OutputConfig&,
                                                                      platform::OutputDataCallback,
                                                                      platform::OutputErrorCallback) override {
    return err(std::string(kShutDown));
  }

 private:
  static constexpr std::string_view kShutDown = "the audio output has shut down";
};

using Clock = std::chrono::steady_clock;
using streaming_pcm::ProducerHandle;

constexpr std::size_t kStandbyPlaybackThreads = 10;
using streaming_pcm::StreamFormat;
using streaming_pcm::StreamingPcmBuffer;

std::string yes_no(bool value) { return value ? "true" : "false"; }

// Polls `done` every quarter millisecond until it holds or `limit` has passed: the waits
// of a swap (the new stream's first block, the old one's fade) are a device period or two,
// and each poll's lateness adds to the click's.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(250));
  }
  return true;
}

// The play start's priority on the requesting thread, from the request to the swap
// (platform::raise_to_start_priority); its end leaves the short slices of before.
class StartPriority {
 public:
  StartPriority() { (void)platform::raise_to_start_priority(); }
  ~StartPriority() { end(); }
  StartPriority(const StartPriority&) = delete;
  StartPriority& operator=(const StartPriority&) = delete;
  // Before work that is long and waited on by nobody's click (a whole-file decode).
  static void end() { platform::end_start_priority(); }
};

// Whether a track is heard: activated, playing (a pause still fading out counts), not
// muted for a seek.
bool is_audible(const SharedTrack& track) {
  return track.activated.load() && !track.paused.load() && !track.stopped.load() && !track.seek_muted.load();
}

}  // namespace

// ---- ActivePlayback ----------------------------------------------------------------

ActivePlayback::ActivePlayback(std::shared_ptr<SharedTrack> track, std::shared_ptr<StreamStop> stream_stop,
                               StandbyJob stream_thread, std::optional<ProducerHandle> producer,
                               std::shared_ptr<StreamGate> gate)
    : track_(std::move(track)),
      stream_stop_(std::move(stream_stop)),
      stream_thread_(std::move(stream_thread)),
      producer_(std::move(producer)),
      gate_(std::move(gate)) {}

ActivePlayback& ActivePlayback::operator=(ActivePlayback&& other) noexcept {
  if (this != &other) {
    stream_thread_.detach();
    track_ = std::move(other.track_);
    stream_stop_ = std::move(other.stream_stop_);
    stream_thread_ = std::move(other.stream_thread_);
    producer_ = std::move(other.producer_);
    gate_ = std::move(other.gate_);
    shutdown_begun_ = other.shutdown_begun_;
  }
  return *this;
}

ActivePlayback::~ActivePlayback() { stream_thread_.detach(); }

void ActivePlayback::shutdown(std::chrono::milliseconds fade_wait) {
  fade_and_stop(fade_wait);
  join_threads();
}

void ActivePlayback::fade_and_stop(std::chrono::milliseconds fade_wait) {
  SharedTrack& track = *track_;
  const auto begun = Clock::now();
  shutdown_begun_ = begun;
  track.trace_log("shutdown.begin",
                  fmt::format("activated={} paused={} stopped={} frame={} callbacks={} "
                              "boundary_smoothing_remaining={} fade_out_remaining={}",
                              track.activated.load(), track.paused.load(), track.stopped.load(),
                              track.position_frames.load(), track.callbacks.load(),
                              track.boundary_smoothing_remaining.load(), track.fade_out_remaining.load()));
  if (is_audible(track)) {
    // A pause or seek fade-out under way goes on as the stop's: starting again at full gain
    // would be heard as a step, and would hold the next sound back for the whole fade.
    const std::uint32_t running = std::max(track.pause_fade_frames.exchange(0), track.seek_fade_frames.exchange(0));
    const std::uint32_t frames = running != 0 ? std::min(running, kFadeFrames) : kFadeFrames;
    track.seek_muted.store(false);
    track.fade_out_complete.store(false);
    track.fade_out_remaining.store(frames);
    track.trace_log("shutdown.fade_out_start", fmt::format("frames={}", frames));
    const bool faded = wait_until([&] { return track.fade_out_complete.load(); }, fade_wait);
    track.trace_log(faded ? "shutdown.fade_out_complete" : "shutdown.fade_out_timeout",
                    fmt::format("elapsed_us={} remaining={} max_peak={:.6f} max_step={:.6f}", clock::elapsed_us(begun),
                                track.fade_out_remaining.load(),
                                std::bit_cast<float>(track.diagnostics.max_peak.load()),
                                std::bit_cast<float>(track.diagnostics.max_step.load())));
  }
  track.stopped.store(true);
  stream_stop_->raise();
  track.buffer.cancel();
}

void ActivePlayback::join_threads() {
  SharedTrack& track = *track_;
  stream_thread_.join();
  if (producer_) {
    producer_->join();
    producer_.reset();
  }
  track.trace_log("shutdown.done", fmt::format("elapsed_us={} callbacks={} frame={}", clock::elapsed_us(shutdown_begun_),
                                               track.callbacks.load(), track.position_frames.load()));
}

// ---- PlaybackManager ---------------------------------------------------------------

// A play start runs up to four jobs (stream, producer, monitor, position events) while
// those of the playback it replaces still end, and a reaper or two: the threads for all
// of them are made here, not on a click.
PlaybackManager::PlaybackManager(PlaybackEnvironment environment)
    : environment_(std::move(environment)), output_capture_(OutputCapture::create()) {
  StandbyThreads::shared().reserve(kStandbyPlaybackThreads);
}

PlaybackManager::~PlaybackManager() {
  {
    std::lock_guard lock(active_mutex);
    if (active) active->shutdown(environment_.timings.fade_out_wait);
  }
  close_output_devices();
}

void PlaybackManager::close_output_devices() {
  std::shared_ptr<platform::AudioHost> host;
  {
    std::lock_guard lock(host_mutex_);
    host = environment_.host;
  }
  if (host) host->close_idle_devices();
}

void PlaybackManager::shut_down_output() {
  {
    std::lock_guard lock(active_mutex);
    if (active) active->shutdown(environment_.timings.fade_out_wait);
    active.reset();
  }
  std::shared_ptr<platform::AudioHost> host;
  {
    std::lock_guard lock(host_mutex_);
    if (!environment_.host) environment_.host = std::make_shared<ShutDownAudioHost>();
    host = environment_.host;
  }
  host->shut_down();
}

bool PlaybackManager::is_latest_play_request(std::uint64_t generation) const {
  return latest_play_request_.load() == generation;
}

std::uint64_t PlaybackManager::reserve_play_request() { return latest_play_request_.fetch_add(1) + 1; }

std::optional<std::string> PlaybackManager::preferred_output_device() const {
  std::lock_guard lock(device_mutex_);
  if (preferred_output_device_.empty()) return std::nullopt;
  return preferred_output_device_;
}

void PlaybackManager::set_preferred_output_device(std::optional<std::string_view> name) {
  std::lock_guard lock(device_mutex_);
  preferred_output_device_ = name ? std::string(text::trim_unicode_white_space(*name)) : std::string();
}

std::optional<std::string> PlaybackManager::resolve_output_device_request(std::optional<std::string_view> requested) {
  if (requested) set_preferred_output_device(requested);
  return preferred_output_device();
}

ChannelRoutes PlaybackManager::preferred_channel_routes() const {
  std::lock_guard lock(routes_mutex_);
  return preferred_channel_routes_;
}

void PlaybackManager::set_preferred_channel_routes(ChannelRoutes routes) {
  std::lock_guard lock(routes_mutex_);
  preferred_channel_routes_ = std::move(routes);
}

std::shared_ptr<platform::AudioHost> PlaybackManager::audio_host() {
  std::lock_guard lock(host_mutex_);
  if (!environment_.host) environment_.host = platform::make_sdl_audio_host();
  return environment_.host;
}

bool PlaybackManager::is_network_path(std::string_view path) const {
  if (environment_.is_network_path) return environment_.is_network_path(path);
  return network_filesystem::path_is_network_filesystem(path);
}

// ---- Play start --------------------------------------------------------------------

namespace {

// What a failed start leaves behind: nothing running.
void release_source(StreamingPcmBuffer& ring, std::optional<ProducerHandle>& producer) {
  ring.cancel();
  if (producer) producer->join();
  producer.reset();
}

// A stream thread that has not answered is joined by a detached reaper, so the caller
// never blocks on it; if the reaper cannot start, it is joined here.
void reap_stream_thread(StandbyJob thread) {
  struct Slot {
    std::mutex mutex;
    std::optional<StandbyJob> thread;
  };
  auto slot = std::make_shared<Slot>();
  slot->thread = std::move(thread);
  auto take = [](Slot& s) {
    std::lock_guard lock(s.mutex);
    std::optional<StandbyJob> taken = std::move(s.thread);
    s.thread.reset();
    return taken;
  };
  try {
    StandbyThreads::shared().run("quillmar-playback-reaper", [slot, take] {
      if (auto handle = take(*slot); handle && handle->joinable()) handle->join();
    });
  } catch (const std::system_error&) {
    if (auto handle = take(*slot); handle && handle->joinable()) handle->join();
  }
}

std::shared_ptr<SharedTrack> make_track(const PlayStart& start, const PackedRoutes& routes) {
  auto track = std::make_shared<SharedTrack>(start.ring);
  track->source_path = start.resolved_path;
  track->request_id = start.request.request_id;
  track->path_hash = start.path_hash;
  track->sample_rate = std::max<std::uint32_t>(start.format.sample_rate, 1);
  track->channels = std::max<std::uint16_t>(start.format.channels, 1);
  track->position_frames.store(start.start_frame);
  track->channel_routes.store(routes);
  track->stretch_algorithm.store(start.stretch == PlaybackStretchAlgorithm::PitchPreserving ? 1 : 0);
  track->paused.store(start.request.start_paused);
  track->reverse.store(start.request.reverse);
  track->trace = start.trace;
  return track;
}

// The preferred routing, except that a mono file sounds on both outputs of the default one.
PackedRoutes routes_for_start(const PlaybackManager& manager, const PlayStart& start) {
  ChannelRoutes routes = manager.preferred_channel_routes();
  const ChannelRoutes default_routes{std::uint16_t{0}, std::uint16_t{1}};
  if (start.format.channels <= 1 && routes == default_routes) routes = {std::uint16_t{0}, std::uint16_t{0}};
  return pack_channel_routes(routes);
}

// Reports a stream that did not start and releases the source.
Result<double> fail_stream_start(PlayStart& start, SharedTrack& track, std::string message) {
  record_play_event("play.error", start.request.request_id, start.path_hash,
                    {{"stage", "output_start"}, {"error_kind", "stream_start"}, {"error", message}});
  track.trace_log("stream.start_error", fmt::format("error={}", message));
  track.stopped.store(true);
  release_source(start.ring, start.producer);
  return err(std::move(message));
}

// Spawns the output stream thread and waits for its handshake; on failure the thread has
// been joined or handed to a reaper.
Result<StandbyJob> launch_stream(PlaybackManager& manager, const PlayStart& start,
                                  const std::shared_ptr<SharedTrack>& track,
                                  const std::shared_ptr<StreamStop>& stream_stop,
                                  const std::shared_ptr<StreamGate>& gate, Sender<Result<void>> handshake,
                                  Receiver<Result<void>>& answer) {
  const PlaybackTimings& timings = manager.timings();
  auto thread = spawn_stream_thread(StreamThreadArgs{
      .host = manager.audio_host(),
      .device_name = start.request.output_device.value_or(""),
      .plugins = start.request.plugins,
      .locate_helper = start.request.dsp_rack ? start.request.dsp_rack->helper_locator() : HelperLocator(),
      .request_start = start.request_start,
      .track = track,
      .handshake = std::move(handshake),
      .fast_fx = fast_fx_realtime_state(start.request.fast_fx),
      .dsp_rack = register_dsp_rack_realtime_state(start.request.dsp_rack),
      .stream_stop = stream_stop,
      .capture = manager.output_capture(),
      .gate = gate,
      .poll_interval = timings.stream_poll,
  });
  if (!thread) return err(thread.error());
  auto started = answer.recv_timeout(timings.handshake);
  if (started && !*started) {
    thread->join();
    return err(started->error());
  }
  if (!started) {
    stream_stop->raise();
    reap_stream_thread(std::move(*thread));
    return err("播放线程启动超时");
  }
  return std::move(*thread);
}

// A previous sound plays on until the new stream has rendered its first (silent) block, so
// no gap opens between them; one that is no longer heard (paused, ended) keeps nothing
// waiting. A stream that joined an open device at a short period needs no wait: it is
// called back before the old sound's fade (two such periods at least) can end, so the fade
// starts a period sooner. Returns whether there was a previous playback.
bool await_handover(PlaybackManager& manager, SharedTrack& track, const std::string& ids) {
  bool had_previous = false;
  bool previous_heard = false;
  {
    std::lock_guard lock(manager.active_mutex);
    had_previous = manager.active.has_value();
    previous_heard = had_previous && is_audible(*manager.active->track());
  }
  if (previous_heard && track.joined_open_device.load()) {
    track.trace_log("candidate.joined_open_device", ids);
  } else if (previous_heard) {
    const auto waited = Clock::now();
    const bool ready =
        wait_until([&] { return track.callback_ready.load(); }, manager.timings().callback_ready_wait);
    track.trace_log(ready ? "candidate.callback_ready" : "candidate.callback_ready_timeout",
                    fmt::format("{} wait_ms={}", ids, clock::elapsed_ms(waited)));
  }
  return had_previous;
}

// Fades out and stops the active playback (lock held) and hands the output recorder to
// `track`. The previous playback's threads are joined by the caller once the new one is
// activated; its producer is only cancelled here and returned for joining outside the
// lock: a read stuck on a slow volume must not hold up the transport.
ActivePlayback replace_previous(PlaybackManager& manager, SharedTrack& track,
                                std::optional<ProducerHandle>& previous_producer) {
  ActivePlayback previous = std::move(*manager.active);
  manager.active.reset();
  const auto& previous_trace = previous.track()->trace;
  track.trace_log("manager.replacing_previous",
                  fmt::format("previous_stream_id={}", previous_trace ? previous_trace->stream_id() : 0));
  previous_producer = std::move(previous.producer());
  previous.producer().reset();
  if (previous_producer) previous_producer->raise_cancel();
  previous.fade_and_stop(manager.timings().fade_out_wait);
  manager.output_capture()->set_feeder(&track);
  return previous;
}

// Makes `candidate` the active playback unless a newer request has come in meanwhile, in
// which case it is shut down.
Result<void> activate_candidate(PlaybackManager& manager, const PlayStart& start, ActivePlayback& candidate,
                                SharedTrack& track, const std::string& ids, bool had_previous,
                                std::optional<ProducerHandle>& previous_producer) {
  const std::uint64_t generation = start.request.generation;
  const auto abandon = [&](std::unique_lock<std::mutex>& lock, std::string_view event) -> Result<void> {
    track.trace_log(event, ids);
    lock.unlock();
    candidate.shutdown(manager.timings().fade_out_wait);
    return err(std::string(kPlaybackSuperseded));
  };
  std::unique_lock lock(manager.active_mutex);
  if (!manager.is_latest_play_request(generation)) return abandon(lock, "candidate.superseded_after_stream");
  std::optional<ActivePlayback> previous;
  if (manager.active) previous.emplace(replace_previous(manager, track, previous_producer));
  if (!manager.is_latest_play_request(generation)) {
    if (previous) previous->join_threads();
    return abandon(lock, "candidate.superseded_during_replace");
  }
  if (had_previous) track.boundary_smoothing_remaining.store(8);
  // A window's play waits for no frame of its own: it plays from here when it still wants to.
  const bool plays = track.paused.load() && start.request.play_on_activation && start.request.play_on_activation();
  if (plays) track.paused.store(false);
  track.activated.store(true);
  track.trace_log("candidate.activated",
                  fmt::format("{} elapsed_ms={}", ids, clock::elapsed_ms(start.request_start)));
  if (plays) {
    const std::uint64_t frame = track.position_frames.load();
    record_play_event("play.resume", start.request.request_id, start.path_hash, {{"frame", std::to_string(frame)}});
    track.trace_log("candidate.plays_on_activation", fmt::format("{} frame={}", ids, frame));
    // The stream thread paused its output while the track was paused.
    candidate.resume_output();
  }
  manager.active.emplace(std::move(candidate));
  // The previous playback is silent already; its stream and producer end meanwhile.
  if (previous) previous->join_threads();
  return ok();
}

void report_play_finish(const PlayStart& start, double duration) {
  const std::uint64_t request_id = start.request.request_id;
  record_play_event("play.finish", request_id, start.path_hash,
                    {{"status", "success"},
                     {"elapsed_ms", std::to_string(clock::elapsed_ms(start.request_start))},
                     {"duration_seconds", shortest_decimal(duration)}});
  log::write_stderr(fmt::format("[Quillmar][play] audio.play.done path_hash={:x} request_id={} total_ms={} duration_s={:.3f}",
                                start.path_hash, request_id, clock::elapsed_ms(start.request_start), duration));
}

}  // namespace

Result<double> finish_play_start(PlayStart start) {
  PlaybackManager& manager = *start.request.manager;
  const std::uint64_t request_id = start.request.request_id;
  const std::uint64_t generation = start.request.generation;
  const std::string ids = fmt::format("request_id={} generation={}", request_id, generation);
  if (!manager.is_latest_play_request(generation)) {
    if (start.trace) start.trace->log("candidate.superseded_before_stream", ids);
    release_source(start.ring, start.producer);
    return err(std::string(kPlaybackSuperseded));
  }
  const std::uint64_t total = start.format.total_frames;
  start.ring.set_consumer_frame(start.start_frame);

  auto track = make_track(start, routes_for_start(manager, start));
  if (start.request.controls) {
    apply_start_controls(*track, *start.request.controls);
  } else {
    // A play the player did not set up (an editor's preview) is as loud as the player's own.
    track->volume_permille.store(volume_permille(manager.player_volume()));
  }
  start_audio_trace_monitor({.trace = start.trace, .track = track, .request_id = request_id,
                             .generation = generation, .path_hash = start.path_hash});

  {
    // With no other playback, this stream feeds the output recorder from its first block;
    // else from the moment the previous stream has ended (replace_previous).
    std::lock_guard lock(manager.active_mutex);
    if (!manager.active) manager.output_capture()->set_feeder(track.get());
    // A paused sound's stream thread pauses its stream now rather than at its next look, so
    // a driver that opens one device at a time can open this stream's at another rate or
    // on another device.
    if (manager.active) manager.active->wake_stream();
  }
  auto stream_stop = std::make_shared<StreamStop>();
  auto gate = std::make_shared<StreamGate>();
  auto [handshake, answer] = bounded_channel<Result<void>>(1);
  auto thread = launch_stream(manager, start, track, stream_stop, gate, std::move(handshake), answer);
  if (!thread) return fail_stream_start(start, *track, std::move(thread.error()));

  ActivePlayback candidate(track, stream_stop, std::move(*thread), std::move(start.producer), std::move(gate));

  const bool had_previous = await_handover(manager, *track, ids);
  std::optional<ProducerHandle> previous_producer;
  if (auto activated = activate_candidate(manager, start, candidate, *track, ids, had_previous, previous_producer);
      !activated) {
    return err(std::move(activated.error()));
  }
  if (previous_producer) retire_producer(std::move(*previous_producer));
  start_position_emitter(start.request.app, track, request_id);

  // The length the player shows first: the true one once the producer knows it (a file
  // decoded to its end while the stream started), else the header's, which may be an
  // estimate or 0.
  const std::uint64_t known = track->buffer.total_is_final() ? track->total_frames() : total;
  const double duration =
      static_cast<double>(known) / static_cast<double>(std::max<std::uint32_t>(start.format.sample_rate, 1));
  report_play_finish(start, duration);
  return duration;
}

// ---- Play requests -----------------------------------------------------------------

Result<PlaybackStretchAlgorithm> parse_playback_stretch_algorithm(std::optional<std::string_view> text) {
  const std::string_view trimmed = text ? text::trim_unicode_white_space(*text) : std::string_view();
  if (trimmed.empty() || trimmed == "pitch-preserving") return PlaybackStretchAlgorithm::PitchPreserving;
  if (trimmed == "varispeed") return PlaybackStretchAlgorithm::Varispeed;
  return err(fmt::format("不支持的拉伸算法：{}", trimmed));
}

namespace {

// A whole decoded file as a full, finished ring: the decoded samples become its slots
// (a copy would fault in as much memory again).
void fill_whole_ring(PlayStart& start, audio_convert::DecodedAudio decoded) {
  const std::uint16_t channels = std::max<std::uint16_t>(decoded.channels, 1);
  const std::uint32_t rate = std::max<std::uint32_t>(decoded.sample_rate, 1);
  const std::uint64_t total = decoded.samples.size() / channels;
  start.format = StreamFormat{.total_frames = total, .sample_rate = rate, .channels = channels};
  start.start_frame = initial_playback_frame(start.request.start_seconds, rate, total, start.request.reverse);
  start.ring = StreamingPcmBuffer(start.format, std::move(decoded.samples));
}

// A line of the playback trace log; none without one.
void trace_line(const std::shared_ptr<AudioTraceWriter>& trace, std::string_view event, std::string_view message) {
  if (trace) trace->log(event, message);
}

// The request as it came in: its play event, log line and first trace line.
void report_play_request(const PlayRequest& request, std::uint64_t hash,
                         const std::shared_ptr<AudioTraceWriter>& trace) {
  const std::uint64_t id = request.request_id;
  record_play_event("play.request", id, hash,
                    {{"start_seconds", request.start_seconds ? shortest_decimal(*request.start_seconds) : "0"},
                     {"start_paused", yes_no(request.start_paused)},
                     {"device_requested", request.output_device.value_or("default")},
                     {"reverse", yes_no(request.reverse)}});
  log::write_stderr(fmt::format("[Quillmar][play] audio.play.entry path_hash={:x} request_id={}", hash, id));
  trace_line(trace, "play.entry",
             fmt::format("request_id={} generation={} path_hash={:x} start_seconds={:.6f} start_paused={} device={} "
                         "stretch={} reverse={}",
                         id, request.generation, hash, request.start_seconds.value_or(0.0), request.start_paused,
                         request.output_device.value_or("").empty() ? "default" : *request.output_device,
                         request.stretch_algorithm.value_or("pitch-preserving"), request.reverse));
}

// The file a request plays, and whether it lies on a network file system.
struct PlayPath {
  std::filesystem::path path;
  bool network = false;
};

Result<PlayPath> resolve_play_path(PlaybackManager& manager, const PlayRequest& request, ResolveStoredPath resolve,
                                   std::uint64_t hash) {
  const std::uint64_t id = request.request_id;
  auto resolved = resolve(request.app, request.path);
  if (!resolved) {
    record_play_event("play.error", id, hash, {{"stage", "path_resolve"}, {"error_kind", "path_unavailable"}});
    return err(resolved.error());
  }
  PlayPath play{.path = *resolved};
  const std::string path_text = utf8::to_valid(play.path.native());
  play.network = manager.is_network_path(play.path.native());
  record_play_event("play.path_resolved", id, hash,
                    {{"path_hash_resolved", fmt::format("{:x}", path_hash(path_text))},
                     {"network_filesystem", yes_no(play.network)}});
  return play;
}

// A file whose header cannot be read is decoded whole and played from memory.
Result<double> play_without_header(PlayStart start, std::string_view reason) {
  record_play_event("play.header_probe", start.request.request_id, start.path_hash, {{"status", "fallback"}});
  log::write_stderr(fmt::format("[Quillmar][play] audio.play.header_probe_fallback path_hash={:x} reason={}",
                                start.path_hash, reason));
  StartPriority::end();
  auto decoded = audio_convert::decode_to_f32_interleaved(start.resolved_path);
  if (!decoded) return err(decoded.error());
  auto stretch = parse_playback_stretch_algorithm(start.request.stretch_algorithm);
  if (!stretch) return err(stretch.error());
  start.stretch = *stretch;
  fill_whole_ring(start, std::move(*decoded));
  return finish_play_start(std::move(start));
}

void report_header(const PlayStart& start, const audio_convert::AudioHeaderInfo& header) {
  const std::uint64_t hash = start.path_hash;
  log::write_stderr(fmt::format(
      "[Quillmar][play] audio.play.header_done path_hash={:x} channels={} sample_rate={} estimated_total_frames={} "
      "header_ms={}",
      hash, header.channels, header.sample_rate, header.frames, clock::elapsed_ms(start.request_start)));
  record_play_event("play.header_probe", start.request.request_id, hash,
                    {{"status", "success"},
                     {"channels", std::to_string(header.channels)},
                     {"sample_rate", std::to_string(header.sample_rate)},
                     {"estimated_total_frames", std::to_string(header.frames)},
                     {"elapsed_ms", std::to_string(clock::elapsed_ms(start.request_start))}});
  trace_line(start.trace, "play.header_ready",
             fmt::format("elapsed_ms={} source_rate={} channels={} estimated_frames={}",
                         clock::elapsed_ms(start.request_start), header.sample_rate, header.channels, header.frames));
}

// Reverse play needs the whole file: it is decoded at once and played from memory.
Result<double> play_reversed(PlayStart start) {
  StartPriority::end();
  auto decoded = audio_convert::decode_to_f32_interleaved(start.resolved_path);
  if (!decoded) return err(decoded.error());
  if (!start.request.manager->is_latest_play_request(start.request.generation)) {
    return err(std::string(kPlaybackSuperseded));
  }
  fill_whole_ring(start, std::move(*decoded));
  return finish_play_start(std::move(start));
}

// A ring sized from the header and a producer filling it from the start frame.
void start_streaming_producer(PlayStart& start, const audio_convert::AudioHeaderInfo& header) {
  start.format = StreamFormat{.total_frames = header.frames, .sample_rate = header.sample_rate,
                              .channels = header.channels};
  // The header's length may be an estimate (or absent): the start is kept as asked, and a
  // start past the true end stops there once the producer finds it.
  start.start_frame = initial_playback_frame(start.request.start_seconds, header.sample_rate, 0, false);
  start.ring = StreamingPcmBuffer(start.format, streaming_pcm::default_capacity_frames(header.sample_rate));
  if (start.start_frame != 0) start.ring.prime_start_frame(start.start_frame);
  start.producer = streaming_pcm::spawn_streaming_producer(start.resolved_path.native(), start.ring, start.start_frame,
                                                           start.ring.generation());
  const StreamingPcmBuffer& ring = start.ring;
  trace_line(start.trace, "producer.started",
             fmt::format("start_frame={} capacity_frames={} ready_frames={} generation={}", start.start_frame,
                         ring.capacity_frames(), ring.ready_frames(), ring.generation()));
}

// A network read can stall: give the ring a fifth of a second before the stream starts.
void await_network_prefill(PlaybackManager& manager, const PlayStart& start, std::uint32_t sample_rate) {
  const StreamingPcmBuffer& ring = start.ring;
  const std::uint64_t generation = start.request.generation;
  const auto wait_start = Clock::now();
  const std::uint64_t target = network_prefill_target_frame(start.start_frame, sample_rate);
  const auto deadline = wait_start + manager.timings().network_prefill_deadline;
  while (ring.ready_frames() < target && !ring.is_eos() && !ring.has_failed() &&
         manager.is_latest_play_request(generation) && Clock::now() < deadline) {
    std::this_thread::sleep_for(manager.timings().network_prefill_poll);
  }
  log::write_stderr(fmt::format(
      "[Quillmar][play] audio.play.network_prefill path_hash={:x} elapsed_ms={} target_frame={} ready_frames={} "
      "eos={} error={}",
      start.path_hash, clock::elapsed_ms(wait_start), target, ring.ready_frames(), ring.is_eos(),
      ring.error_string().value_or("none")));
  trace_line(start.trace, "producer.network_prefill",
             fmt::format("elapsed_ms={} target_frame={} ready_frames={} eos={} error={}",
                         clock::elapsed_ms(wait_start), target, ring.ready_frames(), ring.is_eos(),
                         ring.error_string().value_or("none")));
}

}  // namespace

Result<double> play_request_for_generation(PlayRequest request, ResolveStoredPath resolve) {
  const auto request_start = Clock::now();
  // The click waits for this thread at every step; on a busy core it should not wait for
  // another thread's time slice each time it wakes.
  (void)platform::request_short_time_slices();
  const StartPriority priority;
  PlaybackManager& manager = *request.manager;
  const std::uint64_t hash = path_hash(request.path);
  if (!manager.is_latest_play_request(request.generation)) {
    record_play_event("play.error", request.request_id, hash, {{"stage", "request"}, {"error_kind", "superseded"}});
    return err(std::string(kPlaybackSuperseded));
  }
  auto trace = AudioTraceWriter::create(next_audio_trace_stream_id());
  report_play_request(request, hash, trace);
  auto resolved = resolve_play_path(manager, request, resolve, hash);
  if (!resolved) return err(resolved.error());

  PlayStart start{.request_start = request_start,
                  .request = std::move(request),
                  .path_hash = hash,
                  .resolved_path = resolved->path,
                  .ring = StreamingPcmBuffer(StreamFormat{}, 1),
                  .format = {},
                  .start_frame = 0,
                  .producer = std::nullopt,
                  .trace = trace};
  auto header = audio_convert::probe_audio_header(start.resolved_path);
  if (!header) return play_without_header(std::move(start), header.error());
  report_header(start, *header);
  auto stretch = parse_playback_stretch_algorithm(start.request.stretch_algorithm);
  if (!stretch) return err(stretch.error());
  start.stretch = *stretch;
  if (start.request.reverse) return play_reversed(std::move(start));

  start_streaming_producer(start, *header);
  if (resolved->network) await_network_prefill(manager, start, header->sample_rate);
  const StreamingPcmBuffer& ring = start.ring;
  log::write_stderr(fmt::format(
      "[Quillmar][play] audio.play.output_launch path_hash={:x} ready_frames={} write_index={} capacity_frames={} "
      "eos={} prefill_mode={}",
      hash, ring.ready_frames(), ring.write_index(), ring.capacity_frames(), ring.is_eos(),
      resolved->network ? "network" : "none"));
  return finish_play_start(std::move(start));
}

Result<std::optional<PlaybackDecodedSnapshot>> decoded_snapshot_for_path(PlaybackManager& manager,
                                                                        const std::filesystem::path& path) {
  std::shared_ptr<SharedTrack> track;
  {
    std::lock_guard lock(manager.active_mutex);
    if (!manager.active) return std::optional<PlaybackDecodedSnapshot>();
    track = manager.active->track();
  }
  if (track->source_path != path) {
    auto canonical = [](const std::filesystem::path& p) {
      std::error_code ec;
      auto c = std::filesystem::canonical(p, ec);
      return ec ? p : c;
    };
    if (canonical(track->source_path) != canonical(path)) return std::optional<PlaybackDecodedSnapshot>();
  }
  auto decoded = audio_convert::decode_to_f32_interleaved(path);
  if (!decoded) return err(decoded.error());
  return std::optional<PlaybackDecodedSnapshot>(PlaybackDecodedSnapshot{
      .samples = std::make_shared<const audio_convert::SampleVector>(std::move(decoded->samples)),
      .sample_rate = decoded->sample_rate,
      .channels = decoded->channels});
}

}  // namespace quillmar::playback_engine
