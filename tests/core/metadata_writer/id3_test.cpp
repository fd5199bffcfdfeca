/*
 * Checks how ID3 tags are built, merged, padded and refused, mostly by comparing exact bytes.
 * Fields or hand-made frames go into the writer, and the tag that comes out is matched against
 * bytes spelled out in the test or read back through frames_of and compared frame by frame. The
 * second route relies on parse_tag_bytes, so the layout test pins the encoder without it.
 */
#include "core/metadata_writer/id3.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/metadata-probe/fixtures.h"

namespace quillmar::metadata_writer::id3 {

// Readable failure output: the identifier, the flags and the body bytes in hex.
inline void PrintTo(const Id3Frame& frame, std::ostream* out) {
  *out << frame.id_view() << "/" << frame.flags << "/";
  for (std::uint8_t b : frame.data) *out << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
}

namespace {

using namespace quillmar::probe_fixtures;

// A literal converts to string_view only up to its first NUL, so a body with NULs inside has to
// come in as a std::string built with an explicit length.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

// Flags are zero here, so comparing a parsed frame with one of these also checks that the parser
// left no flags set.
Id3Frame frame(std::string_view id, std::string_view data) { return Id3Frame{frame_id(id), 0, bytes(data)}; }

// ASSERT cannot be used in a function that returns a value. After a failed parse the caller goes
// on with an empty list, the failure being already recorded.
std::vector<Id3Frame> frames_of(const std::string& tag) {
  auto frames = parse_tag_bytes(bytes(tag));
  EXPECT_TRUE(frames.has_value()) << frames.error();
  return frames.value_or(std::vector<Id3Frame>{});
}

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";

TEST(Id3Builder, SynchsafeIntegers) {
  struct Case {
    std::uint32_t value;
    std::array<std::uint8_t, 4> bytes;
  };
  // Each byte carries seven bits: 200 is 1 * 128 + 72, hence 01 48. Four bytes give 28 bits, and
  // the largest value sets them all.
  for (const Case& c : {Case{0, {0, 0, 0, 0}}, Case{127, {0, 0, 0, 0x7F}}, Case{200, {0, 0, 1, 0x48}},
                        Case{MAX_SYNCHSAFE, {0x7F, 0x7F, 0x7F, 0x7F}}}) {
    EXPECT_EQ(encode_syncsafe(c.value), c.bytes) << c.value;
    EXPECT_EQ(id3_syncsafe(c.bytes), c.value) << c.value;
  }
  // The high bit of each byte is not part of the number.
  const std::array<std::uint8_t, 4> high{0x80, 0x80, 0x81, 0xFF};
  // With the high bits masked off the bytes are 0, 0, 1 and 127, and 1 * 128 + 127 is 255.
  EXPECT_EQ(id3_syncsafe(high), 0xFFu);
}

TEST(Id3Builder, EncodesTheV24LayoutExactly) {
  const std::string long_value(200, 'x');
  // The empty TXXX frame must leave no trace in the output. The literal is split after the escape
  // because D is a hex digit and would be read as part of it.
  auto tag = encode_tag({frame("TIT2", "\x03" "Door"), frame("TXXX", ""), frame("TPE1", "\x03" + long_value)});
  ASSERT_TRUE(tag.has_value()) << tag.error();
  // The long body is 201 bytes with its encoding byte: 01 49 in synchsafe form, C9 as a plain
  // integer. The size 5 looks the same both ways, so only the long frame tells the two apart.
  const std::string frames = std::string("TIT2") + synchsafe32(5) + std::string(2, '\0') + "\x03" "Door" +
                             "TPE1" + std::string("\x00\x00\x01\x49", 4) + std::string(2, '\0') + "\x03" + long_value;
  // The size in the tag header counts the frames without the ten header bytes: 15 + 211 = 226
  // here.
  EXPECT_EQ(text(*tag), std::string("ID3\x04\x00\x00", 6) + synchsafe32(static_cast<std::uint32_t>(frames.size())) + frames);
}

TEST(Id3Builder, NewTagHoldsSchemaFramesInTableOrderThenTheStamp) {
  const FieldMap fields{{"TrackTitle", "Door \xE9\x97\xA8"}, {"Description", "Slam"}, {"Microphone", "MKH 416"},
                        {"CatID", "DOORWood"}, {"Category", ""}, {"Designer", "not an ID3 field"},
                        {"TrackYear", "2024"}};
  auto tag = build_id3v24_body_with_artwork(fields, std::nullopt);
  ASSERT_TRUE(tag.has_value());
  // The order does not follow the field list above. Description yields both TIT3 and COMM, while
  // the empty Category and Designer yield nothing. CatID and Microphone become TXXX frames holding
  // an upper-case descriptor, a NUL and the value.
  EXPECT_EQ(frames_of(text(*tag)),
            (std::vector<Id3Frame>{frame("TIT3", "\x03Slam"), frame("TIT2", "\x03" "Door \xE9\x97\xA8"),
                                   frame("TDRC", "\x03" "2024"), frame("COMM", std::string("\x03" "eng\0Slam", 9)),
                                   frame("TXXX", std::string("\x03" "CATID\0DOORWood", 15)),
                                   frame("TXXX", std::string("\x03MICROPHONE\0MKH 416", 19)),
                                   frame("TXXX", std::string("\x03" "Embedder\0Quillmar", 18))}));
}

TEST(Id3Builder, ApicIsAUtf8FrontCoverWithTheDerivedMimeType) {
  const std::vector<std::uint8_t> image = bytes(kPng);
  auto tag = build_id3v24_body_with_artwork({}, std::span<const std::uint8_t>(image));
  ASSERT_TRUE(tag.has_value());
  auto frames = frames_of(text(*tag));
  ASSERT_EQ(frames.size(), 2u);
  // The 13 bytes are the encoding, the nine characters of the MIME type, a NUL, picture type 3 and
  // the NUL of an empty description.
  EXPECT_EQ(frames[0], frame("APIC", std::string("\x03image/png\0\x03\0", 13) + kPng));
  EXPECT_EQ(frames[1].id_view(), "TXXX");
}

TEST(Id3Builder, MergeReplacesOwnedFramesInPlaceAndKeepsEverythingElse) {
  const std::string utf16_title = std::string("\x01\xFF\xFEO\0l\0d\0", 9);
  const std::string comment = std::string("\x00" "eng\0note", 9);
  // The 64 zero bytes are padding: they have to end the frame list and must not turn up as frames
  // after the merge.
  const std::string tag = id3_tag(3, id3_frame(3, "TIT2", utf16_title) + id3_frame(3, "COMM", comment) +
                                         id3_frame(3, "TIT2", "\x03second") + id3_frame(3, "TYER", std::string("\x00" "1999", 5)) +
                                         std::string(64, '\0'));
  auto merged = merge_id3_tag(bytes(tag), {{"TrackTitle", "New"}, {"Artist", "Ann"}}, std::nullopt);
  ASSERT_TRUE(merged.has_value()) << merged.error();
  // Only the first TIT2 takes the new title, at its old position and now in UTF-8; the second
  // keeps its bytes. No TPE1 existed, so it is added behind the old frames, and the stamp comes
  // last.
  EXPECT_EQ(frames_of(text(*merged)),
            (std::vector<Id3Frame>{frame("TIT2", "\x03New"), frame("COMM", comment), frame("TIT2", "\x03second"),
                                   frame("TYER", std::string("\x00" "1999", 5)), frame("TPE1", "\x03" "Ann"),
                                   frame("TXXX", std::string("\x03" "Embedder\0Quillmar", 18))}));
  EXPECT_EQ((*merged)[3], 4);  // written as ID3v2.4
}

// Other tools show the comment frame as the description: a written description lands in
// every comment without a descriptor, in its language; encoders' own comments stay.
TEST(Id3Builder, TheDescriptionLandsInTheCommentFrameToo) {
  const std::string old_latin = std::string("\x00" "deu\0old", 8);
  // In UTF-16 the empty descriptor ends with two zero bytes, so the comment text starts at the
  // byte order mark. Stopping at a single NUL would start the text one byte too early.
  const std::string old_utf16 = std::string("\x01" "jpn\0\0\xFF\xFEo\0", 10);
  const std::string encoder = std::string("\x00" "eng" "iTunNORM\0 0000", 18);
  const std::string stamp = std::string("\x03" "Embedder\0Quillmar", 18);
  struct Case {
    const char* name;
    std::vector<Id3Frame> frames;
    FieldMap fields;
    std::vector<Id3Frame> expected;
  };
  // An existing comment is rewritten in place as UTF-8, while a missing one is appended after TIT3
  // with the language eng. The encoder's comment has the descriptor iTunNORM, so it does not count
  // as a description and a second COMM appears.
  const Case cases[] = {
      {"a comment in its language", {frame("TIT3", "\x03old"), frame("COMM", old_latin)}, {{"Description", "new"}},
       {frame("TIT3", "\x03new"), frame("COMM", std::string("\x03" "deu\0new", 8)), frame("TXXX", stamp)}},
      {"a UTF-16 comment", {frame("COMM", old_utf16)}, {{"Description", "new"}},
       {frame("COMM", std::string("\x03" "jpn\0new", 8)), frame("TIT3", "\x03new"), frame("TXXX", stamp)}},
      {"an encoder's comment stays, a new one is added", {frame("COMM", encoder)}, {{"Description", "new"}},
       {frame("COMM", encoder), frame("TIT3", "\x03new"), frame("COMM", std::string("\x03" "eng\0new", 8)),
        frame("TXXX", stamp)}},
      {"no description leaves the comment", {frame("COMM", old_latin)}, {{"TrackTitle", "t"}},
       {frame("COMM", old_latin), frame("TIT2", "\x03t"), frame("TXXX", stamp)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Id3Frame> frames = c.frames;
    merge_frames(frames, c.fields, std::nullopt);
    EXPECT_EQ(frames, c.expected);
  }
}

TEST(Id3Builder, AbsentOrEmptyFieldsLeaveFramesAlone) {
  std::vector<Id3Frame> frames{frame("TIT2", "\x03Old"), frame("TPE1", "\x00" "Bob")};
  // An empty value means no change, not deletion, yet the merge still adds the stamp.
  merge_frames(frames, {{"TrackTitle", ""}}, std::nullopt);
  EXPECT_EQ(frames[0], frame("TIT2", "\x03Old"));
  EXPECT_EQ(frames[1], frame("TPE1", "\x00" "Bob"));
  EXPECT_EQ(frames.size(), 3u);  // the stamp
}

TEST(Id3Builder, ArtworkReplacesFrontCoversOnly) {
  const std::string front_a = std::string("\x00image/jpeg\0\x03\0", 14) + "AAA";
  const std::string back = std::string("\x00image/jpeg\0\x04\0", 14) + "BBB";
  const std::string front_b = std::string("\x00image/png\0\x03\0", 13) + "CCC";
  const std::vector<Id3Frame> old{frame("TIT2", "\x03T"), frame("APIC", front_a), frame("APIC", back),
                                  frame("APIC", front_b)};

  std::vector<Id3Frame> kept = old;
  merge_frames(kept, {}, std::nullopt);
  EXPECT_EQ(std::vector<Id3Frame>(kept.begin(), kept.begin() + 4), old);

  std::vector<Id3Frame> replaced = old;
  const std::vector<std::uint8_t> image = bytes("\xFF\xD8\xFFjpeg");
  merge_frames(replaced, {}, std::span<const std::uint8_t>(image));
  // The new image takes the place of the first front cover (picture type 3) and the second is
  // removed, while the back cover (type 4) stays: 4 - 1 + 1 for the stamp.
  ASSERT_EQ(replaced.size(), 4u);
  EXPECT_EQ(replaced[0], old[0]);
  EXPECT_EQ(replaced[1], frame("APIC", std::string("\x03image/jpeg\0\x03\0", 14) + "\xFF\xD8\xFFjpeg"));
  EXPECT_EQ(replaced[2], frame("APIC", back));
  EXPECT_EQ(replaced[3].id_view(), "TXXX");
}

TEST(Id3Builder, EmbedderStampMatchesOnlyTheUtf8Frame) {
  const std::string utf16 = std::string("\x01\xFF\xFE" "E\0m\0\0\0", 9) + "x";
  std::vector<Id3Frame> frames{frame("TXXX", utf16)};
  upsert_txxx(frames, "Embedder", "Quillmar");
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frame("TXXX", utf16));

  std::vector<Id3Frame> utf8{frame("TXXX", std::string("\x03" "Embedder\0Other", 15)), frame("TIT2", "\x03T")};
  upsert_txxx(utf8, "Embedder", "Quillmar");
  // The matching frame is overwritten where it stands, so repeated writes do not pile up stamps.
  EXPECT_EQ(utf8, (std::vector<Id3Frame>{frame("TXXX", std::string("\x03" "Embedder\0Quillmar", 18)),
                                         frame("TIT2", "\x03T")}));
}

TEST(Id3Builder, ParsesExtendedHeadersOfBothVersions) {
  const std::string frames = id3_frame(4, "TIT2", "\x03T");
  // In v2.4 the extended header size is synchsafe and counts its own four bytes, so 6 covers the
  // size and two more.
  const std::string v4_ext = synchsafe32(6) + std::string("\x01\x00", 2);
  EXPECT_EQ(frames_of(id3_tag(4, v4_ext + frames, 0x40)), std::vector<Id3Frame>{frame("TIT2", "\x03T")});
  // In v2.3 the size is a plain integer that leaves itself out, so 6 means ten bytes in all.
  // Treating it like v2.4 would start the frames four bytes early.
  const std::string v3_ext = be32(6) + std::string(6, '\0');
  EXPECT_EQ(frames_of(id3_tag(3, v3_ext + id3_frame(3, "TIT2", "\x03T"), 0x40)),
            std::vector<Id3Frame>{frame("TIT2", "\x03T")});
}

TEST(Id3Builder, FrameFlagsAreCleared) {
  // These bits sit in the high byte, which does not affect how the body is stored, so the frame is
  // accepted and its flags are dropped.
  EXPECT_EQ(frames_of(id3_tag(4, id3_frame(4, "TIT2", "\x03T", 0x6000))),
            std::vector<Id3Frame>{frame("TIT2", "\x03T")});
}

struct RefusalCase {
  std::string tag;
  std::string error;
};

TEST(Id3Builder, RefusesTagsItCannotRewriteSafely) {
  // The two truncated cases break different sizes. Cutting the 22-byte tag to 15 leaves 5 of the
  // 12 body bytes its header promises. Cutting the frame to 11 bytes first keeps the tag size
  // right, but the frame then has 1 of its 2 body bytes. The frame flag cases use low-byte bits,
  // whose meaning differs between v2.3 and v2.4.
  const std::vector<RefusalCase> cases{
      {"ID3", "ID3 tag header is missing"},
      {"XYZ" + std::string(7, '\0'), "ID3 tag header is missing"},
      {id3_tag(2, id3_frame(2, "TT2", "\x03T")), "unsupported ID3v2.2 tag; refusing to overwrite unknown frames"},
      {id3_tag(5, ""), "unsupported ID3v2.5 tag; refusing to overwrite unknown frames"},
      {id3_tag(4, id3_frame(4, "TIT2", "\x03T"), 0x80),
       "ID3 tag-level unsynchronisation is not supported for safe write-back"},
      {id3_tag(4, id3_frame(4, "TIT2", "\x03T")).substr(0, 15), "ID3 tag body is truncated"},
      {id3_tag(4, id3_frame(4, "TIT2", "\x03T").substr(0, 11)), "ID3 frame TIT2 is truncated"},
      {id3_tag(4, id3_frame(4, "TIT2", "\x03T", 0x0008)),
       "ID3 frame TIT2 uses unsupported compression, encryption, grouping, or unsynchronisation flags"},
      {id3_tag(4, id3_frame(4, "APIC", "xxxx", 0x0001)),
       "ID3 frame APIC uses unsupported compression, encryption, grouping, or unsynchronisation flags"},
      {id3_tag(3, id3_frame(3, "TIT2", "\x03T", 0x0080)),
       "ID3 frame TIT2 uses unsupported compression, encryption, grouping, or unsynchronisation flags"},
      {id3_tag(3, id3_frame(3, "TIT2", "\x03T", 0x0040)),
       "ID3 frame TIT2 uses unsupported compression, encryption, grouping, or unsynchronisation flags"},
  };
  for (const auto& c : cases) {
    auto merged = merge_id3_tag(bytes(c.tag), {{"TrackTitle", "x"}}, std::nullopt);
    ASSERT_FALSE(merged.has_value()) << c.error;
    EXPECT_EQ(merged.error(), c.error);
  }
}

TEST(Id3Builder, PadsToAnExactLength) {
  auto tag = build_id3v24_body_with_artwork({}, std::nullopt);
  ASSERT_TRUE(tag.has_value());
  const std::size_t len = tag->size();

  auto same = pad_tag_to_len(*tag, len);
  EXPECT_EQ(same, *tag);
  auto padded = pad_tag_to_len(*tag, len + 100);
  ASSERT_TRUE(padded.has_value());
  ASSERT_EQ(padded->size(), len + 100);
  EXPECT_EQ(text(*padded).substr(10, len - 10), text(*tag).substr(10));
  EXPECT_EQ(text(*padded).substr(len), std::string(100, '\0'));
  // The size field leaves out the ten header bytes, so a total of len + 100 is stored as len + 90.
  EXPECT_EQ(text(*padded).substr(6, 4), synchsafe32(static_cast<std::uint32_t>(len + 90)));
  EXPECT_EQ(frames_of(text(*padded)), frames_of(text(*tag)));

  EXPECT_EQ(pad_tag_to_len(*tag, len - 1).error(), "ID3 tag does not fit existing slot");
  EXPECT_EQ(pad_tag_to_len(bytes("ID"), 100).error(), "ID3 tag header is missing");
  // A total of the maximum plus 11 leaves a body of the maximum plus 1, the first size that four
  // synchsafe bytes cannot hold.
  EXPECT_EQ(pad_tag_to_len(*tag, std::uint64_t{MAX_SYNCHSAFE} + 11).error(),
            "ID3v2 padded body exceeds sync-safe u32 max");
}

TEST(Id3Builder, FrameAreaLimitIsTheLargestSynchsafeValue) {
  // The frame's own ten header bytes fill the remaining space, so the frame area is exactly the
  // maximum; one more byte, added below, tips it over.
  std::vector<Id3Frame> frames{Id3Frame{frame_id("PRIV"), 0, std::vector<std::uint8_t>(MAX_SYNCHSAFE - 10, 0)}};
  auto largest = encode_tag(frames);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(largest->size(), std::size_t{MAX_SYNCHSAFE} + 10);
  largest = {};
  frames[0].data.push_back(0);
  EXPECT_EQ(encode_tag(frames).error(), "ID3v2 tag body exceeds sync-safe u32 max");
}

}  // namespace
}  // namespace quillmar::metadata_writer::id3
