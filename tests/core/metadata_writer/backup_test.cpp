#include "core/metadata_writer/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "metadata-probe/chunk_limits.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer::backup {

void PrintTo(const SnapshotEntry& entry, std::ostream* out) {
  *out << entry.chunk_id << ":" << ::testing::PrintToString(entry.bytes);
}

namespace {

namespace fs = std::filesystem;
using namespace probe_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Entries = std::vector<SnapshotEntry>;

class MetadataBackupTest : public testing::LibraryTest {
 protected:
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = home() / "files" / name;
    testing::write_file(path, bytes);
    return path;
  }

  // (asset_path, chunk_id, chunk_data) of every stored row, by id.
  std::vector<std::string> rows() {
    return LibraryTest::rows(
        "SELECT asset_path || '|' || chunk_id || '|' || CAST(chunk_data AS TEXT) FROM asset_metadata_backups ORDER BY id");
  }
};

const std::string FMT = chunk("fmt ", fmt_data(1, 1, 48000, 16));

TEST_F(MetadataBackupTest, WavKeepsOwnedChunksInFileOrderWithStoredHeaders) {
  const std::string bext = chunk("bext", "desc!");  // odd: the pad byte is not stored
  fs::path path = write("a.wav", riff_wave(FMT + bext + chunk("iXML", "<BWFXML/>") + chunk("LIST", "adtlxxxx") +
                                           chunk("LIST", "INFOINAM") + chunk("data", "abcd") +
                                           chunk("ID3 ", "ID3tag")));
  auto entries = collect_wav_chunks(path);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (Entries{{"bext", bext.substr(0, 13)},
                               {"iXML", "iXML" + le32(9) + "<BWFXML/>"},
                               {"LIST", "LIST" + le32(8) + "INFOINAM"},
                               {"id3 ", "ID3 " + le32(6) + "ID3tag"}}));

  auto stored = snapshot_chunks_for_backup(path, "lib/a.wav", MetadataFormat::Wav, db());
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_THAT(*stored, ElementsAre("bext", "iXML", "LIST", "id3 "));
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(MetadataBackupTest, TruncatedChunkEndsTheWalkKeepingEarlierChunks) {
  fs::path path = write("t.wav", riff_wave(FMT + chunk("bext", "ab") + chunk_raw("iXML", 500, "<short")));
  auto entries = collect_wav_chunks(path);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].chunk_id, "bext");
}

TEST_F(MetadataBackupTest, Rf64UsesDs64SizesSoChunksAfterTheAudioAreKept) {
  const std::string audio(6, 'x');
  const std::string tail = chunk("iXML", "<BWFXML/>");
  fs::path path = write("r.wav", rf64_wave(chunk("ds64", ds64_data(0, audio.size(), 3)) + FMT +
                                           chunk_raw("data", 0xFFFFFFFFu, audio) + tail));
  auto entries = collect_wav_chunks(path);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (Entries{{"iXML", tail.substr(0, 17)}}));  // no pad byte
}

TEST_F(MetadataBackupTest, ChunksBeyondTheReaderLimitsAreRefused) {
  fs::path big = write("big.wav", riff_wave(FMT + chunk("bext", std::string(probe_reader::kWavMetadataChunkLimit + 2, 'b'))));
  auto entries = collect_wav_chunks(big);
  ASSERT_FALSE(entries);
  EXPECT_THAT(entries.error(), HasSubstr("exceeds the metadata backup limit of 1048576 bytes"));
  // A large non-INFO list is not metadata the write replaces: skipped, not refused.
  fs::path adtl = write("adtl.wav", riff_wave(FMT + chunk("LIST", "adtl" + std::string(probe_reader::kWavMetadataChunkLimit, 'a'))));
  auto skipped = collect_wav_chunks(adtl);
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_TRUE(skipped->empty());
}

TEST_F(MetadataBackupTest, OtherContainers) {
  const std::string id3 = chunk("ID3 ", "tag");
  std::string aiff_chunks = "COMM" + be32(2) + "cc" + "NAME" + be32(1) + "n" + std::string(1, '\0') + "ID3 " +
                            be32(3) + "tag" + std::string(1, '\0');
  fs::path aiff = write("a.aiff", "FORM" + be32(static_cast<uint32_t>(4 + aiff_chunks.size())) + "AIFF" + aiff_chunks);
  auto aiff_entries = collect_chunks(aiff, MetadataFormat::Aiff);
  ASSERT_TRUE(aiff_entries) << aiff_entries.error();
  EXPECT_EQ(*aiff_entries, (Entries{{"ID3 ", "ID3 " + be32(3) + "tag"}}));

  const std::string vorbis = flac_block(4, "vendor");
  fs::path flac = write("a.flac", "fLaC" + flac_block(0, flac_streaminfo_data(48000, 1, 16, 0)) + vorbis +
                                      flac_block(6, "picture", true) + "frames");
  auto flac_entries = collect_chunks(flac, MetadataFormat::Flac);
  ASSERT_TRUE(flac_entries) << flac_entries.error();
  EXPECT_EQ(*flac_entries, (Entries{{"VORBIS_COMMENT", vorbis}}));
  fs::path id3_flac = write("b.flac", id3_tag(4, "") + "fLaC" + vorbis);
  EXPECT_TRUE(collect_chunks(id3_flac, MetadataFormat::Flac)->empty());

  const std::string tag = "ID3" + std::string("\x03\x00\x00", 3) + synchsafe32(4086) + std::string(4086, 'z');
  fs::path mp3 = write("a.mp3", tag + "\xFF\xFB audio");
  auto mp3_entries = collect_chunks(mp3, MetadataFormat::Mp3);
  ASSERT_TRUE(mp3_entries) << mp3_entries.error();
  ASSERT_EQ(mp3_entries->size(), 1u);
  EXPECT_EQ((*mp3_entries)[0].chunk_id, "ID3v2");
  EXPECT_EQ((*mp3_entries)[0].bytes.size(), 4096u);
  EXPECT_TRUE(collect_chunks(write("b.mp3", "\xFF\xFB audio"), MetadataFormat::Mp3)->empty());
  EXPECT_TRUE(collect_chunks(mp3, MetadataFormat::Mp4)->empty());
}

TEST_F(MetadataBackupTest, FourWritesLeaveTheThreeNewestAndBlankPathUsesTheFile) {
  fs::path path = write("k.wav", riff_wave(FMT + chunk("bext", "v0") + chunk("data", "ab")));
  for (char v = '1'; v <= '4'; ++v) {
    testing::write_file(path, riff_wave(FMT + chunk("bext", std::string("v") + v) + chunk("data", "ab")));
    ASSERT_TRUE(snapshot_chunks_for_backup(path, "key", MetadataFormat::Wav, db()));
  }
  ASSERT_TRUE(snapshot_chunks_for_backup(path, "  ", MetadataFormat::Wav, db()));
  const std::string header = "bext" + le32(2);
  EXPECT_THAT(rows(), ElementsAre("key|bext|" + header + "v2", "key|bext|" + header + "v3",
                                  "key|bext|" + header + "v4", path.string() + "|bext|" + header + "v4"));
}

TEST_F(MetadataBackupTest, MissingFileIsAnOpenError) {
  auto entries = collect_wav_chunks(home() / "nope.wav");
  ASSERT_FALSE(entries);
  EXPECT_THAT(entries.error(), ::testing::StartsWith("failed to open WAV: "));
}

}  // namespace
}  // namespace quillmar::metadata_writer::backup
