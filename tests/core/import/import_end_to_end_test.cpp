// Whole import runs: the user's command over a generated library of real audio files,
// and the run's edges (busy, empty request, cancel during the scan and while workers are
// stuck, workers that end early).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/runtime/app_runtime.h"
#include "core/db/app_db.h"
#include "core/annotations/metadata_snapshots.h"
#include "core/catalogue/file_signatures.h"
#include "core/catalogue/import_runs.h"
#include "core/catalogue/library_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/sqlite/sqlite.h"
#include "core/import/import_commands.h"
#include "core/import/import_failures.h"
#include "core/import/import_pipeline.h"
#include "core/import/import_run.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/process_utils.h"
#include "tests/support/app_event_log.h"
#include "tests/support/import_library_test.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;
using app_runtime::AppHandle;
using app_runtime::CoreEvent;
using quillmar::testing::Gate;
using quillmar::testing::read_file;
using quillmar::testing::stand_in_import_reader;
using quillmar::testing::write_file;

// Writes the low byte first, as RIFF fields need: 48000 is 0xBB80 and becomes 80 BB. The braces
// build the string from two characters, so a zero byte is kept and the result has length 2 for
// every value.
std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low half goes first, and the first cast drops the upper 16 bits. The byte rate 288000 is
// 0x00046500 and comes out as 00 65 04 00.
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }
// Gives a fixed-width field: short text is filled with NUL bytes, and text longer than `width` is
// cut by the same resize. The parameter is a copy, so the caller's string stays as it was.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}
// Builds the four-byte id, the size and the data. The size field counts the data alone, neither
// the eight header bytes nor the pad byte.
std::string riff_chunk(const std::string& id, const std::string& data) {
  std::string out = id + le32(static_cast<std::uint32_t>(data.size())) + data;
  // RIFF chunks start at even offsets, so odd data gets a pad byte that the size leaves out. The
  // iXML text used for bwf.wav is 49 bytes long: its size field says 49 and the chunk takes 8 + 49
  // + 1 = 58 bytes. Without the pad, a reader would look for the data chunk one byte off.
  if (data.size() % 2 == 1) out += '\0';
  return out;
}

// A broadcast wave file: 48 kHz, 2 channels, 24 bit, 0.1 s of silence, with optional
// bext and iXML chunks before the audio.
std::string broadcast_wave(const std::string& description, const std::string& ixml) {
  // The 16 bytes of a PCM format chunk. A frame is 2 channels of 3 bytes, hence the 6 in both the
  // byte rate and the block alignment; these must change together with the channel count or the
  // bit depth.
  std::string chunks = riff_chunk("fmt ", le16(1) + le16(2) + le32(48000) + le32(48000 * 6) + le16(6) + le16(24));
  if (!description.empty()) {
    // The fields have fixed widths and no separators, so their order and sizes must stay exact:
    // 256 + 32 + 32 + 10 + 8 + 8 + 2 + 254 = 602 bytes. The description comes first and is cut
    // beyond 256 bytes.
    std::string bext = padded(description, 256) + padded("Quillmar Tests", 32) + padded("REF-1", 32) +
                       padded("2024-01-02", 10) + padded("03:04:05", 8) + std::string(8, '\0') + le16(1) +
                       std::string(64 + 10 + 180, '\0');
    chunks += riff_chunk("bext", bext);
  }
  if (!ixml.empty()) chunks += riff_chunk("iXML", ixml);
  // 4800 frames of 6 bytes at 48000 frames a second last 0.1 s, which is where the 100 ms expected
  // in expect_first_rows comes from.
  chunks += riff_chunk("data", std::string(4800 * 6, '\0'));
  // The outer size covers "WAVE" and the chunks but not the eight bytes before it. Without
  // optional chunks that is 4 + 24 + 28808 = 28836, in a file of 28844 bytes.
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// What the progress events of a run looked like.
struct ProgressRecord {
  std::string phase;
  std::uint64_t discovered, processed, imported, failed;
  // `has_path` tells whether the event carried a current path, not which one: the listing order
  // and the workers' timing decide the path, so a fixed expectation could not name it.
  bool has_path, scan_finished;
  bool operator==(const ProgressRecord&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ProgressRecord. It prints the fields in their declaration order, the same order as the braces in
// the expectations.
void PrintTo(const ProgressRecord& r, std::ostream* os) {
  *os << "{" << r.phase << " " << r.discovered << " " << r.processed << " " << r.imported << " " << r.failed << " "
      << r.has_path << " " << r.scan_finished << "}";
}

// Adds to the library fixture a known tuning and a way to read the events a run sent. The usual
// pattern is to run an import, call drain() once, and compare progress_of() of the result with a
// full list of records.
class ImportFixture : public quillmar::testing::ImportLibraryTest {
 protected:
  void SetUp() override {
    // Counts and progress below assume the default tuning.
    for (const char* name : {"QUILLMAR_IMPORT_WORKERS", "QUILLMAR_IMPORT_DB_BATCH_SIZE",
                             "QUILLMAR_IMPORT_PROGRESS_INTERVAL", "QUILLMAR_IMPORT_RESULT_CHANNEL_MULTIPLIER",
                             "QUILLMAR_IMPORT_SLOW_METADATA_MS", "QUILLMAR_IMPORT_CANCEL_GRACE_MS"}) {
      // A value left in the developer's shell would change the number of batches and progress
      // events. This happens ahead of the base SetUp, so whatever that one starts finds the
      // defaults too; tests that need other values set them later through their own ScopedEnv.
      env().unset(name);
    }
    // A fatal assertion returns just from the function it stands in, so without this macro the
    // set-up would go on after the base class had failed.
    ASSERT_NO_FATAL_FAILURE(ImportLibraryTest::SetUp());
  }

  // Takes what is queued at this moment and does not wait, so call it after the run has returned.
  // Events are consumed: a second call yields those sent since the first, which is how two imports
  // in one test are told apart.
  std::vector<CoreEvent> drain() {
    std::vector<CoreEvent> events;
    while (auto event = receiver_.try_recv()) events.push_back(std::move(*event));
    return events;
  }

  // Keeps the order of the events and leaves out other kinds, so the result can be shorter than
  // the input: the first import sends nine events, of which eight are progress.
  static std::vector<ProgressRecord> progress_of(const std::vector<CoreEvent>& events) {
    std::vector<ProgressRecord> out;
    for (const auto& event : events) {
      if (event.name != "quillmar-import-progress") continue;
      // The payload is const here, and the JSON library leaves reading a missing key through a
      // const object undefined. A progress event therefore has to carry all seven keys read below.
      const auto& p = event.payload;
      out.push_back({p["phase"].get<std::string>(), p["discovered"].get<std::uint64_t>(),
                     p["processed"].get<std::uint64_t>(), p["imported"].get<std::uint64_t>(),
                     p["failed"].get<std::uint64_t>(), p["current_path"].is_string(), p["scan_finished"].get<bool>()});
    }
    return out;
  }
};

// ---------------------------------------------------------------------------------------
// The user's import of a generated library

class ImportEndToEndTest : public ImportFixture {
 protected:
  // Lays out the tree whose figures the expect_ helpers spell out. Adding or removing a file here
  // changes the entry, discovered, imported and skipped counts there, and those in the tests below
  // that import the same tree.
  void SetUp() override {
    ImportFixture::SetUp();
    root_ = base_ / "Sounds";
    // ffmpeg does not create missing folders for its outputs, so Compressed has to exist before
    // the command runs.
    fs::create_directories(root_ / "Compressed");
    // One tone is encoded into six outputs by a single process. ffmpeg applies output options to
    // the next output file alone, which is why the rate and channel count are repeated. The sine
    // source is mono and becomes stereo through "-ac 2"; "-rf64 always" forces the RF64 header,
    // which a file this short would not get otherwise.
    auto made = process_utils::run_command(process_utils::Command("ffmpeg").args({
        "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
        "-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le", "-rf64", "always", "-y", (root_ / "rf64.wav").string(),
        "-ar", "48000", "-ac", "2", "-c:a", "pcm_s16be", "-y", (root_ / "tone.aif").string(),
        "-ar", "48000", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "64k", "-y", (root_ / "Compressed/tone.mp3").string(),
        "-ar", "48000", "-ac", "2", "-c:a", "flac", "-y", (root_ / "Compressed/tone.flac").string(),
        "-ar", "48000", "-ac", "2", "-c:a", "aac", "-y", (root_ / "Compressed/tone.m4a").string(),
        "-ar", "48000", "-ac", "2", "-c:a", "libvorbis", "-y", (root_ / "Compressed/tone.ogg").string()}));
    // The command can fail in two ways: it could not be run, so there is just an error, or it ran
    // and ended with a nonzero code, so its stderr explains it. The message looks at `made` first
    // because there is no stderr to read in the first case.
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_text : made.error());
    write_file(root_ / "bwf.wav",
               broadcast_wave("Door slam", "<BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE></BWFXML>"));
    write_file(root_ / "_old" / "under.wav", broadcast_wave("", ""));  // underscore folders are imported
    // The explicit length 20 keeps the NUL bytes of the literal. After the 12-byte RIFF header
    // comes a chunk named "junk" whose size field is again the letters "junk", read as 0x6B6E756A
    // = 1,802,401,130, while 512 bytes remain. The error text in the first test quotes exactly
    // these numbers.
    write_file(root_ / "corrupt.wav", std::string("RIFF\x10\0\0\0WAVEjunkjunk", 20) + std::string(512, '\x7f'));
    write_file(root_ / ".hidden.wav", broadcast_wave("", ""));
    write_file(root_ / "_Render.wav", broadcast_wave("", ""));
    write_file(root_ / ".cache" / "inside.wav", broadcast_wave("", ""));
    write_file(root_ / "notes.txt", "not audio");
    // A link back to the tree's own root: a walk that followed it would meet the same files again
    // and again. It adds one to the entries seen and nothing to the discovered files.
    fs::create_directory_symlink(root_, root_ / "loop");
  }

  // The numeric fields are optional because a format may leave a column without a value.
  struct AssetRow {
    std::string filetype;
    std::optional<std::int64_t> sample_rate, channels, bit_depth, duration_ms;
    std::string description;
  };

  // Reads the stored rows keyed by path relative to root_. Placeholder rows are left out, so the
  // result holds just the files that were really imported, and the map gives them a fixed order
  // whatever order they were written in.
  std::map<std::string, AssetRow> assets() {
    return db().with_connection([&](const db::Connection& conn) {
      std::map<std::string, AssetRow> rows;
      auto stmt = conn.prepare(
          "SELECT path, audio_filetype, sample_rate, channels, bit_depth, duration_ms, description FROM assets "
          "WHERE parse_status != 'placeholder'");
      EXPECT_TRUE(stmt) << stmt.error();
      // The check of `stmt` repeats the EXPECT above because that one does not stop the function.
      // A failing step ends the loop like the last row does, so an error shows as missing rows in
      // the comparison.
      while (stmt && stmt->step().value_or(false)) {
        // Empty text stands for no value and has to be caught first, since stoll throws on it.
        auto optional_int = [&](int column) -> std::optional<std::int64_t> {
          std::string text = stmt->column_text(column);
          if (text.empty()) return std::nullopt;
          return std::stoll(text);
        };
        // lexically_relative works on the text of the paths alone and does not touch the disk, so
        // the key is right even if the file is gone.
        rows[fs::path(stmt->column_text(0)).lexically_relative(root_).string()] =
            AssetRow{stmt->column_text(1), optional_int(2), optional_int(3), optional_int(4), optional_int(5),
                     stmt->column_text(6)};
      }
      return rows;
    });
  }

  // Returns the values in no particular order, so callers should search the list rather than index
  // it. An unknown path gives an empty list, not a failure.
  std::vector<std::string> metadata_values_of(const std::string& relative) {
    return db().with_connection([&](const db::Connection& conn) {
      std::vector<std::string> values;
      auto stmt = conn.prepare(
          "SELECT v.value FROM asset_metadata_values v JOIN assets a ON a.local_id = v.asset_id WHERE a.path = ?1");
      EXPECT_TRUE(stmt) << stmt.error();
      if (stmt && stmt->bind_all((root_ / relative).string())) {
        while (stmt->step().value_or(false)) values.push_back(stmt->column_text(0));
      }
      return values;
    });
  }

  // The first import's summary over the tree the fixture made.
  static void expect_first_summary(const ImportRunSummaryDto& s) {
    EXPECT_EQ(s.requested_paths, 1u);
    // The requested folder, 11 entries in it, 4 in Compressed, 1 in _old (.cache is never listed).
    EXPECT_EQ(s.filesystem_entries_seen, 17u);
    // The four files in Compressed, under.wav in _old, and bwf.wav, rf64.wav, tone.aif and
    // corrupt.wav in the root. A damaged file still counts, because discovery goes by the name and
    // not the content.
    EXPECT_EQ(s.discovered, 9u);
    // Processed is the sum of parsed_ok and parse_failed here: 8 + 1 = 9, which leaves nothing
    // unprocessed.
    EXPECT_EQ(s.processed, 9u);
    EXPECT_EQ(s.parsed_ok, 8u);
    EXPECT_EQ(s.parse_failed, 1u);
    EXPECT_EQ(s.imported, 8u);
    EXPECT_EQ(s.failed, 1u);
    EXPECT_EQ(s.db_inserted, 8u);
    EXPECT_EQ(s.db_updated, 0u);
    EXPECT_EQ(s.db_failed, 0u);
    EXPECT_EQ(s.unprocessed, 0u);
    EXPECT_EQ(s.skipped, 2u);  // .hidden.wav and _Render.wav
    // Eight rows go out as one batch, which holds because the fixture cleared the batch size
    // override.
    EXPECT_EQ(s.db_batches, 1u);
  }

  // Every readable file of the tree has its row, with the format's figures.
  void expect_first_rows() {
    auto rows = assets();
    std::vector<std::string> names;
    for (const auto& [name, row] : rows) names.push_back(name);
    // The map sorts by byte value, so the capital C comes before the underscore, and the
    // underscore before the small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"Compressed/tone.flac", "Compressed/tone.m4a", "Compressed/tone.mp3",
                                               "Compressed/tone.ogg", "_old/under.wav", "bwf.wav", "rf64.wav",
                                               "tone.aif"}));
    // An empty optional means that the figure is not checked, not that the column has to be empty.
    // The MP3 is thus tested for its type alone.
    struct Expected {
      std::string name, filetype;
      std::optional<std::int64_t> sample_rate, channels, bit_depth, duration_ms;
    };
    const Expected expected[] = {
        {"bwf.wav", "WAV", 48000, 2, 24, 100},
        {"_old/under.wav", "WAV", 48000, 2, 24, 100},
        {"rf64.wav", "RF64", 48000, 2, 16, 200},
        {"tone.aif", "AIFF", 48000, 2, 16, 200},
        {"Compressed/tone.flac", "FLAC", 48000, 2, 16, 200},
        {"Compressed/tone.mp3", "MP3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"Compressed/tone.m4a", "M4A", 48000, 2, std::nullopt, std::nullopt},
        {"Compressed/tone.ogg", "OGG", 48000, 2, std::nullopt, std::nullopt},
    };
    for (const auto& e : expected) {
      // A missing name makes operator[] add an empty row, so the comparison of the file type fails
      // with the name instead of the test crashing.
      const AssetRow& row = rows[e.name];
      EXPECT_EQ(row.filetype, e.filetype) << e.name;
      if (e.sample_rate) {
        EXPECT_EQ(row.sample_rate, e.sample_rate) << e.name;
      }
      if (e.channels) {
        EXPECT_EQ(row.channels, e.channels) << e.name;
      }
      if (e.bit_depth) {
        EXPECT_EQ(row.bit_depth, e.bit_depth) << e.name;
      }
      if (e.duration_ms) {
        EXPECT_EQ(row.duration_ms, e.duration_ms) << e.name;
      }
    }
    // The next checks cover the two text chunks of bwf.wav: the description comes from bext, and
    // the scene "12A" from iXML, which is found among the metadata values.
    EXPECT_EQ(rows["bwf.wav"].description, "Door slam");
    auto bwf_values = metadata_values_of("bwf.wav");
    EXPECT_NE(std::find(bwf_values.begin(), bwf_values.end(), "12A"), bwf_values.end());
  }

  // Progress: start, the requested folder, the first file found, scan done, the first
  // result, all results in, rows written, end; then the change event naming the corrupt
  // file. `operation_id` is the run's.
  static void expect_first_events(const std::vector<CoreEvent>& events, const std::string& corrupt,
                                  const std::string& friendly, std::uint64_t& operation_id) {
    // Must come first and be fatal: the lines below index events 4, 7 and 8 directly.
    ASSERT_EQ(events.size(), 9u);
    // Event 4 has two valid forms because the workers race: if corrupt.wav is done first, it shows
    // one failure and no import, otherwise one import and no failure. The event itself decides
    // which form is expected; the other seven records are fixed.
    EXPECT_EQ(progress_of(events), (std::vector<ProgressRecord>{
                                       {"scanning", 0, 0, 0, 0, true, false},
                                       {"scanning", 0, 0, 0, 0, true, false},
                                       {"scanning", 1, 0, 0, 0, true, false},
                                       {"processing", 9, 0, 0, 0, false, true},
                                       events[4].payload["failed"] == 1
                                           ? ProgressRecord{"processing", 9, 1, 0, 1, true, true}
                                           : ProgressRecord{"processing", 9, 1, 1, 0, true, true},
                                       {"processing", 9, 9, 8, 1, true, true},
                                       {"finalizing", 9, 9, 8, 1, false, true},
                                       {"finished", 9, 9, 8, 1, false, true},
                                   }));
    // Handed back through a reference, since a function that uses fatal assertions has to return
    // void. The second import compares its own id with this one.
    operation_id = events.front().payload["operation_id"].get<std::uint64_t>();
    EXPECT_GT(operation_id, 0u);
    for (const auto& event : events) {
      if (event.name == "quillmar-import-progress") {
        EXPECT_EQ(event.payload["operation_id"], operation_id);
        EXPECT_EQ(event.payload["source"], "command");
      }
    }
    // Event 7 is the "finished" one, and the paths are checked there. Eight paths and no
    // truncation mean that the list is complete, so its first entry has to equal
    // first_imported_path.
    const auto& finished = events[7].payload;
    EXPECT_EQ(finished["imported_paths"].size(), 8u);
    EXPECT_FALSE(finished["imported_paths_truncated"].get<bool>());
    EXPECT_EQ(finished["first_imported_path"], finished["imported_paths"][0]);
    // The change event comes after "finished" and repeats the counts, now with the failed item and
    // its reason.
    ASSERT_EQ(events[8].name, "quillmar-assets-changed");
    const auto& changed = events[8].payload;
    EXPECT_EQ(changed["imported"], 8);
    EXPECT_EQ(changed["failed"], 1);
    ASSERT_EQ(changed["failed_items"].size(), 1u);
    EXPECT_EQ(changed["failed_items"][0]["path"], corrupt);
    EXPECT_EQ(changed["failed_items"][0]["error"], friendly);
    EXPECT_FALSE(changed["failure_items_truncated"].get<bool>());
    EXPECT_EQ(changed["summary"]["discovered"], 9);
    EXPECT_EQ(changed["source"], "command");
  }

  // The failure report names the corrupt file with the sentence the user reads, and the
  // change event points at it.
  void expect_failure_report(const ImportCommandResultDto& first, const CoreEvent& changed_event,
                             const std::string& friendly) {
    // Fatal because the path is dereferenced on the next lines; a run without failures may have no
    // report to name.
    ASSERT_TRUE(first.failure_report_path.has_value());
    EXPECT_EQ(changed_event.payload["failure_report_path"], *first.failure_report_path);
    std::string report = read_file(*first.failure_report_path);
    EXPECT_NE(report.find("corrupt.wav"), std::string::npos) << report;
    // In the interface language, the cause too (the source texts here: no window).
    EXPECT_NE(report.find(import_failure_reason_in_interface_language(friendly)), std::string::npos) << report;
    // The failure is also kept in the database, apart from the report file, so it can be listed
    // after the run.
    auto recorded = db::latest_import_run_failures(db());
    ASSERT_TRUE(recorded) << recorded.error();
    ASSERT_EQ(recorded->size(), 1u);
  }

  // The imported folder became a library root and a watched folder.
  void expect_root_registered() {
    auto roots = db::list_library_roots(db());
    ASSERT_TRUE(roots) << roots.error();
    // Fatal because the first element is read next. The display name is the last part of the
    // imported path.
    ASSERT_EQ(roots->size(), 1u);
    EXPECT_EQ((*roots)[0].display_name, "Sounds");
    auto watched = db::list_watched_folder_records(db());
    ASSERT_TRUE(watched) << watched.error();
    ASSERT_EQ(watched->size(), 1u);
    EXPECT_EQ((*watched)[0].path, root_.string());
    // Its rows were written with their locators under that root, as the registration's
    // backfill would have left them, so the backfill found nothing to rewrite.
    EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE parse_status != 'placeholder' AND (root_uuid IS NOT '" +
                     (*roots)[0].root_uuid + "' OR relative_path IS NULL OR locator_version IS NOT 1 OR "
                     "path_hash IS NOT locator_hash)"),
              0);
    // Locators use the path below the root with its subfolder, so the same row can be found
    // without the absolute path.
    EXPECT_EQ(number("SELECT COUNT(*) FROM assets WHERE relative_path = 'Compressed/tone.flac'"), 1);
    // The log holds the values as text, hence "0" rather than the number. One event shows that the
    // registration ran a single time.
    const auto registrations = quillmar::testing::app_events("audio_import.root_registration_finished");
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_NE(std::ranges::find(registrations[0], std::pair<std::string, std::string>{"locator_backfilled", "0"}),
              registrations[0].end());
  }

  // Second import: every catalogued file is unchanged; only the corrupt one is read again.
  void expect_second_import_skips_unchanged(std::uint64_t first_operation_id) {
    // Has to run after the events of the first import were drained, or these would be mixed into
    // `again`.
    auto second = import_audio_paths({root_.string()}, app_, hooks_);
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.summary.discovered, 9u);
    EXPECT_EQ(second.summary.processed, 9u);
    EXPECT_EQ(second.summary.imported, 0u);
    EXPECT_EQ(second.summary.failed, 1u);
    // No batch at all, as against an empty one: with nothing changed and the corrupt file failing,
    // there is no row to write.
    EXPECT_EQ(second.summary.db_batches, 0u);
    EXPECT_EQ(second.summary.db_inserted + second.summary.db_updated, 0u);
    auto again = drain();
    // The eight unchanged files are counted as processed in one step, which moves the figure from
    // 0 to 8 without a path. Then the corrupt file brings it to 9 and adds the failure. No
    // "finalizing" record appears, in contrast to the first run, which had rows to write.
    EXPECT_EQ(progress_of(again), (std::vector<ProgressRecord>{
                                      {"scanning", 0, 0, 0, 0, true, false},
                                      {"scanning", 0, 0, 0, 0, true, false},
                                      {"scanning", 1, 0, 0, 0, true, false},
                                      {"processing", 9, 0, 0, 0, false, true},
                                      {"processing", 9, 8, 0, 0, false, true},  // skipped as unchanged
                                      {"processing", 9, 9, 0, 1, true, true},
                                      {"processing", 9, 9, 0, 1, true, true},
                                      {"finished", 9, 9, 0, 1, false, true},
                                  }));
    // Operation ids grow from run to run, so a listener can tell late events of an earlier run
    // from those of the current one.
    EXPECT_GT(again.front().payload["operation_id"].get<std::uint64_t>(), first_operation_id);
    EXPECT_EQ(asset_count(), 8);
  }

  fs::path root_;
};

// The steps build on each other: the rows of the first import are what the second one finds
// unchanged, and the events have to be taken between the two. The helpers with fatal assertions
// are wrapped so that a failure ends the test before events[8] is read or a missing id is
// compared.
TEST_F(ImportEndToEndTest, ImportsTheTreeThenSkipsEveryUnchangedFile) {
  // The raw text has to match what the parser says about the bytes SetUp wrote into corrupt.wav; a
  // change to that file's size or header changes the numbers here.
  const std::string friendly = user_friendly_import_error(
      "unsupported or unreadable audio file: damaged data: Truncated WAV chunk junk at byte 12: declares "
      "1,802,401,130 bytes, 512 remain");
  const std::string corrupt = (root_ / "corrupt.wav").string();

  auto first = import_audio_paths({root_.string()}, app_, hooks_);
  ASSERT_TRUE(first.started);
  expect_first_summary(first.summary);
  expect_first_rows();
  const auto events = drain();
  std::uint64_t operation_id = 0;
  ASSERT_NO_FATAL_FAILURE(expect_first_events(events, corrupt, friendly, operation_id));
  ASSERT_NO_FATAL_FAILURE(expect_failure_report(first, events[8], friendly));
  ASSERT_NO_FATAL_FAILURE(expect_root_registered());
  expect_second_import_skips_unchanged(operation_id);
}

// What the scan cannot reach (a folder it may not list, a requested path that is not
// there, one too long to open) fails the run with its reason wherever failures show: the
// summary, the change event, the report the user opens and the run record.
TEST_F(ImportEndToEndTest, WhatTheScanCannotReachFailsTheRunWithItsReason) {
  const fs::path unreadable = root_ / "Compressed";
  // The refusal is injected instead of set through file rights, so the test behaves the same for
  // root, who may read every folder.
  hooks_.folder_open_error = [&](const fs::path& folder) -> std::optional<int> {
    if (folder == unreadable) return EACCES;
    return std::nullopt;
  };
  const std::string missing = (base_ / "Gone").string();
  // A single name of 300 characters is beyond the 255 bytes that common file systems allow, so
  // opening it fails by its length and not because it is absent.
  const std::string too_long = (base_ / std::string(300, 'n')).string();

  auto run = import_audio_paths({root_.string(), missing, too_long}, app_, hooks_);

  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.summary.discovered, 5u);  // the four files in Compressed are out of reach
  // Of the five files still in reach, corrupt.wav fails and the other four are imported.
  EXPECT_EQ(run.summary.imported, 4u);
  EXPECT_EQ(run.summary.failed, 4u);  // corrupt.wav and the three unreachable paths
  auto recorded = db::latest_import_run_failures(db());
  ASSERT_TRUE(recorded) << recorded.error();
  // Keyed by path, so the check does not depend on the order in which the failures were recorded.
  std::map<std::string, std::string> reasons;
  for (const auto& failure : *recorded) reasons[failure.path] = failure.error;
  EXPECT_EQ(reasons[unreadable.string()], "folder could not be read: 没有访问权限。");
  EXPECT_EQ(reasons[missing], "requested path does not exist: 找不到该文件或文件夹。");
  EXPECT_EQ(reasons[too_long], "path too long to open: 名称过长。");
  // The fourth reason is that of corrupt.wav: failures of the scan and of the parsing end up in
  // the same record.
  EXPECT_EQ(reasons.size(), 4u);

  auto events = drain();
  // Fatal because back() on an empty vector is undefined.
  ASSERT_FALSE(events.empty());
  ASSERT_EQ(events.back().name, "quillmar-assets-changed");
  EXPECT_EQ(events.back().payload["summary"]["failed"], 4);
  EXPECT_EQ(events.back().payload["failed_items"].size(), 4u);
  ASSERT_TRUE(run.failure_report_path.has_value());
  const std::string report = read_file(*run.failure_report_path);
  EXPECT_NE(report.find(unreadable.string()), std::string::npos) << report;
  EXPECT_NE(report.find(missing), std::string::npos) << report;
}

// The same for a folder the user really may not read (root reads every folder, so the
// check needs an ordinary user).
TEST_F(ImportEndToEndTest, AFolderWithoutReadRightsIsAFailure) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may read every folder";
  const fs::path unreadable = root_ / "Compressed";
  ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
  // The rights are given back directly after the run, ahead of the assertions that could end the
  // test. A folder without rights that still has files in it could not be emptied, so the clean-up
  // of the temporary tree would fail.
  auto run = import_audio_paths({root_.string()}, app_, hooks_);
  ::chmod(unreadable.c_str(), 0755);
  ASSERT_TRUE(run.started);
  // The folder counts as one failure, however many files it holds; the other is corrupt.wav.
  EXPECT_EQ(run.summary.failed, 2u);
  auto recorded = db::latest_import_run_failures(db());
  ASSERT_TRUE(recorded) << recorded.error();
  ASSERT_EQ(recorded->size(), 2u);
  // What the scan could not reach is recorded ahead of what failed later in parsing, which is why
  // the folder is at index 0.
  EXPECT_EQ((*recorded)[0].path, unreadable.string());
  EXPECT_EQ((*recorded)[0].error, "folder could not be read: 没有访问权限。");
}

// The counts equal those of importing Sounds directly, so the broad folder changes what gets
// registered and not what gets imported.
TEST_F(ImportEndToEndTest, AnOverlyBroadFolderIsImportedButNeverBecomesARoot) {
  // The home folder holds the same library (hidden folders of the home are not walked).
  auto result = import_audio_paths({base_.string()}, app_, hooks_);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.summary.discovered, 9u);
  EXPECT_EQ(result.summary.imported, 8u);
  auto roots = db::list_library_roots(db());
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_TRUE(roots->empty());
  auto watched = db::list_watched_folder_records(db());
  ASSERT_TRUE(watched) << watched.error();
  EXPECT_TRUE(watched->empty());
}

// ---------------------------------------------------------------------------------------
// A file name that is not valid UTF-8

TEST_F(ImportFixture, ANameThatIsNotUtf8FailsAloneWithItsOwnTextAndTheOtherFilesImport) {
  const fs::path folder = base_ / "Mixed";
  // The bytes FF and FE occur nowhere in valid UTF-8. The test needs a file system that accepts
  // arbitrary bytes in names, as Linux ones commonly do.
  const fs::path bad = folder / std::string("\xff\xfe.wav");
  write_file(bad, broadcast_wave("Bad name", ""));
  write_file(folder / "good.wav", broadcast_wave("Good", ""));
  write_file(folder / "also good.wav", broadcast_wave("Also good", ""));
  // The name as the report shows it: each invalid byte as U+FFFD.
  const std::string shown = (folder / "\xEF\xBF\xBD\xEF\xBF\xBD.wav").string();

  auto result = import_audio_paths({folder.string()}, app_, hooks_);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(result.summary.discovered, 3u);
  EXPECT_EQ(result.summary.imported, 2u);
  EXPECT_EQ(result.summary.failed, 1u);
  // The file is discovered like the others and fails in the parse step, so one bad name costs
  // neither the scan nor its neighbours.
  EXPECT_EQ(result.summary.parse_failed, 1u);
  EXPECT_EQ(asset_count(), 2);

  // The failure names the file and says why, in the event and in the report.
  const std::string reason = user_friendly_import_error("path is not valid UTF-8 or contains an interior NUL byte");
  EXPECT_NE(reason.find("UTF-8"), std::string::npos) << reason;
  std::vector<nlohmann::json> failed_items;
  for (const auto& event : drain()) {
    if (event.name == "quillmar-assets-changed") failed_items = event.payload["failed_items"];
  }
  ASSERT_EQ(failed_items.size(), 1u);
  EXPECT_EQ(failed_items[0]["path"], shown);
  EXPECT_EQ(failed_items[0]["error"], reason);
  ASSERT_TRUE(result.failure_report_path);
  const std::string report = read_file(*result.failure_report_path);
  EXPECT_NE(report.find(shown), std::string::npos) << report;
  EXPECT_NE(report.find(reason), std::string::npos) << report;

  // Nothing renamed, nothing stored under a repaired name.
  EXPECT_TRUE(fs::exists(bad));
  EXPECT_FALSE(fs::exists(shown));
  // Looks for U+FFFD in the stored paths: a row holding it would name a file that does not exist.
  // The fallback of -1 makes a query without a result differ from the expected 0.
  const std::int64_t repaired_rows = db().with_connection([](const db::Connection& conn) {
    return conn.query_i64("SELECT COUNT(*) FROM assets WHERE path LIKE '%\xEF\xBF\xBD%'").value().value_or(-1);
  });
  EXPECT_EQ(repaired_rows, 0);
}

// ---------------------------------------------------------------------------------------
// A file rewritten with the same size within the same second

// Sets the file's modification time to `seconds` plus `nanos`.
void set_modified(const fs::path& file, std::int64_t seconds, long nanos) {
  // The two entries are the access time and the modification time, in that order; both get the
  // same value. The path is absolute in the tests here, so AT_FDCWD has no effect on it.
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Size and whole-second time are equal for both writes, so the nanoseconds are the one part of the
// signature that can reveal the change. The description is padded to 256 bytes, which keeps the
// file length the same whatever the text.
TEST_F(ImportFixture, ASameSizeRewriteWithinTheSameSecondIsImportedAgain) {
  const fs::path file = base_ / "Same" / "door.wav";
  const std::string path = file.string();
  write_file(file, broadcast_wave("Door slam, first take", ""));
  // Has to follow the write, which itself sets the time to now.
  set_modified(file, 1'700'000'000, 100);
  auto first = import_audio_paths({file.parent_path().string()}, app_, hooks_);
  ASSERT_TRUE(first.started);
  ASSERT_EQ(first.summary.imported, 1u);
  // The seconds and nanoseconds are joined in one integer: 1,700,000,000 × 1,000,000,000 + 100.
  EXPECT_EQ(number("SELECT file_mtime_ns FROM assets WHERE path = '" + path + "'"), 1'700'000'000'000'000'100);

  // Another program rewrites it: same length, same second, other nanoseconds.
  write_file(file, broadcast_wave("Door slam, other take", ""));
  set_modified(file, 1'700'000'000, 900);
  // Taken after the second time stamp is set and used twice: before the re-import it must find no
  // snapshot, because the stored one has 100 ns and not 900, and afterwards it must find one.
  auto changed = db::file_signature(file);
  ASSERT_TRUE(changed);
  auto stale = db::asset_metadata_snapshot_matching_file(db(), path, changed);
  ASSERT_TRUE(stale) << stale.error();
  EXPECT_FALSE(stale->has_value()) << "the stored snapshot is of the earlier write";

  auto second = import_audio_paths({file.parent_path().string()}, app_, hooks_);
  ASSERT_TRUE(second.started);
  EXPECT_EQ(second.summary.imported, 1u);
  // The path already has its row, so the new content updates it rather than adding a second one.
  EXPECT_EQ(second.summary.db_updated, 1u);
  EXPECT_EQ(text("SELECT description FROM assets WHERE path = '" + path + "'"), "Door slam, other take");
  auto fresh = db::asset_metadata_snapshot_matching_file(db(), path, changed);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_TRUE(fresh->has_value());

  // Untouched since: skipped.
  auto third = import_audio_paths({file.parent_path().string()}, app_, hooks_);
  ASSERT_TRUE(third.started);
  EXPECT_EQ(third.summary.imported, 0u);
  EXPECT_EQ(third.summary.db_batches, 0u);
}

// Files replaced by folders while an import reads them left rows that named folders, and a
// re-import kept them. A re-import drops them; a file gone altogether keeps its row (the
// watcher's soft deletion and the offline drives decide about those).
TEST_F(ImportFixture, RowsOfFilesReplacedByFoldersDuringAnImportGoAtTheReImport) {
  const fs::path folder = base_ / "Swapped";
  // The names run from take100.wav to take139.wav, which puts the last digit at index 6 for all of
  // them.
  for (int i = 0; i < 40; ++i) write_file(folder / ("take" + std::to_string(100 + i) + ".wav"), broadcast_wave("", ""));
  // Every second file is replaced by a folder of its name once the import has read it, as
  // another program might while the import runs.
  hooks_.reader = [read = default_import_metadata_reader()](const fs::path& path, std::optional<std::int64_t> size,
                                                            std::optional<std::int64_t> modified) {
    // Reads first and swaps afterwards, so the run gets valid metadata and writes a row for a path
    // that is a folder by then.
    auto result = read(path, size, modified);
    // Tests the character code of the last digit. '0' is 48, so code and digit are even together:
    // take100 is replaced, take101 is kept, 20 of the 40 in all.
    if (path.filename().native()[6] % 2 == 0) {
      // The overloads with an error code do not throw, which matters inside a reader called in the
      // middle of an import. A swap that failed would show in the count of 20 below.
      std::error_code ec;
      fs::remove(path, ec);
      fs::create_directory(path, ec);
    }
    return result;
  };
  // Compares the rows with the disk at the time of the call, leaving out rows already marked as
  // deleted.
  const auto rows_naming_folders = [&] {
    std::size_t count = 0;
    for (const std::string& path : rows("SELECT path FROM assets WHERE deleted_at IS NULL")) {
      count += fs::is_directory(path) ? 1 : 0;
    }
    return count;
  };
  auto first = import_audio_paths({folder.string()}, app_, hooks_);
  ASSERT_TRUE(first.started);
  ASSERT_EQ(first.summary.imported, 40u);
  ASSERT_EQ(rows_naming_folders(), 20u);

  // An empty reader brings back the normal one, so the second import swaps nothing more.
  hooks_.reader = {};
  auto again = import_audio_paths({folder.string()}, app_, hooks_);
  ASSERT_TRUE(again.started);
  EXPECT_EQ(rows_naming_folders(), 0u);
  // 40 rows less the 20 whose paths are folders now.
  EXPECT_EQ(asset_count(), 20);

  // take101 ends in an odd digit, so it is still a file with a row at this point. Removing it
  // leaves 19 files and 20 rows.
  fs::remove(folder / "take101.wav");
  auto third = import_audio_paths({folder.string()}, app_, hooks_);
  ASSERT_TRUE(third.started);
  EXPECT_EQ(asset_count(), 20) << "a file that is only gone keeps its row";
}

// ---------------------------------------------------------------------------------------
// Edges of a run

class ImportRunTest : public ImportFixture {
 protected:
  // Calls the inner run directly, without the entry point that takes the import lock. A test
  // therefore acquires the control itself first, with the same id 7 that is passed here.
  ImportRunOutcome run_inner(const std::vector<std::string>& paths) {
    return import_audio_paths_inner(ImportRunRequest{
        .requested_paths = paths, .db = db(), .control = *control_, .app = app_, .operation_id = 7, .hooks = hooks_});
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The artwork candidates: the imported paths, then the unchanged files still without
// artwork; an entry point that starts no artwork job can leave them out, nothing else
// of the run changes.
TEST_F(ImportRunTest, ArtworkCandidatesListImportedThenUnchangedFilesWithoutArtwork) {
  const fs::path folder = base_ / "Art";
  write_file(folder / "a.wav", broadcast_wave("A", ""));
  write_file(folder / "b.wav", broadcast_wave("B", ""));
  const std::vector<std::string> paths{folder.string()};
  auto lock = control_->try_acquire(7);
  // Passes no app, unlike run_inner, as this test looks at the outcome and not at events.
  auto run = [&](bool candidates) {
    return import_audio_paths_inner(ImportRunRequest{.requested_paths = paths,
                                                     .db = db(),
                                                     .control = *control_,
                                                     .operation_id = 7,
                                                     .hooks = hooks_,
                                                     .artwork_candidates = candidates});
  };
  // The order within a group depends on the workers and the listing, so lists are compared sorted;
  // the order between the groups is checked by index further down.
  auto sorted = [](std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  const std::vector<std::string> both{(folder / "a.wav").string(), (folder / "b.wav").string()};

  auto first = run(true);
  EXPECT_EQ(first.summary.imported, 2u);
  EXPECT_EQ(sorted(first.artwork_candidate_paths), both);
  // Tells how many entries at the front of the list were written by this very run: 2 of 2 here,
  // and 1 of 3 once just c.wav is new.
  EXPECT_EQ(first.artwork_candidates_just_written, 2u);

  write_file(folder / "c.wav", broadcast_wave("C", ""));
  auto again = run(true);
  EXPECT_EQ(again.summary.imported, 1u);
  EXPECT_EQ(again.summary.db_inserted, 1u);
  ASSERT_EQ(again.artwork_candidate_paths.size(), 3u);
  EXPECT_EQ(again.artwork_candidate_paths[0], (folder / "c.wav").string());
  EXPECT_EQ(sorted({again.artwork_candidate_paths[1], again.artwork_candidate_paths[2]}), both);
  EXPECT_EQ(again.artwork_candidates_just_written, 1u) << "only c.wav was read and written";

  auto without = run(false);
  EXPECT_TRUE(without.artwork_candidate_paths.empty());
  EXPECT_EQ(without.artwork_candidates_just_written, 0u);
  // The third run still handles all three files as unchanged, so leaving out the candidates saves
  // the list and does not shorten the run.
  EXPECT_EQ(without.summary.processed, 3u);
  EXPECT_EQ(without.summary.imported, 0u);
}

// A run is on record from its start: its row names the folders and counts each batch as
// it lands, so a run the program never finished still says what it wrote; its end
// closes the row with the summary.
TEST_F(ImportRunTest, ARunIsOnRecordWhileItRunsAndClosedWhenItEnds) {
  quillmar::testing::ScopedEnv env;
  // Two workers are the minimum here: one is held on slow1.wav while the other finishes a.wav.
  // With one, the held file could block the other for good.
  env.set("QUILLMAR_IMPORT_WORKERS", "2");
  // With a batch size of 1, the row of a.wav is written at once instead of waiting for the held
  // file to fill the batch.
  env.set("QUILLMAR_IMPORT_DB_BATCH_SIZE", "1");
  const fs::path folder = base_ / "S";
  write_file(folder / "a.wav", "x");
  write_file(folder / "slow1.wav", "x");
  hooks_.reader = stand_in_import_reader(gate_);
  std::thread running([&] {
    ImportEntry entry{.source = IMPORT_SOURCE_COMMAND, .hooks = hooks_};
    (void)run_import_entry(app_, {folder.string()}, entry);
  });
  // The held file goes on and the run ends however the checks below end.
  struct Finish {
    Gate& gate;
    std::thread& run;
    // Releases before it joins; the other order would wait forever on the held reader. The object
    // is declared after the thread and so destroyed before it, because destroying a thread that is
    // still joinable ends the program. On the normal path the test has joined already, which the
    // joinable() check allows for.
    ~Finish() {
      gate.release();
      if (run.joinable()) run.join();
    }
  } finish{*gate_, running};
  // Waits until a reader is inside the gate, so slow1.wav is known to be held before the record is
  // looked at.
  gate_->wait_entered(1);
  // Claims that the writing process no longer exists. Runs of this very process are then listed as
  // unfinished, which stands in for a crash.
  const auto gone = [](const db::ImportRunWriter&) { return false; };
  std::vector<db::UnfinishedImportRun> open;
  // a.wav's batch is written and counted while slow1.wav is held.
  EXPECT_TRUE(quillmar::testing::wait_until([&] {
    // A failed query counts as an empty list here, so the polling goes on until the time limit.
    open = db::list_unfinished_import_runs(db(), gone).value_or(std::vector<db::UnfinishedImportRun>{});
    return open.size() == 1 && open[0].imported == 1;
  }));
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].folders, std::vector<std::string>{folder.string()});
  EXPECT_EQ(open[0].discovered, 2);
  EXPECT_EQ(open[0].processed, 1);
  // Without the predicate the real check of the writer applies, and this process is alive.
  auto listed = db::list_unfinished_import_runs(db());
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->empty()) << "the run of a process that still runs is not unfinished";

  gate_->release();
  running.join();
  // The fallback is a list with one blank entry, the reverse of the one used while polling: a
  // failed query must not pass for "nothing unfinished".
  EXPECT_TRUE(db::list_unfinished_import_runs(db(), gone).value_or(std::vector<db::UnfinishedImportRun>{{}}).empty());
  EXPECT_EQ(rows("SELECT status, imported, discovered FROM import_runs"), (std::vector<std::string>{"finished|2|2"}));
  EXPECT_EQ(asset_count(), 2);
}

// The run's row is written beside the walk, yet before anything the run writes: every
// write comes after the first file is read, and by then the row is there, running. A
// re-import that finds nothing changed reads no file and adds its own row, nothing else.
TEST_F(ImportRunTest, TheRunIsOnRecordBeforeItsFirstWriteAndAnUnchangedOneAddsOnlyItsRow) {
  const fs::path folder = base_ / "R";
  write_file(folder / "a.wav", "x");
  write_file(folder / "b.wav", "x");
  const auto gone = [](const db::ImportRunWriter&) { return false; };
  // Atomic because the reader runs on the worker threads.
  std::atomic<std::size_t> reads{0};
  // Starts at -1 for "no file was read"; -2 means that the query failed. Both differ from the
  // expected 1, so a failure tells which case it was.
  std::atomic<std::int64_t> running_at_first_read{-1};
  const ImportMetadataReader stand_in = stand_in_import_reader();
  hooks_.reader = [&](const fs::path& path, std::optional<std::int64_t> size, std::optional<std::int64_t> modified) {
    // fetch_add returns the earlier value, so exactly one call sees 0 even when two workers start
    // together.
    if (reads.fetch_add(1) == 0) {
      auto open = db::list_unfinished_import_runs(db(), gone);
      running_at_first_read = open ? static_cast<std::int64_t>(open->size()) : -2;
    }
    return stand_in(path, size, modified);
  };
  const ImportEntry entry{.source = IMPORT_SOURCE_COMMAND, .hooks = hooks_};
  ASSERT_EQ(run_import_entry(app_, {folder.string()}, entry).status, ImportEntryStatus::Ran);
  EXPECT_EQ(reads.load(), 2u);
  EXPECT_EQ(running_at_first_read.load(), 1);
  // Includes the ids and both time columns, so a row that was deleted and written again, or
  // touched without need, would show as a difference.
  const std::string assets_sql = "SELECT id, path, file_size, file_mtime, file_mtime_ns FROM assets ORDER BY path";
  const std::vector<std::string> assets = rows(assets_sql);

  auto again = run_import_entry(app_, {folder.string()}, entry);
  ASSERT_EQ(again.status, ImportEntryStatus::Ran);
  // The counter goes on from the first run, so 2 means no further reads.
  EXPECT_EQ(reads.load(), 2u) << "an unchanged file was read again";
  EXPECT_EQ(again.run.summary.imported, 0u);
  EXPECT_EQ(rows(assets_sql), assets);
  EXPECT_EQ(rows("SELECT status, discovered, processed, imported FROM import_runs ORDER BY rowid"),
            (std::vector<std::string>{"finished|2|2|2", "finished|2|2|0"}));
}

TEST_F(ImportRunTest, ASecondCommandIsRefusedWithTheHoldersOperationId) {
  auto held = control_->try_acquire(77);
  ASSERT_TRUE(held);
  write_file(base_ / "S" / "a.wav", "x");
  // Two paths are passed to show that the busy event counts the request as given. The second one
  // need not exist, because a refused run does not walk anything.
  auto result = import_audio_paths({(base_ / "S").string(), "/elsewhere"}, app_, hooks_);
  EXPECT_FALSE(result.started);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["phase"], "busy");
  EXPECT_EQ(events[0].payload["requested_paths"], 2);
  // The id is that of the run holding the lock, so the user can be pointed to the import that is
  // in the way.
  EXPECT_EQ(events[0].payload["operation_id"], 77);
  EXPECT_EQ(asset_count(), 0);
  // The refusal must leave the holder's lock alone; it can still be canceled until it is released.
  EXPECT_TRUE(control_->is_running());
  EXPECT_TRUE(control_->request_cancel());
  held->release();
  EXPECT_FALSE(control_->request_cancel());  // nothing runs: ignored
}

TEST_F(ImportRunTest, AnEmptyRequestRunsEmpty) {
  auto lock = control_->try_acquire(7);
  auto outcome = run_inner({});
  // The three durations are copied from the result because they vary, which lets one comparison
  // demand zero for all other fields.
  ImportRunSummaryDto zero;
  zero.scan_ms = outcome.summary.scan_ms;
  zero.processing_ms = outcome.summary.processing_ms;
  zero.total_ms = outcome.summary.total_ms;
  EXPECT_EQ(outcome.summary, zero);
  EXPECT_FALSE(outcome.retry_required);
  EXPECT_FALSE(outcome.canceled);
  // An empty request still passes through every phase up to "finished", so a listener that waits
  // for the end is not left hanging. No event has a path, as there is none to name.
  EXPECT_EQ(progress_of(drain()), (std::vector<ProgressRecord>{{"scanning", 0, 0, 0, 0, false, false},
                                                               {"processing", 0, 0, 0, 0, false, true},
                                                               {"processing", 0, 0, 0, 0, false, true},
                                                               {"finished", 0, 0, 0, 0, false, true}}));
}

TEST_F(ImportRunTest, CancelDuringTheScanTouchesNothing) {
  write_file(base_ / "S" / "a.wav", "x");
  auto lock = control_->try_acquire(7);
  // The order matters: a cancel is ignored while nothing holds the control, so it has to come
  // after try_acquire. The flag is then up before the run begins.
  ASSERT_TRUE(control_->request_cancel());
  auto outcome = run_inner({(base_ / "S").string()});
  EXPECT_TRUE(outcome.canceled);
  EXPECT_TRUE(outcome.retry_required);
  EXPECT_EQ(outcome.summary.discovered, 0u);
  EXPECT_TRUE(outcome.failures.empty());
  EXPECT_EQ(asset_count(), 0);
  // The run announces its start and then goes straight to "canceled", with no record of the
  // requested folder being counted.
  EXPECT_EQ(progress_of(drain()), (std::vector<ProgressRecord>{{"scanning", 0, 0, 0, 0, true, false},
                                                               {"canceled", 0, 0, 0, 0, false, true}}));
}

TEST_F(ImportRunTest, WorkersEndingEarlyLeaveTheirFilesUnprocessed) {
  quillmar::testing::ScopedEnv env;
  // With a single worker, its end on panic.wav leaves nobody to take b.wav and c.wav.
  env.set("QUILLMAR_IMPORT_WORKERS", "1");
  for (const char* name : {"panic.wav", "b.wav", "c.wav"}) write_file(base_ / "S" / name, "x");
  hooks_.reader = stand_in_import_reader(gate_);
  auto lock = control_->try_acquire(7);
  // The files are requested one by one to fix their order; a folder's listing could put panic.wav
  // last, and the others would then be processed.
  auto outcome = run_inner({(base_ / "S" / "panic.wav").string(), (base_ / "S" / "b.wav").string(),
                            (base_ / "S" / "c.wav").string()});
  EXPECT_FALSE(outcome.canceled);
  EXPECT_TRUE(outcome.retry_required);
  EXPECT_EQ(outcome.worker_panics, 1u);
  EXPECT_EQ(outcome.summary.processed, 0u);
  // panic.wav itself is among the three, since no result ever came back for it. Unprocessed files
  // count as failed, so the summary does not look complete.
  EXPECT_EQ(outcome.summary.unprocessed, 3u);
  EXPECT_EQ(outcome.summary.failed, 3u);
  // One entry stands for all three files, so the length of the list is smaller than `failed`.
  ASSERT_EQ(outcome.failures.size(), 1u);
  EXPECT_EQ(outcome.failures[0].path, "<unprocessed files>");
  EXPECT_EQ(outcome.failures[0].error,
            "3 discovered files were not processed because metadata workers exited early; worker_panics=1");
}

TEST_F(ImportRunTest, CancelWhileWorkersAreStuckKeepsWrittenRowsAndReturnsAfterTheGraceTime) {
  quillmar::testing::ScopedEnv env;
  // a.wav passes, then slow1.wav and slow2.wav hold both workers, which leaves d.wav waiting: four
  // discovered, one processed.
  env.set("QUILLMAR_IMPORT_WORKERS", "2");
  env.set("QUILLMAR_IMPORT_DB_BATCH_SIZE", "1");
  // No grace time, so the run gives up on the held workers at once. They are released further
  // down, after the run has returned; a run that waited for them would hang here.
  env.set("QUILLMAR_IMPORT_CANCEL_GRACE_MS", "0");
  std::vector<std::string> paths;
  for (const char* name : {"a.wav", "slow1.wav", "slow2.wav", "d.wav"}) {
    write_file(base_ / "S" / name, "x");
    paths.push_back((base_ / "S" / name).string());
  }
  hooks_.reader = stand_in_import_reader(gate_);
  auto lock = control_->try_acquire(7);
  std::thread canceller([this] {
    gate_->wait_entered(2);
    // Let the collecting loop take a.wav's result before the cancel.
    while (true) {
      // Blocks until an event arrives and consumes it, so the drain() below returns just those
      // sent after this point. That is enough, as the last one is what gets checked.
      auto event = receiver_.recv();
      if (event && event->payload["phase"] == "processing" && event->payload["processed"] == 1) break;
    }
    control_->request_cancel();
  });
  auto outcome = run_inner(paths);
  // Joined before the checks, since a fatal assertion would otherwise leave with the thread still
  // joinable.
  canceller.join();
  EXPECT_TRUE(outcome.canceled);
  EXPECT_TRUE(outcome.retry_required);
  EXPECT_EQ(outcome.abandoned_workers, 2u);
  EXPECT_EQ(outcome.summary.imported, 1u);
  EXPECT_EQ(outcome.summary.processed, 1u);
  EXPECT_EQ(asset_count(), 1);
  auto progress = progress_of(drain());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (ProgressRecord{"canceled", 4, 1, 1, 0, false, true}));
  // The abandoned workers have to get out of the reader before the fixture is taken down. Once
  // both have left, the count is checked again: what they read after the cancel must not reach the
  // database.
  gate_->release();
  gate_->wait_left(2);
  EXPECT_EQ(asset_count(), 1);
}

}  // namespace
}  // namespace quillmar::import_commands
