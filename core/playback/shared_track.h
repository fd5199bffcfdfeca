#pragma once
// The state one playback shares between the play start, the output stream thread, its
// realtime render callback and (later) the transport commands and the position events.
// Everything the callback reads or writes after creation is an atomic; the rest is fixed
// when the track is made.
//
// Channel limits: a source may have any channel count the ring holds (1 … 65,535). The
// selection mask covers source channels 0 … 63. Routes name, for each of the first 64
// device channels, the source channel 0 … 254 it plays (or silence); later device
// channels are silent. That covers the 36-channel stem files with room to spare.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/log.h"
#include "core/playback/output_devices.h"
#include "core/playback/streaming_pcm.h"

namespace quillmar::playback_engine {

class AudioTraceWriter;

inline constexpr std::uint64_t kNoPendingSeek = ~std::uint64_t{0};
// The play end of a source whose length is not known yet: far beyond any file, yet exact
// as a double and safe to add a block to.
inline constexpr std::uint64_t kUnknownEnd = std::uint64_t{1} << 52;
inline constexpr std::size_t kMaxRoutedOutputs = 64;
inline constexpr std::uint16_t kMaxRoutedSource = 254;
inline constexpr std::uint32_t kSelectableChannels = 64;
// The stop, pause and seek fade-outs, in device frames.
inline constexpr std::uint32_t kFadeFrames = 512;

// Eight bits per device channel (source channel + 1, 0 = silent), eight channels a word.
using PackedRoutes = std::array<std::uint64_t, kMaxRoutedOutputs / 8>;

// The first 64 entries; an absent entry or a source channel above 254 packs as silent.
PackedRoutes pack_channel_routes(const ChannelRoutes& routes);
// Entry j of a packed table: source channel + 1, or 0.
inline std::uint32_t route_entry(const PackedRoutes& packed, std::size_t j) {
  return j < kMaxRoutedOutputs ? static_cast<std::uint32_t>((packed[j / 8] >> (8 * (j % 8))) & 0xFF) : 0;
}

// The routes as the callback reads them: each word is one atomic, so a change made while a
// block renders can mix old and new words for that one block only.
class AtomicRoutes {
 public:
  void store(const PackedRoutes& packed) {
    for (std::size_t i = 0; i < packed.size(); ++i) words_[i].store(packed[i], std::memory_order_relaxed);
  }
  PackedRoutes load() const {
    PackedRoutes packed{};
    for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = words_[i].load(std::memory_order_relaxed);
    return packed;
  }

 private:
  std::array<std::atomic<std::uint64_t>, kMaxRoutedOutputs / 8> words_{};
};

// What the render callback notes for the callback monitor while the playback trace log is
// on. Times are microseconds since the track's start, all ones while unset; f32 values are
// stored as their bit patterns.
struct CallbackDiagnostics {
  static constexpr std::int64_t kUnset = -1;
  std::atomic<std::uint64_t> silent_callbacks{0};
  std::atomic<std::int64_t> first_callback_us{kUnset};
  std::atomic<std::int64_t> first_nonzero_us{kUnset};
  std::atomic<std::uint32_t> first_nonzero_peak{0};
  std::atomic<std::int64_t> startup_step_us{kUnset};
  std::atomic<std::uint32_t> startup_step{0};
  std::atomic<std::uint64_t> startup_step_callback{0};
  std::atomic<std::int64_t> large_step_us{kUnset};
  std::atomic<std::uint32_t> large_step{0};
  std::atomic<std::uint32_t> max_peak{0};
  std::atomic<std::uint32_t> max_step{0};
  std::atomic<std::uint32_t> last_step_sample{0};
  std::atomic<bool> has_last_step_sample{false};
  // Where a silent or short stretch came from: device callbacks that came more than twice
  // their length (and 2 ms) after the one before (the device's own thread ran late, which
  // by itself loses nothing the program gave), the longest such wait, and the frames of
  // silence the plug-in rack played for helpers' answers that came later than their lead.
  std::atomic<std::uint64_t> late_callbacks{0};
  std::atomic<std::int64_t> max_callback_gap_us{0};
  std::atomic<std::uint64_t> late_answer_frames{0};
};

// The values of a track's `stretch_algorithm`.
inline constexpr std::uint32_t kStretchVarispeed = 0;
inline constexpr std::uint32_t kStretchPitchPreserving = 1;
inline constexpr std::uint32_t kNormalSpeedPermille = 1000;

struct SharedTrack {
  // Fixed at creation.
  std::filesystem::path source_path;
  std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
  streaming_pcm::StreamingPcmBuffer buffer;
  std::uint64_t request_id = 0;
  std::uint64_t path_hash = 0;
  std::uint32_t sample_rate = 1;
  std::uint16_t channels = 1;

  // Position and settings.
  std::atomic<std::uint64_t> position_frames{0};
  std::atomic<std::uint64_t> region_start_frame{0};
  std::atomic<std::uint64_t> region_end_frame{0};
  AtomicRoutes channel_routes;
  std::atomic<std::uint64_t> pending_seek_frame{kNoPendingSeek};
  std::atomic<std::uint32_t> volume_permille{1000};
  std::atomic<std::uint32_t> speed_permille{kNormalSpeedPermille};
  std::atomic<std::uint32_t> stretch_algorithm{kStretchPitchPreserving};
  std::atomic<std::uint64_t> channel_mask{0};       // bit i selects source channel i; 0 = none

  // Fades, in device frames left.
  std::atomic<std::uint32_t> boundary_smoothing_remaining{0};
  std::atomic<std::uint32_t> fade_out_remaining{0};
  std::atomic<std::uint32_t> pause_fade_frames{0};
  std::atomic<std::uint32_t> seek_fade_frames{0};

  // Transport flags and fade results.
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> loop_enabled{false};
  std::atomic<bool> reverse{false};
  std::atomic<bool> activated{false};
  std::atomic<bool> callback_ready{false};
  // The stream joined a device already open and called back at most every half fade: its
  // first block comes before a fade started now could end (see await_handover).
  std::atomic<bool> joined_open_device{false};
  std::atomic<bool> fade_out_complete{false};
  std::atomic<bool> seek_fade_done{false};
  std::atomic<bool> seek_muted{false};
  // The plug-in chains still hold sound the renderer gave them: set while they hold any,
  // and after the renderer reached the sound's end until they have given it all back, so
  // the stream runs on for it (`track_is_quiet`). A pause's fade-out clears it.
  std::atomic<bool> chains_owe_sound{false};

  // Meter and counters.
  std::atomic<std::uint32_t> output_peak_bits{0};  // f32 bit pattern of the running block peak
  std::atomic<std::uint64_t> gap_count{0};
  std::atomic<std::uint64_t> next_fallback_count{0};
  std::atomic<std::uint64_t> stream_error_count{0};
  std::atomic<std::uint64_t> callbacks{0};  // counted only while `trace` is present
  // The speed renderers the output stream has made so far (`speed_renderer_bit`); until a
  // speed first calls for one, its speeds play through the plain renderer.
  std::atomic<std::uint32_t> speed_renderers_ready{0};
  CallbackDiagnostics diagnostics;

  // The playback trace log; absent when the diagnostic logs folder is unavailable.
  std::shared_ptr<AudioTraceWriter> trace;

  explicit SharedTrack(streaming_pcm::StreamingPcmBuffer ring) : buffer(std::move(ring)) {}

  // The source's length as the producer knows it (the ring's `total_frames`): the header's
  // length, or more once more has been decoded; the true length once the stream finished.
  std::uint64_t total_frames() const { return buffer.total_frames(); }
  // Where playing forward may go: the true length once known; until then no bound, so a
  // header's estimate never ends a playback (frames not decoded yet are gaps, and the
  // stream's own end stops it).
  std::uint64_t play_end_frame() const { return buffer.total_is_final() ? buffer.total_frames() : kUnknownEnd; }
  SharedTrack(const SharedTrack&) = delete;
  SharedTrack& operator=(const SharedTrack&) = delete;

  // One line of the playback trace log through `trace`; nothing without one.
  void trace_log(std::string_view event, std::string_view message) const;
};

// The speed the renderers play: `speed_permille` clamped to 50 … 8000, in units.
double playback_speed(const SharedTrack& track);

// The renderer of the next block: the plain one at normal speed, else pitch-preserving when
// the track's stretch algorithm says so and varispeed for any other value.
enum class RendererKind : std::uint8_t { Plain, Varispeed, PitchPreserving };
RendererKind select_renderer(const SharedTrack& track);
constexpr std::uint32_t speed_renderer_bit(RendererKind kind) { return 1u << static_cast<std::uint32_t>(kind); }

// The path's 64-bit stand-in in events and log lines: FNV-1a from 0x14650FB0739D0383 over
// the last 64 bytes of the text, last byte first.
std::uint64_t path_hash(std::string_view path);

// One play event: "request_id" (decimal) and "path_hash" (hex) first, then `fields`.
void record_play_event(std::string_view event, std::uint64_t request_id, std::uint64_t path_hash,
                       log::Fields fields = {});

// max(seconds, 0) × rate (a rate of 0 counts as 1), truncated and saturated; NaN gives 0.
std::uint64_t seconds_to_frames(double seconds, std::uint32_t sample_rate);

// The start frame of a playback: forward min(frames, total); in reverse with a known total
// the last frame when no start is given, else min(frames, total − 1). A total of 0 (not
// known) keeps the frames.
std::uint64_t initial_playback_frame(std::optional<double> start_seconds, std::uint32_t sample_rate,
                                     std::uint64_t total_frames, bool reverse);
// Start frame + a fifth of a second (at least one frame), saturating.
std::uint64_t network_prefill_target_frame(std::uint64_t start_frame, std::uint32_t sample_rate);

// A double in its shortest decimal form, without an exponent.
std::string shortest_decimal(double value);
// A float in the shortest decimal form that reads back to the same float, without an exponent.
std::string shortest_decimal(float value);

}  // namespace quillmar::playback_engine
