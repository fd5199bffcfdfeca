/*
 * Builds WAV files byte by byte, writes them to a temporary directory and compares what the
 * metadata reader returns with exact field lists or error texts. Whole-file tests go through
 * read_bytes, and read_tail goes one step further by dropping the three leading file-level fields.
 * Most comparisons cover the full ordered list, so an extra field, a lost warning or a changed
 * order fails a test. Damage to the container, the format or the sizes is expected to fail the
 * read, while damage inside a descriptive chunk leaves a warning and the other fields. The last
 * tests call the naming and chunk-reading helpers directly.
 */
#include "metadata-probe/wav_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <limits>

#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::probe_reader {
namespace {

using namespace quillmar::probe_fixtures;
using quillmar::testing::TempDir;

// With the default name, repeated calls in one test use the same path, so a loop over cases needs
// one result complete before the next file is written. That holds here because the read finishes
// inside the call.
ReadResult<FieldList> read_bytes(const TempDir& dir, const std::string& bytes, const std::string& name = "t.wav") {
  return read_wav_metadata(write_fixture(dir, name, bytes));
}

// The fields after FileSize, Index and AudioFiletype.
FieldList after_head(const FieldList& fields) {
  // The size check keeps begin() + 3 within the list; a list of three or fewer fields gives an
  // empty tail.
  return fields.size() <= 3 ? FieldList{} : FieldList(fields.begin() + 3, fields.end());
}

// For tests that expect success. A failed read is recorded but does not stop the test: the caller
// gets an empty list and its own comparison then fails too.
FieldList read_tail(const TempDir& dir, const std::string& bytes) {
  auto fields = read_bytes(dir, bytes);
  // gtest evaluates the streamed message only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(fields.has_value()) << fields.error();
  return after_head(fields.value_or(FieldList{}));
}

// Returns the first match. A missing key gives a marker text rather than an empty string, so a
// test can tell a field that was not reported from one reported empty.
std::string value_of(const FieldList& fields, std::string_view key) {
  for (const auto& [k, v] : fields) {
    if (k == key) return v;
  }
  return "<absent>";
}

// Builds a complete fmt chunk of 24 bytes, an 8-byte header and 16 bytes of data. The byte
// positions expected in the error texts below depend on that size.
std::string fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  return chunk("fmt ", fmt_data(tag, channels, rate, bits));
}

// The derived values follow from 48000 Hz, 2 channels and 16 bits: a frame is 2 * 2 = 4 bytes, so
// the rate is 48000 * 4 = 192000 B/s, which is 1,536,000 bits or 1536.0 kbps. The layout is the
// name for two channels without a speaker mask.
const FieldList kStereoFormat = {
    {"Format", "PCM (Integer)"},         {"SampleRate", "48000 Hz"},    {"Channels", "2"},
    {"BitDepth", "16 bit"},              {"[WAV] Byte Rate", "192000 B/s (1536.0 kbps)"},
    {"[WAV] Block Align", "4 bytes"},    {"ChannelLayout", "Stereo"},
};

// An RF64 file: ds64 first, with its RIFF size filled in to match the finished file.
std::string rf64_file(uint64_t data_size, uint64_t sample_count, const std::string& chunks_after_ds64,
                      const std::vector<std::pair<std::string, uint64_t>>& table = {}) {
  // The RIFF size is part of the file it measures, so the file is built twice: once with 0 to
  // learn its length, then with the real number. This works because the number has a fixed width
  // and the second build is as long as the first.
  std::string ds64 = chunk("ds64", ds64_data(0, data_size, sample_count, table));
  std::string file = rf64_wave(ds64 + chunks_after_ds64);
  // The RIFF size leaves out the 4-byte id and the 4-byte size field in front of it, hence the 8.
  ds64 = chunk("ds64", ds64_data(file.size() - 8, data_size, sample_count, table));
  return rf64_wave(ds64 + chunks_after_ds64);
}

// ---- Whole files ----

TEST(WavReader, StereoPcmFieldList) {
  TempDir dir;
  // The file is 12 bytes of RIFF header, 24 of fmt, 8 of data header and 192000 of audio, 192044
  // in all; divided by 1024 that is 187.54 KB. The audio is 48000 frames of 4 bytes, exactly one
  // second.
  std::string bytes = riff_wave(fmt_chunk(1, 2, 48000, 16) + chunk("data", std::string(192000, '\0')));
  auto fields = read_bytes(dir, bytes);
  ASSERT_TRUE(fields.has_value()) << fields.error();
  FieldList expected = {{"FileSize", "187.54 KB  (192044 bytes)"}, {"Index", "1"}, {"AudioFiletype", "WAV"}};
  expected.insert(expected.end(), kStereoFormat.begin(), kStereoFormat.end());
  expected.insert(expected.end(), {{"Duration", "01.000"}, {"[WAV] Duration (s)", "1.000000"}, {"TotalFrames", "48000"}});
  EXPECT_EQ(*fields, expected);
}

TEST(WavReader, Rf64SizesComeFromDs64) {
  TempDir dir;
  // 16-bit stereo: 16 data bytes are 4 frames. The data and RIFF sizes say 0xFFFFFFFF.
  std::string bytes = rf64_file(16, 4, fmt_chunk(1, 2, 48000, 16) + chunk_raw("data", 0xFFFFFFFFu, std::string(16, '\0')));
  auto fields = read_bytes(dir, bytes);
  ASSERT_TRUE(fields.has_value()) << fields.error();
  EXPECT_EQ(value_of(*fields, "AudioFiletype"), "RF64");
  // The format fields must match those of a plain RIFF file. 4 frames at 48000 Hz last 0.0000833
  // s, which shows as 0.000083 with six decimals and rounds to 00.000 in the shorter form.
  FieldList expected = kStereoFormat;
  expected.insert(expected.end(), {{"Duration", "00.000"}, {"[WAV] Duration (s)", "0.000083"}, {"TotalFrames", "4"}});
  EXPECT_EQ(after_head(*fields), expected);
}

TEST(WavReader, Rf64TotalFramesIsTheDs64SampleCount) {
  TempDir dir;
  // 4-bit ADPCM has no whole-byte frame size; the sample count still gives the length.
  std::string bytes = rf64_file(10, 48000, fmt_chunk(0x11, 1, 48000, 4) + chunk_raw("data", 0xFFFFFFFFu, std::string(10, '\0')));
  auto fields = read_tail(dir, bytes);
  EXPECT_EQ(value_of(fields, "TotalFrames"), "48000");
  EXPECT_EQ(value_of(fields, "Duration"), "01.000");
}

TEST(WavReader, Rf64TableResizesOtherChunksAndRiffSizeZeroIsAccepted) {
  TempDir dir;
  // The junk header holds the 0xFFFFFFFF marker and the ds64 table gives its real size, 4. Only a
  // reader that steps over exactly those 4 bytes lands on the cue chunk and reports 7. The ds64
  // RIFF size stays 0 here, which must not count as a conflict with the file size.
  std::string chunks = chunk("ds64", ds64_data(0, 0, 0, {{"junk", 4}})) + chunk_raw("junk", 0xFFFFFFFFu, "abcd") +
                       chunk("cue ", le32(7));
  auto fields = read_tail(dir, rf64_wave(chunks));
  EXPECT_EQ(fields, (FieldList{{"[CUE] Cue Points", "7"}}));
}

TEST(WavReader, RiffFileDoesNotUseDs64Sizes) {
  TempDir dir;
  // The same ds64 content in a file that starts with RIFF has no effect, so 0xFFFFFFFF is taken
  // literally and runs past the end. The data header sits at 12 + 36 (ds64) + 24 (fmt) = 72.
  std::string chunks = chunk("ds64", ds64_data(0, 16, 4)) + fmt_chunk(1, 2, 48000, 16) +
                       chunk_raw("data", 0xFFFFFFFFu, std::string(16, '\0'));
  auto fields = read_bytes(dir, riff_wave(chunks));
  ASSERT_FALSE(fields.has_value());
  EXPECT_EQ(fields.error(), "Truncated WAV chunk data at byte 72: declares 4,294,967,295 bytes, 16 remain");
}

TEST(WavReader, AcceptedLayouts) {
  TempDir dir;
  const std::string fmt = fmt_chunk(1, 1, 8000, 8);
  const FieldList mono = {
      {"Format", "PCM (Integer)"}, {"SampleRate", "8000 Hz"}, {"Channels", "1"}, {"BitDepth", "8 bit"},
      {"[WAV] Byte Rate", "8000 B/s (64.0 kbps)"}, {"[WAV] Block Align", "1 bytes"}, {"ChannelLayout", "Mono"}};
  FieldList with_data = mono;
  // One 8-bit mono frame is 1 byte, so the 3 bytes "abc" are 3 frames, and 3 / 8000 = 0.000375 s.
  with_data.insert(with_data.end(), {{"Duration", "00.000"}, {"[WAV] Duration (s)", "0.000375"}, {"TotalFrames", "3"}});
  struct Case {
    const char* name;
    std::string chunks;
    FieldList tail;
  };
  // chunk() adds the pad byte after odd data and chunk_raw() does not. The garbage is 7 bytes, one
  // less than a chunk header, so it cannot start another chunk. With data before fmt the format
  // fields appear but the three length fields do not: the order of the two chunks matters.
  const Case cases[] = {
      {"odd last chunk without pad", fmt + chunk_raw("data", 3, "abc"), with_data},
      {"odd chunk with pad", fmt + chunk("data", "abc") + chunk("cue ", le32(1)),
       [&] { FieldList f = with_data; f.push_back({"[CUE] Cue Points", "1"}); return f; }()},
      {"trailing garbage", fmt + chunk("data", "abc") + "1234567", with_data},
      {"unknown chunks skipped", chunk("JUNK", "x") + fmt + chunk("LGWV", std::string(9, 'z')) + chunk("data", "abc"),
       with_data},
      {"data before fmt", chunk("data", "abc") + fmt, mono},
      {"no chunks", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_tail(dir, riff_wave(c.chunks)), c.tail) << c.name;
  }
}

TEST(WavReader, AdpcmWithoutWholeBytesHasZeroFrames) {
  TempDir dir;
  // One mono sample of 4 bits is half a byte, so no whole-byte frame size exists to divide the 100
  // bytes by. Without a ds64 sample count the reader reports 0 frames and a duration of zero, and
  // still lists the fields.
  auto fields = read_tail(dir, riff_wave(fmt_chunk(0x11, 1, 22050, 4) + chunk("data", std::string(100, '\0'))));
  EXPECT_EQ(value_of(fields, "Format"), "IMA/DVI ADPCM");
  EXPECT_EQ(value_of(fields, "TotalFrames"), "0");
  EXPECT_EQ(value_of(fields, "Duration"), "00.000");
  EXPECT_EQ(value_of(fields, "[WAV] Duration (s)"), "0.000000");
}

// A compressed format's header values are its codec's to judge: zero channels read as
// such, without a duration.
TEST(WavReader, ZeroFormatValuesOfACodecGiveNoDuration) {
  TempDir dir;
  auto fields = read_tail(dir, riff_wave(fmt_chunk(0x11, 0, 48000, 4) + chunk("data", "abcd")));
  EXPECT_EQ(value_of(fields, "Duration"), "<absent>");
  EXPECT_EQ(value_of(fields, "Channels"), "0");
  EXPECT_EQ(value_of(fields, "ChannelLayout"), "0 channels");
}

TEST(WavReader, ExtensibleFormat) {
  TempDir dir;
  // 0x3F sets the six lowest mask bits, one speaker name for each of the 6 channels. The
  // sub-format 1 supplies the PCM name, and "(ext)" marks that it came from an extensible header.
  auto fields = read_tail(dir, riff_wave(chunk("fmt ", fmt_extensible_data(6, 48000, 24, 0x3F, 1))));
  // Stops the test on an empty list, since fields[0] below would otherwise read past its end.
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0], (Field{"Format", "PCM (Integer) (ext)"}));
  EXPECT_EQ(value_of(fields, "ChannelLayout"), "FL FR FC LFE BL BR");
  // Extensible but too short for the mask: the tag's own name and the count's layout.
  auto short_ext = read_tail(dir, riff_wave(chunk("fmt ", fmt_extensible_data(6, 48000, 24, 0x3F, 1).substr(0, 27))));
  EXPECT_EQ(value_of(short_ext, "Format"), "Extensible (WAVE_FORMAT_EXTENSIBLE)");
  EXPECT_EQ(value_of(short_ext, "ChannelLayout"), "5.1");
}

TEST(WavReader, LaterFmtReplacesValuesInPlace) {
  TempDir dir;
  // The second fmt comes after cue in the file, yet its values are expected before the cue field:
  // they take over the positions that the first fmt created. A mask left over from the first chunk
  // would show as "FL FR" instead of "Stereo".
  std::string chunks = chunk("fmt ", fmt_extensible_data(2, 44100, 24, 0x3, 3)) + chunk("cue ", le32(2)) +
                       fmt_chunk(1, 2, 48000, 16);
  FieldList expected = kStereoFormat;  // the mask of the first chunk does not carry over
  expected.push_back({"[CUE] Cue Points", "2"});
  EXPECT_EQ(read_tail(dir, riff_wave(chunks)), expected);
}

TEST(WavReader, ShortFmtIsIgnored) {
  TempDir dir;
  // 15 bytes is one less than the smallest usable fmt. It is passed over without an error or a
  // warning, and the data chunk then has no format to compute a length from, so the tail is empty.
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("fmt ", fmt_data(1, 2, 48000, 16).substr(0, 15)) + chunk("data", "ab"))),
            FieldList{});
}

TEST(WavReader, ChunkLimitsAtTheEdge) {
  TempDir dir;
  // 16 format bytes plus 65536 - 16 zeros make exactly 65536, the largest fmt accepted; the Errors
  // test shows that 65537 fails the file. The bytes after the first 16 are zeros and do no harm.
  EXPECT_TRUE(read_bytes(dir, riff_wave(chunk("fmt ", fmt_data(1, 1, 8000, 8) + std::string(65536 - 16, '\0')))));
  EXPECT_TRUE(read_bytes(dir, riff_wave(chunk("bext", std::string(1048576, '\0')))));
}

TEST(WavReader, Errors) {
  TempDir dir;
  const std::string fmt = fmt_chunk(1, 2, 48000, 16);
  // One byte above the 1,048,576-byte limit for metadata chunks.
  const std::string too_big(1048577, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // Reported positions are those of the chunk header: 12 for the first chunk, 36 after a fmt, 48
  // after the 36-byte ds64. In the sample-count cases 16 bytes of 4-byte frames are 4 frames, so 5
  // and 0 conflict; (1 << 62) * 4 wraps to 0 in 64 bits and must still conflict. Likewise the
  // largest RIFF size plus 8 would wrap to 7. The block alignments fall short by one: 3 against 2
  // * 2 = 4 bytes, and 17, written at offset 12 of the fmt data, against 6 * 3 = 18.
  const Case cases[] = {
      {"11 bytes", "RIFF" + le32(3) + "WAV", "File too small"},
      {"AIFF", "FORM" + le32(4) + "AIFF", "Not a WAV/RIFF file"},
      {"RIFF AVI", "RIFF" + le32(4) + "AVI ", "Not a WAV/RIFF file"},
      {"riff lower case", "riff" + le32(4) + "WAVE", "Not a WAV/RIFF file"},
      {"data runs past the end", riff_wave(fmt + chunk_raw("data", 1000, std::string(10, '\0'))),
       "Truncated WAV chunk data at byte 36: declares 1,000 bytes, 10 remain"},
      {"an id that is not printable shows in hex", riff_wave(chunk_raw(std::string("\0at\x60", 4), 62207, std::string(18, 'x'))),
       "Truncated WAV chunk 0x00 0x61 0x74 0x60 at byte 12: declares 62,207 bytes, 18 remain"},
      {"second data", riff_wave(fmt + chunk("data", "abcd") + chunk("data", "abcd")), "Duplicate WAV data chunk"},
      {"bad pad", riff_wave(chunk_raw("junk", 3, "abc") + "\x01" + chunk("data", "")),
       "Malformed WAV chunk padding: junk"},
      {"fmt too large", riff_wave(chunk("fmt ", std::string(65537, '\0'))), "WAV metadata chunk too large: fmt "},
      {"ds64 too large", riff_wave(chunk("ds64", too_big)), "WAV metadata chunk too large: ds64"},
      {"RF64 extended id twice",
       rf64_file(0, 0, chunk_raw("junk", 0xFFFFFFFFu, "abcd") + chunk_raw("junk", 0xFFFFFFFFu, "abcd"), {{"junk", 4}}),
       "Duplicate RF64 extended chunk id: junk"},
      {"RF64 extended id without size", rf64_file(0, 0, chunk_raw("LIST", 0xFFFFFFFFu, "INFO")),
       "Truncated WAV chunk LIST at byte 48: declares 4,294,967,295 bytes, 4 remain"},
      {"second ds64", riff_wave(chunk("ds64", ds64_data(0, 0, 0)) + chunk("ds64", ds64_data(0, 0, 0))),
       "Duplicate RF64 ds64 chunk"},
      {"second ds64 after a short one", riff_wave(chunk("ds64", "short") + chunk("ds64", ds64_data(0, 0, 0))),
       "Duplicate RF64 ds64 chunk"},
      {"ds64 RIFF size wrong", rf64_wave(chunk("ds64", ds64_data(1000, 0, 0))),
       "RF64 ds64 RIFF size conflicts with file size"},
      {"ds64 RIFF size overflows", rf64_wave(chunk("ds64", ds64_data(std::numeric_limits<uint64_t>::max(), 0, 0))),
       "RF64 ds64 RIFF size conflicts with file size"},
      {"ds64 table too long", riff_wave(chunk("ds64", ds64_data(0, 0, 0).substr(0, 24) + le32(2) + "junk" + le64(1))),
       "Malformed RF64 ds64 table"},
      {"ds64 table names data", riff_wave(chunk("ds64", ds64_data(0, 0, 0, {{"data", 1}}))),
       "Duplicate RF64 ds64 table entry: data"},
      {"ds64 table repeats", riff_wave(chunk("ds64", ds64_data(0, 0, 0, {{"junk", 1}, {"junk", 2}}))),
       "Duplicate RF64 ds64 table entry: junk"},
      {"ds64 count disagrees", rf64_file(16, 5, fmt + chunk_raw("data", 0xFFFFFFFFu, std::string(16, '\0'))),
       "RF64 ds64 data size conflicts with sample count"},
      {"ds64 count zero", rf64_file(16, 0, fmt + chunk_raw("data", 0xFFFFFFFFu, std::string(16, '\0'))),
       "RF64 ds64 data size conflicts with sample count"},
      {"ds64 count overflows", rf64_file(16, 1ull << 62, fmt + chunk_raw("data", 0xFFFFFFFFu, std::string(16, '\0'))),
       "RF64 ds64 data size conflicts with sample count"},
      // Format claims no decoder can take: the file is damaged, not a sound of no length.
      {"65,535 channels", riff_wave(fmt_chunk(1, 65535, 48000, 16) + chunk("data", "abcd")),
       "WAV format claims 65535 channels (at most 512 can be decoded)"},
      {"513 channels of a codec", riff_wave(fmt_chunk(0x11, 513, 48000, 4) + chunk("data", "abcd")),
       "WAV format claims 513 channels (at most 512 can be decoded)"},
      {"no channels", riff_wave(fmt_chunk(1, 0, 48000, 16) + chunk("data", "abcd")), "WAV format claims no channels"},
      {"no sample rate", riff_wave(fmt_chunk(3, 2, 0, 32) + chunk("data", "abcd")), "WAV format claims a sample rate of 0"},
      {"no bits", riff_wave(fmt_chunk(1, 2, 48000, 0) + chunk("data", "abcd")), "WAV format claims 0 bits per sample"},
      {"frames smaller than their samples",
       riff_wave(chunk("fmt ", le16(1) + le16(2) + le32(48000) + le32(144000) + le16(3) + le16(16)) + chunk("data", "abcd")),
       "WAV format claims a block alignment of 3 bytes, too small for 2 channels of 16 bits"},
      {"extensible frames smaller than their samples",
       riff_wave(chunk("fmt ", fmt_extensible_data(6, 48000, 24, 0x3F, 1).replace(12, 2, le16(17))) + chunk("data", "abcd")),
       "WAV format claims a block alignment of 17 bytes, too small for 6 channels of 24 bits"},
  };
  for (const auto& c : cases) {
    auto fields = read_bytes(dir, c.bytes);
    // A case that reads successfully has no error to compare, so the test stops here rather than
    // call error() on it.
    ASSERT_FALSE(fields.has_value()) << c.name;
    EXPECT_EQ(fields.error(), c.error) << c.name;
  }
  // The part after the colon is the system's text for a file that does not exist, so the reader
  // passes the reason for the failed open on.
  EXPECT_EQ(read_wav_metadata((dir.path() / "missing.wav").string()).error(), "Cannot open: No such file or directory");
}

// Damage inside one descriptive chunk costs that chunk, not the file: an oversized bext,
// LIST, iXML or ID3 chunk is skipped and a damaged LIST keeps its items before the damage,
// each with a warning, and the other chunks are read.
TEST(WavReader, DamagedDescriptiveChunksAreSkippedWithAWarning) {
  TempDir dir;
  const std::string too_big(1048577, '\0');
  // Description and originator fill 256 + 32 = 288 bytes, and zeros bring the chunk to 602, the
  // smallest bext that is read.
  const std::string bext = chunk("bext", padded("Door slam", 256) + padded("Rec", 32) + std::string(602 - 288, '\0'));
  const std::string title = chunk("LIST", "INFO" + chunk("INAM", "Rain"));
  auto info = [](const std::string& items) { return chunk("LIST", "INFO" + items); };
  struct Case {
    const char* name;
    std::string chunks;
    std::string warning;
    std::string kept_key, kept_value;
  };
  // Each case pairs one damaged chunk at byte 12 with content that must survive, named by kept_key
  // and kept_value. Where the damage lies inside a LIST, the surviving value can come from the
  // LIST itself: IART stands before the item that runs past the end, and the INAM text "abc" is
  // complete although its pad byte is missing. Case changes nothing about the iXML limit, and the
  // warning repeats the id as the file spells it.
  const Case cases[] = {
      {"oversized iXML", chunk("iXML", too_big) + bext,
       "skipped chunk iXML at byte 12: 1,048,577 bytes, above the limit of 1,048,576", "BWDescription", "Door slam"},
      {"oversized ixml", chunk("ixml", too_big) + bext,
       "skipped chunk ixml at byte 12: 1,048,577 bytes, above the limit of 1,048,576", "BWDescription", "Door slam"},
      {"oversized bext", chunk("bext", too_big) + title,
       "skipped chunk bext at byte 12: 1,048,577 bytes, above the limit of 1,048,576", "TrackTitle", "Rain"},
      {"oversized LIST", chunk("LIST", too_big) + bext,
       "skipped chunk LIST at byte 12: 1,048,577 bytes, above the limit of 1,048,576", "BWDescription", "Door slam"},
      {"LIST of 3 bytes", chunk("LIST", "INF") + bext, "LIST chunk at byte 12: Malformed LIST chunk", "BWDescription",
       "Door slam"},
      {"INFO item past the end", info(chunk("IART", "A") + "INAM" + le32(9) + "abcd") + bext,
       "LIST chunk at byte 12: Malformed LIST INFO item", "Artist", "A"},
      {"INFO odd item at the end", info("INAM" + le32(3) + "abc") + bext,
       "LIST chunk at byte 12: Truncated LIST INFO item padding", "TrackTitle", "abc"},
      {"INFO pad not zero", info("INAM" + le32(3) + "abcX") + bext,
       "LIST chunk at byte 12: Malformed LIST INFO item padding", "BWDescription", "Door slam"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_bytes(dir, riff_wave(c.chunks));
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_EQ(value_of(*fields, "[WAV] Warning"), c.warning);
    EXPECT_EQ(value_of(*fields, c.kept_key), c.kept_value);
  }
  // Two damaged chunks: both warnings, in file order.
  auto two = read_bytes(dir, riff_wave(chunk("iXML", too_big) + chunk("LIST", "") + bext));
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(value_of(*two, "[WAV] Warning"),
            "skipped chunk iXML at byte 12: 1,048,577 bytes, above the limit of 1,048,576; "
            "LIST chunk at byte 1,048,598: Malformed LIST chunk");
}

TEST(WavReader, Id3ChunkAboveItsLimitIsSkipped) {
  TempDir dir;
  auto path = write_fixture(dir, "big.wav", riff_wave(chunk_raw("id3 ", 33554433)));
  // Only the chunk header is written; growing the file fills the body with zeros, so no 32 MiB
  // string is built in memory. The length is 12 for the RIFF header, 8 for the chunk header, the
  // 33,554,433 declared bytes and 1 pad byte, so the chunk is whole and only its size can cause
  // the skip.
  std::filesystem::resize_file(path, 12 + 8 + 33554433 + 1);
  auto fields = read_wav_metadata(path);
  ASSERT_TRUE(fields.has_value()) << fields.error();
  EXPECT_EQ(value_of(*fields, "[WAV] Warning"),
            "skipped chunk id3  at byte 12: 33,554,433 bytes, above the limit of 33,554,432");
}

// Files that peers read although they bend the layout.
TEST(WavReader, ToleratedLayouts) {
  TempDir dir;
  const std::string fmt = fmt_chunk(1, 2, 48000, 16);
  const std::string audio(48000 * 4, '\0');  // one second
  struct Case {
    const char* name;
    std::string bytes;
    std::string frames;
    std::string title;
  };
  // An odd chunk followed directly by the next id is read, unlike the stray 0x01 pad byte in
  // Errors. The odd LIST holds 4 + 12 + 1 = 17 bytes. For a data size of 0 the audio is measured
  // up to the end of the RIFF form: counting the 128 bytes after it would give 192128 / 4 = 48032
  // frames, not 48000. The shortened RIFF size, 4 + 24 = 28, ends the form where the data header
  // begins, and there the audio must still be found.
  const Case cases[] = {
      {"an odd chunk without its pad byte", riff_wave(fmt + chunk_raw("junk", 3, "abc") + chunk("LIST", "INFO" + chunk("INAM", "Rain")) +
                                                      chunk("data", audio)),
       "48000", "Rain"},
      {"an odd INFO list without its pad byte",
       riff_wave(fmt + chunk_raw("LIST", 17, "INFO" + chunk("INAM", std::string("Rai\0", 4)) + "x") + chunk("data", audio)),
       "48000", "Rai"},
      {"a data chunk that says 0 with audio after it", riff_wave(fmt + chunk_raw("data", 0, audio)), "48000", "<absent>"},
      {"a zero data size stops at the RIFF end; what follows the form is not read",
       riff_wave(fmt + chunk_raw("data", 0, audio)) + "TAG" + std::string(125, 'x'), "48000", "<absent>"},
      {"a zero data size and a RIFF size that stops before it", [&] {
         // Keeps the id in bytes 0 to 3, swaps the size in bytes 4 to 7 and keeps everything from
         // byte 8 on, so only the declared size changes.
         std::string file = riff_wave(fmt + chunk_raw("data", 0, audio));
         return file.substr(0, 4) + le32(4 + static_cast<uint32_t>(fmt.size())) + file.substr(8);
       }(),
       "48000", "<absent>"},
      {"a zero data size with no audio after it", riff_wave(fmt + chunk("data", "")), "0", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = read_bytes(dir, c.bytes);
    ASSERT_TRUE(fields.has_value()) << fields.error();
    EXPECT_EQ(value_of(*fields, "TotalFrames"), c.frames);
    EXPECT_EQ(value_of(*fields, "TrackTitle"), c.title);
    // None of these layouts may leave a warning, which separates them from the damaged chunks
    // above.
    EXPECT_EQ(value_of(*fields, "[WAV] Warning"), "<absent>");
  }
}

// ---- bext ----

std::string bext_data(std::string_view description, std::string_view date, std::string_view time, uint64_t time_ref,
                      uint16_t version, const int16_t loudness[5], std::string_view history) {
  std::string out = padded(description, 256) + padded("Rec Co", 32) + padded("REF-1", 32) + padded(date, 10) +
                    padded(time, 8) + le64(time_ref) + le16(version);
  // The 64 UMID bytes are 0xAB and then 63 zeros; umid_hex() spells out the same bytes and has to
  // change together with this line.
  for (int i = 0; i < 64; ++i) out += static_cast<char>(i == 0 ? 0xAB : 0);
  // The cast keeps the two's complement bits, so -2300 is stored as 63236 (0xF704) and must be
  // read back as a signed number.
  for (int i = 0; i < 5; ++i) out += le16(static_cast<uint16_t>(loudness[i]));
  out += std::string(180, '\0');
  out += history;
  return out;
}

// In hundredths, in the order integrated, range, true peak, momentary and short-term: -2300 reads
// as -23.00 LUFS and 750 as 7.50 LU.
const int16_t kLoudness[5] = {-2300, 750, -100, -1805, -2001};

std::string umid_hex() {
  std::string out = "ab";
  for (int i = 1; i < 64; ++i) out += " 00";
  return out;
}

TEST(WavBext, VersionOneHasNoLoudness) {
  TempDir dir;
  // The loudness values are in the bytes, but version 1 must not report them. Date and time
  // together also give CreationDate, and a time reference of 0 is still listed. The empty history
  // adds no field.
  std::string bext = bext_data("Door slam", "2024-01-02", "03:04:05", 0, 1, kLoudness, "");
  ASSERT_EQ(bext.size(), 602u);
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("bext", bext))),
            (FieldList{{"BWDescription", "Door slam"},
                       {"BWOriginator", "Rec Co"},
                       {"BWOriginatorRef", "REF-1"},
                       {"BWDate", "2024-01-02"},
                       {"BWTime", "03:04:05"},
                       {"CreationDate", "2024-01-02 03:04:05"},
                       {"BWTimeStamp", "0"},
                       {"[BWF] Version", "1"},
                       {"[BWF] UMID", umid_hex()}}));
}

TEST(WavBext, VersionTwoLoudnessAndCodingHistory) {
  TempDir dir;
  // The length of 25 is needed because a plain literal would end at the zero byte: 18 characters
  // of text, 2 for the line break, the zero and "junk". The reader must stop at the zero and trim
  // the line break. An empty time leaves out BWTime and CreationDate as well, although the date is
  // present.
  std::string bext = bext_data("", "2024-01-02", "", 172800000, 2, kLoudness,
                                std::string("A=PCM,F=48000,W=24\r\n\0junk", 25));
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("bext", bext))),
            (FieldList{{"BWOriginator", "Rec Co"},
                       {"BWOriginatorRef", "REF-1"},
                       {"BWDate", "2024-01-02"},
                       {"BWTimeStamp", "172800000"},
                       {"[BWF] Version", "2"},
                       {"[BWF] UMID", umid_hex()},
                       {"[BWF] Integrated Loudness", "-23.00 LUFS"},
                       {"[BWF] Loudness Range", "7.50 LU"},
                       {"[BWF] Max True Peak", "-1.00 dBTP"},
                       {"[BWF] Max Momentary Loudness", "-18.05 LUFS"},
                       {"[BWF] Max Short-term Loudness", "-20.01 LUFS"},
                       {"[BWF] Coding History", "A=PCM,F=48000,W=24"}}));
}

TEST(WavBext, ShortChunkAddsNothing) {
  TempDir dir;
  // One byte short of the 602-byte fixed part: nothing is taken from the chunk, not even the
  // description, which is complete.
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("bext", bext_data("x", "", "", 0, 1, kLoudness, "").substr(0, 601)))),
            FieldList{});
}

TEST(WavBext, FirstSourceKeepsDescriptiveFieldsLaterVersionReplaces) {
  TempDir dir;
  // Two rules meet here. Descriptive fields keep their first value: the LIST comes first, so its
  // reference and date stay, and the first bext keeps "one" and 5 against "two" and 9. The version
  // is replaced by the later chunk, 1 becoming 2, and the loudness of that chunk is added.
  std::string list = chunk("LIST", "INFO" + chunk("IARL", "info-ref") + chunk("ICRD", "2020"));
  std::string chunks = list + chunk("bext", bext_data("one", "2024-01-02", "03:04:05", 5, 1, kLoudness, "")) +
                       chunk("bext", bext_data("two", "", "", 9, 2, kLoudness, ""));
  auto fields = read_tail(dir, riff_wave(chunks));
  EXPECT_EQ(value_of(fields, "BWOriginatorRef"), "info-ref");
  EXPECT_EQ(value_of(fields, "CreationDate"), "2020");
  EXPECT_EQ(value_of(fields, "BWDescription"), "one");
  EXPECT_EQ(value_of(fields, "BWTimeStamp"), "5");
  EXPECT_EQ(value_of(fields, "[BWF] Version"), "2");
  EXPECT_EQ(value_of(fields, "[BWF] Integrated Loudness"), "-23.00 LUFS");
}

// ---- LIST/INFO ----

TEST(WavInfo, EveryIdentifierHasItsKey) {
  TempDir dir;
  // Several ids share a key, such as ICMT, IDSC and ISBJ for Description. An id without an entry
  // is kept under "INFO-" plus the id, and the match is case-sensitive: "inam" is not a track
  // title.
  const std::pair<const char*, const char*> table[] = {
      {"IART", "Artist"},       {"IARL", "BWOriginatorRef"}, {"IBPM", "BPM"},        {"ICAT", "SubCategory"},
      {"ICMS", "Composer"},     {"ICMT", "Description"},     {"ICNT", "Location"},   {"ICOP", "Publisher"},
      {"ICRD", "CreationDate"}, {"IDIT", "EntryDate"},       {"IDSC", "Description"}, {"IDST", "Manufacturer"},
      {"IENG", "Recordist"},    {"IGNR", "Category"},        {"IKEY", "Keywords"},   {"ILNG", "Notes"},
      {"IMED", "RecMedium"},    {"IMUS", "Mood"},            {"INAM", "TrackTitle"}, {"IPRD", "Album"},
      {"IPUB", "Publisher"},    {"IRTD", "Rating"},          {"ISBJ", "Description"}, {"ISFT", "Software"},
      {"ISRC", "ISRC"},         {"ISRF", "Source"},          {"ITCH", "Technician"}, {"ITRK", "Track"},
      {"IURL", "URL"},          {"IWRI", "Arranger"},        {"IXYZ", "INFO-IXYZ"},  {"abcd", "INFO-abcd"},
      {"inam", "INFO-inam"},
  };
  for (const auto& [id, key] : table) {
    // One file per id, so ids that share a key cannot replace each other's value.
    auto fields = read_tail(dir, riff_wave(chunk("LIST", "INFO" + chunk(id, "value"))));
    EXPECT_EQ(fields, (FieldList{{key, "value"}})) << id;
  }
}

TEST(WavInfo, ItemWalk) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string list_data;
    FieldList tail;
  };
  // Within one INFO list the last item of a key wins but keeps the first one's position, so
  // "three" stands before the title. This is the reverse of the rule between chunks, where the
  // first source stays. Blank text is dropped, the Latin-1 byte E9 becomes the UTF-8 pair C3 A9,
  // and a rest shorter than the 8-byte item header is ignored. The last list has 11 bytes, one
  // less than the type plus one item header. No case may add a warning, as that would lengthen the
  // tail.
  const Case cases[] = {
      {"last item of a key wins in place",
       "INFO" + chunk("ICMT", "one") + chunk("INAM", "title") + chunk("ISBJ", "two") + chunk("IDSC", "three"),
       {{"Description", "three"}, {"TrackTitle", "title"}}},
      {"odd items with pads", "INFO" + chunk("INAM", "abc") + chunk("IART", "de"), {{"TrackTitle", "abc"}, {"Artist", "de"}}},
      {"blank text adds nothing", "INFO" + chunk("INAM", " \r\n") + chunk("IART", std::string(4, '\0')), {}},
      {"latin-1 text", "INFO" + chunk("INAM", "Caf\xE9"), {{"TrackTitle", "Caf\xC3\xA9"}}},
      {"short tail ignored", "INFO" + chunk("INAM", "ab") + "IAR", {{"TrackTitle", "ab"}}},
      {"other list types", "adtl" + chunk("labl", "abcdefgh"), {}},
      {"INFO under 12 bytes", "INFO" + le32(0) + "abc", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_tail(dir, riff_wave(chunk("LIST", c.list_data))), c.tail) << c.name;
  }
}

// ---- cart, acid, smpl, cue, umid ----

std::string cart_data() {
  return padded("0101", 4) + padded("Title", 64) + padded("Artist Name", 64) + padded("CUT01", 64) +
         padded("client", 64) + padded("SFX", 64) + padded("class", 64) + padded("outcue", 64) +
         padded("2024-01-01", 10) + padded("00:00:01", 8) + padded("2024-12-31", 10) + padded("23:59:59", 8) +
         padded("app", 64) + padded("1.0", 64) + padded("notes here", 64);
}

TEST(WavChunks, Cart) {
  TempDir dir;
  ASSERT_EQ(cart_data().size(), 680u);
  const FieldList full = {{"TrackTitle", "Title"},
                          {"Artist", "Artist Name"},
                          {"CatID", "CUT01"},
                          {"Category", "SFX"},
                          {"[CART] Start Date", "2024-01-01"},
                          {"[CART] Start Time", "00:00:01"},
                          {"[CART] End Date", "2024-12-31"},
                          {"[CART] End Time", "23:59:59"},
                          {"UserComments", "notes here"}};
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("cart", cart_data()))), full);
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("CART", cart_data() + std::string(1000, 'x')))), full);
  // The artist field ends at 4 + 64 + 64 = 132, so with 131 bytes only the title is complete. A
  // field counts only when all its bytes are there; the next line cuts the last byte of the
  // comments and loses just that one of the nine fields.
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("cart", cart_data().substr(0, 131)))), (FieldList{{"TrackTitle", "Title"}}));
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("cart", cart_data().substr(0, 679)))).size(), 8u);
}

// flags, root note, two unused values, beat count, meter denominator and numerator, tempo.
std::string acid_data(uint32_t flags, uint16_t denominator, uint16_t numerator, float tempo) {
  uint32_t tempo_bits = 0;
  // Copies the bits of the float unchanged; a conversion to an integer would turn 120.5 into 120
  // and lose the format the chunk stores.
  std::memcpy(&tempo_bits, &tempo, sizeof tempo);
  return le32(flags) + le16(60) + le16(0) + le32(0) + le32(16) + le16(denominator) + le16(numerator) + le32(tempo_bits);
}

TEST(WavChunks, Acid) {
  TempDir dir;
  struct Case {
    std::string data;
    FieldList tail;
  };
  // The type is built from flag bits: 1 is OneShot, 2 is Loop and 4 is BeatMap, so 3 gives
  // "OneShot Loop" and 0 gives no field. The meter prints the numerator first although the
  // denominator is stored first. A tempo of zero or below is left out. The chunk needs its full 24
  // bytes: 23 add nothing, and extra ones are ignored.
  const Case cases[] = {
      {acid_data(3, 4, 3, 120.5f), {{"[ACID] Type", "OneShot Loop"}, {"[ACID] Meter", "3/4"}, {"Tempo", "120.500 BPM"}}},
      {acid_data(4, 8, 6, 0.0f), {{"[ACID] Type", "BeatMap"}, {"[ACID] Meter", "6/8"}}},
      {acid_data(0, 4, 4, -1.0f), {{"[ACID] Meter", "4/4"}}},
      {acid_data(7, 4, 4, 90.0f) + "extra", {{"[ACID] Type", "OneShot Loop BeatMap"}, {"[ACID] Meter", "4/4"}, {"Tempo", "90.000 BPM"}}},
      {acid_data(3, 4, 3, 120.5f).substr(0, 23), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tail(dir, riff_wave(chunk("acid", c.data))), c.tail);
}

TEST(WavChunks, SmplCueUmid) {
  TempDir dir;
  // Nine 32-bit values, 36 bytes in all; the note is the fourth and the loop count the eighth. The
  // count is reported as written even though no loop records follow it.
  std::string smpl = le32(0) + le32(0) + le32(20833) + le32(60) + le32(0) + le32(0) + le32(0) + le32(2) + le32(0);
  std::string umid;
  // 70 distinct bytes, so that the cut after the first 64 shows in the expected text.
  for (int i = 0; i < 70; ++i) umid += static_cast<char>(i);
  std::string umid_first64_hex = bytes_hex(umid.substr(0, 64));
  struct Case {
    std::string chunks;
    FieldList tail;
  };
  // The smpl header must be whole, so 35 bytes add nothing. The cue count needs only its 4 bytes,
  // and the points after it are not checked. A umid chunk has no minimum beyond one byte: 3 bytes
  // are shown as they are, while an empty chunk adds no field.
  const Case cases[] = {
      {chunk("smpl", smpl), {{"[SMPL] MIDI Note", "60"}, {"[SMPL] Loop Count", "2"}}},
      {chunk("smpl", smpl + std::string(24, '\0')), {{"[SMPL] MIDI Note", "60"}, {"[SMPL] Loop Count", "2"}}},
      {chunk("smpl", smpl.substr(0, 35)), {}},
      {chunk("cue ", le32(3) + std::string(24, 'x')), {{"[CUE] Cue Points", "3"}}},
      {chunk("cue ", "abc"), {}},
      {chunk("umid", umid), {{"[BWF] UMID (chunk)", umid_first64_hex}}},
      {chunk("UMID", umid.substr(0, 3)), {{"[BWF] UMID (chunk)", "00 01 02"}}},
      {chunk("umid", ""), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_tail(dir, riff_wave(c.chunks)), c.tail) << bytes_hex(c.chunks.substr(0, 4));
}

TEST(WavChunks, Id3AndIxmlChunksAreHandedOn) {
  TempDir dir;
  std::string tag = id3_tag(3, id3_text_frame(3, "TIT2", "Rain") + id3_text_frame(3, "TPE1", "Foley Co"));
  // Both spellings of the chunk id must reach the tag parser, whose fields appear under the same
  // keys that INFO items use.
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("id3 ", tag))), (FieldList{{"TrackTitle", "Rain"}, {"Artist", "Foley Co"}}));
  EXPECT_EQ(read_tail(dir, riff_wave(chunk("ID3 ", tag))), (FieldList{{"TrackTitle", "Rain"}, {"Artist", "Foley Co"}}));
  // Besides the parsed scene, the whole XML text is kept in a field of its own, unchanged.
  for (const char* id : {"iXML", "ixml"}) {
    auto fields = read_tail(dir, riff_wave(chunk(id, "<BWFXML><SCENE>12A</SCENE></BWFXML>")));
    EXPECT_EQ(value_of(fields, "Scene"), "12A") << id;
    EXPECT_EQ(value_of(fields, "[iXML] Raw"), "<BWFXML><SCENE>12A</SCENE></BWFXML>") << id;
  }
}

// ---- Names ----

TEST(WavNames, FormatNames) {
  // A tag outside the known names is reported as four upper-case hex digits, padded with zeros, so
  // the number is not lost. 0xFFFE has a name here because the function sees only the tag and not
  // the sub-format.
  const std::pair<uint16_t, const char*> table[] = {
      {0x0001, "PCM (Integer)"},        {0x0002, "Microsoft ADPCM"},
      {0x0003, "IEEE Float"},           {0x0006, "ITU G.711 A-law"},
      {0x0007, "ITU G.711 mu-law"},     {0x0010, "OKI ADPCM"},
      {0x0011, "IMA/DVI ADPCM"},        {0x0031, "GSM 6.10"},
      {0x0042, "ITU G.722"},            {0x0045, "ITU G.726"},
      {0x0070, "MPEG Audio"},           {0x0161, "Windows Media Audio v1"},
      {0x0162, "Windows Media Audio v2"}, {0x0163, "Windows Media Audio Lossless"},
      {0xFFFE, "Extensible (WAVE_FORMAT_EXTENSIBLE)"}, {0x0000, "Unknown (0x0000)"},
      {0x0055, "Unknown (0x0055)"},     {0xABCD, "Unknown (0xABCD)"},
  };
  for (const auto& [tag, name] : table) EXPECT_EQ(wav_fmt_name(tag), name) << tag;
}

TEST(WavNames, ChannelLayouts) {
  struct Case {
    uint16_t channels;
    uint32_t mask;
    const char* text;
  };
  // Without a mask the count picks the name, up to 8 channels. With a mask its bits decide even
  // when they disagree with the count: 2 channels with 0x4 read "FC". The 18 lowest bits have
  // names and higher ones are dropped, so 0x80000001 leaves "FL". When no named bit is left the
  // plain count is shown, so 0x40000 gives "1 channels" and not "Mono".
  const Case cases[] = {
      {1, 0, "Mono"}, {2, 0, "Stereo"}, {3, 0, "LCR"}, {4, 0, "Quad"}, {5, 0, "5.0"}, {6, 0, "5.1"},
      {7, 0, "6.1"}, {8, 0, "7.1"}, {9, 0, "9 channels"}, {0, 0, "0 channels"},
      {2, 0x3, "FL FR"}, {6, 0x3F, "FL FR FC LFE BL BR"}, {2, 0x4, "FC"},
      {2, 0x3FFFF, "FL FR FC LFE BL BR FLC FRC BC SL SR TC TFL TFC TFR TBL TBC TBR"},
      {1, 0x40000, "1 channels"}, {2, 0x80000001u, "FL"},
  };
  for (const auto& c : cases) EXPECT_EQ(channel_layout(c.channels, c.mask), c.text) << c.channels << "/" << c.mask;
}

TEST(WavChunkIo, EnsureAvailable) {
  // The arguments after the id are the file size, the offset of the chunk's data and its declared
  // size. Ending exactly at the file's end is allowed, also with 0 bytes. The message names the
  // header, 8 bytes before the data: 20 - 8 = 12. An offset past the end reports 0 bytes remaining
  // instead of a negative number.
  EXPECT_TRUE(ensure_available("data", 100, 20, 80));
  EXPECT_TRUE(ensure_available("data", 100, 100, 0));
  EXPECT_EQ(ensure_available("data", 100, 20, 81).error(), "Truncated WAV chunk data at byte 12: declares 81 bytes, 80 remain");
  EXPECT_EQ(ensure_available("LIST", 100, 101, 1).error(), "Truncated WAV chunk LIST at byte 93: declares 1 bytes, 0 remain");
  // Adding would hide this case: 20 plus the largest 64-bit number wraps to 19, which is below the
  // file size of 100.
  EXPECT_EQ(ensure_available("LIST", 100, 20, std::numeric_limits<uint64_t>::max()).error(),
            "Truncated WAV chunk LIST at byte 12: declares 18,446,744,073,709,551,615 bytes, 80 remain");
}

TEST(WavChunkIo, ChunkReads) {
  TempDir dir;
  auto file = open_for_reading(write_fixture(dir, "c.bin", "abcdef"));
  ASSERT_TRUE(file.has_value());
  // The reads share one file position, so their order matters: "ab", then "cde", which leaves only
  // "f". The prefix read takes the smaller of the chunk size and the limit, here 2 of 10, whereas
  // the limited read refuses a chunk above its limit. After that, asking for 2 or 5 bytes meets
  // the end of the file and must fail rather than return a shorter string.
  EXPECT_EQ(read_chunk_prefix(file->get(), 10, 2), "ab");
  EXPECT_EQ(read_chunk_limited(file->get(), "bext", 3, 3), "cde");
  EXPECT_EQ(read_chunk_limited(file->get(), "bext", 4, 3).error(), "WAV metadata chunk too large: bext");
  EXPECT_EQ(read_chunk_limited(file->get(), "bext", 2, 3).error(), "Truncated WAV chunk: bext");
  EXPECT_EQ(read_chunk_prefix(file->get(), 5, 5).error(), "Truncated WAV chunk");
}

}  // namespace
}  // namespace quillmar::probe_reader
