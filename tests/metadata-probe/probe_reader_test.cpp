/*
 * Pins down the exact output of the metadata reader from the bottom up: the ordered field list and
 * its two encodings, the text helpers, then whole files read through read_metadata_fields. The
 * file tests build their bytes in memory, write them into a temporary folder of their own and read
 * them back by path, getting either an ordered list of fields or an error text. Some compare that
 * list whole, so order and duplicates count; others load it into a Meta and look up single keys.
 * The last test encodes real MP3 files and needs ffmpeg and ffprobe to run.
 */
#include "metadata-probe/probe_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/metadata-probe/fixtures.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::probe_reader {
namespace {

using namespace quillmar::probe_fixtures;
using quillmar::testing::TempDir;

// ---- Meta setting rules ----

TEST(ProbeMeta, SetKeepsPositionAndIgnoresEmptyValues) {
  Meta meta;
  meta.set("Index", "1");
  meta.set("Description", "a");
  // An empty value does not clear the key: the earlier "a" stays, so a blank field cannot erase
  // one that was already filled.
  meta.set("Description", "");
  EXPECT_EQ(meta.get("Description"), "a");
  meta.set("Artist", "x");
  // Replacing a value leaves the entry where it was first added, so Description stays ahead of
  // Artist in the list below.
  meta.set("Description", "b");
  meta.set_if_empty("Description", "c");
  meta.set_if_empty("Notes", "");
  meta.set_if_empty("Mood", "calm");
  meta.set("description", "lower");  // keys compare exactly
  EXPECT_EQ(meta.entries(), (FieldList{{"Index", "1"},
                                       {"Description", "b"},
                                       {"Artist", "x"},
                                       {"Mood", "calm"},
                                       {"description", "lower"}}));
  EXPECT_FALSE(meta.contains("Notes"));
  EXPECT_EQ(meta.get("Notes"), std::nullopt);
}

// The first call adds the key, the second finds "1" and leaves it, and the plain set replaces it
// in place. One entry remains, which shows that the three calls share one lookup and never add the
// key twice.
TEST(ProbeMeta, SetIfEmptyOnMissingKeyAppends) {
  Meta meta;
  meta.set_if_empty("Index", "1");
  meta.set_if_empty("Index", "2");
  meta.set("Index", "3");
  EXPECT_EQ(meta.take(), (FieldList{{"Index", "3"}}));
}

TEST(ProbeMeta, ALongListKeepsTheRulesBeforeAndAfterItsKeysAreIndexed) {
  // Short lists are searched in order and long ones through a table: every count across
  // the change behaves alike.
  for (const int count : {1, 47, 48, 49, 200}) {
    // The counts 47, 48 and 49 sit around the switch from search to table; 1 and 200 are well to
    // either side of it.
    Meta meta;
    FieldList expected;
    for (int i = 0; i < count; ++i) {
      meta.set("k" + std::to_string(i), "v" + std::to_string(i));
      expected.emplace_back("k" + std::to_string(i), "v" + std::to_string(i));
    }
    // First, middle and last key. With a count of 1 all three are index 0, and the round still
    // gives "new; more" each time because the plain set discards the text appended before it.
    for (const int i : {0, count / 2, count - 1}) {
      const std::string key = "k" + std::to_string(i);
      meta.set(key, "new");
      meta.append(key, "more");
      meta.set_if_empty(key, "ignored");
      // By now the value is "new; more", joined by the default separator "; ". Neither
      // set_if_empty nor an empty set may change it.
      meta.set(key, "");
      expected[static_cast<size_t>(i)].second = "new; more";
      EXPECT_EQ(meta.get(key), "new; more") << count;
    }
    // These keys arrive after the long lists are indexed, so a table that was built once and not
    // kept up would miss them. The first append has nothing to join to and adds the key without a
    // separator, giving "a/b" and not "/a/b".
    meta.append("added", "a", "/");
    meta.append("added", "b", "/");
    meta.set_if_empty("late", "l");
    expected.emplace_back("added", "a/b");
    expected.emplace_back("late", "l");
    EXPECT_TRUE(meta.contains("late")) << count;
    EXPECT_FALSE(meta.contains("K0")) << count;
    // Keys run from k0 to k(count - 1), so this one was never added.
    EXPECT_EQ(meta.get("k" + std::to_string(count)), std::nullopt) << count;
    EXPECT_EQ(meta.entries(), expected) << count;
  }
}

// ---- Encodings ----

TEST(ProbeEncoding, CompactEscapesExactlyFourCharacters) {
  struct Case {
    std::string value;
    std::string line;
  };
  // Tab and newline separate keys, values and lines, so they must be escaped, as must carriage
  // return and the backslash itself. Other control bytes, quotes and UTF-8 pass through unchanged,
  // as the last case shows with 0x01 and 0x7F.
  const Case cases[] = {
      {"x\ty", "K\tx\\ty\n"},
      {"ends\\", "K\tends\\\\\n"},
      {"a\nb\rc", "K\ta\\nb\\rc\n"},
      {"q\"/\x01\x7F\xC3\xA9", "K\tq\"/\x01\x7F\xC3\xA9\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fields_to_compact({{"K", c.value}}), c.line) << c.value;
  }
  EXPECT_EQ(fields_to_compact({}), "");
  // Keys are escaped like values: the key is k, backslash, t, and its backslash is doubled so that
  // decoding does not turn it into a tab.
  EXPECT_EQ(fields_to_compact({{"Index", "1"}, {"k\\t", "v"}}), "Index\t1\nk\\\\t\tv\n");
}

TEST(ProbeEncoding, CompactRoundTrips) {
  // The value "\\n" is a backslash and the letter n. It is written with two backslashes before the
  // n, so the decoder has to take escapes from left to right; replacing every backslash-n pair
  // first would bring back a line break.
  FieldList fields = {{"Index", "1"}, {"Tab\tKey", "a\\tb"}, {"Lines", "one\ntwo\r\\"}, {"[WAV] X", "\\n"}};
  EXPECT_EQ(fields_from_compact(fields_to_compact(fields)), fields);
  EXPECT_TRUE(fields_from_compact("").empty());
}

TEST(ProbeEncoding, JsonHasNoWhiteSpaceAndKeepsOrder) {
  // Fields are written as an array of pairs and not as an object, so their order is part of the
  // format and does not depend on how a JSON parser treats object keys.
  EXPECT_EQ(fields_to_json({{"Index", "1"}, {"AudioFiletype", "WAV"}}),
            R"({"fields":[["Index","1"],["AudioFiletype","WAV"]]})");
  EXPECT_EQ(fields_to_json({}), R"({"fields":[]})");
}

TEST(ProbeEncoding, JsonEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"\"\x01", "\\\"\\u0001"},
      {"\\", "\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x1F\x0B", "\\u001f\\u000b"},
      {std::string("\0", 1), "\\u0000"},
      {"/\x7F\xE2\x82\xAC", "/\x7F\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out);
  EXPECT_EQ(fields_to_json({{"k\"", "v\n"}}), R"({"fields":[["k\"","v\n"]]})");
}

// ---- Text helpers ----

TEST(ProbeText, FileSizeText) {
  struct Case {
    uint64_t size;
    const char* text;
  };
  // The unit is chosen before the number is rounded: 1048575 is below 1 MB, so it stays in KB, and
  // 1023.999 then prints as 1024.00. TB is the largest unit, which is why 2^50 bytes give 1024.00
  // TB.
  const Case cases[] = {
      {0, "0.00 B  (0 bytes)"},
      {1023, "1023.00 B  (1023 bytes)"},
      {1024, "1.00 KB  (1024 bytes)"},
      {1536, "1.50 KB  (1536 bytes)"},
      {5000000, "4.77 MB  (5000000 bytes)"},
      {1048576, "1.00 MB  (1048576 bytes)"},
      {1048575, "1024.00 KB  (1048575 bytes)"},
      {1ull << 30, "1.00 GB  (1073741824 bytes)"},
      {1ull << 40, "1.00 TB  (1099511627776 bytes)"},
      {1ull << 50, "1024.00 TB  (1125899906842624 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_size_text(c.size), c.text) << c.size;
}

TEST(ProbeText, DurationText) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Milliseconds are cut and not rounded, so 59.9999 stays 59.999 and does not spill into a
  // minute. Minutes and hours appear once they are needed, and hours may take more than two
  // digits. Negative values and NaN count as zero. Infinity is held at the largest 64-bit count,
  // 18446744073709551615 ms, which is the odd-looking last text.
  const Case cases[] = {
      {0.5, "00.500"},
      {61.25, "01:01.250"},
      {3600, "01:00:00.000"},
      {59.9999, "59.999"},
      {3599.9999, "59:59.999"},
      {0, "00.000"},
      {-5, "00.000"},
      {std::nan(""), "00.000"},
      {360000.5, "100:00:00.500"},
      {std::numeric_limits<double>::infinity(), "5124095576030:25:51.615"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_dur(c.seconds), c.text) << c.seconds;
}

TEST(ProbeText, SafeStr) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The order of steps shows in the results: text ends at the first NUL, bytes that are not UTF-8
  // are converted, controls other than tab and line breaks are dropped, and trimming comes last.
  // Trimming also takes Unicode spaces such as U+00A0 and U+3000, while 0x7F is kept.
  const Case cases[] = {
      {std::string("abc\0def", 7), "abc"},
      {"  x \r\n", "x"},
      {"\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},  // not UTF-8: read as ISO 8859-1
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"a\x01" "b\x1F", "ab"},
      {"\x01 a", "a"},  // the space left after removing the control is trimmed too
      {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"a\tb\x7F", "a\tb\x7F"},
      {std::string("\0abc", 4), ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_str(c.in), c.out) << c.in;
}

TEST(ProbeText, StripControlCharsKeepsTabLineBreaksInside) {
  EXPECT_EQ(strip_control_chars(" a\tb\nc\rd\x02 "), "a\tb\nc\rd");
  // U+0080 (a C1 control) stays; U+0085 counts as white space and is trimmed.
  EXPECT_EQ(strip_control_chars("\xC2\x80x\xC2\x85"), "\xC2\x80x");
}

TEST(ProbeText, BytesHex) {
  // The length is given because the third byte is a NUL, at which the literal alone would end.
  EXPECT_EQ(bytes_hex(std::string("\x0A\xFF\x00", 3)), "0a ff 00");
  EXPECT_EQ(bytes_hex(""), "");
}

TEST(ProbeText, ParseU32Decimal) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  // White space around the number is allowed, but signs, inner spaces and trailing letters are
  // not. 4294967295 is the largest 32-bit value and one more gives nothing instead of wrapping to
  // 0. The 20-digit number would overflow even a 64-bit sum, so the range must be checked while
  // the digits are read.
  const Case cases[] = {
      {" 42\r\n", 42u}, {"007", 7u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"", std::nullopt}, {" \t", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
      {"1 2", std::nullopt}, {"12a", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u32_decimal(c.text), c.value) << c.text;
}

TEST(ProbeText, FileExtension) {
  struct Case {
    const char* path;
    const char* ext;
  };
  // The extension is whatever follows the last dot of the whole path, in lower case. Folder
  // separators are not considered, so a dot in a folder name yields "v2/file"; choosing a reader
  // depends on such a result matching no known extension.
  const Case cases[] = {
      {"/a/b/take.WAV", "wav"}, {"/a/noext", ""},          {"/dir.v2/file", "v2/file"},
      {"x.", ""},               {"a.tar.GZ", "gz"},        {".hidden", "hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ext(c.path), c.ext) << c.path;
}

TEST(ProbeText, Utf8Helpers) {
  EXPECT_TRUE(is_valid_utf8("a\xC3\xA9\xF0\x9F\x8E\xB5"));
  // In order: an overlong form of NUL, a surrogate (U+D800), a value above U+10FFFF, a sequence
  // cut short and a continuation byte on its own. A decoder that checked only the lead bytes and
  // lengths would accept the first three.
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bytes_hex(bad);
  }
  // The literal is split because b is a hex digit: written together, the compiler would read it as
  // part of the escape after \x.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");  // one replacement per broken sequence
  EXPECT_EQ(latin1_to_utf8("\xFF"), "\xC3\xBF");
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 a b\t\xE2\x80\xA8"), "a b");
  // Broken sequences count as text, at either end and before a last ASCII byte.
  const struct {
    std::string_view text, trimmed;
  } trims[] = {
      {" \xE2" "a", "\xE2" "a"},  {"a\xE2 ", "a\xE2"},    {"\xC3\xA9z", "\xC3\xA9z"}, {"\xE2\x80" "b \n", "\xE2\x80" "b"},
      {" \t\r ", ""},           {"x\xE2\x80\x83", "x"}, {"\xFF", "\xFF"},
  };
  for (const auto& c : trims) EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << bytes_hex(c.text);
}

TEST(ProbeText, ReadFileSizeKeepsPosition) {
  TempDir dir;
  auto path = write_fixture(dir, "f.bin", "0123456789");
  auto file = open_for_reading(path);
  ASSERT_TRUE(file.has_value());
  char two[2];
  ASSERT_TRUE((*file)->read_exact(two, 2));
  // Asking for the size between two reads must not move the position: the next read still gives
  // "23", which leaves 6 of the 10 bytes.
  EXPECT_EQ((*file)->size(), 10u);
  ASSERT_TRUE((*file)->read_exact(two, 2));
  EXPECT_EQ(std::string(two, 2), "23");
  char rest[7];
  EXPECT_FALSE((*file)->read_exact(rest, sizeof rest));  // only 6 bytes are left
}

TEST(ProbeText, OpenForReadingErrors) {
  TempDir dir;
  auto missing = open_for_reading((dir.path() / "missing.wav").string());
  EXPECT_EQ(missing.error(), "Cannot open: No such file or directory");
  // As a C string this path would end at the NUL and name the file "a", so it has to be refused
  // before it reaches the system call.
  auto nul = open_for_reading(std::string("a\0b", 3));
  EXPECT_EQ(nul.error(), "Cannot open: Invalid argument");
}

// ---- Dispatch ----

std::string minimal_wav() {
  // A fmt chunk must come with a data chunk here; the eight bytes of 0x80 are silence in unsigned
  // 8-bit samples.
  return riff_wave(chunk("fmt ", fmt_data(1, 1, 8000, 8)) + chunk("data", std::string(8, '\x80')));
}

TEST(ProbeDispatch, ExtensionAndSniffingChooseTheReader) {
  TempDir dir;
  // This folder must exist before the loop, since one case puts a file without an extension into
  // it to place the path's last dot in the folder name.
  std::filesystem::create_directories(dir.path() / "folder.mp3");
  const std::string flac = "fLaC" + flac_block(0, flac_streaminfo_data(44100, 2, 16, 44100), true);
  struct Case {
    std::string name;
    std::string bytes;
    std::string file_type;  // expected AudioFiletype
  };
  const Case cases[] = {
      {"take.WAV", minimal_wav(), "WAV"},
      {"take.Bwf", minimal_wav(), "WAV"},
      {"take.wave", minimal_wav(), "WAV"},
      {"take.rf64", minimal_wav(), "WAV"},
      {"take.dat", minimal_wav(), "WAV"},                   // sniffed
      {"take", rf64_wave(chunk("data", "")), "RF64"},      // sniffed, no extension
      {"folder.mp3/take", minimal_wav(), "WAV"},            // extension "mp3/take" matches nothing
      {"song.mp3", std::string("\xFF\xFB\x90\x00", 4), "MP3"},
      {"song.AAC", "\xFF\xF1\x50\x80", "AAC"},
      {"take.aif", "FORM" + be32(4) + "AIFF", "AIFF"},
      {"take.bin", "FORM" + be32(4) + "AIFC", "AIFC"},           // sniffed
      {"song", id3_tag(3, id3_text_frame(3, "TIT2", "R")), "MP3"},  // sniffed by its tag
      {"sound.bin", flac, "FLAC"},                          // sniffed
  };
  for (const auto& c : cases) {
    auto path = write_fixture(dir, c.name, c.bytes);
    auto fields = read_metadata_fields(path);
    ASSERT_TRUE(fields.has_value()) << c.name << ": " << fields.error();
    // A Meta gives lookup by key. It also hides repeated keys, since a later value replaces an
    // earlier one, so this form checks values but not the shape of the list.
    Meta meta;
    for (const auto& [k, v] : *fields) meta.set(k, v);
    EXPECT_EQ(meta.get("AudioFiletype"), c.file_type) << c.name;
  }
}

TEST(ProbeDispatch, Errors) {
  TempDir dir;
  const std::string aiff = "FORM" + be32(4) + "AIFF";
  struct Case {
    std::string name;
    std::optional<std::string> bytes;  // nothing: the file does not exist
    std::string error;
  };
  // A known extension fixes the reader, and the error then comes from that reader; for other names
  // the first bytes decide. "fLa" is one byte short of a signature and must fail like an unknown
  // type. A missing file gives the open error even for an unknown extension, so opening comes
  // before the type is judged.
  const Case cases[] = {
      {"x.wav", aiff, "Not a WAV/RIFF file"},  // the extension decides, not the content
      {"x.aif", "RIFF" + le32(4) + "AVI ", "Not an AIFF file"},
      {"x.aiff", "FORM", "File too small"},
      {"x.dat", "FORM" + be32(4) + "AVI ", "Unsupported audio metadata format"},
      {"x.ogg", "OggS", "Unsupported audio metadata format"},
      {"x.bin", "fLa", "Unsupported audio metadata format"},
      {"x.bin2", "", "Unsupported audio metadata format"},
      {"gone.wav", std::nullopt, "Cannot open: No such file or directory"},
      {"gone.xyz", std::nullopt, "Cannot open: No such file or directory"},
      {"gone.mp3", std::nullopt, "Cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    std::string path = (dir.path() / c.name).string();
    if (c.bytes) path = write_fixture(dir, c.name, *c.bytes);
    auto fields = read_metadata_fields(path);
    ASSERT_FALSE(fields.has_value()) << c.name;
    EXPECT_EQ(fields.error(), c.error) << c.name;
  }
}

// ---- MP3 / AAC reading ----

FieldList mp3_head(uint64_t size) {
  // The order is part of the expectation, since lists are compared entry by entry. Callers
  // overwrite entry 2 to expect another file type, so AudioFiletype has to stay third.
  return {{"FileSize", file_size_text(size)}, {"Index", "1"}, {"AudioFiletype", "MP3"}};
}

// On failure the test is marked failed and an empty list comes back, so the caller's comparison
// fails too instead of reading a missing value. The streamed error() is evaluated only when the
// check fails, which matters because it may not be called on a result that holds a value.
FieldList read_named(const TempDir& dir, const std::string& name, const std::string& bytes) {
  auto fields = read_metadata_fields(write_fixture(dir, name, bytes));
  EXPECT_TRUE(fields.has_value()) << name << ": " << fields.error();
  return fields.value_or(FieldList{});
}

TEST(ProbeMp3, TagFramesFollowTheThreeFileFields) {
  TempDir dir;
  std::string tag = id3_tag(3, id3_text_frame(3, "TIT2", "Rain") + id3_text_frame(3, "TPE1", "Foley Co"));
  // The four bytes are a valid frame header, but the frame they announce is 417 bytes long and the
  // file ends here. So they do not count as audio, and no technical fields follow the tag.
  std::string bytes = tag + "\xFF\xFB\x90\x00";
  FieldList expected = mp3_head(bytes.size());
  expected.push_back({"TrackTitle", "Rain"});
  expected.push_back({"Artist", "Foley Co"});
  EXPECT_EQ(read_named(dir, "song.mp3", bytes), expected);
  // Without audio frames to tell, the extension names the type.
  expected[2].second = "AAC";
  EXPECT_EQ(read_named(dir, "song.aac", bytes), expected);
}

TEST(ProbeMp3, VersionTwoFramesLaterOneWins) {
  TempDir dir;
  // Version 2 frames have three-letter names and shorter headers, so this also covers the separate
  // frame layout of that version.
  std::string bytes = id3_tag(2, id3_text_frame(2, "TT2", "Rain") + id3_text_frame(2, "TT2", "Snow"));
  FieldList expected = mp3_head(bytes.size());
  expected.push_back({"TrackTitle", "Snow"});
  EXPECT_EQ(read_named(dir, "a.mp3", bytes), expected);
}

TEST(ProbeMp3, NoUsableTagGivesExactlyThreeFields) {
  TempDir dir;
  const std::string frames = id3_text_frame(3, "TIT2", "Rain");
  std::string too_long = id3_tag(3, frames);
  too_long.resize(too_long.size() - 1);  // the tag size runs past the end of the file
  // A damaged tag is not an error: the file still reads and just gives no tag fields. The first
  // case ends 5 bytes into the 10-byte tag header; the fourth keeps a whole tag but changes its
  // version byte to 5.
  const std::string cases[] = {
      std::string("ID3\x03\x00", 5),
      "",                                   // empty file
      "\xFF\xFB\x90" + std::string(9, '\0'),  // no tag
      "ID3\x05" + id3_tag(3, frames).substr(4),        // unknown major version
      too_long,
  };
  for (const auto& bytes : cases) {
    EXPECT_EQ(read_named(dir, "x.mp3", bytes), mp3_head(bytes.size())) << bytes_hex(bytes);
  }
}

// Flag 0x40 in the tag header announces the extended header. Version 4 skips 6 bytes in all,
// version 3 skips 4 + 6 = 10. Applying one version's rule to the other would start the frames 4
// bytes off and lose the title.
TEST(ProbeMp3, ExtendedHeaderIsSkipped) {
  TempDir dir;
  // Version 4: the syncsafe size counts the whole extended header (6 bytes here).
  std::string v4 = id3_tag(4, synchsafe32(6) + std::string("\x01\x00", 2) + id3_text_frame(4, "TIT2", "Four"), 0x40);
  // Version 3: a plain size that leaves out its own 4 bytes.
  std::string v3 = id3_tag(3, be32(6) + std::string(6, '\0') + id3_text_frame(3, "TIT2", "Three"), 0x40);
  FieldList four = mp3_head(v4.size()), three = mp3_head(v3.size());
  four.push_back({"TrackTitle", "Four"});
  three.push_back({"TrackTitle", "Three"});
  EXPECT_EQ(read_named(dir, "4.mp3", v4), four);
  EXPECT_EQ(read_named(dir, "3.mp3", v3), three);
}

TEST(ProbeMp3, UnsynchronisedTagIsRestored) {
  TempDir dir;
  // The frame holds 0xFF 'A' (ISO 8859-1); the stored tag inserts a zero after 0xFF.
  std::string frame = id3_frame(3, "TIT2", std::string("\x00\xFF" "A", 3));
  std::string stored;
  // The frame's size field was written before the zeros go in: it says 3 bytes of data while 4 are
  // stored. The reader therefore has to take the zeros out of the whole tag before it walks the
  // frames. Flag 0x80 below tells it to.
  for (char c : frame) {
    stored += c;
    if (static_cast<unsigned char>(c) == 0xFF) stored += '\0';
  }
  std::string bytes = id3_tag(3, stored, 0x80);
  FieldList expected = mp3_head(bytes.size());
  expected.push_back({"TrackTitle", "\xC3\xBF" "A"});
  EXPECT_EQ(read_named(dir, "u.mp3", bytes), expected);
}

TEST(ProbeMp3, TagSizeIsCappedAt32MiB) {
  TempDir dir;
  // The header claims 256 MiB; the file holds only the first 32 MiB of it, which is all
  // that is read.
  std::string head = std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + id3_text_frame(3, "TIT2", "Big");
  auto path = write_fixture(dir, "big.mp3", head);
  // Growing the file fills it with zeros, which read as padding after the one frame. The extra 10
  // bytes are the tag header, which the tag size leaves out. Since a tag running past the end of
  // the file is not used, the cap has to apply before that check for the title to be found.
  std::filesystem::resize_file(path, 10 + 33554432);
  auto fields = read_metadata_fields(path);
  ASSERT_TRUE(fields.has_value());
  FieldList expected = mp3_head(10 + 33554432);
  expected.push_back({"TrackTitle", "Big"});
  EXPECT_EQ(*fields, expected);
}

// ---- MP3 / AAC technical fields ----

// MPEG-1 Layer III, 44.1 kHz stereo at 128 kbps: 417 bytes and 1152 samples a frame.
constexpr std::size_t kFrameBytes = 417;
// The length follows from the header: 144 * 128000 / 44100 is 417.9, cut to 417 as the padding bit
// is clear. The reader finds the next frame by that sum, so the size here must match it. A payload
// over 413 bytes would be cut off.
std::string mp3_frame(std::string_view payload = {}) {
  std::string out = std::string("\xFF\xFB\x90\x00", 4) + std::string(payload);
  out.resize(kFrameBytes, '\0');
  return out;
}
std::string mp3_frames(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += mp3_frame();
  return out;
}
// A first frame whose Xing (or Info) header counts `frames` frames after it.
std::string xing_frame(uint32_t frames, std::string_view name = "Xing") {
  // In MPEG-1 stereo 32 bytes of side information follow the 4-byte header, so the name must start
  // at byte 36 to be recognised. The flag value 1 says that the frame count is present and comes
  // next.
  return mp3_frame(std::string(32, '\0') + std::string(name) + be32(1) + be32(frames));
}
std::string vbri_frame(uint32_t frames) {
  // The frame count comes after version, delay, quality and byte count, 14 bytes from the start of
  // the name. The byte count is left at 0, so the count of frames is what the reader has to go by.
  return mp3_frame(std::string(32, '\0') + "VBRI" + be16(1) + be16(0) + be16(75) + be32(0) + be32(frames));
}
// MPEG-2 Layer III, 22.05 kHz mono at 64 kbps: 208 bytes and 576 samples a frame.
std::string mpeg2_mono_frames(int count) {
  // The length again follows from the header: 72 * 64000 / 22050 is 208.9, cut to 208.
  std::string frame = std::string("\xFF\xF3\x80\xC0", 4);
  frame.resize(208, '\0');
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}
// ADTS frames of 100 bytes: AAC LC, 44.1 kHz, 2 channels, 1024 samples each.
std::string adts_frames(int count) {
  // ADTS stores the frame length in 13 bits across bytes 3 to 5. Here 0x0C << 3 is 96 and 0x9F >>
  // 5 is 4, together 100, which must equal the size set on the next line or the walk loses the
  // second frame.
  std::string frame = std::string("\xFF\xF1\x50\x80\x0C\x9F\xFC", 7);
  frame.resize(100, '\0');
  std::string out;
  for (int i = 0; i < count; ++i) out += frame;
  return out;
}

// Bit fields, most significant first, for an ADIF header.
class BitWriter {
 public:
  // Appends the lowest `bits` bits of the value, highest first, and returns itself so that calls
  // chain. On an empty writer put(1, 2) adds 0 and 1 and leaves the byte 0x40. Higher bits of the
  // value are ignored, and `bits` may be at most 32, the width of the value.
  BitWriter& put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      // A zero byte is added just before its first bit is needed, so bytes_.back() is valid below
      // and an unfinished last byte is already padded with zeros.
      if (used_ % 8 == 0) bytes_ += '\0';
      if ((value >> i) & 1u) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (used_ % 8)));
      ++used_;
    }
    return *this;
  }
  std::string bytes() const { return bytes_; }

 private:
  std::string bytes_;
  // Bits written so far; the remainder by 8 is the place of the next bit, counted from the top of
  // the last byte.
  int used_ = 0;
};

// An ADIF file of 16000 bytes at a constant 128 kbps (one second): AAC LC, 48 kHz, one
// channel pair.
std::string adif_file() {
  BitWriter bits;
  // The fourth field says constant rate, which is why the 20-bit buffer fullness must follow at
  // the end. The 4-bit program count is stored less one, so 0 means one program.
  bits.put(0, 1).put(0, 2).put(0, 1).put(128000, 23).put(0, 4).put(0, 20);  // header, one program
  // Object type 1 is AAC LC and rate index 3 is 48000 Hz. The next counts give one front element
  // and none of the other kinds. The fields are not byte aligned, so a wrong width here would
  // shift all that follow.
  bits.put(0, 4).put(1, 2).put(3, 4).put(1, 4).put(0, 4).put(0, 4).put(0, 2).put(0, 3).put(0, 4);
  bits.put(0, 1).put(0, 1).put(0, 1).put(1, 1).put(0, 4);  // no mixdowns; front: one pair
  std::string out = "ADIF" + bits.bytes();
  // ADIF has no frame headers to count, so length comes from size and rate: 16000 * 8 / 128000 is
  // 1 second, or 48000 samples. The header is part of the 16000 bytes.
  out.resize(16000, '\0');
  return out;
}

TEST(ProbeMp3, TechnicalFieldsFollowTheTag) {
  TempDir dir;
  // Three frames of 1152 samples make 3456, and 3456 / 44100 is 0.0783 s, cut to 00.078.
  std::string bytes = id3_tag(3, id3_text_frame(3, "TIT2", "Rain")) + mp3_frames(3);
  EXPECT_EQ(read_named(dir, "rain.mp3", bytes), (FieldList{{"FileSize", file_size_text(bytes.size())},
                                                           {"Index", "1"},
                                                           {"AudioFiletype", "MP3"},
                                                           {"TrackTitle", "Rain"},
                                                           {"Format", "MPEG-1 Layer III"},
                                                           {"SampleRate", "44100 Hz"},
                                                           {"Channels", "2"},
                                                           {"ChannelLayout", "Stereo"},
                                                           {"Duration", "00.078"},
                                                           {"TotalFrames", "3456"}}));
}

TEST(ProbeMp3, StreamsAndTheirCounts) {
  TempDir dir;
  const std::string tag = id3_tag(3, id3_text_frame(3, "TIT2", "Rain"));
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    std::string filetype;
    // An unset entry means that the field must be absent, not that it goes unchecked.
    std::optional<std::string> format, rate, channels, frames;
  };
  // Info shows that a plausible count is believed: it says 1, giving 1152, although two frames
  // follow. When a count is 0 or too large for the file, all frames are walked, the header's own
  // included, giving 3 * 1152 = 3456. The false sync is rejected because 417 bytes on from it lie
  // zeros inside a real frame, not another header. A foreign signature after the tag ends the
  // search, even with MPEG frames behind it.
  const Case cases[] = {
      {"CBR frames are counted", "a.mp3", tag + mp3_frames(3), "MP3", "MPEG-1 Layer III", "44100 Hz", "2", "3456"},
      {"a Xing header counts the frames after it", "a.mp3", tag + xing_frame(2) + mp3_frames(2), "MP3",
       "MPEG-1 Layer III", "44100 Hz", "2", "2304"},
      {"an Info header too", "a.mp3", xing_frame(1, "Info") + mp3_frames(2), "MP3", "MPEG-1 Layer III", "44100 Hz",
       "2", "1152"},
      {"a VBRI header", "a.mp3", vbri_frame(2) + mp3_frames(2), "MP3", "MPEG-1 Layer III", "44100 Hz", "2", "2304"},
      {"a Xing count of 0 is walked", "a.mp3", tag + xing_frame(0) + mp3_frames(2), "MP3", "MPEG-1 Layer III",
       "44100 Hz", "2", "3456"},
      {"an Info count the file cannot hold is walked", "a.mp3",
       std::string(300, 'j') + xing_frame(72000, "Info") + mp3_frames(2), "MP3", "MPEG-1 Layer III", "44100 Hz", "2",
       "3456"},
      {"a VBRI count the file cannot hold is walked", "a.mp3", vbri_frame(5000) + mp3_frames(2), "MP3",
       "MPEG-1 Layer III", "44100 Hz", "2", "3456"},
      {"an ID3 tag before an Ogg stream", "a.ogg", tag + "OggS" + mp3_frames(3), "OGG", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"an ID3 tag before a TTA stream", "a.tta", tag + "TTA1" + mp3_frames(3), "TTA", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"an ID3 tag before an APE stream", "a.ape", tag + "MAC " + mp3_frames(3), "APE", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"an Ogg stream named .mp3", "a.mp3", tag + "OggS" + mp3_frames(3), "OGG", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
      {"junk between tag and audio", "a.mp3", tag + std::string(300, 'j') + mp3_frames(3), "MP3", "MPEG-1 Layer III",
       "44100 Hz", "2", "3456"},
      {"a false sync in the junk", "a.mp3", tag + std::string("\xFF\xFB\x90\x00", 4) + std::string(100, 'j') + mp3_frames(3),
       "MP3", "MPEG-1 Layer III", "44100 Hz", "2", "3456"},
      {"a frame before an ID3v1 tag", "a.mp3", mp3_frames(1) + "TAG" + std::string(125, ' '), "MP3", "MPEG-1 Layer III",
       "44100 Hz", "2", "1152"},
      {"stacked tags", "a.mp3", tag + id3_tag(4, id3_text_frame(4, "TIT2", "Other")) + mp3_frames(2), "MP3",
       "MPEG-1 Layer III", "44100 Hz", "2", "2304"},
      {"MPEG-2 mono", "a.mp3", mpeg2_mono_frames(4), "MP3", "MPEG-2 Layer III", "22050 Hz", "1", "2304"},
      {"ADTS in a file named .mp3 is AAC", "a.mp3", tag + adts_frames(3), "AAC", "AAC LC", "44100 Hz", "2", "3072"},
      {"ADTS", "a.aac", adts_frames(2), "AAC", "AAC LC", "44100 Hz", "2", "2048"},
      {"ADIF", "a.aac", adif_file(), "AAC", "AAC LC", "48000 Hz", "2", "48000"},
      {"MPEG frames in a file named .aac are MP3", "a.aac", mp3_frames(2), "MP3", "MPEG-1 Layer III", "44100 Hz",
       "2", "2304"},
      {"a tag and no audio", "a.mp3", tag, "MP3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"a tag and no audio, named .aac", "a.aac", tag, "AAC", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"an empty file", "a.mp3", "", "MP3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"one frame header cut short", "a.mp3", mp3_frame().substr(0, 200), "MP3", std::nullopt, std::nullopt,
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share file names, so each has to be read before the next one is written.
    auto fields = read_metadata_fields(write_fixture(dir, c.file, c.bytes));
    ASSERT_TRUE(fields.has_value()) << fields.error();
    Meta meta;
    for (const auto& [key, value] : *fields) meta.set(key, value);
    EXPECT_EQ(meta.get("AudioFiletype"), c.filetype);
    EXPECT_EQ(meta.get("Format"), c.format);
    EXPECT_EQ(meta.get("SampleRate"), c.rate);
    EXPECT_EQ(meta.get("Channels"), c.channels);
    EXPECT_EQ(meta.get("TotalFrames"), c.frames);
    EXPECT_EQ(meta.get("BitDepth"), std::nullopt);  // lossy streams have none
  }
}

// An ID3v1 tag: title, artist, album, year, comment, version 1.1 track number, genre.
std::string id3v1_tag(std::string_view title, std::string_view artist, std::string_view album, std::string_view year,
                      std::string_view comment, uint8_t track, uint8_t genre) {
  // Fields have a fixed width: shorter text is filled with NULs and longer text is cut.
  auto field = [](std::string_view text, std::size_t width) {
    std::string out(text);
    out.resize(width, '\0');
    return out;
  };
  // The parts add up to 128 bytes, the size at which the tag is looked for at the end of a file.
  // The zero before the track number is what marks version 1.1; without it those two bytes belong
  // to the comment.
  return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment, 28) +
         std::string(1, '\0') + std::string(1, static_cast<char>(track)) + std::string(1, static_cast<char>(genre));
}

// An ID3v1 tag fills what no version 2 tag set; the version 2 tag wins where both do.
TEST(ProbeMp3, Id3v1TagFillsWhatVersion2Left) {
  TempDir dir;
  const std::string v1 = id3v1_tag("Old title", "Caf\xE9", "Album", "1999", "A comment", 7, 17);
  struct Case {
    const char* name;
    std::string bytes;
    FieldList wanted;
  };
  // In the last case the byte before the final "d" is a "c" and not zero, so "d" is comment text
  // and not track 100. Genre 0xFF stands for none. In the second case only the title is taken from
  // the version 2 tag, and the rest still comes from version 1.
  const Case cases[] = {
      {"only version 1", mp3_frames(2) + v1,
       {{"TrackTitle", "Old title"},
        {"Artist", "Caf\xC3\xA9"},
        {"CDTitle", "Album"},
        {"TrackYear", "1999"},
        {"UserComments", "A comment"},
        {"Description", "A comment"},
        {"Track", "7"},
        {"Category", "Rock"}}},
      {"both tags", id3_tag(3, id3_text_frame(3, "TIT2", "New title")) + mp3_frames(2) + v1,
       {{"TrackTitle", "New title"}, {"Artist", "Caf\xC3\xA9"}, {"Track", "7"}}},
      {"a version 1.0 comment uses all 30 bytes and no genre",
       mp3_frames(2) + "TAG" + std::string(90, '\0') + "2001" + std::string(29, 'c') + "d" + "\xFF",
       {{"TrackYear", "2001"}, {"UserComments", std::string(29, 'c') + "d"}, {"Track", ""}, {"Category", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_metadata_fields(write_fixture(dir, "v1.mp3", c.bytes));
    ASSERT_TRUE(fields.has_value()) << fields.error();
    Meta meta;
    for (const auto& [key, value] : *fields) meta.set(key, value);
    for (const auto& [key, value] : c.wanted) {
      // A missing key reads as empty here, which lets the list above use "" for fields that must
      // not appear.
      EXPECT_EQ(meta.get(key).value_or(""), value) << key;
    }
    // Two frames give 2 * 1152 = 2304 in every case, so neither tag is counted as audio or stops
    // the walk early.
    EXPECT_EQ(meta.get("TotalFrames"), "2304");
  }
}

// A version-4 tag whose frames use frame-level unsynchronisation, as some taggers write
// every frame: the MP3 reading goes through the full tag reader.
TEST(ProbeMp3, Version4FrameUnsynchronisation) {
  TempDir dir;
  // Flag 0x0002 marks a single frame as unsynchronised: TIT2 stores FF 00 41 and must give FF 41.
  // The other two frames lack the flag, and their zero bytes are separators that have to stay.
  // TXXX holds a description and a value, and the description CATID selects the field CatID.
  std::string bytes = id3_tag(4, id3_frame(4, "TIT2", std::string("\x00\xFF\x00" "A", 4), 0x0002) +
                                     id3_frame(4, "TXXX", std::string("\x03" "CATID\x00" "DOORWood", 15)) +
                                     id3_frame(4, "COMM", std::string("\x00" "eng\x00" "note", 9))) +
                      mp3_frames(1);
  auto fields = read_metadata_fields(write_fixture(dir, "u.mp3", bytes));
  ASSERT_TRUE(fields.has_value());
  Meta meta;
  for (const auto& [key, value] : *fields) meta.set(key, value);
  EXPECT_EQ(meta.get("TrackTitle"), "\xC3\xBF" "A");
  EXPECT_EQ(meta.get("CatID"), "DOORWood");
  EXPECT_EQ(meta.get("UserComments"), "note");
}

// Durations agree with what ffprobe counts: a VBR file's Xing header gives its frames,
// and a VBR file without one is walked frame by frame (ffprobe's own figure for such a
// file is a bitrate estimate, so the packets it counts are the reference).
TEST(ProbeMp3, VbrDurationsMatchFfprobe) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  // The volume drop at 1.5 seconds together with quality-based encoding makes frame sizes vary, so
  // a length estimated from one bitrate would be off. The second case turns the Xing header off to
  // force the walk.
  const Case cases[] = {{"vbr_xing.mp3", {}}, {"vbr_plain.mp3", {"-write_xing", "0"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir.path() / c.name).string();
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=300:duration=3,volume=enable='gt(t,1.5)':volume=0.02",
                                     "-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "5"};
    // ffmpeg applies options to the file named after them, so the extra ones must go in before the
    // output path.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.insert(args.end(), {"-y", path});
    auto made = quillmar::testing::run_tool("ffmpeg", args);
    ASSERT_TRUE(made && made->exit_code == 0);
    auto counted = quillmar::testing::run_tool(
        "ffprobe", {"-v", "error", "-select_streams", "a:0", "-count_packets", "-show_entries",
                    "stream=nb_read_packets", "-of", "default=nw=1:nk=1", path});
    // A missing tool fails the test and does not skip it. The output format leaves just the bare
    // number, which std::stod can read.
    ASSERT_TRUE(counted && counted->exit_code == 0);
    const double packets = std::stod(counted->stdout_text);

    auto fields = read_metadata_fields(path);
    ASSERT_TRUE(fields.has_value());
    Meta meta;
    for (const auto& [key, value] : *fields) meta.set(key, value);
    // This has to stop the test, because the next line dereferences the value.
    ASSERT_TRUE(meta.get("TotalFrames").has_value());
    const double frames = std::stod(std::string(*meta.get("TotalFrames")));
    // Within one frame of 1152 samples (the Xing frame itself carries no audio).
    EXPECT_NEAR(frames, packets * 1152, 1152.0);
  }
}

}  // namespace
}  // namespace quillmar::probe_reader
