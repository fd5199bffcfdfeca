/*
 * Turns waveform peaks into a list of time regions that hold sound, and answers questions about
 * such a list. Peaks of several channels are first reduced to one loudness curve, which a scan
 * with two thresholds and two minimum durations then cuts into regions. The remaining functions
 * look up, step through and filter those regions. Nothing is kept between calls, and the functions
 * that read regions pass over malformed ones.
 */
#include "core/waveform/identify_regions.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/waveform/waveform.h"

namespace quillmar::identify_regions {
namespace {

// Needed ahead of std::clamp, which would let a NaN through.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

bool is_valid(const Region& region) {
  return std::isfinite(region.first) && std::isfinite(region.second) && region.second > region.first;
}

// Strict on both sides, so touching is not overlapping: a region from 1 to 2 stays out of a window
// from 2 to 3.
bool overlaps(const Region& region, double low, double high) { return region.first < high && region.second > low; }

}  // namespace

IdentifyRegionSettings IdentifyRegionSettings::sanitized() const {
  IdentifyRegionSettings out;
  out.audio_level_db = std::clamp(finite_or(audio_level_db, -40.0f), -80.0f, 0.0f);
  // Clamped against the audio level already settled above, so silence never lies over it: audio
  // -50 with silence -30 gives -50 for both.
  out.silence_level_db = std::clamp(finite_or(silence_level_db, -80.0f), -120.0f, out.audio_level_db);
  out.audio_duration = std::clamp(finite_or(audio_duration, 0.2f), 0.02f, 2.0f);
  out.silence_duration = std::clamp(finite_or(silence_duration, 0.2f), 0.02f, 2.0f);
  return out;
}

// Takes the loudest channel in each bin, over the bins that all channels have. One non-finite peak
// among them empties the whole result.
std::vector<Region> identify_regions_from_peaks(const std::vector<std::vector<float>>& peaks,
                                                std::optional<std::size_t> max_points,
                                                const IdentifyRegionSettings& settings, float gain, double duration) {
  if (peaks.empty() || !std::isfinite(duration) || duration <= 0.0) return {};
  std::size_t bins = std::numeric_limits<std::size_t>::max();
  for (const auto& channel : peaks) bins = std::min(bins, channel.size());
  if (bins == 0) return {};
  if (!std::isfinite(gain) || gain <= 0.0f) gain = 1.0f;

  std::vector<float> values(bins, 0.0f);
  for (std::size_t i = 0; i < bins; ++i) {
    float loudest = 0.0f;
    for (const auto& channel : peaks) {
      const float value = std::fabs(channel[i]);
      if (!std::isfinite(value)) return {};
      loudest = std::max(loudest, value);
    }
    // A large gain can still overflow to infinity here; identify_regions tests the values again.
    values[i] = gain * loudest;
  }
  // Fewer points than bins: pooled over the whole file, so no part of it is left out.
  if (max_points) values = waveform::downsample_channel_peaks(values, std::max<std::size_t>(1, std::min(bins, *max_points)));
  // Bin times are derived from the number of values and the full duration, so pooling coarsens the
  // edges but does not shift the time scale.
  return identify_regions(values, duration, settings);
}

// A region opens after enough time from a loud bin and closes after enough silence, each dated
// back to where that run began. Take 8 bins over 2 s, both minimums 0.5 s, and only bins 1 and 2
// loud: bin 1 sets the candidate at 0.25, bin 2 completes 0.5 s, silence starts at 0.75 and bin 4
// confirms it, giving 0.25 to 0.75.
std::vector<Region> identify_regions(const std::vector<float>& values, double duration,
                                     const IdentifyRegionSettings& settings) {
  if (values.empty() || !std::isfinite(duration) || duration <= 0.0) return {};
  for (const float value : values) {
    if (!std::isfinite(value)) return {};
  }
  const auto s = settings.sanitized();
  const float enter = s.audio_level_db;
  const float leave = std::min(enter, s.silence_level_db);
  const double min_sound = s.audio_duration;
  const double min_silence = s.silence_duration;
  const double bin_length = duration / static_cast<double>(values.size());

  std::vector<Region> regions;
  bool inside = false;
  double region_start = 0.0;
  // A sound candidate outside a region and a silence run inside one, each with its start.
  bool has_candidate = false;
  double candidate = 0.0;
  bool has_silence = false;
  double silence = 0.0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const double t = static_cast<double>(j) * bin_length;
    // Zero has no logarithm. It becomes -120 dB, the lowest silence level the settings allow, so
    // it always counts as silence.
    const float level = values[j] > 0.0f ? 20.0f * std::log10(values[j]) : -120.0f;
    if (!inside) {
      if (level >= enter) {
        if (!has_candidate) {
          has_candidate = true;
          candidate = t;
        }
        // Bins between the two levels neither confirm nor drop a candidate, but their time counts
        // once the next loud bin arrives.
        if (t + bin_length - candidate >= min_sound) {
          inside = true;
          region_start = candidate;
          has_silence = false;
        }
      } else if (level <= leave) {
        has_candidate = false;
      }
      continue;
    }
    if (level <= leave) {
      if (!has_silence) {
        has_silence = true;
        silence = t;
      }
      if (t + bin_length - silence >= min_silence) {
        // The region ends where the silence began, not at the bin that confirmed it.
        const double end = std::max(region_start, silence);
        if (end - region_start >= min_sound) regions.emplace_back(region_start, std::min(end, duration));
        inside = false;
        has_candidate = false;
        has_silence = false;
      }
    } else {
      // One bin above the silence level restarts the count, so gaps shorter than the minimum stay
      // within the region.
      has_silence = false;
    }
  }
  // Sound still open at the end runs to the full duration, including a last silence too short to
  // close it.
  if (inside && duration - region_start >= min_sound) regions.emplace_back(region_start, duration);
  std::erase_if(regions, [](const Region& region) { return !is_valid(region); });
  return regions;
}

// The start belongs to a region and its end does not, so a time shared by two adjoining regions
// finds the later one.
std::optional<std::size_t> region_index_containing(const std::vector<Region>& regions, double time) {
  if (!std::isfinite(time)) return std::nullopt;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (is_valid(regions[i]) && regions[i].first <= time && time < regions[i].second) return i;
  }
  return std::nullopt;
}

// Moves with wrap-around: of 5 regions, stepping 1 from index 4 gives 0 and stepping -1 from 0
// gives 4. With no current region, 1 picks the first and -1 the last.
std::optional<std::size_t> step_region_index(std::size_t count, std::optional<std::size_t> current, std::int32_t step) {
  constexpr std::size_t kMaxCount = 2'147'483'647;
  if (count == 0 || count > kMaxCount) return std::nullopt;
  std::int64_t start;
  if (current && *current <= kMaxCount) {
    start = static_cast<std::int64_t>(*current);
  } else {
    start = step >= 0 ? -1 : static_cast<std::int64_t>(count);
  }
  const auto n = static_cast<std::int64_t>(count);
  // The remainder of a negative number is negative in C++, hence the added n and the second
  // remainder.
  const std::int64_t moved = ((start + step) % n + n) % n;
  return static_cast<std::size_t>(moved);
}

// Regions come back whole, not cut to the window, and in their given order. The window's ends may
// be swapped; an empty or non-finite window matches nothing, whereas no window at all matches each
// valid region.
std::vector<Region> regions_overlapping_window(const std::vector<Region>& regions, std::optional<Window> window) {
  std::vector<Region> out;
  if (window) {
    const double low = std::min(window->first, window->second);
    const double high = std::max(window->first, window->second);
    if (!std::isfinite(low) || !std::isfinite(high) || !(low < high)) return out;
    for (const auto& region : regions) {
      if (is_valid(region) && overlaps(region, low, high)) out.push_back(region);
    }
    return out;
  }
  for (const auto& region : regions) {
    if (is_valid(region)) out.push_back(region);
  }
  return out;
}

// Drops the window when it is exactly the one region it overlaps, and otherwise returns it as
// given. The ends are compared without tolerance, so this holds for a window taken from the
// region's own values, not for one merely close to them.
std::optional<Window> capture_window_for_identified_regions(const std::vector<Region>& regions,
                                                            std::optional<Window> window) {
  if (!window) return std::nullopt;
  const auto inside = regions_overlapping_window(regions, window);
  if (inside.size() == 1 && inside[0].first == window->first && inside[0].second == window->second) {
    return std::nullopt;
  }
  return window;
}

}  // namespace quillmar::identify_regions
