/*
 * Checks how an audio import into Pro Tools ends in a set of clip ids. The first tests cover the
 * parts: matching clip names to a file stem, searching a clip list, reading an import answer and
 * building request bodies. The fixture tests then run the whole path against a fake server
 * scripted by command number: 123 imports, first as a copy and then as a conversion, 2 is the
 * older import, and 125 lists clips when the import itself returned no clip ids. Answers must be
 * scripted before the call that uses them, and the recorded requests show which route was taken.
 */
#include "core/ptsl_client/ptsl_import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/ptsl_client/ptsl_client.h"
#include "tests/support/ptsl_fake_server.h"
#include "tests/support/test_env.h"

namespace quillmar::ptsl_client {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quillmar::testing::PtslFakeAnswer;
using quillmar::testing::PtslFakeServer;
using quillmar::testing::ScopedHome;
using Ids = std::vector<std::string>;

// After the stem a clip may carry one separator ("-", "_" or a space) with digits, then a dot with
// a channel name; "Door_02.R" has both. The match starts at the first character, so "BackDoor 02"
// fails, and nothing may follow, so "Door 02 take" fails.
TEST(PtslClipNames, AClipIsTheStemOrTheStemWithANumberingOrChannelSuffix) {
  struct Case {
    std::string clip;
    bool matches;
  };
  // Case counts in the stem but not in the channel suffix: "door" is refused while "Door.l" and
  // "Door-01.Lfe" pass. A channel letter needs the dot, so "Door S" and "Door_M" are taken for
  // other sounds.
  const Case cases[] = {
      {"Door", true},         {"Door-01", true},       {"Door_02", true},     {"Door 3", true},
      {"Door.L", true},       {"Door.Rs", true},       {"Door_02.R", true},   {"Door-01.Lfe", true},
      {"Door.l", true},       {"BackDoor 02", false},  {"Door_Slam", false},  {"Doors", false},
      {"door", false},        {"Door-", false},        {"Door--01", false},   {"Door 02 take", false},
      {"Door (1)", false},    {"Door S", false},       {"Door_M", false},     {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(clip_name_matches_stem(c.clip, "Door"), c.matches) << c.clip;
  // An empty stem is a prefix of all names, so it is refused outright.
  EXPECT_FALSE(clip_name_matches_stem("Door", ""));
}

TEST(PtslClipLookup, ByFileIdOrByName) {
  // The odd entries each have a purpose: c1 appears twice to test duplicates, c7 has a matching
  // full name behind a different root name, one id is a number, and the last entry has no id and
  // can never be returned.
  const json body = json::parse(R"({"clips":[
      {"clip_id":"c1","clip_root_name":"Door","source_file_id":"F1"},
      {"clip_id":"c2","clip_root_name":"Door-01","fileId":"F2"},
      {"clip_id":"c3","clip_root_name":"BackDoor 02","source_file_id":"F1"},
      {"clip_id":"c4","clipFullName":"Door_Slam"},
      {"clip_id":"c5","name":"Door.L"},
      {"clip_id":"c1","clip_root_name":"Door"},
      {"clipId":"c6","clip_root_name":"door"},
      {"clip_id":"c7","clip_root_name":"Other","clip_full_name":"Door"},
      {"clip_id":7,"clip_root_name":"Door"},
      {"clip_root_name":"Door"}
  ]})");
  struct Case {
    std::string name;
    std::string stem;
    Ids file_ids;
    Ids clips;
  };
  // With file ids given, names are ignored: F1 brings in c3, called "BackDoor 02", and F9 finds
  // nothing although "Door" would match by name. Ids are trimmed before comparing, and results
  // follow the order of the clip list, so asking for F2 then F1 still gives c1 first. By name, the
  // first name key present decides, which leaves c7 out.
  const Case cases[] = {
      {"by name, the root name first", "Door", {}, {"c1", "c2", "c5", "7"}},
      {"the stem trimmed", "  Door \t", {}, {"c1", "c2", "c5", "7"}},
      {"case matters", "DOOR", {}, {}},
      {"an empty stem matches nothing", " ", {}, {}},
      {"by file id, whatever the name", "Door", {" F1 "}, {"c1", "c3"}},
      {"any of the file ids", "", {"F2", "F1"}, {"c1", "c2", "c3"}},
      {"a file id no clip has", "Door", {"F9"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_clip_ids_by_name(body, c.stem, c.file_ids), c.clips) << c.name;
  // "clip_list" and "clipList" serve when "clips" holds no array.
  EXPECT_EQ(find_clip_ids_by_name(json::parse(R"({"clips":{},"clipList":[{"clip_id":"x","name":"Door"}]})"), "Door",
                                  {}),
            Ids{"x"});
}

TEST(PtslImportAnswer, ClipIdsFromEverySourceOnce) {
  struct Case {
    std::string name;
    std::string body;
    Ids clips;
  };
  // In the first case the destination gives d1 and the trimmed f1, the file's own f1 is then a
  // repeat, the body adds b1 but not d1 again, "clip_ids" adds b2, and "clips" adds only b3. Ids
  // in lists are trimmed and must be strings, whereas an id inside "clips" is kept as it stands,
  // even when empty.
  const Case cases[] = {
      {"destinations before the file's own, then the body's lists",
       R"({"file_list":[{"clip_id_list":["f1"],"destination_file_list":[{"clip_id_list":["d1"," f1 "]}]}],
           "clip_id_list":["b1","d1"],"clip_ids":["b2"],"clips":[{"clip_id":"b3"},{"clipId":"b2"}]})",
       {"d1", "f1", "b1", "b2", "b3"}},
      {"blank ids skipped in lists, an empty clip id kept",
       R"({"clip_id_list":["  ",""],"clips":[{"clip_id":""},{"clip_id":" x "}]})",
       {"", " x "}},
      {"a trimmed id in a list and an untrimmed one in clips differ",
       R"({"clip_ids":[" x "],"clips":[{"clip_id":" x "},{"clip_id":"x"}]})",
       {"x", " x "}},
      {"camelCase only when snake_case is missing",
       R"({"fileList":[{"clip_id_list":null,"clipIdList":["no"],"destinationFileList":[{"clipIdList":["yes"]}]}]})",
       {"yes"}},
      {"only strings count", R"({"clip_id_list":[1,true,"ok"]})", {"ok"}},
      {"no ids", R"({"anything":1})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(import_clip_ids(json::parse(c.body)), c.clips) << c.name;
}

TEST(PtslImportAnswer, FileIdsDestinationAndFailures) {
  const json body = json::parse(R"({"file_list":[
      {"file_id":" F1 ","destination_file_list":[{"clip_id_list":[]},{"filePath":"  /s/Audio Files/Door.wav "}]},
      {"fileId":"F2","destination_file_list":[{"file_path":"/s/other.wav"}]},
      {"file_id":"  "},
      {"file_id":" F1 "}]})");
  // File ids keep their padding here; the clip search trims them when it compares. The blank id
  // and the repeated one are dropped.
  EXPECT_EQ(import_file_ids(body), (Ids{" F1 ", "F2"}));
  // The first destination has no path key and is passed over, the next one's path is trimmed, and
  // the second file's path is never reached.
  EXPECT_EQ(import_destination_path(body), "/s/Audio Files/Door.wav");
  // The first destination with a path decides, even when its path is blank.
  EXPECT_EQ(import_destination_path(json::parse(
                R"({"file_list":[{"destination_file_list":[{"file_path":" "}]},{"destination_file_list":[{"file_path":"/x"}]}]})")),
            std::nullopt);
  EXPECT_EQ(import_destination_path(json::parse(R"({"file_list":[{}]})")), std::nullopt);

  // A failure without a path is reported as "unknown file" and one without a message gets a
  // default text, so even an empty entry yields a message and cannot pass for a success.
  EXPECT_EQ(import_failure_messages(json::parse(
                R"({"failure_list":[{"file_path":"/a.wav","failure_message":"bad"},{"failureMessage":"odd"},{}]})")),
            (Ids{"/a.wav: bad", "unknown file: odd", "unknown file: Pro Tools rejected the audio import"}));
  EXPECT_TRUE(import_failure_messages(json::parse(R"({"failureList":[]})")).empty());
}

TEST(PtslImportAnswer, RequestBodies) {
  // Key order in these dumps is alphabetical because the JSON library sorts object keys, so the
  // exact text can be compared.
  EXPECT_EQ(import_to_clip_list_body("/a/Door.wav", "AOperations_CopyAudio").dump(),
            R"({"audio_operations":"AOperations_CopyAudio","file_list":["/a/Door.wav"]})");
  EXPECT_EQ(legacy_import_body("/a/Door.wav").dump(),
            R"({"audio_data":{"audio_destination":"MDestination_ClipList","audio_location":"MLocation_None",)"
            R"("audio_operations":"AOperations_CopyAudio","file_list":["/a/Door.wav"]},"import_type":"IType_Audio"})");
  EXPECT_EQ(clip_list_body().dump(), R"({"pagination_request":{"limit":0,"offset":0}})");
}

// ---- The operations against the stand-in service ----------------------------------------

class PtslImport : public ::testing::Test {
 protected:
  // The 10-second request limit is generous so that ordinary cases do not time out on a slow
  // machine; the time-out test opens its own client with 1 second.
  PtslClient connect(Timeout request_timeout = 10s) {
    auto client = PtslClient::connect_once(5s, request_timeout, server_.endpoint());
    EXPECT_TRUE(client) << client.error().display();
    return std::move(*client);
  }
  // The "audio_operations" of every command 123 sent.
  Ids operations_sent() const {
    // Shows which import operations were tried and in what order, which is how the tests tell a
    // retry from a single attempt.
    Ids operations;
    for (const auto& request : server_.requests_of(123)) {
      operations.push_back(json::parse(request.body)["audio_operations"]);
    }
    return operations;
  }

  // Members are built in this order and destroyed in reverse, so the server starts and stops while
  // the scoped home is in place.
  ScopedHome home_;
  PtslFakeServer server_;
  // No test creates this file. The path is sent as text, and its stem "Door" is what clips are
  // matched against.
  const std::filesystem::path door_ = "/sessions/sfx/Door.wav";
  // The list is built so that the result reveals the lookup used: by the name "Door" it gives n1
  // and n2, by file id F1 it gives n1 and n3. n4 must turn up in neither.
  const std::string clips_ = R"({"clips":[{"clip_id":"n1","clip_root_name":"Door","source_file_id":"F1"},
                                          {"clip_id":"n2","clip_root_name":"Door-01"},
                                          {"clip_id":"n3","clip_root_name":"BackDoor 02","source_file_id":"F1"},
                                          {"clip_id":"n4","clip_root_name":"Door_Slam"}]})";
};

TEST_F(PtslImport, CopyThenConvertAndAFailureListBeatsClipIds) {
  // The first answer holds both a failure and a clip id. The failure wins, so "bad" is discarded
  // and the conversion is tried next.
  server_.script_sequence(123, {{.body = R"({"failure_list":[{"file_path":"/x","failure_message":"no"}],"clip_ids":["bad"]})"},
                                {.body = R"({"clip_ids":["c1"],"file_list":[{"file_id":"F1"}]})"}});
  PtslClient client = connect();
  auto set = client.resolve_import(door_);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(*set, (ImportedClipSet{{"c1"}, {"F1"}, std::nullopt}));
  EXPECT_EQ(operations_sent(), (Ids{"AOperations_CopyAudio", "AOperations_ConvertAudio"}));
  EXPECT_EQ(server_.requests_of(123)[0].body,
            R"({"audio_operations":"AOperations_CopyAudio","file_list":["/sessions/sfx/Door.wav"]})");
  // The second answer named its clip directly, so the clip list was not requested.
  EXPECT_TRUE(server_.requests_of(125).empty());
}

TEST_F(PtslImport, BothOperationsFailingLeaveTheLastError) {
  server_.script_sequence(123, {{.errors = R"({"errors":[{"command_error_message":"first"}]})"},
                                {.body = R"({"failure_list":[{"failure_message":"second"}]})"}});
  PtslClient client = connect();
  auto set = client.import_to_clip_list(door_);
  ASSERT_FALSE(set);
  // Only the conversion's failure survives; "first" from the copy is lost. A failure list becomes
  // an error that carries command id 123, as if the service had reported it.
  EXPECT_EQ(set.error(), (PtslCommandError{"unknown file: second", {}, 123}));
}

TEST_F(PtslImport, NoIdentifiersAtAllFallBackToTheOlderImport) {
  server_.script(123, {.body = R"({"file_list":[]})"});
  server_.script(125, {.body = clips_});
  PtslClient client = connect();
  auto direct = client.import_to_clip_list(door_);
  ASSERT_FALSE(direct);
  // The id is 0 because the service reported no failure: the client raised this error itself after
  // an answer without ids, so no command number is shown.
  EXPECT_EQ(direct.error(), (PtslCommandError{"PTSL ImportAudioToClipList 未返回 clip id。", {}, 0}));
  auto set = client.resolve_import(door_);
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_EQ(*set, (ImportedClipSet{{"n1", "n2"}, {}, std::nullopt}));
  // Both calls met the same empty answer, yet command 2 was sent once: import_to_clip_list only
  // reports the error, and resolve_import is what falls back to the older import.
  ASSERT_EQ(server_.requests_of(2).size(), 1u);
  EXPECT_EQ(json::parse(server_.requests_of(2)[0].body)["audio_data"]["file_list"], json::array({door_.string()}));
}

// After these answers the conversion is not tried, unlike after an ordinary failure: command 123
// must be seen exactly once. The clips then come from the older import followed by a search of the
// clip list by name.
TEST_F(PtslImport, ATimeOutOrUnsupportedCommandGoesStraightToCommandTwo) {
  struct Case {
    std::string name;
    PtslFakeAnswer answer;
  };
  // The time-out answer is delayed 10 seconds against a 1-second limit, so its id "late" must
  // never reach the result.
  const std::vector<Case> cases = {
      {"time-out", {.body = R"({"clip_ids":["late"]})", .delay = 10s}},
      {"unsupported", {.errors = R"({"errors":[{"command_error_type":"CEType_PT_UnsupportedCommand"}]})"}},
      {"garbled answer", {.body = "{"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server, so the request counts below start from zero.
    PtslFakeServer server;
    server.script(123, c.answer);
    server.script(125, {.body = clips_});
    auto client = PtslClient::connect_once(5s, 1s, server.endpoint());
    ASSERT_TRUE(client) << client.error().display();
    auto set = client->resolve_import(door_);
    ASSERT_TRUE(set) << set.error().display();
    EXPECT_EQ(set->clip_ids, (Ids{"n1", "n2"}));
    EXPECT_EQ(server.requests_of(123).size(), 1u);
    EXPECT_EQ(server.requests_of(2).size(), 1u);
  }
}

TEST_F(PtslImport, AFileIdFindsItsClipsWhateverTheirNames) {
  server_.script(123, {.body = R"({"file_list":[{"file_id":"F1"}]})"});
  server_.script(125, {.body = clips_});
  PtslClient client = connect();
  auto set = client.resolve_import(door_);
  ASSERT_TRUE(set) << set.error().display();
  // n3 is included although it is called "BackDoor 02", and n2 is left out although its name
  // matches, because a file id from the import replaces the name search.
  EXPECT_EQ(*set, (ImportedClipSet{{"n1", "n3"}, {"F1"}, std::nullopt}));
  ASSERT_EQ(server_.requests_of(125).size(), 1u);
  EXPECT_EQ(server_.requests_of(125)[0].body, R"({"pagination_request":{"limit":0,"offset":0}})");
}

TEST_F(PtslImport, ADestinationPathAloneLooksTheClipsUpByName) {
  server_.script(123,
                 {.body = R"({"file_list":[{"destination_file_list":[{"file_path":"/s/Audio Files/Door.wav"}]}]})"});
  server_.script(125, {.body = clips_});
  PtslClient client = connect();
  auto set = client.resolve_import(door_);
  ASSERT_TRUE(set) << set.error().display();
  // Without a clip id or a file id the name search is used, giving n1 and n2. The destination path
  // is still handed back with the result.
  EXPECT_EQ(*set, (ImportedClipSet{{"n1", "n2"}, {}, "/s/Audio Files/Door.wav"}));
}

TEST_F(PtslImport, NothingSafeToMatchIsOneError) {
  struct Case {
    std::string name;
    PtslFakeAnswer clip_list;
  };
  const std::vector<Case> cases = {
      {"no clip matches", {.body = R"({"clips":[{"clip_id":"z","clip_root_name":"BackDoor 02"}]})"}},
      {"the clip list fails", {.status_code = 13, .status_message = "boom"}},
  };
  // The rounds share one server, and scripting a command again replaces its earlier answer. A
  // search that finds nothing and a clip list that fails must look the same to the caller; the
  // "boom" status is not passed on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.script(123, {.body = R"({"file_list":[{"file_id":"F9"}]})"});
    server_.script(125, c.clip_list);
    PtslClient client = connect();
    auto set = client.resolve_import(door_);
    ASSERT_FALSE(set);
    // The name search is not used as a second chance when file id F9 finds nothing, since a clip
    // that merely has a similar name could belong to another sound.
    EXPECT_EQ(set.error(),
              (PtslCommandError{"Pro Tools 导入完成，但没有返回可安全匹配的音频片段编号。", {}, 0}));
  }
  // The older import failing as well gives the same error.
  server_.script(123, {.errors = R"({"errors":[{"command_error_type":"PT_UnsupportedCommand"}]})"});
  // Command 123 is reported as unsupported, which leads to command 2, and that fails too. The
  // caller sees the common message and not the "no" from the service.
  server_.script(2, {.errors = R"({"errors":[{"command_error_message":"no"}]})"});
  PtslClient client = connect();
  auto set = client.resolve_import(door_);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "Pro Tools 导入完成，但没有返回可安全匹配的音频片段编号。");
}

TEST_F(PtslImport, APathThatIsNotUtf8IsSentReplacedAndFoundOnlyByFileId) {
  // The byte 0xFF cannot occur in UTF-8 and JSON text must be UTF-8, so the path cannot be sent
  // unchanged.
  const std::filesystem::path odd = "/sessions/Do\xff" "or.wav";
  server_.script(123, {.body = "{}"});
  // This clip's name equals the stem after replacement. It must still be refused, because
  // different bad bytes all turn into the same replacement character and the match would prove
  // nothing.
  server_.script(125, {.body = R"({"clips":[{"clip_id":"q","name":"Do\ufffdor"}]})"});
  PtslClient client = connect();
  auto set = client.resolve_import(odd);
  ASSERT_FALSE(set);
  // The three bytes EF BF BD are the UTF-8 form of the replacement character U+FFFD, standing
  // where 0xFF was.
  EXPECT_EQ(json::parse(server_.requests_of(123)[0].body)["file_list"][0], "/sessions/Do\xef\xbf\xbdor.wav");

  // New answers take effect on the running server, so the same client can try again. A file id
  // does not depend on the name, so the clip is now found although the path is just as unreadable.
  server_.script(123, {.body = R"({"file_list":[{"file_id":"F7"}]})"});
  server_.script(125, {.body = R"({"clips":[{"clip_id":"q","source_file_id":"F7"}]})"});
  auto by_id = client.resolve_import(odd);
  ASSERT_TRUE(by_id) << by_id.error().display();
  EXPECT_EQ(by_id->clip_ids, Ids{"q"});
}

}  // namespace
}  // namespace quillmar::ptsl_client
