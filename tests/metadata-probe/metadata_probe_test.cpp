#include "metadata-probe/metadata_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_probe {
namespace {

using namespace quillmar::probe_fixtures;
using quillmar::testing::TempDir;

std::string small_wav() {
  return riff_wave(chunk("fmt ", fmt_data(1, 1, 8000, 8)) + chunk("data", std::string(8000, '\x80')));
}

TEST(MetadataProbe, ErrorTexts) {
  struct Case {
    MetadataError error;
    const char* text;
  };
  const Case cases[] = {
      {MetadataError::InvalidPath(), "path is not valid UTF-8 or contains an interior NUL byte"},
      {MetadataError::MetadataRead("File too small"), "metadata read failed: File too small"},
      {MetadataError::ArtworkRead("Cannot open: x"), "artwork read failed: Cannot open: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST(MetadataProbe, PathToString) {
  EXPECT_EQ(path_to_string("/tmp/caf\xC3\xA9.wav"), "/tmp/caf\xC3\xA9.wav");
  for (const std::string& bad : {std::string("/tmp/\xFF.wav"), std::string("/tmp/a\0b.wav", 13)}) {
    auto text = path_to_string(std::filesystem::path(bad));
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), MetadataError::InvalidPath());
  }
}

TEST(MetadataProbe, InvalidPathIsRefusedBeforeOpening) {
  TempDir dir;
  // The file exists, but its name is not UTF-8.
  auto path = write_fixture(dir, "take\xFF.wav", small_wav());
  auto result = read_metadata(path);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), MetadataError::InvalidPath());
}

TEST(MetadataProbe, ReadMetadataWithoutArtwork) {
  TempDir dir;
  auto path = write_fixture(dir, "take.wav", small_wav());
  auto result = read_metadata(path);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->json,
            "{\"fields\":[[\"FileSize\",\"7.86 KB  (8044 bytes)\"],[\"Index\",\"1\"],[\"AudioFiletype\",\"WAV\"],"
            "[\"Format\",\"PCM (Integer)\"],[\"SampleRate\",\"8000 Hz\"],[\"Channels\",\"1\"],"
            "[\"BitDepth\",\"8 bit\"],[\"[WAV] Byte Rate\",\"8000 B/s (64.0 kbps)\"],"
            "[\"[WAV] Block Align\",\"1 bytes\"],[\"ChannelLayout\",\"Mono\"],[\"Duration\",\"01.000\"],"
            "[\"[WAV] Duration (s)\",\"1.000000\"],[\"TotalFrames\",\"8000\"]]}");
  EXPECT_EQ(result->artwork_data_url, std::nullopt);
  EXPECT_EQ(result->artwork_size, 0u);
}

TEST(MetadataProbe, ReadMetadataWithArtwork) {
  TempDir dir;
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) +
                           std::string(32, '\x11') + "\xFF\xD9";
  std::string apic = std::string("\x00image/jpeg\x00\x03\x00", 14) + jpeg;
  std::string tag = id3_tag(3, id3_text_frame(3, "TIT2", "Cover") + id3_frame(3, "APIC", apic));
  auto path = write_fixture(dir, "cover.wav", riff_wave(chunk("fmt ", fmt_data(1, 1, 8000, 8)) + chunk("id3 ", tag)));
  auto result = read_metadata(path);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_NE(result->json.find("[\"TrackTitle\",\"Cover\"]"), std::string::npos);
  ASSERT_TRUE(result->artwork_data_url.has_value());
  EXPECT_EQ(result->artwork_data_url->rfind("data:image/jpeg;base64,/9j/", 0), 0u);
  EXPECT_EQ(result->artwork_size, jpeg.size());
  auto bytes = read_artwork_bytes(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, jpeg);
}

TEST(MetadataProbe, ReadErrorsCarryTheReaderText) {
  TempDir dir;
  const std::string missing = (dir.path() / "gone.wav").string();
  const std::string ogg = write_fixture(dir, "x.ogg", "OggS" + std::string(20, '\0'));
  struct Case {
    std::string path;
    std::string detail;
  };
  const Case cases[] = {
      {missing, "Cannot open: No such file or directory"},
      {ogg, "Unsupported audio metadata format"},
      {write_fixture(dir, "tiny.wav", "RIFF"), "File too small"},
  };
  for (const auto& c : cases) {
    auto json = read_metadata_json_fast_inner(c.path);
    auto compact = read_metadata_compact_fast_inner(c.path);
    auto fields = read_metadata_fields_fast_inner(c.path);
    ASSERT_FALSE(json.has_value());
    ASSERT_FALSE(compact.has_value());
    ASSERT_FALSE(fields.has_value());
    EXPECT_EQ(json.error(), MetadataError::MetadataRead(c.detail));
    EXPECT_EQ(compact.error(), MetadataError::MetadataRead(c.detail));
    EXPECT_EQ(fields.error(), MetadataError::MetadataRead(c.detail));
  }
  auto result = read_metadata(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "metadata read failed: Cannot open: No such file or directory");
}

TEST(MetadataProbe, CompactTextAndTheFieldListGiveTheSameFields) {
  TempDir dir;
  std::string tag = id3_tag(3, id3_text_frame(3, "TIT2", "Tab\there") + id3_text_frame(3, "TPE1", "back\\slash"));
  auto path = write_fixture(dir, "song.mp3", tag);
  auto compact = read_metadata_compact_fast_inner(path);
  ASSERT_TRUE(compact.has_value());
  const std::string size = probe_reader::file_size_text(tag.size());
  EXPECT_EQ(*compact, "FileSize\t" + size + "\nIndex\t1\nAudioFiletype\tMP3\nTrackTitle\tTab\\there\nArtist\tback\\\\slash\n");
  probe_reader::FieldList expected = {{"FileSize", size}, {"Index", "1"}, {"AudioFiletype", "MP3"},
                                      {"TrackTitle", "Tab\there"}, {"Artist", "back\\slash"}};
  EXPECT_EQ(probe_reader::fields_from_compact(*compact), expected);
  auto fields = read_metadata_fields_fast_inner(path);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(*fields, expected);
  auto json = read_metadata_json_fast_inner(path);
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*json, probe_reader::fields_to_json(expected));
}

TEST(MetadataProbe, ArtworkWrappers) {
  TempDir dir;
  auto bytes = read_artwork_bytes(write_fixture(dir, "plain.wav", small_wav()));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(artwork_data_url(""), std::nullopt);
  EXPECT_EQ(artwork_data_url("GIF89a"), "data:application/octet-stream;base64,R0lGODlh");
}

}  // namespace
}  // namespace quillmar::metadata_probe
