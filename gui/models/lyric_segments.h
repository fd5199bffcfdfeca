#pragma once
// Timed lyrics: the text a subtitle batch writes into a file's "lyrics" field, one line per
// segment ("[M:SS.mmm-M:SS.mmm] text"), read back into segments for the player's lyric
// labels; and where those labels go over the waveform.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/player_panel.h"

namespace quillmar::app {

struct LyricSegment {
  std::string text;
  double start = 0.0;  // seconds
  double end = 0.0;
  bool operator==(const LyricSegment&) const = default;
};

// "M:SS.mmm" (white space around it ignored, minutes unbounded, seconds at most 59,
// exactly three millisecond digits) in seconds; nothing for any other form.
std::optional<double> parse_lyrics_time(std::string_view text);
// "[start-end] text" with start before end and a text that is not blank.
std::optional<LyricSegment> parse_lyric_line(std::string_view line);
// Every line that is a segment, in text order; other lines are skipped.
std::vector<LyricSegment> parse_lyric_segments(std::string_view text);

// One lyric label over the waveform: the segment's index, the label's left edge and the
// width it may take before the next label.
struct LyricLabelSlot {
  std::size_t segment = 0;
  float x = 0.0f;
  float room = 0.0f;
  bool operator==(const LyricLabelSlot&) const = default;
};

// The labels of the segments that overlap the view, ordered by x: each starts at its
// segment's visible start (mirrored in reverse playback), kept between the vertical zoom
// handle and the box's right edge; a label with less than 8 px of room is left out, and
// none are drawn when that span is narrower than 8 px.
std::vector<LyricLabelSlot> lyric_label_slots(const std::vector<LyricSegment>& segments, const ViewWindow& window,
                                              double duration, bool reverse, float box_left, float box_right);

}  // namespace quillmar::app
