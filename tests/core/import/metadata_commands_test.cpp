/*
 * Checks how audio files become import records and detail-panel metadata. The tests build small
 * files in temporary directories, from bytes or with ffmpeg, and run them through text parsing,
 * header probes, the import reader and the catalogue lookup. The import road is driven at two
 * levels: a raw one that yields error texts and a safe one that turns them into failure records,
 * and several tests run both on the same file. The MP4 tests compare two probes field by field.
 * The detail tests also read a process-wide event ring, so they must separate their own lines from
 * earlier ones.
 */
#include "core/import/metadata_commands.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "core/annotations/artwork_rows.h"
#include "core/base/bytes.h"
#include "core/annotations/metadata_snapshots.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/import/import_failures.h"
#include "metadata-probe/metadata_probe.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_commands {
namespace {

namespace fs = std::filesystem;
namespace pf = probe_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::StartsWith;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;
using Fields = std::vector<db::MetadataField>;

// Serves both as the presence check that lets tests skip and as the program to start. It is an
// absolute path because posix_spawn, unlike posix_spawnp, does not search PATH.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

// The value of the first field named `key`, if any.
std::optional<std::string> field(const Fields& fields, std::string_view key) {
  // The match is exact and case-sensitive. A field that is present but empty gives an empty string
  // rather than nullopt, and several tests below depend on telling those two apart.
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// Lets a test go on after a failed import: the failure is recorded with its text and an empty
// asset comes back, so the caller's checks fail one by one instead of std::get throwing
// bad_variant_access.
db::ParsedAssetOwned expect_asset(const import_commands::ImportReadResult& result) {
  if (const auto* failure = std::get_if<ImportFailureDto>(&result)) {
    ADD_FAILURE() << "import failed: " << failure->error;
    return {};
  }
  return std::get<db::ParsedAssetOwned>(result);
}

// Runs ffmpeg with an argument vector (no shell); true when it exits with 0.
bool run_ffmpeg(const std::vector<std::string>& args) {
  // Holds pointers into the strings of `all`, so `all` must be complete before the first pointer
  // is taken; a later insertion could move the strings and leave the pointers dangling.
  std::vector<char*> argv;
  std::vector<std::string> all{kFfmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& arg : all) argv.push_back(arg.data());
  // posix_spawn finds the end of the argument vector by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn reports failure through its return value, not through -1 and errno, so anything
  // but 0 means that no child was started and there is nothing to wait for.
  if (posix_spawn(&pid, kFfmpeg, nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A child ended by a signal has no exit code, so WIFEXITED has to be tested before WEXITSTATUS
  // is meaningful; such an end counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Half a second of a mono 22050 Hz tone titled "Tone Title".
bool make_tone(const fs::path& out) {
  // 22050 samples a second for 0.5 s make 11025 frames, which is the TotalFrames value the import
  // tests expect. The container and codec follow from the extension of `out`, as no format is
  // named.
  return run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=0.5", "-ac", "1",
                     "-metadata", "title=Tone Title", out.string()});
}

// 80-bit extended 44100.
const std::string kRate44100("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);

// Builds the 18-byte COMM body: 2 bytes of channels, 4 of frames, 2 of bits and a 10-byte rate.
// The rate must be passed as a string with an explicit length, since it holds NUL bytes that would
// end a C string early.
std::string aiff_comm(uint16_t channels, uint32_t frames, uint16_t bits, const std::string& rate = kRate44100) {
  return pf::be16(channels) + pf::be32(frames) + pf::be16(bits) + rate;
}
// The size field counts the data without the pad byte that brings odd data to an even length. For
// the data "odd" it says 3, while the chunk takes 8 + 3 + 1 = 12 bytes.
std::string be_chunk(std::string_view id, std::string_view data) {
  std::string out(id);
  out += pf::be32(static_cast<uint32_t>(data.size()));
  out += data;
  if (data.size() % 2 == 1) out += '\0';
  return out;
}
// The FORM size covers the four-byte kind and the chunks but not the eight bytes of "FORM" and the
// size itself, hence the 4 that is added.
std::string aiff_form(std::string_view chunks, std::string_view kind = "AIFF") {
  return "FORM" + pf::be32(static_cast<uint32_t>(4 + chunks.size())) + std::string(kind) + std::string(chunks);
}

// ---------------------------------------------------------------------------------------
// Compact text

TEST(MetadataCommandsCompactTest, UnescapesOnlyKnownEscapes) {
  // The escapes for tab, newline, carriage return and backslash are resolved; an unknown one such
  // as \q keeps its backslash, and so does a lone backslash at the end. Four backslashes give two,
  // because each pair is consumed from the left before the next is looked at.
  struct Case {
    std::string escaped;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"a\\tb\\\\c\\q", "a\tb\\c\\q"},
      {"x\\ny\\rz", "x\ny\rz"},
      {"ends\\", "ends\\"},
      {"\\\\\\\\", "\\\\"},
      {"\\é", "\\é"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_unescape(c.escaped), c.expected) << c.escaped;
}

TEST(MetadataCommandsCompactTest, SplitsLinesAtTheFirstTab) {
  // A line without a tab is dropped, as is a blank one, but an empty key or an empty value next to
  // a tab is kept. Further tabs belong to the value, so the first line gives "B\tC".
  EXPECT_THAT(parse_compact_metadata("A\tB\tC\nno tab line\n\n\tempty key\nk\t\nlast\tv"),
              ElementsAre(Pair("A", "B\tC"), Pair("", "empty key"), Pair("k", ""), Pair("last", "v")));
  // The carriage return is removed only where it ends a line; the one inside "v\rmid" is part of
  // the value.
  EXPECT_THAT(parse_compact_metadata("k\tv\r\nk2\tv\rmid\r\n"), ElementsAre(Pair("k", "v"), Pair("k2", "v\rmid")));
  // Splitting has to come before unescaping. In the second line the escaped tab stays inside the
  // key and turns into a real tab afterwards; unescaped first, it would have become the separator
  // and split the key.
  EXPECT_THAT(parse_compact_metadata("k\ta\\tb\\\\c\\q\nk\\tx\tdup\n"),
              ElementsAre(Pair("k", "a\tb\\c\\q"), Pair("k\tx", "dup")));
  EXPECT_TRUE(parse_compact_metadata("").empty());
}

// ---------------------------------------------------------------------------------------
// Small helpers

TEST(MetadataCommandsHelpersTest, FormatsImportDurations) {
  // Milliseconds are cut, not rounded: 59.9999 stays 59.999 and so never shows a sixtieth second.
  // Minutes and hours appear only once they are reached, hours may grow past two digits (360000 /
  // 3600 = 100), and negative or NaN input counts as zero.
  struct Case {
    double seconds;
    std::string expected;
  } cases[] = {
      {0, "00.000"},          {2.5, "02.500"},           {59.9999, "59.999"},
      {75.25, "01:15.250"},   {3599.9999, "59:59.999"},  {3600, "01:00:00.000"},
      {3725.5, "01:02:05.500"}, {-3, "00.000"},          {360000, "100:00:00.000"},
      {std::nan(""), "00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_import_duration(c.seconds), c.expected) << c.seconds;
  // Infinity is held at the largest unsigned 64-bit count of milliseconds, 18446744073709551615.
  // That is 5124095576030 whole hours with 1551615 ms left over, or 25 minutes and 51.615 seconds.
  EXPECT_EQ(format_import_duration(std::numeric_limits<double>::infinity()), "5124095576030:25:51.615");
}

TEST(MetadataCommandsHelpersTest, UpsertsFallbackFieldsInPlace) {
  Fields fields{{"Filename", "a.aif"}, {"SampleRate", "1 Hz"}};
  // Blank and empty values must neither add a field nor touch one, so the size checked below is
  // still 2.
  upsert_fallback_field(fields, "Channels", "   ");
  upsert_fallback_field(fields, "Channels", "");
  EXPECT_EQ(fields.size(), 2u);
  // An existing key gets its new value at its old position, and the value is stored as given,
  // leading space included. Keys are compared by case, so "samplerate" is appended as a field of
  // its own.
  upsert_fallback_field(fields, "SampleRate", " 48000 Hz");
  upsert_fallback_field(fields, "samplerate", "2 Hz");
  EXPECT_THAT(fields, ElementsAre(Pair("Filename", "a.aif"), Pair("SampleRate", " 48000 Hz"),
                                  Pair("samplerate", "2 Hz")));
}

// ---------------------------------------------------------------------------------------
// AIFF header probe

TEST(MetadataCommandsAiffTest, ReadsTheCommChunkAfterOtherChunks) {
  TempDir dir;
  fs::path path = dir.path() / "t.aif";
  // The three-byte NAME chunk in front makes the probe step over a pad byte; without that step it
  // would look for the next chunk one byte too early and miss COMM. 88200 frames at 44100 Hz give
  // the expected duration of two seconds.
  write_file(path, aiff_form(be_chunk("NAME", "odd") + be_chunk("COMM", aiff_comm(2, 88200, 24)) +
                             be_chunk("SSND", std::string(16, '\0'))));
  // An earlier SampleRate shows that the header's value replaces it in place, while the other
  // fields are appended behind it.
  Fields fields{{"SampleRate", "stale"}};
  auto outcome = append_aiff_header_fields(path, fields);
  // ASSERT rather than EXPECT, because the next line dereferences the result. The same pattern
  // guards the results read further down.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, AiffProbeOutcome::Handled);
  EXPECT_THAT(fields, ElementsAre(Pair("SampleRate", "44100 Hz"), Pair("TotalFrames", "88200"),
                                  Pair("Duration", "02.000"), Pair("Channels", "2"), Pair("BitDepth", "24 bit")));
}

TEST(MetadataCommandsAiffTest, OutcomesOfUnusualFiles) {
  TempDir dir;
  // A rate is what makes the other fields appear: zero frames with a rate still give "0" and
  // "00.000", while ten frames with a zero rate give no field at all. Zero bits leave out
  // BitDepth, and bytes after the 18th in COMM are ignored. A COMM chunk that is absent, or
  // complete but shorter than 18 bytes, counts as Handled without fields, whereas one whose
  // declared size runs past the end of the file is an error.
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<AiffProbeOutcome> outcome;  // none: an error
    std::string error;
    // The complete expected list, in order, starting from an empty one.
    Fields fields;
  } cases[] = {
      {"not-aiff.wav", pf::riff_wave(pf::chunk("fmt ", pf::fmt_data(1, 1, 8000, 16))), AiffProbeOutcome::NotAiff, "", {}},
      {"aifc.aifc", aiff_form(be_chunk("COMM", aiff_comm(1, 0, 0) + "NONE")), AiffProbeOutcome::Handled, "",
       {{"SampleRate", "44100 Hz"}, {"TotalFrames", "0"}, {"Duration", "00.000"}, {"Channels", "1"}}},
      {"zero.aif", aiff_form(be_chunk("COMM", aiff_comm(0, 10, 0, std::string(10, '\0')))),
       AiffProbeOutcome::Handled, "", {}},
      {"no-comm.aif", aiff_form(be_chunk("SSND", "1234")), AiffProbeOutcome::Handled, "", {}},
      {"short-comm.aif", aiff_form(be_chunk("COMM", "12345678")), AiffProbeOutcome::Handled, "", {}},
      {"tiny.aif", "FOR", std::nullopt, "read AIFF header: failed to fill whole buffer", {}},
      // A COMM chunk claiming far more than the file holds is refused without reading it.
      {"huge-comm.aif", aiff_form("COMM" + pf::be32(0xFFFFFFF0u) + aiff_comm(1, 1, 16)), std::nullopt,
       "read AIFF COMM chunk: failed to fill whole buffer", {}},
      {"cut-comm.aif", aiff_form("COMM" + pf::be32(18) + "1234"), std::nullopt,
       "read AIFF COMM chunk: failed to fill whole buffer", {}},
  };
  for (const auto& c : cases) {
    fs::path path = dir.path() / c.name;
    write_file(path, c.bytes);
    Fields fields;
    auto outcome = append_aiff_header_fields(path, fields);
    if (c.outcome) {
      ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
      EXPECT_EQ(*outcome, *c.outcome) << c.name;
    } else {
      ASSERT_FALSE(outcome) << c.name;
      EXPECT_EQ(outcome.error(), c.error) << c.name;
    }
    // Compared for error cases too, where the expected list is empty: a failed probe must not
    // leave fields behind.
    EXPECT_EQ(fields, c.fields) << c.name;
  }
  Fields fields;
  auto missing = append_aiff_header_fields(dir.path() / "missing.aif", fields);
  ASSERT_FALSE(missing);
  // The prefix names the step that failed and the rest is the localised message for a missing
  // file. The container probe further down uses the same message behind its own prefix.
  EXPECT_EQ(missing.error(), "open AIFF file: 找不到该文件或文件夹。");
}

// ---------------------------------------------------------------------------------------
// Import reading

class MetadataCommandsImportTest : public ::testing::Test {
 protected:
  // Returns the path so that a test table can create its files while it is being initialised.
  // GoogleTest builds a new fixture object for each test, so each test also has its own dir_.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_.path() / name;
    write_file(path, bytes);
    return path;
  }
  // Gives an empty path when ffmpeg is absent, so tests check for ffmpeg and skip before calling
  // it; fs::file_size on the empty path would throw. The check is an EXPECT because the ASSERT
  // macros return without a value and compile only in functions returning void.
  fs::path tone(const std::string& name) {
    fs::path path = dir_.path() / name;
    if (!fs::exists(kFfmpeg)) return {};
    EXPECT_TRUE(make_tone(path)) << name;
    return path;
  }
  TempDir dir_;
};

TEST_F(MetadataCommandsImportTest, ReadsEveryContainerWithTheReaderOrTheFallback) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  // Reader formats keep the reader's fields; the others are imported with fallback fields
  // from the container probe. Lossy codecs have no bit depth.
  struct Case {
    std::string name;
    // Lists the fields that must be there with these values. It is no complete list, so further
    // fields from a reader do not fail the test.
    std::map<std::string, std::string> expected;
    // Keys that must not be there at all. For M4A and OGG this includes the title: the tone
    // carries one, yet the fallback fields hold no tags.
    std::vector<std::string> absent;
  } cases[] = {
      {"tone.wav",
       {{"AudioFiletype", "WAV"}, {"SampleRate", "22050 Hz"}, {"Channels", "1"}, {"BitDepth", "16 bit"},
        {"TotalFrames", "11025"}},
       {}},
      {"tone.flac",
       {{"AudioFiletype", "FLAC"}, {"SampleRate", "22050 Hz"}, {"Channels", "1"}, {"BitDepth", "16 bit"},
        {"TotalFrames", "11025"}, {"TrackTitle", "Tone Title"}},
       {}},
      {"tone.mp3",
       {{"AudioFiletype", "MP3"}, {"TrackTitle", "Tone Title"}, {"SampleRate", "22050 Hz"}, {"Channels", "1"},
        {"Format", "MPEG-2 Layer III"}},
       {"BitDepth"}},
      {"tone.aiff",
       {{"AudioFiletype", "AIFF"}, {"SampleRate", "22050 Hz"}, {"TotalFrames", "11025"}, {"Duration", "00.500"},
        {"Channels", "1"}, {"BitDepth", "16 bit"}},
       {"Filename", "Title"}},
      {"tone.m4a",
       {{"Filename", "tone.m4a"}, {"AudioFiletype", "M4A"}, {"SampleRate", "22050 Hz"}, {"Channels", "1"},
        {"TotalFrames", "11025"}, {"Duration", "00.500"}},
       {"BitDepth", "Title", "TrackTitle"}},
      {"tone.ogg",
       {{"Filename", "tone.ogg"}, {"AudioFiletype", "OGG"}, {"SampleRate", "22050 Hz"}, {"Channels", "1"},
        {"TotalFrames", "11025"}, {"Duration", "00.500"}},
       {"BitDepth", "Title", "TrackTitle"}},
      {"tone.caf",
       {{"AudioFiletype", "CAF"}, {"SampleRate", "22050 Hz"}, {"Channels", "1"}, {"BitDepth", "16 bit"},
        {"TotalFrames", "11025"}, {"Duration", "00.500"}},
       {}},
  };
  for (const auto& c : cases) {
    fs::path path = tone(c.name);
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    // Size and time are supplied by the caller and must come back unchanged in the asset, which is
    // why the time can be an arbitrary constant that has nothing to do with the file on disk.
    auto asset = expect_asset(read_audio_metadata_for_import_safely(path.string(), size, 1700000000));
    EXPECT_EQ(asset.path, path.string()) << c.name;
    EXPECT_EQ(asset.file_size, size) << c.name;
    EXPECT_EQ(asset.file_mtime, 1700000000) << c.name;
    EXPECT_EQ(asset.artwork_len, 0) << c.name;
    // The lookup gives an optional, and an empty optional never equals a string, so a missing key
    // fails here just as a wrong value does.
    for (const auto& [key, value] : c.expected) EXPECT_EQ(field(asset.fields, key), value) << c.name << " " << key;
    for (const auto& key : c.absent) EXPECT_EQ(field(asset.fields, key), std::nullopt) << c.name << " " << key;
  }
}

TEST_F(MetadataCommandsImportTest, FallbackFieldsComeInTheirOrderWithoutRepeats) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path path = tone("tone.caf");
  // FileSize must repeat the 22122 passed in. The time is left out on purpose, and the last check
  // wants it to stay nullopt instead of turning into zero.
  auto asset = expect_asset(read_audio_metadata_for_import_safely(path.string(), 22122, std::nullopt));
  // Compares the whole list, so this test pins what the table above leaves open: the order of the
  // fields and that none appears twice. Name, type and size come first, then what the container
  // probe found.
  EXPECT_THAT(asset.fields, ElementsAre(Pair("Filename", "tone.caf"), Pair("AudioFiletype", "CAF"),
                                        Pair("FileSize", "22122"), Pair("SampleRate", "22050 Hz"),
                                        Pair("TotalFrames", "11025"), Pair("Duration", "00.500"),
                                        Pair("Channels", "1"), Pair("BitDepth", "16 bit")));
  EXPECT_EQ(asset.file_mtime, std::nullopt);
}

TEST_F(MetadataCommandsImportTest, RiffFilesTheReaderRejectsAreLabelledWav) {
  // A second data chunk makes the reader give up; the container probe still reads it.
  std::string samples(32, '\0');
  fs::path path = write("broken.wav", pf::riff_wave(pf::chunk("fmt ", pf::fmt_data(1, 2, 8000, 16)) +
                                                    pf::chunk("data", samples) + pf::chunk("data", samples)));
  // The negative size shows that the number is turned into text as given, without a range check or
  // a look at the file.
  auto asset = read_audio_metadata_for_import_with_db(path.string(), -5, 7);
  ASSERT_TRUE(asset) << asset.error();
  EXPECT_EQ(field(asset->fields, "AudioFiletype"), "WAV");
  EXPECT_EQ(field(asset->fields, "FileSize"), "-5");
  EXPECT_EQ(field(asset->fields, "SampleRate"), "8000 Hz");
  EXPECT_EQ(field(asset->fields, "Channels"), "2");
  EXPECT_EQ(field(asset->fields, "BitDepth"), "16 bit");
  // One frame is two channels of 16 bits, or 4 bytes, so the 32 bytes of one data chunk hold 8
  // frames. Counting both chunks would give 16.
  EXPECT_EQ(field(asset->fields, "TotalFrames"), "8");
}

TEST_F(MetadataCommandsImportTest, ContentSniffWinsOverTheExtension) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path ogg = tone("tone.ogg");
  // The OGG content decides how the file is read, but the label comes from the name. "snd" is put
  // in upper case, a trailing dot gives a field with an empty value, and a name with no dot or
  // with a leading dot only gives no field.
  struct Case {
    std::string name;
    std::optional<std::string> filetype;
  } cases[] = {{"renamed.snd", "SND"}, {"ends-with-dot.", ""}, {"no-extension", std::nullopt}, {".hidden", std::nullopt}};
  for (const auto& c : cases) {
    fs::copy_file(ogg, dir_.path() / c.name);
    auto asset = read_audio_metadata_for_import_with_db((dir_.path() / c.name).string(), std::nullopt, std::nullopt);
    ASSERT_TRUE(asset) << c.name << ": " << asset.error();
    EXPECT_EQ(field(asset->fields, "AudioFiletype"), c.filetype) << c.name;
    EXPECT_EQ(field(asset->fields, "SampleRate"), "22050 Hz") << c.name;
    // Without a size from the caller the field is left out; it is not filled in from the disk.
    EXPECT_EQ(field(asset->fields, "FileSize"), std::nullopt) << c.name;
  }
  // AIFF differs from the OGG copies above: the label follows the content as well, so the ".dat"
  // name must not show up as "DAT".
  fs::copy_file(tone("tone.aiff"), dir_.path() / "aiff.dat");
  auto aiff = read_audio_metadata_for_import_with_db((dir_.path() / "aiff.dat").string(), 1, 1);
  ASSERT_TRUE(aiff) << aiff.error();
  EXPECT_EQ(field(aiff->fields, "AudioFiletype"), "AIFF");
}

// Every file that is no sound fails with the cause a user can act on.
TEST_F(MetadataCommandsImportTest, FilesWithoutAudioFailWithTheirCause) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  fs::path video = dir_.path() / "video.mp4";
  // Makes a valid MP4 with a picture track and no sound, so the container itself is readable and
  // the missing audio track is the one cause left to report.
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=16x16:d=0.2", "-c:v", "mpeg4", video.string()}));
  const std::string tag_only = pf::id3_tag(3, pf::id3_text_frame(3, "TIT2", "Only a tag"));
  // The paths come from write() calls that run while the table is initialised, so the files exist
  // before the loop starts. In the truncated case the bad chunk starts at byte 12, right after
  // "RIFF", its size and "WAVE"; it declares 62207 bytes while 18 follow. Its identifier holds a
  // NUL byte, so the string needs its explicit length, and the message shows the identifier in
  // hexadecimal.
  struct Case {
    fs::path path;
    std::string raw;
  } cases[] = {
      {write("empty.mp3", ""), "unsupported or unreadable audio file: empty file"},
      {write("empty.wav", ""), "unsupported or unreadable audio file: empty file"},
      {write("tag.mp3", tag_only), "unsupported or unreadable audio file: no audio track"},
      {write("bare.aif", aiff_form(be_chunk("SSND", "1234"))), "unsupported or unreadable audio file: no audio track"},
      {video, "unsupported or unreadable audio file: no audio track"},
      {write("truncated.wav", pf::riff_wave(pf::chunk_raw(std::string("\0at\x60", 4), 62207, std::string(18, 'x')))),
       "unsupported or unreadable audio file: damaged data: Truncated WAV chunk 0x00 0x61 0x74 0x60 at byte 12: "
       "declares 62,207 bytes, 18 remain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    auto raw = read_audio_metadata_for_import_with_db(c.path, std::nullopt, 1);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), c.raw);
    // Reads the same file a second time through the safe road, which must end in a failure record
    // holding the raw text after its conversion for users.
    auto failure = read_audio_metadata_for_import_safely(c.path, std::nullopt, 1);
    ASSERT_TRUE(std::holds_alternative<ImportFailureDto>(failure));
    EXPECT_EQ(std::get<ImportFailureDto>(failure).error, import_commands::user_friendly_import_error(c.raw));
  }
  // Plain text belongs to no known format, so it must be reported as unsupported and not as
  // damaged. Only the start of the message is compared, since the rest is the probe's own wording.
  auto text = read_audio_metadata_for_import_with_db(write("notes.xyz", std::string(2000, 'n')), std::nullopt, 1);
  ASSERT_FALSE(text);
  EXPECT_THAT(text.error(), StartsWith("unsupported or unreadable audio file: format not supported (probe audio format: "));
}

// Damage inside a file of a format we read is damage, whatever the reader or the probe
// could not make of it; only bytes of no known format are a format we do not support.
TEST_F(MetadataCommandsImportTest, DamagedFilesOfKnownFormatsAreDamageNotUnsupportedFormats) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path ogg = tone("tone.ogg");
  const fs::path m4a = tone("tone.m4a");
  const fs::path aiff = tone("tone.aiff");
  const std::string ogg_bytes = quillmar::testing::read_file(ogg);
  const std::string m4a_bytes = quillmar::testing::read_file(m4a);
  const std::string aiff_bytes = quillmar::testing::read_file(aiff);
  // Takes the bytes by value, so the originals can be garbled again with other ranges. A range
  // that reaches past the end is clipped by the second loop condition.
  auto garble = [](std::string bytes, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count && i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5A);
    return bytes;
  };
  // The damage leaves the start of each file intact so that its format can still be recognised:
  // the M4A keeps the first eight bytes with the size and type of its first box, and the AIFF
  // keeps the twelve bytes up to and including its form kind.
  const fs::path cases[] = {
      write("crc.ogg", garble(ogg_bytes, 30, 40)),
      write("cut.oga", ogg_bytes.substr(0, 60)),
      write("head.m4a", garble(m4a_bytes, 8, 64)),
      write("head.aiff", garble(aiff_bytes, 12, 30)),
  };
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.filename().string());
    auto raw = read_audio_metadata_for_import_with_db(path, std::nullopt, 1);
    // A reader may be able to cope with the damage, and that is accepted. What the test fixes is
    // the wording if the read fails.
    if (raw) continue;  // read despite the damage
    EXPECT_THAT(raw.error(), StartsWith("unsupported or unreadable audio file: damaged data")) << raw.error();
  }
}

TEST_F(MetadataCommandsImportTest, FailuresCarryTheReadersTexts) {
  fs::path garbage = write("garbage", std::string(2000, '\x5A'));
  fs::path tiny = write("tiny.aif", "FOR");
  struct Case {
    std::string path;
    // Only a prefix, because the texts may end in wording from the system or the probe.
    std::string raw_prefix;
    std::string shown;  // the failure's path: invalid UTF-8 replaced, never another name
  } cases[] = {
      {garbage.string(), "unsupported or unreadable audio file: format not supported (probe audio format: ",
       garbage.string()},
      {tiny.string(), "unsupported or unreadable audio file: damaged data: File too small", tiny.string()},
      {(dir_.path() / "missing.wav").string(), "metadata read failed: Cannot open: ",
       (dir_.path() / "missing.wav").string()},
      {std::string("bad\0name.wav", 12), "path is not valid UTF-8 or contains an interior NUL byte",
       std::string("bad\0name.wav", 12)},
      {"bad\xFF.wav", "path is not valid UTF-8 or contains an interior NUL byte", "bad\xEF\xBF\xBD.wav"},
  };
  // A path with an interior NUL or with invalid UTF-8 is refused with one common message. In the
  // failure record the byte 0xFF becomes the three-byte replacement character, while the NUL is
  // kept; the literals with a NUL give their length, 12, so that they are not cut after "bad".
  for (const auto& c : cases) {
    auto raw = read_audio_metadata_for_import_with_db(c.path, 1, 1);
    ASSERT_FALSE(raw) << c.path;
    EXPECT_THAT(raw.error(), StartsWith(c.raw_prefix)) << c.path;
    auto safe = read_audio_metadata_for_import_safely(c.path, 1, 1);
    ASSERT_TRUE(std::holds_alternative<ImportFailureDto>(safe)) << c.path;
    // The whole record is compared. Its error is derived from the raw error obtained just above,
    // so both roads must meet the same cause for the same path.
    EXPECT_EQ(std::get<ImportFailureDto>(safe),
              (ImportFailureDto{c.shown, import_commands::user_friendly_import_error(raw.error())}))
        << c.path;
  }
}

TEST_F(MetadataCommandsImportTest, ContainerProbeErrors) {
  // Shared by both failing calls, so the one check at the end proves that neither of them left a
  // field behind.
  Fields fields;
  auto missing = append_probe_audio_fields(dir_.path() / "missing.ogg", fields);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open audio file: 找不到该文件或文件夹。");
  auto garbage = append_probe_audio_fields(write("x.bin", std::string(100, '\x01')), fields);
  ASSERT_FALSE(garbage);
  EXPECT_THAT(garbage.error(), StartsWith("probe audio format: "));
  EXPECT_TRUE(fields.empty());
}

TEST_F(MetadataCommandsImportTest, ContainerProbeNeverFollowsReferencesToOtherFiles) {
  // Playlists and concat lists naming a real audio file must not make the probe open it.
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  // A real, readable sound. A probe that followed the lists would therefore succeed and report a
  // sample rate, which is what the checks in the loop rule out.
  fs::path target = tone("target.mp3");
  std::string lists[][2] = {
      {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n" + target.string() + "\n#EXT-X-ENDLIST\n"},
      {"list.ffconcat", "ffconcat version 1.0\nfile '" + target.string() + "'\n"},
  };
  for (const auto& [name, text] : lists) {
    Fields fields;
    auto probed = append_probe_audio_fields(write(name, text), fields);
    EXPECT_FALSE(probed) << name;
    EXPECT_EQ(field(fields, "SampleRate"), std::nullopt) << name;
  }
}

// ---------------------------------------------------------------------------------------
// MP4 boxes beside the FFmpeg probe

// A tiny MP4 box editor for the cases ffmpeg's encoders cannot make: the box at `path`
// (types from the top level down) has its body replaced by `edit`, every size above it
// following. The moov stays after mdat in these files, so no sample offset moves.
std::string be32_text(std::uint32_t value) { return pf::be32(value); }

// Walks the boxes at one level, copies those that do not match path[depth], and goes one level
// down into each that does. Every matching box is edited, not just the first, and a path that
// matches nothing returns the input unchanged. It expects whole boxes with plain 32-bit sizes of
// at least 8, since the size is used without a check.
std::string edit_box(std::string_view data, const std::vector<std::string>& path, std::size_t depth,
                     const std::function<std::string(std::string)>& edit) {
  // Where each box kind's children start inside its body.
  auto children_at = [](std::string_view type) -> std::size_t {
    // The sample description box has four bytes of version and flags and a four-byte entry count
    // before its entries; an audio sample entry has 28 bytes of fixed fields before its child
    // boxes.
    if (type == "stsd") return 8;
    if (type == "mp4a" || type == "alac") return 28;
    return 0;
  };
  std::string out;
  std::size_t at = 0;
  while (at + 8 <= data.size()) {
    const std::uint32_t size = quillmar::bytes::read_be32(data, at);
    const std::string type(data.substr(at + 4, 4));
    // The size in a box counts its own eight-byte header, so the body is eight bytes shorter than
    // the size says.
    std::string body(data.substr(at + 8, size - 8));
    if (type == path[depth]) {
      if (depth + 1 == path.size()) {
        body = edit(std::move(body));
      } else {
        const std::size_t skip = children_at(type);
        // The fixed fields in front of the children are copied as they are, and only the part
        // behind them is walked again.
        body = body.substr(0, skip) + edit_box(std::string_view(body).substr(skip), path, depth + 1, edit);
      }
    }
    // The size is taken from the new body, and this is how a change travels upwards: a body that
    // shrinks from 40 to 30 bytes makes its box 38 instead of 48, and each enclosing box is
    // rebuilt from its own shortened body.
    out += be32_text(static_cast<std::uint32_t>(body.size() + 8)) + type + body;
    // Advances by the old size, because `at` counts in the input and not in the edited output.
    at += size;
  }
  // Keeps a tail of fewer than eight bytes, which is too short to be a box header.
  out += data.substr(at);
  return out;
}

const std::vector<std::string> kEsds = {"moov", "trak", "mdia", "minf", "stbl", "stsd", "mp4a", "esds"};

// An esds body (version, flags, ES descriptor, decoder config, the AudioSpecificConfig)
// around `asc`.
std::string esds_with(std::string_view asc, char object_type = '\x40') {
  // Descriptors are a tag byte, a length byte and a body. One length byte carries seven bits of
  // length, so the nested bodies must stay below 128 bytes, which the configs of a few bytes used
  // here do.
  std::string specific = std::string("\x05", 1) + static_cast<char>(asc.size()) + std::string(asc);
  // The 13 counts the object type, the byte after it and the eleven zero bytes. A two-byte `asc`
  // makes `specific` 4 bytes long, so the length byte is 17 and `config` is 19 bytes long.
  std::string config = std::string("\x04", 1) + static_cast<char>(13 + specific.size()) + object_type + "\x15" +
                       std::string(11, '\0') + specific;
  // The two threes count the bytes before `config` and those after it. With the 19-byte `config`
  // of a two-byte `asc` the length byte is 25, and with the four bytes of version and flags the
  // whole body is 31.
  std::string es = std::string("\x03", 1) + static_cast<char>(3 + config.size() + 3) + std::string("\0\x01\0", 3) +
                   config + std::string("\x06\x01\x02", 3);
  return std::string(4, '\0') + es;
}

class MetadataCommandsMp4BoxTest : public MetadataCommandsImportTest {
 protected:
  // One comparison: the fields of both roads from the same starting fields; the box road
  // must be taken exactly when expected, agree with FFmpeg when taken, and the combined
  // road must give what FFmpeg gives.
  void compare(const fs::path& path, bool boxes_expected) {
    SCOPED_TRACE(path.filename().string());
    // The odd BitDepth is there to reveal differences: whatever the FFmpeg road does with a value
    // already present, the box road must do the same.
    const Fields start{{"Filename", path.filename().string()}, {"BitDepth", "99 bit"}};
    Fields by_ffmpeg = start;
    auto probed = append_ffmpeg_probe_audio_fields(path, by_ffmpeg);
    Fields by_boxes = start;
    // The return value is the decision itself: true means that the boxes were enough, false that
    // the file is left to FFmpeg.
    const bool taken = append_mp4_box_audio_fields(path, by_boxes);
    EXPECT_EQ(taken, boxes_expected);
    if (taken) {
      ASSERT_TRUE(probed) << probed.error();
      EXPECT_EQ(by_boxes, by_ffmpeg);
      // Two equal lists could both lack the length, so its presence is asked for separately.
      EXPECT_TRUE(field(by_boxes, "TotalFrames").has_value());
    } else {
      // A refused file must leave the fields as they were, or the FFmpeg road that follows would
      // start from half-written values.
      EXPECT_EQ(by_boxes, start);
    }
    Fields combined = start;
    auto either = append_probe_audio_fields(path, combined);
    // The combined road has to agree in failure as well as in success, both in the outcome and in
    // the fields it leaves.
    EXPECT_EQ(either.has_value(), probed.has_value());
    EXPECT_EQ(combined, by_ffmpeg);
  }
  // Appends the output path last, where ffmpeg expects it, so `args` must hold the inputs and the
  // options for that output.
  fs::path make(const std::string& name, const std::vector<std::string>& args) {
    fs::path path = dir_.path() / name;
    std::vector<std::string> all = args;
    all.push_back(path.string());
    EXPECT_TRUE(run_ffmpeg(all)) << name;
    return path;
  }
  // The duration is passed as text and goes into the filter as written, so a short one such as
  // "0.003" is not changed by number formatting.
  static std::vector<std::string> sine(int rate, const char* seconds, int frequency = 440) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
                ":duration=" + seconds};
  }
  static std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

TEST_F(MetadataCommandsMp4BoxTest, AacLcAndAlacFieldsEqualTheFfmpegProbes) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool boxes;
  };
  std::vector<Case> cases;
  // AAC at 24 kHz and below may carry implicit SBR or PS: FFmpeg decides.
  for (int rate : {8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000}) {
    // The limit is exclusive: 24000 Hz still goes to FFmpeg, and 32000 Hz is the first rate in the
    // list that is read from the boxes.
    const bool boxes = rate > 24000;
    for (const char* channels : {"1", "2", "6"}) {
      cases.push_back({fmt::format("lc_{}_{}.m4a", rate, channels),
                       join(sine(rate, "0.5"), {"-ac", channels, "-c:a", "aac"}), boxes});
    }
    cases.push_back({fmt::format("faststart_{}.m4a", rate),
                     join(sine(rate, "1.3"), {"-ac", "2", "-c:a", "aac", "-movflags", "+faststart"}), boxes});
    // 0.003 s is 288 samples at 96000 Hz and fewer at the lower rates, which is less than one AAC
    // frame of 1024, so the length cannot simply be a count of whole frames.
    cases.push_back({fmt::format("short_{}.m4a", rate), join(sine(rate, "0.003"), {"-c:a", "aac"}), boxes});
  }
  cases.push_back({"long.m4a", join(sine(44100, "7.77"), {"-ac", "2", "-c:a", "aac", "-b:a", "64k"}), true});
  cases.push_back({"alac16.m4a", join(sine(44100, "0.7"), {"-ac", "2", "-c:a", "alac", "-sample_fmt", "s16p"}), true});
  cases.push_back({"alac24.m4a", join(sine(48000, "0.7"), {"-ac", "2", "-c:a", "alac", "-sample_fmt", "s32p"}), true});
  // A rate that does not fit the sample description's 16.16 field; the cookie has it.
  cases.push_back({"alac96k.m4a", join(sine(96000, "0.002"), {"-c:a", "alac", "-sample_fmt", "s32p"}), true});
  // The limit of 24000 Hz concerns AAC alone, so this 22050 Hz ALAC file is still expected to be
  // read from its boxes.
  cases.push_back({"alac_mono16.mp4", join(sine(22050, "0.4"), {"-c:a", "alac", "-sample_fmt", "s16p"}), true});
  // Two audio tracks: FFmpeg reports the first.
  cases.push_back({"two_tracks.m4a",
                   join(join(sine(44100, "0.5"), sine(48000, "0.8", 220)),
                        {"-map", "0", "-map", "1", "-c:a", "aac", "-ac:1", "2"}),
                   true});
  // The first track decides. Its 22050 Hz AAC sends the whole file to FFmpeg, although the second
  // track at 48000 Hz would qualify.
  cases.push_back({"two_tracks_low_first.m4a",
                   join(join(sine(22050, "0.5"), sine(48000, "0.8", 220)), {"-map", "0", "-map", "1", "-c:a", "aac"}),
                   false});
  // The MPEG-2 LC profile is written as MPEG-4 AAC-LC.
  cases.push_back({"mpeg2_aac.m4a", join(sine(48000, "0.5"), {"-c:a", "aac", "-profile:a", "mpeg2_aac_low"}), true});
  // Codecs and layouts read elsewhere: AAC Main, MP3 in MP4, fragments.
  cases.push_back({"aac_main.m4a", join(sine(48000, "0.5"), {"-c:a", "aac", "-profile:a", "aac_main"}), false});
  cases.push_back({"mp3.mp4", join(sine(48000, "0.5"), {"-c:a", "libmp3lame"}), false});
  // With an empty movie box the sample tables describe nothing; the samples are listed in the
  // fragments that follow.
  cases.push_back({"fragmented.m4a",
                   join(sine(48000, "0.5"), {"-c:a", "aac", "-movflags", "+frag_keyframe+empty_moov"}), false});
  for (const Case& c : cases) compare(make(c.name, c.args), c.boxes);
}

TEST_F(MetadataCommandsMp4BoxTest, SbrPsProgramConfigsEditsAndDamageGoToFfmpeg) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path base = make("base.m4a", join(sine(48000, "0.5"), {"-ac", "2", "-c:a", "aac"}));
  const std::string bytes = quillmar::testing::read_file(base);
  // Confirms that the unedited file takes the box road. Without this, a refusal of an edited copy
  // could not be put down to the edit.
  compare(base, true);
  // Swaps the esds body for one built around `asc` and ignores the old one. The sample data stays
  // the same, so the copies differ in what the description claims.
  auto esds = [&](std::string asc, char object_type = '\x40') {
    return edit_box(bytes, kEsds, 0, [&](std::string) { return esds_with(asc, object_type); });
  };
  const std::string bytes_44100 = quillmar::testing::read_file(
      make("base_44100.m4a", join(sine(44100, "0.5"), {"-ac", "1", "-c:a", "aac"})));
  // Writes an edit list with one entry into a copy of the base file, or of `from` if given. The
  // segment length counts in movie time and the media time in the track's own units. With 1000
  // movie units a second, 7 units at 44100 Hz are 308.7 frames and 3 units are 132.3, so the two
  // rounding cases fall on either side of one half.
  auto elst = [&](std::uint32_t segment, std::uint32_t media_time, std::uint32_t rate = 0x10000,
                  const std::string* from = nullptr) {
    return edit_box(from ? *from : bytes, {"moov", "trak", "edts", "elst"}, 0, [&](std::string) {
      // Four bytes of version and flags, an entry count of one, then the entry. The rate is a
      // 16.16 number: 0x10000 is normal speed and 0x8000 is half. A media time of 0xFFFFFFFF is
      // -1, the mark of an empty edit.
      return std::string(4, '\0') + be32_text(1) + be32_text(segment) + be32_text(media_time) + be32_text(rate);
    });
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool boxes;
  } cases[] = {
      {"lc_bare.m4a", esds(std::string("\x11\x90", 2)), true},
      // The same config under the MPEG-2 AAC-LC object type indication.
      {"mpeg2_indication.m4a", esds(std::string("\x11\x90", 2), '\x67'), false},
      // Explicit SBR (object type 5: 24 kHz core, 48 kHz extension) and PS (29).
      {"sbr.m4a", esds(std::string("\x2B\x11\x88\x00", 4)), false},
      {"ps.m4a", esds(std::string("\xEB\x09\x88\x00", 4)), false},
      // Backward-compatible signalling: an LC config followed by the 0x2b7 sync extension
      // saying SBR is present; saying it is absent (as FFmpeg's encoder writes) is read, and
      // so is the bare LC config without one.
      {"sync_extension_sbr.m4a", esds(std::string("\x11\x90\x56\xE5\x80", 5)), false},
      {"sync_extension_no_sbr.m4a", esds(std::string("\x11\x90\x56\xE5\x00", 5)), true},
      {"sync_extension_trailing.m4a", esds(std::string("\x11\x90\x56\xE5\x01", 5)), false},
      // Channel configuration 0: a program config element says the layout.
      {"pce.m4a", esds(std::string("\x11\x80", 2)), false},
      // Edit lists: shorter than the media (read), reaching past it, an empty edit, a
      // slowed one.
      {"edit_shorter.m4a", elst(400, 1024), true},
      {"edit_rounds_up.m4a", elst(7, 1024, 0x10000, &bytes_44100), true},
      {"edit_rounds_down.m4a", elst(3, 1024, 0x10000, &bytes_44100), true},
      {"edit_past_end.m4a", elst(600, 1024), false},
      {"edit_empty.m4a", elst(500, 0xFFFFFFFF), false},
      {"edit_slow.m4a", elst(500, 1024, 0x8000), false},
      // Damage: the movie box cut short, a media header too short to hold its time scale.
      {"cut_moov.m4a", bytes.substr(0, bytes.size() - 40), false},
      {"cut_header.m4a", bytes.substr(0, bytes.size() - bytes.size() / 3), false},
      {"short_mdhd.m4a", edit_box(bytes, {"moov", "trak", "mdia", "mdhd"}, 0, [](std::string body) {
         return body.substr(0, 6);
       }),
       false},
  };
  // The files are written here, one at a time, and each goes through all three comparisons.
  for (const Case& c : cases) compare(write(c.name, c.bytes), c.boxes);
}

// A copy cut inside its sample data keeps the movie box, whose tables list every sample:
// the length listed is the one its remaining samples play.
TEST_F(MetadataCommandsMp4BoxTest, ACopyCutInsideItsSamplesListsTheLengthTheyPlay) {
  if (!fs::exists(kFfmpeg)) GTEST_SKIP() << "ffmpeg is not installed";
  // The faststart flag puts the movie box in front of the sample data, so cutting the end of the
  // file removes samples and leaves the tables whole.
  const fs::path whole = make("whole.m4a", join(sine(48000, "1.0"), {"-c:a", "alac", "-sample_fmt", "s16p", "-movflags",
                                                                      "+faststart"}));
  const std::string bytes = quillmar::testing::read_file(whole);
  // Where the sample data starts: the body of the top-level mdat after the movie.
  std::size_t data_at = 0;
  for (std::size_t at = 0; at + 8 <= bytes.size();) {
    const std::uint32_t size = quillmar::bytes::read_be32(bytes, at);
    if (bytes.substr(at + 4, 4) == "mdat") {
      // Steps over the size and type of the mdat box to its first body byte.
      data_at = at + 8;
      break;
    }
    // A size below the header length would keep the walk from advancing properly, and a zero would
    // loop forever, so the test stops instead.
    ASSERT_GE(size, 8u);
    at += size;
  }
  ASSERT_GT(data_at, 0u);
  const std::size_t data_bytes = bytes.size() - data_at;
  // Gives nullopt both when the box road refuses the file and when it finds no length. The caller
  // tells what is expected, as an ASSERT cannot be used in a lambda that returns a value.
  const auto frames_of = [&](const std::string& name, const std::string& content) -> std::optional<std::uint64_t> {
    Fields fields;
    if (!append_mp4_box_audio_fields(write(name, content), fields)) return std::nullopt;
    const auto total = field(fields, "TotalFrames");
    if (!total) return std::nullopt;
    return std::stoull(*total);
  };
  const auto full = frames_of("full.m4a", bytes);
  // One second at 48000 Hz, and the reference for the cut copies below.
  ASSERT_EQ(full, 48000u);
  const auto half = frames_of("half.m4a", bytes.substr(0, data_at + data_bytes / 2));
  ASSERT_TRUE(half.has_value()) << "the box road still reads the cut copy";
  // Half of the bytes need not hold half of the frames, since compressed packets differ in size.
  // The bounds are therefore wide, between 12000 and 36000 frames.
  EXPECT_GT(*half, 48000u / 4);
  EXPECT_LT(*half, 48000u * 3 / 4);
  // One missing byte costs the whole last packet, so the length must drop below 48000 and yet stay
  // above that of the half copy.
  const auto last_byte = frames_of("last_byte.m4a", bytes.substr(0, bytes.size() - 1));
  ASSERT_TRUE(last_byte.has_value());
  EXPECT_LT(*last_byte, 48000u) << "the last sample is not whole";
  EXPECT_GT(*last_byte, *half);
  EXPECT_EQ(frames_of("movie_only.m4a", bytes.substr(0, data_at)), std::nullopt) << "no sample left: FFmpeg decides";
}

TEST(MetadataCommandsGuardTest, TurnsErrorsAndThrowsIntoFailures) {
  const std::string path = "/x/a.wav";
  // Each reader takes any arguments and ignores them, so a case shows how one kind of ending is
  // handled: a returned error keeps its text, an exception adds its what() to a fixed prefix, and
  // a thrown value that is no std::exception gets a fixed text in its place.
  struct Case {
    std::string name;
    ImportFileReader reader;
    std::string raw;
  } cases[] = {
      {"error", [](auto&&...) -> Result<db::ParsedAssetOwned> { return err("metadata read failed: oops"); },
       "metadata read failed: oops"},
      {"exception",
       [](auto&&...) -> Result<db::ParsedAssetOwned> { throw std::runtime_error("index out of range"); },
       "Metadata parser panicked while reading this file: index out of range"},
      {"other throw", [](auto&&...) -> Result<db::ParsedAssetOwned> { throw 42; },
       "Metadata parser panicked while reading this file: unknown panic payload"},
  };
  for (const auto& c : cases) {
    auto result = read_audio_metadata_for_import_with_reader(path, 1, 2, c.reader);
    ASSERT_TRUE(std::holds_alternative<ImportFailureDto>(result)) << c.name;
    // The record must name the path passed to the guard, as these readers supply none.
    EXPECT_EQ(std::get<ImportFailureDto>(result),
              (ImportFailureDto{path, import_commands::user_friendly_import_error(c.raw)}))
        << c.name;
  }
  db::ParsedAssetOwned asset{.path = path, .fields = {{"k", "v"}}, .file_size = 1, .file_mtime = 2, .artwork_len = 0};
  // The counterpart to the failures: a reader that succeeds has its asset handed through with its
  // fields unchanged.
  auto passed = read_audio_metadata_for_import_with_reader(
      path, 1, 2, [&](auto&&...) -> Result<db::ParsedAssetOwned> { return asset; });
  ASSERT_TRUE(std::holds_alternative<db::ParsedAssetOwned>(passed));
  EXPECT_EQ(std::get<db::ParsedAssetOwned>(passed).fields, asset.fields);
}

// ---------------------------------------------------------------------------------------
// Detail-panel metadata

// A 1x1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
    70);

// Lays out the fixed-width fields of a version 1 bext chunk. The widths add up to 256 + 32 + 32 +
// 10 + 8 + 8 + 2 + 254 = 602 bytes, and because the fields are found by position, a wrong width
// would shift all that follow it.
std::string bext_chunk(std::string_view description, std::string_view originator) {
  std::string data = pf::padded(description, 256) + pf::padded(originator, 32) + pf::padded("", 32) +
                     pf::padded("2024-01-02", 10) + pf::padded("03:04:05", 8) + pf::le64(0) + pf::le16(1) +
                     std::string(64 + 190, '\0');
  return pf::chunk("bext", data);
}

class MetadataCommandsDetailTest : public quillmar::testing::LibraryTest {
 protected:
  // The metadata.read events recorded since the test began. The ring is process-wide, so
  // the lines up to the newest one seen at set-up belong to earlier tests in this process.
  std::vector<std::string> events() const {
    const auto ring = diagnostic_log_commands::recent_app_events();
    auto first = ring.begin();
    if (!before_.empty()) {
      // Searches from the newest line backwards. The base() of a reverse iterator points one past
      // the element found: with a, b, c in the ring and b as the last line seen, it points to c,
      // the first new one.
      const auto last_seen = std::find(ring.rbegin(), ring.rend(), before_.back());
      // If that line has already been pushed out of the ring, everything left is newer, and
      // `first` stays at the beginning.
      if (last_seen != ring.rend()) first = last_seen.base();
    }
    std::vector<std::string> out;
    for (auto it = first; it != ring.end(); ++it) {
      // The space at the end of the search text keeps out events whose names merely begin with
      // metadata.read.
      if (it->find("event=metadata.read ") != std::string::npos) out.push_back(*it);
    }
    return out;
  }

  // Filled when the fixture object is constructed, which is before the test body runs. Made later,
  // the snapshot could swallow events that the test wants to count.
  const std::vector<std::string> before_ = diagnostic_log_commands::recent_app_events();

  TempDir dir_;
};

TEST_F(MetadataCommandsDetailTest, ReadsAWavFileWithBextInReaderOrder) {
  fs::path path = dir_.path() / "bext.wav";
  write_file(path, pf::riff_wave(pf::chunk("fmt ", pf::fmt_data(1, 1, 48000, 24)) +
                                 bext_chunk("Door slam", "Recorder") + pf::chunk("data", std::string(6, '\0'))));
  auto answer = read_audio_metadata(db(), nullptr, path.string());
  ASSERT_TRUE(answer) << answer.error();

  // The probe's own answer is the reference, so the test checks that no field is lost, added or
  // moved on the way without spelling out the full list.
  auto expected = metadata_probe::read_metadata(path);
  ASSERT_TRUE(expected);
  auto json = nlohmann::json::parse(expected->json);
  // The loop below indexes both lists by the same number, so equal lengths have to be established
  // first.
  ASSERT_EQ(answer->fields.size(), json["fields"].size());
  for (std::size_t i = 0; i < answer->fields.size(); ++i) {
    EXPECT_EQ(answer->fields[i].key, json["fields"][i][0]) << i;
    EXPECT_EQ(answer->fields[i].value, json["fields"][i][1]) << i;
  }
  std::map<std::string, std::string> by_key;
  // emplace keeps the first value of a repeated key, in line with the field() helper above.
  for (const auto& f : answer->fields) by_key.emplace(f.key, f.value);
  EXPECT_EQ(by_key["BWDescription"], "Door slam");
  EXPECT_EQ(by_key["BWOriginator"], "Recorder");
  EXPECT_EQ(by_key["SampleRate"], "48000 Hz");
  EXPECT_EQ(answer->artwork_len, 0u);
  EXPECT_EQ(answer->artwork_data_url, std::nullopt);
  EXPECT_EQ(answer->artwork_hash, std::nullopt);

  auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  const std::string hash = diagnostic_log_commands::hash_sensitive_value(path.string());
  // The elapsed time differs from run to run, so the expected text ends at its opening quote and a
  // second check picks up after it. The path appears as a hash.
  EXPECT_THAT(lines[0], HasSubstr("path_hash=\"" + hash + "\" source=\"filesystem\" status=\"success\" elapsed_ms=\""));
  EXPECT_THAT(lines[0], HasSubstr("field_count=\"" + std::to_string(answer->fields.size()) + "\" artwork_len=\"0\""));
}

TEST_F(MetadataCommandsDetailTest, ReadsAnMp3CoverAsADataUrl) {
  // An APIC body: a text encoding byte, the MIME type with its NUL, the picture type, the
  // description with its NUL, then the image. "\x03" and "cover" are separate literals because the
  // escape would otherwise take the "c" as another hexadecimal digit.
  std::string apic = std::string(1, '\0') + "image/png" + std::string(1, '\0') + "\x03" + "cover" +
                     std::string(1, '\0') + kPng;
  fs::path path = dir_.path() / "cover.mp3";
  // Zero bytes follow the tag instead of MPEG frames, so this reads a title and a cover from a
  // file without any playable sound.
  write_file(path, pf::id3_tag(3, pf::id3_text_frame(3, "TIT2", "Whoosh") + pf::id3_frame(3, "APIC", apic)) +
                       std::string(64, '\0'));
  auto answer = read_audio_metadata(db(), nullptr, path.string());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->artwork_len, kPng.size());
  ASSERT_TRUE(answer->artwork_data_url);
  EXPECT_THAT(*answer->artwork_data_url, StartsWith("data:image/png;base64,iVBORw0KGgo"));
  // A cover read from the file has no hash, in contrast to the stored cover in the next test.
  EXPECT_EQ(answer->artwork_hash, std::nullopt);
  EXPECT_THAT(answer->fields, ::testing::Contains(MetadataFieldDto{"TrackTitle", "Whoosh"}));
  auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("artwork_len=\"" + std::to_string(kPng.size()) + "\""));
}

TEST_F(MetadataCommandsDetailTest, LibrarySoundsComeFromTheStoredSnapshotByPathAlone) {
  // The file does not even exist: a library sound is answered from the catalogue.
  const std::string path = (dir_.path() / "gone.wav").string();
  // "Mood" can come from nowhere but the stored record, so finding it in the answer proves where
  // the answer was taken from. The artwork length is 0 here and changes when the cover is linked
  // below.
  db::ParsedAssetOwned asset{.path = path,
                             .fields = {{"Filename", "gone.wav"}, {"SampleRate", "48000 Hz"}, {"Mood", "dark"}},
                             .file_size = 10,
                             .file_mtime = 20,
                             .artwork_len = 0};
  auto written = db::upsert_parsed_assets_batch_with_optional_locators(db(), std::span(&asset, 1), {});
  ASSERT_EQ(written.results.size(), 1u);
  ASSERT_TRUE(written.results[0]) << written.results[0].error();
  std::vector<std::string> paths{path};
  // Links one image to a list of paths and gives a result for each. The asset is written first, so
  // the path is already in the catalogue.
  auto linked = db::upsert_shared_artwork(db(), std::span(reinterpret_cast<const unsigned char*>(kPng.data()), kPng.size()),
                                          paths);
  ASSERT_TRUE(linked.at(0)) << linked[0].error();

  auto snapshot = db::asset_metadata_snapshot_matching_file(db(), path, std::nullopt);
  // Two levels are checked: the lookup itself must not fail, and it must have found an asset.
  ASSERT_TRUE(snapshot && *snapshot);
  auto answer = read_audio_metadata(db(), nullptr, path);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->fields.size(), (*snapshot)->fields.size());
  for (std::size_t i = 0; i < answer->fields.size(); ++i) {
    EXPECT_EQ(answer->fields[i].key, (*snapshot)->fields[i].key);
    EXPECT_EQ(answer->fields[i].value, (*snapshot)->fields[i].value);
  }
  EXPECT_THAT(answer->fields, ::testing::Contains(MetadataFieldDto{"Mood", "dark"}));
  // The asset was written with length 0, so this number has to come from the linked cover.
  EXPECT_EQ(answer->artwork_len, kPng.size());
  EXPECT_EQ(answer->artwork_data_url, (*snapshot)->artwork_data_url);
  ASSERT_TRUE(answer->artwork_hash);
  EXPECT_EQ(answer->artwork_hash->size(), 64u);

  // A second read of the same path: another event with the same hash.
  ASSERT_TRUE(read_audio_metadata(db(), nullptr, path));
  auto lines = events();
  ASSERT_EQ(lines.size(), 2u);
  const std::string hash = diagnostic_log_commands::hash_sensitive_value(path);
  for (const auto& line : lines) {
    // In a snapshot event the elapsed time comes last, after the counts, while the filesystem
    // event has it before them, so the expected texts of the two sources are not interchangeable.
    EXPECT_THAT(line, HasSubstr("path_hash=\"" + hash + "\" source=\"db_snapshot\" status=\"success\" field_count=\"" +
                                std::to_string(answer->fields.size()) + "\" artwork_len=\"" +
                                std::to_string(kPng.size()) + "\" elapsed_ms=\""));
  }
}

TEST_F(MetadataCommandsDetailTest, ErrorsAreReturnedAndRecordedByKind) {
  auto resolver = portable_paths::PortablePathResolver::open_at(dir_.path() / "bindings.json");
  ASSERT_TRUE(resolver) << resolver.error();
  fs::path bad_json = dir_.path() / "junk.aif";
  write_file(bad_json, "not audio");
  // Blank and empty paths fail in the same way with and without a resolver, before any reader is
  // involved, and are recorded as "path_resolve". Failures while opening or reading the file are
  // recorded as "parser".
  struct Case {
    std::string path;
    const portable_paths::PortablePathResolver* resolver;
    std::string error_prefix;
    std::string error_kind;
  } cases[] = {
      {"   ", resolver->get(), "素材路径不能为空", "path_resolve"},
      {"", nullptr, "素材路径不能为空", "path_resolve"},
      {(dir_.path() / "missing.wav").string(), resolver->get(), "metadata read failed: Cannot open: ", "parser"},
      {bad_json.string(), nullptr, "metadata read failed: ", "parser"},
  };
  // Events pile up over the loop, so each case is measured against the count before it: one read
  // must add exactly one line.
  std::size_t seen = events().size();
  for (const auto& c : cases) {
    auto answer = read_audio_metadata(db(), c.resolver, c.path);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_THAT(answer.error(), StartsWith(c.error_prefix)) << c.path;
    auto lines = events();
    ASSERT_EQ(lines.size(), seen + 1) << c.path;
    seen = lines.size();
    EXPECT_THAT(lines.back(), HasSubstr("source=\"filesystem\" status=\"error\""));
    EXPECT_THAT(lines.back(), HasSubstr("error_kind=\"" + c.error_kind + "\""));
    // A failed read has no fields to count, so the key must be absent rather than zero.
    EXPECT_THAT(lines.back(), ::testing::Not(HasSubstr("field_count")));
  }
}

TEST(MetadataCommandsDtoTest, SerialisesToTheGuiForm) {
  AudioMetadataDto bare;
  bare.fields = {{"Filename", "a.wav"}};
  // The dumped text is compared as a whole, which fixes the order of the keys and also that absent
  // artwork values are written as null instead of being left out.
  EXPECT_EQ(bare.serialize().dump(),
            R"({"fields":[{"key":"Filename","value":"a.wav"}],"artwork_len":0,"artwork_data_url":null,)"
            R"("artwork_hash":null})");
  AudioMetadataDto full{.fields = {}, .artwork_len = 3, .artwork_data_url = "data:x", .artwork_hash = "ab"};
  EXPECT_EQ(full.serialize().dump(),
            R"({"fields":[],"artwork_len":3,"artwork_data_url":"data:x","artwork_hash":"ab"})");
}

}  // namespace
}  // namespace quillmar::metadata_commands
