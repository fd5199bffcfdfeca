/*
 * Builds small AIFF and AIFC files in memory and checks which fields, warnings and errors
 * read_aiff_metadata gives for them. The builders nest: iff makes a chunk, comm and ssnd make the
 * two chunks whose claims are compared, and form wraps the joined chunks in a file header, so the
 * order of concatenation is the chunk order in the file. write_fixture turns the bytes into a file
 * in a temporary folder for the reader to open. The table-driven tests run their cases in a loop
 * and use field to pick single values out of the returned list.
 */
#include "metadata-probe/aiff_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::probe_reader {
namespace {

using namespace quillmar::probe_fixtures;
using quillmar::testing::TempDir;

// An IFF chunk: big-endian size, pad byte after an odd body.
std::string iff(std::string_view id, std::string_view body) {
  // The size field counts the body alone, without the header or the pad: iff("NAME", "abc")
  // declares 3 but takes 8 + 3 + 1 = 12 bytes. A reader stepping by the declared size would land
  // one byte before the next chunk.
  std::string out = std::string(id) + be32(static_cast<uint32_t>(body.size())) + std::string(body);
  if (body.size() % 2 != 0) out += '\0';
  return out;
}
std::string form(std::string_view type, std::string_view chunks) {
  // The 4 stands for the form type, which the FORM size includes, while the 8 bytes of "FORM" and
  // the size itself are left out.
  return "FORM" + be32(static_cast<uint32_t>(4 + chunks.size())) + std::string(type) + std::string(chunks);
}
// 44,100 Hz as an 80-bit extended number.
const std::string kRate44100 = std::string("\x40\x0E\xAC\x44", 4) + std::string(6, '\0');
// The rate is fixed at 44,100 Hz, so a case that needs another one has to build its COMM by hand.
// Without a compression code the body is 2 + 4 + 2 + 10 = 18 bytes.
std::string comm(uint16_t channels, uint32_t frames, uint16_t bits, std::string_view compression = {}) {
  std::string body = be16(channels) + be32(frames) + be16(bits) + kRate44100;
  if (!compression.empty()) body += std::string(compression) + "\x00\x00";
  return iff("COMM", body);
}
// Holds 16 sample bytes, which is 8 mono 16-bit frames. That is fewer than the 10 frames the cases
// claim, so it fits where the count is not asserted or where a codec is named.
const std::string kSsnd = iff("SSND", be32(0) + be32(0) + std::string(16, '\0'));
// Sound data of `bytes` sample bytes after `offset` bytes the offset field skips.
std::string ssnd(std::size_t bytes, uint32_t offset = 0) {
  // The skipped bytes are really written, so the chunk body is 8 + offset + bytes long and the
  // reader has to subtract the offset itself.
  return iff("SSND", be32(offset) + be32(0) + std::string(offset + bytes, '\0'));
}

// Returns the first entry with this key. An absent key gives nullopt, so comparing with a nullopt
// expectation asserts that the field is missing, which differs from its being empty.
std::optional<std::string> field(const FieldList& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

TEST(AiffReader, TechnicalFieldsAndTheId3Chunk) {
  TempDir dir;
  // The TXXX body is encoding byte, "CATID", a zero byte and "DOORWood": 1 + 5 + 1 + 8 = 15. The
  // length must be passed because the zero byte would otherwise end the string. The literal is
  // split after \x03 since the C that follows is a hex digit and would join the escape.
  const std::string tag = id3_tag(4, id3_text_frame(4, "TIT2", "Door") + id3_text_frame(4, "TCON", "DOORS") +
                                         id3_frame(4, "TXXX", std::string("\x03" "CATID\x00" "DOORWood", 15)));
  // A stereo 16-bit frame takes 4 bytes, so the data holds exactly the 88,200 frames COMM claims
  // and no warning field appears. 88,200 / 44,100 gives the two seconds. The comparison covers the
  // whole list, so an additional field fails it too.
  const std::string bytes = form("AIFF", comm(2, 88200, 16) + ssnd(88200 * 4) + iff("ID3 ", tag));
  auto fields = read_aiff_metadata(write_fixture(dir, "door.aif", bytes));
  ASSERT_TRUE(fields.has_value()) << fields.error();
  EXPECT_EQ(*fields, (FieldList{{"FileSize", file_size_text(bytes.size())},
                                {"Index", "1"},
                                {"AudioFiletype", "AIFF"},
                                {"Format", "PCM (Integer)"},
                                {"SampleRate", "44100 Hz"},
                                {"Channels", "2"},
                                {"BitDepth", "16 bit"},
                                {"ChannelLayout", "Stereo"},
                                {"Duration", "02.000"},
                                {"TotalFrames", "88200"},
                                {"TrackTitle", "Door"},
                                {"Category", "DOORS"},
                                {"CatID", "DOORWood"}}));
}

// The NAME chunk names the sound when no tag does; of two ID3 chunks the first wins and
// the second only fills what the first left empty.
TEST(AiffReader, NameChunkAndSecondId3Chunk) {
  TempDir dir;
  const std::string first = id3_tag(4, id3_text_frame(4, "TIT2", "First") + id3_text_frame(4, "TPE1", "A"));
  const std::string second = id3_tag(4, id3_text_frame(4, "TIT2", "Second") + id3_text_frame(4, "TALB", "B"));
  struct Case {
    const char* name;
    std::string chunks;
    std::optional<std::string> title, artist, album;
  };
  // In the last case the second tag's title loses to "First", but its album "B" is taken because
  // the first tag has none. The two cases with NAME and a tag swap their order to show that
  // position does not matter.
  const Case cases[] = {
      {"NAME alone", iff("NAME", "Door slam"), "Door slam", std::nullopt, std::nullopt},
      {"NAME padded with zero bytes", iff("NAME", std::string("Door\0\0", 6)), "Door", std::nullopt, std::nullopt},
      {"a tag after NAME wins", iff("NAME", "Door slam") + iff("ID3 ", first), "First", "A", std::nullopt},
      {"a tag before NAME wins", iff("ID3 ", first) + iff("NAME", "Door slam"), "First", "A", std::nullopt},
      {"the first of two ID3 chunks wins", iff("ID3 ", first) + iff("ID3 ", second), "First", "A", "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_aiff_metadata(write_fixture(dir, "n.aif", form("AIFF", comm(1, 10, 16) + c.chunks + kSsnd)));
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_EQ(field(*fields, "TrackTitle"), c.title);
    EXPECT_EQ(field(*fields, "Artist"), c.artist);
    EXPECT_EQ(field(*fields, "CDTitle"), c.album);
  }
}

TEST(AiffReader, Layouts) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string filetype;
    std::optional<std::string> format, bits, frames, title, warning;
  };
  const std::string tag = iff("id3 ", id3_tag(3, id3_text_frame(3, "TIT2", "Rain")));
  // Mono frames fix the data sizes: 24-bit takes 3 bytes a frame and fl32 takes 4. In the
  // cut-short case SSND starts at 12 + 26 + 34 = 72. Of its 12 remaining bytes 8 are the offset
  // and block size fields, which leaves 4 bytes or 2 frames.
  const Case cases[] = {
      {"AIFC with swapped PCM", form("AIFC", comm(1, 4410, 24, "sowt") + ssnd(4410 * 3)), "AIFC", "PCM (Integer)", "24 bit",
       "4410", std::nullopt, std::nullopt},
      {"AIFC float", form("AIFC", comm(1, 10, 32, "fl32") + ssnd(40)), "AIFC", "IEEE Float", "32 bit", "10", std::nullopt,
       std::nullopt},
      {"AIFC with a codec has no bit depth", form("AIFC", comm(1, 10, 16, "ima4") + kSsnd), "AIFC", "ima4",
       std::nullopt, "10", std::nullopt, std::nullopt},
      {"the tag before COMM, lower-case id", form("AIFF", tag + comm(1, 10, 16) + ssnd(20)), "AIFF", "PCM (Integer)",
       "16 bit", "10", "Rain", std::nullopt},
      {"an odd chunk keeps its pad byte", form("AIFF", iff("NAME", "abc") + comm(1, 10, 16) + tag), "AIFF",
       "PCM (Integer)", "16 bit", "10", "Rain", std::nullopt},
      {"sound data cut short after COMM",
       form("AIFF", comm(1, 10, 16) + tag + "SSND" + be32(1000) + be32(0) + be32(0) + "abcd"), "AIFF",
       "PCM (Integer)", "16 bit", "2", "Rain",
       "Truncated AIFF chunk SSND at byte 72: declares 1,000 bytes, 12 remain; COMM claims 10 frames; the sound data "
       "holds 2"},
      {"no COMM", form("AIFF", tag), "AIFF", std::nullopt, std::nullopt, std::nullopt, "Rain", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_aiff_metadata(write_fixture(dir, "x.aif", c.bytes));
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_EQ(field(*fields, "AudioFiletype"), c.filetype);
    EXPECT_EQ(field(*fields, "Format"), c.format);
    EXPECT_EQ(field(*fields, "BitDepth"), c.bits);
    EXPECT_EQ(field(*fields, "TotalFrames"), c.frames);
    EXPECT_EQ(field(*fields, "TrackTitle"), c.title);
    EXPECT_EQ(field(*fields, "[AIFF] Warning"), c.warning);
  }
}

TEST(AiffReader, Errors) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // A truncated chunk is an error here because no COMM came before it; after a COMM the same
  // damage yields fields and a warning, as Layouts shows. The chunk starts at byte 12, right
  // behind the form header, and "ab" are the 2 bytes that remain.
  const Case cases[] = {
      {"too small", "FORM", "File too small"},
      {"not a FORM", "RIFF" + be32(4) + "WAVE", "Not an AIFF file"},
      {"another form type", "FORM" + be32(4) + "8SVX", "Not an AIFF file"},
      {"a chunk cut short before COMM", form("AIFF", "SSND" + be32(100) + "ab"),
       "Truncated AIFF chunk SSND at byte 12: declares 100 bytes, 2 remain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_aiff_metadata(write_fixture(dir, "x.aif", c.bytes));
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(fields.error(), c.error);
  }
}

// Plain samples are listed as long as the sound data plays them, whatever COMM claims; a
// claim no decoder can take is damage.
TEST(AiffReader, CommClaimsTheDataCannotHold) {
  TempDir dir;
  const std::string one_second = ssnd(88200);  // 44,100 mono 16-bit frames
  // Ten zero bytes in the rate field read as a rate of 0, which leaves no way to work out a
  // duration.
  const std::string no_rate = iff("COMM", be16(1) + be32(10) + be16(16) + std::string(10, '\0'));
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> frames, duration, warning, error;
  };
  // In the offset case the chunk carries 176,400 bytes, of which the first 88,200 are skipped; the
  // other 88,200 make 22,050 stereo 16-bit frames, or half a second. The case that fits uses 6
  // bytes a frame, for two 24-bit channels, and so expects no warning.
  const Case cases[] = {
      {"0 frames with 1 s of data", form("AIFF", comm(1, 0, 16) + one_second), "44100", "01.000",
       "COMM claims 0 frames; the sound data holds 44,100", std::nullopt},
      {"4,294,967,295 frames with 1 s of data", form("AIFF", comm(1, 0xFFFFFFFFu, 16) + one_second), "44100",
       "01.000", "COMM claims 4,294,967,295 frames; the sound data holds 44,100", std::nullopt},
      {"the data before COMM", form("AIFF", one_second + comm(1, 7, 16)), "44100", "01.000",
       "COMM claims 7 frames; the sound data holds 44,100", std::nullopt},
      {"the offset field's bytes are no samples", form("AIFF", comm(2, 44100, 16) + ssnd(88200, 88200)), "22050",
       "00.500", "COMM claims 44,100 frames; the sound data holds 22,050", std::nullopt},
      {"a claim the data holds", form("AIFF", comm(2, 22050, 24) + ssnd(22050 * 6)), "22050", "00.500",
       std::nullopt, std::nullopt},
      {"a codec's frames are its own to count", form("AIFC", comm(1, 0xFFFFFFFFu, 16, "ima4") + kSsnd),
       "4294967295", std::nullopt, std::nullopt, std::nullopt},
      {"65,535 channels", form("AIFF", comm(65535, 10, 16) + one_second), std::nullopt, std::nullopt, std::nullopt,
       "AIFF COMM claims 65535 channels (at most 512 can be decoded)"},
      {"513 channels of a codec", form("AIFC", comm(513, 10, 16, "ima4") + kSsnd), std::nullopt, std::nullopt,
       std::nullopt, "AIFF COMM claims 513 channels (at most 512 can be decoded)"},
      {"no channels", form("AIFF", comm(0, 10, 16) + one_second), std::nullopt, std::nullopt, std::nullopt,
       "AIFF COMM claims no channels"},
      {"no sample rate", form("AIFF", no_rate + one_second), std::nullopt, std::nullopt, std::nullopt,
       "AIFF COMM claims a sample rate of 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_aiff_metadata(write_fixture(dir, "claims.aif", c.bytes));
    if (c.error) {
      ASSERT_FALSE(fields.has_value());
      EXPECT_EQ(fields.error(), *c.error);
      continue;
    }
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_EQ(field(*fields, "TotalFrames"), c.frames);
    // For the duration, nullopt means "not checked", as in the codec case; for the frames and the
    // warning it means the field must be absent.
    if (c.duration) {
      EXPECT_EQ(field(*fields, "Duration"), c.duration);
    }
    EXPECT_EQ(field(*fields, "[AIFF] Warning"), c.warning);
  }
}

TEST(AiffReader, ExtendedSampleRates) {
  // The first two bytes hold sign and exponent, biased by 16,383: 0x400E is 16,398, so the power
  // is 15. The mantissa's top 16 bits, 0xAC44, then read directly as 44,100.
  EXPECT_EQ(aiff_extended_rate(kRate44100), 44100u);
  EXPECT_EQ(aiff_extended_rate(std::string("\x40\x0E\xBB\x80", 4) + std::string(6, '\0')), 48000u);
  EXPECT_EQ(aiff_extended_rate(std::string(10, '\0')), 0u);
  // A value too large for the 32-bit result is clamped to the largest one instead of wrapping.
  EXPECT_EQ(aiff_extended_rate(std::string("\x7F\xFF\x80", 3) + std::string(7, '\0')), 4294967295u);
  // Five bytes cannot hold the 10-byte number, so the result is 0, the same as for a zero rate.
  EXPECT_EQ(aiff_extended_rate("short"), 0u);
}

}  // namespace
}  // namespace quillmar::probe_reader
