#pragma once
// A playback's output stream: the thread "quillmar-playback" that opens the device in its
// own default format, prepares the effect stages, starts the stream, answers the play start
// once through a one-slot handshake and then keeps the stream alive until the playback's
// stop flag rises; and the render callback that runs on the device's realtime thread.
//
// The callback's chain for one block: the renderer the track selects (plain, varispeed or
// pitch-preserving), the built-in effects rack, the plug-in rack, the playback's own
// plug-in chain, the transport fades and the output clamp. It takes no lock and allocates
// nothing; device periods longer than 8,192 frames are rendered in sub-blocks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/playback/callback_metrics.h"
#include "core/playback/plain_renderer.h"
#include "core/playback/realtime_chain_seams.h"
#include "core/playback/shared_track.h"
#include "core/playback/speed_renderers.h"
#include "core/playback/standby_threads.h"
#include "platform/audio_output.h"

namespace quillmar::playback_engine {

class OutputCapture;

// The longest piece of a device period the chain renders at once.
inline constexpr std::size_t kRenderBlockFrames = 8192;

// The playback's order to its output stream thread to drop the stream and end. The thread
// waits on it between its health checks, so a shutdown never waits out a polling step; a
// wake-up brings the next check forward (a new speed may want its renderer made).
class StreamStop {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  void wake() {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }
  bool raised() const {
    std::lock_guard lock(mutex_);
    return raised_;
  }
  // True once raised; waits at most `timeout` for it, or until a wake-up.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return raised_ || woken_; });
    woken_ = false;
    return raised_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
  bool woken_ = false;
};

// A playback's output stream as the transport reaches it. The stream thread pauses the
// stream while its track is quiet (paused once its fade-out has run, or stopped), so the
// device calls back for nothing; a resume plays it again at once from the command's own
// thread, instead of at the stream thread's next look.
class StreamGate {
 public:
  // The stream thread, once its stream plays, and before it drops it.
  void attach(platform::OutputStream* stream, std::function<void(std::string_view)> on_error);
  void detach();
  // The transport, after clearing the track's pause.
  void play();
  // The stream thread: pauses the stream while `quiet()` holds, plays it once it no longer
  // does (a recording that starts beside a paused track). `quiet` is read under the gate's
  // lock, so a resume between the look and the pause is not lost.
  template <typename Quiet>
  void follow(Quiet quiet) {
    std::lock_guard lock(mutex_);
    if (stream_ == nullptr) return;
    const bool now_quiet = quiet();
    if (now_quiet == paused_) return;
    if (now_quiet) {
      (void)stream_->pause();
      paused_ = true;
    } else {
      play_locked();
    }
  }
  bool paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }

 private:
  void play_locked();
  mutable std::mutex mutex_;
  platform::OutputStream* stream_ = nullptr;
  std::function<void(std::string_view)> on_error_;
  bool paused_ = false;
};

// Whether a track's stream has nothing to play: the track is stopped, or paused with its
// fade-out done and the plug-in chains holding none of the sound before its end, and no
// recording takes its output. Its first callback must have come, which a play start waits for.
bool track_is_quiet(const SharedTrack& track, const OutputCapture* capture);

// A speed renderer made off the realtime thread and handed to the callback once complete.
// It is set at most once and lives as long as the render state, so the callback never sees
// it change or go away.
template <typename Renderer>
class PreparedRenderer {
 public:
  Renderer* get() const noexcept { return ready_.load(std::memory_order_acquire); }
  Renderer* operator->() const noexcept { return get(); }
  explicit operator bool() const noexcept { return get() != nullptr; }
  void set(std::unique_ptr<Renderer> renderer) {
    if (owned_ || !renderer) return;
    owned_ = std::move(renderer);
    ready_.store(owned_.get(), std::memory_order_release);
  }

 private:
  std::unique_ptr<Renderer> owned_;
  std::atomic<Renderer*> ready_{nullptr};
};

// What one stream's render callback owns.
struct OutputRenderState {
  std::shared_ptr<SharedTrack> track;
  std::shared_ptr<FastFxRealtimeState> fast_fx;
  std::shared_ptr<DspRackRealtimeState> dsp_rack;
  TransientRealtimeChain chain;
  std::shared_ptr<OutputCapture> capture;  // the output recorder, fed while it records
  double source_position = 0.0;
  double rate_ratio = 1.0;  // source rate / device rate
  std::uint32_t device_rate = 48000;
  std::uint16_t device_channels = 2;
  RenderScratch scratch;
  RendererKind renderer = RendererKind::Plain;  // the renderer that played the last block
  // Made by `prepare_speed_renderer` the first time a speed calls for them, so a play start
  // never waits for them; absent until then. A varispeed renderer that failed stays, unused.
  PreparedRenderer<RealtimeVarispeedRenderer> varispeed;
  PreparedRenderer<PitchPreservingPlaybackRenderer> pitch_preserving;
  bool varispeed_unavailable = false;  // its converter could not be made (stream thread only)
  // Raised by the callback once the varispeed renderer failed (its text is then stable).
  std::atomic<bool> varispeed_failed{false};
  std::vector<float> conversion;  // device channels × 8,192 for the 16-bit formats, else empty
  // The sound rendered ahead of a block for a plug-in chain that joins the playing sound
  // (`DspRackRealtimeState::join_lead_frames`): device channels × the rack's dry line.
  std::vector<float> join_lead;
  // From the block in which the renderer reached the sound's end (and paused there): the
  // frames of silence the stages were fed since, which the chains' owed sound comes out in.
  bool draining_end = false;
  std::uint64_t drained_frames = 0;
  // Whether the track has been heard since it was last paused or stopped, and, while a
  // sound starting from quiet waits (for its first frames from the decoder, or for the
  // plug-in rack's chain when the rack was switched on or changed meanwhile), when that
  // wait began. The wait is bounded: after `start_wait_limit` the sound starts as it can
  // (frames still missing are gaps; a plug-in still starting joins the dry sound later).
  bool sounding = false;
  std::optional<std::chrono::steady_clock::time_point> start_wait_began;
  std::chrono::steady_clock::duration start_wait_limit = std::chrono::milliseconds(150);
  // The trace's view of the device's pace and of the rack's late answers (callback only).
  std::optional<std::chrono::steady_clock::time_point> last_callback_at;
  std::size_t last_callback_frames = 0;
  std::uint64_t rack_late_seen = 0;

  OutputRenderState(std::shared_ptr<SharedTrack> shared, const platform::OutputConfig& config,
                    std::shared_ptr<FastFxRealtimeState> fx, std::shared_ptr<DspRackRealtimeState> rack,
                    TransientRealtimeChain own_chain);
};

// On the stream thread: makes the speed renderer the track's speed and algorithm call for
// when it is still missing and publishes it to the callback. True when one was made.
bool prepare_speed_renderer(OutputRenderState& state);

// Per-frame start, stop, pause and seek fades of whole device frames, then the block metrics.
void apply_transport_fades(std::span<float> block, std::uint16_t device_channels, SharedTrack& track,
                           bool enabled) noexcept;
// The source part of one block: the renderer the track selects (`select_renderer`), or the
// plain one while that is not made yet; a renderer restarts at the track's position when
// it takes over.
void render_with_selected_renderer(std::span<float> block, OutputRenderState& state) noexcept;
// One block of at most 8,192 device frames through the whole chain, in place.
void fill_output_with_selected_renderer_and_fast_fx(std::span<float> block, OutputRenderState& state) noexcept;
// The data handler's body: the device's period, in sub-blocks, converted to its format.
void render_device_block(const platform::OutputBlock& block, OutputRenderState& state) noexcept;

struct StreamThreadArgs {
  std::shared_ptr<platform::AudioHost> host;
  std::string device_name;  // empty: the default output device
  std::vector<RealtimePluginSpec> plugins;
  HelperLocator locate_helper;  // where the playback's own chain finds the plug-in host
  std::chrono::steady_clock::time_point request_start;
  std::shared_ptr<SharedTrack> track;
  Sender<Result<void>> handshake;
  std::shared_ptr<FastFxRealtimeState> fast_fx;
  std::shared_ptr<DspRackRealtimeState> dsp_rack;
  std::shared_ptr<StreamStop> stream_stop;
  std::shared_ptr<OutputCapture> capture;
  std::shared_ptr<StreamGate> gate;  // none: the stream plays until it is dropped
  std::chrono::milliseconds poll_interval{20};
};

// Starts "quillmar-playback" on a standby thread; the thread sends exactly one handshake
// message. "启动播放线程失败：{}" when the thread cannot start.
Result<StandbyJob> spawn_stream_thread(StreamThreadArgs args);

// Output stream threads running now (their streams not yet given back).
std::size_t running_stream_threads();

}  // namespace quillmar::playback_engine
