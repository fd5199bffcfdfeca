#pragma once
// The identified regions of the player's waveform: kept in line with the waveform and the
// identification settings (detection runs on a worker only when their fingerprint
// changed; the previous regions of the same file stay until it answers), stepped through
// as the edit region, captured within the selection or under the playhead.
#include <cstdint>

#include "gui/app/app_state.h"

namespace quillmar::app {

// The fingerprint of a detection's inputs: the file, the peaks' shape and progress, the
// duration, the peak level and the sanitized settings; never 0.
std::uint64_t region_fingerprint(const std::string& path, const waveform::WaveformPeaks& peaks,
                                 const identify_regions::IdentifyRegionSettings& settings);

// Brings the regions in line with the player's waveform and the settings.
void refresh_identified_regions(QuillmarApp& app);
// Applies a detection that answered (the frame's poll); an older detection's answer is dropped.
void poll_identified_regions(QuillmarApp& app);
void clear_identified_regions(QuillmarApp& app);
// The previous (−1) or next (+1) region, wrapping, becomes the edit region; the playhead
// jumps to its start.
void step_identified_region(QuillmarApp& app, std::int32_t delta);
// As above, or one 25-fps frame of nudge when there are no regions.
void step_identified_region_or_nudge(QuillmarApp& app, std::int32_t delta);
// The regions within the selection (all when there is none, or when it is exactly one
// region); the first becomes the edit region.
void capture_identified_regions(QuillmarApp& app);
// The region under the playhead becomes the edit region; the playhead stays.
void capture_current_identified_region(QuillmarApp& app);

}  // namespace quillmar::app
