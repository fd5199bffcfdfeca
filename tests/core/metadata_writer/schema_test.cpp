#include "core/metadata_writer/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace quillmar::metadata_writer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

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

struct DetectCase {
  std::string name;
  std::string bytes;
  std::optional<MetadataFormat> expected;  // none: refused
};

TEST(MetadataWriterSchema, DetectFormatBySignatureThenExtension) {
  const std::string riff_avi = std::string("RIFF\x10\0\0\0AVI LIST", 16);
  const std::string form_8svx = std::string("FORM\x10\0\0\0" "8SVXVHDR", 16);
  const std::vector<DetectCase> cases = {
      {"a.flac", "fLaC\0\0\0\x22", MetadataFormat::Flac},
      {"a.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), MetadataFormat::Wav},
      {"a.wav", std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), MetadataFormat::Rf64},
      {"a.aif", std::string("FORM\x10\0\0\0AIFFCOMM", 16), MetadataFormat::Aiff},
      {"a.aifc", std::string("FORM\x10\0\0\0AIFCFVER", 16), MetadataFormat::Aifc},
      {"a.wav", std::string("ID3\x04\0\0\0\0\0\0", 10), MetadataFormat::Mp3},
      {"a.bin", "ID3", MetadataFormat::Mp3},
      {"a.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12), MetadataFormat::Mp4},
      {"a.avi", riff_avi, std::nullopt},
      {"a.MP3", riff_avi, MetadataFormat::Mp3},
      {"a.aiff", form_8svx, std::nullopt},
      {"a.Mp3", form_8svx, MetadataFormat::Mp3},
      {"frames.mp3", std::string("\xFF\xFB\x90\x64", 4), MetadataFormat::Mp3},
      {"empty.mp3", "", MetadataFormat::Mp3},
      {"empty.wav", "", std::nullopt},
      {".mp3", "xx", std::nullopt},  // a hidden name, not an extension
      {"short.wav", "RIFF", std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.bytes.substr(0, 4));
    const auto path = dir.path() / c.name;
    write_file(path, c.bytes);
    auto format = detect_format(path);
    if (c.expected) {
      ASSERT_TRUE(format.has_value()) << format.error();
      EXPECT_EQ(*format, *c.expected);
    } else {
      ASSERT_FALSE(format.has_value());
      EXPECT_EQ(format.error(), "unsupported format for metadata write: " + path.string());
    }
  }
}

TEST(MetadataWriterSchema, DetectFormatReportsOpenAndReadFailures) {
  TempDir dir;
  auto missing = detect_format(dir.path() / "missing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to open file: No such file or directory");
  auto folder = detect_format(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "failed to read file header: Is a directory");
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

TEST(MetadataWriterSchema, Mp4IsRefused) {
  auto r = mp4::write("/nowhere/a.m4a", {{"TrackTitle", "x"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(),
            "M4A/MP4 metadata write is not supported in this version. Convert to WAV or AIFF to persist metadata.");
}

// Steps that record what the dispatch asked for.
struct Recorder {
  std::vector<std::string> calls;
  Result<std::vector<std::string>> snapshot_answer = std::vector<std::string>{"VORBIS_COMMENT"};
  Result<void> writer_answer = ok();
  std::string append_on_write = "++";

  WriterSteps steps() {
    WriterSteps s;
    s.snapshot = [this](const std::filesystem::path&, std::string_view stored, MetadataFormat format) {
      calls.push_back("snapshot " + std::string(stored) + " " + std::string(display_name(format)));
      return snapshot_answer;
    };
    auto touch = [this](const std::filesystem::path& path, const std::string& call) -> Result<void> {
      calls.push_back(call);
      if (!writer_answer) return writer_answer;
      quillmar::testing::write_file(path, quillmar::testing::read_file(path) + append_on_write);
      return ok();
    };
    s.wav = [=](const std::filesystem::path& p, const FieldMap&, MetadataFormat f, const Artwork&) {
      return touch(p, "wav " + std::string(display_name(f)));
    };
    s.aiff = [=](const std::filesystem::path& p, const FieldMap&, MetadataFormat f, const Artwork&) {
      return touch(p, "aiff " + std::string(display_name(f)));
    };
    s.flac = [=](const std::filesystem::path& p, const FieldMap&, const Artwork&) { return touch(p, "flac"); };
    s.mp3 = [=](const std::filesystem::path& p, const FieldMap&, const Artwork&) { return touch(p, "mp3"); };
    s.mp4 = [this](const std::filesystem::path& p, const FieldMap& f) {
      calls.push_back("mp4");
      return mp4::write(p, f);
    };
    return s;
  }
};

TEST(MetadataWriterDispatch, RoutesEachFormatToItsWriter) {
  const std::vector<std::tuple<std::string, std::string, std::string, MetadataFormat>> cases = {
      {"a.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "wav WAV", MetadataFormat::Wav},
      {"a.wav", std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), "wav RF64", MetadataFormat::Rf64},
      {"a.aif", std::string("FORM\x10\0\0\0AIFFCOMM", 16), "aiff AIFF", MetadataFormat::Aiff},
      {"a.aifc", std::string("FORM\x10\0\0\0AIFCFVER", 16), "aiff AIFC", MetadataFormat::Aifc},
      {"a.flac", std::string("fLaC\0\0\0\x22", 8), "flac", MetadataFormat::Flac},
      {"a.wav", std::string("ID3\x04\0\0\0\0\0\0", 10), "mp3", MetadataFormat::Mp3},
      {"b.MP3", std::string("\xFF\xFB\x90\x64", 4), "mp3", MetadataFormat::Mp3},
  };
  TempDir dir;
  for (const auto& [name, bytes, writer, format] : cases) {
    SCOPED_TRACE(name + " " + writer);
    const auto path = dir.path() / name;
    write_file(path, bytes);
    Recorder rec;
    auto report = write_all_metadata_with_steps(path, "/lib/" + name, {{"TrackTitle", "t"}}, std::nullopt, rec.steps());
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_THAT(rec.calls, ElementsAre("snapshot /lib/" + name + " " + std::string(display_name(format)), writer));
    EXPECT_EQ(report->format, format);
    EXPECT_THAT(report->backed_up, ElementsAre("VORBIS_COMMENT"));
    EXPECT_EQ(report->bytes_before, bytes.size());
    EXPECT_EQ(report->bytes_after, bytes.size() + 2);
  }
}

TEST(MetadataWriterDispatch, NothingToWriteIsRefusedBeforeTheFileIsOpened) {
  Recorder rec;
  auto r = write_all_metadata_with_steps("/no/such/file.wav", "", {}, std::nullopt, rec.steps());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no writable metadata or artwork (nothing to write)");
  EXPECT_TRUE(rec.calls.empty());
}

TEST(MetadataWriterDispatch, ArtworkAloneIsWritten) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  write_file(path, std::string("fLaC\0\0\0\x22", 8));
  const std::vector<std::uint8_t> art = {0xFF, 0xD8, 0xFF};
  Recorder rec;
  auto r = write_all_metadata_with_steps(path, "a", {}, std::span<const std::uint8_t>(art), rec.steps());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(rec.calls, ElementsAre("snapshot a FLAC", "flac"));
}

TEST(MetadataWriterDispatch, ErrorsOfEachStepComeBackUnchanged) {
  TempDir dir;
  const auto wav = dir.path() / "a.wav";
  const std::string wav_bytes("RIFF\x24\0\0\0WAVEfmt ", 16);
  write_file(wav, wav_bytes);
  const FieldMap fields = {{"TrackTitle", "t"}};

  {  // detection fails: no snapshot, no writer
    Recorder rec;
    auto r = write_all_metadata_with_steps(dir.path() / "missing.wav", "", fields, std::nullopt, rec.steps());
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("failed to open file: "));
    EXPECT_TRUE(rec.calls.empty());
  }
  {  // snapshot fails: the writer never runs
    Recorder rec;
    rec.snapshot_answer = err("failed to insert metadata backup: disk I/O error");
    auto r = write_all_metadata_with_steps(wav, "", fields, std::nullopt, rec.steps());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "failed to insert metadata backup: disk I/O error");
    EXPECT_THAT(rec.calls, ElementsAre("snapshot  WAV"));
  }
  {  // the writer fails
    Recorder rec;
    rec.writer_answer = err("failed to replace target file: Permission denied");
    auto r = write_all_metadata_with_steps(wav, "", fields, std::nullopt, rec.steps());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "failed to replace target file: Permission denied");
  }
  EXPECT_EQ(quillmar::testing::read_file(wav), wav_bytes);

  {  // MP4 runs the snapshot, then is refused
    const auto m4a = dir.path() / "a.m4a";
    write_file(m4a, std::string("\0\0\0\x20" "ftypM4A ", 12));
    Recorder rec;
    auto r = write_all_metadata_with_steps(m4a, "", fields, std::nullopt, rec.steps());
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error(), HasSubstr("M4A/MP4 metadata write is not supported"));
    EXPECT_THAT(rec.calls, ElementsAre("snapshot  MP4", "mp4"));
  }
}

TEST(MetadataWriterDispatch, RealFlacWriterRunsAfterTheSnapshot) {
  TempDir dir;
  const auto path = dir.path() / "a.flac";
  // A stream with a single STREAMINFO block and two bytes of "audio".
  std::string bytes = "fLaC";
  bytes += std::string("\x80\0\0\x22", 4) + std::string(34, '\x01') + "\xFF\xF8";
  write_file(path, bytes);
  std::vector<std::string> snapshots;
  auto snapshot = [&](const std::filesystem::path&, std::string_view, MetadataFormat format) {
    snapshots.emplace_back(display_name(format));
    return Result<std::vector<std::string>>(std::vector<std::string>{"VORBIS_COMMENT"});
  };
  auto r = write_all_metadata_with_artwork(path, "", {{"TrackTitle", "Door"}}, std::nullopt, snapshot);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_THAT(snapshots, ElementsAre("FLAC"));
  EXPECT_THAT(r->backed_up, ElementsAre("VORBIS_COMMENT"));
  EXPECT_EQ(r->bytes_before, bytes.size());
  EXPECT_GT(r->bytes_after, r->bytes_before);
  EXPECT_THAT(quillmar::testing::read_file(path), HasSubstr("TITLE=Door"));
}

}  // namespace
}  // namespace quillmar::metadata_writer
