/*
 * Checks how temporary files are tied to the process that writes them and cleaned up once that
 * process has ended. A private name carries an operation label, the writer's process id and a
 * unique id; parsing it gives the process id back, and removal deletes a file only when that
 * process is known to be gone. The tests follow this chain from number parsing and process lookup
 * through naming to a real folder. Parser and name builder must agree on the shape, or leftovers
 * would stay for good.
 */
#include "core/base/leftover_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "tests/support/test_env.h"

namespace quillmar::leftover_files {
namespace {

TEST(LeftoverFiles, ProcessIdsAreDigitsOnly) {
  // Leading zeros are accepted, so "007" is 7, while a sign, a space or a letter refuses the whole
  // text. The twenty nines exceed the 64-bit signed range and give no value instead of a wrapped
  // one.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"4321", 4321}, {"0", 0},        {"007", 7},          {"", std::nullopt}, {"+7", std::nullopt},
      {"-7", std::nullopt}, {" 7", std::nullopt}, {"7a", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(parse_pid(text), pid) << text;
}

// Only an id that certainly names no process counts as ended; anything doubtful runs.
TEST(LeftoverFiles, OnlyAReapedChildHasEnded) {
  EXPECT_FALSE(process_is_running(quillmar::testing::ended_process_id()));
  EXPECT_TRUE(process_is_running(::getpid()));
  EXPECT_TRUE(process_is_running(1));
  // Zero and negative numbers address process groups in kill(), not one process, so they cannot
  // prove that a writer has ended.
  EXPECT_TRUE(process_is_running(0));
  EXPECT_TRUE(process_is_running(-5));
  // This value does not fit a 32-bit process id; narrowed, it would turn into -1.
  EXPECT_TRUE(process_is_running(std::numeric_limits<std::int64_t>::max()));
}

constexpr std::string_view kLabels[] = {"push", "pull"};
// A fixed id in the accepted shape: 36 characters, lower-case hex in groups of 8, 4, 4, 4 and 12.
constexpr std::string_view kUuid = "0123abcd-4567-489a-bcde-f0123456789a";

TEST(LeftoverFiles, PrivateNamesCarryTheWriterAndAreFoundWithTheirCompanions) {
  const std::string name = private_file_name("Main.db", "push");
  EXPECT_TRUE(name.starts_with(".Main.db.push-" + std::to_string(::getpid()) + "-")) << name;
  EXPECT_TRUE(name.ends_with(".tmp")) << name;
  // The same arguments give a new name on each call, so two writes in one process do not share a
  // file.
  EXPECT_NE(private_file_name("Main.db", "push"), name);
  // These suffixes are the side files SQLite puts next to a database; they must lead to the same
  // writer as the main file.
  for (const std::string companion : {"", "-journal", "-wal", "-shm"}) {
    EXPECT_EQ(private_file_writer_pid(name + companion, kLabels), ::getpid()) << name + companion;
  }
}

// Only the exact shape of a private name of one of the given operations names a writer.
TEST(LeftoverFiles, OtherNamesNameNoWriter) {
  const std::string id(kUuid);
  // The file name may itself hold dots, spaces and hyphens, as in ".My Sounds.waveform-cache.db",
  // so the first such character does not mark the label. The id is checked strictly: 35
  // characters, 36 without hyphens, or upper-case hex name no writer.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {".Main.db.pull-42-" + id + ".tmp", 42},
      {".a.push-7-" + id + ".tmp-wal", 7},
      {".My Sounds.waveform-cache.db.pull-42-" + id + ".tmp-shm", 42},
      {".Main.db.backup-42-" + id + ".tmp", std::nullopt},     // not one of the labels
      {".Main.db.push-" + id + ".tmp", std::nullopt},          // no writer recorded
      {".Main.db.push-x42-" + id + ".tmp", std::nullopt},
      {".Main.db.push--42-" + id + ".tmp", std::nullopt},
      {".Main.db.push-42-" + id.substr(1) + ".tmp", std::nullopt},
      {".Main.db.push-42-" + std::string(36, 'a') + ".tmp", std::nullopt},
      {".Main.db.push-42-0123ABCD-4567-489a-bcde-f0123456789a.tmp", std::nullopt},
      {".Main.db.push-42-" + id + ".tmp-journal2", std::nullopt},
      {".Main.db.push-42-" + id, std::nullopt},
      {"Main.db.push-42-" + id + ".tmp", std::nullopt},        // not hidden
      {"..push-42-" + id + ".tmp", std::nullopt},              // no file name before the label
      {".Main.dbpush-42-" + id + ".tmp", std::nullopt},
      {"Main.db", std::nullopt},
      {".quillmar-sync.json.tmp", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, pid] : cases) EXPECT_EQ(private_file_writer_pid(name, kLabels), pid) << name;
}

TEST(LeftoverFiles, LongFileNamesAreShortenedToFitWithACompanion) {
  // 120 three-byte characters: 360 bytes, cut at a character boundary.
  std::string long_name;
  for (int k = 0; k < 120; ++k) long_name += "\xe5\xa3\xb0";
  const std::string name = private_file_name(long_name + ".db", "pull");
  // Common Linux file systems allow 255 bytes per name. "-journal" is the longest companion with 8
  // bytes, which leaves 247 for the private name.
  EXPECT_LE(name.size() + std::string_view("-journal").size(), 255u) << name.size();
  // Subtracting one for the leading dot gives the byte length of the kept file name.
  EXPECT_EQ((name.find(".pull-") - 1) % 3, 0u);  // whole characters only
  EXPECT_EQ(private_file_writer_pid(name + "-journal", kLabels), ::getpid());
}

// The files of an ended writer go; those of running writers, links and other names stay.
TEST(LeftoverFiles, RemovesOnlyRegularFilesOfEndedWriters) {
  quillmar::testing::TempDir dir;
  const auto ended = std::to_string(quillmar::testing::ended_process_id());
  const std::string id(kUuid);
  const std::string gone = ".Main.db.push-" + ended + "-" + id + ".tmp";
  // Each entry breaks one condition for removal: the first two writers still run, "backup" is not
  // in kLabels, and "Main.db" is no private name.
  const std::string kept[] = {
      ".Main.db.push-" + std::to_string(::getpid()) + "-" + id + ".tmp",  // this process
      ".Main.db.push-1-" + id + ".tmp",                                    // a running process
      ".Main.db.backup-" + ended + "-" + id + ".tmp",                      // another operation's
      "Main.db",
  };
  for (const std::string& name : {gone, gone + "-journal", gone + "-wal"}) {
    quillmar::testing::write_file(dir.path() / name, "half");
  }
  for (const std::string& name : kept) quillmar::testing::write_file(dir.path() / name, "kept");
  const std::string link = ".Other.db.pull-" + ended + "-" + id + ".tmp";
  // The link's name alone would qualify it for removal, since its writer has ended; it stays
  // because it is not a regular file.
  std::filesystem::create_symlink(dir.path() / "Main.db", dir.path() / link);

  // The caller supplies the rule that maps a name to a writer, so the removal itself knows no
  // labels.
  const auto pid_of = [](std::string_view name) { return private_file_writer_pid(name, kLabels); };
  EXPECT_EQ(remove_files_of_ended_writers(dir.path(), pid_of), 3u);
  // A set, because directory iteration has no fixed order.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(link);
  EXPECT_EQ(left, expected);
}

}  // namespace
}  // namespace quillmar::leftover_files
