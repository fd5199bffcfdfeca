/*
 * Checks the helpers around an audio import: fitting a sound's channel count to a track, building
 * clip requests, reading created clip ids, naming clips, deleting temporary files and writing the
 * result as JSON. The channel tests write a real WAV file, pass it to
 * match_import_channels_to_track, then decode the output and compare it sample by sample with the
 * generated source. New files go to a temporary folder and are appended to a list the caller owns,
 * which is the kind of list cleanup_temp_paths later takes. The remaining tests work on plain
 * values and need no audio.
 */
#include "core/ptsl_client/ptsl_import_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/audio/decode.h"
#include "core/audio/wav_writer.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::ptsl_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quillmar::testing::ScopedHome;
using Paths = std::vector<fs::path>;

// Short enough that channels never overlap: the fall over 1000 frames is 999/65536, about 0.015,
// well under the 0.125 between neighbouring channels.
constexpr std::size_t kFrames = 1000;

// A sound whose channel c holds (c + 1) / 8 at frame 0 and falls by a step each frame, so
// channels and frames are told apart in the output.
std::vector<float> test_samples(std::uint16_t channels) {
  std::vector<float> samples;
  for (std::size_t frame = 0; frame < kFrames; ++frame) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      // Channel 0 starts at 0.125 and channel 1 at 0.25; six channels reach 0.75, still below full
      // scale. One frame's step is about 0.000015, larger than the 1e-6 tolerance used below, so
      // an output shifted by a single frame is noticed.
      samples.push_back(static_cast<float>(c + 1) / 8.0f - static_cast<float>(frame) / 65536.0f);
    }
  }
  return samples;
}

// Sources live in "sounds" under the scoped home and results in the import temp folder. GoogleTest
// builds a new fixture for each test, and the exact file names and counts below rely on that
// folder starting out empty.
class ChannelMatching : public ::testing::Test {
 protected:
  fs::path make_wav(const std::string& name, std::uint16_t channels) {
    const fs::path path = home_.home() / "sounds" / name;
    fs::create_directories(path.parent_path());
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
    // recorded here and the test goes on.
    EXPECT_TRUE(audio_convert::write_interleaved_f32_wav(path, test_samples(channels), 48000, channels));
    return path;
  }
  fs::path temp_folder() const { return path_utils::quillmar_temp_subdir(kPtslImportTempFolder); }
  std::size_t files_in_temp_folder() const {
    // The folder may not have been created yet, and directory_iterator throws on a missing path,
    // so that case counts as zero files.
    if (!fs::exists(temp_folder())) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(temp_folder()), fs::directory_iterator()));
  }
  // The decoded output, checked to be `expected_channels` wide and as long as the source.
  std::vector<float> decoded(const fs::path& path, std::uint16_t expected_channels) {
    auto audio = audio_convert::decode_to_f32_interleaved(path);
    EXPECT_TRUE(audio) << audio.error();
    // Returning an empty vector after a failed decode lets the callers' loops, which test
    // samples.empty(), stop before they index anything.
    if (!audio) return {};
    EXPECT_EQ(audio->channels, expected_channels);
    EXPECT_EQ(audio->samples.size(), kFrames * expected_channels);
    return std::vector<float>(audio->samples.begin(), audio->samples.end());
  }

  ScopedHome home_;
};

// Matching the same source twice must not overwrite the first result: the second file gets " 2"
// after the channel suffix, and both paths are added to temps in the order they were made.
TEST_F(ChannelMatching, MonoToStereoIsDuplicatedIntoANewFileEachTime) {
  const fs::path mono = make_wav("Door.wav", 1);
  Paths temps;
  ::testing::internal::CaptureStderr();
  auto first = match_import_channels_to_track(mono, 2, temps);
  // The captured text is collected before the first ASSERT, since an early return would leave
  // stderr captured for the tests that follow.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, temp_folder() / "Door_2ch.wav");
  // The line as written, route words masked (the folder's name among them).
  const std::string line = diagnostic_log_commands::sanitize_protools_log_labels(
      "[Quillmar][ptsl-import] matched channel upmix source=\"" + mono.string() + "\" output=\"" + first->string() +
      "\" source_channels=1 target_channels=2");
  EXPECT_NE(log.find(line), std::string::npos) << log;
  const auto samples = decoded(*first, 2);
  const auto source = test_samples(1);
  for (std::size_t frame = 0; frame < kFrames && !samples.empty(); ++frame) {
    // Writing to the WAV format rounds the samples, so the comparison with the source needs a
    // tolerance. The two output channels are copies of one value and must be exactly equal.
    ASSERT_NEAR(samples[frame * 2], source[frame], 1e-6) << frame;
    ASSERT_EQ(samples[frame * 2], samples[frame * 2 + 1]) << frame;
  }

  auto second = match_import_channels_to_track(mono, 2, temps);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, temp_folder() / "Door_2ch 2.wav");
  EXPECT_EQ(temps, (Paths{*first, *second}));
  EXPECT_EQ(files_in_temp_folder(), 2u);  // no staging file left behind
}

TEST_F(ChannelMatching, StereoToFourRepeatsLeftAndRight) {
  const fs::path stereo = make_wav("Pair.wav", 2);
  Paths temps;
  auto matched = match_import_channels_to_track(stereo, 4, temps);
  ASSERT_TRUE(matched) << matched.error();
  EXPECT_EQ(matched->filename(), "Pair_4ch.wav");
  const auto samples = decoded(*matched, 4);
  const auto source = test_samples(2);
  for (std::size_t frame = 0; frame < kFrames && !samples.empty(); ++frame) {
    // Output channels 0, 1, 2, 3 take source channels 0, 1, 0, 1, which is what c % 2 gives.
    for (std::size_t c = 0; c < 4; ++c) ASSERT_NEAR(samples[frame * 4 + c], source[frame * 2 + c % 2], 1e-6);
  }
}

TEST_F(ChannelMatching, FivePointOneToStereoKeepsTheFirstTwoChannels) {
  const fs::path surround = make_wav("Room 5.1.wav", 6);
  Paths temps;
  ::testing::internal::CaptureStderr();
  auto matched = match_import_channels_to_track(surround, 2, temps);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(matched) << matched.error();
  // Only the last extension is removed, so the "5.1" inside the name survives.
  EXPECT_EQ(matched->filename(), "Room 5.1_2ch.wav");
  EXPECT_NE(log.find("matched channel subset"), std::string::npos) << log;
  const auto samples = decoded(*matched, 2);
  const auto source = test_samples(6);
  for (std::size_t frame = 0; frame < kFrames && !samples.empty(); ++frame) {
    // The first two channels are copied as they are, with nothing mixed in from the other four:
    // frame 0 must read 0.125 and 0.25.
    ASSERT_NEAR(samples[frame * 2], source[frame * 6], 1e-6);
    ASSERT_NEAR(samples[frame * 2 + 1], source[frame * 6 + 1], 1e-6);
  }
  EXPECT_EQ(temps, Paths{*matched});
}

TEST_F(ChannelMatching, FilesThatFitOrATargetOfZeroAreLeftAlone) {
  const fs::path stereo = make_wav("Fits.wav", 2);
  const fs::path garbage = home_.home() / "sounds" / "garbage.wav";
  quillmar::testing::write_file(garbage, "not audio at all");
  struct Case {
    fs::path path;
    std::uint32_t target;
  };
  // A target of 0 means no matching is wanted, and the garbage file shows that the path is then
  // returned without decoding. When the widths already agree the source path itself comes back, so
  // a caller must not delete the returned path unless it is in temps.
  for (const Case& c : {Case{stereo, 2}, Case{stereo, 0}, Case{garbage, 0}}) {
    Paths temps;
    auto matched = match_import_channels_to_track(c.path, c.target, temps);
    ASSERT_TRUE(matched) << matched.error();
    EXPECT_EQ(*matched, c.path);
    EXPECT_TRUE(temps.empty());
  }
  EXPECT_FALSE(fs::exists(temp_folder()));
}

// The three refusals come from different stages. 65,536 is one more than a 16-bit channel count
// can hold; the garbage file fails to decode; 30,000 fits the count, but at 3 bytes a sample a
// frame takes 90,000 bytes, over the 65,535 that the header's 16-bit block size can state.
TEST_F(ChannelMatching, RefusalsLeaveNothingBehind) {
  const fs::path mono = make_wav("Door.wav", 1);
  const fs::path garbage = home_.home() / "sounds" / "garbage.wav";
  quillmar::testing::write_file(garbage, "not audio at all");
  Paths temps;
  auto too_wide = match_import_channels_to_track(mono, 65'536, temps);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error(), "目标轨道声道数过多，无法写入 WAV。");
  auto undecodable = match_import_channels_to_track(garbage, 2, temps);
  ASSERT_FALSE(undecodable);
  EXPECT_FALSE(undecodable.error().empty());
  // Wider than a 24-bit WAV frame can say: the writer refuses rather than misstate it.
  auto unwritable = match_import_channels_to_track(mono, 30'000, temps);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "WAV 声道数过多（30000），无法写入。");
  EXPECT_TRUE(temps.empty());
  // The count also passes when the folder was never created. What matters is that the refused
  // write leaves no partial file and, as checked above, no entry in temps.
  EXPECT_EQ(files_in_temp_folder(), 0u);
}

// The stem here is a single space. Cleaning removes it, and the default name keeps the output from
// being called just "_2ch.wav".
TEST_F(ChannelMatching, AStemThatCleansToNothingIsNamedQuillmarAudio) {
  const fs::path blank = make_wav(" .wav", 1);
  Paths temps;
  auto matched = match_import_channels_to_track(blank, 2, temps);
  ASSERT_TRUE(matched) << matched.error();
  EXPECT_EQ(matched->filename(), "Quillmar Audio_2ch.wav");
}

TEST(PtslCroppedClips, EntriesPerDestinationChannel) {
  struct Case {
    std::string name;
    std::vector<std::string> file_ids;
    std::uint32_t target;
    // (file id, source channel) per destination channel; nothing for no entries
    std::optional<std::vector<std::pair<std::string, int>>> entries;
  };
  // A single file is taken as holding all the channels, so its source channel rises with the
  // destination. Several files are taken as one channel each: destination d uses file d and its
  // channel 0, and spare files are ignored. Fewer files than channels, unless there is exactly
  // one, gives no entries at all instead of a partly filled clip.
  const Case cases[] = {
      {"three files for stereo use the first two", {"a", "b", "c"}, 2, {{{"a", 0}, {"b", 0}}}},
      {"two files are too few for 5.1", {"a", "b"}, 6, std::nullopt},
      {"one file for 5.1 feeds all six", {"a"}, 6, {{{"a", 0}, {"a", 1}, {"a", 2}, {"a", 3}, {"a", 4}, {"a", 5}}}},
      {"a target of 0 is one channel", {"a"}, 0, {{{"a", 0}}}},
      {"no file ids", {}, 2, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = cropped_clip_info(c.file_ids, c.target, 4800);
    ASSERT_EQ(entries.has_value(), c.entries.has_value());
    // Cases without entries are finished once has_value() agrees; going on would dereference an
    // empty optional.
    if (!entries) continue;
    ASSERT_EQ(entries->size(), c.entries->size());
    for (std::size_t d = 0; d < entries->size(); ++d) {
      const json& entry = (*entries)[d];
      EXPECT_EQ(entry["file_id"], (*c.entries)[d].first);
      EXPECT_EQ(entry["src_channel"], json({{"index", (*c.entries)[d].second}}));
      EXPECT_EQ(entry["dst_channel"], json({{"index", d}}));
    }
  }
  const auto one = cropped_clip_info({"f"}, 1, 4800);
  ASSERT_TRUE(one);
  // The JSON library sorts object keys, so the dump is stable and can be compared as text. It
  // fixes the sample range as well: both start points are 0 and both end points are the 4800
  // passed in.
  EXPECT_EQ((*one)[0].dump(),
            R"({"dst_channel":{"index":0},"end_point":{"position":4800,"time_type":"BTType_Samples"},"file_id":"f",)"
            R"("src_channel":{"index":0},"src_end_point":{"position":4800,"time_type":"BTType_Samples"},)"
            R"("src_start_point":{"position":0,"time_type":"BTType_Samples"},)"
            R"("start_point":{"position":0,"time_type":"BTType_Samples"}})");
}

TEST(PtslCreatedClips, IdsInOrderWithDuplicates) {
  const json body = json::parse(
      R"({"clip_list":[{"clip_ids":["a"," b ","a","  ",7]},{"clipIds":["c"]},{"clip_ids":{},"clipIds":["d"]}]})");
  // Repeated ids and padding are kept, while blank strings and the number 7 are dropped. The last
  // item's "clip_ids" is an object, so its "clipIds" is read and gives "d".
  EXPECT_EQ(created_clip_ids(body), (std::vector<std::string>{"a", " b ", "a", "c", "d"}));
  EXPECT_TRUE(created_clip_ids(json::parse(R"({"clipList":{}})")).empty());
}

TEST(PtslClipNames, DisplayNameFallsBackToTheFileThenTheDefault) {
  struct Case {
    std::string name;
    fs::path path;
    std::string shown;
  };
  // Characters such as ":", "?" and the double quote become "_". A name of only dots and spaces
  // cleans to nothing and gives way to the file's stem. A stem that is not valid UTF-8, or is
  // blank, gives way to the default name.
  const Case cases[] = {
      {"Door: slam?", "/x/y.wav", "Door_ slam_"},
      {"  ..  ", "/x/Back door.wav", "Back door"},
      {"", "/x/a\"b.wav", "a_b"},
      {"", "/x/\xff.wav", "Quillmar Audio"},
      {"", "/x/ .wav", "Quillmar Audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_clip_name(c.name, c.path), c.shown) << c.name;
}

TEST(PtslTemporaryFiles, CleanUpSkipsWhatCannotBeDeleted) {
  quillmar::testing::TempDir dir;
  const fs::path a = dir.path() / "a.wav";
  const fs::path b = dir.path() / "b.wav";
  quillmar::testing::write_file(a, "a");
  quillmar::testing::write_file(b, "b");
  fs::create_directories(dir.path() / "full" / "inside");
  // The missing file and the non-empty folder sit between the two deletable files, so b.wav
  // disappears only if the loop carries on after a failure.
  cleanup_temp_paths({a, dir.path() / "missing.wav", dir.path() / "full", b});
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(dir.path() / "full" / "inside"));
}

// An unknown sample rate or frame count is written as null instead of being left out, so a reader
// finds the same six keys for a success and for a default-built result.
TEST(PtslImportResult, JsonKeysWithNullsWhenUnknown) {
  EXPECT_EQ(to_json_value(DawImportResult{true, "ok", "/a.wav", "/s/a.wav", 48000, 48000}).dump(),
            R"({"imported_path":"/s/a.wav","message":"ok","ok":true,"sample_rate":48000,"source_path":"/a.wav",)"
            R"("total_frames":48000})");
  EXPECT_EQ(to_json_value(DawImportResult{}).dump(),
            R"({"imported_path":"","message":"","ok":false,"sample_rate":null,"source_path":"","total_frames":null})");
}

}  // namespace
}  // namespace quillmar::ptsl_client
