/*
 * Builds FLAC streams byte by byte, writes them to a temporary file and compares the ordered field
 * list or error text that read_flac_metadata returns. The builders nest: streaminfo, vorbis and
 * picture make block bodies, block puts a header on them, and a case joins the blocks behind the
 * "fLaC" marker. The last-block flag marks where metadata ends; without it the bytes that follow
 * are read as another block header. Later tests append hand-made audio frames with matching
 * checksums, so that the claims of STREAMINFO can be held against real frames.
 */
#include "metadata-probe/flac_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::probe_reader {
namespace {

using probe_fixtures::be;
using probe_fixtures::le32;
using probe_fixtures::synchsafe32;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

// A metadata block: flag and type in one byte, then a 3-byte big-endian length. A STREAMINFO
// marked last starts 80 00 00 22. The type is not masked, so it must stay within 0 to 127, and a
// body of 16,777,216 bytes or more would have its length cut.
std::string block(int type, const std::string& body, bool last = false) {
  // The leading char is joined to the std::string that be returns, so this is concatenation and
  // not integer addition.
  return static_cast<char>((last ? 0x80 : 0) | type) + be(body.size(), 3) + body;
}

// Sixteen different bytes, so a digest read from a wrong offset or in a wrong order shows up in
// the expected hex text.
std::string md5_counting() {
  std::string md5;
  for (int i = 0; i < 16; ++i) md5 += static_cast<char>(i);
  return md5;
}

// A 34-byte STREAMINFO body: 2 + 2 + 3 + 3 bytes of block and frame limits, 8 packed bytes, then
// the 16-byte digest. Tests that compare sizes or byte offsets depend on this length.
std::string streaminfo(uint32_t rate, uint32_t channels, uint32_t bits, uint64_t total,
                       uint32_t min_block = 4096, uint32_t max_block = 4096, uint32_t min_frame = 14,
                       uint32_t max_frame = 12345) {
  // From the top: 20 bits of rate, 3 of channels minus one, 5 of bit depth minus one, 36 of total
  // samples. Nothing is masked, so a value too wide for its field would spill into the one above
  // it, and channels and bits must be at least 1. For 44100, 2, 16 and 441000 the bytes are 0A C4
  // 42 F0 00 06 BA A8.
  uint64_t packed = (static_cast<uint64_t>(rate) << 44) | (static_cast<uint64_t>(channels - 1) << 41) |
                    (static_cast<uint64_t>(bits - 1) << 36) | total;
  return be(min_block, 2) + be(max_block, 2) + be(min_frame, 3) + be(max_frame, 3) + be(packed, 8) +
         md5_counting();
}

// A Vorbis comment body. Its lengths and count are little-endian, unlike the big-endian numbers in
// the rest of the metadata, hence le32 here and be elsewhere. With an empty vendor the comment
// count sits at offset 4, which a later test overwrites.
std::string vorbis(const std::string& vendor, const std::vector<std::string>& comments) {
  std::string body = le32(static_cast<uint32_t>(vendor.size())) + vendor +
                     le32(static_cast<uint32_t>(comments.size()));
  for (const auto& c : comments) body += le32(static_cast<uint32_t>(c.size())) + c;
  return body;
}

// A PICTURE body has eight 4-byte numbers, so 32 bytes is the least it can take with empty texts
// and no data. The be(0, 4) after the depth is the palette colour count.
std::string picture(uint32_t type, const std::string& mime, const std::string& description,
                    uint32_t width, uint32_t height, uint32_t depth, const std::string& data) {
  return be(type, 4) + be(mime.size(), 4) + mime + be(description.size(), 4) + description +
         be(width, 4) + be(height, 4) + be(depth, 4) + be(0, 4) + be(data.size(), 4) + data;
}

// An ID3v2.4 tag whose size field counts only the body. The header adds 10 bytes and a footer 10
// more, so a reader has to skip 20 + size when flag 0x10 is set.
std::string raw_id3_tag(const std::string& body, bool footer = false) {
  // The explicit length 5 keeps the NUL in the literal; without it the string would end after the
  // version byte.
  std::string tag = std::string("ID3\x04\x00", 5) + static_cast<char>(footer ? 0x10 : 0) +
                    synchsafe32(static_cast<uint32_t>(body.size())) + body;
  if (footer) tag += std::string("3DI\x04\x00\x10", 6) + synchsafe32(static_cast<uint32_t>(body.size()));
  return tag;
}

// Carries no last-block flag, so it must be followed by other blocks. It takes 4 + 34 = 38 bytes,
// which puts the next block header at byte 42 of a stream that begins with the marker.
const std::string kStreamInfo = block(0, streaminfo(44100, 2, 16, 441000));

class FlacReaderTest : public ::testing::Test {
 protected:
  // Writes to the same path on each call, so a test can read many streams in turn and each one
  // replaces the one before.
  ReadResult<FieldList> read(const std::string& content) {
    auto path = (dir_.path() / "take.flac").string();
    write_file(path, content);
    return read_flac_metadata(path);
  }
  // The fields after the three that every FLAC file starts with.
  FieldList read_tail(const std::string& content) {
    // Drops FileSize, AudioFiletype and Index, so that expectations need not repeat them. With a
    // STREAMINFO block in the stream, the tail then begins at SampleRate.
    auto fields = read(content);
    EXPECT_TRUE(fields.has_value()) << fields.error();
    // EXPECT_TRUE has already recorded the failure but does not stop the function, so this return
    // keeps a failed read from being dereferenced.
    if (!fields || fields->size() < 3) return {};
    return FieldList(fields->begin() + 3, fields->end());
  }
  TempDir dir_;
};

TEST_F(FlacReaderTest, StreamInfoGivesTheTechnicalFieldsInOrder) {
  auto fields = read("fLaC" + block(0, streaminfo(44100, 2, 16, 441000), true));
  ASSERT_TRUE(fields.has_value()) << fields.error();
  // The comparison covers order as well as content. The size is 4 bytes of marker, 4 of block
  // header and 34 of body, 42 in all; the duration is 441000 / 44100 = 10 seconds.
  FieldList expected = {
      {"FileSize", "42.00 B  (42 bytes)"},
      {"AudioFiletype", "FLAC"},
      {"Index", "1"},
      {"SampleRate", "44100 Hz"},
      {"Channels", "2"},
      {"BitDepth", "16 bit"},
      {"TotalFrames", "441000"},
      {"Duration", "10.000"},
      {"[FLAC] Duration (s)", "10.000000"},
      {"[FLAC] Min Block", "4096 samples"},
      {"[FLAC] Max Block", "4096 samples"},
      {"[FLAC] Min Frame", "14 bytes"},
      {"[FLAC] Max Frame", "12345 bytes"},
      {"ChannelLayout", "Stereo"},
      {"[FLAC] Audio MD5", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f"},
  };
  EXPECT_EQ(*fields, expected);
}

// Each case checks only the keys it lists; std::nullopt means that the key must be absent, as both
// durations are at a sample rate of 0.
TEST_F(FlacReaderTest, StreamInfoBitFields) {
  struct Case {
    uint32_t rate, channels, bits;
    uint64_t total;
    std::vector<std::pair<std::string, std::optional<std::string>>> expect;
  };
  // The rows push the packed fields to their edges: 1048575 Hz, 8 channels and 32 bits fill their
  // 20, 3 and 5 bits. The total 0x800000005 needs the top bit of 36: 34359738373 / 96000 is
  // 357913.941385 seconds, or 99:25:13.941.
  const std::vector<Case> cases = {
      {0, 1, 8, 0,
       {{"SampleRate", "0 Hz"}, {"TotalFrames", "0"}, {"Duration", std::nullopt},
        {"[FLAC] Duration (s)", std::nullopt}, {"ChannelLayout", "Mono"}, {"BitDepth", "8 bit"}}},
      // 36-bit sample count: the high nibble lives in byte 13.
      {96000, 6, 24, 0x800000005ull,
       {{"TotalFrames", "34359738373"}, {"Duration", "99:25:13.941"},
        {"[FLAC] Duration (s)", "357913.941385"}, {"ChannelLayout", "5.1"}, {"BitDepth", "24 bit"}}},
      {1048575, 8, 32, 1048575,
       {{"SampleRate", "1048575 Hz"}, {"Channels", "8"}, {"BitDepth", "32 bit"},
        {"ChannelLayout", "7.1"}, {"Duration", "01.000"}}},
      {48000, 3, 20, 48000 * 7200ull + 24,
       {{"ChannelLayout", "LCR"}, {"Duration", "02:00:00.000"}, {"[FLAC] Duration (s)", "7200.000500"}}},
      {22050, 4, 4, 11025, {{"ChannelLayout", "Quad"}, {"Duration", "00.500"}, {"BitDepth", "4 bit"}}},
      {8000, 5, 12, 8000 * 61 + 2000, {{"ChannelLayout", "5.0"}, {"Duration", "01:01.250"}}},
      {8000, 7, 16, 1, {{"ChannelLayout", "6.1"}, {"Duration", "00.000"}, {"[FLAC] Duration (s)", "0.000125"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.total);
    auto fields = read("fLaC" + block(0, streaminfo(c.rate, c.channels, c.bits, c.total), true));
    ASSERT_TRUE(fields.has_value());
    for (const auto& [key, value] : c.expect) {
      auto it = std::find_if(fields->begin(), fields->end(), [&](const Field& f) { return f.first == key; });
      if (value) {
        // Has to be an ASSERT, because the next line dereferences the iterator.
        ASSERT_NE(it, fields->end()) << key;
        EXPECT_EQ(it->second, *value) << key;
      } else {
        EXPECT_EQ(it, fields->end()) << key;
      }
    }
  }
}

TEST_F(FlacReaderTest, BlockAndFrameSizes) {
  auto fields = read_tail("fLaC" + block(0, streaminfo(44100, 2, 16, 0, 16, 65535, 0, 16777215), true));
  // Skips SampleRate, Channels, BitDepth, TotalFrames and the two durations, and drops
  // ChannelLayout and the MD5 at the end. The offset counts on both durations being present
  // although the total is 0, since the rate is not.
  FieldList sizes(fields.begin() + 6, fields.end() - 2);
  FieldList expected = {{"[FLAC] Min Block", "16 samples"},
                        {"[FLAC] Max Block", "65535 samples"},
                        {"[FLAC] Min Frame", "0 bytes"},
                        {"[FLAC] Max Frame", "16777215 bytes"}};
  EXPECT_EQ(sizes, expected);
}

TEST_F(FlacReaderTest, VorbisCommentNamesMapToProbeKeys) {
  struct Case {
    std::string comment;
    std::string key;
    std::string value;
  };
  // Names match without regard to case, outer blanks, or a space in place of an underscore, and
  // blanks around the value go too. Literals are split where a hex escape is followed by a letter
  // that is also a hex digit: "\x02" "B" is two characters, while "\x02B" would be one.
  const std::vector<Case> cases = {
      {"TITLE=Rain", "TrackTitle", "Rain"},
      {"  title  =  Rain  ", "TrackTitle", "Rain"},
      {"Genre=Ambience", "Category", "Ambience"},
      {"category=Doors", "Category", "Doors"},
      {"LYRICIST=Lee", "Arranger", "Lee"},
      {"ALBUM=Sessions", "CDTitle", "Sessions"},
      {"ALBUMARTIST=Band", "Composer", "Band"},
      {"DATE=2024-05-01", "CreationDate", "2024-05-01"},
      {"comment=Wind in trees", "Description", "Wind in trees"},
      {"CATEGORY_FULL_ZH=门", "CategoryFull_tr", "门"},
      {"CATALOGNUMBER=AB-12", "CatID", "AB-12"},
      {"GPS_LONGITUDE=13.4", "GPSLon", "13.4"},
      {"source media=DAT", "RecMedium", "DAT"},
      {"SOURCE_MEDIA=Tape", "RecMedium", "Tape"},
      {"Recorded_By=Kim", "Recordist", "Kim"},
      {"ORGANIZATION=Acme", "Manufacturer", "Acme"},
      {"COPYRIGHT=(c) Acme", "Publisher", "(c) Acme"},
      {"TRACKNUMBER=7", "Track", "7"},
      {"YEAR=1999", "TrackYear", "1999"},
      {"CONTACT=https://example.org", "URL", "https://example.org"},
      {"ENCODED-BY=me", "[FLAC] Encoded By", "me"},
      {"DISCID=abc", "[FLAC] Disc ID", "abc"},
      {"replaygain_track_peak=0.98", "[ReplayGain] Track Peak", "0.98"},
      {"VENDOR_CATEGORY=Hits", "VendorCategory", "Hits"},
      // Full Unicode upper-casing: these letters upper-case to plain ASCII.
      {"arti\xEF\xAC\x86=Ann", "Artist", "Ann"},          // st ligature
      {"\xC5\xBFource=Field", "Source", "Field"},         // long s
      {"t\xC4\xB1tle=Dotless", "TrackTitle", "Dotless"},  // dotless i
      // Unmapped names keep the case in which they were written.
      {"MyTag=Value", "[Vorbis] MyTag", "Value"},
      {"USERCOMMENTS=Note", "[Vorbis] USERCOMMENTS", "Note"},
      {"EMBEDDER=Quillmar", "[Vorbis] EMBEDDER", "Quillmar"},
      {"Stra\xC3\x9F" "e=Road", "[Vorbis] Stra\xC3\x9F" "e", "Road"},
      {"\xC3\x84rtist=Umlaut", "[Vorbis] \xC3\x84rtist", "Umlaut"},
      {"=nameless", "[Vorbis] ", "nameless"},
      // Control characters are dropped from names and values.
      {"ART\x01IST=A\x02" "B", "Artist", "AB"},
      {"NOTES=line1\nline2", "Notes", "line1\nline2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    auto fields = read_tail("fLaC" + kStreamInfo + block(4, vorbis("v", {c.comment}), true));
    ASSERT_FALSE(fields.empty());
    // The vendor "v" adds its own field first, so the comment's field is the last one. This works
    // only for keys that are not yet in the list; DISCNUMBER would change the preset Index in
    // place instead.
    EXPECT_EQ(fields.back(), Field(c.key, c.value));
  }
}

TEST_F(FlacReaderTest, CommentRulesInOneBlock) {
  // Repeated ARTIST values are joined with "; ", while a later TRACKTITLE replaces the earlier
  // TITLE. Comments without an equals sign, with a blank value, or left empty once control
  // characters are dropped add nothing and erase nothing. The vendor keeps its outer blanks, and
  // its invalid byte becomes U+FFFD.
  auto fields = read("fLaC" + kStreamInfo +
                     block(4, vorbis(" ref \xFF", {"ARTIST=First", "TITLE=One", "no equals sign", "DISCNUMBER=3",
                                                  "ARTIST=Second", "TRACKTITLE=Two", "TITLE=", "TITLE=  \t ",
                                                  "X=\x01"}),
                           true));
  ASSERT_TRUE(fields.has_value());
  ASSERT_GE(fields->size(), 3u);
  // DISCNUMBER replaces the preset Index in place.
  EXPECT_EQ((*fields)[2], Field("Index", "3"));
  // 15 is the 3 opening fields plus the 12 that STREAMINFO gives.
  FieldList tail(fields->begin() + 15, fields->end());
  FieldList expected = {{"[Vorbis] Vendor", " ref \xEF\xBF\xBD"},
                        {"Artist", "First; Second"},
                        {"TrackTitle", "Two"}};
  EXPECT_EQ(tail, expected);
}

TEST_F(FlacReaderTest, AllCommentsOfABlockAreRead) {
  // Unlike the Ogg picture search, the FLAC reader has no per-block comment limit.
  std::vector<std::string> comments;
  for (int i = 0; i < 300; ++i) comments.push_back("K" + std::to_string(i) + "=v");
  auto fields = read_tail("fLaC" + block(4, vorbis("", comments), true));
  // An empty vendor yields no field and there is no STREAMINFO, so the tail is exactly the
  // comments.
  ASSERT_EQ(fields.size(), 300u);
  EXPECT_EQ(fields.back(), Field("[Vorbis] K299", "v"));
}

TEST_F(FlacReaderTest, CommentRunningPastTheBlockStopsOnlyThatBlock) {
  std::string body = vorbis("", {"ARTIST=Kept"});
  body.replace(4, 4, le32(3));  // three comments announced
  // The second comment declares 1000 bytes where 9 remain, and the third is not there at all. The
  // padding block after it must still be read, as the block's own length is sound.
  body += le32(1000) + "MOOD=lost";
  auto fields = read_tail("fLaC" + block(4, body) + block(1, std::string(5, '\0'), true));
  FieldList expected = {{"Artist", "Kept"}, {"[FLAC] Padding", "5 bytes"}};
  EXPECT_EQ(fields, expected);
}

TEST_F(FlacReaderTest, ShortVorbisBodies) {
  struct Case {
    std::string body;
    FieldList expected;
  };
  // Under 8 bytes there is no room for both the vendor length and the count, so nothing is read.
  // At 8 bytes, "abc" plus one stray byte gives the vendor even though the count is incomplete. A
  // count of 0 hides the comment that follows it.
  const std::vector<Case> cases = {
      {"", {}},
      {std::string(7, '\0'), {}},
      {le32(5) + "abcd", {}},                          // vendor runs past the body
      {le32(3) + "abc", {}},                           // shorter than 8 bytes
      {le32(3) + "abc" + "\x01", {{"[Vorbis] Vendor", "abc"}}},
      {le32(2) + "ab" + le32(0) + le32(4) + "A=bc", {{"[Vorbis] Vendor", "ab"}}},  // count 0
  };
  for (const auto& c : cases) {
    auto fields = read_tail("fLaC" + block(4, c.body, true));
    EXPECT_EQ(fields, c.expected) << ::testing::PrintToString(c.body);
  }
}

TEST_F(FlacReaderTest, PaddingSeekTableCuesheetAndPictureFields) {
  // 13 digits and 115 NULs fill the 128-byte catalog field. With the 267 bytes that the cases add,
  // the track count lies at offset 395, so a body of exactly 395 bytes lacks it and yields no
  // field.
  std::string catalog = "1234567890123" + std::string(115, '\0');
  // After the 17 bytes of type, length and MIME, 15 remain. The empty description's length takes
  // 4, leaving 11 where width, height and depth need 12.
  std::string no_room = be(3, 4) + be(9, 4) + "image/png" + std::string(15, '\0');  // 32 bytes, no size fields
  struct Case {
    std::string blocks;
    FieldList expected;
  };
  // Seek points take 18 bytes each and a partial one is not counted: 40 bytes hold 2, 17 bytes
  // hold none.
  const std::vector<Case> cases = {
      {block(1, std::string(10, '\0')), {{"[FLAC] Padding", "10 bytes"}}},
      {block(1, ""), {{"[FLAC] Padding", "0 bytes"}}},
      {block(3, std::string(40, '\0')), {{"[FLAC] Seek Points", "2"}}},
      {block(3, std::string(17, '\0')), {{"[FLAC] Seek Points", "0"}}},
      {block(5, catalog + std::string(267, '\0')), {}},  // exactly 395 bytes
      {block(5, catalog + std::string(267, '\0') + "\x05"),
       {{"[FLAC] Cuesheet Catalog", "1234567890123"}, {"[FLAC] Cuesheet Tracks", "5"}}},
      {block(5, std::string(395, '\0') + "\x63"), {{"[FLAC] Cuesheet Tracks", "99"}}},
      {block(6, picture(3, "image/jpeg", "cover", 640, 480, 24, "JPEGDATA")),
       {{"[FLAC] Picture", "Front cover (image/jpeg)"}, {"[FLAC] Picture Size", "640x480 24-bit"}}},
      {block(6, no_room), {{"[FLAC] Picture", "Front cover (image/png)"}}},
      {block(6, picture(21, "image/jpeg", "", 1, 1, 8, "x")),
       {{"[FLAC] Picture", "Unknown (image/jpeg)"}, {"[FLAC] Picture Size", "1x1 8-bit"}}},
      {block(6, picture(20, "image/gif", "", 2, 3, 8, "x")),
       {{"[FLAC] Picture", "Publisher logo (image/gif)"}, {"[FLAC] Picture Size", "2x3 8-bit"}}},
      {block(6, std::string(31, '\0')), {}},
      {block(6, be(0, 4) + be(100, 4) + std::string(24, 'm')), {}},  // MIME runs past the body
      // The last picture's values win.
      {block(6, picture(4, "image/png", "", 10, 10, 32, "x")) +
           block(6, picture(0, "image/bmp", "", 20, 30, 1, "x")),
       {{"[FLAC] Picture", "Other (image/bmp)"}, {"[FLAC] Picture Size", "20x30 1-bit"}}},
      // APPLICATION and reserved blocks are skipped.
      {block(2, "APPLxxxx") + block(7, "???") + block(126, ""), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.blocks.substr(0, 1)));
    // The cases set no last-block flag, so an empty APPLICATION block, which yields no field, ends
    // the metadata.
    auto fields = read_tail("fLaC" + c.blocks + block(2, "", true));
    EXPECT_EQ(fields, c.expected);
  }
}

TEST_F(FlacReaderTest, Id3PrefixedStreams) {
  std::string stream = "fLaC" + block(0, streaminfo(44100, 2, 16, 441000), true);
  struct Case {
    std::string content;
    std::string error;  // empty: reads the stream
  };
  // The declared size of 1000 points past the end of the file, and "xx" and "fLa" leave fewer than
  // the 4 marker bytes after the tag; these report truncation. Four other bytes in that place mean
  // that the file is not FLAC.
  const std::vector<Case> cases = {
      {raw_id3_tag(std::string(30, '\0')) + stream, ""},
      {raw_id3_tag(std::string(30, '\0'), true) + stream, ""},  // footer: 20 + size
      {raw_id3_tag(std::string(30, '\0')) + "xx", "Truncated ID3-prefixed FLAC stream"},
      {raw_id3_tag(std::string(30, '\0')) + "fLa", "Truncated ID3-prefixed FLAC stream"},
      {std::string("ID3\x04\x00\x00", 6) + synchsafe32(1000) + stream, "Truncated ID3-prefixed FLAC stream"},
      {raw_id3_tag("") + raw_id3_tag("") + stream, "Not a FLAC file"},  // only one tag is skipped
      {raw_id3_tag(std::string(4, '\0')) + "OggS" + stream, "Not a FLAC file"},
      {std::string("ID3\x04\x00", 5), "Not a FLAC file"},  // header cannot be read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto fields = read(c.content);
    if (c.error.empty()) {
      ASSERT_TRUE(fields.has_value()) << fields.error();
      EXPECT_EQ(fields->size(), 15u);
      EXPECT_EQ((*fields)[3], Field("SampleRate", "44100 Hz"));
    } else {
      ASSERT_FALSE(fields.has_value());
      EXPECT_EQ(fields.error(), c.error);
    }
  }
}

TEST_F(FlacReaderTest, ErrorTexts) {
  std::string md = "fLaC" + kStreamInfo;
  struct Case {
    std::string content;
    std::string error;
  };
  // Here the damage comes before a STREAMINFO has been read, so the whole read fails. The type is
  // tested without the flag bit, which is why 0x7F and 0xFF both report 127. Byte 4 is where the
  // block header starts, and the bytes that remain are counted after that header.
  const std::vector<Case> cases = {
      {"", "Not a FLAC file"},
      {"fLa", "Not a FLAC file"},
      {std::string("RIFF\0\0\0\0WAVE", 12), "Not a FLAC file"},
      {"flac", "Not a FLAC file"},
      {"fLaC" + std::string("\x7F\x00\x00\x00", 4), "Invalid FLAC metadata block type: 127"},
      {"fLaC" + std::string("\xFF\x00\x00\x00", 4), "Invalid FLAC metadata block type: 127"},
      {"fLaC" + std::string("\x06\x00\x01\x00", 4) + std::string(255, 'x'),
       "Truncated FLAC metadata block 6 at byte 4: declares 256 bytes, 255 remain"},
      {"fLaC" + block(0, std::string(33, '\0'), true), "Malformed FLAC STREAMINFO block"},
      {"fLaC" + block(1, "") + block(0, std::string(2, '\0'), true), "Malformed FLAC STREAMINFO block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto fields = read(c.content);
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error(), c.error);
  }
}

// Once STREAMINFO is read, a damaged later block ends the walk with a warning and the
// stream's facts stay (a PICTURE block whose length says 0 while its bytes follow makes the
// picture's bytes read as block headers).
TEST_F(FlacReaderTest, DamageAfterStreamInfoKeepsItsFields) {
  const std::string md = "fLaC" + kStreamInfo;
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\0');
  const std::string comments = block(4, vorbis("v", {"TITLE=Door"}));
  struct Case {
    const char* name;
    std::string content;
    std::string warning;
  };
  // The comment block is 4 + 23 = 27 bytes, so the next header lies at 42 + 27 = 69, and at 73
  // after the empty PICTURE. There the PNG signature reads as a header: 0x89 is the last flag with
  // type 9, and "PNG" is the length 0x504E47 = 5,262,919. Of the 48 bytes, 44 remain after those
  // four.
  const std::vector<Case> cases = {
      {"a zero-length PICTURE with its bytes after it", md + comments + block(6, "") + png,
       "damaged metadata block at byte 73 (Truncated FLAC metadata block 9 at byte 73: declares 5,262,919 bytes, "
       "44 remain); the blocks after it were not read"},
      // No block carries the last flag: the first audio frame (0xFF 0xF8) reads as type 127.
      {"no last-block flag", md + comments + "\xFF\xF8\x69\x08" + std::string(20, '\0'),
       "damaged metadata block at byte 69 (Invalid FLAC metadata block type: 127); the blocks after it were not read"},
      {"a cut block", md + comments + block(4, vorbis("v", {})).substr(0, 10),
       "damaged metadata block at byte 69 (Truncated FLAC metadata block 4 at byte 69: declares 9 bytes, 6 remain); "
       "the blocks after it were not read"},
      {"a second STREAMINFO", md + comments + block(0, std::string(2, '\0'), true),
       "damaged metadata block at byte 69 (Malformed FLAC STREAMINFO block); the blocks after it were not read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read(c.content);
    ASSERT_TRUE(fields.has_value()) << fields.error();
    Meta meta;
    for (const auto& [key, value] : *fields) meta.set(key, value);
    EXPECT_EQ(meta.get("SampleRate"), "44100 Hz");
    EXPECT_EQ(meta.get("TrackTitle"), "Door");
    EXPECT_EQ(meta.get("[FLAC] Warning"), c.warning);
  }
}

// ---- the audio frames against STREAMINFO ----

uint8_t frame_crc8(std::string_view bytes) {
  // CRC-8 with polynomial 0x07, start value 0, highest bit first. A single byte 0x01 gives 0x07.
  uint8_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

// The 16-bit counterpart with polynomial 0x8005, where each byte enters at the top of the
// register. A single byte 0x01 gives 0x8005.
uint16_t frame_crc16(std::string_view bytes) {
  uint16_t crc = 0;
  for (const char c : bytes) {
    crc ^= static_cast<uint16_t>(static_cast<uint8_t>(c) << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// One mono 16-bit 44.1 kHz frame of `block` samples of silence (a CONSTANT subframe), of a
// stream of fixed 4,096-sample blocks: `number` counts frames.
std::string silent_frame(uint32_t number, uint32_t block_size) {
  std::string out = std::string("\xFF\xF8", 2) + static_cast<char>(0x79) + static_cast<char>(0x08);
  // From 128 on the frame number would need a longer coded form, so this builder serves only short
  // streams.
  out += static_cast<char>(number);  // below 128: one byte
  // Stored as the size minus one: 4096 is written as 0F FF.
  out += be(block_size - 1, 2);
  // The order matters: CRC-8 covers the header bytes written so far, and the CRC-16 at the end
  // covers the whole frame, the CRC-8 included. The finished frame is 13 bytes.
  out += static_cast<char>(frame_crc8(out));
  out += std::string(3, '\0');  // the subframe: CONSTANT, then the 16-bit value
  return out + be(frame_crc16(out), 2);
}

std::string frames(uint32_t count, uint32_t last_block = 4096) {
  std::string out;
  // Only the last frame may be shorter, so frames(2, 100) holds 4096 + 100 = 4196 samples.
  for (uint32_t i = 0; i < count; ++i) out += silent_frame(i, i + 1 == count ? last_block : 4096);
  return out;
}

TEST_F(FlacReaderTest, StreamInfoIsCheckedAgainstTheFramesThatFollowIt) {
  // The block is marked last, so what a case appends is taken as audio data and not as metadata.
  const auto stream = [](uint32_t rate, uint32_t channels, uint64_t total) {
    return "fLaC" + block(0, streaminfo(rate, channels, 16, total), true);
  };
  struct Case {
    const char* name;
    std::string content;
    std::string error;  // empty: read, with this length
    std::string total_frames = {};
    std::string warning = {};
  };
  // Two whole frames of 13 bytes and the first 5 bytes of the third, 31 bytes in all.
  const std::string cut_frame = frames(3).substr(0, 2 * silent_frame(0, 4096).size() + 5);
  // Counted frames win over the claimed total: a differing nonzero claim adds a warning, while a
  // total of 0 is filled in silently. Disagreement on channels or sample rate is an error instead,
  // and so is a rate of 0 once frames follow, though a stream without frames may have that rate.
  const std::vector<Case> cases = {
      {"frames holding what it claims", stream(44100, 1, 3 * 4096) + frames(3), "", "12288"},
      {"a shorter last block", stream(44100, 1, 4096 + 100) + frames(2, 100), "", "4196"},
      {"a tag after the frames", stream(44100, 1, 3 * 4096) + frames(3) + "TAG" + std::string(125, ' '), "", "12288"},
      {"a length the encoder did not know", stream(44100, 1, 0) + frames(3), "", "12288"},
      {"a copy cut after two of ten frames", stream(44100, 1, 10 * 4096) + frames(2), "", "8192",
       "STREAMINFO claims 40,960 samples; the frames hold 8,192"},
      {"a copy cut inside its third frame", stream(44100, 1, 10 * 4096) + cut_frame, "", "8192",
       "STREAMINFO claims 40,960 samples; the frames hold 8,192"},
      {"more frames than it claims", stream(44100, 1, 4096) + frames(6), "", "24576",
       "STREAMINFO claims 4,096 samples; the frames hold 24,576"},
      {"two channels over mono frames", stream(44100, 2, 3 * 4096) + frames(3),
       "FLAC STREAMINFO and its frames disagree on the channel count (2 against 1)"},
      {"48 kHz over 44.1 kHz frames", stream(48000, 1, 3 * 4096) + frames(3),
       "FLAC STREAMINFO and its frames disagree on the sample rate (48000 Hz against 44100 Hz)"},
      // Bytes without one whole frame prove nothing of what a decoder plays: the claim stands.
      {"audio data without a whole frame", stream(44100, 1, 3 * 4096) + std::string(300, '\0'), "", "12288"},
      {"a sample rate of 0 over frames", stream(0, 1, 3 * 4096) + frames(3), "FLAC STREAMINFO claims a sample rate of 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read(c.content);
    if (!c.error.empty()) {
      ASSERT_FALSE(fields.has_value());
      EXPECT_EQ(fields.error(), c.error);
      continue;
    }
    ASSERT_TRUE(fields.has_value()) << fields.error();
    Meta meta;
    for (const auto& [key, value] : *fields) meta.set(key, value);
    EXPECT_EQ(meta.get("TotalFrames").value_or(""), c.total_frames);
    // An absent warning becomes "" here, so the cases that leave the warning empty also check that
    // none was given.
    EXPECT_EQ(meta.get("[FLAC] Warning").value_or(""), c.warning);
  }
}

TEST_F(FlacReaderTest, MissingFileNamesThePath) {
  // Calls the reader directly, since the fixture's read would create the file first.
  auto path = (dir_.path() / "missing.flac").string();
  auto fields = read_flac_metadata(path);
  ASSERT_FALSE(fields.has_value());
  EXPECT_EQ(fields.error(), "Cannot open: " + path);
}

TEST_F(FlacReaderTest, StreamEndings) {
  // Ends right after the last block.
  auto whole = read("fLaC" + kStreamInfo + block(1, "", true));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->back(), Field("[FLAC] Padding", "0 bytes"));
  // Ends inside a block header: the fields read so far, no error.
  auto cut = read("fLaC" + kStreamInfo + "\x81\x00");
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ(cut->size(), 15u);
  // Only the marker.
  auto bare = read("fLaC");
  // A bare marker is a successful read with only the three opening fields; STREAMINFO is not
  // required.
  ASSERT_TRUE(bare.has_value());
  FieldList expected = {{"FileSize", "4.00 B  (4 bytes)"}, {"AudioFiletype", "FLAC"}, {"Index", "1"}};
  EXPECT_EQ(*bare, expected);
}

TEST_F(FlacReaderTest, BlocksAfterTheLastFlagAreNotRead) {
  // The 18-byte seek table would add a field if it were read.
  auto fields = read_tail("fLaC" + block(1, "", true) + block(3, std::string(18, '\0'), true));
  FieldList expected = {{"[FLAC] Padding", "0 bytes"}};
  EXPECT_EQ(fields, expected);
}

TEST(FlacLookupName, UpperCasesByFullMapping) {
  // The trimming covers Unicode blanks too: U+3000 in front and U+00A0 behind.
  EXPECT_EQ(vorbis_lookup_name(" \xE3\x80\x80" "title\xC2\xA0"), "TITLE");
  EXPECT_EQ(vorbis_lookup_name("stra\xC3\x9F" "e"), "STRASSE");
  EXPECT_EQ(vorbis_lookup_name("\xEF\xAC\x81le"), "FILE");
  // The upper-case form still holds a non-ASCII letter, so there is no lookup name.
  EXPECT_EQ(vorbis_lookup_name("caf\xC3\xA9"), std::nullopt);
  EXPECT_EQ(vorbis_comment_key("TITLE"), "TrackTitle");
  // Expects a name that vorbis_lookup_name has already upper-cased; it does no case folding
  // itself.
  EXPECT_EQ(vorbis_comment_key("title"), std::nullopt);
}

}  // namespace
}  // namespace quillmar::probe_reader
