#pragma once
// The one owner of preview playback: the audible playback, the preferred output device and
// routes, and the generation counter that lets the newest play request win over older ones
// still starting. A play request resolves the library path (through the resolver it is
// given), reads the header, fills a
// streaming ring from a decoding producer (or from a whole-file decode when the header is
// unreadable or the playback runs backwards), and ends in the play start, which opens the
// output stream, waits for its handshake and swaps the new playback in.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/audio/playback_mod.h"
#include "core/base/result.h"
#include "core/playback/output_devices.h"
#include "core/playback/output_stream.h"
#include "core/playback/realtime_chain_seams.h"
#include "core/playback/shared_track.h"
#include "core/playback/standby_threads.h"
#include "core/playback/streaming_pcm.h"
#include "core/runtime/app_runtime.h"
#include "platform/audio_output.h"

namespace quillmar::playback_engine {

class AudioTraceWriter;
class OutputCapture;

using audio_convert::PlaybackStretchAlgorithm;

// The waits of a play start and a shutdown; tests shorten them.
struct PlaybackTimings {
  std::chrono::milliseconds handshake{5000};
  std::chrono::milliseconds callback_ready_wait{120};
  std::chrono::milliseconds fade_out_wait{40};
  std::chrono::milliseconds network_prefill_deadline{800};
  std::chrono::milliseconds network_prefill_poll{10};
  std::chrono::milliseconds stream_poll{20};
};

// What the manager needs from outside; every member has the real default.
struct PlaybackEnvironment {
  std::shared_ptr<platform::AudioHost> host;  // null: SDL2 audio, opened on the first play
  PlaybackTimings timings;
  std::function<bool(std::string_view path)> is_network_path;  // null: the mount table
};

// The audible playback: its track, the output stream thread and the decoding producer.
class ActivePlayback {
 public:
  ActivePlayback(std::shared_ptr<SharedTrack> track, std::shared_ptr<StreamStop> stream_stop,
                 StandbyJob stream_thread, std::optional<streaming_pcm::ProducerHandle> producer,
                 std::shared_ptr<StreamGate> gate = nullptr);
  ActivePlayback(ActivePlayback&&) noexcept = default;
  // Without `shutdown` the threads of a replaced or dropped playback are detached.
  ActivePlayback& operator=(ActivePlayback&& other) noexcept;
  ~ActivePlayback();

  const std::shared_ptr<SharedTrack>& track() const { return track_; }
  // The decoding producer (absent for a file decoded whole); a seek swaps it.
  std::optional<streaming_pcm::ProducerHandle>& producer() { return producer_; }
  // Brings the output stream thread's next check forward.
  void wake_stream() { stream_stop_->wake(); }
  // Plays the output stream again, which its thread paused while the track was quiet.
  void resume_output() {
    if (gate_) gate_->play();
  }
  // Fades out over 512 frames when audible (waiting at most `fade_wait`), stops the track,
  // raises the stream's stop flag, cancels the ring and joins the stream and producer.
  void shutdown(std::chrono::milliseconds fade_wait);
  // The two halves of `shutdown`: the playback is silent after the first, its threads
  // have ended after the second. A replacement sounds in between, so the joins do not
  // delay it.
  void fade_and_stop(std::chrono::milliseconds fade_wait);
  void join_threads();

 private:
  std::shared_ptr<SharedTrack> track_;
  std::shared_ptr<StreamStop> stream_stop_;
  StandbyJob stream_thread_;
  std::optional<streaming_pcm::ProducerHandle> producer_;
  std::shared_ptr<StreamGate> gate_;
  std::chrono::steady_clock::time_point shutdown_begun_;
};

class PlaybackManager {
 public:
  explicit PlaybackManager(PlaybackEnvironment environment = {});
  PlaybackManager(const PlaybackManager&) = delete;
  PlaybackManager& operator=(const PlaybackManager&) = delete;
  // Shuts the audible playback down.
  ~PlaybackManager();

  bool is_latest_play_request(std::uint64_t generation) const;
  std::uint64_t reserve_play_request();
  std::uint64_t latest_play_request() const { return latest_play_request_.load(); }

  std::optional<std::string> preferred_output_device() const;
  // Trimmed; nothing (or blank) selects the system default.
  void set_preferred_output_device(std::optional<std::string_view> name);
  std::optional<std::string> resolve_output_device_request(std::optional<std::string_view> requested);
  ChannelRoutes preferred_channel_routes() const;
  void set_preferred_channel_routes(ChannelRoutes routes);
  // The player's volume as its last volume command set it (unity until then): a play that
  // brings no start controls (an editor's preview) starts at it.
  double player_volume() const { return player_volume_.load(); }
  void set_player_volume(double volume) { player_volume_.store(volume); }

  const PlaybackTimings& timings() const { return environment_.timings; }
  std::shared_ptr<platform::AudioHost> audio_host();
  // Closes the output devices nothing plays through (they stay open between sounds): the
  // program's end, before the window shuts its toolkit down. A later play opens one again.
  void close_output_devices();
  // Ends the audio output for good, on the calling thread: the audible playback shut down,
  // then the host (its devices, its closing thread, SDL's audio subsystem; see
  // AudioHost::shut_down). The program's end, whatever thread drops the manager last.
  void shut_down_output();
  bool is_network_path(std::string_view path) const;

  // The output recorder; lives as long as the manager.
  const std::shared_ptr<OutputCapture>& output_capture() const { return output_capture_; }
  // Records into `output_folder` (blank: "Rec"), naming the file after `source_path` or,
  // without one, after the playing file.
  Result<std::filesystem::path> start_output_capture(std::optional<std::string_view> output_folder,
                                                     std::optional<std::string_view> source_path);

  // The audible playback; every transport command holds the lock for its whole run.
  std::mutex active_mutex;
  std::optional<ActivePlayback> active;

 private:
  PlaybackEnvironment environment_;
  std::mutex host_mutex_;
  mutable std::mutex device_mutex_;
  std::string preferred_output_device_;
  mutable std::mutex routes_mutex_;
  ChannelRoutes preferred_channel_routes_{std::uint16_t{0}, std::uint16_t{1}};
  std::atomic<std::uint64_t> latest_play_request_{0};
  std::atomic<double> player_volume_{1.0};
  std::shared_ptr<OutputCapture> output_capture_;
};

// The per-file controls a play starts with, in place before its first sample (what the
// window's commands would otherwise set once the play has started).
struct StartControls {
  double volume = 1.0;
  double speed = 1.0;
  std::vector<std::uint32_t> channels;  // selected source channels; empty: all
  std::optional<std::pair<double, double>> playback_region;  // seconds
  bool loop_enabled = false;  // the region, or the whole file without one
};

// Everything a play request carries.
struct PlayRequest {
  app_runtime::AppHandle app;
  std::shared_ptr<PlaybackManager> manager;
  std::shared_ptr<DspRackManager> dsp_rack;
  std::shared_ptr<FastFxManager> fast_fx;
  std::string path;  // as stored in the catalogue
  std::optional<double> start_seconds;
  bool start_paused = false;
  std::optional<std::string> output_device;
  std::optional<std::string> stretch_algorithm;
  bool reverse = false;
  std::vector<RealtimePluginSpec> plugins;
  std::uint64_t request_id = 0;
  std::uint64_t generation = 0;
  std::optional<StartControls> controls;  // none: the track's defaults
  // A paused start asks this as it becomes the audible playback (under the active lock, so
  // no transport command comes between): true starts it playing there and then.
  std::function<bool()> play_on_activation;
};

inline constexpr std::string_view kPlaybackSuperseded = "playback request superseded";

// "varispeed" or "pitch-preserving" after trimming; nothing or blank: pitch-preserving;
// else "不支持的拉伸算法：{}".
Result<PlaybackStretchAlgorithm> parse_playback_stretch_algorithm(std::optional<std::string_view> text);

// The file a request's stored catalogue path names. The library side of the preview
// (core/preview/play_commands) resolves it through the database and the portable paths.
using ResolveStoredPath = Result<std::filesystem::path> (*)(const app_runtime::AppHandle& app,
                                                            std::string_view stored_path);

// The request itself, for the generation it carries, its path resolved by `resolve`: the
// file's duration in seconds.
Result<double> play_request_for_generation(PlayRequest request, ResolveStoredPath resolve);

// The prepared source of a play start.
struct PlayStart {
  std::chrono::steady_clock::time_point request_start;
  PlayRequest request;
  std::uint64_t path_hash = 0;
  PlaybackStretchAlgorithm stretch = PlaybackStretchAlgorithm::PitchPreserving;
  std::filesystem::path resolved_path;
  streaming_pcm::StreamingPcmBuffer ring;
  streaming_pcm::StreamFormat format;
  std::uint64_t start_frame = 0;
  std::optional<streaming_pcm::ProducerHandle> producer;
  std::shared_ptr<AudioTraceWriter> trace;  // the playback trace log, when available
};

// Starts the output stream, waits for its handshake and swaps the playback in. On any
// failure the ring is cancelled and the producer joined.
Result<double> finish_play_start(PlayStart start);

struct PlaybackDecodedSnapshot {
  std::shared_ptr<const audio_convert::SampleVector> samples;  // interleaved
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// The whole file decoded when it is the one playing; nothing otherwise.
Result<std::optional<PlaybackDecodedSnapshot>> decoded_snapshot_for_path(PlaybackManager& manager,
                                                                        const std::filesystem::path& path);

}  // namespace quillmar::playback_engine
