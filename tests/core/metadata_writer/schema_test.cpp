#include "core/metadata_writer/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace quillmar::metadata_writer {
namespace {

TEST(MetadataWriterSchema, TableHas54UniqueKeysInOrder) {
  ASSERT_EQ(schema::FIELDS.size(), 54u);
  std::set<std::string_view> keys;
  for (const auto& f : schema::FIELDS) keys.insert(f.key);
  EXPECT_EQ(keys.size(), 54u);
  EXPECT_EQ(schema::FIELDS.front().key, "Description");
  EXPECT_EQ(schema::FIELDS[4].key, "TrackTitle");
  EXPECT_EQ(schema::FIELDS.back().key, "FXName_tr");
}

struct RowCase {
  std::string_view key;
  std::optional<std::size_t> max_len;
  std::optional<std::string_view> info_id;
  std::optional<std::string_view> id3_frame;
  std::optional<std::string_view> txxx;
  std::optional<std::string_view> vorbis;
  bool ixml_user;
  BextSlot bext_slot;
};

TEST(MetadataWriterSchema, RowsCarryTheirCapsAndNames) {
  const std::vector<RowCase> cases = {
      {"Description", 1000, "ICMT", "TIT3", {}, "DESCRIPTION", true, BextSlot::Description},
      {"BWDescription", 1000, {}, {}, {}, {}, false, BextSlot::Description},
      {"BWOriginator", {}, {}, {}, {}, {}, false, BextSlot::Originator},
      {"BWOriginatorRef", {}, "IARL", {}, {}, {}, false, BextSlot::OriginatorReference},
      {"TrackTitle", 128, "INAM", "TIT2", {}, "TITLE", true, BextSlot::None},
      {"Publisher", 512, "IPUB", "TPUB", {}, "LABEL", true, BextSlot::None},
      {"Category", 62, "IGNR", "TCON", {}, "CATEGORY", true, BextSlot::None},
      {"CatID", 12, {}, {}, "CATID", "CATID", true, BextSlot::None},
      {"Keywords", 255, "IKEY", "TKWD", {}, "KEYWORDS", true, BextSlot::None},
      {"Notes", 255, "ILNG", {}, {}, "NOTES", true, BextSlot::None},
      {"ReleaseDate", 10, "ICRD", "TDRL", {}, "DATE", true, BextSlot::None},
      {"TrackYear", 10, {}, "TDRC", {}, "YEAR", true, BextSlot::None},
      {"Track", 31, "ITRK", "TRCK", {}, "TRACKNUMBER", true, BextSlot::None},
      {"Keywords_tr", 1000, {}, {}, {}, "KEYWORDS_TR", true, BextSlot::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    const FieldSpec* f = schema::find_field(c.key);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->max_len, c.max_len);
    EXPECT_EQ(f->info_id, c.info_id);
    EXPECT_EQ(f->id3_frame, c.id3_frame);
    EXPECT_EQ(f->txxx, c.txxx);
    EXPECT_EQ(f->vorbis, c.vorbis);
    EXPECT_EQ(f->ixml_user, c.ixml_user);
    EXPECT_EQ(f->bext_slot, c.bext_slot);
  }
  // Only the three broadcast-wave rows stay out of the iXML USER block.
  int without_user = 0;
  for (const auto& f : schema::FIELDS) without_user += f.ixml_user ? 0 : 1;
  EXPECT_EQ(without_user, 3);
  const FieldSpec* microphone = schema::find_field("Microphone");
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(microphone->steinberg, "MediaRecordingMethod");
  EXPECT_EQ(microphone->aswg, "micType");
  EXPECT_EQ(microphone->txxx, "MICROPHONE");
  EXPECT_EQ(schema::find_field("CDTitle")->ixml_element, std::nullopt);
  EXPECT_EQ(schema::find_field("BWOriginatorRef")->ixml_bext, "BWF_ORIGINATOR_REFERENCE");
}

TEST(MetadataWriterSchema, FindFieldIsExactAndCaseSensitive) {
  EXPECT_NE(schema::find_field("Description_tr"), nullptr);
  EXPECT_EQ(schema::find_field("description_tr"), nullptr);
  EXPECT_EQ(schema::find_field("Filename"), nullptr);
  EXPECT_EQ(schema::find_field("Rating"), nullptr);
  EXPECT_EQ(schema::find_field("TrackTitle "), nullptr);
}

TEST(MetadataWriterSchema, LengthCapsCutOnCharacterBoundaries) {
  const std::string chinese = "\xE4\xB8\xAD";  // one 3-byte character
  FieldMap fields = {
      {"CatID", "ABCDEFGHIJKLM"},                       // 13 ASCII -> 12
      {"Description", std::string(999, 'a') + chinese},  // 1,002 bytes -> 999
      {"TrackTitle", std::string(127, 'b') + chinese},   // the character straddles 128
      {"BWOriginator", std::string(100, 'o')},           // no cap
      {"Category", std::string(62, 'c')},                // exactly at the cap
      {"NotASchemaKey", std::string(5000, 'x')},
  };
  schema::apply_length_caps(fields);
  EXPECT_EQ(fields["CatID"], "ABCDEFGHIJKL");
  EXPECT_EQ(fields["Description"], std::string(999, 'a'));
  EXPECT_EQ(fields["TrackTitle"], std::string(127, 'b'));
  EXPECT_EQ(fields["BWOriginator"].size(), 100u);
  EXPECT_EQ(fields["Category"].size(), 62u);
  EXPECT_EQ(fields["NotASchemaKey"].size(), 5000u);
}

TEST(MetadataWriterSchema, DisplayNames) {
  const std::vector<std::pair<MetadataFormat, std::string_view>> cases = {
      {MetadataFormat::Wav, "WAV"},   {MetadataFormat::Rf64, "RF64"}, {MetadataFormat::Aiff, "AIFF"},
      {MetadataFormat::Aifc, "AIFC"}, {MetadataFormat::Flac, "FLAC"}, {MetadataFormat::Mp3, "MP3"},
      {MetadataFormat::Mp4, "MP4"},   {MetadataFormat::Unknown, "Unknown"},
  };
  for (const auto& [format, name] : cases) EXPECT_EQ(display_name(format), name);
  EXPECT_EQ(static_cast<int>(MetadataFormat::Flac), 4);
  EXPECT_EQ(static_cast<int>(MetadataFormat::Unknown), 7);
}

TEST(MetadataWriterSchema, ArtworkMimeTypes) {
  auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const std::vector<std::pair<std::string, std::string_view>> cases = {
      {"", "application/octet-stream"},
      {"\xFF\xD8", "application/octet-stream"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"\x89PNG\r\n\x1A", "application/octet-stream"},
      {"GIF87a", "image/gif"},
      {"GIF89a..", "image/gif"},
      {"GIF89", "application/octet-stream"},
      {"RIFF\x10\x01\x01\x01WEBP", "image/webp"},
      {"RIFF\x10\x01\x01\x01WAVE", "application/octet-stream"},
      {"RIFF\x10\x01\x01\x01WEB", "application/octet-stream"},
      {"BM......", "application/octet-stream"},
  };
  for (const auto& [data, mime] : cases) {
    SCOPED_TRACE(data);
    const auto b = bytes(data);
    EXPECT_EQ(artwork_mime_type(b), mime);
  }
  const std::string webp("RIFF\x10\0\0\0WEBP", 12);
  EXPECT_EQ(artwork_mime_type(bytes(webp)), "image/webp");
}

}  // namespace
}  // namespace quillmar::metadata_writer
