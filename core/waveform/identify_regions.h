#pragma once
// The stretches of a file that hold sound, found from its display peaks alone: a level
// detector with hysteresis and minimum durations over one amplitude per bin, and the
// player's helpers for stepping through regions and capturing a window.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quillmar::identify_regions {

struct IdentifyRegionSettings {
  float audio_level_db = -40.0f;    // at or above: sound
  float silence_level_db = -80.0f;  // at or below: silence
  float audio_duration = 0.2f;      // seconds of sound that open, and the shortest kept region
  float silence_duration = 0.2f;    // seconds of silence that close a region

  // Non-finite fields take their defaults; all are clamped, silence never above sound.
  IdentifyRegionSettings sanitized() const;
  bool operator==(const IdentifyRegionSettings&) const = default;
};

// (start, end) in seconds.
using Region = std::pair<double, double>;
using Window = std::pair<double, double>;

// Regions from per-channel peaks: one point per bin, the loudest channel times `gain`.
// With a point limit below the bin count the bins are max-pooled over the whole file.
std::vector<Region> identify_regions_from_peaks(const std::vector<std::vector<float>>& peaks,
                                                std::optional<std::size_t> max_points,
                                                const IdentifyRegionSettings& settings, float gain, double duration);

// Regions over point values spread evenly across `duration` seconds.
std::vector<Region> identify_regions(const std::vector<float>& values, double duration,
                                     const IdentifyRegionSettings& settings);

// The first valid region with start <= time < end.
std::optional<std::size_t> region_index_containing(const std::vector<Region>& regions, double time);

// The region `step` away from `current`, wrapping around; without a current region +1 is
// the first and -1 the last.
std::optional<std::size_t> step_region_index(std::size_t count, std::optional<std::size_t> current, std::int32_t step);

// The valid regions that overlap the window (touching does not count); all without one.
std::vector<Region> regions_overlapping_window(const std::vector<Region>& regions, std::optional<Window> window);

// The window to capture: dropped when it is exactly the one region it overlaps.
std::optional<Window> capture_window_for_identified_regions(const std::vector<Region>& regions,
                                                            std::optional<Window> window);

}  // namespace quillmar::identify_regions
