// The video editors' import tasks on real files in a scoped home, with a socket panel
// answering the real bridge.
#include "core/daw_bridges/nle_import.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/audio/transfer_conversion.h"
#include "core/audio/wav_writer.h"
#include "core/runtime/path_utils.h"
#include "tests/support/nle_bridge_client.h"
#include "tests/support/test_env.h"

namespace quillmar::nle_commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::nle::PanelStandIn;

// Writes frames * channels interleaved samples of constant 0.25 at 48 kHz, so 96000 frames last 2
// seconds whatever the channel count. The ASSERT leaves only this helper: after a failed write the
// calling test goes on without its file.
void write_tone(const fs::path& path, std::size_t frames, std::uint16_t channels = 2) {
  fs::create_directories(path.parent_path());
  std::vector<float> samples(frames * channels, 0.25f);
  ASSERT_TRUE(audio_convert::write_wav(path, samples, 48000, channels));
}

// Gives each test its own home with a 2 second stereo source in it. The sources lie under Library,
// apart from the temp and transfer folders where the results are looked for.
class NleImport : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = home_.home() / "Library" / "Tone.wav";
    write_tone(source_, 96000);
  }
  // Port 0 leaves the choice of a free port to the system. The bridge is started before it is
  // returned because the tests hand bound_port() and the token straight to a panel.
  std::shared_ptr<PremiereBridge> bridge(BridgeHost host) {
    auto b = PremiereBridge::for_host(host, 0);
    b->start();
    return b;
  }
  testing::ScopedHome home_;
  fs::path source_;
};

TEST_F(NleImport, RefusesWhatIsNotAnAudioFile) {
  testing::write_file(home_.home() / "notes.txt", "x");
  // A folder and a missing path share one text; a file that exists but is not audio gets the
  // other.
  const std::pair<fs::path, std::string_view> cases[] = {{home_.home(), NLE_INVALID_SOURCE},
                                                         {home_.home() / "missing.wav", NLE_INVALID_SOURCE},
                                                         {home_.home() / "notes.txt", NLE_UNSUPPORTED_SOURCE}};
  for (const auto& [path, text] : cases) {
    auto prepared = prepare_nle_audio(path.native(), {}, std::nullopt, std::nullopt);
    // Stops here on an unexpected success, since error() below may be read only from a failed
    // result.
    ASSERT_FALSE(prepared) << path;
    EXPECT_EQ(prepared.error(), text);
  }
}

TEST_F(NleImport, AbsentOptionsConvertTheWholeFileAndStageIt) {
  // The blanks around the path must be trimmed before the file is looked up, as no file has that
  // padded name.
  auto prepared = prepare_nle_audio(" " + source_.native() + " ", {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error();
  // Without a region nothing is rendered, so this stays empty; RegionRendersOnlyItsPart covers the
  // other case.
  EXPECT_EQ(prepared->rendered_path, "");
  EXPECT_EQ(prepared->total_frames, 96000u);
  EXPECT_EQ(prepared->sample_rate, 48000u);
  const fs::path imported(prepared->imported_path);
  EXPECT_EQ(imported.filename(), "Tone.wav");
  EXPECT_FALSE(daw_export::is_quillmar_temp_path(imported));  // staged out of the temp folder
  // Both fields name the staged file; the conversion's own output in the temp folder is not
  // reported to the caller, though the check after this shows that it is still there.
  EXPECT_EQ(prepared->converted_path, prepared->imported_path);
  EXPECT_TRUE(fs::exists(path_utils::quillmar_temp_subdir("quillmar_nle_import") / "Tone.wav"));
  EXPECT_EQ(audio_file_utils::audio_frame_info(imported)->channels, 2u);
}

TEST_F(NleImport, RegionRendersOnlyItsPart) {
  NleImportOptionsDto options;
  // From 0.5 s to 1.5 s is 1 second, which at 48000 Hz gives the 48000 frames expected below, half
  // of the source.
  options.region = NleRegionDto{0.5, 1.5};
  auto prepared = prepare_nle_audio(source_.native(), options, std::nullopt, std::nullopt);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_NE(prepared->rendered_path, "");
  EXPECT_EQ(prepared->total_frames, 48000u);
}

TEST_F(NleImport, BlankStemGetsTheDefaultNameThenItsNumberedVariant) {
  // The stem of this name is a dot between two blanks, which leaves nothing usable as a file name,
  // so the default name has to step in.
  const fs::path blank = home_.home() / "Library" / " . .wav";
  write_tone(blank, 4800);
  auto first = prepare_nle_audio(blank.native(), {}, std::nullopt, std::nullopt);
  // The same source a second time must not overwrite the first result: the cache and the staging
  // folder both keep the plain name and add one ending in 2.
  auto second = prepare_nle_audio(blank.native(), {}, std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const fs::path cache = path_utils::quillmar_temp_subdir("quillmar_nle_import");
  EXPECT_TRUE(fs::exists(cache / "Quillmar Audio.wav"));
  EXPECT_TRUE(fs::exists(cache / "Quillmar Audio 2.wav"));
  EXPECT_EQ(fs::path(first->imported_path).filename(), "Quillmar Audio.wav");
  EXPECT_EQ(fs::path(second->imported_path).filename(), "Quillmar Audio 2.wav");
}

TEST_F(NleImport, ExportSettingsRewriteAndStageIntoTheTransferPath) {
  daw_export::DawExportSettingsDto settings;
  // Only the bit depth and the folder are set here, yet the expected name also carries 48000Hz,
  // which is the source's own rate.
  settings.bit_depth = 16;
  settings.transfer_path = (home_.home() / "Out").native();
  auto prepared = prepare_nle_audio(source_.native(), {}, std::nullopt, settings);
  ASSERT_TRUE(prepared) << prepared.error();
  const fs::path imported(prepared->imported_path);
  // With a transfer path the file is staged directly in that folder, with no subfolder of its own.
  EXPECT_EQ(imported.parent_path(), home_.home() / "Out");
  EXPECT_EQ(imported.filename(), "Tone_48000Hz_16bit.wav");
  EXPECT_EQ(prepared->converted_path, prepared->imported_path);
}

TEST_F(NleImport, WavWithoutFramesIsRefused) {
  // A 48 kHz stereo 16-bit header whose data chunk is empty.
  std::string wav = "RIFF";
  // Appends the lowest byte first, as RIFF wants its numbers: 48000 is 0xBB80 and becomes 80 BB 00
  // 00. The cast keeps just the low byte of each shifted value.
  const auto le32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>(v >> (8 * i))); };
  const auto le16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) wav.push_back(static_cast<char>(v >> (8 * i))); };
  // The RIFF size counts what follows it: 4 bytes of WAVE, 8 + 16 of the fmt chunk and 8 of the
  // data chunk's header make 36, with no sample bytes to add.
  le32(36);
  wav += "WAVEfmt ";
  le32(16);
  le16(1);
  le16(2);
  le32(48000);
  // Bytes per second: 48000 frames of 4 bytes, that is 2 channels of 2 bytes each. The block size
  // of 4 written next has to agree with it.
  le32(48000 * 4);
  le16(4);
  le16(16);
  wav += "data";
  le32(0);
  const fs::path empty = home_.home() / "Library" / "Empty.wav";
  testing::write_file(empty, wav);
  auto prepared = prepare_nle_audio(empty.native(), {}, std::nullopt, std::nullopt);
  ASSERT_FALSE(prepared);
  // The conversion already finds nothing to write; a staged file without frames would get
  // NLE_NO_FRAME_INFO.
  EXPECT_TRUE(prepared.error().starts_with("转换为 NLE 兼容 WAV 失败：")) << prepared.error();
}

TEST_F(NleImport, PremiereRequestCarriesDurationPositionAndTrack) {
  auto b = bridge(BridgeHost::Premiere);
  PanelStandIn panel(b->bound_port(), b->token(), [](const json&) {
    return json{{"ok", true}, {"sequence_name", "Seq"}, {"start_ticks", "10"}, {"end_ticks", "20"}};
  });
  // Pairs of the track given and the track sent: 0 is left out of the request just like an absent
  // track, while 2 goes through unchanged.
  const std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> tracks[] = {
      {0u, std::nullopt}, {2u, 2u}, {std::nullopt, std::nullopt}};
  for (const auto& [given, sent] : tracks) {
    NleImportOptionsDto options;
    options.resolve_track_index = given;
    options.position_ticks = "254016000000";
    auto imported = import_to_premiere({options, source_.native(), std::nullopt, b, std::nullopt});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->message, "已导入 Premiere Pro 时间线。");
    EXPECT_EQ(imported->timeline_name, "Seq");
    EXPECT_EQ(imported->end_ticks, "20");
    // The panel collects the requests of all three rounds, so the last one belongs to this round.
    const json request = panel.requests().back();
    // 96000 frames / 48000 Hz = 2.0 seconds, taken from the prepared file.
    EXPECT_EQ(request["duration_seconds"], 2.0);
    EXPECT_EQ(request["position_ticks"], "254016000000");
    EXPECT_EQ(request["file"], imported->imported_path);
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(request["request_id"].get<std::string>().size(), 36u);
    EXPECT_FALSE(request.contains("start_sample"));
    EXPECT_EQ(request.contains("track_index"), sent.has_value());
    // The request is a const json, where operator[] must not be used on a key that is absent, so
    // the value is read only when one is expected.
    if (sent) {
      EXPECT_EQ(request["track_index"], *sent);
    }
  }
}

TEST_F(NleImport, AuditionStartSampleAndSessionFolder) {
  auto b = bridge(BridgeHost::Audition);
  PanelStandIn panel(b->bound_port(), b->token(), [](const json&) { return json{{"ok", true}}; });
  const fs::path session = home_.home() / "S";
  // The ping tells the bridge the open session's folder and has to come before the imports. That
  // folder then wins over the transfer path set below: the files land in its Conformed Files
  // subfolder and not in Elsewhere.
  ASSERT_EQ(panel.ping({{"audio_dir", session.native()}}), 200);
  daw_export::DawExportSettingsDto settings;
  settings.transfer_path = (home_.home() / "Elsewhere").native();
  // Positions that are negative, not a number or absent do not fail the import; the request just
  // goes out without a start sample.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
      {"48000", 48000}, {"-5", std::nullopt}, {"abc", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [ticks, start] : cases) {
    NleImportOptionsDto options;
    options.position_ticks = ticks;
    auto imported = import_to_audition({options, source_.native(), settings, b, std::nullopt});
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->message, "已导入 Adobe Audition 时间线。");
    EXPECT_EQ(fs::path(imported->imported_path).parent_path(), session / "Conformed Files");
    const json request = panel.requests().back();
    EXPECT_EQ(request.contains("start_sample"), start.has_value());
    if (start) {
      EXPECT_EQ(request["start_sample"], *start);
      // The position is sent as the text of the parsed number, so both members of the request
      // agree.
      EXPECT_EQ(request["position_ticks"], std::to_string(*start));
    } else {
      // The key is present with a null value here, unlike start_sample, which is left out
      // altogether.
      EXPECT_TRUE(request["position_ticks"].is_null());
    }
    EXPECT_FALSE(request.contains("track_index"));
  }
}

TEST(NleImportStartSample, Table) {
  // The whole text has to be a number that is not negative: a leading plus is accepted, while a
  // blank in the middle makes "4 8" fail instead of giving 4. The 20 digit value exceeds the int64
  // maximum of 9223372036854775807 and yields nothing instead of wrapping.
  const std::pair<std::optional<std::string>, std::optional<std::int64_t>> cases[] = {
      {"48000", 48000}, {"+7", 7}, {"0", 0}, {"-5", std::nullopt}, {"4 8", std::nullopt},
      {"", std::nullopt}, {"99999999999999999999", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& [text, start] : cases) EXPECT_EQ(audition_start_sample(text), start) << text.value_or("none");
}

TEST(NleImportAnswer, PanelAnswersBecomeRecordsOrTexts) {
  PreparedNleAudio prepared{"/s.wav", "", "/c.wav", "/c.wav", 96000, 48000};
  // An error that is set means the answer must become that text; without one a record with the
  // given message is expected.
  struct Case {
    PremiereBridgeResponse answer;
    std::optional<std::string> error;
    std::string message;
  };
  // The order of choice for a failure is the panel's error, then its message, then the caller's
  // failure text. A success takes the panel's message or else the caller's success text. Members
  // left out of an answer keep their defaults.
  const Case cases[] = {
      {{"i", false, "M", "E"}, "E", ""},
      {{"i", false, "M"}, "M", ""},
      {{"i", false}, "Premiere companion 返回失败。", ""},
      {{"i", true}, std::nullopt, "已导入 Premiere Pro 时间线。"},
      {{"i", true, "Done"}, std::nullopt, "Done"},
  };
  for (const auto& c : cases) {
    auto record = nle_import_answer(prepared, c.answer, "已导入 Premiere Pro 时间线。", "Premiere companion 返回失败。");
    ASSERT_EQ(record.has_value(), !c.error);
    if (c.error) {
      EXPECT_EQ(record.error(), *c.error);
    } else {
      EXPECT_EQ(record->message, c.message);
      EXPECT_EQ(record->total_frames, 96000);
      EXPECT_EQ(record->converted_path, "/c.wav");
    }
  }
  // The overload for Resolve takes no texts from the caller and supplies its own for both
  // outcomes.
  ResolveCompanionResponse resolve;
  resolve.ok = false;
  EXPECT_EQ(nle_import_answer(prepared, resolve).error(), "Resolve companion 返回失败。");
  resolve.ok = true;
  resolve.timeline_name = "T";
  auto placed = nle_import_answer(prepared, resolve);
  ASSERT_TRUE(placed);
  EXPECT_EQ(placed->message, "已导入 DaVinci Resolve 时间线。");
  EXPECT_EQ(placed->timeline_name, "T");
  // Nothing set end ticks on this answer, so the record's field stays empty.
  EXPECT_EQ(placed->end_ticks, "");
}

}  // namespace
}  // namespace quillmar::nle_commands
