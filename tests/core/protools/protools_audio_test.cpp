/*
 * Checks how audio is made ready for Pro Tools: conversion to WAV at the session's rate, the WAV
 * header reader behind it, and the guess of that rate from the files in a folder. Converted files
 * are cached in a temp folder under names built from the source's path, size and modification
 * time, so a change to the source leads to a new name and not to an overwrite. The second half
 * covers the PTSL route, where a region and channels are cut into temp files that the caller then
 * removes, along with its name, text, JSON and event-log helpers. Sources are written by the
 * tests, and AIFF files need a working ffmpeg.
 */
#include "core/protools/protools_audio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/protools/ptsl_commands.h"
#include "core/runtime/path_utils.h"
#include "tests/core/audio/audio_test_files.h"
#include "tests/support/app_event_log.h"
#include "tests/support/test_env.h"

namespace quillmar::protools_audio {
namespace {

namespace fs = std::filesystem;
namespace af = quillmar::testing::audio_files;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;

// Sorted, because directory order is unspecified and the results are compared as whole lists.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// Rebuilds the cache name independently: stem, path hash, byte size, modification time in
// nanoseconds, tail. It has to follow the converter's scheme exactly, and the file must exist
// because file_size throws otherwise.
std::string cache_name(const std::string& stem, const fs::path& file, const std::string& tail) {
  const auto size = fs::file_size(file);
  // The word struct is required, as the function stat hides the type of the same name. The POSIX
  // call gives nanoseconds since the Unix epoch, which the clock of fs::last_write_time does not
  // promise.
  struct stat info {};
  ::stat(file.c_str(), &info);
  const long long ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return stem + "_" + stable_path_hash16(file) + "_" + std::to_string(size) + "_" + std::to_string(ns) + tail;
}

// Two files are made in turn, a WAV at the source's 44.1 kHz and from it one at 48 kHz. A tenth of
// a second, 4410 frames, comes out as 4800.
TEST(ProToolsSessionFormat, AnAiffBecomesAWavAtTheSessionRateOnceUntilTouched) {
  ScopedHome home;
  TempDir dir;
  const fs::path wav = dir.path() / "tone.wav";
  af::write_pcm16_wav(wav, 4410, 2, 44100);
  const fs::path aiff = dir.path() / "Door Slam.aif";
  ASSERT_EQ(af::ffmpeg({"-i", wav.string(), "-c:a", "pcm_s16be", aiff.string()}), "");

  auto first = convert_for_protools_session_if_needed(aiff, 48000);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  const fs::path folder = path_utils::quillmar_temp_subdir(kProToolsImportTempFolder);
  EXPECT_EQ((*first)->parent_path(), folder);
  const std::string wav_name = cache_name("Door Slam", aiff, ".wav");
  // The second name is built from the path, size and time of the intermediate WAV, not of the
  // AIFF, so it can be worked out only after the conversion and while that file is still there.
  const std::string rate_name = cache_name("Door Slam", folder / wav_name, "_48000Hz.wav");
  std::vector<std::string> expected{wav_name, rate_name};
  std::ranges::sort(expected);
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ((*first)->filename(), rate_name);
  EXPECT_EQ(audio_frame_info(**first), (FrameInfo{4800, 48000, 2}));

  // An unchanged write time together with an unchanged file count shows that the second call
  // reused the result.
  const auto written = fs::last_write_time(**first);
  auto again = convert_for_protools_session_if_needed(aiff, 48000);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **first);
  EXPECT_EQ(fs::last_write_time(**again), written);
  EXPECT_EQ(names_in(folder).size(), 2u);

  // The new time renames the intermediate WAV, and its new path in turn renames the 48 kHz file.
  // The old pair is not removed, hence four files.
  fs::last_write_time(aiff, fs::last_write_time(aiff) + std::chrono::seconds(3));
  auto touched = convert_for_protools_session_if_needed(aiff, 48000);
  ASSERT_TRUE(touched && *touched);
  EXPECT_NE(**touched, **first);
  EXPECT_EQ(names_in(folder).size(), 4u);
}

// Success with an empty optional means that the source itself can be sent. The extension check
// ignores case, and the RF64 file is left alone although its 44100 Hz differs from the session's
// 48000.
TEST(ProToolsSessionFormat, WavAtTheRateAndRf64AreSentAsTheyAre) {
  ScopedHome home;
  TempDir dir;
  af::write_pcm16_wav(dir.path() / "A.WAV", 480, 1, 48000);
  af::write_bytes(dir.path() / "B.Rf64", af::riff({af::chunk("fmt ", af::fmt_body(1, 1, 44100, 16))}, "RF64"));
  for (const char* name : {"A.WAV", "B.Rf64"}) {
    auto kept = convert_for_protools_session_if_needed(dir.path() / name, 48000);
    ASSERT_TRUE(kept) << name;
    EXPECT_FALSE(*kept) << name;
  }
  // Not even the temp folder is made when there is nothing to convert.
  EXPECT_FALSE(fs::exists(path_utils::quillmar_temp_subdir(kProToolsImportTempFolder)));
}

TEST(ProToolsSessionFormat, HeaderReader) {
  TempDir dir;
  const std::string fmt24 = af::chunk("fmt ", af::fmt_body(1, 2, 48000, 24));
  const std::string fmt12 = af::chunk("fmt ", af::fmt_body(1, 1, 8000, 12));
  // The declared size counts, not what the file holds.
  const std::string data600 = std::string("data") + af::le(600, 4) + std::string(10, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<FrameInfo> info;
  };
  // Frames are the data size divided by the frame size: 24-bit stereo is 6 bytes, so 600 bytes
  // give 100 frames. Twelve bits round up to 2 bytes, so 100 bytes give 50. The same bytes under
  // .aif, data ahead of fmt, and zero channels give no result.
  const Case cases[] = {
      {"a.wav", af::riff({fmt24, data600}), FrameInfo{100, 48000, 2}},
      {"a.aif", af::riff({fmt24, data600}), std::nullopt},
      {"b.wav", af::riff({af::chunk("data", std::string(600, '\0')), fmt24}), std::nullopt},
      {"c.wav", af::riff({fmt12, af::chunk("data", std::string(100, '\0'))}), FrameInfo{50, 8000, 1}},
      {"d.wav", af::riff({af::chunk("fmt ", af::fmt_body(1, 0, 48000, 16)), af::chunk("data", "xx")}), std::nullopt},
  };
  for (const auto& c : cases) {
    af::write_bytes(dir.path() / c.name, c.bytes);
    EXPECT_EQ(audio_frame_info(dir.path() / c.name), c.info) << c.name;
  }
  // An empty path still yields 16 hex digits. A different hash would rename the cached files, and
  // earlier conversions would no longer be found.
  EXPECT_EQ(stable_path_hash16(""), "cbf29ce484222325");
}

// wav_frame_info tells why a file cannot be read, while audio_frame_info reduces each of these
// reasons to an empty optional.
TEST(ProToolsSessionFormat, WhatStopsTheHeaderReaderAndTheUtf8Check) {
  TempDir dir;
  const std::string fmt16 = af::chunk("fmt ", af::fmt_body(1, 1, 48000, 16));
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // none: no such file
    std::string error;
  };
  // The FORM entry needs its explicit length of 12, since it holds zero bytes that would otherwise
  // end the string. Its literal is split so that the A of AIFF is not read as another digit of the
  // \x04 escape. In data-first.wav no format is known yet when the data chunk comes, so there is
  // no frame size to divide by.
  const Case cases[] = {
      {"missing.wav", std::nullopt, frame_info_error_text(std::make_error_code(std::errc::no_such_file_or_directory))},
      {"short.wav", std::string("RIFF\x04"), "unexpected end of file"},
      {"aiff.wav", std::string("FORM\0\0\0\x04" "AIFF", 12), "not a RIFF/WAVE file"},
      {"no-data.wav", af::riff({fmt16}), "unexpected end of file"},
      {"data-first.wav", af::riff({af::chunk("data", "ab"), fmt16}), "invalid WAV frame size"},
      {"small-fmt.wav", af::riff({af::chunk("fmt ", std::string(8, '\0')), af::chunk("data", "ab")}),
       "WAV fmt chunk too short"},
  };
  for (const auto& c : cases) {
    if (c.bytes) af::write_bytes(dir.path() / c.name, *c.bytes);
    const auto read = wav_frame_info(dir.path() / c.name);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), c.error) << c.name;
    EXPECT_EQ(audio_frame_info(dir.path() / c.name), std::nullopt) << c.name;
  }
  EXPECT_EQ(frame_info_error_text(std::make_error_code(std::errc::permission_denied)), "没有访问权限。");
  // The reader reads any name; the extension rule is audio_frame_info's.
  af::write_bytes(dir.path() / "x.aif", af::riff({fmt16, af::chunk("data", "abcd")}));
  // Four data bytes at 2 bytes per mono frame make 2 frames.
  EXPECT_EQ(wav_frame_info(dir.path() / "x.aif"), (FrameInfo{2, 48000, 1}));
  EXPECT_EQ(audio_frame_info(dir.path() / "x.aif"), std::nullopt);
  af::write_bytes(dir.path() / "y.\xffwav", af::riff({fmt16, af::chunk("data", "abcd")}));
  EXPECT_EQ(audio_frame_info(dir.path() / "y.\xffwav"), std::nullopt) << "an extension that is not UTF-8";

  // Empty text is valid UTF-8 and comes back as a value; an empty optional is kept for bytes that
  // do not decode.
  EXPECT_EQ(utf8_or_none("雨.wav"), std::optional<std::string>("雨.wav"));
  EXPECT_EQ(utf8_or_none(""), std::optional<std::string>(""));
  EXPECT_EQ(utf8_or_none("a\xff"), std::nullopt);
  EXPECT_EQ(utf8_or_none("\xed\xa0\x80"), std::nullopt) << "a surrogate";
}

// The smallest useful WAV: its two data bytes are a single 16-bit mono frame, enough for the
// header reader to report the rate.
void write_rate(const fs::path& path, std::uint32_t rate) {
  af::write_bytes(path, af::riff({af::chunk("fmt ", af::fmt_body(1, 1, rate, 16)), af::chunk("data", "ab")}));
}

TEST(ProToolsSessionFormat, SessionRateFromTheAudioFolder) {
  TempDir dir;
  struct Case {
    int at48;
    int at44;
    std::optional<std::uint32_t> rate;
  };
  // The most frequent rate wins, and a tie of 3 to 3 goes to 44100. In the 0/0 case the two
  // entries added below are all that the folder holds, and they must not count.
  for (const Case& c : {Case{3, 3, 44100}, Case{4, 3, 48000}, Case{0, 0, std::nullopt}}) {
    TempDir folder;
    for (int i = 0; i < c.at48; ++i) write_rate(folder.path() / ("a" + std::to_string(i) + ".wav"), 48000);
    for (int i = 0; i < c.at44; ++i) write_rate(folder.path() / ("b" + std::to_string(i) + ".wav"), 44100);
    af::write_bytes(folder.path() / "c.aif", "FORM");
    // A directory with a WAV name, to show that an entry's name alone does not make it a file to
    // read.
    fs::create_directory(folder.path() / "sub.wav");
    EXPECT_EQ(infer_audio_dir_sample_rate(folder.path()), c.rate) << c.at48 << "/" << c.at44;
  }
  EXPECT_EQ(infer_audio_dir_sample_rate(dir.path() / "missing"), std::nullopt);
}

TEST(ProToolsSessionFormat, TheGuessStopsAfter256Files) {
  TempDir folder;
  // Enough files to pass the limit whichever of them the system lists first.
  for (int i = 0; i < 400; ++i) write_rate(folder.path() / ("f" + std::to_string(i) + ".wav"), 48000);
  // Listing order is unspecified, so it is recorded first and the files at its head are then
  // rewritten under the same names. This relies on the order staying the same. The first 256 then
  // hold 130 at 44.1 kHz against 126, while the whole folder has 270 at 48 kHz.
  std::vector<fs::path> order;
  for (const auto& entry : fs::directory_iterator(folder.path())) order.push_back(entry.path());
  // Of the first 256 listed, 130 at 44.1 kHz: they win there, though 48 kHz wins the whole folder.
  for (int i = 0; i < 130; ++i) write_rate(order[i], 44100);
  EXPECT_EQ(infer_audio_dir_sample_rate(folder.path()), 44100u);
}

}  // namespace
}  // namespace quillmar::protools_audio

namespace quillmar::ptsl_commands {
namespace {

namespace fs = std::filesystem;
namespace af = quillmar::testing::audio_files;
using quillmar::testing::daw_import_events;
using quillmar::testing::event_keys;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;

// The region is cut into Kick.wav, then the second channel (index 1) is taken from that into "Kick
// 2.wav". The last file is the one to import, but temp_paths lists both so that the intermediate
// is cleaned up too.
TEST(PtslSourcePreparation, RegionThenChannelsOfAnAiff) {
  ScopedHome home;
  TempDir dir;
  const fs::path wav = dir.path() / "src.wav";
  af::write_pcm16_wav(wav, 48000, 2, 48000);
  const fs::path aif = dir.path() / "Kick.aif";
  ASSERT_EQ(af::ffmpeg({"-i", wav.string(), "-c:a", "pcm_s16be", aif.string()}), "");
  auto prepared = prepare_ptsl_import_source(aif, PtslSourceRegionDto{0.25, 0.5}, {1});
  ASSERT_TRUE(prepared) << prepared.error();
  const fs::path folder = path_utils::quillmar_temp_subdir(ptsl_client::kPtslImportTempFolder);
  EXPECT_EQ(prepared->temp_paths, (std::vector<fs::path>{folder / "Kick.wav", folder / "Kick 2.wav"}));
  EXPECT_EQ(prepared->path, folder / "Kick 2.wav");
  EXPECT_EQ(audio_file_utils::audio_frame_info(prepared->path)->channels, 1);
  EXPECT_EQ(cleanup_temp_paths(prepared->temp_paths), (CleanupCounts{2, 0}));
  // The second count takes in paths that could not be removed, so a repeated clean-up reports the
  // two missing files there and does not throw.
  EXPECT_EQ(cleanup_temp_paths(prepared->temp_paths), (CleanupCounts{0, 2}));

  // An unusable region is ignored; a WAV without channels needs nothing.
  for (const PtslSourceRegionDto& region : {PtslSourceRegionDto{1, 1}, PtslSourceRegionDto{2, 1},
                                            PtslSourceRegionDto{0, std::numeric_limits<double>::infinity()},
                                            PtslSourceRegionDto{std::nan(""), 1}}) {
    auto whole = prepare_ptsl_import_source(wav, region, {});
    ASSERT_TRUE(whole);
    // The user's own file is handed back as the path but is not in temp_paths, which matters
    // because everything in that list gets deleted.
    EXPECT_EQ(whole->path, wav);
    EXPECT_TRUE(whole->temp_paths.empty());
  }
  for (const fs::path& bad : {dir.path(), dir.path() / "missing.wav"}) {
    auto refused = prepare_ptsl_import_source(bad, std::nullopt, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "请选择一个有效音频文件。");
  }
}

TEST(PtslSourcePreparation, NamesIndicesAndSanitisers) {
  EXPECT_EQ(source_clip_name("/a/Door Slam.wav"), "Door Slam");
  // The stem here is three dots, which leaves no usable name, so the default is taken; the same
  // happens below for a name that is not UTF-8.
  EXPECT_EQ(source_clip_name("/a/....wav"), "Quillmar Audio");
  EXPECT_EQ(source_clip_name("/a/\xff.wav"), "Quillmar Audio");
  // Sorted, without duplicates and capped: 511 is the highest index kept, so 512 and 600 are
  // dropped.
  EXPECT_EQ(normalize_channel_indices({3, 1, 3, 600, 0, 511, 512}), (std::vector<std::uint64_t>{0, 1, 3, 511}));
  EXPECT_EQ(normalize_channel_indices({}), std::vector<std::uint64_t>{});
  struct Case {
    std::string in;
    std::string log;
    std::string error;
  };
  // The log wording uses short route codes, the user's wording full phrases. Letter case and the
  // separator between the words do not matter. The plural is matched ahead of the singular and no
  // word end is required, so "Apple eventss" loses the first s and keeps the second.
  const Case cases[] = {
      {"PTSL failed, Apple Events too", "ptspot1 failed, ptspot2 too", "Pro Tools 脚本服务 failed, Pro Tools 自动化 too"},
      {"方案1/方案2", "ptspot1/ptspot2", "Pro Tools 脚本服务/Pro Tools 自动化"},
      {"ptsl apple events apple_events apple-events AppleEvents appleEvents Apple event",
       "ptspot1 ptspot2 ptspot2 ptspot2 ptspot2 ptspot2 ptspot2",
       "Pro Tools 脚本服务 Pro Tools 自动化 Pro Tools 自动化 Pro Tools 自动化 Pro Tools 自动化 Pro Tools 自动化 Pro Tools 自动化"},
      {"Apple eventss", "ptspot2s", "Pro Tools 自动化s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_route_log(c.in), c.log) << c.in;
    EXPECT_EQ(sanitize_route_error(c.in), c.error) << c.in;
  }
}

// A region may be an object with startTime and endTime or an array of two numbers, and whole
// numbers are accepted as doubles. A missing end, a one-element array or a number written as text
// is refused, with no default filled in.
TEST(PtslSourcePreparation, RegionRecords) {
  EXPECT_EQ(source_region_from_json(nlohmann::json{{"startTime", 1.5}, {"endTime", 2}}),
            (PtslSourceRegionDto{1.5, 2.0}));
  EXPECT_EQ(source_region_from_json(nlohmann::json::array({1, 2.5})), (PtslSourceRegionDto{1.0, 2.5}));
  for (const auto& bad : {nlohmann::json{{"startTime", 1}}, nlohmann::json::array({1}), nlohmann::json("x"),
                          nlohmann::json{{"startTime", "1"}, {"endTime", 2}}}) {
    auto refused = source_region_from_json(bad);
    ASSERT_FALSE(refused) << bad.dump();
  }
  EXPECT_NE(source_region_from_json(nlohmann::json(3)).error().find("struct PtslSourceRegionDto"), std::string::npos);
}

TEST(PtslRouteEvents, FieldsInOrderOnlyWhenGiven) {
  ScopedHome home;
  // Absent values leave their keys out altogether instead of writing null, so the key list is just
  // the three fixed ones.
  record_protools_route_event(std::nullopt, "daw_import.route_fallback", true, std::nullopt, std::nullopt);
  record_protools_route_event(std::string("op-1"), "daw_import.route_failed", false, "timeout", 12);
  const auto fallback = daw_import_events("daw_import.route_fallback");
  ASSERT_EQ(fallback.size(), 1u);
  EXPECT_EQ(event_keys(fallback[0]), (std::vector<std::string>{"daw", "backend", "fallback_backend"}));
  EXPECT_EQ(quillmar::testing::event_field(fallback[0], "fallback_backend"), "ptspot2");
  const auto failed = daw_import_events("daw_import.route_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The flag also changes the shape: with false there is no fallback_backend, and ptspot2 stands
  // as the backend itself. Optional fields follow in a fixed order that readers of the log can
  // count on.
  EXPECT_EQ(event_keys(failed[0]),
            (std::vector<std::string>{"daw", "backend", "operation_id", "reason_category", "elapsed_ms"}));
  EXPECT_EQ(quillmar::testing::event_field(failed[0], "backend"), "ptspot2");
}

}  // namespace
}  // namespace quillmar::ptsl_commands
