#pragma once
// The eight-slot sampler of the instrument output: the records that cross the command
// queue and the status path (a slot's sample and settings, what an emptied slot remembers,
// the status snapshot), and the engine with its 48 voices, slot operations, notes, pedal,
// envelope and rendering. The engine belongs to the render side: it never locks, and it
// neither allocates nor frees while it works. A record it replaces (a zone, a region list)
// is handed back to the caller, which releases it off the audio thread.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quillmar::synth_sampler {

inline constexpr std::size_t kSlotCount = 8;
inline constexpr std::size_t kVoiceCount = 48;
inline constexpr std::size_t kGrainCount = 4;
inline constexpr std::size_t kTablePoints = 32;
inline constexpr std::size_t kPeakColumns = 192;

struct SamplerSlotSnapshot;

// Why a zone, a slot or a note was refused, with the numbers its text names. The text is
// made only when asked for, so a refusal on the audio thread builds none.
struct SamplerRefusal {
  enum class Kind : std::uint8_t {
    EmptyZone,        // "不能添加空采样 zone"
    Region,           // "采样 zone 区域无效：{a}..{b}（样本长度 {c}）"
    Notes,            // "采样 zone 音符范围无效：{a}..{b}"
    Gain,             // "采样 zone gain 必须是有限数字"
    FadeExceeds,      // "采样 zone fade 超出区域长度"
    FadesOverlap,     // "采样 zone fade in/out 重叠超出区域"
    Loop,             // "采样 zone 循环区域无效：{a}..{b}（区域 {c}..{d}）"
    NonFinite,        // "采样 zone 包含非有限样本"
    SlotOutOfRange,   // "采样槽位超出范围：{a}"
    NoZoneForNote,    // "没有覆盖 MIDI 音符的采样 zone：{a}"
  };
  Kind kind = Kind::EmptyZone;
  std::uint64_t a = 0, b = 0, c = 0, d = 0;
  std::string message() const;
};
template <typename T>
using SamplerResult = std::expected<T, SamplerRefusal>;

using Table = std::array<float, kTablePoints>;
using Region = std::pair<std::uint64_t, std::uint64_t>;  // start, end (exclusive)

// Sample data, immutable once built and shared by every zone and snapshot that holds it.
struct SampleBuffer {
  std::vector<float> left;  // its length is the frame count
  std::vector<std::pair<std::vector<float>, std::vector<float>>> extra_pairs;
  std::optional<std::vector<float>> right;
  std::uint32_t sample_rate = 0;

  std::size_t frames() const { return left.size(); }
  // `right` present with as many frames as `left`.
  bool stereo() const;
  // 2 + 2 × extra pairs when there are any, else 2 when stereo, else 1.
  std::size_t channel_count() const;
  // One (left, right) frame of a channel pair read linearly at `position` (clamped to the
  // data; NaN reads frame 0); a mono pair plays on both sides; `flip` exchanges them.
  std::pair<float, float> interpolate(std::size_t pair, bool flip, double position) const;
  // Column peaks of the first channel over start … end, NaN samples left out.
  std::vector<float> peak_envelope(std::uint64_t start, std::uint64_t end, std::size_t columns) const;
};

struct SamplerPlayParams {
  float attack = 0.0f;
  float release = 0.0f;
  float decay = 0.0f;
  float sustain = 1.0f;
  float tail = 0.0f;
  float start_delay = 0.0f;
  float fine_cents = 0.0f;
  float random_start = 0.0f;
  float random_pitch_cents = 0.0f;
  float lowpass_hz = 20000.0f;
  float highpass_hz = 20.0f;
  float drive = 0.0f;
  float pan = 0.0f;
  float grain_amount = 0.0f;
  float grain_seconds = 0.08f;
  float grain_jitter = 0.0f;
  float time_stretch = 1.0f;
  float pan_macro = 0.5f;
  float tone_macro = 0.5f;
  float lfo_rate_hz = 0.0f;
  float lfo_depth = 0.0f;
  float lfo_to_pitch = 0.0f;
  float lfo_to_gain = 0.0f;
  float lfo_to_cutoff = 0.0f;
  float lfo_to_pan = 0.0f;
  std::int8_t octave = 0;
  std::int8_t semitone = 0;
  bool trigger_on_release = false;

  // Every field brought into its range, non-finite values replaced.
  SamplerPlayParams sanitized() const;
  bool operator==(const SamplerPlayParams&) const = default;
};

// One sine cycle over the 32 points.
Table default_lfo_table();
// 32 × 0.5, the identity of a position envelope.
Table neutral_table();
// All 32 points within 0.001 of 0.5.
bool pos_env_is_identity(const Table& table);

struct SampleZone {
  std::string name;
  std::string source_path;
  std::vector<Region> regions;
  std::shared_ptr<const SampleBuffer> buffer;
  std::uint64_t loop_start = 0, loop_end = 0;
  std::uint64_t region_start = 0, region_end = 0;
  std::uint64_t fade_in = 0, fade_out = 0;
  std::uint64_t arrangement_start = 0;
  Table lfo_table = default_lfo_table();
  Table pos_env_gain = neutral_table();
  Table pos_env_pitch = neutral_table();
  float gain = 1.0f;
  SamplerPlayParams play{};  // with the zone's octave, semitone and trigger_on_release
  bool mute = false, solo = false, reverse = false, flip = false;
  std::uint8_t loop_mode = 0;  // 0 none, 1 loop, 2 ping-pong; others play as 0
  std::uint8_t root_note = 60, low_note = 0, high_note = 127;
  std::uint8_t channel_pair = 0;

  std::uint64_t frames() const { return buffer ? buffer->frames() : 0; }
  void set_pos_env(std::span<const float> gain_points, std::span<const float> pitch_points);
  void set_lfo_table(std::span<const float> points);
  SamplerResult<void> validate_structure() const;
  SamplerResult<void> validate() const;
  SamplerSlotSnapshot snapshot(std::size_t slot) const;
};

struct SlotPlayMemory {
  Table lfo_table = default_lfo_table();
  Table pos_env_gain = neutral_table();
  Table pos_env_pitch = neutral_table();
  std::uint64_t fade_in = 0, fade_out = 0, arrangement_start = 0;
  float gain = 1.0f;
  SamplerPlayParams play{};
  std::uint8_t channel_pair = 0, root_note = 60, low_note = 0, high_note = 127, loop_mode = 0;
  bool mute = false, solo = false, reverse = false, flip = false;

  static SlotPlayMemory from_zone(const SampleZone& zone);
  void apply_to_snapshot(SamplerSlotSnapshot& snapshot) const;
};

struct SamplerSlotSnapshot {
  std::string name;
  std::vector<float> lfo_table, pos_env_gain, pos_env_pitch;
  std::string source_path;
  std::vector<Region> regions;
  std::vector<float> region_peaks, full_peaks;
  std::size_t slot = 0;
  std::uint64_t region_start = 0, region_end = 0, loop_start = 0, loop_end = 0;
  std::uint64_t fade_in = 0, fade_out = 0, arrangement_start = 0;
  std::size_t channel_count = 0, region_count = 0, frame_count = 0;
  float gain = 1.0f;
  SamplerPlayParams play{};  // the 25 values, octave, semitone and trigger_on_release
  std::uint32_t sample_rate = 0;
  float region_seconds = 0.0f;
  float arrangement_start_seconds = 0.0f;
  bool has_sample = false, remembered = false;
  bool mute = false, solo = false, reverse = false, flip = false;
  bool stereo = false;
  std::uint8_t loop_mode = 0, root_note = 60, low_note = 0, high_note = 127;
  std::uint8_t channel_pair = 0;

  static SamplerSlotSnapshot empty(std::size_t slot);
};

struct SamplerState {
  std::vector<SamplerSlotSnapshot> slots;
  std::optional<std::string> message;
  std::size_t loaded_slots = 0;
  std::size_t active_voices = 0;
  std::size_t selected_slot = 0;
  std::uint32_t output_rate = 0;
  float position_seconds = 0.0f;
  float arrangement_seconds = 0.0f;
  bool arrangement_playing = false;
};

using Zones = std::array<std::optional<SampleZone>, kSlotCount>;
using Memories = std::array<std::optional<SlotPlayMemory>, kSlotCount>;

SamplerState sampler_state_from_slots(float output_rate, const Zones& zones, const Memories& memories,
                                      std::size_t selected_slot, std::size_t active_voices, float position_seconds,
                                      std::optional<std::string> message, bool arrangement_playing);

struct SampleVoice {
  std::array<double, kGrainCount> grain_positions{};
  std::array<float, kGrainCount> grain_ages{};
  std::size_t slot = 0;
  std::uint64_t range_start = 0, range_end = 0;
  double position = 0.0;
  double direction = 1.0;
  std::uint64_t serial = 0;
  double pitch_ratio = 1.0;
  float velocity_gain = 0.0f;
  std::uint32_t delay_remaining = 0;
  float level = 0.0f;
  float target = 0.0f;
  float step = 0.0f;
  std::uint32_t remaining = 0;
  float lowpass_left = 0.0f, highpass_left = 0.0f, lowpass_right = 0.0f, highpass_right = 0.0f;
  float lfo_phase = 0.0f;
  std::uint8_t note = 0;
  std::uint8_t stage = 0;  // 0 attack, 1 decay, 2 sustain, 3 release, 4 tail
  bool active = false;
  bool pending = false;
  bool ignore_note_off = false;
};

struct RegionMemory {
  bool has_last = false;
  std::size_t last_region = 0;
};

// A duration in output frames: nearest whole number, 1 … 4,294,967,295; nothing when the
// rate is 0 or less or the duration not finite (the stage then has no timed ramp).
std::optional<std::uint32_t> frames_of(float seconds, float rate);

class SamplerEngine {
 public:
  explicit SamplerEngine(float output_rate);

  // Slot operations; an index above 7 changes nothing. `set_slot` takes the zone only when
  // it validates (the caller keeps it otherwise) and hands the slot's previous zone back
  // through `replaced`.
  SamplerResult<std::size_t> set_slot(std::size_t slot, SampleZone&& zone, std::optional<SampleZone>& replaced);
  // The zone taken out (its settings kept as the slot's memory) comes back through `removed`.
  void clear_slot(std::size_t slot, std::optional<SampleZone>& removed);
  void swap_slots(std::size_t a, std::size_t b);
  void set_slot_gain(std::size_t slot, float gain);
  void set_slot_mute(std::size_t slot, bool flag);
  void set_slot_solo(std::size_t slot, bool flag);
  void set_slot_reverse(std::size_t slot, bool flag);
  void set_slot_flip(std::size_t slot, bool flag);
  void set_slot_loop(std::size_t slot, std::uint8_t mode, std::uint64_t start, std::uint64_t end);
  void set_slot_fades(std::size_t slot, std::uint64_t fade_in, std::uint64_t fade_out);
  void set_slot_range(std::size_t slot, std::uint8_t root, std::uint8_t low, std::uint8_t high);
  void set_slot_channel_pair(std::size_t slot, std::uint8_t pair);
  void set_slot_lfo_table(std::size_t slot, std::span<const float> points);
  void set_slot_pos_env(std::size_t slot, std::span<const float> gain_points, std::span<const float> pitch_points);
  void set_slot_play_params(std::size_t slot, const SamplerPlayParams& params);
  // The list is filtered in place and swapped in; `regions` comes back holding the old one.
  void set_slot_regions(std::size_t slot, std::vector<Region>& regions);
  // The zone's play range (and, without regions, its loop) as start = min(start, L − 1) and
  // end within start + 1 … max(L, start + 1); every voice of the slot stops at once.
  void set_slot_play_range(std::size_t slot, std::uint64_t start, std::uint64_t end);
  // The mixer's direct changes: the selected slot, a zone's arrangement start, the
  // transport (stopping it ends every voice), and all eight zones at once (the old ones
  // come back in `zones`; memories and region memories emptied, every voice ended).
  void set_selected_slot(std::size_t slot);
  void set_arrangement_start(std::size_t slot, std::uint64_t start);
  void set_arrangement(bool playing, double position_frames);
  void replace_zones(Zones& zones);

  bool any_solo() const;
  SamplerResult<void> note_on(std::uint8_t note, std::uint8_t velocity);
  void note_off(std::uint8_t note);
  void set_midi_sustain(bool down);
  void note_off_all();

  // Whole frames of interleaved samples; channels 0 and 1 carry the sampler, the rest stay 0.
  void render_interleaved(float* out, std::size_t samples, std::size_t channels);
  void render_interleaved(std::span<float> out, std::size_t channels) { render_interleaved(out.data(), out.size(), channels); }
  double arrangement_length_frames() const;

  SamplerState state() const;
  std::size_t active_voice_count() const;
  // The engine's random generator: one step, uniform in [0, 1).
  double next_random();

  const Zones& zones() const { return zones_; }
  const Memories& memories() const { return memories_; }
  const std::array<SampleVoice, kVoiceCount>& voices() const { return voices_; }
  const std::array<RegionMemory, kSlotCount>& region_memory() const { return region_memory_; }
  const std::bitset<128>& sustained_notes() const { return sustained_notes_; }
  std::size_t selected_slot() const { return selected_slot_; }
  double arrangement_position() const { return arrangement_position_; }
  bool arrangement_playing() const { return arrangement_playing_; }
  float output_rate() const { return output_rate_; }

  float pitch_bend = 0.0f;  // −1 … 1
  float bend_range_up = 2.0f, bend_range_down = 2.0f;
  float mod_wheel = 0.0f, pressure = 0.0f;
  std::uint64_t rng_state = 0xC0FFEEA5A5123457ull;

 private:
  void silence_slot(std::size_t slot);
  void release_voice(SampleVoice& voice);
  void start_pending(SampleVoice& voice);
  bool slot_audible(std::size_t slot, bool soloing) const;

  std::array<RegionMemory, kSlotCount> region_memory_{};
  Zones zones_{};
  std::bitset<128> sustained_notes_{};
  bool sustain_pedal_ = false;
  std::array<SampleVoice, kVoiceCount> voices_{};
  Memories memories_{};
  std::size_t selected_slot_ = 0;
  std::uint64_t voice_counter_ = 0;
  double arrangement_position_ = 0.0;
  float output_rate_ = 1.0f;
  bool arrangement_playing_ = false;
  // Per voice, the one-pole coefficients of the cutoffs last used (−1: none yet).
  struct FilterMemory {
    float high_cutoff = -1.0f, high_k = 0.0f, low_cutoff = -1.0f, low_k = 0.0f;
  };
  std::array<FilterMemory, kVoiceCount> filter_memory_{};
  // One render call's working set and its steps, and eight voices side by side in vector
  // lanes (synth_sampler_render.cpp).
  struct BlockRender;
  struct LaneGroup;
};

// The envelope's state machine, also used by the renderer.
void start_voice_envelope(SampleVoice& voice, const SampleZone& zone, float rate);
void finish_env_stage(SampleVoice& voice, const SampleZone& zone, float rate);

}  // namespace quillmar::synth_sampler
