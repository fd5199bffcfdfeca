#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/protools/protools_session.h"
#include "core/protools/ptsl_commands.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/app_event_log.h"
#include "tests/support/ptsl_fake_server.h"
#include "tests/support/test_env.h"

namespace quillmar::ptsl_commands {
namespace {

namespace fs = std::filesystem;
namespace af = quillmar::testing::audio_files;
using nlohmann::json;
using protools_commands::ProToolsSessionDto;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_field;
using quillmar::testing::PtslFakeAnswer;
using quillmar::testing::PtslFakeServer;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;

std::string track_list(std::string_view format) {
  return fmt::format(R"({{"track_list":[{{"name":"Door FX","type":"TT_Audio","format":"{}"}}]}})", format);
}

constexpr std::string_view kImported =
    R"({"file_list":[{"file_id":"F1","clip_id_list":["c1"],"destination_file_list":[{"file_path":"/s/Audio Files/Door.wav"}]}]})";

class PtslRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ptsl_endpoint(server_.endpoint());
    source_ = dir_.path() / "Door.wav";
    af::write_pcm16_wav(source_, 4800, 2, 48000);
    session_.pid = 100;
    session_.running = true;
    session_.audio_dir = (dir_.path() / "Film/Audio Files").string();
    server_.script(3, {.body = track_list("TF_Stereo")});
    server_.script(123, {.body = std::string(kImported)});
    server_.script(82, {.body = R"({"in_time":"1000","out_time":"49000"})"});
  }
  void TearDown() override { set_ptsl_endpoint(std::nullopt); }

  RouteResult run(PtslImportRequest request) {
    if (request.source_path.empty()) request.source_path = " " + source_.string() + "\n";
    return import_via_ptsl(request, session_);
  }
  json spot_body() const {
    const auto spots = server_.requests_of(124);
    return spots.empty() ? json() : json::parse(spots.back().body);
  }
  fs::path temp_folder() const { return path_utils::quillmar_temp_subdir(ptsl_client::kPtslImportTempFolder); }

  ScopedHome home_;
  TempDir dir_;
  PtslFakeServer server_;
  fs::path source_;
  ProToolsSessionDto session_;
};

TEST_F(PtslRoute, ABatchFileGoesToItsPositionWithoutReadingTheSelection) {
  auto result = run({.start_sample = 48000, .operation_id = "op-7"});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->message, "导入成功");
  EXPECT_EQ(result->source_path, source_.string());
  EXPECT_EQ(result->imported_path, "/s/Audio Files/Door.wav");
  EXPECT_EQ(result->total_frames, 4800);
  EXPECT_EQ(result->sample_rate, 48000u);
  EXPECT_TRUE(server_.requests_of(82).empty());
  EXPECT_TRUE(server_.requests_of(127).empty());
  EXPECT_EQ(spot_body(), ptsl_client::spot_clips_body({"c1"}, "Door FX", 48000));
  EXPECT_EQ(server_.requests_of(124)[0].session_id, "fake-session-1");

  const auto prepare = daw_import_events("daw_import.prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(quillmar::testing::event_keys(prepare[0]),
            (std::vector<std::string>{"backend", "temporary_count", "converted", "source_region_present",
                                      "channel_count", "operation_id"}));
  EXPECT_EQ(event_field(prepare[0], "converted"), "false");
  EXPECT_EQ(event_field(prepare[0], "operation_id"), "op-7");
  const auto connected = daw_import_events("ptspot1.connect.success");
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(event_field(connected[0], "api_revision"), "2025");
  const auto cleanup = daw_import_events("daw_import.cleanup");
  ASSERT_EQ(cleanup.size(), 1u);
  EXPECT_EQ(event_field(cleanup[0], "requested_count"), "0");
}

TEST_F(PtslRoute, ASingleFileIsCutToTheSelectionOnMonoAndStereoTracks) {
  server_.script(127, {.body = R"({"clip_list":[{"clip_ids":["k1","k2"]}]})"});
  for (const auto& [format, stem] : {std::pair{"TF_Stereo", "SFormat_Stereo"}, std::pair{"TF_Mono", "SFormat_Mono"}}) {
    server_.script(3, {.body = track_list(format)});
    auto result = run({.start_sample = 0});
    ASSERT_TRUE(result) << result.error().message;
    const json crop = json::parse(server_.requests_of(127).back().body);
    EXPECT_EQ(crop["clip_list"][0]["channel_format"], stem);
    EXPECT_EQ(crop["clip_list"][0]["name"], "Door");
    EXPECT_EQ(spot_body(), ptsl_client::spot_clips_body({"k1", "k2"}, "Door FX", 1000));
  }
  EXPECT_EQ(server_.requests_of(82).size(), 2u);
}

TEST_F(PtslRoute, TheWholeClipWhenNoCropCanBeMade) {
  struct Case {
    std::string name;
    std::string track_format;
    std::string selection;
    std::string import_answer;
    std::optional<PtslFakeAnswer> crop;
    std::size_t crops_sent;
  };
  const std::vector<Case> cases = {
      {"no clip id from the crop", "TF_Stereo", R"({"in_time":"10","out_time":"20"})", std::string(kImported),
       PtslFakeAnswer{.body = R"({"clip_list":[]})"}, 1},
      {"the crop fails", "TF_Stereo", R"({"in_time":"10","out_time":"20"})", std::string(kImported),
       PtslFakeAnswer{.errors = R"({"errors":[{"command_error_message":"no"}]})"}, 1},
      {"no file id", "TF_Stereo", R"({"in_time":"10","out_time":"20"})", R"({"clip_id_list":["c1"]})", std::nullopt,
       0},
      {"an empty selection", "TF_Stereo", R"({"in_time":"10","out_time":"10"})", std::string(kImported),
       std::nullopt, 0},
      {"a six-channel track", "TF_5_1", R"({"in_time":"10","out_time":"20"})", std::string(kImported), std::nullopt,
       0},
  };
  for (const auto& c : cases) {
    PtslFakeServer server;
    set_ptsl_endpoint(server.endpoint());
    server.script(3, {.body = track_list(c.track_format)});
    server.script(82, {.body = c.selection});
    server.script(123, {.body = c.import_answer});
    if (c.crop) server.script(127, *c.crop);
    auto result = run({});
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(server.requests_of(127).size(), c.crops_sent) << c.name;
    ASSERT_EQ(server.requests_of(124).size(), 1u) << c.name;
    EXPECT_EQ(json::parse(server.requests_of(124)[0].body), ptsl_client::spot_clips_body({"c1"}, "Door FX", 10))
        << c.name;
  }
}

TEST_F(PtslRoute, RegionAndChannelsArePreparedAndCleanedUp) {
  auto result = run({.start_sample = 5, .region = PtslSourceRegionDto{0.01, 0.05}, .channel_indices = {{1, 1, 900}}});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->source_path, source_.string());
  const auto prepare = daw_import_events("daw_import.prepare");
  ASSERT_EQ(prepare.size(), 1u);
  EXPECT_EQ(event_field(prepare[0], "temporary_count"), "2");
  EXPECT_EQ(event_field(prepare[0], "converted"), "true");
  EXPECT_EQ(event_field(prepare[0], "source_region_present"), "true");
  EXPECT_EQ(event_field(prepare[0], "channel_count"), "1");
  EXPECT_EQ(event_field(daw_import_events("daw_import.cleanup")[0], "cleaned_count"), "2");
  // The mono region was fitted to the stereo track in the same folder; nothing is left.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(temp_folder(), ec));
}

TEST_F(PtslRoute, FailuresBeforeAndAfterTheSessionChanges) {
  server_.script(124, {.errors = R"({"errors":[{"command_error_message":"track gone"}]})"});
  auto spot_failed = run({.start_sample = 9});
  ASSERT_FALSE(spot_failed);
  EXPECT_EQ(spot_failed.error().message, "PTSL command 124: track gone");
  EXPECT_TRUE(spot_failed.error().session_changed);
  EXPECT_EQ(daw_import_events("daw_import.cleanup").size(), 1u);

  server_.script(3, {.body = R"({"track_list":[]})"});
  auto no_track = run({.start_sample = 9});
  ASSERT_FALSE(no_track);
  EXPECT_FALSE(no_track.error().session_changed);

  session_.running = false;
  const auto sent = server_.requests().size();
  auto not_running = run({});
  ASSERT_FALSE(not_running);
  EXPECT_FALSE(not_running.error().session_changed);
  EXPECT_EQ(server_.requests().size(), sent);

  session_.running = true;
  server_.stop();
  auto unreachable = run({});
  ASSERT_FALSE(unreachable);
  EXPECT_FALSE(unreachable.error().session_changed);
  EXPECT_EQ(daw_import_events("ptspot1.connect.error").size(), 1u);
  EXPECT_EQ(daw_import_events("daw_import.cleanup").size(), 2u);
}

TEST_F(PtslRoute, TheSelectedTrackProbeAndTheTimelineBase) {
  server_.script(3, {.body = track_list("TF_Mono")});
  EXPECT_EQ(probe_selected_track_channels(session_), 1u);
  ProToolsSessionDto stopped;
  EXPECT_EQ(probe_selected_track_channels(stopped), std::nullopt);

  protools_commands::set_protools_session_detector([this] { return session_; });
  protools_commands::protools_session_cache().write(session_);
  server_.script(35, {.body = R"({"sample_rate":"SRate_96000"})"});
  EXPECT_EQ(get_ptsl_timeline_base(), (PtslTimelineBase{1000, 96000u, std::nullopt}));
  server_.script(35, {.errors = R"({"errors":[{"command_error_message":"no"}]})"});
  EXPECT_EQ(get_ptsl_timeline_base(), (PtslTimelineBase{1000, std::nullopt, std::nullopt}));
  EXPECT_EQ(json::parse(server_.requests_of(35)[0].body), json::object());
  server_.script(82, {.errors = R"({"errors":[{"command_error_message":"none"}]})"});
  EXPECT_EQ(get_ptsl_timeline_base().in_point, 0);
  protools_commands::set_protools_session_detector({});
  protools_commands::protools_session_cache().write(ProToolsSessionDto{});
}

}  // namespace
}  // namespace quillmar::ptsl_commands
