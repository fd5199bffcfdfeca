/*
 * Checks how JSON from the service becomes tracks, widths, rates and selections, and how requests
 * are built, first with plain tables and then through a connected client. The table tests call
 * free functions and need no server. The fixture tests script an answer for a command number,
 * connect, make the call, and compare the result with the requests the fake server recorded.
 * Command tests build on the table tests: they compare sent bodies with the same builders whose
 * exact text is pinned here.
 */
#include "core/ptsl_client/ptsl_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/ptsl_client/ptsl_client.h"
#include "tests/support/app_event_log.h"
#include "tests/support/ptsl_fake_server.h"
#include "tests/support/test_env.h"

namespace quillmar::ptsl_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_field;
using quillmar::testing::event_keys;
using quillmar::testing::PtslFakeServer;
using quillmar::testing::ScopedHome;

// The type is trimmed and compared without regard to case once its prefixes are gone. A track
// without a type counts as audio, which is why untyped tracks in the later tests can be chosen as
// audio tracks. A numeric type must be the integer 2; the JSON number 2.0 parses as a float and is
// refused.
TEST(PtslTracks, WhatCountsAsAnAudioTrack) {
  struct Case {
    std::string track;
    bool audio;
  };
  const Case cases[] = {
      {R"({})", true},
      {R"({"type":"audio"})", true},
      {R"({"type":" AudioTrack "})", true},
      {R"({"type":"TT_Audio"})", true},
      {R"({"type":"TType_AUDIO"})", true},
      {R"({"type":"TT_TT_TType_audiotrack"})", true},
      {R"({"type":"TType_TT_Audio"})", false},  // "TT_" is removed before "TType_", not after
      {R"({"type":"TT_Midi"})", false},
      {R"({"type":2})", true},
      {R"({"type":3})", false},
      {R"({"type":2.0})", false},
      {R"({"type":null})", false},
      {R"({"type":true})", false},
      {R"({"type":["audio"]})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(track_is_audio(json::parse(c.track)), c.audio) << c.track;
}

TEST(PtslTracks, FormatsGiveChannelCounts) {
  struct Case {
    std::string format;  // the JSON value of "format"
    std::optional<std::uint32_t> channels;
  };
  // Text is trimmed before its prefixes are removed, but names stay case-sensitive. Text that is
  // no name is then read as a numeric code, not as a width: "+7" is code 7 and gives 6 channels.
  // That reading uses the untrimmed text, so " 2" fails although "2" works. Codes are not
  // contiguous: 34 and 36 are known, 35 is not.
  const Case cases[] = {
      {R"("Stereo")", 2},
      {R"("TF_Stereo")", 2},
      {R"("TFormat_Stereo")", 2},
      {R"("  TF_Stereo ")", 2},
      {R"("TF_TF_TFormat_Mono")", 1},
      {R"("stereo")", std::nullopt},
      {R"("TF_5_1")", 6},
      {R"("7_1_SDDS")", 8},
      {R"("9_1_6")", 16},
      {R"("7thOrderAmbisonics")", 64},
      {R"("2")", 2},
      {R"(" 2")", std::nullopt},
      {R"("+7")", 6},
      {R"("35")", std::nullopt},
      {R"("2ch")", std::nullopt},
      {"1", 1},
      {"5", 4},
      {"12", 6},
      {"34", 64},
      {"35", std::nullopt},
      {"36", 3},
      {"37", std::nullopt},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"2.0", std::nullopt},
      {"null", std::nullopt},
      {"[2]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(track_channel_count(json{{"format", json::parse(c.format)}}), c.channels) << c.format;
  }
  // A missing format key gives no width, the same result as an explicit null.
  EXPECT_EQ(track_channel_count(json::object()), std::nullopt);
}

TEST(PtslSampleRate, NamesDigitsAndIntegers) {
  struct Case {
    std::string value;
    std::optional<std::uint32_t> rate;
  };
  // Text may carry spaces, a plus sign and one kind of prefix; mixing the two prefixes fails in
  // either order. The result must fit 32 bits, so 4294967295 is accepted and 4294967296 yields
  // nothing instead of wrapping to 0.
  const Case cases[] = {
      {R"("48000")", 48000},       {R"("SR_48000")", 48000},     {R"("SRate_96000")", 96000},
      {R"(" +44100 ")", 44100},    {R"("SRate_SR_48000")", std::nullopt}, {R"("SR_SRate_48000")", std::nullopt},
      {R"("-48000")", std::nullopt}, {R"("48000Hz")", std::nullopt}, {R"("48000.5")", std::nullopt},
      {R"("4294967296")", std::nullopt}, {R"("")", std::nullopt},  {"48000", 48000},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"-1", std::nullopt},
      {"48000.0", std::nullopt},   {"null", std::nullopt},       {"true", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_sample_rate(json::parse(c.value)), c.rate) << c.value;
}

TEST(PtslSelection, TimesAndTheirFallBacks) {
  struct Case {
    std::string body;
    TimelineSelection selection;
  };
  // An in time that cannot be read falls back to the pre-roll start, so 1.5 with "+12" gives 12.
  // The out time has no such fall-back and becomes 0. The snake_case key wins by being present,
  // even when null: inTime "8" is then ignored.
  const Case cases[] = {
      {R"({"in_time":"48000","out_time":"96000"})", {48000, 96000}},
      {R"({"inTime":100,"outTime":" 200 "})", {100, 200}},
      {R"({"in_time":"-5","pre_roll_start_time":"10"})", {0, 0}},  // negative: 0, no fall-back
      {R"({"in_time":"1.5","pre_roll_start_time":"10"})", {10, 0}},
      {R"({"in_time":1.5,"preRollStartTime":"+12"})", {12, 0}},
      {R"({"pre_roll_start_time":"x"})", {0, 0}},
      {R"({"in_time":"7","out_time":"9x"})", {7, 0}},
      {R"({"in_time":null,"inTime":"8"})", {0, 0}},
      {R"({"out_time":"-3"})", {0, 0}},
      {"null", {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(TimelineSelection::from_body(json::parse(c.body)), c.selection) << c.body;
}

// The first pass wants an audio track with a name and a known width; the second takes the first
// track with a known width, whatever its type or name. The chosen name is returned with its
// spaces, as " Fx 2 " shows.
TEST(PtslSelectedTrack, TheFirstAudioTrackElseTheFirstWithAWidth) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<SelectedTrack> track;
  };
  const Case cases[] = {
      {"an aux before the audio track is passed over",
       R"({"track_list":[{"name":"FX","type":"TT_Aux","format":"TF_Stereo"},{"name":"Dx","type":"TT_Audio","format":"TF_Mono"}]})",
       SelectedTrack{"Dx", 1}},
      {"only the aux has a known width",
       R"({"track_list":[{"name":"FX","type":"TT_Aux","format":"TF_Stereo"},{"name":"Dx","format":"odd"}]})",
       SelectedTrack{"FX", 2}},
      {"a nameless audio track loses to a named one",
       R"({"trackList":[{"format":"TF_5_1"},{"name":" Fx 2 ","format":"Quad"}]})",
       SelectedTrack{" Fx 2 ", 4}},
      {"a nameless track on the second pass", R"({"track_list":[{"type":"TT_Aux","format":2}]})",
       SelectedTrack{"", 2}},
      {"no width anywhere", R"({"track_list":[{"name":"A"}]})", std::nullopt},
      {"no list", R"({"track_list":{}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_selected_track(json::parse(c.body)), c.track) << c.name;

  json many = json::object();
  many["track_list"] = json::array();
  // These fillers have no format, so neither pass can pick them, while the late track would win
  // the first pass if it were reached. The bound equals the limit of 64 in the request body.
  for (int i = 0; i < 64; ++i) many["track_list"].push_back({{"name", "Midi"}, {"type", "TT_Midi"}});
  many["track_list"].push_back({{"name", "Late"}, {"format", "TF_Stereo"}});
  EXPECT_EQ(choose_selected_track(many), std::nullopt);  // the 65th track is never considered
}

// Comparing dumped text is stable because nlohmann::json keeps object keys sorted by default. It
// also pins the position as a JSON string instead of a number. A negative position is sent as "0".
TEST(PtslSession, RequestBodies) {
  EXPECT_EQ(spot_clips_body({"c1", "c2"}, "Dx 1", 48000).dump(),
            R"({"dst_location_data":{"location":{"location":"48000","time_type":"TLType_Samples"},)"
            R"("location_type":"SLType_Start"},"dst_track_name":"Dx 1","src_clips":["c1","c2"]})");
  EXPECT_EQ(spot_clips_body({}, "T", -5)["dst_location_data"]["location"]["location"], "0");
  EXPECT_EQ(selected_tracks_body().dump(),
            R"({"is_filter_list_additive":false,"pagination_request":{"limit":64,"offset":0},)"
            R"("track_filter_list":[{"filter":"TLFilter_Selected","is_inverted":false}]})");
  EXPECT_EQ(timeline_selection_body().dump(), R"({"location_type":"TLType_Samples"})");
}

// Each test gets its own home and server. Members are built in declaration order and destroyed in
// reverse, so the home exists before the server starts and outlasts it.
class PtslSessionCommands : public ::testing::Test {
 protected:
  PtslClient connect() {
    auto client = PtslClient::connect_once(5s, 10s, server_.endpoint());
    // ASSERT_TRUE cannot be used here because it needs a function returning void.
    EXPECT_TRUE(client) << client.error().display();
    return std::move(*client);
  }
  ScopedHome home_;
  PtslFakeServer server_;
};

TEST_F(PtslSessionCommands, SpotSendsTheClipsTrackAndPosition) {
  PtslClient client = connect();
  ASSERT_TRUE(client.spot_clips_by_id({"c1"}, "Dx", -20));
  const auto sent = server_.requests_of(124);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::parse(sent[0].body), spot_clips_body({"c1"}, "Dx", 0));
  // Scripted after the first call so that this one meets the default answer. The entry has no
  // error type, so the error carries the substitute "PTSL_Error" along with the number of the
  // refused command.
  server_.script(124, {.errors = R"({"errors":[{"command_error_message":"track not found"}]})"});
  auto refused = client.spot_clips_by_id({"c1"}, "Nope", 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (PtslCommandError{"track not found", {"PTSL_Error"}, 124}));
}

TEST_F(PtslSessionCommands, SelectedTrackWithItsEventOrItsRefusal) {
  server_.script(3, {.body = R"({"track_list":[{"name":"Door FX","type":"TT_Audio","format":"TF_Stereo"}]})"});
  PtslClient client = connect();
  auto track = client.get_selected_track_info();
  ASSERT_TRUE(track) << track.error().display();
  EXPECT_EQ(*track, (SelectedTrack{"Door FX", 2}));
  EXPECT_EQ(json::parse(server_.requests_of(3)[0].body), selected_tracks_body());
  const auto events = daw_import_events("ptspot1.track.selected");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(event_keys(events[0]), (std::vector<std::string>{"track_name_hash", "channels"}));
  // The event holds a hash of the track name in place of the name itself.
  EXPECT_EQ(event_field(events[0], "track_name_hash"), diagnostic_log_commands::hash_sensitive_value("Door FX"));
  EXPECT_EQ(event_field(events[0], "channels"), "2");

  struct Case {
    std::string body;
    std::string error;
  };
  // The second and third bodies do yield a track with a width, but its name is blank or absent, so
  // the call refuses it with a different message than for an empty list. These refusals come from
  // the client, hence no error types and command 0.
  for (const Case& c : std::vector<Case>{
           {R"({"track_list":[]})", "Pro Tools 当前没有选中的音频轨，请先选择目标轨道。"},
           {R"({"track_list":[{"name":"  ","format":"TF_Mono"}]})", "Pro Tools 当前选中轨道没有名称，无法定位导入位置。"},
           {R"({"track_list":[{"type":"TT_Aux","format":"TF_Mono"}]})", "Pro Tools 当前选中轨道没有名称，无法定位导入位置。"},
       }) {
    server_.script(3, {.body = c.body});
    auto refused = client.get_selected_track_info();
    ASSERT_FALSE(refused) << c.body;
    EXPECT_EQ(refused.error(), (PtslCommandError{c.error, {}, 0}));
  }
  // Still the one event from the successful call: a refusal logs no selection.
  EXPECT_EQ(daw_import_events("ptspot1.track.selected").size(), 1u);
}

TEST_F(PtslSessionCommands, TimelineSelectionInSamples) {
  server_.script(82, {.body = R"({"in_time":"480","out_time":"960"})"});
  PtslClient client = connect();
  auto selection = client.read_timeline_selection();
  ASSERT_TRUE(selection) << selection.error().display();
  EXPECT_EQ(*selection, (TimelineSelection{480, 960}));
  EXPECT_EQ(server_.requests_of(82)[0].body, R"({"location_type":"TLType_Samples"})");
  // Status 14 is UNAVAILABLE in gRPC, which the client must report as a connection failure and not
  // as a refusal by the service.
  server_.script(82, {.status_code = 14, .status_message = "gone"});
  auto failed = client.read_timeline_selection();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_connection_failure());
}

TEST_F(PtslSessionCommands, SessionSampleRateThroughCommand35) {
  server_.script(35, {.body = R"({"sample_rate":"SR_48000"})"});
  PtslClient client = connect();
  auto response = client.send_command(kCommandSessionSampleRate, json::object(), 10s);
  ASSERT_TRUE(response) << response.error().display();
  // The generic command returns the body unconverted, so the caller has to pass the prefixed text
  // through the parser.
  EXPECT_EQ(parse_sample_rate(response->body["sample_rate"]), 48000u);
}

}  // namespace
}  // namespace quillmar::ptsl_client
