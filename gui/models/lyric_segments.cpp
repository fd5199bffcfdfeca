/*
 * Reads timed lyric text into segments and works out where their labels sit over a waveform.
 * parse_lyric_segments cuts the text at line feeds, parse_lyric_line takes a line apart, and
 * parse_lyrics_time turns its two times into seconds; a line that fails at some step is dropped
 * without a report. lyric_label_slots is a separate pass over finished segments. Its results refer
 * to them by index, so they hold only while that vector is unchanged.
 */
#include "gui/models/lyric_segments.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/base/text.h"

namespace quillmar::app {

namespace {

// Digits only, an optional leading "+", within 64 bits.
std::optional<std::uint64_t> unsigned_number(std::string_view text) {
  // std::from_chars takes no leading plus, so one is removed here; a second one fails the digit
  // check below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> checked_total(std::uint64_t minutes, std::uint64_t seconds, std::uint64_t millis) {
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(minutes, std::uint64_t{60000}, &total)) return std::nullopt;
  // The seconds term cannot overflow by itself: the caller holds seconds to 59 and millis to 999,
  // so it is at most 59999.
  if (__builtin_add_overflow(total, seconds * 1000 + millis, &total)) return std::nullopt;
  return total;
}

constexpr float kHandleEdge = 16.0f;  // the vertical zoom handle's right edge in the box
constexpr float kRightMargin = 4.0f;
constexpr float kMinRoom = 8.0f;
constexpr float kGap = 8.0f;

}  // namespace

std::optional<double> parse_lyrics_time(std::string_view text) {
  text = text::trim_unicode_white_space(text);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view fraction = rest.substr(dot + 1);
  if (fraction.size() != 3 || !std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto minutes = unsigned_number(text.substr(0, colon));
  const auto seconds = unsigned_number(rest.substr(0, dot));
  if (!minutes || !seconds || *seconds > 59) return std::nullopt;
  const std::uint64_t millis = static_cast<std::uint64_t>((fraction[0] - '0') * 100 + (fraction[1] - '0') * 10 + (fraction[2] - '0'));
  // For "1:02.345" the total is 60000 + 2000 + 345 = 62345, returned as 62.345. Summing in whole
  // milliseconds puts off rounding until the last line.
  const auto total = checked_total(*minutes, *seconds, millis);
  if (!total) return std::nullopt;
  return static_cast<double>(*total) / 1000.0;
}

std::optional<LyricSegment> parse_lyric_line(std::string_view line) {
  line = text::trim_unicode_white_space(line);
  if (!line.starts_with('[')) return std::nullopt;
  line.remove_prefix(1);
  const auto close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view times = line.substr(0, close);
  const auto dash = times.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start = parse_lyrics_time(times.substr(0, dash));
  const auto end = parse_lyrics_time(times.substr(dash + 1));
  const std::string_view words = text::trim_unicode_white_space(line.substr(close + 1));
  if (!start || !end || words.empty() || !(*start < *end)) return std::nullopt;
  return LyricSegment{std::string(words), *start, *end};
}

std::vector<LyricSegment> parse_lyric_segments(std::string_view text) {
  std::vector<LyricSegment> segments;
  std::size_t from = 0;
  // The position may equal the size, when the text is empty or ends in a line feed;
  // parse_lyric_line refuses the empty line that gives.
  while (from <= text.size()) {
    const auto feed = text.find('\n', from);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    if (auto segment = parse_lyric_line(text.substr(from, end - from))) segments.push_back(std::move(*segment));
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  return segments;
}

std::vector<LyricLabelSlot> lyric_label_slots(const std::vector<LyricSegment>& segments, const ViewWindow& window,
                                              double duration, bool reverse, float box_left, float box_right) {
  std::vector<LyricLabelSlot> slots;
  const float lo = box_left + kHandleEdge;
  const float hi = box_right - kRightMargin;
  if (duration <= 0.0 || hi - lo < kMinRoom) return slots;
  // The floor keeps the division below from using zero when the window is empty.
  const double span = std::max(window.span(), 0.001);
  const float width = box_right - box_left;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const LyricSegment& s = segments[i];
    if (s.end <= 0.0 || !(s.start < s.end)) continue;
    // Reverse playback mirrors the times and swaps the ends: with a duration of 100, a segment
    // from 10 to 20 covers 80 to 90.
    const double first = reverse ? duration - s.end : s.start;
    const double last = reverse ? duration - s.start : s.end;
    if (last <= window.start || first >= window.end) continue;
    const double visible = std::max(first, window.start);
    const float x = box_left + static_cast<float>((visible - window.start) / span) * width;
    slots.push_back({i, std::clamp(x, lo, hi), 0.0f});
  }
  std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  std::vector<LyricLabelSlot> kept;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Room runs to the next label less the gap, even if that next label is itself dropped. With hi
    // at 196 and labels at 16, 60 and 64, the rooms are 36, -4 and 132, so the middle one goes.
    const float limit = i + 1 < slots.size() ? std::min(slots[i + 1].x - kGap, hi) : hi;
    slots[i].room = limit - slots[i].x;
    if (slots[i].room >= kMinRoom) kept.push_back(slots[i]);
  }
  return kept;
}

}  // namespace quillmar::app
