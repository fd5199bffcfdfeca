#include "core/metadata_writer/aiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/metadata_writer/id3.h"
#include "metadata-probe/artwork.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer::aiff {
namespace {

namespace fs = std::filesystem;
using namespace quillmar::probe_fixtures;
using quillmar::testing::bytes_of;
using quillmar::testing::decoded_audio_md5;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::text_of;
using quillmar::testing::write_file;
using quillmar::testing::write_sox_tone;

// An IFF chunk; an odd body gets `pad` after it.
std::string iff_chunk(std::string_view id, std::string_view body, char pad = '\0') {
  std::string out = std::string(id) + be32(static_cast<std::uint32_t>(body.size())) + std::string(body);
  if (body.size() % 2 != 0) out += pad;
  return out;
}
// A FORM container with its size computed from `chunks`, or the given wrong one.
std::string form(std::string_view type, std::string_view chunks, std::optional<std::uint32_t> size = std::nullopt) {
  return "FORM" + be32(size.value_or(static_cast<std::uint32_t>(4 + chunks.size()))) + std::string(type) +
         std::string(chunks);
}

const std::string kComm = iff_chunk("COMM", be16(1) + be32(4) + be16(16) + std::string("\x40\x0B\xAC\x44", 4) +
                                                std::string(6, '\0'));
const std::string kSsnd = iff_chunk("SSND", be32(0) + be32(0) + std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
const FieldMap kFields{{"TrackTitle", "Door"}, {"Category", "DOORS"}};

std::string new_tag(const FieldMap& fields, const Artwork& artwork = std::nullopt) {
  auto tag = id3::build_id3v24_body_with_artwork(fields, artwork);
  EXPECT_TRUE(tag.has_value());
  return tag ? text_of(*tag) : std::string();
}

std::string merged_tag(const std::string& old, const FieldMap& fields) {
  auto tag = id3::merge_id3_tag(bytes_of(old), fields, std::nullopt);
  EXPECT_TRUE(tag.has_value());
  return tag ? text_of(*tag) : std::string();
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class AiffWriter : public ::testing::Test {
 protected:
  fs::path make(const std::string& content, const char* name = "take.aif") {
    fs::path path = dir_.path() / name;
    write_file(path, content);
    return path;
  }
  Result<void> write(const fs::path& path, const FieldMap& fields, const Artwork& artwork = std::nullopt) {
    return write_with_artwork(path, fields, MetadataFormat::Aiff, artwork);
  }
  TempDir dir_;
};

TEST_F(AiffWriter, FileWithoutId3GetsTheChunkAfterTheLast) {
  const std::vector<std::uint8_t> image = bytes_of(kPng);
  const Artwork artwork = std::span<const std::uint8_t>(image);
  const FieldMap fields{{"TrackTitle", "Doors"}, {"Category", "DOORS"}};
  const std::string tag = new_tag(fields, artwork);
  ASSERT_EQ(tag.size() % 2, 1u);  // so the pad byte is exercised
  const fs::path path = make(form("AIFF", kComm + kSsnd));

  ASSERT_TRUE(write(path, fields, artwork).has_value());
  const std::string after = read_file(path);
  EXPECT_EQ(after, form("AIFF", kComm + kSsnd + iff_chunk("ID3 ", tag)));
  EXPECT_EQ(after.substr(4, 4), be32(static_cast<std::uint32_t>(4 + kComm.size() + kSsnd.size() + 8 + tag.size() + 1)));
  auto art = artwork::read_artwork(path.string());
  ASSERT_TRUE(art.has_value());
  EXPECT_EQ(*art, kPng);
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.aif"});
}

TEST_F(AiffWriter, ExistingId3ChunkIsReplacedWhereItStandsKeepingForeignFrames) {
  const std::string foreign = id3_frame(4, "COMM", std::string("\x03" "eng\0note", 9));
  const std::string old = id3_tag(4, id3_frame(4, "TIT2", "\x03Old") + foreign + std::string(100, '\0'));
  const std::string tag = merged_tag(old, kFields);
  ASSERT_NE(tag.find(foreign), std::string::npos);

  // In the middle, and as the last chunk.
  for (const auto& [before, after] : {std::pair{kComm + iff_chunk("ID3 ", old) + kSsnd, kComm + iff_chunk("ID3 ", tag) + kSsnd},
                                      std::pair{kComm + kSsnd + iff_chunk("ID3 ", old), kComm + kSsnd + iff_chunk("ID3 ", tag)}}) {
    const fs::path path = make(form("AIFF", before));
    ASSERT_TRUE(write(path, kFields).has_value());
    EXPECT_EQ(read_file(path), form("AIFF", after));
  }
}

TEST_F(AiffWriter, AifcKeepsItsTypeAndEveryChunk) {
  const std::string fver = iff_chunk("FVER", be32(0xA2805140));
  const std::string anno = iff_chunk("ANNO", "odd", 'Z');  // the source's pad byte is not copied
  const fs::path path = make(form("AIFC", fver + kComm + anno + kSsnd), "take.aifc");
  ASSERT_TRUE(write_with_artwork(path, kFields, MetadataFormat::Aifc, std::nullopt).has_value());
  EXPECT_EQ(read_file(path), form("AIFC", fver + kComm + iff_chunk("ANNO", "odd") + kSsnd + iff_chunk("ID3 ", new_tag(kFields))));
}

TEST_F(AiffWriter, WalkGoesByTheFileLength) {
  // A wrong FORM size has no say; bytes too few for a chunk header are left behind.
  const fs::path path = make(form("AIFF", kComm + kSsnd, 9999) + "1234567");
  ASSERT_TRUE(write(path, kFields).has_value());
  EXPECT_EQ(read_file(path), form("AIFF", kComm + kSsnd + iff_chunk("ID3 ", new_tag(kFields))));

  // A header-only file (12 to 19 bytes) gets the ID3 chunk alone.
  const fs::path small = make(form("AIFF", "", 4) + "xyz", "small.aif");
  ASSERT_TRUE(write(small, kFields).has_value());
  EXPECT_EQ(read_file(small), form("AIFF", iff_chunk("ID3 ", new_tag(kFields))));
}

TEST_F(AiffWriter, RefusedFilesStayUntouched) {
  const std::string id3 = iff_chunk("ID3 ", id3_tag(4, id3_frame(4, "TIT2", "\x03T")));
  const std::vector<std::pair<std::string, std::string>> cases{
      {form("AIFF", kComm + id3 + kSsnd + id3), "AIFF contains multiple ID3 chunks; refusing an ambiguous rewrite"},
      {form("AIFF", kComm + kSsnd).substr(0, 12 + kComm.size() + 12), "AIFF chunk SSND extends past end of file"},
      {form("AIFF", kComm + iff_chunk("ID3 ", id3_tag(2, id3_frame(2, "TT2", "\x03T"))) + kSsnd),
       "unsupported ID3v2.2 tag; refusing to overwrite unknown frames"},
      {form("AIFF", kComm + iff_chunk("ID3 ", "junk") + kSsnd), "ID3 tag header is missing"},
      {"FORM\0\0\0\4AIF", "file too small to be AIFF"},
      {"RIFF" + be32(4) + "WAVE", "not an AIFF FORM container"},
      {form("8SVX", kComm), "FORM type is not AIFF/AIFC"},
  };
  for (const auto& [content, error] : cases) {
    const fs::path path = make(content);
    auto written = write(path, kFields);
    ASSERT_FALSE(written.has_value()) << error;
    EXPECT_EQ(written.error(), error);
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.aif"});
  }
  EXPECT_EQ(plan(dir_.path() / "missing.aif").error(), "failed to open AIFF: 找不到该文件或文件夹。");
}

TEST_F(AiffWriter, FormBeyondFourGibIsRefusedBeforeWriting) {
  // A sparse file whose sound chunk leaves no room for the ID3 chunk in a 32-bit FORM size.
  const std::uint32_t huge = 0xFFFFFFF0;
  const std::string head = form("AIFF", kComm + "SSND" + be32(huge), 0xFFFFFFFF);
  const fs::path path = make(head);
  fs::resize_file(path, head.size() + huge);

  auto planned = plan(path);
  ASSERT_TRUE(planned.has_value()) << planned.error();
  ASSERT_EQ(planned->chunks.size(), 2u);
  auto written = write(path, kFields);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "AIFF FORM body would exceed 4 GiB (u32 size field); cannot encode");
  EXPECT_EQ(fs::file_size(path), head.size() + huge);
  std::ifstream in(path, std::ios::binary);
  std::string start(head.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  EXPECT_EQ(start, head);
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.aif"});
}

TEST_F(AiffWriter, RealAiffDecodesToTheSameAudio) {
  const fs::path path = dir_.path() / "tone.aiff";
  ASSERT_EQ(write_sox_tone(path), "");
  const auto md5_before = decoded_audio_md5(path);
  ASSERT_TRUE(md5_before);
  auto before = plan(path);
  ASSERT_TRUE(before.has_value()) << before.error();

  ASSERT_TRUE(write(path, kFields).has_value());
  ASSERT_TRUE(write(path, {{"TrackTitle", "Gate"}}).has_value());  // the second write replaces the chunk

  EXPECT_EQ(decoded_audio_md5(path), md5_before);
  auto after = plan(path);
  ASSERT_TRUE(after.has_value()) << after.error();
  ASSERT_EQ(after->chunks.size(), before->chunks.size());
  for (std::size_t i = 0; i < after->chunks.size(); ++i) {
    EXPECT_EQ(after->chunks[i].id, before->chunks[i].id);
    EXPECT_EQ(after->chunks[i].size, before->chunks[i].size);
  }
  ASSERT_TRUE(after->existing_id3.has_value());
  auto frames = id3::parse_tag_bytes(*after->existing_id3);
  ASSERT_TRUE(frames.has_value());
  const auto has = [&](std::string_view id, const std::string& data) {
    return std::any_of(frames->begin(), frames->end(),
                       [&](const id3::Id3Frame& f) { return f.id_view() == id && text_of(f.data) == data; });
  };
  EXPECT_TRUE(has("TIT2", "\x03Gate"));
  EXPECT_TRUE(has("TCON", "\x03" "DOORS"));  // kept from the first write
  EXPECT_TRUE(has("TXXX", std::string("\x03" "Embedder\0Quillmar", 18)));
  EXPECT_EQ(frames->size(), 3u);
}

}  // namespace
}  // namespace quillmar::metadata_writer::aiff
