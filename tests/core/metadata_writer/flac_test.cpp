#include "core/metadata_writer/flac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "metadata-probe/artwork.h"
#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace quillmar::metadata_writer::flac {
namespace {

namespace pf = quillmar::probe_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using quillmar::testing::decoded_audio_md5;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;
using quillmar::testing::write_sox_tone;

// --- byte builders -------------------------------------------------------------------

std::string vorbis_body(std::string_view vendor, const std::vector<std::string>& comments) {
  std::string out = pf::le32(static_cast<uint32_t>(vendor.size())) + std::string(vendor);
  out += pf::le32(static_cast<uint32_t>(comments.size()));
  for (const auto& c : comments) out += pf::le32(static_cast<uint32_t>(c.size())) + c;
  return out;
}

std::string picture_body(uint32_t type, std::string_view mime, std::string_view data) {
  return pf::be32(type) + pf::be32(static_cast<uint32_t>(mime.size())) + std::string(mime) + pf::be32(0) +
         pf::be32(1) + pf::be32(1) + pf::be32(24) + pf::be32(0) + pf::be32(static_cast<uint32_t>(data.size())) +
         std::string(data);
}

std::string audio_bytes(std::size_t n) {
  std::string out = "\xFF\xF8\x69\x08";
  for (std::size_t i = 0; out.size() < n; ++i) out += static_cast<char>((i * 7 + 3) & 0xFF);
  return out;
}

std::string streaminfo() { return pf::flac_streaminfo_data(44100, 2, 16, 1000); }

void append_to(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string make_png(int w, int h, int comp) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w * h * comp), 0x80);
  std::string out;
  stbi_write_png_to_func(append_to, &out, w, h, comp, pixels.data(), w * comp);
  return out;
}
std::string make_jpeg(int w, int h, int comp) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w * h * comp), 0x40);
  std::string out;
  stbi_write_jpg_to_func(append_to, &out, w, h, comp, pixels.data(), 90);
  return out;
}
std::string make_bmp(int w, int h) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * h * 3, 0x20);
  std::string out;
  stbi_write_bmp_to_func(append_to, &out, w, h, 3, pixels.data());
  return out;
}
// A 1x1 two-colour GIF.
std::string make_gif() {
  return std::string(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02"
      "\x44\x01\x00\x3B",
      35);
}
std::string riff_webp(std::string_view fourcc, std::string_view data) {
  std::string chunk = std::string(fourcc) + pf::le32(static_cast<uint32_t>(data.size())) + std::string(data);
  if (data.size() % 2 == 1) chunk += '\0';
  return "RIFF" + pf::le32(static_cast<uint32_t>(4 + chunk.size())) + "WEBP" + chunk;
}
std::string le24(uint32_t v) { return pf::le32(v).substr(0, 3); }

std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// --- an independent walk over a written file ------------------------------------------

struct Block {
  int type;
  bool last;
  std::string body;
};
struct Walk {
  std::vector<Block> blocks;
  std::string audio;
};

Walk walk(const std::string& file) {
  Walk w;
  EXPECT_EQ(file.substr(0, 4), "fLaC");
  std::size_t at = 4;
  for (;;) {
    if (at + 4 > file.size()) {
      ADD_FAILURE() << "metadata section without a last block";
      return w;
    }
    const auto b0 = static_cast<unsigned char>(file[at]);
    const std::size_t len = (static_cast<std::size_t>(static_cast<unsigned char>(file[at + 1])) << 16) |
                            (static_cast<std::size_t>(static_cast<unsigned char>(file[at + 2])) << 8) |
                            static_cast<unsigned char>(file[at + 3]);
    w.blocks.push_back({b0 & 0x7F, (b0 & 0x80) != 0, file.substr(at + 4, len)});
    at += 4 + len;
    if (b0 & 0x80) break;
  }
  w.audio = file.substr(at);
  return w;
}

uint32_t le32_at(std::string_view s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24);
}
uint32_t be32_at(std::string_view s, std::size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) | static_cast<unsigned char>(s[at + 3]);
}

struct Comments {
  std::string vendor;
  std::vector<std::string> entries;  // raw "NAME=value" texts
};
Comments comments_of(std::string_view body) {
  Comments c;
  const uint32_t vlen = le32_at(body, 0);
  c.vendor = std::string(body.substr(4, vlen));
  const uint32_t count = le32_at(body, 4 + vlen);
  std::size_t at = 8 + vlen;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t len = le32_at(body, at);
    c.entries.emplace_back(body.substr(at + 4, len));
    at += 4 + len;
  }
  EXPECT_EQ(at, body.size());
  return c;
}

struct PictureInfo {
  uint32_t type, width, height, depth;
  std::string mime, data;
};
PictureInfo picture_of(std::string_view body) {
  PictureInfo p;
  p.type = be32_at(body, 0);
  const uint32_t mlen = be32_at(body, 4);
  p.mime = std::string(body.substr(8, mlen));
  EXPECT_EQ(be32_at(body, 8 + mlen), 0u);  // no description
  p.width = be32_at(body, 12 + mlen);
  p.height = be32_at(body, 16 + mlen);
  p.depth = be32_at(body, 20 + mlen);
  EXPECT_EQ(be32_at(body, 24 + mlen), 0u);
  const uint32_t dlen = be32_at(body, 28 + mlen);
  p.data = std::string(body.substr(32 + mlen, dlen));
  EXPECT_EQ(32 + mlen + dlen, body.size());
  return p;
}

std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> probe_field(const std::filesystem::path& path, std::string_view key) {
  auto fields = probe_reader::read_metadata_fields(path.string());
  EXPECT_TRUE(fields.has_value()) << fields.error();
  if (!fields) return std::nullopt;
  for (const auto& [k, v] : *fields) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// A file with every kind of block around one Vorbis comment block.
struct RichFlac {
  std::string old_vorbis = vorbis_body("reference libFLAC 1.4.2 20221022",
                                       {"Title=Old", "ARTIST=First", "comment=kept", "noequals", "artist=Second",
                                        "embedder=Other", "Mic_Perspective=close"});
  std::string back = picture_body(4, "image/png", "BACK-BYTES");
  std::string front = picture_body(3, "image/jpeg", "OLD-FRONT");
  std::string front2 = picture_body(3, "image/jpeg", "SECOND-FRONT");
  std::string audio = audio_bytes(5000);
  std::vector<Block> blocks = {
      {0, false, streaminfo()},
      {3, false, std::string(36, '\x11')},
      {2, false, "TESTapplication-data"},
      {4, false, old_vorbis},
      {6, false, back},
      {6, false, front},
      {6, false, front2},
      {5, false, std::string(400, '\x05')},
      {100, false, "opaque"},
      {1, true, std::string(64, '\0')},
  };
  std::string bytes() const {
    std::string out = "fLaC";
    for (const auto& b : blocks) out += pf::flac_block(static_cast<uint8_t>(b.type), b.body, b.last);
    return out + audio;
  }
};

std::string comment_body_of(const Walk& w) {
  for (const auto& b : w.blocks) {
    if (b.type == 4) return b.body;
  }
  ADD_FAILURE() << "no Vorbis comment block";
  return {};
}

void expect_single_last_flag(const Walk& w) {
  for (std::size_t i = 0; i < w.blocks.size(); ++i) EXPECT_EQ(w.blocks[i].last, i + 1 == w.blocks.size()) << i;
}

// --- round trips ------------------------------------------------------------------------

TEST(MetadataWriterFlac, CommentsAreReplacedAddedAndStampedWhileOtherBlocksStayByteIdentical) {
  TempDir dir;
  const auto path = dir.path() / "door.flac";
  RichFlac src;
  const std::string before = src.bytes();
  write_file(path, before);

  const FieldMap fields = {{"TrackTitle", "New title"}, {"Artist", "Solo"},       {"Description", "Door slam"},
                           {"BWDescription", "bext only"}, {"CatID", "DOORWood"}, {"Publisher", "Label Co"},
                           {"MicPerspective", "far"},       {"Rating", "5"}};
  auto r = write_with_artwork(path, fields, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();

  const std::string after = read_file(path);
  const Walk w = walk(after);
  ASSERT_EQ(w.blocks.size(), src.blocks.size());
  for (std::size_t i = 0; i < w.blocks.size(); ++i) {
    EXPECT_EQ(w.blocks[i].type, src.blocks[i].type) << i;
    if (src.blocks[i].type != 4) {
      EXPECT_EQ(w.blocks[i].body, src.blocks[i].body) << i;
    }
  }
  expect_single_last_flag(w);
  EXPECT_EQ(w.audio, src.audio);

  const Comments c = comments_of(comment_body_of(w));
  EXPECT_EQ(c.vendor, "reference libFLAC 1.4.2 20221022");
  // Replaced in place (upper-cased), later duplicates gone, "noequals" dropped, new ones
  // appended in table order, fields without a Vorbis name (BWDescription) and non-table
  // keys (Rating) not written.
  EXPECT_THAT(c.entries, ElementsAre("TITLE=New title", "ARTIST=Solo", "comment=kept", "EMBEDDER=Quillmar",
                                     "MIC_PERSPECTIVE=far", "DESCRIPTION=Door slam", "LABEL=Label Co",
                                     "CATID=DOORWood"));
  // Padding is neither used up nor added: the file changes by the comment block's growth.
  EXPECT_EQ(after.size(), before.size() - src.old_vorbis.size() + comment_body_of(w).size());

  EXPECT_EQ(probe_field(path, "TrackTitle"), "New title");
  EXPECT_EQ(probe_field(path, "Artist"), "Solo");
  EXPECT_EQ(probe_field(path, "Description"), "Door slam");
  EXPECT_EQ(probe_field(path, "Publisher"), "Label Co");
  EXPECT_EQ(probe_field(path, "CatID"), "DOORWood");
  EXPECT_EQ(probe_field(path, "MicPerspective"), "far");
  EXPECT_EQ(probe_field(path, "[Vorbis] EMBEDDER"), "Quillmar");
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("door.flac"));
}

TEST(MetadataWriterFlac, EmptyAndAbsentFieldsLeaveOldCommentsAlone) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  RichFlac src;
  write_file(path, src.bytes());
  auto r = write_with_artwork(path, {{"TrackTitle", ""}, {"BWOriginator", "me"}, {"BWOriginatorRef", "ref"}},
                              std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  const Comments c = comments_of(comment_body_of(walk(read_file(path))));
  EXPECT_THAT(c.entries, ElementsAre("Title=Old", "ARTIST=First", "comment=kept", "artist=Second",
                                     "EMBEDDER=Quillmar", "Mic_Perspective=close"));
}

TEST(MetadataWriterFlac, NewArtworkReplacesTheFirstFrontCoverInPlace) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  RichFlac src;
  write_file(path, src.bytes());
  const std::string png = make_png(3, 2, 3);
  auto r = write_with_artwork(path, {{"TrackTitle", "x"}}, as_span(png));
  ASSERT_TRUE(r.has_value()) << r.error();

  const Walk w = walk(read_file(path));
  ASSERT_EQ(w.blocks.size(), src.blocks.size());
  EXPECT_EQ(w.blocks[4].body, src.back);    // back cover copied
  EXPECT_EQ(w.blocks[6].body, src.front2);  // a second front cover copied
  const PictureInfo p = picture_of(w.blocks[5].body);
  EXPECT_EQ(p.type, 3u);
  EXPECT_EQ(p.mime, "image/png");
  EXPECT_EQ(p.width, 3u);
  EXPECT_EQ(p.height, 2u);
  EXPECT_EQ(p.depth, 24u);
  EXPECT_EQ(p.data, png);
  EXPECT_EQ(w.audio, src.audio);
  EXPECT_EQ(artwork::read_artwork(path.string()), png);
}

TEST(MetadataWriterFlac, WithoutArtworkEveryPictureIsCopied) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  RichFlac src;
  write_file(path, src.bytes());
  ASSERT_TRUE(write_with_artwork(path, {{"TrackTitle", "x"}}, std::nullopt).has_value());
  EXPECT_EQ(artwork::read_artwork(path.string()), "OLD-FRONT");
}

TEST(MetadataWriterFlac, MissingBlocksAreAppendedAfterTheLastOne) {
  struct Case {
    bool with_art;
    std::vector<int> types;
  };
  for (const Case& c : {Case{false, {0, 4}}, Case{true, {0, 4, 6}}}) {
    SCOPED_TRACE(c.with_art);
    TempDir dir;
    const auto path = dir.path() / "a.flac";
    const std::string audio = audio_bytes(300);
    write_file(path, "fLaC" + pf::flac_block(0, streaminfo(), true) + audio);
    const std::string jpeg = make_jpeg(5, 4, 3);
    auto r = write_with_artwork(path, {{"TrackTitle", "T"}}, c.with_art ? Artwork(as_span(jpeg)) : std::nullopt);
    ASSERT_TRUE(r.has_value()) << r.error();
    const Walk w = walk(read_file(path));
    std::vector<int> types;
    for (const auto& b : w.blocks) types.push_back(b.type);
    EXPECT_EQ(types, c.types);
    expect_single_last_flag(w);
    EXPECT_EQ(w.blocks[0].body, streaminfo());
    EXPECT_EQ(w.audio, audio);
    const Comments comments = comments_of(w.blocks[1].body);
    EXPECT_EQ(comments.vendor, "Quillmar");
    EXPECT_THAT(comments.entries, ElementsAre("TITLE=T", "EMBEDDER=Quillmar"));
    if (c.with_art) {
      const PictureInfo p = picture_of(w.blocks[2].body);
      EXPECT_EQ(p.mime, "image/jpeg");
      EXPECT_EQ(p.width, 5u);
      EXPECT_EQ(p.height, 4u);
      EXPECT_EQ(probe_field(path, "[FLAC] Picture Size"), "5x4 24-bit");
    }
  }
}

TEST(MetadataWriterFlac, TwoCommentBlocksBothReceiveTheNewBlockBuiltFromTheSecond) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  write_file(path, "fLaC" + pf::flac_block(0, streaminfo()) + pf::flac_block(4, vorbis_body("A", {"TITLE=one"})) +
                       pf::flac_block(1, std::string(10, '\0')) +
                       pf::flac_block(4, vorbis_body("B", {"TITLE=two", "X=y"}), true) + audio_bytes(100));
  ASSERT_TRUE(write_with_artwork(path, {{"TrackTitle", "new"}}, std::nullopt).has_value());
  const Walk w = walk(read_file(path));
  ASSERT_EQ(w.blocks.size(), 4u);
  EXPECT_EQ(w.blocks[1].body, w.blocks[3].body);
  const Comments c = comments_of(w.blocks[3].body);
  EXPECT_EQ(c.vendor, "B");
  EXPECT_THAT(c.entries, ElementsAre("TITLE=new", "X=y", "EMBEDDER=Quillmar"));
  expect_single_last_flag(w);
}

TEST(MetadataWriterFlac, InvalidUtf8InOldCommentsBecomesReplacementCharacters) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  write_file(path, "fLaC" + pf::flac_block(0, streaminfo()) +
                       pf::flac_block(4, vorbis_body("ven\xFFor", {"NOTE=caf\xC3\xA9", "BAD=a\xE4\xB8z"}), true) +
                       audio_bytes(10));
  ASSERT_TRUE(write_with_artwork(path, {}, std::nullopt).has_value());
  const Comments c = comments_of(comment_body_of(walk(read_file(path))));
  EXPECT_EQ(c.vendor, "ven\xEF\xBF\xBDor");
  EXPECT_THAT(c.entries, ElementsAre("NOTE=caf\xC3\xA9", "BAD=a\xEF\xBF\xBDz", "EMBEDDER=Quillmar"));
}

TEST(MetadataWriterFlac, RealStreamDecodesToTheSameAudio) {
  TempDir dir;
  const auto path = dir.path() / "tone.flac";
  ASSERT_EQ(write_sox_tone(path), "");
  const auto md5_before = decoded_audio_md5(path);
  ASSERT_TRUE(md5_before);
  const std::string audio_before = walk(read_file(path)).audio;

  const std::string jpeg = make_jpeg(16, 16, 3);
  auto r = write_with_artwork(path, {{"TrackTitle", "Tone"}, {"Keywords", "sine beep"}}, as_span(jpeg));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(decoded_audio_md5(path), md5_before);
  EXPECT_EQ(walk(read_file(path)).audio, audio_before);
  EXPECT_EQ(probe_field(path, "TrackTitle"), "Tone");
  EXPECT_EQ(probe_field(path, "Keywords"), "sine beep");
  EXPECT_EQ(probe_field(path, "[FLAC] Picture Size"), "16x16 24-bit");
  EXPECT_EQ(artwork::read_artwork(path.string()), jpeg);
}

// --- building blocks ------------------------------------------------------------------

TEST(MetadataWriterFlac, UpsertEntry) {
  std::vector<CommentEntry> e = {{"Title", "a"}, {"x", "1"}, {"TITLE", "b"}, {"title", "c"}, {"Mic_perspective", "m"}};
  upsert_entry(e, "title", "new");
  upsert_entry(e, "mic_PERSPECTIVE", "far");
  upsert_entry(e, "Mood", "calm");
  EXPECT_THAT(e, ElementsAre(Pair("TITLE", "new"), Pair("x", "1"), Pair("MIC_PERSPECTIVE", "far"),
                             Pair("MOOD", "calm")));
  // Only ASCII letters fold: a non-ASCII byte must match exactly.
  std::vector<CommentEntry> f = {{"\xC3\xA9T\xC3\xA9", "old"}};
  upsert_entry(f, "\xC3\x89T\xC3\x89", "new");
  EXPECT_EQ(f.size(), 2u);
}

TEST(MetadataWriterFlac, ReadVorbisCommentsFallbacks) {
  using Body = std::optional<std::vector<std::uint8_t>>;
  auto body = [](const std::string& s) { return Body(std::vector<std::uint8_t>(s.begin(), s.end())); };
  EXPECT_EQ(read_vorbis_comments(std::nullopt).vendor, "Quillmar");
  EXPECT_EQ(read_vorbis_comments(body("\x03\0\0")).vendor, "");
  EXPECT_EQ(read_vorbis_comments(body(std::string("\x09\0\0\0abc", 7))).vendor, "");
  // Vendor only, without a count.
  auto vendor_only = read_vorbis_comments(body(std::string("\x03\0\0\0abc", 7)));
  EXPECT_EQ(vendor_only.vendor, "abc");
  EXPECT_TRUE(vendor_only.entries.empty());
  // The count promises three comments; the second runs past the body, so one is kept.
  std::string truncated = pf::le32(1) + "v" + pf::le32(3) + pf::le32(3) + "A=1" + pf::le32(50) + "B=2";
  auto t = read_vorbis_comments(body(truncated));
  EXPECT_THAT(t.entries, ElementsAre(Pair("A", "1")));
  auto round = read_vorbis_comments(body(vorbis_body("v", {"K=a=b", "EMPTY="})));
  EXPECT_THAT(round.entries, ElementsAre(Pair("K", "a=b"), Pair("EMPTY", "")));
  const auto bytes = serialize_vorbis_comments("v", round.entries);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), vorbis_body("v", {"K=a=b", "EMPTY="}));
}

TEST(MetadataWriterFlac, PictureDimensionsAndDepthOfCommonFormats) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string mime;
    uint32_t width, height, depth;
  };
  const std::vector<Case> cases = {
      {"png grey", make_png(7, 3, 1), "image/png", 7, 3, 8},
      {"png grey+alpha", make_png(2, 2, 2), "image/png", 2, 2, 16},
      {"png rgb", make_png(4, 5, 3), "image/png", 4, 5, 24},
      {"png rgba", make_png(6, 1, 4), "image/png", 6, 1, 32},
      {"jpeg rgb", make_jpeg(9, 8, 3), "image/jpeg", 9, 8, 24},
      {"gif", make_gif(), "image/gif", 1, 1, 32},
      {"bmp", make_bmp(3, 3), "application/octet-stream", 3, 3, 24},
      {"webp lossless alpha", riff_webp("VP8L", "\x2F" + pf::le32(9 | (4u << 14) | (1u << 28))), "image/webp", 10,
       5, 32},
      {"webp extended", riff_webp("VP8X", std::string(4, '\0') + le24(99) + le24(49)), "image/webp", 100, 50, 24},
      {"webp lossy",
       riff_webp("VP8 ", std::string("\0\0\0\x9D\x01\x2A", 6) + std::string("\x20\x00\x10\x00", 4)), "image/webp",
       32, 16, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto body = build_picture_body(as_span(c.bytes));
    ASSERT_TRUE(body.has_value()) << body.error();
    const PictureInfo p = picture_of(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    EXPECT_EQ(p.type, 3u);
    EXPECT_EQ(p.mime, c.mime);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.depth, c.depth);
    EXPECT_EQ(p.data, c.bytes);
  }
  for (const std::string& bad : {std::string("not an image"), make_png(8, 8, 3).substr(0, 40),
                                 riff_webp("VP8L", std::string(5, '\0'))}) {
    auto body = build_picture_body(as_span(bad));
    ASSERT_FALSE(body.has_value());
    EXPECT_THAT(body.error(), HasSubstr("failed to decode artwork for FLAC PICTURE: "));
  }
}

// --- refusals and failures: the original stays byte for byte, no temporary file -------

TEST(MetadataWriterFlac, RefusedFilesStayUntouched) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string artwork;
    std::string error;  // a prefix of the expected text
  };
  const std::string flac_body = pf::flac_block(0, streaminfo(), true) + audio_bytes(200);
  const std::vector<Case> cases = {
      {"id3 prefix", pf::id3_tag(4, std::string(20, '\0')) + "fLaC" + flac_body, "",
       "not a FLAC file (missing fLaC magic)"},
      {"short", "fLa", "", "failed to read FLAC magic: "},
      {"no last-block flag", "fLaC" + pf::flac_block(0, streaminfo()) + audio_bytes(200), "",
       "Invalid FLAC metadata block type: 127"},
      {"block past the end", "fLaC" + pf::flac_block(0, streaminfo()).substr(0, 20), "",
       "FLAC metadata block extends past end of file"},
      {"bad artwork", "fLaC" + flac_body, "garbage!", "failed to decode artwork for FLAC PICTURE: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "a.flac";
    write_file(path, c.bytes);
    auto r = write_with_artwork(path, {{"TrackTitle", "x"}},
                                c.artwork.empty() ? std::nullopt : Artwork(as_span(c.artwork)));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_EQ(read_file(path), c.bytes);
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("a.flac"));
  }
  TempDir dir;
  auto missing = write_with_artwork(dir.path() / "none.flac", {{"TrackTitle", "x"}}, std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to open FLAC: 找不到该文件或文件夹。");
}

TEST(MetadataWriterFlac, CommentBlockIsLimitedTo24BitLength) {
  // New body = vendor "" (8) + one old comment (4 + len) + "EMBEDDER=Quillmar" (4 + 17).
  for (const std::size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    TempDir dir;
    const auto path = dir.path() / "big.flac";
    const std::string comment = "PAD=" + std::string(MAX_BLOCK_LEN - 33 - 4 + extra, 'p');
    const std::string bytes =
        "fLaC" + pf::flac_block(0, streaminfo()) + pf::flac_block(4, vorbis_body("", {comment}), true) + audio_bytes(64);
    write_file(path, bytes);
    auto r = write_with_artwork(path, {}, std::nullopt);
    if (extra == 0) {
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(comment_body_of(walk(read_file(path))).size(), MAX_BLOCK_LEN);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), "Vorbis Comment block exceeds 24-bit FLAC block length");
      EXPECT_EQ(read_file(path), bytes);
    }
    EXPECT_THAT(folder_names(dir.path()), ElementsAre("big.flac"));
  }
}

TEST(MetadataWriterFlac, PictureBlockIsLimitedTo24BitLength) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  const std::string bytes = "fLaC" + pf::flac_block(0, streaminfo(), true) + audio_bytes(64);
  write_file(path, bytes);
  const std::string bmp = make_bmp(2400, 2400);  // about 17.3 MB
  ASSERT_GT(bmp.size(), MAX_BLOCK_LEN);
  auto r = write_with_artwork(path, {{"TrackTitle", "x"}}, as_span(bmp));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "FLAC metadata block exceeds 24-bit block length");
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("a.flac"));
}

TEST(MetadataWriterFlac, FailedReplacementLeavesTheOriginal) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  RichFlac src;
  write_file(path, src.bytes());
  atomic::ReplaceOps ops = atomic::system_replace_ops();
  ops.rename = [](const std::filesystem::path&, const std::filesystem::path&) -> Result<void> {
    return err("Read-only file system");
  };
  auto r = write_with_artwork(path, {{"TrackTitle", "x"}}, std::nullopt, ops);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "failed to replace target file: Read-only file system");
  EXPECT_EQ(read_file(path), src.bytes());
  EXPECT_THAT(folder_names(dir.path()), ElementsAre("a.flac"));
}

}  // namespace
}  // namespace quillmar::metadata_writer::flac
