#include "core/metadata_writer/dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/metadata_writer/aiff.h"
#include "core/metadata_writer/atomic.h"
#include "core/metadata_writer/flac.h"
#include "core/metadata_writer/mp3.h"
#include "core/metadata_writer/wav.h"
#include "tests/core/metadata_writer/wav_support.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/audio_tools.h"
#include "tests/support/test_env.h"

namespace quillmar::metadata_writer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using quillmar::testing::read_file;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;
namespace fs = std::filesystem;

// Another program edits the file while its metadata is being rewritten: every writer
// notices just before the replacement, fails with the retry text, keeps the edit and
// leaves no temporary file.
TEST(MetadataWriterDispatch, EveryWriterKeepsAnEditMadeDuringTheWrite) {
  using Write = std::function<Result<void>(const fs::path&, const atomic::ReplaceOps&)>;
  const FieldMap fields = {{"TrackTitle", "Door Slam"}};
  struct Case {
    std::string name;
    Write write;
  };
  const Case cases[] = {
      {"a.wav",
       [&](const fs::path& path, const atomic::ReplaceOps& ops) {
         return wav::write_with_artwork(path, fields, MetadataFormat::Wav, std::nullopt, ops);
       }},
      {"a.aiff",
       [&](const fs::path& path, const atomic::ReplaceOps& ops) {
         return aiff::write_with_artwork(path, fields, MetadataFormat::Aiff, std::nullopt, ops);
       }},
      {"a.flac",
       [&](const fs::path& path, const atomic::ReplaceOps& ops) {
         return flac::write_with_artwork(path, fields, std::nullopt, ops);
       }},
      {"a.mp3",
       [&](const fs::path& path, const atomic::ReplaceOps& ops) {
         mp3::Mp3WriteSteps steps = mp3::default_mp3_steps();
         steps.replace = [&](const fs::path& target, const atomic::SourceStamp& read,
                             std::span<const std::uint8_t> tag, std::uint64_t old_len) {
           return atomic::write_temporary_output(
               target, read, [&](int output) { return mp3::rebuild_mp3(target, output, tag, old_len); }, ops);
         };
         return mp3::write_with_steps(path, fields, std::nullopt, steps);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / c.name;
    if (c.name.ends_with(".mp3")) {
      write_file(path, std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0'));
    } else {
      ASSERT_EQ(quillmar::testing::write_sox_tone(path), "");
    }
    const std::string edited = read_file(path) + "edited elsewhere";
    atomic::ReplaceOps ops = atomic::system_replace_ops();
    ops.before_replace = [&](const fs::path&) { write_file(path, edited); };

    auto written = c.write(path, ops);

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), atomic::FILE_CHANGED_DURING_WRITE);
    EXPECT_EQ(read_file(path), edited);
    EXPECT_THAT(wav_test::folder_names(dir.path()), ElementsAre(c.name));
  }
}

struct DetectCase {
  std::string name;
  std::string bytes;
  std::optional<MetadataFormat> expected;  // none: refused
};

TEST(MetadataWriterDispatch, DetectFormatBySignatureThenExtension) {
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

TEST(MetadataWriterDispatch, DetectFormatReportsOpenAndReadFailures) {
  TempDir dir;
  auto missing = detect_format(dir.path() / "missing.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "failed to open file: 找不到该文件或文件夹。");
  auto folder = detect_format(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "failed to read file header: Is a directory");
}

TEST(MetadataWriterDispatch, Mp4IsRefused) {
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

TEST(MetadataWriterDispatch, NothingToWriteIsSaidBeforeTheFileIsOpened) {
  Recorder rec;
  auto r = write_all_metadata_with_steps("/no/such/file.wav", "", {}, std::nullopt, rec.steps());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->nothing_to_write);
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

// A FLAC whose comments already say what the library holds is not rewritten (a rewrite would
// only add the program's stamp); one field that differs is written.
TEST(MetadataWriterDispatch, AFlacThatAlreadyHoldsTheFieldsIsLeftByteForByte) {
  auto comments = [](const std::vector<std::string>& entries) {
    std::string body = std::string("\x06\0\0\0", 4) + "vendor";
    body += static_cast<char>(entries.size()) + std::string(3, '\0');
    for (const std::string& e : entries) body += static_cast<char>(e.size()) + std::string(3, '\0') + e;
    // The block's header: its type, then its length in 24 bits (a short body here).
    return std::string{'\x04', '\0', '\0', static_cast<char>(body.size())} + body;
  };
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // the file's comments
    FieldMap fields;
    bool written;
  };
  const Case cases[] = {
      {"the same title", {"TITLE=Door"}, {{"TrackTitle", "Door"}}, false},
      {"in another case, stamped", {"title=Door", "EMBEDDER=Quillmar"}, {{"TrackTitle", "Door"}}, false},
      {"another title", {"TITLE=Gate"}, {{"TrackTitle", "Door"}}, true},
      {"a field the file lacks", {"TITLE=Door"}, {{"TrackTitle", "Door"}, {"Description", "Creak"}}, true},
  };
  auto no_snapshot = [](const fs::path&, std::string_view, MetadataFormat) {
    return Result<std::vector<std::string>>(std::vector<std::string>{});
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "a.flac";
    std::string block = comments(c.entries);
    block[0] = static_cast<char>(0x84);  // the last metadata block
    const std::string bytes = "fLaC" + std::string("\0\0\0\x22", 4) + std::string(34, '\x01') + block + "\xFF\xF8";
    write_file(path, bytes);
    auto r = write_all_metadata_with_artwork(path, "", c.fields, std::nullopt, no_snapshot);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->nothing_to_write, !c.written);
    EXPECT_EQ(read_file(path) != bytes, c.written);
  }
}

// A description edited and written is what other tools read, and the old text is nowhere in
// the file: the WAV's iXML copy of its bext chunk, the MP3's comment frame beside TIT3.
TEST(MetadataWriterDispatch, OtherToolsReadTheNewDescriptionAndTheOldIsGone) {
  struct Tool {
    const char* program;
    const char* version;
    std::vector<std::string> args;
  };
  const Tool tools[] = {
      {"ffprobe", "-version", {"-v", "error", "-show_entries", "format_tags:stream_tags", "-of", "default=nw=1"}},
      {"mediainfo", "--Version", {}},
      {"exiftool", "-ver", {"-a", "-s"}}};
  for (const Tool& tool : tools) {
    auto there = quillmar::testing::run_tool(tool.program, {tool.version});
    if (!there || there->exit_code != 0) GTEST_SKIP() << tool.program << " is not installed (scripts/setup.sh installs it)";
  }
  struct Case {
    const char* name;
    std::vector<std::string> encode;  // ffmpeg's output arguments; the old text is in its tags
    FieldMap first, second;           // the fields written before the edit, and after it
  };
  const Case cases[] = {
      {"the.wav", {"-c:a", "pcm_s16le"}, {{"BWDescription", "Old words"}},
       {{"BWDescription", "Old words"}, {"Description", "New words"}}},
      {"the.flac", {"-c:a", "flac"}, {{"Description", "Old words"}}, {{"Description", "New words"}}},
      {"the.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"}, {{"Description", "Old words"}},
       {{"Description", "New words"}}},
  };
  auto no_snapshot = [](const std::filesystem::path&, std::string_view, MetadataFormat) {
    return Result<std::vector<std::string>>(std::vector<std::string>{});
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / c.name;
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=0.3"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    args.push_back(path.string());
    auto made = quillmar::testing::run_tool("ffmpeg", args);
    if (!made || made->exit_code != 0) GTEST_SKIP() << "ffmpeg could not make " << c.name;
    if (path.extension() == ".mp3") {
      // The comment another tagger left: the frame other tools show.
      const std::string tag = probe_fixtures::id3_tag(3, probe_fixtures::id3_frame(3, "COMM", std::string("\0eng\0Old words", 14)));
      quillmar::testing::write_file(path, tag + quillmar::testing::read_file(path));
    }
    for (const FieldMap* fields : {&c.first, &c.second}) {
      auto written = write_all_metadata_with_artwork(path, "", *fields, std::nullopt, no_snapshot);
      ASSERT_TRUE(written.has_value()) << written.error();
    }
    EXPECT_THAT(quillmar::testing::read_file(path), Not(HasSubstr("Old words")));
    for (const Tool& tool : tools) {
      std::vector<std::string> tool_args = tool.args;
      tool_args.push_back(path.string());
      auto read = quillmar::testing::run_tool(tool.program, tool_args);
      ASSERT_TRUE(read.has_value()) << tool.program;
      EXPECT_THAT(read->stdout_text, HasSubstr("New words")) << tool.program;
      EXPECT_THAT(read->stdout_text, Not(HasSubstr("Old words"))) << tool.program;
    }
  }
}

}  // namespace
}  // namespace quillmar::metadata_writer
