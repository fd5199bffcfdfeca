/*
 * Turns the loosely typed JSON that the scripting service answers into sample positions, channel
 * counts and a chosen track, and builds the request bodies sent the other way. The three client
 * operations at the end share one path: build a body, send it under a time-out, pass a command
 * error up unchanged, then read the answer. The readers above them are pure functions that return
 * nothing or a default for values they do not recognise, so the operations decide what counts as
 * an error for the user. Choosing a track relies on the format tables, which turn a format name or
 * number into a channel count.
 */
#include "core/ptsl_client/ptsl_session.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/diagnostics/daw_import_log.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/ptsl_client/ptsl_client.h"
#include "core/ptsl_client/ptsl_errors.h"

namespace quillmar::ptsl_client {

namespace {

using nlohmann::json;

// Placing clips gets three times as long as the two queries, which just read session state.
constexpr Timeout kSpotTimeout = std::chrono::seconds(30);
constexpr Timeout kQueryTimeout = std::chrono::seconds(10);

// One row of the name table: the format name without its "TF_" or "TFormat_" prefix, and the
// channel count it stands for.
struct FormatName {
  std::string_view name;
  std::uint32_t channels;
};

// Looked up by exact, case-sensitive comparison, so "Stereo" is found and "stereo" is not. The
// digits in a name are not the count: "5_1_4" has 5 + 1 + 4 = 10 channels.
constexpr FormatName kFormatNames[] = {
    {"Mono", 1},
    {"Stereo", 2},
    {"LCR", 3},
    {"2_1", 3},
    {"LCRS", 4},
    {"Quad", 4},
    {"5_0", 5},
    {"5_1", 6},
    {"6_0", 6},
    {"6_1", 7},
    {"7_0", 7},
    {"7_1", 8},
    {"7_0_SDDS", 8},
    {"7_1_SDDS", 8},
    {"5_0_2", 7},
    {"5_1_2", 8},
    {"5_0_4", 9},
    {"5_1_4", 10},
    {"7_0_2", 9},
    {"7_1_2", 10},
    {"7_0_4", 11},
    {"7_1_4", 12},
    {"7_0_6", 13},
    {"7_1_6", 14},
    {"9_0_4", 13},
    {"9_1_4", 14},
    {"9_0_6", 15},
    {"9_1_6", 16},
    {"1stOrderAmbisonics", 4},
    {"2ndOrderAmbisonics", 9},
    {"3rdOrderAmbisonics", 16},
    {"4thOrderAmbisonics", 25},
    {"5thOrderAmbisonics", 36},
    {"6thOrderAmbisonics", 49},
    {"7thOrderAmbisonics", 64},
};

// Format numbers 1 to 36 (index 0 unused); 0 marks a number without a count (35).
constexpr std::array<std::uint32_t, 37> kFormatNumbers{0,  1,  2,  3,  4,  4,  5,  6,  7,  8,  9,  10, 6,
                                                       7,  7,  8,  8,  8,  9,  10, 11, 12, 13, 14, 13, 14,
                                                       15, 16, 4,  9,  16, 25, 36, 49, 64, 0,  3};

// Removes repeated copies of one prefix, so "TT_TT_Audio" becomes "Audio". The prefix must not be
// empty, or the loop would not end. The result points into the caller's text and is valid as long
// as that text is.
std::string_view strip_every(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

// The range check comes before the table access, since the number is taken straight from the
// answer. A format number is not a channel count: 12 gives 6 channels and 36 gives 3, while 35
// gives nothing.
std::optional<std::uint32_t> format_number_channels(std::int64_t number) {
  if (number < 1 || number > 36) return std::nullopt;
  const std::uint32_t channels = kFormatNumbers[static_cast<std::size_t>(number)];
  if (channels == 0) return std::nullopt;
  return channels;
}

// A signed decimal integer with an optional "+" or "-", all of the text.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  // std::from_chars accepts a leading "-" but not a "+", so the plus is taken off here. A second
  // sign is then refused; without that check "+-5" would be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: a value beyond 64 bits sets the error, while "12.5" parses as 12
  // without an error and is caught by the leftover ".5".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A selection time: the member's text (numbers by their JSON text), trimmed, parsed whole.
std::optional<std::int64_t> sample_time(const json& body, std::initializer_list<std::string_view> keys) {
  const auto value = string_field(body, keys);
  if (!value) return std::nullopt;
  return parse_signed(text::trim_unicode_white_space(*value));
}

}  // namespace

TimelineSelection TimelineSelection::from_body(const json& body) {
  // The pre-roll start is tried when the in time is missing and also when it does not parse. An in
  // time of "12.5" with a pre-roll start of "48000" gives 48000; an in time of "-480" does parse,
  // so it stays chosen and is raised to 0 below.
  const std::int64_t in = sample_time(body, {"in_time", "inTime"})
                              .or_else([&] { return sample_time(body, {"pre_roll_start_time", "preRollStartTime"}); })
                              .value_or(0);
  const std::int64_t out = sample_time(body, {"out_time", "outTime"}).value_or(0);
  // The ends are clamped separately and not compared, so a caller can receive an out time below
  // the in time, for example when the out time is missing and becomes 0.
  return TimelineSelection{std::max<std::int64_t>(in, 0), std::max<std::int64_t>(out, 0)};
}

bool track_is_audio(const json& track) {
  if (!track.is_object()) return false;
  const auto type = track.find("type");
  if (type == track.end()) return true;
  if (type->is_string()) {
    std::string_view name = text::trim_unicode_white_space(type->get_ref<const std::string&>());
    // "TT_" is stripped before "TType_", and the order shows: "TT_TType_Audio" comes down to
    // "Audio", while "TType_TT_Audio" stops at "TT_Audio" and does not count as audio.
    name = strip_every(strip_every(name, "TT_"), "TType_");
    return text::eq_ignore_ascii_case(name, "audio") || text::eq_ignore_ascii_case(name, "audiotrack");
  }
  // In this JSON library is_number_integer is also true for unsigned numbers, so the unsigned case
  // is taken first and read in its own type. A null, boolean or floating-point type falls through
  // to false.
  if (type->is_number_unsigned()) return type->get<std::uint64_t>() == 2;
  if (type->is_number_integer()) return type->get<std::int64_t>() == 2;
  return false;
}

std::optional<std::uint32_t> track_channel_count(const json& track) {
  if (!track.is_object()) return std::nullopt;
  const auto format = track.find("format");
  if (format == track.end()) return std::nullopt;
  if (format->is_number_unsigned()) {
    const auto number = format->get<std::uint64_t>();
    // Compared while still unsigned: a huge value cast to a signed type first could turn negative
    // or wrap.
    return number > 36 ? std::nullopt : format_number_channels(static_cast<std::int64_t>(number));
  }
  if (format->is_number_integer()) return format_number_channels(format->get<std::int64_t>());
  if (!format->is_string()) return std::nullopt;
  // Names are tried before numbers. Text such as "12" matches no name and is then read as format
  // number 12, which gives 6 channels, not 12.
  const std::string& received = format->get_ref<const std::string&>();
  std::string_view name = text::trim_unicode_white_space(received);
  name = strip_every(strip_every(name, "TF_"), "TFormat_");
  for (const auto& entry : kFormatNames) {
    if (entry.name == name) return entry.channels;
  }
  // A number given as text counts only as sent, untrimmed.
  if (auto number = parse_signed(received)) return format_number_channels(*number);
  return std::nullopt;
}

std::optional<std::uint32_t> parse_sample_rate(const json& value) {
  if (value.is_string()) {
    std::string_view text = text::trim_unicode_white_space(value.get_ref<const std::string&>());
    // One prefix at most is removed, so "SRate_48000" gives 48000 while "SRate_SR_48000" keeps
    // "SR_48000" and gives nothing.
    if (text.starts_with("SRate_")) {
      text.remove_prefix(6);
    } else if (text.starts_with("SR_")) {
      text.remove_prefix(3);
    }
    return numbers::parse_unsigned<std::uint32_t>(text);
  }
  if (value.is_number_unsigned()) {
    const auto rate = value.get<std::uint64_t>();
    // The limit is checked in 64 bits before narrowing; a cast alone would turn 4294967296 into a
    // rate of 0.
    if (rate > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(rate);
  }
  if (value.is_number_integer()) {
    const auto rate = value.get<std::int64_t>();
    if (rate < 0 || rate > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(rate);
  }
  return std::nullopt;
}

std::optional<SelectedTrack> choose_selected_track(const json& body) {
  // The list holds pointers to the JSON entries, so the body has to outlive this search. The
  // result copies the name and does not depend on it.
  auto tracks = array_field(body, {"track_list", "trackList"});
  if (tracks.size() > kSelectedTrackLimit) tracks.resize(kSelectedTrackLimit);
  const json* chosen = nullptr;
  std::optional<std::uint32_t> channels;
  for (const json* track : tracks) {
    // The count is kept outside the loop because the break leaves it holding the chosen track's
    // width, which the return value reads.
    channels = track_channel_count(*track);
    if (channels && string_field(*track, {"name"}) && track_is_audio(*track)) {
      chosen = track;
      break;
    }
  }
  // The second pass asks for a width alone, so it may settle on a track that is not audio or has
  // no name. A missing name becomes empty text here, and get_selected_track_info turns that into
  // its own error.
  if (chosen == nullptr) {
    for (const json* track : tracks) {
      channels = track_channel_count(*track);
      if (channels) {
        chosen = track;
        break;
      }
    }
  }
  if (chosen == nullptr) return std::nullopt;
  return SelectedTrack{string_field(*chosen, {"name"}).value_or(""), *channels};
}

json spot_clips_body(const std::vector<std::string>& clip_ids, std::string_view track_name, std::int64_t position) {
  json location = json::object();
  // The position is sent as decimal text, with a negative one raised to 0: -100 becomes "0" and
  // 48000 becomes "48000".
  location["location"] = std::to_string(std::max<std::int64_t>(position, 0));
  location["time_type"] = "TLType_Samples";
  json data = json::object();
  data["location_type"] = "SLType_Start";
  data["location"] = std::move(location);
  json body = json::object();
  body["src_clips"] = clip_ids;
  body["dst_track_name"] = std::string(track_name);
  body["dst_location_data"] = std::move(data);
  return body;
}

json selected_tracks_body() {
  json filter = json::object();
  filter["filter"] = "TLFilter_Selected";
  filter["is_inverted"] = false;
  json page = json::object();
  page["limit"] = kSelectedTrackLimit;
  page["offset"] = 0;
  json body = json::object();
  // json::array makes the one filter an element of a list even though there is a single entry.
  body["track_filter_list"] = json::array({std::move(filter)});
  body["is_filter_list_additive"] = false;
  body["pagination_request"] = std::move(page);
  return body;
}

json timeline_selection_body() {
  json body = json::object();
  body["location_type"] = "TLType_Samples";
  return body;
}

// ---- The client's session operations ---------------------------------------------------

PtslResult<void> PtslClient::spot_clips_by_id(const std::vector<std::string>& clip_ids, std::string_view track_name,
                                              std::int64_t position) {
  auto response = send_command(kCommandSpotClipsById, spot_clips_body(clip_ids, track_name, position), kSpotTimeout);
  if (!response) return std::unexpected(std::move(response.error()));
  // Warnings do not fail the operation: they are logged and the caller sees success.
  log_warnings("SpotClipsByID", response->warnings);
  return {};
}

PtslResult<SelectedTrack> PtslClient::get_selected_track_info() {
  auto response = send_command(kCommandTrackList, selected_tracks_body(), kQueryTimeout);
  if (!response) return std::unexpected(std::move(response.error()));
  auto track = choose_selected_track(response->body);
  if (!track) return std::unexpected(client_error("Pro Tools 当前没有选中的音频轨，请先选择目标轨道。"));
  // The name is trimmed for this test alone; the track is returned with the name as received,
  // since clips are later addressed to the track by name.
  if (text::trim_unicode_white_space(track->name).empty()) {
    return std::unexpected(client_error("Pro Tools 当前选中轨道没有名称，无法定位导入位置。"));
  }
  // Recorded after both checks, so the event stands for a usable target. The track name goes into
  // the log as a hash, not as text.
  diagnostic_log_commands::record_daw_import_event(
      "ptsl.track.selected", {{"track_name_hash", diagnostic_log_commands::hash_sensitive_value(track->name)},
                              {"channels", std::to_string(track->channels)}});
  return std::move(*track);
}

PtslResult<TimelineSelection> PtslClient::read_timeline_selection() {
  auto response = send_command(kCommandTimelineSelection, timeline_selection_body(), kQueryTimeout);
  if (!response) return std::unexpected(std::move(response.error()));
  // Reading the body cannot fail, so an error here comes from the command itself; an answer
  // without times gives a selection from 0 to 0.
  return TimelineSelection::from_body(response->body);
}

}  // namespace quillmar::ptsl_client
