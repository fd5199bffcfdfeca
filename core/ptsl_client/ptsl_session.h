#pragma once
// The session state around an import as Pro Tools reports it, in this system's terms: the
// timeline selection in samples, the selected track's name and width, whether a track is
// an audio track, how many channels a track format has, and a sample rate. The readers
// never fail: a value they do not know gives nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillmar::ptsl_client {

struct TimelineSelection {
  std::int64_t in_samples = 0;   // never negative
  std::int64_t out_samples = 0;  // never negative

  // "in_time" (else "pre_roll_start_time") and "out_time" as whole sample counts; a
  // missing or garbled end is 0, a negative one 0.
  static TimelineSelection from_body(const nlohmann::json& body);
  bool operator==(const TimelineSelection&) const = default;
};

struct SelectedTrack {
  std::string name;  // as Pro Tools sent it
  std::uint32_t channels = 0;
  bool operator==(const SelectedTrack&) const = default;
};

// The track list asks for at most this many selected tracks; later entries are ignored.
inline constexpr std::size_t kSelectedTrackLimit = 64;

// No "type" counts as audio; a type name "audio" or "audiotrack" (ASCII case ignored,
// after the prefixes "TT_" and "TType_") or the number 2 does too.
bool track_is_audio(const nlohmann::json& track);
// The channel count of the track's "format" (a name or a number), or nothing.
std::optional<std::uint32_t> track_channel_count(const nlohmann::json& track);
// A rate given as digits (after one "SRate_" or "SR_") or as a non-negative integer below
// 2^32.
std::optional<std::uint32_t> parse_sample_rate(const nlohmann::json& value);

// The track the import goes to among the tracks of a track-list answer: the first with a
// name, an audio type and a known width, else the first with a known width.
std::optional<SelectedTrack> choose_selected_track(const nlohmann::json& body);

// The request bodies of commands 124, 3 and 82.
nlohmann::json spot_clips_body(const std::vector<std::string>& clip_ids, std::string_view track_name,
                               std::int64_t position);
nlohmann::json selected_tracks_body();
nlohmann::json timeline_selection_body();

}  // namespace quillmar::ptsl_client
