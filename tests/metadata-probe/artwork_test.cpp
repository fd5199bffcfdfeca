/*
 * Builds tags, containers and images byte by byte and checks which picture read_artwork and its
 * helpers take out of them. The lower builders make pictures and tag frames, the upper ones wrap
 * these in RIFF, AIFF, FLAC, MP4 or Ogg structures, and the ArtworkTest fixture writes the result
 * to a file and reads it back. Because a picture's marker text is part of the expected bytes, a
 * test sees which of several pictures was chosen and where it was cut. A file without a picture
 * gives a successful empty string, while a file that cannot be read gives an error. Several tests
 * sit exactly on a read limit and then one step beyond it.
 */
#include "metadata-probe/artwork.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::artwork {
namespace {

using probe_fixtures::be;
using probe_fixtures::le32;
using probe_fixtures::synchsafe32;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

constexpr uint64_t MiB = 1024 * 1024;

// --- byte builders -----------------------------------------------------------------------

std::string bytes(std::initializer_list<int> values) {
  // Building from ints lets zero bytes and values above 0x7F through, where a plain string literal
  // would end at the first zero.
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// Small images: a marker text between the signature and the end marker tells them apart.
std::string jpeg(const std::string& marker) { return bytes({0xFF, 0xD8, 0xFF, 0xE0}) + marker + bytes({0xFF, 0xD9}); }
std::string png(const std::string& marker) {
  // IHDR declares 13 bytes whatever the marker's length, and no checksum follows it. These images
  // therefore suit code that looks for the signature and the IEND marker, not a chunk walk or a
  // decoder. The overhead is 28 bytes, so png("a") is 29 long.
  return bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + be(13, 4) + "IHDR" + marker + be(0, 4) + "IEND" +
         bytes({0xAE, 0x42, 0x60, 0x82});
}

// ID3v2
std::string apic_body(int type, const std::string& image, int encoding = 0, const std::string& description = "") {
  std::string terminator = (encoding == 0 || encoding == 3) ? std::string(1, '\0') : std::string(2, '\0');
  // Adds 14 bytes to the image when the description is empty and the encoding is 0 or 3; the size
  // sums in the tests rest on this. The MIME text says image/jpeg even around a PNG, so those
  // cases show that the bytes decide and not the label.
  return static_cast<char>(encoding) + std::string("image/jpeg") + '\0' + static_cast<char>(type) + description +
         terminator + image;
}
std::string frame(int version, const std::string& id, const std::string& body, int format_flags = 0,
                  bool plain_size = false) {
  // Version 4 stores frame sizes synchsafe, with 7 bits to a byte, while version 3 uses plain
  // big-endian: 200 is 00 00 01 48 in the first and 00 00 00 C8 in the second. plain_size writes a
  // version 4 frame with the version 3 kind of size.
  auto n = static_cast<uint32_t>(body.size());
  std::string size = (version == 4 && !plain_size) ? synchsafe32(n) : be(n, 4);
  return id + size + '\0' + static_cast<char>(format_flags) + body;
}
std::string apic(int version, int type, const std::string& image) { return frame(version, "APIC", apic_body(type, image)); }
// Version 2 frames have three-letter ids, three-byte sizes and no flag bytes, and a three-letter
// format takes the place of the MIME text. The zero byte after the type is an empty description.
std::string pic(int type, const std::string& image) {
  std::string body = std::string(1, '\0') + "JPG" + static_cast<char>(type) + '\0' + image;
  return "PIC" + be(body.size(), 3) + body;
}
// The size is synchsafe in each version and leaves out the 10-byte header. Flags are only recorded
// here; the caller must have shaped the frames to match them.
std::string id3(int version, const std::string& frames, int flags = 0) {
  return "ID3" + std::string(1, static_cast<char>(version)) + '\0' + static_cast<char>(flags) +
         synchsafe32(static_cast<uint32_t>(frames.size())) + frames;
}

// RIFF / AIFF
std::string chunk_le(const std::string& id, const std::string& data) {
  // The pad byte after an odd body is not counted in the size, so the next chunk starts one byte
  // later than the size suggests.
  return id + le32(static_cast<uint32_t>(data.size())) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
std::string wav(const std::string& chunks) {
  return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
const std::string kFmt = chunk_le("fmt ", bytes({1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0}));
std::string chunk_be(const std::string& id, const std::string& data) {
  return id + be(data.size(), 4) + data + (data.size() % 2 ? std::string(1, '\0') : "");
}
std::string aiff(const std::string& chunks, const std::string& form = "AIFF") {
  return "FORM" + be(4 + chunks.size(), 4) + form + chunks;
}
// Filler with the length of a plain COMM body. The values mean nothing, so it belongs in tests
// that look at artwork alone.
const std::string kComm = chunk_be("COMM", std::string(18, '\x01'));

// FLAC
std::string flac_block(int type, const std::string& body, bool last = false) {
  // The top bit of the first byte marks the last metadata block and the rest is the type: a final
  // picture block starts with 0x80 | 6 = 0x86. Forgetting `last` on the final block sends a reader
  // on into whatever bytes follow.
  return static_cast<char>((last ? 0x80 : 0) | type) + be(body.size(), 3) + body;
}
std::string flac_picture(uint32_t type, const std::string& data, const std::string& mime = "image/jpeg") {
  // The order is type, MIME text, description, width, height, depth, colour count and data, with a
  // length before both texts and before the data. The 1 by 1 size is not taken from the image.
  return be(type, 4) + be(mime.size(), 4) + mime + be(4, 4) + "desc" + be(1, 4) + be(1, 4) + be(24, 4) + be(0, 4) +
         be(data.size(), 4) + data;
}
const std::string kStreamInfo = flac_block(0, std::string(34, '\x01'));

// MP4
std::string box(const std::string& type, const std::string& payload) { return be(8 + payload.size(), 4) + type + payload; }
// The header is 16 bytes: size, name, type and locale. The type stays 13 for PNG and plain text
// too, and Mp4CoverAtoms still expects those bytes back unchanged in kind.
std::string data_atom(const std::string& image) { return box("data", be(13, 4) + be(0, 4) + image); }
std::string m4a_with_cover(const std::string& covr_payload) {
  // meta carries four version and flag bytes before its child boxes; without them a reader that
  // skips four bytes would lose its place at ilst.
  return box("ftyp", "M4A " + be(0, 4)) +
         box("moov", box("udta", box("meta", be(0, 4) + box("ilst", box("covr", covr_payload))))) +
         box("mdat", std::string(64, '\0'));
}

// Ogg
std::string ogg_page(const std::string& data, bool packet_ends = true) {
  std::string lacing;
  std::size_t left = data.size();
  // Each full 255 bytes adds a lacing value of 255, and a smaller value closes the packet. A
  // 300-byte packet gives 255, 45, and one of 510 bytes gives 255, 255, 0, since the closing value
  // is needed even when nothing is left.
  while (left >= 255) {
    lacing += '\xFF';
    left -= 255;
  }
  // For a packet that goes on in the next page, `data` must be a multiple of 255 long, or the rest
  // would lie outside the lacing table.
  if (packet_ends) lacing += static_cast<char>(left);
  // The lacing count is a single byte, so one page takes at most 255 values. Sequence number,
  // checksum and header flags stay 0 even on a continued page, so these tests work only with a
  // reader that does not insist on them.
  return "OggS" + std::string(1, '\0') + '\0' + std::string(8, '\0') + le32(1) + le32(0) + le32(0) +
         static_cast<char>(lacing.size()) + lacing + data;
}
std::string comments_body(const std::vector<std::string>& comments) {
  // Ogg comment lengths and the comment count are little-endian, unlike the big-endian fields of
  // the FLAC picture that a comment may carry in Base64.
  std::string out = le32(6) + "vendor" + le32(static_cast<uint32_t>(comments.size()));
  for (const auto& c : comments) out += le32(static_cast<uint32_t>(c.size())) + c;
  return out;
}
std::string vorbis_comments(const std::vector<std::string>& comments) {
  return "\x03vorbis" + comments_body(comments) + "\x01";
}
const std::string kVorbisIdPage = ogg_page("\x01vorbis" + std::string(23, '\0'));
std::string picture_comment(const std::string& image, uint32_t type = 3) {
  return "METADATA_BLOCK_PICTURE=" + encode_base64(flac_picture(type, image));
}

// GoogleTest makes a new fixture object for each test, so every test has its own folder and file
// names may repeat between tests. Within one test a repeated name replaces the earlier file.
class ArtworkTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return (dir_.path() / name).string(); }
  probe_reader::ReadResult<std::string> read(const std::string& name, const std::string& content) {
    write_file(path(name), content);
    return read_artwork(path(name));
  }
  // Writes `pieces` at their offsets into a sparse file of `size` bytes.
  std::string sparse(const std::string& name, uint64_t size,
                     const std::vector<std::pair<uint64_t, std::string>>& pieces) {
    {
      // Creates or empties the file. The inner scope closes it before the resize, so the second
      // stream starts from a file that exists.
      std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    }
    // Growing the file leaves a hole that reads as zero bytes, so even a 1 GiB file needs little
    // disk space where the file system supports sparse files.
    std::filesystem::resize_file(path(name), size);
    // Opening for both reading and writing keeps the size and content; an output-only stream would
    // truncate the file again. The stream is closed, and so flushed, when the function returns,
    // before the caller reads the file.
    std::fstream out(path(name), std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [offset, data] : pieces) {
      out.seekp(static_cast<std::streamoff>(offset));
      out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return path(name);
  }
  TempDir dir_;
};

// The result is evaluated once and kept in r_. The ASSERT returns from the enclosing function, so
// an error inside a case loop ends the whole test and not just that case, whereas a wrong picture
// lets the loop go on. It also limits the macro to functions returning void.
#define EXPECT_ARTWORK(result, expected)                 \
  do {                                                   \
    auto r_ = (result);                                  \
    ASSERT_TRUE(r_.has_value()) << r_.error();           \
    EXPECT_EQ(*r_, expected);                            \
  } while (0)

// --- image bytes, Base64, data URL -------------------------------------------------------

TEST(ArtworkImageBytes, ImageKind) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> kind;
  };
  // The entries mostly come in pairs, an accepted prefix followed by one that is too short. A JPEG
  // needs 3 bytes, a PNG its whole 8-byte signature, and a WebP one byte more than its 12-byte
  // header.
  const std::vector<Case> cases = {
      {png("x"), "png"},
      {bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), std::nullopt},
      {bytes({0xFF, 0xD8, 0xFF}), "jpeg"},
      {bytes({0xFF, 0xD8}), std::nullopt},
      {"GIF89a", "gif"},
      {"GIF", std::nullopt},
      {"RIFF" + le32(5) + "WEBPV", "webp"},
      {"RIFF" + le32(5) + "WEBP", std::nullopt},  // 12 bytes are not enough
      {"BM", "bmp"},
      {"B", std::nullopt},
      {"RIFF" + le32(5) + "WAVEfmt ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_kind(c.bytes), c.kind) << ::testing::PrintToString(c.bytes);
}

TEST(ArtworkImageBytes, Trimming) {
  struct Case {
    std::string bytes;
    std::string trimmed;
  };
  const std::string mid = jpeg("a") + "xy" + bytes({0xFF, 0xD9});
  // A JPEG is cut after its last end marker and a PNG after its first IEND and the 4 checksum
  // bytes behind it. The 25-byte PNG prefix stops right after the letters IEND, so the checksum is
  // missing and the bytes come back whole. A GIF is left alone even where it contains FF D9.
  const std::vector<Case> cases = {
      {jpeg("a") + "garbage", jpeg("a")},
      {mid + "tail", mid},  // the last end marker wins
      {bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2}), bytes({0xFF, 0xD8, 0xFF, 0xE0, 1, 2})},
      {png("a") + png("b") + "tail", png("a")},  // the first IEND wins
      {png("a").substr(0, 25), png("a").substr(0, 25)},
      {"GIF89a" + bytes({0xFF, 0xD9}) + "x", "GIF89a" + bytes({0xFF, 0xD9}) + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_image_bytes(c.bytes), c.trimmed) << ::testing::PrintToString(c.bytes);
}

TEST(ArtworkBase64, DecodeAndEncode) {
  // Space, tab, line feed, carriage return and form feed are skipped, but a vertical tab is
  // refused like any other foreign character. Missing padding is accepted, and the URL alphabet
  // with - and _ is not. "TQ" carries 12 bits, of which the first 8 are "M".
  const std::vector<std::pair<std::string, std::optional<std::string>>> decode_cases = {
      {"TWFu", "Man"},          {"TWE=", "Ma"},       {"TWE", "Ma"},
      {"TQ==", "M"},            {"TQ", "M"},          {" T W\tF\nu\r\f", "Man"},
      {"", ""},                 {" \n", ""},          {"TW!u", std::nullopt},
      {"TWFu\x0B", std::nullopt}, {"Zm9vYmFy", "foobar"}, {"+/+/", bytes({0xFB, 0xFF, 0xBF})},
      {"-_", std::nullopt},
  };
  for (const auto& [text, expected] : decode_cases) {
    EXPECT_EQ(decode_base64(text), expected) << ::testing::PrintToString(text);
  }
  const std::vector<std::pair<std::string, std::string>> encode_cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : encode_cases) EXPECT_EQ(encode_base64(plain), text);
}

TEST(ArtworkDataUrl, MimeByLeadingBytes) {
  struct Case {
    std::string bytes;
    std::string mime;
  };
  // The data URL knows fewer kinds than image_kind: GIF and BMP bytes are recognised there but are
  // labelled application/octet-stream here.
  const std::vector<Case> cases = {
      {bytes({0xFF, 0xD8, 0xFF}), "image/jpeg"},
      {png(""), "image/png"},
      {"RIFF" + le32(4) + "WEBP", "image/webp"},  // 12 bytes suffice here
      {"GIF89a", "application/octet-stream"},
      {"BMxx", "application/octet-stream"},
      {"plain", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(artwork_data_url(c.bytes), "data:" + c.mime + ";base64," + encode_base64(c.bytes));
  }
  // FF D8 FF splits into the 6-bit values 63, 61, 35 and 63, which are "/", "9", "j" and "/".
  EXPECT_EQ(artwork_data_url(bytes({0xFF, 0xD8, 0xFF})), "data:image/jpeg;base64,/9j/");
  // No bytes give no URL at all, not one with an empty payload.
  EXPECT_EQ(artwork_data_url(""), std::nullopt);
}

// --- ID3v2 pictures ------------------------------------------------------------------------

TEST(ArtworkId3, FrontCoverPreferredElseFirstPicture) {
  const std::string a = jpeg("A"), b = jpeg("B"), c = jpeg("C");
  struct Case {
    std::string tag;
    std::string expected;
  };
  // Picture type 3 is the front cover. It wins from any position, the first of two front covers
  // wins, and without one the first picture of another type is used.
  const std::vector<Case> cases = {
      {id3(3, apic(3, 0, a) + apic(3, 3, b)), b},
      {id3(3, apic(3, 0, a) + apic(3, 4, b)), a},
      {id3(3, apic(3, 4, a) + apic(3, 3, b) + apic(3, 3, c)), b},
      {id3(4, apic(4, 0, a) + apic(4, 3, b)), b},
      {id3(2, pic(0, a) + pic(3, b)), b},
      {id3(2, pic(0, a) + pic(4, b)), a},
      // A text frame before the pictures is walked over.
      {id3(3, frame(3, "TIT2", std::string("\0Rain", 5)) + apic(3, 3, a)), a},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.tag.substr(0, 4)));
    EXPECT_EQ(extract_id3_artwork(c.tag), c.expected);
  }
}

TEST(ArtworkId3, Version4PlainSizes) {
  // 200 bytes of picture: the plain size 0xC8 read as synchsafe would be 0x48.
  const std::string image = jpeg(std::string(194, '\xAB'));
  // The body is 14 bytes longer than the picture, 214 in all, so the plain size field ends in
  // 0xD6. Read with 7 bits that is 0x56, or 86 bytes, which would cut the picture short.
  const std::string body = apic_body(3, image);
  // Up to 127 both size encodings give the same bytes, so a smaller body would not exercise the
  // choice between them.
  ASSERT_GT(body.size(), 127u);
  EXPECT_EQ(extract_id3_artwork(id3(4, frame(4, "APIC", body, 0, true))), image);

  // The tag size itself stored plain: 388 bytes read as synchsafe are 132, too short for
  // the frame in either size reading.
  const std::string long_image = jpeg(std::string(358, '\xAB'));
  // The picture is 364 bytes, the body 378 and the frame 388. The frame's size field 01 7A reads
  // as 250 when synchsafe, so with its header the frame needs 260 or 388 bytes, and both exceed
  // 132.
  std::string frames = frame(4, "APIC", apic_body(3, long_image), 0, true);
  ASSERT_EQ(frames.size(), 388u);
  // Built by hand because id3() would write the tag size synchsafe.
  std::string tag = "ID3" + bytes({4, 0, 0}) + be(388, 4) + frames;
  EXPECT_EQ(extract_id3_artwork(tag), long_image);
}

TEST(ArtworkId3, PictureDataTrimmingAndScanning) {
  const std::string image = jpeg("pic");
  struct Case {
    std::string frames;
    std::optional<std::string> expected;
  };
  // These are bare frames without a tag header, with the version passed beside them. Where the
  // frame does not parse as a picture, its body is still tried as an image: four bytes with a JPEG
  // start are enough, while "PNG!" and the three-byte body give nothing.
  const std::vector<Case> cases = {
      {apic(3, 3, image + "garbage"), image},
      {apic(3, 3, png("p") + "trailing"), png("p")},
      {apic(3, 3, "junk!" + image + "junk"), image},  // found by scanning the data
      {frame(3, "APIC", apic_body(3, image, 1, std::string("d\0e\0", 4))), image},  // UTF-16 description
      {frame(3, "APIC", apic_body(3, image, 3, "caption")), image},
      {frame(3, "APIC", bytes({0xFF, 0xD8, 0xFF, 0x00})), bytes({0xFF, 0xD8, 0xFF, 0x00})},  // 4 bytes
      {frame(3, "APIC", "PNG!"), std::nullopt},
      {frame(3, "APIC", "abc"), std::nullopt},
      {apic(3, 3, "no image here"), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frames));
    EXPECT_EQ(extract_id3_frames_artwork(3, c.frames), c.expected);
  }
}

TEST(ArtworkId3, Version4FrameFlags) {
  const std::string image = jpeg("v4");
  const std::string body = apic_body(3, image);
  struct Case {
    std::string frames;
    std::optional<std::string> expected;
  };
  // Unsynchronisation puts a zero byte after an FF that is followed by zero, so FF 00 01 is stored
  // as FF 00 00 01. Undoing it must drop exactly one zero and leave FF D8 and FF E0 as they are.
  std::string with_ff00 = jpeg(bytes({0xFF, 0x00, 0x01}));
  std::string stored = apic_body(3, jpeg(bytes({0xFF, 0x00, 0x00, 0x01})));
  // The first two flags put extra bytes before the body, 4 for the data length and 1 for the
  // group, and these must be skipped. The body is 22 bytes, below 128, so its plain length equals
  // the synchsafe form. Compressed and encrypted frames are passed over, not scanned.
  const std::vector<Case> cases = {
      {frame(4, "APIC", be(body.size(), 4) + body, 0x01), image},  // data length indicator
      {frame(4, "APIC", "g" + body, 0x40), image},                  // grouping byte
      {frame(4, "APIC", body, 0x08), std::nullopt},                 // compressed
      {frame(4, "APIC", body, 0x04), std::nullopt},                 // encrypted
      {frame(4, "APIC", stored, 0x02), with_ff00},                  // unsynchronised
  };
  for (const auto& c : cases) {
    // Offset 8 follows the 4-byte id and 4-byte size, so the trace shows the two flag bytes that
    // tell the cases apart.
    SCOPED_TRACE(::testing::PrintToString(c.frames.substr(8, 2)));
    EXPECT_EQ(extract_id3_frames_artwork(4, c.frames), c.expected);
  }
  // Version 3: compression or encryption flags skip the frame.
  EXPECT_EQ(extract_id3_frames_artwork(3, frame(3, "APIC", body, 0x80)), std::nullopt);
  // Unlike 0x80, the flag 0x20 does not rule out a version 3 frame.
  EXPECT_EQ(extract_id3_frames_artwork(3, frame(3, "APIC", body, 0x20)), image);
}

TEST(ArtworkId3, TagSearchInABuffer) {
  const std::string image = jpeg("t");
  // Tag-level unsynchronisation, an extended header, a footer, a tag after leading junk, and
  // a tag whose frames are damaged but whose body still holds an image.
  std::string unsync_frames = apic(3, 3, jpeg(bytes({0xFF, 0x00, 0x00, 0x02})));
  // The size of a version 3 extended header leaves out its own 4 bytes, so 10 bytes precede the
  // first frame. They count towards the tag size, which is why that is taken from ext_frames.
  std::string ext_frames = be(6, 4) + std::string(6, '\0') + apic(3, 3, image);
  std::string ext_tag = "ID3" + bytes({3, 0, 0x40}) + synchsafe32(static_cast<uint32_t>(ext_frames.size())) + ext_frames;
  // The footer's 10 bytes lie behind the frames and are not part of the tag size.
  std::string footer_tag = "ID3" + bytes({4, 0, 0x10}) + synchsafe32(static_cast<uint32_t>(apic(4, 3, image).size())) +
                           apic(4, 3, image) + "3DI" + bytes({4, 0, 0x10}) + synchsafe32(0);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {id3(3, unsync_frames, 0x80), jpeg(bytes({0xFF, 0x00, 0x02}))},
      {ext_tag, image},
      {footer_tag, image},
      {"xxxxID3" + id3(3, apic(3, 3, image)), image},
      {id3(3, "zzzz" + image), image},                          // signature scan of the body
      {"ID3" + bytes({5, 0, 0}) + synchsafe32(20) + image, std::nullopt},  // unknown version
      {"ID3" + bytes({3, 0xFF, 0}) + synchsafe32(20) + image, std::nullopt},
      // A header whose body holds nothing; the search goes on to the next one.
      {"ID3" + bytes({3, 0, 0}) + synchsafe32(20) + id3(3, apic(3, 3, image)), image},
      {"ID3" + bytes({3, 0, 0, 0, 0, 0}), std::nullopt},  // 9 bytes
  };
  for (const auto& [buffer, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(buffer.substr(0, 12)));
    EXPECT_EQ(extract_id3_artwork(buffer), expected);
  }
}

TEST(ArtworkId3, NestedHeadersDoNotMultiplyTheWork) {
  // Every 10 bytes another header claims the rest of the buffer; the search gives up after a
  // bounded amount of work instead of scanning the buffer once per header.
  std::string header = "ID3" + bytes({3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F});
  // Four bytes of 7F declare 268,435,455 bytes, far beyond the buffer. With about 419,000 headers
  // in 4 MiB, scanning the rest once for each would read some 880 billion bytes.
  std::string buffer;
  while (buffer.size() < 4 * MiB) buffer += header;
  EXPECT_EQ(extract_id3_artwork(buffer), std::nullopt);
  // An image in the first header's body is still found.
  EXPECT_EQ(extract_id3_artwork(buffer + jpeg("end")), jpeg("end"));
}

TEST_F(ArtworkTest, Mp3Files) {
  const std::string image = jpeg("mp3");
  // Filler that contains neither a tag header nor an image signature, so a match can only come
  // from the tag.
  const std::string audio = std::string(200, '\x55');
  EXPECT_ARTWORK(read("a.mp3", id3(3, apic(3, 0, jpeg("x")) + apic(3, 3, image)) + audio), image);
  EXPECT_ARTWORK(read("b.mp3", id3(4, apic(4, 4, image)) + audio), image);
  // A tag somewhere later in the file, and a file with no tag at all.
  EXPECT_ARTWORK(read("c.mp3", audio + id3(3, apic(3, 3, image))), image);
  EXPECT_ARTWORK(read("d.aac", audio + id3(3, apic(3, 3, image))), image);
  EXPECT_ARTWORK(read("e.mp3", audio), "");
}

TEST_F(ArtworkTest, TailWindowIsTheLastEightMebibytes) {
  const std::string image = jpeg("tail");
  const std::string tag = id3(3, apic(3, 3, image));
  const uint64_t size = 9 * MiB;
  // The tag's first byte is the first byte of the window. In the other file it starts one byte
  // earlier, so the window opens on "D3" and no header is recognised. The image itself still lies
  // inside the window, which shows that the tail search looks for tags and not for loose images.
  auto inside = sparse("inside.bin", size, {{size - kTailWindow, tag}});
  auto outside = sparse("outside.bin", size, {{size - kTailWindow - 1, tag}});
  EXPECT_ARTWORK(read_artwork(inside), image);
  EXPECT_ARTWORK(read_artwork(outside), "");
}

// --- containers ----------------------------------------------------------------------------

TEST_F(ArtworkTest, WavFiles) {
  const std::string image = jpeg("wav");
  const std::string data = chunk_le("data", std::string(100, '\0'));
  struct Case {
    std::string name, content, expected;
  };
  // An id3 chunk may hold a whole tag or just frames. "bare tag as chunk" puts a tag where a chunk
  // header belongs, behind a RIFF header whose size was worked out for other content, and still
  // expects the picture.
  const std::vector<Case> cases = {
      {"id3 chunk", wav(kFmt + data + chunk_le("id3 ", id3(3, apic(3, 3, image)))), image},
      {"ID3 chunk", wav(kFmt + chunk_le("ID3 ", id3(4, apic(4, 3, image))) + data), image},
      {"frames only", wav(kFmt + chunk_le("id3 ", apic(3, 3, image)) + data), image},
      {"appended tag", wav(kFmt + data) + id3(3, apic(3, 3, image)), image},
      {"bare tag as chunk", wav(kFmt + data).substr(0, 12) + kFmt + id3(3, apic(3, 3, image)), image},
      {"odd chunk before", wav(kFmt + chunk_le("odd ", "abc") + chunk_le("id3 ", id3(3, apic(3, 3, image)))), image},
      {"no picture", wav(kFmt + data + chunk_le("LIST", "INFO")), ""},
      // A chunk running past the end ends the walk; the tail search still finds a tag.
      {"chunk past end", wav(kFmt + "id3 " + le32(5000) + id3(3, apic(3, 3, image))), image},
      {"frames past end", wav(kFmt + "id3 " + le32(5000) + apic(3, 3, image)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ARTWORK(read("take.wav", c.content), c.expected);
  }
}

TEST_F(ArtworkTest, Rf64SizesFromDs64) {
  const std::string image = jpeg("rf64");
  // Bare frames, which only the chunk walk finds (the tail search needs a tag header).
  std::string tag = apic(3, 3, image);
  // The 24 zero bytes are the three fixed 64-bit sizes. Then come a table count of 1 and one
  // entry, made of a chunk id and a 64-bit size written as two halves. The id3 chunk's own size of
  // 0xFFFFFFFF refers to that entry; taken literally it would run past the end and stop the walk.
  std::string ds64 = std::string(24, '\0') + le32(1) + "id3 " + le32(static_cast<uint32_t>(tag.size())) + le32(0);
  std::string content = "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk_le("ds64", ds64) + kFmt + "id3 " +
                        le32(0xFFFFFFFF) + tag;
  EXPECT_ARTWORK(read("take.rf64", content), image);
}

TEST_F(ArtworkTest, AiffFiles) {
  const std::string image = jpeg("aiff");
  const std::string ssnd = chunk_be("SSND", std::string(64, '\0'));
  struct Case {
    std::string name, content, expected;
  };
  // In "raw image in chunk" the chunk holds neither a tag nor frames, and the picture is found by
  // scanning its bytes. The last case has bare frames in a chunk that is too long, so neither the
  // walk nor the tail search can reach the picture.
  const std::vector<Case> cases = {
      {"ID3 chunk", aiff(kComm + ssnd + chunk_be("ID3 ", id3(4, apic(4, 3, image)))), image},
      {"AIFC id3 chunk", aiff(kComm + chunk_be("id3 ", id3(3, apic(3, 3, image))) + ssnd, "AIFC"), image},
      {"raw image in chunk", aiff(kComm + chunk_be("ID3 ", "xx" + image) + ssnd), image},
      {"ID32 chunk", aiff(kComm + chunk_be("ID32", id3(3, apic(3, 3, image)))), image},
      {"odd chunk before", aiff(chunk_be("NAME", "abc") + chunk_be("ID3 ", id3(3, apic(3, 3, image)))), image},
      {"no picture", aiff(kComm + ssnd), ""},
      {"chunk past end", aiff(kComm + "ID3 " + be(5000, 4) + id3(3, apic(3, 3, image))), image},
      {"frames past end", aiff(kComm + "ID3 " + be(5000, 4) + apic(3, 3, image)), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ARTWORK(read("take.aif", c.content), c.expected);
  }
}

TEST_F(ArtworkTest, FlacFiles) {
  const std::string a = jpeg("A"), b = jpeg("B");
  const std::string padding = flac_block(1, std::string(10, '\0'));
  struct Case {
    std::string name, content, expected;
  };
  // A well-formed picture block keeps its data as stored, so "tail" stays, unlike ID3 pictures,
  // which are trimmed. The damaged block declares 500 bytes of MIME text; its body is then scanned
  // and the image is cut at its end marker. A tag before the stream marker wins if it has a
  // picture, and otherwise the blocks are read.
  const std::vector<Case> cases = {
      {"front cover", "fLaC" + kStreamInfo + padding + flac_block(6, flac_picture(3, a), true), a},
      {"front cover after another", "fLaC" + kStreamInfo + flac_block(6, flac_picture(0, a)) +
                                        flac_block(6, flac_picture(3, b), true), b},
      {"first other picture", "fLaC" + kStreamInfo + flac_block(6, flac_picture(4, a)) +
                                  flac_block(6, flac_picture(5, b), true), a},
      {"picture data taken unchanged", "fLaC" + flac_block(6, flac_picture(3, a + "tail"), true), a + "tail"},
      {"damaged picture scanned", "fLaC" + flac_block(6, be(3, 4) + be(500, 4) + "zz" + a + std::string(20, '\0'), true), a},
      {"no picture", "fLaC" + kStreamInfo + flac_block(1, "", true), ""},
      {"ID3 first", id3(3, apic(3, 3, b)) + "fLaC" + flac_block(6, flac_picture(3, a), true), b},
      {"ID3 without picture", id3(3, frame(3, "TIT2", std::string("\0x", 2))) + "fLaC" + kStreamInfo +
                                  flac_block(6, flac_picture(3, a), true), a},
      {"not a stream", "fLaX" + flac_block(6, flac_picture(3, a), true), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ARTWORK(read("take.flac", c.content), c.expected);
  }
  // Found by the marker whatever the name.
  EXPECT_ARTWORK(read("take.bin", "fLaC" + flac_block(6, flac_picture(3, a), true)), a);
}

TEST_F(ArtworkTest, Mp4CoverAtoms) {
  const std::string image = jpeg("m4a");
  struct Case {
    std::string name, content, expected;
  };
  const std::string not_image = "plain text cover bytes";
  // Data that matches no image signature is still returned when nothing better is found. A size
  // field of 1 means that a 64-bit size follows the name: 16 header bytes, 8 for covr, 16 for data
  // and the image give 40 + image.size().
  const std::vector<Case> cases = {
      {"data atom", m4a_with_cover(data_atom(image)), image},
      {"png with trailing bytes", m4a_with_cover(data_atom(png("p") + "trail")), png("p")},
      {"image after junk in data", m4a_with_cover(data_atom("abcd" + image)), image},
      {"unrecognised data kept as fallback", m4a_with_cover(data_atom(not_image)), not_image},
      {"no data atom", m4a_with_cover(box("name", "xxxxxxxx" + image)), image},
      {"64-bit box size", box("ftyp", "M4A " + be(0, 4)) + be(1, 4) + "moov" + be(40 + image.size(), 8) +
                              box("covr", data_atom(image)), image},
      {"no cover", box("ftyp", "M4A " + be(0, 4)) + box("moov", box("trak", "")), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ARTWORK(read("take.m4a", c.content), c.expected);
  }
}

TEST_F(ArtworkTest, Mp4BoxCountLimit) {
  const std::string image = jpeg("count");
  // ftyp, moov, the free boxes, udta, meta, ilst and covr: with 4090 free boxes covr is
  // the 4096th box visited.
  std::string ftyp = box("ftyp", "M4A " + be(0, 4));
  // The free boxes come before udta, so each one uses up part of the budget before covr is
  // reached. One more makes covr the 4097th box.
  auto content = [&](int free_boxes) {
    std::string inner;
    for (int i = 0; i < free_boxes; ++i) inner += box("free", "");
    inner += box("udta", box("meta", be(0, 4) + box("ilst", box("covr", data_atom(image)))));
    return ftyp + box("moov", inner);
  };
  EXPECT_ARTWORK(read("within.m4a", content(4090)), image);
  EXPECT_ARTWORK(read("beyond.m4a", content(4091)), "");
}

TEST_F(ArtworkTest, Mp4DepthLimit) {
  const std::string image = jpeg("deep");
  auto nested = [&](int levels) {
    std::string inner = box("covr", data_atom(image));
    // Wraps from the inside out, so the covr box ends up below `levels` moov boxes: 12 are
    // entered, and a thirteenth hides the cover.
    for (int i = 0; i < levels; ++i) inner = box("moov", inner);
    return box("ftyp", "M4A " + be(0, 4)) + inner;
  };
  EXPECT_ARTWORK(read("twelve.m4a", nested(12)), image);
  EXPECT_ARTWORK(read("thirteen.m4a", nested(13)), "");
}

TEST_F(ArtworkTest, OggCommentPictures) {
  const std::string image = jpeg("ogg");
  const std::string other = jpeg("other");
  struct Case {
    std::string name, content, expected;
  };
  // The padding comment makes the packet longer than 255 bytes, so it can be split there; a cut at
  // any other length would not fit ogg_page's rule for unfinished packets.
  const std::string big_packet = vorbis_comments({"PAD=" + std::string(400, 'p'), picture_comment(image)});
  // Undecodable Base64 ends the search of its packet, so `other` beside it is not returned, but a
  // later packet is still read. If the Base64 decodes and the picture structure is broken, the
  // decoded bytes are scanned instead. With a MIME prefix, the COVERART text between the two
  // commas is decoded.
  const std::vector<Case> cases = {
      {"vorbis", kVorbisIdPage + ogg_page(vorbis_comments({"TITLE=x", picture_comment(image)})), image},
      {"opus", ogg_page("OpusHead" + std::string(11, '\0')) + ogg_page("OpusTags" + comments_body({picture_comment(image, 0)})), image},
      {"lower-case key", kVorbisIdPage + ogg_page(vorbis_comments({"metadata_block_picture=" + encode_base64(flac_picture(3, image))})), image},
      {"packet over two pages", kVorbisIdPage + ogg_page(big_packet.substr(0, 255), false) + ogg_page(big_packet.substr(255)), image},
      {"broken base64 then a later packet", kVorbisIdPage + ogg_page(vorbis_comments({"METADATA_BLOCK_PICTURE=@@@@", picture_comment(other)})) +
                                                ogg_page(vorbis_comments({picture_comment(image)})), image},
      {"broken base64 only", kVorbisIdPage + ogg_page(vorbis_comments({"METADATA_BLOCK_PICTURE=@@@@", picture_comment(other)})), ""},
      {"picture structure damaged", kVorbisIdPage + ogg_page(vorbis_comments({"METADATA_BLOCK_PICTURE=" + encode_base64("xx" + image)})), image},
      {"coverart with mime prefix", kVorbisIdPage + ogg_page(vorbis_comments({"COVERART=image/jpeg," + encode_base64(image) + ",x"})), image},
      {"coverart plain", kVorbisIdPage + ogg_page(vorbis_comments({"CoverArt=" + encode_base64(image)})), image},
      {"coverart tiny bmp", kVorbisIdPage + ogg_page(vorbis_comments({"COVERART=" + encode_base64("BM")})), "BM"},
      {"no picture", kVorbisIdPage + ogg_page(vorbis_comments({"TITLE=x"})), ""},
      {"tag appended", kVorbisIdPage + ogg_page(vorbis_comments({"TITLE=x"})) + id3(3, apic(3, 3, image)), image},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ARTWORK(read("take.ogg", c.content), c.expected);
  }
}

TEST_F(ArtworkTest, OggCommentLimit) {
  const std::string image = jpeg("limit");
  // The picture comes after the fillers, so 255 of them make it comment number 256, the last one
  // that is looked at.
  auto content = [&](int fillers) {
    std::vector<std::string> comments(static_cast<std::size_t>(fillers), "X=y");
    comments.push_back(picture_comment(image));
    return kVorbisIdPage + ogg_page(vorbis_comments(comments));
  };
  EXPECT_ARTWORK(read("256th.ogg", content(255)), image);
  EXPECT_ARTWORK(read("257th.ogg", content(256)), "");
}

TEST_F(ArtworkTest, OggWindow) {
  const std::string image = jpeg("window");
  const std::string page = ogg_page(vorbis_comments({picture_comment(image)}));
  // Pads with zeros so that the page ends exactly at page_end. The 1,000 bytes behind it keep the
  // file longer than the window in both cases, so the limit is what decides and not the end of the
  // file.
  auto content = [&](uint64_t page_end) {
    std::string out = kVorbisIdPage;
    out += std::string(page_end - page.size() - out.size(), '\0');
    return out + page + std::string(1000, '\0');
  };
  EXPECT_ARTWORK(read("inside.ogg", content(kOggWindow)), image);
  // Only the page's last byte lies outside the window, yet the picture is lost, so a page has to
  // fit completely.
  EXPECT_ARTWORK(read("outside.ogg", content(kOggWindow + 1)), "");
}

TEST_F(ArtworkTest, Mp4CoverPayloadLimit) {
  // A data atom of exactly 32 MiB of picture is read; one byte more is not, and the cover
  // payload scan then stops at 32 MiB, before the image's end marker.
  const std::string ftyp = box("ftyp", "M4A " + be(0, 4));
  auto cover_file = [&](const std::string& name, uint64_t image_size) {
    // The sizes are added up from the inside out: 16 header bytes for data, 12 for meta with its
    // version field, and 8 for the others. They must agree with the order in which head is
    // written.
    const uint64_t data_size = 16 + image_size;
    const uint64_t covr_size = 8 + data_size;
    const uint64_t ilst_size = 8 + covr_size, meta_size = 12 + ilst_size, udta_size = 8 + meta_size;
    const uint64_t moov_size = 8 + udta_size;
    std::string head = ftyp + be(moov_size, 4) + "moov" + be(udta_size, 4) + "udta" + be(meta_size, 4) + "meta" +
                       be(0, 4) + be(ilst_size, 4) + "ilst" + be(covr_size, 4) + "covr" + be(data_size, 4) + "data" +
                       be(13, 4) + be(0, 4) + bytes({0xFF, 0xD8, 0xFF, 0xE0});
    // head already ends with the first 4 image bytes, so the image starts 4 bytes before its end.
    // What lies between these and the end marker stays a hole of zeros.
    const uint64_t image_start = head.size() - 4;
    return sparse(name, image_start + image_size, {{0, head}, {image_start + image_size - 2, bytes({0xFF, 0xD9})}});
  };
  auto exact = read_artwork(cover_file("exact.m4a", kTagLimit));
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->size(), kTagLimit);
  EXPECT_TRUE(exact->ends_with(bytes({0xFF, 0xD9})));

  auto over = read_artwork(cover_file("over.m4a", kTagLimit + 1));
  ASSERT_TRUE(over.has_value()) << over.error();
  // The fallback scan covers the first 32 MiB of the covr payload, which begins with the 16-byte
  // data header. The image therefore starts at 16, and with no end marker in reach it runs to the
  // scan limit.
  EXPECT_EQ(over->size(), kTagLimit - 16);
  EXPECT_TRUE(over->starts_with(bytes({0xFF, 0xD8, 0xFF})));
}

// Runs in a forked child: caps the address space 320 MiB above what the process already
// uses, reads every file and exits 0 when each gave the expected bytes; an allocation
// beyond the cap aborts instead.
[[noreturn]] void read_within_capped_memory(const std::vector<std::string>& files, const std::string& image) {
  long pages = 0;
  // The first number in statm is the total program size in pages, the quantity RLIMIT_AS
  // restricts, so the cap leaves the same headroom however large the test program is.
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t cap = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 320 * MiB;
  const rlimit limit{cap, cap};
  // The exit codes tell the failures apart: 2 for the limit, 3 for a read error and 4 for wrong
  // bytes. _Exit skips exit handlers and static destructors, which belong to the parent's test
  // run.
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  for (const auto& file : files) {
    auto result = read_artwork(file);
    if (!result) std::_Exit(3);
    // huge.bin is the one file with a real picture; the others must come back empty and without an
    // error.
    const bool wants_image = file.ends_with("huge.bin");
    if (wants_image ? *result != image : !result->empty()) std::_Exit(4);
  }
  std::_Exit(0);
}

// Sizes declared in a file must not turn into allocations beyond the read limits: with the
// address space capped well below the declared sizes, every extractor still answers.
TEST_F(ArtworkTest, DeclaredSizesDoNotDriveAllocations) {
  const uint64_t size = 1024 * MiB;
  const std::string image = jpeg("big");
  // Each file declares or spans a large size over a hole of zeros. The WAV chunk runs exactly to
  // the end of the file, 12 + 8 header bytes being subtracted, so a check against the file size
  // alone would let it through. In huge.bin the tag starts 100 bytes before the end, inside the
  // tail window.
  std::vector<std::string> files = {
      sparse("huge-tag.mp3", size, {{0, "ID3" + bytes({3, 0, 0}) + synchsafe32(0x0FFFFFFF)}}),
      sparse("huge-chunk.wav", size, {{0, wav("").substr(0, 12) + "id3 " + le32(static_cast<uint32_t>(size - 20))}}),
      sparse("huge-chunk.aif", size, {{0, aiff("").substr(0, 12) + "ID3 " + be(900 * MiB, 4)}}),
      sparse("huge-block.flac", size, {{0, "fLaC" + bytes({0x86, 0xFF, 0xFF, 0xFF})}}),
      sparse("huge-cover.m4a", size,
             {{0, box("ftyp", "M4A " + be(0, 4)) + be(1, 4) + "covr" + be(900 * MiB, 8) + be(800 * MiB, 4) + "data"}}),
      sparse("huge.ogg", size, {{0, kVorbisIdPage}}),
      sparse("huge.bin", size, {{size - 100, id3(3, apic(3, 3, image))}}),
  };
  // The statement runs in a child process, so the lowered limit does not reach the tests that
  // follow.
  EXPECT_EXIT(read_within_capped_memory(files, image), ::testing::ExitedWithCode(0), "");
}

TEST_F(ArtworkTest, NoImageAndUnreadableFiles) {
  // An empty file counts as readable and without artwork, not as an error.
  EXPECT_ARTWORK(read("empty.wav", ""), "");
  EXPECT_ARTWORK(read("notes.txt", "just some text, no pictures"), "");
  EXPECT_ARTWORK(read("plain.wav", wav(kFmt + chunk_le("data", std::string(16, '\0')))), "");
  // For a missing file and for a folder the error is the system's own message text, passed on
  // without the path.
  auto missing = read_artwork(path("missing.mp3"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = read_artwork(dir_.path().string());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Is a directory");
}

}  // namespace
}  // namespace quillmar::artwork
