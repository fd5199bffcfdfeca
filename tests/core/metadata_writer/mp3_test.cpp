#include "core/metadata_writer/mp3.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/file_handle.h"
#include "core/metadata_writer/atomic.h"
#include "core/runtime/process_utils.h"
#include "metadata-probe/artwork.h"
#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer::mp3 {
namespace {

namespace fs = std::filesystem;
using namespace quillmar::probe_fixtures;
using quillmar::testing::bytes_of;
using quillmar::testing::decoded_audio_md5;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::text_of;
using quillmar::testing::write_file;

// Stand-in audio: an MPEG frame sync, some data and an ID3v1 tag at the end, all kept as is.
std::string audio_bytes() {
  std::string audio = "\xFF\xFB\x90\x64";
  for (int i = 0; i < 3000; ++i) audio += static_cast<char>((i * 37) & 0xFF);
  return audio + "TAG" + std::string(125, 'v');
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_ino;
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string probe_value(const fs::path& path, std::string_view key) {
  auto fields = probe_reader::read_metadata_fields(path.string());
  EXPECT_TRUE(fields.has_value());
  if (!fields) return {};
  for (const auto& [k, v] : *fields) {
    if (k == key) return v;
  }
  return {};
}

// The tag this writer produces for `old_tag` and `fields`.
std::string expected_tag(const std::string& old_tag, const FieldMap& fields, const Artwork& artwork = std::nullopt) {
  auto tag = old_tag.empty() ? build_id3v24_body_with_artwork(fields, artwork) : merge_id3_tag(bytes_of(old_tag), fields, artwork);
  EXPECT_TRUE(tag.has_value());
  return tag ? text_of(*tag) : std::string();
}

const FieldMap kFields{{"TrackTitle", "Door Slam"}, {"Artist", "Ann"}, {"CatID", "DOORWood"}};

class Mp3Writer : public ::testing::Test {
 protected:
  fs::path make(const std::string& content) {
    fs::path path = dir_.path() / "take.mp3";
    write_file(path, content);
    return path;
  }
  TempDir dir_;
  const std::string audio_ = audio_bytes();
};

TEST_F(Mp3Writer, FileWithoutTagGetsOneAtTheStart) {
  const fs::path path = make(audio_);
  ASSERT_TRUE(write_with_artwork(path, kFields, std::nullopt).has_value());
  EXPECT_EQ(read_file(path), expected_tag("", kFields) + audio_);
  EXPECT_EQ(probe_value(path, "TrackTitle"), "Door Slam");
  EXPECT_EQ(probe_value(path, "Artist"), "Ann");
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.mp3"});
}

TEST_F(Mp3Writer, PaddedV23TagIsRewrittenInPlaceAsV24) {
  const std::string frames = id3_frame(3, "TIT2", "\x03Old") + id3_frame(3, "COMM", std::string("\x00" "eng\0hi", 7));
  const std::string old_tag = id3_tag(3, frames + std::string(4096, '\0'));
  const fs::path path = make(old_tag + audio_);
  const ino_t before = inode_of(path);

  ASSERT_TRUE(write_with_artwork(path, kFields, std::nullopt).has_value());
  const std::string after = read_file(path);
  ASSERT_EQ(after.size(), old_tag.size() + audio_.size());
  EXPECT_EQ(inode_of(path), before);
  EXPECT_EQ(after.substr(old_tag.size()), audio_);
  const std::string new_tag = expected_tag(old_tag, kFields);
  EXPECT_EQ(after.substr(0, 3), "ID3");
  EXPECT_EQ(after[3], 4);
  EXPECT_EQ(after.substr(6, 4), synchsafe32(static_cast<std::uint32_t>(old_tag.size() - 10)));
  EXPECT_EQ(after.substr(10, new_tag.size() - 10), new_tag.substr(10));
  EXPECT_EQ(after.substr(new_tag.size(), old_tag.size() - new_tag.size()),
            std::string(old_tag.size() - new_tag.size(), '\0'));
  EXPECT_EQ(probe_value(path, "TrackTitle"), "Door Slam");

  // The frame it does not own is still there.
  auto existing = read_existing_tag(path);
  ASSERT_TRUE(existing.has_value());
  EXPECT_EQ(existing->old_tag_len, old_tag.size());
  EXPECT_TRUE(std::any_of(existing->frames.begin(), existing->frames.end(),
                          [](const Id3Frame& f) { return f.id_view() == "COMM"; }));
}

TEST_F(Mp3Writer, ExactFitIsWrittenInPlaceAndOneByteMoreRebuildsTheFile) {
  const std::string frames = id3_frame(4, "TIT2", "\x03Old");
  const std::string new_tag = expected_tag(id3_tag(4, frames), kFields);
  for (std::size_t old_len : {new_tag.size(), new_tag.size() - 1}) {
    const std::string old_tag = id3_tag(4, frames + std::string(old_len - 10 - frames.size(), '\0'));
    ASSERT_EQ(old_tag.size(), old_len);
    const fs::path path = make(old_tag + audio_);
    const ino_t before = inode_of(path);

    ASSERT_TRUE(write_with_artwork(path, kFields, std::nullopt).has_value());
    EXPECT_EQ(read_file(path), new_tag + audio_) << old_len;
    const bool in_place = old_len == new_tag.size();
    EXPECT_EQ(inode_of(path) == before, in_place) << old_len;
    EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.mp3"});
  }
}

TEST_F(Mp3Writer, TagsItCannotRewriteSafelyLeaveTheFileUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {id3_tag(2, id3_frame(2, "TT2", "\x03T")), "unsupported ID3v2.2 tag; refusing to overwrite unknown frames"},
      {id3_tag(4, id3_frame(4, "TIT2", "\x03T"), 0x80),
       "ID3 tag-level unsynchronisation is not supported for safe write-back"},
      {id3_tag(4, id3_frame(4, "TIT2", "\x03T", 0x0008)),
       "ID3 frame TIT2 uses unsupported compression, encryption, grouping, or unsynchronisation flags"},
      {id3_tag(3, id3_frame(3, "TIT2", "\x03T", 0x0080)),
       "ID3 frame TIT2 uses unsupported compression, encryption, grouping, or unsynchronisation flags"},
      {std::string("ID3\x04\x00\x00", 6) + synchsafe32(1000000), "failed to read ID3 body: unexpected end of file"},
  };
  for (const auto& [tag, error] : cases) {
    const fs::path path = make(tag + audio_);
    auto written = write_with_artwork(path, kFields, std::nullopt);
    ASSERT_FALSE(written.has_value()) << error;
    EXPECT_EQ(written.error(), error);
    EXPECT_EQ(read_file(path), tag + audio_);
    EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.mp3"});
  }
}

TEST_F(Mp3Writer, EmptyTagIsReplacedWhole) {
  const fs::path path = make(id3_tag(4, "") + audio_);
  ASSERT_TRUE(write_with_artwork(path, kFields, std::nullopt).has_value());
  EXPECT_EQ(read_file(path), expected_tag("", kFields) + audio_);
}

TEST_F(Mp3Writer, FooterBelongsToTheOldTag) {
  const std::string frames = id3_frame(4, "TIT2", "\x03Old");
  const std::string new_tag = expected_tag(id3_tag(4, frames), kFields);
  const std::string footer = "3DI" + std::string("\x04\x00\x10", 3);

  // Too small: rebuilt, footer gone.
  const std::string small = id3_tag(4, frames, 0x10);
  const fs::path path = make(small + footer + synchsafe32(static_cast<std::uint32_t>(frames.size())) + audio_);
  ASSERT_TRUE(write_with_artwork(path, kFields, std::nullopt).has_value());
  EXPECT_EQ(read_file(path), new_tag + audio_);

  // Large enough with the footer's 10 bytes: in place, the footer becomes padding.
  const std::string body = frames + std::string(new_tag.size() - 20 - frames.size(), '\0');
  const std::string fitting = id3_tag(4, body, 0x10) + footer + synchsafe32(static_cast<std::uint32_t>(body.size()));
  ASSERT_EQ(fitting.size(), new_tag.size());
  const fs::path path2 = make(fitting + audio_);
  const ino_t before = inode_of(path2);
  ASSERT_TRUE(write_with_artwork(path2, kFields, std::nullopt).has_value());
  EXPECT_EQ(inode_of(path2), before);
  EXPECT_EQ(read_file(path2), new_tag + audio_);
}

TEST_F(Mp3Writer, FailedInPlaceWriteFallsBackToTheRebuild) {
  const std::string old_tag = id3_tag(4, id3_frame(4, "TIT2", "\x03Old") + std::string(2048, '\0'));
  const fs::path path = make(old_tag + audio_);
  Mp3WriteSteps steps = default_mp3_steps();
  steps.in_place = [](const fs::path& target, const atomic::SourceStamp&, std::span<const std::uint8_t>,
                      std::uint64_t) -> Result<void> {
    // Half a tag reaches the file before the write fails.
    std::string content = read_file(target);
    content.replace(0, 40, std::string(40, '\xAA'));
    write_file(target, content);
    return err("failed to write new ID3v2 tag: No space left on device");
  };

  ASSERT_TRUE(write_with_steps(path, kFields, std::nullopt, steps).has_value());
  EXPECT_EQ(read_file(path), expected_tag(old_tag, kFields) + audio_);
  EXPECT_EQ(probe_value(path, "TrackTitle"), "Door Slam");
}

TEST_F(Mp3Writer, FailedRebuildLeavesTheOriginalAndNoTemporaryFile) {
  const std::string original = id3_tag(4, id3_frame(4, "TIT2", "\x03Old")) + audio_;
  const fs::path path = make(original);
  Mp3WriteSteps steps = default_mp3_steps();
  steps.replace = [](const fs::path& target, const atomic::SourceStamp& read, std::span<const std::uint8_t> tag,
                     std::uint64_t old_len) {
    return atomic::write_temporary_output(target, read, [&](int output) -> Result<void> {
      if (auto built = rebuild_mp3(target, output, tag, old_len); !built) return built;
      return err("failed to flush MP3: No space left on device");
    });
  };

  auto written = write_with_steps(path, kFields, std::nullopt, steps);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "failed to flush MP3: No space left on device");
  EXPECT_EQ(read_file(path), original);
  EXPECT_EQ(folder_entries(dir_.path()), std::vector<std::string>{"take.mp3"});
}

TEST_F(Mp3Writer, StepErrors) {
  const fs::path missing = dir_.path() / "missing.mp3";
  EXPECT_EQ(read_existing_tag(missing).error(), "failed to open MP3: 找不到该文件或文件夹。");
  const std::vector<std::uint8_t> tag = bytes_of(expected_tag("", kFields));
  const fs::path path = make(audio_);
  UniqueFd read_only(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(rebuild_mp3(missing, read_only.get(), tag, 0).error(),
            "failed to open source MP3: 找不到该文件或文件夹。");
  EXPECT_EQ(rebuild_mp3(path, read_only.get(), tag, 0).error(), "failed to flush MP3: Bad file descriptor");
  const atomic::SourceStamp read = atomic::stamp_of(path).value();
  EXPECT_EQ(in_place_overwrite(path, read, tag, tag.size() - 1).error(), "ID3 tag does not fit existing slot");
  EXPECT_EQ(read_file(path), audio_);
}

// The slot was measured in the file as read; an edit by another program since then (here
// a longer tag written in front) would move the audio under the new tag.
TEST_F(Mp3Writer, InPlaceWriteLeavesAFileChangedSinceItWasRead) {
  const std::string old_tag = id3_tag(4, id3_frame(4, "TIT2", "\x03Old") + std::string(2048, '\0'));
  const fs::path path = make(old_tag + audio_);
  const atomic::SourceStamp read = atomic::stamp_of(path).value();
  const std::string edited = id3_tag(4, id3_frame(4, "TIT2", "\x03" "Edited elsewhere") + std::string(4096, '\0')) + audio_;
  write_file(path, edited);

  const std::vector<std::uint8_t> tag = bytes_of(expected_tag("", kFields));
  auto written = in_place_overwrite(path, read, tag, old_tag.size());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), atomic::FILE_CHANGED_DURING_WRITE);
  EXPECT_EQ(read_file(path), edited);
}

TEST_F(Mp3Writer, RealMp3KeepsItsAudioAndReadsBackTheNewValues) {
  const fs::path path = dir_.path() / "tone.mp3";
  auto made = process_utils::run_command(process_utils::Command("ffmpeg").args(
      {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3", "-c:a",
       "libmp3lame", "-b:a", "64k", "-metadata", "title=Old", "-y", path.string()}));
  ASSERT_TRUE(made.has_value() && made->exit_code == 0) << (made ? made->stderr_text : made.error());
  const auto md5_before = decoded_audio_md5(path);
  ASSERT_TRUE(md5_before);
  auto before = read_existing_tag(path);
  ASSERT_TRUE(before.has_value()) << before.error();
  ASSERT_GT(before->old_tag_len, 0u);
  const std::string original = read_file(path);
  const std::string audio = original.substr(before->old_tag_len);

  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  const std::vector<std::uint8_t> image = bytes_of(png);
  ASSERT_TRUE(write_with_artwork(path, kFields, std::span<const std::uint8_t>(image)).has_value());

  auto after = read_existing_tag(path);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(read_file(path).substr(after->old_tag_len), audio);
  EXPECT_EQ(decoded_audio_md5(path), md5_before);
  EXPECT_EQ(probe_value(path, "TrackTitle"), "Door Slam");
  EXPECT_EQ(probe_value(path, "Artist"), "Ann");
  auto art = artwork::read_artwork(path.string());
  ASSERT_TRUE(art.has_value());
  EXPECT_EQ(*art, png);
  const auto txxx = std::count_if(after->frames.begin(), after->frames.end(), [](const Id3Frame& f) {
    return f.id_view() == "TXXX" && text_of(f.data) == std::string("\x03" "Embedder\0Quillmar", 18);
  });
  EXPECT_EQ(txxx, 1);
}

}  // namespace
}  // namespace quillmar::metadata_writer::mp3
