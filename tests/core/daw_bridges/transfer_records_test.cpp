// The transfer's option records read from the job's JSON (absent and null alike, unknown
// keys skipped, a wrong kind or range refused, the array form by position) and the result
// records written as JSON with every key and non-finite floats as null.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "core/daw_bridges/transfer_options.h"
#include "core/daw_bridges/transfer_results.h"

namespace quillmar {
namespace {

using json = nlohmann::json;
using logic_commands::LogicImportOptionsDto;
using nle_commands::NleImportOptionsDto;
using reaper_commands::ReaperImportOptionsDto;

// What a reader made of a text: "ok" or the error text.
template <typename Record>
std::string option_verdict(const std::string& text) {
  auto read = Record::from_json_text(text);
  return read ? "ok" : read.error();
}

// The part of an error the case pins down.
void expect_option_verdict(const std::string& got, const std::string& expected, const std::string& input) {
  if (expected == "ok") {
    EXPECT_EQ(got, "ok") << input;
  } else {
    EXPECT_NE(got.find(expected), std::string::npos) << input << " gave: " << got;
  }
}

TEST(TransferOptionReaders, AcceptOrRefuseEachRecordByItsOwnRules) {
  struct Case {
    const char* record;  // "logic", "reaper", "nle"
    std::string input;
    std::string expected;  // "ok" or a part of the error
  };
  const Case cases[] = {
      {"logic", "{}", "ok"},
      {"reaper", "{}", "ok"},
      {"nle", "{}", "ok"},
      {"logic", R"({"region": null, "track": null})", "ok"},
      {"logic", R"({"someday": {"deep": [1, 2]}, "fadeCurve": "linear"})", "ok"},
      {"nle", R"({"channel_indices": [0, 1]})", "ok"},
      {"logic", R"({"channel_indices": "not even a list"})", "ok"},  // unknown to Logic: skipped
      {"reaper", R"({"playbackRate": 2})", "ok"},
      {"logic", R"({"track": 2.0})", "invalid type: floating point `2`, expected i32"},
      {"reaper", R"({"track": 2.0})", "invalid type: floating point `2`, expected i64"},
      {"logic", R"({"track": 3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {"logic", R"({"track": -3000000000})", "invalid value: integer `-3000000000`, expected i32"},
      {"reaper", R"({"track": 3000000000})", "ok"},
      {"reaper", R"({"track": -2})", "ok"},
      {"reaper", R"({"track": 9223372036854775808})", "invalid value"},
      {"nle", R"({"resolve_track_index": -1})", "invalid value: integer `-1`, expected u64"},
      {"nle", R"({"channel_indices": [0, -1]})", "invalid value: integer `-1`"},
      {"reaper", R"({"channelIndices": [0, "1"]})", "invalid type: string \"1\""},
      {"logic", R"({"region": {"startTime": 1.5}})", "missing field `endTime`"},
      {"reaper", R"({"region": {"startTime": 1, "endTime": 2, "gain": 3}})", "ok"},
      {"reaper", R"({"region": [1.0, 2.0]})", "ok"},
      {"reaper", R"({"region": [1.0]})", "struct DawDragRegionDto with 2 elements"},
      {"nle", R"({"region": {"start_time": 1.5}})", "missing field `end_time`"},
      {"nle", R"({"region": {"startTime": 1.5, "endTime": 2}})", "missing field `start_time`"},
      {"nle", R"({"region": "0-2"})", "expected struct NleRegionDto"},
      {"logic", R"({"fadeInMs": "3"})", "invalid type: string \"3\", expected f64"},
      {"nle", R"({"reverse": 1})", "invalid type: integer `1`, expected a boolean"},
      {"nle", R"({"position_ticks": 254016000000})", "expected a string"},
      {"reaper", R"("reaper")", "invalid type: string \"reaper\", expected struct ReaperImportOptionsDto"},
      {"logic", "7", "expected struct LogicImportOptionsDto"},
      {"nle", "true", "expected struct NleImportOptionsDto"},
      {"logic", "[null,null,null,null,null,null,null,null,null,null]", "ok"},
      {"logic", "[null,null,null,null,null,null,null,null,null]",
       "invalid length 9, expected struct LogicImportOptionsDto with 10 elements"},
      {"reaper", "[null,null,null,null,null,null,null,null,null,null]",
       "invalid length 10, expected struct ReaperImportOptionsDto with 11 elements"},
      {"reaper", "[null,null,null,null,null,null,null,null,null,null,null,null]",
       "invalid length 12, expected fewer elements in array"},
      {"nle", "[null,null,null,null,null,null,null,null,null,null]",
       "expected struct NleImportOptionsDto with 11 elements"},
      {"logic", R"({"track": 1, "track": 2})", "duplicate field `track`"},
  };
  for (const Case& c : cases) {
    const std::string record = c.record;
    const std::string got = record == "logic"    ? option_verdict<LogicImportOptionsDto>(c.input)
                            : record == "reaper" ? option_verdict<ReaperImportOptionsDto>(c.input)
                                                 : option_verdict<NleImportOptionsDto>(c.input);
    expect_option_verdict(got, c.expected, record + " " + c.input);
  }
}

TEST(TransferOptionReaders, KeepTheValuesApartFromNotGiven) {
  const auto empty = ReaperImportOptionsDto::from_json_text(R"({"region": null, "track": null})");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, ReaperImportOptionsDto{});

  const auto reaper = ReaperImportOptionsDto::from_json_text(
      R"({"region": {"startTime": 0.5, "endTime": 2}, "channelIndices": [1, 0], "track": -1, "positionSeconds": 3,
          "playbackRate": 2, "reverse": false, "stretchAlgorithm": "varispeed", "fadeInMs": 3, "fadeOutMs": 4.5,
          "fadeCurve": "linear", "outputDirectory": "/t"})");
  ASSERT_TRUE(reaper) << reaper.error();
  ReaperImportOptionsDto expected;
  expected.region = daw_commands::DawDragRegionDto{0.5, 2.0};
  expected.channel_indices = std::vector<std::uint64_t>{1, 0};
  expected.track = -1;
  expected.position_seconds = 3.0;
  expected.playback_rate = 2.0;
  expected.reverse = false;
  expected.stretch_algorithm = "varispeed";
  expected.fade_in_ms = 3.0;
  expected.fade_out_ms = 4.5;
  expected.fade_curve = "linear";
  expected.output_directory = "/t";
  EXPECT_EQ(*reaper, expected);

  // The array form reads the same fields by position.
  const auto by_position = NleImportOptionsDto::from_json_value(
      json::parse(R"([[1, 2], [0], 1.5, true, "pitch-preserving", 3, 3, "linear", "508032000000", "/o", 2])"));
  ASSERT_TRUE(by_position) << by_position.error();
  EXPECT_EQ(by_position->region, (nle_commands::NleRegionDto{1.0, 2.0}));
  EXPECT_EQ(by_position->channel_indices, std::vector<std::uint64_t>{0});
  EXPECT_EQ(by_position->reverse, true);
  EXPECT_EQ(by_position->position_ticks, "508032000000");
  EXPECT_EQ(by_position->resolve_track_index, 2u);

  // The map and array readers refuse the other container.
  EXPECT_FALSE(LogicImportOptionsDto::from_json_map(json::array()));
  EXPECT_FALSE(LogicImportOptionsDto::from_json_array(json::object()));
  EXPECT_TRUE(LogicImportOptionsDto::from_json_map(json::object()));
}

TEST(TransferResultWriters, WriteEveryKeyWithNonFiniteFloatsAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    json written;
    json expected;
  };
  reaper_commands::ReaperImportDto reaper;
  reaper.ok = true;
  reaper.message = "placed";
  reaper.track = 3;
  reaper.position_seconds = inf;
  reaper.inserted_items = 1;
  reaper.total_frames = 48000;
  reaper.sample_rate = 48000;
  reaper.start_position = nan;
  reaper.end_position = 2.5;
  nle_commands::NleSessionDto unknown_tracks;
  unknown_tracks.page = "edit";
  nle_commands::NleSessionDto four_tracks = unknown_tracks;
  four_tracks.audio_track_count = 4;
  reaper_commands::ReaperSessionDto session;
  session.running = true;
  session.pid = 812;
  const Case cases[] = {
      {"reaper import", reaper_commands::to_json_value(reaper),
       {{"ok", true}, {"message", "placed"}, {"source_path", ""}, {"rendered_path", ""}, {"converted_path", ""},
        {"imported_path", ""}, {"track", 3}, {"position_seconds", nullptr}, {"inserted_items", 1},
        {"total_frames", 48000}, {"sample_rate", 48000}, {"start_position", nullptr}, {"end_position", 2.5}}},
      {"nle session without a track count", nle_commands::to_json_value(unknown_tracks),
       {{"running", false}, {"companion_connected", false}, {"project_name", ""}, {"timeline_name", ""},
        {"page", "edit"}, {"audio_dir", ""}, {"audio_track_count", nullptr}, {"source", ""}}},
      {"nle session with four tracks", nle_commands::to_json_value(four_tracks)["audio_track_count"], json(4)},
      {"reaper session", reaper_commands::to_json_value(session),
       {{"running", true}, {"pid", 812}, {"companion_connected", false}, {"sample_rate", nullptr},
        {"audio_dir", ""}, {"source", ""}}},
      {"nle import", nle_commands::to_json_value(nle_commands::NleImportDto{}),
       {{"ok", false}, {"message", ""}, {"source_path", ""}, {"rendered_path", ""}, {"converted_path", ""},
        {"imported_path", ""}, {"total_frames", 0}, {"sample_rate", 0}, {"project_name", ""},
        {"timeline_name", ""}, {"start_ticks", ""}, {"end_ticks", ""}}},
      {"nle install", nle_commands::to_json_value(nle_commands::NleIntegrationInstallDto{}),
       {{"ok", false}, {"message", ""}, {"install_dir", ""}, {"entry_path", ""}, {"manifest_path", ""}}},
      {"reaper install", reaper_commands::to_json_value(reaper_commands::ReaperIntegrationInstallDto{}),
       {{"ok", false}, {"message", ""}, {"resource_dir", ""}, {"script_path", ""}, {"startup_path", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.what << ": " << c.written.dump();
}

}  // namespace
}  // namespace quillmar
