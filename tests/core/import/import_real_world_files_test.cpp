// An import of the files real tools write, the slightly broken ones included: every
// playable file becomes an asset with its technical fields and tags, every file without
// audio a failure that names its own cause.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/import/import_run.h"
#include "core/metadata_writer/aiff.h"
#include "core/metadata_writer/schema.h"
#include "core/runtime/process_utils.h"
#include "core/sqlite/sqlite.h"
#include "metadata-probe/metadata_probe.h"
#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/import_library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
namespace pf = probe_fixtures;
using quillmar::testing::read_file;
using quillmar::testing::write_file;

// What ffmpeg makes from half a second of a tone, by the arguments after the input.
bool ffmpeg(const std::vector<std::string>& output_args, const std::string& input = "sine=frequency=440:duration=0.5") {
  std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", input};
  args.insert(args.end(), output_args.begin(), output_args.end());
  auto made = process_utils::run_command(process_utils::Command("ffmpeg").args(args));
  return made && made->exit_code == 0;
}

std::string broadcast_chunks(const std::string& description) {
  std::string bext = pf::padded(description, 256) + std::string(602 - 256, '\0');
  return pf::chunk("fmt ", pf::fmt_data(1, 2, 48000, 16)) + pf::chunk("bext", bext);
}

class ImportRealWorldFilesTest : public quillmar::testing::ImportLibraryTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ImportLibraryTest::SetUp());
    root_ = base_ / "Field";
    fs::create_directories(root_);
    auto at = [&](const char* name) { return (root_ / name).string(); };
    const std::string audio48k(48000 * 4 / 2, '\0');  // half a second of 16-bit stereo at 48 kHz

    // MP3 and AAC as encoders write them.
    ASSERT_TRUE(ffmpeg({"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "5", "-y", at("vbr.mp3")}));
    ASSERT_TRUE(ffmpeg({"-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-q:a", "5", "-write_xing", "0", "-y",
                        at("vbr_without_xing.mp3")}));
    ASSERT_TRUE(ffmpeg({"-ar", "48000", "-ac", "2", "-c:a", "aac", "-f", "adts", "-y", at("tone.aac")}));
    ASSERT_TRUE(ffmpeg({"-ar", "48000", "-ac", "2", "-c:a", "aac", "-y", at("tone.m4a")}));
    // Bare frames under tags of our own: a version-4 tag with unsynchronised frames and a
    // zero-size first frame, and a numeric genre.
    const fs::path frames = base_ / "frames.mp3";
    ASSERT_TRUE(ffmpeg({"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0",
                        "-write_xing", "0", "-y", frames.string()}));
    const std::string raw = read_file(frames);
    write_file(root_ / "unsync.mp3",
               pf::id3_tag(4, pf::id3_frame(4, "TENC", "") +
                                  pf::id3_frame(4, "TIT2", std::string("\x03" "Door \xFF\x00" "Slam", 12), 0x0002)) +
                   raw);
    write_file(root_ / "genre.mp3", pf::id3_tag(3, pf::id3_text_frame(3, "TCON", "(13)")) + raw);

    // An AIFF whose fields our own writer put into its ID3 chunk.
    ASSERT_TRUE(ffmpeg({"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16be", "-y", at("written.aif")}));
    ASSERT_TRUE(metadata_writer::aiff::write_with_artwork(root_ / "written.aif", kWritten,
                                                          metadata_writer::MetadataFormat::Aiff, std::nullopt));

    // WAV files peers read although they bend the layout.
    write_file(root_ / "no_pad.wav", pf::riff_wave(broadcast_chunks("No pad") + pf::chunk_raw("junk", 3, "abc") +
                                                   pf::chunk("data", audio48k)));
    write_file(root_ / "zero_data.wav",
               pf::riff_wave(broadcast_chunks("Zero data") + pf::chunk_raw("data", 0, audio48k)));
    write_file(root_ / "big_ixml.wav",
               pf::riff_wave(pf::chunk("iXML", std::string(1048577, ' ')) + broadcast_chunks("Kept description") +
                             pf::chunk("data", audio48k)));
    // A FLAC file with a PICTURE block that says it is empty while its bytes follow.
    const fs::path flac = base_ / "plain.flac";
    ASSERT_TRUE(ffmpeg({"-ar", "48000", "-ac", "2", "-c:a", "flac", "-y", flac.string()}));
    const std::string flac_bytes = read_file(flac);
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(120, '\0');
    write_file(root_ / "picture.flac", flac_bytes.substr(0, 42) + pf::flac_block(6, "") + png + flac_bytes.substr(42));

    // Files without audio.
    write_file(root_ / "empty.mp3", "");
    write_file(root_ / "tag_only.mp3", pf::id3_tag(3, pf::id3_text_frame(3, "TIT2", "Only a tag")));
    ASSERT_TRUE(ffmpeg({"-c:v", "mpeg4", "-y", at("video.mp4")}, "color=c=black:s=16x16:d=0.2"));
    write_file(root_ / "damaged.wav",
               pf::riff_wave(pf::chunk_raw(std::string("\0at\x60", 4), 62207, std::string(18, 'x'))));
    write_file(root_ / "notes.wav", std::string(400, 'n'));
    // Headers whose format claims what nothing can decode: listed, they would be sounds of
    // no length that never play or draw.
    write_file(root_ / "channels_65535.wav",
               pf::riff_wave(pf::chunk("fmt ", pf::fmt_data(1, 65535, 48000, 16)) + pf::chunk("data", audio48k)));
    write_file(root_ / "short_frames.wav",
               pf::riff_wave(pf::chunk("fmt ", pf::le16(1) + pf::le16(2) + pf::le32(48000) + pf::le32(144000) +
                                                   pf::le16(3) + pf::le16(16)) +
                             pf::chunk("data", audio48k)));
    // AIFFs whose COMM claims what the sound data does not hold: half a second of data
    // under a claim of no frames and of 4,294,967,295, and 65,535 channels.
    const std::string rate48k = std::string("\x40\x0E\xBB\x80", 4) + std::string(6, '\0');
    auto aiff = [&](uint16_t channels, uint32_t frames) {
      const std::string comm = pf::be16(channels) + pf::be32(frames) + pf::be16(16) + rate48k;
      const std::string ssnd = pf::be32(0) + pf::be32(0) + audio48k;
      const std::string body = "AIFF" + std::string("COMM") + pf::be32(static_cast<uint32_t>(comm.size())) + comm +
                               "SSND" + pf::be32(static_cast<uint32_t>(ssnd.size())) + ssnd;
      return "FORM" + pf::be32(static_cast<uint32_t>(body.size())) + body;
    };
    write_file(root_ / "frames_0.aif", aiff(2, 0));
    write_file(root_ / "frames_4294967295.aif", aiff(2, 0xFFFFFFFFu));
    write_file(root_ / "channels_65535.aif", aiff(65535, 24000));
  }

  struct Row {
    std::string filetype;
    std::optional<std::int64_t> sample_rate, channels, bit_depth, duration_ms;
  };

  std::map<std::string, Row> assets() {
    return db().with_connection([&](const db::Connection& conn) {
      std::map<std::string, Row> rows;
      auto stmt = conn.prepare(
          "SELECT path, audio_filetype, sample_rate, channels, bit_depth, duration_ms FROM assets "
          "WHERE parse_status != 'placeholder'");
      EXPECT_TRUE(stmt) << stmt.error();
      while (stmt && stmt->step().value_or(false)) {
        auto number = [&](int column) -> std::optional<std::int64_t> {
          std::string text = stmt->column_text(column);
          if (text.empty()) return std::nullopt;
          return std::stoll(text);
        };
        rows[fs::path(stmt->column_text(0)).filename().string()] =
            Row{stmt->column_text(1), number(2), number(3), number(4), number(5)};
      }
      return rows;
    });
  }

  // The catalogue's fields of one asset: its dictionary values and the fields it keeps in
  // columns of its own.
  std::map<std::string, std::string> metadata_of(const std::string& name) {
    return db().with_connection([&](const db::Connection& conn) {
      std::map<std::string, std::string> values;
      auto stmt = conn.prepare(
          "SELECT k.name, v.value FROM asset_metadata_values v JOIN metadata_keys k ON k.id = v.key_id "
          "JOIN assets a ON a.local_id = v.asset_id WHERE a.path = ?1 "
          "UNION ALL SELECT 'Category', category FROM assets WHERE path = ?1 "
          "UNION ALL SELECT 'Keywords', keywords FROM assets WHERE path = ?1 "
          "UNION ALL SELECT 'Artist', artist FROM assets WHERE path = ?1 "
          "UNION ALL SELECT 'Description', description FROM assets WHERE path = ?1");
      EXPECT_TRUE(stmt) << stmt.error();
      if (stmt && stmt->bind_all((root_ / name).string())) {
        while (stmt->step().value_or(false)) values[stmt->column_text(0)] = stmt->column_text(1);
      }
      return values;
    });
  }

  // What the inspector shows of a file read from disk.
  std::map<std::string, std::string> probed(const std::string& name) {
    auto compact = metadata_probe::read_metadata_compact_fast_inner((root_ / name).string());
    EXPECT_TRUE(compact.has_value());
    std::map<std::string, std::string> values;
    if (compact) {
      for (auto& [key, value] : probe_reader::fields_from_compact(*compact)) values[key] = value;
    }
    return values;
  }

  // The failures the assets-changed event carried, by file name.
  std::map<std::string, std::string> event_failures() {
    std::map<std::string, std::string> failures;
    while (auto event = receiver_.try_recv()) {
      if (event->name != "quillmar-assets-changed") continue;
      for (const auto& item : event->payload["failed_items"]) {
        failures[fs::path(item["path"].get<std::string>()).filename().string()] = item["error"].get<std::string>();
      }
    }
    return failures;
  }

  const metadata_writer::FieldMap kWritten{{"TrackTitle", "Door Slam"}, {"Artist", "Foley Crew"},
                                           {"Category", "DOORS"},       {"CatID", "DOORWood"},
                                           {"Keywords", "door, wood"},  {"Composer", "Someone"}};
  fs::path root_;
};

TEST_F(ImportRealWorldFilesTest, PlayableFilesBecomeAssetsAndTheRestFailWithTheirCause) {
  auto result = import_audio_paths({root_.string()}, app_, hooks_);
  ASSERT_TRUE(result.started);

  struct Expected {
    const char* name;
    const char* filetype;
    std::int64_t sample_rate, channels;
    std::optional<std::int64_t> bit_depth;
  };
  const Expected expected[] = {
      {"vbr.mp3", "MP3", 44100, 1, std::nullopt},
      {"vbr_without_xing.mp3", "MP3", 44100, 1, std::nullopt},
      {"tone.aac", "AAC", 48000, 2, std::nullopt},
      {"tone.m4a", "M4A", 48000, 2, std::nullopt},
      {"unsync.mp3", "MP3", 44100, 2, std::nullopt},
      {"genre.mp3", "MP3", 44100, 2, std::nullopt},
      {"written.aif", "AIFF", 48000, 2, 16},
      {"no_pad.wav", "WAV", 48000, 2, 16},
      {"zero_data.wav", "WAV", 48000, 2, 16},
      {"big_ixml.wav", "WAV", 48000, 2, 16},
      {"picture.flac", "FLAC", 48000, 2, 16},
      // Listed as long as their data plays.
      {"frames_0.aif", "AIFF", 48000, 2, 16},
      {"frames_4294967295.aif", "AIFF", 48000, 2, 16},
  };
  auto rows = assets();
  EXPECT_EQ(rows.size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(rows.contains(e.name));
    const Row& row = rows[e.name];
    EXPECT_EQ(row.filetype, e.filetype);
    EXPECT_EQ(row.sample_rate, e.sample_rate);
    EXPECT_EQ(row.channels, e.channels);
    EXPECT_EQ(row.bit_depth, e.bit_depth);
    ASSERT_TRUE(row.duration_ms.has_value());
    EXPECT_NEAR(static_cast<double>(*row.duration_ms), 500.0, 80.0);  // the tone, give or take encoder frames
  }

  EXPECT_EQ(metadata_of("unsync.mp3")["TrackTitle"], "Door \xC3\xBF" "Slam");
  EXPECT_EQ(metadata_of("genre.mp3")["Category"], "Pop");
  EXPECT_EQ(metadata_of("no_pad.wav")["BWDescription"], "No pad");
  EXPECT_EQ(metadata_of("zero_data.wav")["BWDescription"], "Zero data");
  // One oversized chunk costs only itself; the warning stays with the file's fields.
  EXPECT_EQ(metadata_of("big_ixml.wav")["BWDescription"], "Kept description");
  EXPECT_EQ(probed("big_ixml.wav")["[WAV] Warning"],
            "skipped chunk iXML at byte 12: 1,048,577 bytes, above the limit of 1,048,576");
  EXPECT_TRUE(probed("picture.flac")["[FLAC] Warning"].starts_with("damaged metadata block at byte 46"));
  // What our writer put into the AIFF comes back through the import.
  auto written = metadata_of("written.aif");
  for (const auto& [key, value] : kWritten) EXPECT_EQ(written[key], value) << key;

  const std::string unreadable = user_friendly_import_error("unsupported or unreadable audio file");
  const std::map<std::string, std::string> causes = {
      {"empty.mp3", "empty file"},
      {"tag_only.mp3", "no audio track"},
      {"video.mp4", "no audio track"},
      {"damaged.wav", "damaged data: Truncated WAV chunk 0x00 0x61 0x74 0x60 at byte 12: declares 62,207 bytes, 18 remain"},
      {"channels_65535.wav", "damaged data: WAV format claims 65535 channels (at most 512 can be decoded)"},
      {"short_frames.wav", "damaged data: WAV format claims a block alignment of 3 bytes, too small for 2 channels of 16 bits"},
      {"channels_65535.aif", "damaged data: AIFF COMM claims 65535 channels (at most 512 can be decoded)"},
  };
  auto failures = event_failures();
  EXPECT_EQ(result.summary.failed, causes.size() + 1);
  for (const auto& [name, cause] : causes) {
    EXPECT_EQ(failures[name], unreadable + "（" + cause + "）") << name;
  }
  EXPECT_TRUE(failures["notes.wav"].starts_with(unreadable + "（format not supported (probe audio format: "))
      << failures["notes.wav"];
  // The report holds the same texts, said in the interface language (the source texts
  // here: no window).
  ASSERT_TRUE(result.failure_report_path.has_value());
  const std::string report = read_file(*result.failure_report_path);
  for (const auto& [name, cause] : causes) {
    EXPECT_NE(report.find(import_failure_reason_in_interface_language(failures[name])), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quillmar::import_commands
