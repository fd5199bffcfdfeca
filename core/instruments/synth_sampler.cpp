/*
 * Keeps a fixed set of sample slots and turns MIDI notes into playing voices. A zone is validated
 * and clamped before set_slot stores it; clearing the slot leaves its settings in a memory that
 * most setters and the snapshots still reach. note_on starts a voice for each zone that covers the
 * note, with a random region, offset and detune, and the voice's envelope then moves through
 * numbered stages. note_off and the sustain pedal decide when voices are released, or begin if
 * they wait for the key to go up. Voices name their zone by slot index, so changes to a slot's
 * sample also silence or redirect its voices.
 */
#include "core/instruments/synth_sampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "core/base/numbers.h"
#include "core/instruments/voice_choice.h"

namespace quillmar::synth_sampler {

namespace {

// A slot's settings live in its zone while it has one, else in the memory a cleared slot
// keeps for its next zone; `set` changes whichever there is. False when there is neither.
template <class Zones, class Memories, class Set>
bool with_slot_settings(Zones& zones, Memories& memories, std::size_t slot, Set set) {
  // The zone wins when both exist. `set` is called with two different types, so it may touch only
  // fields they share by name.
  if (zones[slot]) {
    set(*zones[slot]);
  } else if (memories[slot]) {
    set(*memories[slot]);
  } else {
    return false;
  }
  return true;
}

float sampler_clamp_or(float value, float lo, float hi, float fallback) {
  // Tested first because std::clamp hands a NaN straight back.
  if (!std::isfinite(value)) return fallback;
  return std::clamp(value, lo, hi);
}

// The lengths are unsigned, so a reversed range gives 0 here instead of wrapping to a huge number.
std::uint64_t range_length(std::uint64_t start, std::uint64_t end) { return end > start ? end - start : 0; }

void fill_env_table(Table& table, std::span<const float> points) {
  // Starting from the neutral table means a short or empty list leaves the remaining points at
  // 0.5; surplus points are ignored.
  table = neutral_table();
  for (std::size_t k = 0; k < kTablePoints && k < points.size(); ++k) {
    table[k] = std::isfinite(points[k]) ? std::clamp(points[k], 0.0f, 1.0f) : 0.5f;
  }
}

void fill_lfo_table(Table& table, std::span<const float> points) {
  // Entries beyond a short list keep the default sine, so an empty list restores the whole default
  // shape.
  table = default_lfo_table();
  for (std::size_t k = 0; k < kTablePoints && k < points.size(); ++k) {
    table[k] = std::isfinite(points[k]) ? std::clamp(points[k], -1.0f, 1.0f) : 0.0f;
  }
}

std::vector<float> table_list(const Table& table) { return {table.begin(), table.end()}; }

// Clears both flags, so a voice still waiting for its note-off cannot start later. The level is
// not faded.
void silence(SampleVoice& voice) {
  voice.active = false;
  voice.pending = false;
}

// What a to d hold depends on the kind; SamplerRefusal::message reads them in the order given
// here.
std::unexpected<SamplerRefusal> refuse(SamplerRefusal::Kind kind, std::uint64_t a = 0, std::uint64_t b = 0,
                                       std::uint64_t c = 0, std::uint64_t d = 0) {
  return std::unexpected(SamplerRefusal{kind, a, b, c, d});
}

}  // namespace

std::string SamplerRefusal::message() const {
  switch (kind) {
    case Kind::EmptyZone: return "不能添加空采样 zone";
    case Kind::Region: return fmt::format("采样 zone 区域无效：{}..{}（样本长度 {}）", a, b, c);
    case Kind::Notes: return fmt::format("采样 zone 音符范围无效：{}..{}", a, b);
    case Kind::Gain: return "采样 zone gain 必须是有限数字";
    case Kind::FadeExceeds: return "采样 zone fade 超出区域长度";
    case Kind::FadesOverlap: return "采样 zone fade in/out 重叠超出区域";
    case Kind::Loop: return fmt::format("采样 zone 循环区域无效：{}..{}（区域 {}..{}）", a, b, c, d);
    case Kind::NonFinite: return "采样 zone 包含非有限样本";
    case Kind::SlotOutOfRange: return fmt::format("采样槽位超出范围：{}", a);
    case Kind::NoZoneForNote: return fmt::format("没有覆盖 MIDI 音符的采样 zone：{}", a);
  }
  return {};
}

// A right channel of a different length does not count as stereo.
bool SampleBuffer::stereo() const { return right.has_value() && right->size() == left.size(); }

std::size_t SampleBuffer::channel_count() const {
  // The main pair counts as 2 even when it is mono, so 3 extra pairs give 8 channels.
  if (!extra_pairs.empty()) return 2 + 2 * extra_pairs.size();
  return stereo() ? 2 : 1;
}

std::pair<float, float> SampleBuffer::interpolate(std::size_t pair, bool flip, double position) const {
  const std::vector<float>* l = &left;
  const std::vector<float>* r = right ? &*right : nullptr;
  // Pair 0 is left/right and pair k is extra_pairs[k - 1]. A number that is too high takes the
  // last pair: with 2 extra pairs, pair 5 reads index 1.
  if (pair > 0 && !extra_pairs.empty()) {
    const auto& chosen = extra_pairs[std::min(pair, extra_pairs.size()) - 1];
    l = &chosen.first;
    r = &chosen.second;
  }
  if (l->empty()) return {0.0f, 0.0f};
  const std::size_t last = l->size() - 1;
  // Positions outside the sample hold its first or last frame. NaN becomes 0 because converting it
  // to an index is undefined.
  double pos = std::isnan(position) ? 0.0 : std::clamp(position, 0.0, static_cast<double>(last));
  const auto i = static_cast<std::size_t>(std::floor(pos));
  // On the last frame both indexes are equal, so nothing is read past the end.
  const std::size_t j = std::min(i + 1, last);
  const auto t = static_cast<float>(pos - static_cast<double>(i));
  // Linear blend: position 2.25 between values 0.4 and 0.8 gives 0.4 + 0.4 * 0.25 = 0.5.
  const float lv = (*l)[i] + ((*l)[j] - (*l)[i]) * t;
  // Without a right channel both sides carry the left value.
  float rv = lv;
  if (r != nullptr && !r->empty()) {
    // The right channel has its own last index, so a shorter one holds its final sample while the
    // left plays on.
    const std::size_t rlast = r->size() - 1;
    const std::size_t ri = std::min(i, rlast);
    const std::size_t rj = std::min(j, rlast);
    rv = (*r)[ri] + ((*r)[rj] - (*r)[ri]) * t;
  }
  if (flip) return {rv, lv};
  return {lv, rv};
}

// Gives the largest absolute value per column, read from the left channel. The result has
// `columns` entries, at least 1, and they are all zero when the range holds no frames.
std::vector<float> SampleBuffer::peak_envelope(std::uint64_t start, std::uint64_t end, std::size_t columns) const {
  const std::size_t n = std::max<std::size_t>(columns, 1);
  const std::uint64_t frames = left.size();
  const std::uint64_t s = std::min(start, frames);
  std::uint64_t e = end < s ? start : end;
  e = std::min(e, frames);
  std::vector<float> peaks(n, 0.0f);
  if (start >= e) return peaks;
  // 128 bits wide so that span * c cannot overflow for long ranges.
  const auto span = static_cast<unsigned __int128>(e - s);
  for (std::size_t c = 0; c < n; ++c) {
    // Column bounds come from the whole span and not from a rounded width, so no frames are lost:
    // 10 frames in 4 columns split at 0, 2, 5, 7 and 10.
    const auto a = static_cast<std::uint64_t>(s + span * c / n);
    std::uint64_t b = static_cast<std::uint64_t>(s + span * (c + 1) / n);
    // With more columns than frames a column could be empty, so it takes at least one frame: 2
    // frames in 4 columns read frames 0, 0, 1, 1.
    b = std::min(std::max(b, a + 1), e);
    float peak = 0.0f;
    for (std::uint64_t k = a; k < b; ++k) {
      const float v = std::fabs(left[k]);
      if (v > peak) peak = v;  // NaN never compares greater
    }
    peaks[c] = peak;
  }
  return peaks;
}

SamplerPlayParams SamplerPlayParams::sanitized() const {
  // Starts from a copy, so fields not listed below pass through unchanged. Non-finite values take
  // the last argument, which is not always the lower bound.
  SamplerPlayParams p = *this;
  p.attack = sampler_clamp_or(attack, 0.0f, 8.0f, 0.0f);
  p.release = sampler_clamp_or(release, 0.0f, 8.0f, 0.0f);
  p.decay = sampler_clamp_or(decay, 0.0f, 8.0f, 0.0f);
  p.sustain = sampler_clamp_or(sustain, 0.0f, 1.0f, 0.0f);
  p.tail = sampler_clamp_or(tail, 0.0f, 8.0f, 0.0f);
  p.start_delay = sampler_clamp_or(start_delay, 0.0f, 8.0f, 0.0f);
  p.fine_cents = sampler_clamp_or(fine_cents, -100.0f, 100.0f, 0.0f);
  p.random_start = sampler_clamp_or(random_start, 0.0f, 1.0f, 0.0f);
  // The random detune spreads to both sides of zero, so only its size matters and the sign is
  // dropped.
  p.random_pitch_cents = std::fabs(sampler_clamp_or(random_pitch_cents, -100.0f, 100.0f, 0.0f));
  // The filter fallbacks are the far ends of the range: a non-finite lowpass opens to 20000 Hz and
  // a non-finite highpass drops to 20 Hz.
  p.lowpass_hz = sampler_clamp_or(lowpass_hz, 20.0f, 20000.0f, 20000.0f);
  p.highpass_hz = sampler_clamp_or(highpass_hz, 20.0f, 20000.0f, 20.0f);
  p.drive = sampler_clamp_or(drive, 0.0f, 1.0f, 0.0f);
  p.pan = sampler_clamp_or(pan, -1.0f, 1.0f, 0.0f);
  p.grain_amount = sampler_clamp_or(grain_amount, 0.0f, 1.0f, 0.0f);
  // Grains are capped at half a second after the common clamp: 3.0 becomes 0.5.
  p.grain_seconds = std::min(sampler_clamp_or(grain_seconds, 0.0f, 8.0f, 0.0f), 0.5f);
  p.grain_jitter = sampler_clamp_or(grain_jitter, 0.0f, 1.0f, 0.0f);
  p.time_stretch = sampler_clamp_or(time_stretch, 0.25f, 4.0f, 1.0f);
  p.pan_macro = sampler_clamp_or(pan_macro, 0.0f, 1.0f, 0.0f);
  p.tone_macro = sampler_clamp_or(tone_macro, 0.0f, 1.0f, 0.0f);
  p.lfo_rate_hz = sampler_clamp_or(lfo_rate_hz, 0.0f, 40.0f, 0.0f);
  p.lfo_depth = sampler_clamp_or(lfo_depth, 0.0f, 1.0f, 0.0f);
  p.lfo_to_pitch = sampler_clamp_or(lfo_to_pitch, 0.0f, 1.0f, 0.0f);
  p.lfo_to_gain = sampler_clamp_or(lfo_to_gain, 0.0f, 1.0f, 0.0f);
  p.lfo_to_cutoff = sampler_clamp_or(lfo_to_cutoff, 0.0f, 1.0f, 0.0f);
  p.lfo_to_pan = sampler_clamp_or(lfo_to_pan, 0.0f, 1.0f, 0.0f);
  p.octave = std::clamp<std::int8_t>(octave, -4, 4);
  p.semitone = std::clamp<std::int8_t>(semitone, -12, 12);
  return p;
}

Table default_lfo_table() {
  Table t{};
  for (std::size_t k = 0; k < kTablePoints; ++k) {
    // One sine cycle. Dividing by kTablePoints leaves the end of the cycle out of the table, so
    // looping it does not play the first point twice.
    t[k] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(k) / kTablePoints));
  }
  return t;
}

// 0.5 is the resting value of the position envelopes; pos_env_is_identity tests against it.
Table neutral_table() {
  Table t{};
  t.fill(0.5f);
  return t;
}

bool pos_env_is_identity(const Table& table) {
  // The tolerance absorbs small rounding: 0.5005 still counts as neutral, 0.502 does not.
  return std::all_of(table.begin(), table.end(), [](float v) { return std::fabs(v - 0.5f) <= 0.001f; });
}

void SampleZone::set_pos_env(std::span<const float> gain_points, std::span<const float> pitch_points) {
  // Both tables are rebuilt on each call, so an empty span resets its table to neutral and does
  // not keep the old one.
  fill_env_table(pos_env_gain, gain_points);
  fill_env_table(pos_env_pitch, pitch_points);
}

void SampleZone::set_lfo_table(std::span<const float> points) { fill_lfo_table(lfo_table, points); }

// Checks run in a fixed order and the first failure is returned. Later checks rely on earlier
// ones: the region length below may be subtracted only once start < end is known.
SamplerResult<void> SampleZone::validate_structure() const {
  using Kind = SamplerRefusal::Kind;
  const std::uint64_t n = frames();
  if (n == 0) return refuse(Kind::EmptyZone);
  // The region end is exclusive, so it may equal the frame count.
  if (region_start >= region_end || region_end > n) return refuse(Kind::Region, region_start, region_end, n);
  if (low_note > high_note) return refuse(Kind::Notes, low_note, high_note);
  if (!std::isfinite(gain)) return refuse(Kind::Gain);
  const std::uint64_t len = region_end - region_start;
  if (fade_in > len || fade_out > len) return refuse(Kind::FadeExceeds);
  // Both fades are already known to fit alone. In a region of 100 frames, fades of 60 and 50 are
  // refused here, while a fade of 120 fails the check above.
  if (fade_in + fade_out > len) return refuse(Kind::FadesOverlap);
  return {};
}

SamplerResult<void> SampleZone::validate() const {
  if (auto structure = validate_structure(); !structure) return structure;
  // Loop bounds are ignored while looping is off. Otherwise the loop must hold at least one frame
  // and lie inside the region; its end may equal the region end.
  if (loop_mode != 0 && !(region_start <= loop_start && loop_start < loop_end && loop_end <= region_end)) {
    return refuse(SamplerRefusal::Kind::Loop, loop_start, loop_end, region_start, region_end);
  }
  // Reads through the whole left channel, so the cost grows with sample length; the cheap checks
  // come first.
  for (float v : buffer->left) {
    if (!std::isfinite(v)) return refuse(SamplerRefusal::Kind::NonFinite);
  }
  return {};
}

// The view of a slot without a zone: default tables, with the other fields as the type initialises
// them. sampler_state_from_slots lays a memory over it when there is one.
SamplerSlotSnapshot SamplerSlotSnapshot::empty(std::size_t slot) {
  SamplerSlotSnapshot s;
  s.slot = slot;
  s.lfo_table = table_list(default_lfo_table());
  s.pos_env_gain = table_list(neutral_table());
  s.pos_env_pitch = table_list(neutral_table());
  return s;
}

SamplerSlotSnapshot SampleZone::snapshot(std::size_t slot) const {
  SamplerSlotSnapshot s;
  s.name = name;
  s.lfo_table = table_list(lfo_table);
  s.pos_env_gain = table_list(pos_env_gain);
  s.pos_env_pitch = table_list(pos_env_pitch);
  s.source_path = source_path;
  s.regions = regions;
  // A zone without a buffer still gives a snapshot, but its peaks, counts and rate keep their
  // defaults.
  if (buffer) {
    // One envelope covers the playable region and the other the whole sample, both with
    // kPeakColumns entries.
    s.region_peaks = buffer->peak_envelope(region_start, region_end, kPeakColumns);
    s.full_peaks = buffer->peak_envelope(0, buffer->frames(), kPeakColumns);
    s.channel_count = buffer->channel_count();
    s.frame_count = buffer->frames();
    s.sample_rate = buffer->sample_rate;
    s.stereo = buffer->stereo();
  }
  s.slot = slot;
  s.region_start = region_start;
  s.region_end = region_end;
  s.loop_start = loop_start;
  s.loop_end = loop_end;
  s.fade_in = fade_in;
  s.fade_out = fade_out;
  s.arrangement_start = arrangement_start;
  s.region_count = regions.size();
  s.gain = gain;
  s.play = play;
  // At least 1, so a missing sample rate does not divide by zero. A region of 24000 frames at
  // 48000 Hz lasts 0.5 seconds.
  const double rate = std::max<double>(s.sample_rate, 1.0);
  s.region_seconds = static_cast<float>(static_cast<double>(range_length(region_start, region_end)) / rate);
  s.arrangement_start_seconds = static_cast<float>(static_cast<double>(arrangement_start) / rate);
  s.has_sample = true;
  s.mute = mute;
  s.solo = solo;
  s.reverse = reverse;
  s.flip = flip;
  s.loop_mode = loop_mode;
  s.root_note = root_note;
  s.low_note = low_note;
  s.high_note = high_note;
  s.channel_pair = channel_pair;
  return s;
}

// Saves what can carry over to a slot with no sample. The region, loop bounds, region list, name
// and source path are not kept.
SlotPlayMemory SlotPlayMemory::from_zone(const SampleZone& zone) {
  SlotPlayMemory m;
  m.lfo_table = zone.lfo_table;
  m.pos_env_gain = zone.pos_env_gain;
  m.pos_env_pitch = zone.pos_env_pitch;
  m.fade_in = zone.fade_in;
  m.fade_out = zone.fade_out;
  m.arrangement_start = zone.arrangement_start;
  m.gain = zone.gain;
  m.play = zone.play.sanitized();
  m.channel_pair = zone.channel_pair;
  m.root_note = zone.root_note;
  m.low_note = zone.low_note;
  m.high_note = zone.high_note;
  m.loop_mode = zone.loop_mode;
  m.mute = zone.mute;
  m.solo = zone.solo;
  m.reverse = zone.reverse;
  m.flip = zone.flip;
  return m;
}

void SlotPlayMemory::apply_to_snapshot(SamplerSlotSnapshot& s) const {
  // Gain, notes and play parameters are brought into range again on the way out; fades and channel
  // pair are shown as stored.
  s.gain = sampler_clamp_or(gain, 0.0f, 2.0f, 1.0f);
  s.mute = mute;
  s.solo = solo;
  s.reverse = reverse;
  s.flip = flip;
  s.loop_mode = loop_mode;
  s.channel_pair = channel_pair;
  s.lfo_table = table_list(lfo_table);
  s.pos_env_gain = table_list(pos_env_gain);
  s.pos_env_pitch = table_list(pos_env_pitch);
  s.fade_in = fade_in;
  s.fade_out = fade_out;
  s.arrangement_start = arrangement_start;
  s.root_note = std::min<std::uint8_t>(root_note, 127);
  s.low_note = std::min<std::uint8_t>(low_note, 127);
  // The high note is raised to the low note when they cross, so the range shown covers at least
  // one note.
  s.high_note = std::max(std::min<std::uint8_t>(high_note, 127), s.low_note);
  s.play = play.sanitized();
}

SamplerState sampler_state_from_slots(float output_rate, const Zones& zones, const Memories& memories,
                                      std::size_t selected_slot, std::size_t active_voices, float position_seconds,
                                      std::optional<std::string> message, bool arrangement_playing) {
  SamplerState state;
  // One entry per slot in slot order, empty ones included, so an index into state.slots is the
  // slot number.
  state.slots.reserve(kSlotCount);
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    if (zones[i]) {
      state.slots.push_back(zones[i]->snapshot(i));
    } else {
      auto s = SamplerSlotSnapshot::empty(i);
      if (memories[i]) {
        memories[i]->apply_to_snapshot(s);
        // Marks an empty slot whose settings come from a memory, as opposed to plain defaults.
        s.remembered = true;
      }
      state.slots.push_back(std::move(s));
    }
  }
  state.message = std::move(message);
  for (const auto& s : state.slots) {
    if (!s.has_sample) continue;
    ++state.loaded_slots;
    // The arrangement lasts until the latest region end: slots ending at 1.5 + 2.0 = 3.5 and at
    // 5.0 seconds give 5.0. Muted slots count too.
    state.arrangement_seconds = std::max(state.arrangement_seconds, s.region_seconds + s.arrangement_start_seconds);
  }
  state.active_voices = active_voices;
  state.selected_slot = std::min<std::size_t>(selected_slot, kSlotCount - 1);
  // NaN is handled apart because converting it to an integer is undefined. The clamp uses double
  // since float cannot hold 4294967295 exactly.
  state.output_rate = std::isnan(output_rate)
                          ? 0
                          : static_cast<std::uint32_t>(std::clamp<double>(output_rate, 0.0, 4294967295.0));
  state.position_seconds = position_seconds;
  state.arrangement_playing = arrangement_playing;
  return state;
}

std::optional<std::uint32_t> frames_of(float seconds, float rate) {
  // No count for a non-finite time or a rate that is not above zero; the negated test also catches
  // a NaN rate.
  if (!(rate > 0.0f) || !std::isfinite(seconds)) return std::nullopt;
  const double n = std::round(static_cast<double>(seconds) * static_cast<double>(rate));
  // At least 1 frame even for a time of 0, so callers can divide by the result. 0.01 seconds at
  // 48000 Hz gives 480.
  return static_cast<std::uint32_t>(std::clamp(n, 1.0, 4294967295.0));
}

// The decay stage from full level down to `sustain` (at once when it lasts no frame).
static void begin_decay(SampleVoice& v, float decay, float sustain, float rate) {
  v.stage = 1;
  v.target = sustain;
  if (auto n = frames_of(decay, rate)) {
    v.level = 1.0f;
    v.remaining = *n;
    // Falling from 1.0 to a sustain of 0.25 over 480 frames gives a step of -0.0015625.
    v.step = (v.target - 1.0f) / static_cast<float>(*n);
  } else {
    v.level = v.target;
    v.step = 0.0f;
    v.remaining = 0;
  }
}

// The tail from the voice's level down to silence (at once when it lasts no frame).
static void begin_tail(SampleVoice& v, float tail, float rate) {
  v.stage = 4;
  v.target = 0.0f;
  if (auto n = frames_of(tail, rate)) {
    v.remaining = *n;
    // Measured from the current level and not from 1.0, so the tail starts without a jump: from
    // 0.5 over 100 frames the step is -0.005.
    v.step = (0.0f - v.level) / static_cast<float>(*n);
  } else {
    v.level = 0.0f;
    v.step = 0.0f;
    v.remaining = 0;
  }
}

static void hold_sustain(SampleVoice& v, float sustain) {
  // Sustain has no length of its own. finish_env_stage leaves stage 2 alone, so the voice stays
  // here until release_voice or silence changes it.
  v.stage = 2;
  v.level = v.target = sustain;
  v.step = 0.0f;
  v.remaining = 0;
}

// Picks the first stage with a length: attack, then decay, then sustain. The stage numbers are 0
// attack, 1 decay, 2 sustain, 3 release and 4 tail.
void start_voice_envelope(SampleVoice& v, const SampleZone& zone, float rate) {
  const SamplerPlayParams& p = zone.play;
  v.delay_remaining = 0;
  if (p.start_delay > 0.0f) {
    // The delay is kept apart from the stage fields, so the first stage is already set up when the
    // delay runs out.
    if (auto n = frames_of(p.start_delay, rate)) v.delay_remaining = *n;
  }
  const float sustain = std::clamp(p.sustain, 0.0f, 1.0f);
  if (p.attack > 0.0f) {
    v.stage = 0;
    v.target = 1.0f;
    if (auto n = frames_of(p.attack, rate)) {
      v.level = 0.0f;
      v.remaining = *n;
      // The attack climbs from 0 to 1 in equal steps, 1/480 per frame for 480 frames.
      v.step = 1.0f / static_cast<float>(*n);
    } else {
      v.level = 1.0f;
      v.step = 0.0f;
      v.remaining = 0;
    }
  } else if (p.decay > 0.0f) {
    // Without an attack the voice begins at full level and falls from there.
    begin_decay(v, p.decay, sustain, rate);
  } else {
    // With neither attack nor decay the voice begins at the sustain level, not at full level.
    hold_sustain(v, sustain);
  }
}

// Moves a voice on from a stage that has run out. Parameters are read from the zone at that
// moment, so edits made while a note sounds affect the stages still to come.
void finish_env_stage(SampleVoice& v, const SampleZone& zone, float rate) {
  const SamplerPlayParams& p = zone.play;
  const float sustain = std::clamp(p.sustain, 0.0f, 1.0f);
  auto end_voice = [&] {
    v.active = false;
    v.level = 0.0f;
  };
  switch (v.stage) {
    case 0:
      if (p.decay > 0.0f) {
        begin_decay(v, p.decay, sustain, rate);
      } else {
        hold_sustain(v, sustain);
      }
      break;
    case 1: hold_sustain(v, sustain); break;
    case 2: break;
    case 3:
      // A release is followed by the tail if there is one; otherwise the voice ends.
      if (p.tail > 0.0f) {
        begin_tail(v, p.tail, rate);
      } else {
        end_voice();
      }
      break;
    // Reached when the tail is over, and for unknown stage numbers.
    default: end_voice(); break;
  }
}

SamplerEngine::SamplerEngine(float output_rate)
    : output_rate_(std::isfinite(output_rate) ? std::max(output_rate, 1.0f) : 1.0f) {}

double SamplerEngine::next_random() {
  // An xorshift generator maps zero to zero, so a zero state would give the same number for good;
  // a fixed non-zero seed takes its place.
  std::uint64_t x = rng_state == 0 ? 0xA5A5C0FFEE123457ull : rng_state;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  rng_state = x;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them to 0 up to but not
  // including 1.
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

void SamplerEngine::silence_slot(std::size_t slot) {
  for (auto& v : voices_) {
    if (v.slot == slot) silence(v);
  }
}

SamplerResult<std::size_t> SamplerEngine::set_slot(std::size_t slot, SampleZone&& zone,
                                                   std::optional<SampleZone>& replaced) {
  // Both refusals come before anything is moved, so on failure the slot, `zone` and `replaced` are
  // untouched.
  if (slot >= kSlotCount) return refuse(SamplerRefusal::Kind::SlotOutOfRange, slot);
  if (auto valid = zone.validate(); !valid) return std::unexpected(valid.error());
  // Settings that reach the renderer are kept in range whatever the sender built.
  zone.play = zone.play.sanitized();
  zone.gain = std::clamp(zone.gain, 0.0f, 2.0f);
  // The old zone goes back through `replaced`, so the caller decides where its memory is freed.
  replaced = std::move(zones_[slot]);
  // A moved-from optional still counts as filled, hence the explicit reset.
  zones_[slot].reset();
  zones_[slot].emplace(std::move(zone));
  // The new zone brings its own settings, and a leftover memory must not come back after it.
  memories_[slot].reset();
  selected_slot_ = slot;
  // Voices on this slot hold positions and ranges of the old sample, so they stop.
  silence_slot(slot);
  return slot;
}

// `removed` is written only if the slot had a zone. A second clear keeps the memory saved by the
// first.
void SamplerEngine::clear_slot(std::size_t slot, std::optional<SampleZone>& removed) {
  if (slot >= kSlotCount) return;
  if (zones_[slot]) {
    // Must come before the move, which would leave the zone's contents unspecified.
    memories_[slot] = SlotPlayMemory::from_zone(*zones_[slot]);
    removed = std::move(zones_[slot]);
    zones_[slot].reset();
  }
  region_memory_[slot] = {};
  silence_slot(slot);
}

void SamplerEngine::swap_slots(std::size_t a, std::size_t b) {
  if (a >= kSlotCount || b >= kSlotCount || a == b) return;
  zones_[a].swap(zones_[b]);
  memories_[a].swap(memories_[b]);
  // Sounding voices follow their zone to its new index, so a swap does not switch them to the
  // other sample.
  for (auto& v : voices_) {
    if (!v.active) continue;
    if (v.slot == a) {
      v.slot = b;
    } else if (v.slot == b) {
      v.slot = a;
    }
  }
  // The selection stays with the content and not with the slot number.
  if (selected_slot_ == a) {
    selected_slot_ = b;
  } else if (selected_slot_ == b) {
    selected_slot_ = a;
  }
}

void SamplerEngine::set_slot_gain(std::size_t slot, float gain) {
  if (slot >= kSlotCount) return;
  // A gain that is not finite becomes 1.0, not silence.
  const float g = sampler_clamp_or(gain, 0.0f, 2.0f, 1.0f);
  with_slot_settings(zones_, memories_, slot, [&](auto& settings) { settings.gain = g; });
}

void SamplerEngine::set_slot_mute(std::size_t slot, bool flag) {
  if (slot >= kSlotCount) return;
  // Muting stops sounding voices at once and unmuting does not bring them back. A slot with
  // neither zone nor memory is left alone.
  if (!with_slot_settings(zones_, memories_, slot, [&](auto& settings) { settings.mute = flag; })) return;
  if (flag) silence_slot(slot);
}

void SamplerEngine::set_slot_solo(std::size_t slot, bool flag) {
  if (slot >= kSlotCount) return;
  // No voice is stopped here; note_on reads the flag when it picks zones for the next note.
  with_slot_settings(zones_, memories_, slot, [&](auto& settings) { settings.solo = flag; });
}

void SamplerEngine::set_slot_reverse(std::size_t slot, bool flag) {
  if (slot >= kSlotCount) return;
  with_slot_settings(zones_, memories_, slot, [&](auto& settings) { settings.reverse = flag; });
}

void SamplerEngine::set_slot_flip(std::size_t slot, bool flag) {
  if (slot >= kSlotCount) return;
  with_slot_settings(zones_, memories_, slot, [&](auto& settings) { settings.flip = flag; });
}

void SamplerEngine::set_slot_loop(std::size_t slot, std::uint8_t mode, std::uint64_t start, std::uint64_t end) {
  // Loop points are frames of a sample, so without a zone even the mode is dropped and not stored
  // in the memory.
  if (slot >= kSlotCount || !zones_[slot]) return;
  SampleZone& z = *zones_[slot];
  z.loop_mode = mode;
  const std::uint64_t len = range_length(z.region_start, z.region_end);
  const std::uint64_t last = std::max<std::uint64_t>(len, 1) - 1;
  // start and end are offsets from the region start. In region 100..200, offsets 20 and 50 give
  // the loop 120..150.
  z.loop_start = numbers::saturating_add(z.region_start, std::min(start, last));
  const std::uint64_t after_start = numbers::saturating_add(z.loop_start, std::uint64_t{1});
  // The loop keeps at least one frame: in the same region, offsets 20 and 10 give 120..121. Ends
  // past the region are cut to its end.
  z.loop_end = std::max(after_start, std::min(numbers::saturating_add(z.region_start, end), std::max(z.region_end, after_start)));
}

void SamplerEngine::set_slot_fades(std::size_t slot, std::uint64_t fade_in, std::uint64_t fade_out) {
  if (slot >= kSlotCount) return;
  if (zones_[slot]) {
    SampleZone& z = *zones_[slot];
    const std::uint64_t len = range_length(z.region_start, z.region_end);
    z.fade_in = std::min(fade_in, len);
    // The fade-in has priority and the fade-out gets what is left: in 1000 frames, 700 and 500
    // become 700 and 300.
    z.fade_out = std::min(fade_out, len - z.fade_in);
  } else if (memories_[slot]) {
    // A memory has no region to measure against, so the fades are stored as given.
    memories_[slot]->fade_in = fade_in;
    memories_[slot]->fade_out = fade_out;
  }
}

void SamplerEngine::set_slot_range(std::size_t slot, std::uint8_t root, std::uint8_t low, std::uint8_t high) {
  if (slot >= kSlotCount) return;
  with_slot_settings(zones_, memories_, slot, [&](auto& record) {
    record.root_note = std::min<std::uint8_t>(root, 127);
    record.low_note = std::min<std::uint8_t>(low, 127);
    // A high note below the low one is raised to it: 60 and 40 become 60..60.
    record.high_note = std::max(std::min<std::uint8_t>(high, 127), record.low_note);
  });
}

void SamplerEngine::set_slot_channel_pair(std::size_t slot, std::uint8_t pair) {
  if (slot >= kSlotCount) return;
  if (zones_[slot]) {
    // Pair 0 is the main pair, so the highest valid number equals the count of extra pairs. A
    // memory has no buffer to check and stores the number as given.
    const std::size_t extra = zones_[slot]->buffer ? zones_[slot]->buffer->extra_pairs.size() : 0;
    zones_[slot]->channel_pair = static_cast<std::uint8_t>(std::min<std::size_t>(pair, extra));
  } else if (memories_[slot]) {
    memories_[slot]->channel_pair = pair;
  }
}

void SamplerEngine::set_slot_lfo_table(std::size_t slot, std::span<const float> points) {
  if (slot >= kSlotCount) return;
  if (zones_[slot]) {
    zones_[slot]->set_lfo_table(points);
  } else if (memories_[slot]) {
    fill_lfo_table(memories_[slot]->lfo_table, points);
  }
}

void SamplerEngine::set_slot_pos_env(std::size_t slot, std::span<const float> gain_points,
                                     std::span<const float> pitch_points) {
  if (slot >= kSlotCount) return;
  if (zones_[slot]) {
    zones_[slot]->set_pos_env(gain_points, pitch_points);
  } else if (memories_[slot]) {
    fill_env_table(memories_[slot]->pos_env_gain, gain_points);
    fill_env_table(memories_[slot]->pos_env_pitch, pitch_points);
  }
}

void SamplerEngine::set_slot_play_params(std::size_t slot, const SamplerPlayParams& params) {
  if (slot >= kSlotCount) return;
  // Sanitized on the way in, for zones and memories alike, so code that reads play need not check
  // the ranges again.
  with_slot_settings(zones_, memories_, slot, [&](auto& settings) { settings.play = params.sanitized(); });
}

void SamplerEngine::set_slot_regions(std::size_t slot, std::vector<Region>& regions) {
  if (slot >= kSlotCount) return;
  if (zones_[slot]) {
    SampleZone& z = *zones_[slot];
    const std::uint64_t frames = z.frames();
    // Handled apart because frames - 1 below would wrap around.
    if (frames == 0) {
      regions.clear();
    } else {
      // Compacts the caller's vector in place, which needs no allocation. Empty or reversed
      // regions are dropped.
      std::size_t kept = 0;
      for (const auto& [start, end] : regions) {
        if (start >= end) continue;
        // Clamping start to frames - 1 keeps at least one frame: with 100 frames, 90..250 becomes
        // 90..100 and 150..200 becomes 99..100.
        regions[kept++] = {std::min(start, frames - 1), std::min(end, frames)};
      }
      regions.resize(kept);
    }
    // The old list goes back to the caller in `regions`, so it is not freed here.
    z.regions.swap(regions);
  }
  // The remembered region index refers to the old list.
  region_memory_[slot] = {};
}

void SamplerEngine::set_slot_play_range(std::size_t slot, std::uint64_t start, std::uint64_t end) {
  if (slot < kSlotCount && zones_[slot]) {
    SampleZone& zone = *zones_[slot];
    const std::uint64_t length = zone.frames();
    // The start stays on a real frame: in 1000 frames, 1200..1500 becomes 999..1000.
    const std::uint64_t first = std::min(start, length == 0 ? 0 : length - 1);
    std::uint64_t last = std::min(std::max(length, first + 1), end);
    // An end at or before the start gives one frame: 400..300 becomes 400..401.
    if (end <= first) last = first + 1;
    zone.region_start = first;
    zone.region_end = last;
    // Without a region list the loop follows the play range; with one, the loop points are left as
    // they are.
    if (zone.regions.empty()) {
      zone.loop_start = first;
      zone.loop_end = last;
    }
  }
  // Sounding voices copied the old range at note_on, so they stop and do not play on with it.
  silence_slot(slot);
}

void SamplerEngine::set_selected_slot(std::size_t slot) {
  if (slot < kSlotCount) selected_slot_ = slot;
}

void SamplerEngine::set_arrangement_start(std::size_t slot, std::uint64_t start) {
  if (slot < kSlotCount && zones_[slot]) zones_[slot]->arrangement_start = start;
}

void SamplerEngine::set_arrangement(bool playing, double position_frames) {
  arrangement_playing_ = playing;
  // A negative or non-finite position becomes 0, and state() reports it from there.
  arrangement_position_ = std::isfinite(position_frames) ? std::max(position_frames, 0.0) : 0.0;
  if (!playing) note_off_all();
}

void SamplerEngine::replace_zones(Zones& zones) {
  // The previous zones return to the caller through `zones`. Memories and region history belonged
  // to them and are dropped, and all voices stop.
  zones_.swap(zones);
  for (auto& m : memories_) m.reset();
  region_memory_ = {};
  note_off_all();
}

bool SamplerEngine::any_solo() const {
  // A muted solo does not count, otherwise it would shut out the other zones while making no sound
  // itself.
  return std::any_of(zones_.begin(), zones_.end(), [](const auto& z) { return z && z->solo && !z->mute; });
}

SamplerResult<void> SamplerEngine::note_on(std::uint8_t note, std::uint8_t velocity) {
  const bool soloing = any_solo();
  std::array<std::size_t, kSlotCount> candidates{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    const auto& z = zones_[i];
    // Overlapping zones all match, so one key can start several voices. If a solo is on, zones
    // without it are skipped.
    if (z && z->low_note <= note && note <= z->high_note && !z->mute && (!soloing || z->solo)) candidates[count++] = i;
  }
  if (count == 0) return refuse(SamplerRefusal::Kind::NoZoneForNote, note);
  // Velocity 0 plays as 1 and is not taken as a note-off.
  const float vel = velocity == 0 ? 1.0f : static_cast<float>(std::min<std::uint8_t>(velocity, 127));
  // The square root lifts soft notes: velocity 64 gives about 0.71 and not 0.50.
  const float velocity_gain = std::sqrt(vel / 127.0f);
  const std::uint8_t n = std::min<std::uint8_t>(note, 127);
  const float rate = output_rate_;

  for (std::size_t c = 0; c < count; ++c) {
    const std::size_t slot = candidates[c];
    const SampleZone& z = *zones_[slot];
    const SamplerPlayParams& p = z.play;
    Region range{z.region_start, z.region_end};
    RegionMemory& memory = region_memory_[slot];
    if (!z.regions.empty()) {
      const std::size_t regions = z.regions.size();
      const double u = next_random();
      // Scales the random number to an index: 4 regions and 0.6 give floor(2.4) = 2.
      std::size_t i = std::min(static_cast<std::size_t>(std::floor(static_cast<double>(regions) * u)), regions - 1);
      // The same region does not play twice in a row while there is another; a repeated index 2
      // moves on to 3, and the last one wraps to 0.
      if (regions > 1 && memory.has_last && memory.last_region == i) i = (memory.last_region + 1) % regions;
      range = z.regions[i];
      memory = {true, i};
    } else {
      memory.has_last = false;
    }
    // Both numbers are drawn even when the random amounts are 0, so those settings do not shift
    // the random sequence.
    const double u1 = next_random();
    const double u2 = next_random();
    const std::uint64_t len = range_length(range.first, range.second);
    const double m = len >= 2 ? static_cast<double>(len - 1) : 0.0;
    // random_start is the share of the range the offset may cover: 0.5 of 1001 frames with u1 =
    // 0.4 starts 200 frames in.
    double offset = std::max<double>(p.random_start, 0.0) * m * u1;
    // At full random start the first frame is skipped, so the offset is never exactly 0 if the
    // range has two or more frames.
    if (p.random_start >= 1.0f && len >= 2) offset = std::max(offset, 1.0);
    const double start = static_cast<double>(range.first) + offset;
    // u2 is spread over -1 to 1: with 0.75, a random width of 20 and a fine tune of 5, the result
    // is 15 cents.
    const float cents = (2.0f * static_cast<float>(u2) - 1.0f) * p.random_pitch_cents + p.fine_cents;
    const double semitones = static_cast<double>(cents) / 100.0 + (static_cast<double>(n) - z.root_note) +
                             12.0 * p.octave + p.semitone;
    // Twelve semitones double the ratio, so note 67 on root 60 gives 2^(7/12), about 1.498. Sample
    // rates play no part in this ratio.
    const double pitch_ratio = std::exp2(semitones / 12.0);
    // The key is down again, so an earlier hold of this note must not release it when the pedal
    // goes up.
    sustained_notes_.reset(n);

    SampleVoice* voice = &instruments::voice_for_new_note(voices_, [](const SampleVoice& v) { return v.serial; });
    // Serials rise with each voice started, so the value handed to voice_for_new_note tells older
    // voices from newer ones.
    ++voice_counter_;
    // Times of 0.01 seconds or less use 0.08. The result lies between 8 frames and half a second,
    // unless the rate is so low that half a second is shorter.
    const float g = p.grain_seconds > 0.01f ? p.grain_seconds : 0.08f;
    const float grain = std::min(rate / 2.0f, std::max(8.0f, rate * g));
    SampleVoice& v = *voice;
    // Wipes what the previous note left in this voice, so the fields set below start from
    // defaults.
    v = SampleVoice{};
    v.grain_positions.fill(start);
    // The four grains start a quarter of a grain apart: for 4800 frames the ages are 0, 1200, 2400
    // and 3600.
    v.grain_ages = {0.0f, grain / 4.0f, grain / 2.0f, 3.0f * grain / 4.0f};
    v.slot = slot;
    v.range_start = range.first;
    v.range_end = range.second;
    v.position = start;
    v.direction = 1.0;
    v.serial = voice_counter_;
    v.pitch_ratio = pitch_ratio;
    v.velocity_gain = velocity_gain;
    v.level = 1.0f;
    v.target = 1.0f;
    v.note = n;
    v.stage = 2;
    v.active = true;
    // A release-triggered voice is active but waits. ignore_note_off outlives the wait, so once
    // started it plays on through later note-offs.
    v.pending = v.ignore_note_off = p.trigger_on_release;
    if (!p.trigger_on_release) start_voice_envelope(v, z, rate);
  }
  return {};
}

void SamplerEngine::start_pending(SampleVoice& v) {
  // The slot may have been emptied since the voice was made; without a zone there are no
  // parameters to start from.
  if (!zones_[v.slot]) {
    silence(v);
    return;
  }
  start_voice_envelope(v, *zones_[v.slot], output_rate_);
  // Cleared after the envelope is ready. From here on note_off no longer starts the voice again.
  v.pending = false;
}

void SamplerEngine::release_voice(SampleVoice& v) {
  if (!zones_[v.slot]) {
    silence(v);
    return;
  }
  const SamplerPlayParams& p = zones_[v.slot]->play;
  if (p.release > 0.0f) {
    v.stage = 3;
    // The release stage keeps the level where it is, with step 0, and only sets a length: 0.5
    // seconds at 48000 Hz is 24000 frames. finish_env_stage then begins the tail or ends the
    // voice.
    v.target = v.level;
    v.step = 0.0f;
    v.remaining = frames_of(p.release, output_rate_).value_or(0);
  } else if (p.tail > 0.0f) {
    begin_tail(v, p.tail, output_rate_);
  } else {
    // With neither release nor tail the voice stops at once.
    silence(v);
  }
}

void SamplerEngine::note_off(std::uint8_t note) {
  const std::uint8_t n = std::min<std::uint8_t>(note, 127);
  // The pedal matters only if some voice of this note would otherwise be released; waiting and
  // release-triggered voices do not count.
  const bool held_by_pedal = sustain_pedal_ && std::any_of(voices_.begin(), voices_.end(), [&](const SampleVoice& v) {
    return v.active && v.note == n && !v.pending && !v.ignore_note_off;
  });
  if (held_by_pedal) {
    sustained_notes_.set(n);
    // Release-triggered voices answer to the key and not to the pedal, so they start even while
    // the pedal holds the others.
    for (auto& v : voices_) {
      if (v.active && v.note == n && v.pending) start_pending(v);
    }
    return;
  }
  for (auto& v : voices_) {
    if (!v.active || v.note != n) continue;
    // One pass starts or releases each voice of the note. A voice started here is not released in
    // the same pass, because the branches exclude each other.
    if (v.pending) {
      start_pending(v);
    } else if (!v.ignore_note_off) {
      release_voice(v);
    }
  }
}

void SamplerEngine::set_midi_sustain(bool down) {
  if (down) {
    sustain_pedal_ = true;
    return;
  }
  sustain_pedal_ = false;
  // Releases the notes whose keys went up while the pedal was down; keys still pressed are not in
  // the set and sound on.
  const std::bitset<128> held = sustained_notes_;
  sustained_notes_.reset();
  for (std::size_t note = 0; note < 128; ++note) {
    if (!held.test(note)) continue;
    for (auto& v : voices_) {
      if (v.active && v.note == note && !v.pending && !v.ignore_note_off) release_voice(v);
    }
  }
}

// Stops every voice without release or tail, and forgets the pedal, so a pedal still held must be
// sent again to take effect.
void SamplerEngine::note_off_all() {
  sustain_pedal_ = false;
  sustained_notes_.reset();
  for (auto& v : voices_) silence(v);
}

std::size_t SamplerEngine::active_voice_count() const {
  // Waiting release-triggered voices are active too, so they are counted before they sound.
  return static_cast<std::size_t>(std::count_if(voices_.begin(), voices_.end(), [](const SampleVoice& v) { return v.active; }));
}

SamplerState SamplerEngine::state() const {
  // Builds the snapshot afresh on each call, peak envelopes included, so its cost grows with the
  // loaded samples.
  return sampler_state_from_slots(output_rate_, zones_, memories_, selected_slot_, active_voice_count(),
                                  static_cast<float>(arrangement_position_ / std::max<double>(output_rate_, 1.0)),
                                  std::nullopt, arrangement_playing_);
}

}  // namespace quillmar::synth_sampler
