/*
 * Checks the file-level half of folder sync on plain files in temporary directories, without
 * opening a database, so short strings stand in for library contents. It covers the choice of a
 * bundle's files, their copying, the JSON sidecar, the choice of a database from a folder and the
 * machine id. A copy has two stages: copy_sync_bundle_file leaves a temporary beside the target,
 * then either replace_sync_file puts it in place or cleanup_sync_bundle_temps removes it.
 * Discovery depends on the sidecar that write_sync_sidecar left in the same folder. Failures come
 * back as values whose error text is compared.
 */
#include "core/lifecycle/sync_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/lifecycle/sync_sidecar.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;
using testing::write_file;

// Sorted, because directory_iterator has no specified order and ElementsAre compares by position.
// Hidden files are listed too, so a leftover temporary shows up.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the order it is given: the order of the sources is itself under test.
std::vector<std::string> source_names(const std::vector<SyncBundleSource>& sources) {
  std::vector<std::string> names;
  for (const auto& s : sources) names.push_back(s.file_name);
  return names;
}

TEST(SyncBundleFilesTest, SourcesAreTheRegularFilesOfTheBundleInBundleOrder) {
  testing::TempDir dir;
  const fs::path db = dir.path() / "Studio.db";
  write_file(db, "main");
  // A checkpointed library without a cache is its main file alone.
  EXPECT_THAT(source_names(sync_bundle_sources_for_name(db, "Studio")), ElementsAre("Studio.db"));

  // Created out of bundle order, so the expected order cannot come from the order of creation.
  write_file(dir.path() / "Studio.waveform-cache.db-shm", "s");
  write_file(dir.path() / "Studio.db-wal", "w");
  write_file(dir.path() / "Studio.waveform-cache.db", "c");
  fs::create_directory(dir.path() / "Studio.db-shm");  // a folder is no bundle file
  // The names follow the bundle's name, the sources the database's.
  EXPECT_THAT(source_names(sync_bundle_sources_for_name(db, "Studio (2)")),
              ElementsAre("Studio (2).db", "Studio (2).db-wal", "Studio (2).waveform-cache.db",
                          "Studio (2).waveform-cache.db-shm"));

  // A link to a library is left out, and an unclean name falls back to "library".
  fs::create_symlink(db, dir.path() / "Link.db");
  // The link leads to an existing regular file, so following it would give one source. The empty
  // list shows that the link itself is judged.
  EXPECT_THAT(source_names(sync_bundle_sources_for_name(dir.path() / "Link.db", "Link")), IsEmpty());
  EXPECT_EQ(source_names(sync_bundle_sources_for_name(db, "a/b")).front(), "library.db");
}

TEST(SyncBundleFilesTest, AnyEntryOfTheBundleTakesTheName) {
  testing::TempDir dir;
  // Nothing has been created in the folder yet: these are the six names a bundle may occupy, not
  // the files it has.
  EXPECT_THAT(expected_sync_bundle_file_names("N"),
              ElementsAre("N.db", "N.db-shm", "N.db-wal", "N.waveform-cache.db", "N.waveform-cache.db-shm",
                          "N.waveform-cache.db-wal"));
  EXPECT_FALSE(sync_bundle_name_exists(dir.path(), "Studio (2)"));
  // An empty log without its main file is enough to take the name. SQLite looks for a log by name,
  // so a new database under this name would find it.
  write_file(dir.path() / "Studio (2).db-wal", "");
  EXPECT_TRUE(sync_bundle_name_exists(dir.path(), "Studio (2)"));
  // The link's target does not exist. fs::exists follows links and would answer false here, so the
  // entry itself has to be looked at.
  fs::create_symlink(dir.path() / "gone", dir.path() / "X.waveform-cache.db");
  EXPECT_TRUE(sync_bundle_name_exists(dir.path(), "X"));
}

TEST(SyncBundleFilesTest, CopiesIntoAHiddenTemporaryThatReplacesTheTarget) {
  testing::TempDir dir;
  const fs::path source = dir.path() / "src.db";
  // 9 * 1048576 + 17 = 9437201 bytes: the odd tail makes the last read a short one. The single 'y'
  // near the start shows up a shifted or repeated beginning.
  std::string content(9 * 1024 * 1024 + 17, 'x');  // more than one buffer
  content[5] = 'y';
  write_file(source, content);
  fs::create_directory(dir.path() / "out");
  write_file(dir.path() / "out/N.db", "old");

  auto temp = copy_sync_bundle_file(source, dir.path() / "out", "N.db", "push");
  ASSERT_TRUE(temp) << temp.error();
  EXPECT_EQ(temp->size, content.size());
  // A rename works only within one file system, so the temporary has to lie in the target's own
  // folder.
  EXPECT_EQ(temp->temp_path.parent_path(), dir.path() / "out");
  EXPECT_THAT(temp->temp_path.filename().string(),
              ::testing::MatchesRegex(R"(\.N\.db\.push-[0-9]+-[0-9a-f-]{36}\.tmp)"));
  // The target keeps its old content until the replace step, so a copy that stops halfway costs
  // nothing.
  EXPECT_EQ(read_file(dir.path() / "out/N.db"), "old");
  ASSERT_TRUE(replace_sync_file(temp->temp_path, dir.path() / "out/N.db"));
  EXPECT_EQ(read_file(dir.path() / "out/N.db"), content);
  EXPECT_THAT(names_in(dir.path() / "out"), ElementsAre("N.db"));

  write_file(dir.path() / "empty", "");
  // An empty source is a valid file: the result is a temporary of size 0, not an error.
  auto empty = copy_sync_bundle_file(dir.path() / "empty", dir.path() / "out", "E.db", "pull");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->size, 0u);
  cleanup_sync_bundle_temps({*empty});
  EXPECT_THAT(names_in(dir.path() / "out"), ElementsAre("N.db"));
}

TEST(SyncBundleFilesTest, RefusalsAndFailuresLeaveNoTemporaryFile) {
  testing::TempDir dir;
  write_file(dir.path() / "src", "data");
  fs::create_directory(dir.path() / "out");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    // The source is missing as well, so getting the error about the name proves that the name is
    // checked first.
    auto copied = copy_sync_bundle_file(dir.path() / "missing", dir.path() / "out", bad, "push");
    ASSERT_FALSE(copied) << bad;
    EXPECT_EQ(copied.error(), "同步文件名无效。");
  }
  auto missing = copy_sync_bundle_file(dir.path() / "missing", dir.path() / "out", "N.db", "push");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("failed to inspect sync source file: "));
  // A folder can be inspected, so it gets past the first error and is refused for its type. The
  // message carries the target name, not the source's.
  auto folder = copy_sync_bundle_file(dir.path() / "out", dir.path() / "out", "N.db", "push");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "同步源文件不是普通文件：N.db");

  detail::set_sync_copy_write_seam([](uint64_t) { return std::optional<std::string>("disk full"); });
  auto failed = copy_sync_bundle_file(dir.path() / "src", dir.path() / "out", "N.db", "push");
  // Cleared before the first assertion, since a failing ASSERT returns at once and would leave the
  // seam set for later tests.
  detail::set_sync_copy_write_seam({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to write target file: disk full");
  // The attempts above share this folder, so one empty listing covers them together.
  EXPECT_THAT(names_in(dir.path() / "out"), IsEmpty());
}

SyncSidecar sample_sidecar() {
  return SyncSidecar{.db_name = "Studio",
                     .source_machine_id = "m1",
                     .source_machine_name = "Desk",
                     .synced_at = "2026-01-02T03:04:05+00:00",
                     .payload_file = "Studio.db",
                     .payload_sha256 = "",
                     .payload_size = 4096,
                     .bundle_sha256 = std::nullopt,
                     .bundle_files = {{"Studio.db", 4096, ""}, {"Studio.waveform-cache.db", 8192, ""}}};
}

TEST(SyncSidecarTest, WritesTheDocumentInKeyOrderAndReadsItBack) {
  testing::TempDir dir;
  // No sidecar is a success that holds nothing, which callers can tell from an unreadable one.
  EXPECT_EQ(*read_sync_sidecar(dir.path()), std::nullopt);
  ASSERT_TRUE(write_sync_sidecar(dir.path(), sample_sidecar()));
  // Comparing the whole text fixes key order, two-space indentation and the missing final newline.
  // An unset bundle_sha256 leaves out its key, while empty hashes are written as empty strings.
  EXPECT_EQ(read_file(dir.path() / ".quillmar-sync.json"),
            "{\n"
            "  \"db_name\": \"Studio\",\n"
            "  \"source_machine_id\": \"m1\",\n"
            "  \"source_machine_name\": \"Desk\",\n"
            "  \"synced_at\": \"2026-01-02T03:04:05+00:00\",\n"
            "  \"payload_file\": \"Studio.db\",\n"
            "  \"payload_sha256\": \"\",\n"
            "  \"payload_size\": 4096,\n"
            "  \"bundle_files\": [\n"
            "    {\n"
            "      \"file_name\": \"Studio.db\",\n"
            "      \"size\": 4096,\n"
            "      \"sha256\": \"\"\n"
            "    },\n"
            "    {\n"
            "      \"file_name\": \"Studio.waveform-cache.db\",\n"
            "      \"size\": 8192,\n"
            "      \"sha256\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_THAT(names_in(dir.path()), ElementsAre(".quillmar-sync.json"));
  auto back = read_sync_sidecar(dir.path());
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, sample_sidecar());
}

TEST(SyncSidecarTest, ReadsTolerantlyButRequiresTheRequiredKeys) {
  // Lacks only payload_size, so each case below can add its own; closed as it stands, it is the
  // case of a missing required key.
  const std::string base =
      R"("db_name":"S","source_machine_id":"m","source_machine_name":"n","synced_at":"t","payload_file":"S.db",)"
      R"("payload_sha256":"")";
  // The unknown key is skipped and the absent bundle_files becomes an empty list.
  auto extra = sync_sidecar_from_json_text("{" + base + R"(,"payload_size":1,"future":[1,2],"bundle_sha256":"x"})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_THAT(extra->bundle_files, IsEmpty());
  EXPECT_EQ(extra->bundle_sha256, "x");

  // In turn: size missing, size negative, size as a string, a bundle entry without its hash, an
  // array at the top, and text that breaks off.
  for (const std::string& bad : {"{" + base + "}", "{" + base + R"(,"payload_size":-1})",
                                 "{" + base + R"(,"payload_size":"1"})",
                                 "{" + base + R"(,"payload_size":1,"bundle_files":[{"file_name":"a","size":1}]})",
                                 std::string("[]"), std::string("{")}) {
    EXPECT_FALSE(sync_sidecar_from_json_text(bad)) << bad;
  }
  testing::TempDir dir;
  write_file(dir.path() / ".quillmar-sync.json", "{" + base + "}");
  auto damaged = read_sync_sidecar(dir.path());
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error(), HasSubstr("failed to parse sync sidecar: "));
}

TEST(SyncDiscoveryTest, PrefersTheSidecarsPayloadThenTheNewest) {
  testing::TempDir dir;
  auto missing = discover_sync_database_path(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("failed to read sync folder: "));

  // A cache, a log and a hidden temporary: files a sync folder may hold that must not be taken for
  // a library.
  write_file(dir.path() / "x.waveform-cache.db", "");
  write_file(dir.path() / "x.db-wal", "");
  write_file(dir.path() / ".x.db.push-1.tmp", "");
  auto none = discover_sync_database_path(dir.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "同步文件夹里没有可用的数据库文件。");

  write_file(dir.path() / "b.sqlite", "");
  EXPECT_EQ(*discover_sync_database_path(dir.path()), dir.path() / "b.sqlite");
  write_file(dir.path() / "a.db", "");
  const auto now = fs::file_time_type::clock::now();
  // Times are set by hand, because two files written in a row can carry the same one.
  fs::last_write_time(dir.path() / "b.sqlite", now - std::chrono::hours(1));
  fs::last_write_time(dir.path() / "a.db", now);
  EXPECT_EQ(*discover_sync_database_path(dir.path()), dir.path() / "a.db");

  auto sidecar = sample_sidecar();
  // Names the older file, so choosing it shows that the sidecar outranks the time.
  sidecar.payload_file = "b.sqlite";
  ASSERT_TRUE(write_sync_sidecar(dir.path(), sidecar));
  EXPECT_EQ(*discover_sync_database_path(dir.path()), dir.path() / "b.sqlite");
}

TEST(SyncMachineIdTest, UsesTheSystemIdElseOneKeptInTheSupportFolder) {
  testing::TempDir dir;
  write_file(dir.path() / "machine-id", "  abc123\n");
  EXPECT_EQ(sync_machine_id(dir.path() / "machine-id", dir.path() / "kept"), "abc123");
  EXPECT_FALSE(fs::exists(dir.path() / "kept"));

  // A blank system id counts as none, so a 36-character id is made and kept. The next call has no
  // system file at all and must return the same id from the kept file, or this computer would look
  // like a new one each time.
  write_file(dir.path() / "blank", " \n");
  const std::string first = sync_machine_id(dir.path() / "blank", dir.path() / "kept");
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(sync_machine_id(dir.path() / "missing", dir.path() / "kept"), first);
  EXPECT_FALSE(sync_machine_name().empty());
}

}  // namespace
}  // namespace quillmar::db
