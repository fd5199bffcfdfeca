#include "core/db/connection.h"
#include "core/db/log_owner.h"
#include "core/db/query_settings.h"

#include <sys/resource.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/network_filesystem.h"
#include "tests/support/printable.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::printable;

constexpr uint64_t kMiB = 1'048'576;
// 32,768 MiB is 32 GiB. It serves as the default and as the upper limit: a request for 999999 MiB
// ends at the same value.
constexpr uint64_t kDefaultMmap = 32'768 * kMiB;

// Clears every variable that steers the connection settings.
struct CleanSettings {
  // Has to be constructed before a connection is opened or a size is computed, since those read
  // the variables. Tests therefore declare it first.
  CleanSettings() {
    env.unset("QUILLMAR_SQLITE_MMAP");
    env.unset("QUILLMAR_SQLITE_MMAP_SIZE_MB");
    env.unset("QUILLMAR_ASSET_QUERY_BACKEND");
  }
  // Public, so a test can set a variable of its own on top of the cleared state.
  testing::ScopedEnv env;
};

int64_t pragma_i64(const Connection& conn, const std::string& name) {
  auto value = conn.query_i64("PRAGMA " + name);
  EXPECT_TRUE(value.has_value()) << name << ": " << value.error();
  return value && *value ? **value : -1;
}

std::string pragma_text(const Connection& conn, const std::string& name) {
  auto value = conn.query_text("PRAGMA " + name);
  EXPECT_TRUE(value.has_value()) << name << ": " << value.error();
  return value && *value ? **value : "";
}

// Separates three outcomes: an error, an empty optional for SQL NULL, and the text itself. Tests
// compare the optional directly.
Result<std::optional<std::string>> query_text(const Connection& conn, const std::string& sql) {
  return conn.query_text(sql);
}

// ---------------------------------------------------------------------------------------
// Opening and configuring

TEST(ConfiguredConnection, WriteConnectionCreatesTheFileWithEverySetting) {
  CleanSettings settings;
  testing::TempDir dir;
  const fs::path path = dir.path() / "Library.db";
  auto conn = open_configured_connection(path, "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_TRUE(fs::exists(path));
  // The numbers read back are SQLite's codes: synchronous 1 is NORMAL and temp_store 2 is MEMORY.
  // A negative cache_size counts KiB, so -524,288 is 512 MiB.
  EXPECT_EQ(pragma_text(*conn, "journal_mode"), "wal");
  EXPECT_EQ(pragma_i64(*conn, "synchronous"), 1);
  EXPECT_EQ(pragma_i64(*conn, "foreign_keys"), 1);
  EXPECT_EQ(pragma_i64(*conn, "recursive_triggers"), 1);
  EXPECT_EQ(pragma_i64(*conn, "temp_store"), 2);
  EXPECT_EQ(pragma_i64(*conn, "busy_timeout"), 30'000);
  EXPECT_EQ(pragma_i64(*conn, "cache_size"), -524'288);
  // SQLite caps the mapping at its compile-time maximum; what we asked for is checked on
  // sqlite_mmap_size_bytes.
  EXPECT_GT(pragma_i64(*conn, "mmap_size"), 0);
  EXPECT_EQ(sqlite_mmap_size_bytes(path, MmapPolicy::FromEnvironment), kDefaultMmap);
  EXPECT_EQ(pragma_i64(*conn, "query_only"), 0);
  // Shows that the connection can write and that segment_cjk is registered on it: the two
  // characters are stored with a space between them.
  ASSERT_TRUE(conn->exec("CREATE TABLE t (x TEXT); INSERT INTO t VALUES (segment_cjk('\u4E2D\u6587'))"));
  EXPECT_EQ(query_text(*conn, "SELECT x FROM t").value(), "\u4E2D \u6587");
}

TEST(ConnectionPragmas, AJobsSettingsAreSetAndPutBack) {
  CleanSettings settings;
  testing::TempDir dir;
  auto conn = open_configured_connection(dir.path() / "Library.db", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Read from the connection instead of assumed, because SQLite may cap the mapping below the size
  // asked for.
  const int64_t mmap_before = pragma_i64(*conn, "mmap_size");

  // The call returns the values it replaced, and restore_connection_pragmas needs exactly these to
  // undo the change. Names are accepted as well as numbers: temp_store FILE reads back as 1.
  auto replaced = set_connection_pragmas(
      *conn, {{"cache_size", "-65536"}, {"wal_autocheckpoint", "16384"}, {"temp_store", "FILE"}, {"mmap_size", "0"}});
  ASSERT_TRUE(replaced.has_value()) << replaced.error();
  EXPECT_EQ(pragma_i64(*conn, "cache_size"), -65'536);
  // The automatic checkpoint runs in the log-owner note's commit hook, which holds its interval.
  EXPECT_EQ(log_owner_autocheckpoint_frames(*conn), 16'384);
  EXPECT_EQ(pragma_i64(*conn, "temp_store"), 1);
  EXPECT_EQ(pragma_i64(*conn, "mmap_size"), 0);

  restore_connection_pragmas(*conn, *replaced);
  EXPECT_EQ(pragma_i64(*conn, "cache_size"), -524'288);
  EXPECT_EQ(log_owner_autocheckpoint_frames(*conn), 1000);
  EXPECT_EQ(pragma_i64(*conn, "temp_store"), 2);
  EXPECT_EQ(pragma_i64(*conn, "mmap_size"), mmap_before);
}

TEST(ConfiguredConnection, ReadConnectionIsConfiguredAndRefusesWrites) {
  CleanSettings settings;
  testing::TempDir dir;
  const fs::path path = dir.path() / "Library.db";
  // The writer comes first because a read connection does not create the file.
  auto writer = open_configured_connection(path, "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE(writer->exec("CREATE TABLE names (n TEXT); INSERT INTO names VALUES ('b10'), ('B2')"));

  auto reader = open_configured_read_connection(path, "list_projects", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(pragma_i64(*reader, "query_only"), 1);
  EXPECT_EQ(pragma_i64(*reader, "foreign_keys"), 1);
  EXPECT_EQ(pragma_i64(*reader, "recursive_triggers"), 1);
  EXPECT_EQ(pragma_i64(*reader, "temp_store"), 2);
  EXPECT_EQ(pragma_i64(*reader, "busy_timeout"), 30'000);
  EXPECT_EQ(pragma_i64(*reader, "cache_size"), -524'288);
  EXPECT_GT(pragma_i64(*reader, "mmap_size"), 0);

  EXPECT_FALSE(reader->exec("INSERT INTO names VALUES ('c')").has_value());
  // The function is not registered on read connections, so SQLite's error names it as unknown.
  auto segmented = query_text(*reader, "SELECT segment_cjk('a')");
  ASSERT_FALSE(segmented.has_value());
  EXPECT_THAT(segmented.error(), HasSubstr("segment_cjk"));
  // The digits compare as numbers, so B2 comes before b10. SQLite's own NOCASE would put b10
  // first, because '1' sorts before '2'.
  EXPECT_EQ(query_text(*reader, "SELECT group_concat(n, ',') FROM (SELECT n FROM names ORDER BY n COLLATE NATURALNOCASE)")
                .value(),
            "B2,b10");
}

TEST(ConfiguredConnection, ReadConnectionOnAMissingFileFailsAndCreatesNothing) {
  CleanSettings settings;
  testing::TempDir dir;
  const fs::path path = dir.path() / "Missing.db";
  auto reader = open_configured_read_connection(path, "list_projects", MmapPolicy::FromEnvironment);
  ASSERT_FALSE(reader.has_value());
  // The second argument is a label that ends up in the error text and tells which operation wanted
  // the connection.
  EXPECT_THAT(reader.error(), StartsWith("failed to open read connection for list_projects: "));
  EXPECT_FALSE(fs::exists(path));
}

TEST(ConfiguredConnection, ReadConnectionKeepsItsMapAcrossAnotherConnectionsCommit) {
  CleanSettings settings;
  testing::TempDir dir;
  const fs::path path = dir.path() / "Library.db";
  auto writer = open_configured_connection(path, "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  // 2000 blobs of 3000 bytes make the 6,000,000 expected below. The truncating checkpoint moves
  // them from the log into the main file, since the reader maps that file and not the log.
  ASSERT_TRUE(writer->exec("CREATE TABLE blobs (b BLOB); CREATE TABLE notes (n TEXT);"
                           "WITH RECURSIVE i(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM i WHERE x < 2000) "
                           "INSERT INTO blobs SELECT randomblob(3000) FROM i;"
                           "PRAGMA wal_checkpoint(TRUNCATE)"));
  auto reader = open_configured_read_connection(path, "search", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  ASSERT_GT(pragma_i64(*reader, "mmap_size"), 0);
  // Page faults of this thread while the reader walks every row of the mapped file.
  auto faults_of_a_read = [&] {
    // Counts minor faults, those served without disk access, for this thread alone, so other
    // threads of the process do not disturb the figure.
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    EXPECT_EQ(reader->query_i64("SELECT sum(length(b)) FROM blobs").value(), 6'000'000);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return after.ru_minflt - before.ru_minflt;
  };
  const long first = faults_of_a_read();
  // With at least 16 faults here, the limit of a quarter used below is 4 or more and still means
  // something.
  ASSERT_GE(first, 16) << "the first read maps the file's pages";
  // A commit into the log leaves the file's size as it was: the reader keeps its map and
  // does not fault its pages in again.
  ASSERT_TRUE(writer->exec("INSERT INTO notes VALUES ('session')"));
  // A quarter and not zero, since a few unrelated faults may happen. Mapping the file again would
  // bring the count back near the first one.
  EXPECT_LE(faults_of_a_read(), first / 4);
  // Grown by a checkpoint, the file is mapped afresh and read as it is now.
  ASSERT_TRUE(writer->exec("INSERT INTO blobs SELECT randomblob(3000) FROM blobs LIMIT 500; "
                           "PRAGMA wal_checkpoint(TRUNCATE)"));
  // 2500 blobs of 3000 bytes: the reader must see the 500 new ones beyond the end of its earlier
  // map.
  EXPECT_EQ(reader->query_i64("SELECT sum(length(b)) FROM blobs").value(), 7'500'000);
  EXPECT_EQ(reader->query_i64("SELECT count(*) FROM notes").value(), 1);
  // Cut short by a checkpoint after a vacuum, the file no longer holds the mapped pages: the
  // reader reads what the file holds now rather than past its end.
  const std::int64_t grown = static_cast<std::int64_t>(fs::file_size(path));
  // VACUUM in WAL mode writes the smaller database into the log, and the checkpoint then shortens
  // the file. The 100 rows left hold 300,000 bytes.
  ASSERT_TRUE(writer->exec("DELETE FROM blobs WHERE rowid > 100; VACUUM; PRAGMA wal_checkpoint(TRUNCATE)"));
  // Makes sure the file really shrank, or the reads below would not touch the case of a map longer
  // than its file.
  ASSERT_LT(static_cast<std::int64_t>(fs::file_size(path)), grown / 4);
  EXPECT_EQ(reader->query_i64("SELECT sum(length(b)) FROM blobs").value(), 300'000);
  EXPECT_EQ(reader->query_i64("SELECT count(*) FROM blobs").value(), 100);
}

TEST(ConfiguredConnection, PathWithANulByteFailsToOpen) {
  CleanSettings settings;
  // The explicit length of 11 keeps the zero byte and what follows it. Passed on as a C string,
  // the path would end at "bad" and a different file would be opened.
  auto conn = open_configured_connection(fs::path(std::string("bad\0name.db", 11)), "database maintenance",
                                         MmapPolicy::FromEnvironment);
  ASSERT_FALSE(conn.has_value());
  EXPECT_THAT(conn.error(), StartsWith("failed to open database maintenance database: "));
}

TEST(ConfiguredConnection, PolicyOffGivesNoMappingAndTheSmallestCache) {
  CleanSettings settings;
  // The variable asks for a mapping so that the test proves the policy wins over it. Without a
  // mapping the cache is at its lower bound of 131,072 KiB, or 128 MiB.
  settings.env.set("QUILLMAR_SQLITE_MMAP", "on");
  testing::TempDir dir;
  const fs::path path = dir.path() / "Library.db";
  auto conn = open_configured_connection(path, "database", MmapPolicy::Off);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_EQ(pragma_i64(*conn, "mmap_size"), 0);
  EXPECT_EQ(pragma_i64(*conn, "cache_size"), -131'072);
  auto reader = open_configured_read_connection(path, "asset_memory_prewarm", MmapPolicy::Off);
  ASSERT_TRUE(reader.has_value()) << reader.error();
  EXPECT_EQ(pragma_i64(*reader, "mmap_size"), 0);
}

TEST(ConfiguredConnection, MemoryBackendsChooseNoMapping) {
  // With "ram", "auto" or "memory" as query backend no mapping is wanted; with "sql" or no value
  // the environment decides.
  const std::pair<std::optional<std::string>, MmapPolicy> cases[] = {
      {"ram", MmapPolicy::Off},
      {"auto", MmapPolicy::Off},
      {"memory", MmapPolicy::Off},
      {"sql", MmapPolicy::FromEnvironment},
      {std::nullopt, MmapPolicy::FromEnvironment},
  };
  for (const auto& [backend, expected] : cases) {
    // Made anew in each round, so a backend set by one case does not reach the next, in particular
    // the one that expects it unset.
    CleanSettings settings;
    if (backend) settings.env.set("QUILLMAR_ASSET_QUERY_BACKEND", *backend);
    EXPECT_EQ(asset_query_mmap_policy(), expected) << backend.value_or("unset");
  }
}

TEST(ConfiguredConnection, InMemoryDatabaseIsNeverMapped) {
  CleanSettings settings;
  settings.env.set("QUILLMAR_SQLITE_MMAP", "1");
  auto conn = open_configured_connection(":memory:", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_EQ(pragma_i64(*conn, "cache_size"), -131'072);
  EXPECT_EQ(sqlite_mmap_size_bytes(":memory:", MmapPolicy::FromEnvironment), 0u);
  // A trailing slash does not turn the in-memory name into a file path, while a leading "./" does.
  EXPECT_EQ(sqlite_mmap_size_bytes(":memory:/", MmapPolicy::FromEnvironment), 0u);
  // A file of that name in this folder.
  EXPECT_EQ(sqlite_mmap_size_bytes("./:memory:", MmapPolicy::FromEnvironment), kDefaultMmap);
}

// ---------------------------------------------------------------------------------------
// Memory-map and page-cache sizes

struct MmapCase {
  std::optional<std::string> mmap;     // QUILLMAR_SQLITE_MMAP; nullopt: unset
  std::optional<std::string> size_mb;  // QUILLMAR_SQLITE_MMAP_SIZE_MB; nullopt: unset
  // What the injected file system check answers for the path.
  bool network;
  uint64_t expected;
};

// GoogleTest finds this function by its parameter type and uses it to describe a failing case.
// Values pass through printable because one of them is not valid UTF-8.
void PrintTo(const MmapCase& c, std::ostream* out) {
  *out << "mmap=" << (c.mmap ? printable(*c.mmap) : "unset") << " size=" << (c.size_mb ? printable(*c.size_mb) : "unset")
       << (c.network ? " network" : " local");
}

class MmapSizeTest : public ::testing::TestWithParam<MmapCase> {};

TEST_P(MmapSizeTest, FollowsTheEnvironment) {
  const auto& c = GetParam();
  CleanSettings settings;
  if (c.mmap) settings.env.set("QUILLMAR_SQLITE_MMAP", *c.mmap);
  if (c.size_mb) settings.env.set("QUILLMAR_SQLITE_MMAP_SIZE_MB", *c.size_mb);
  const bool network = c.network;
  // The path need not exist: the injected check answers in place of the real file system.
  EXPECT_EQ(sqlite_mmap_size_bytes("/srv/Library.db", MmapPolicy::FromEnvironment,
                                   [network](std::string_view) { return network; }),
            c.expected);
}

// The switch is trimmed and ignores case. "on" maps even on a network drive and "disabled" or "0"
// turns mapping off, while other words such as "yes" and "no" mean automatic: default size
// locally, none on a network. A size is raised to 256 MiB at least and cut at 32,768. Zero,
// negative, empty, overflowing or non-numeric sizes give the default, while a plus sign and spaces
// around the number are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, MmapSizeTest,
    ::testing::Values(MmapCase{std::nullopt, std::nullopt, false, kDefaultMmap},
                      MmapCase{std::nullopt, std::nullopt, true, 0},
                      MmapCase{" ON\t", std::nullopt, true, kDefaultMmap},
                      MmapCase{"enabled", "300", true, 300 * kMiB}, MmapCase{"yes", std::nullopt, true, 0},
                      MmapCase{"no", std::nullopt, false, kDefaultMmap},
                      MmapCase{"Disabled", std::nullopt, false, 0}, MmapCase{"0", std::nullopt, false, 0},
                      MmapCase{"on\xFF", std::nullopt, true, 0},  // not valid UTF-8: automatic
                      MmapCase{std::nullopt, "100", false, 256 * kMiB},
                      MmapCase{std::nullopt, "999999", false, kDefaultMmap},
                      MmapCase{std::nullopt, "0", false, kDefaultMmap},
                      MmapCase{std::nullopt, "-5", false, kDefaultMmap},
                      MmapCase{std::nullopt, "abc", false, kDefaultMmap},
                      MmapCase{std::nullopt, "", false, kDefaultMmap},
                      MmapCase{std::nullopt, "+", false, kDefaultMmap},
                      MmapCase{std::nullopt, "18446744073709551616", false, kDefaultMmap},
                      MmapCase{std::nullopt, "+512", false, 512 * kMiB},
                      MmapCase{std::nullopt, " 1024 ", false, 1024 * kMiB},
                      MmapCase{std::nullopt, "12a", false, kDefaultMmap}));

TEST(MmapSize, NetworkParentFolderCountsWhenThePathItselfDoesNot) {
  CleanSettings settings;
  testing::TempDir dir;
  // The temporary folder lies under both entries, and the deeper one, the network share, has to
  // win over the root.
  const std::vector<platform::MountEntry> mounts = {{"/", "ext4", "/dev/sda1"},
                                                    {dir.path(), "cifs", "//server/share"}};
  const auto on_fake_mounts = [&](std::string_view p) {
    return network_filesystem::path_is_network_filesystem(p, mounts);
  };
  // The file does not exist yet, so only its folder can be asked.
  EXPECT_EQ(sqlite_mmap_size_bytes(dir.path() / "Library.db", MmapPolicy::FromEnvironment, on_fake_mounts), 0u);
  // With the file present the path itself can be asked, and the answer must be the same. The last
  // check takes a file directly under the local root as the counterpart.
  testing::write_file(dir.path() / "Existing.db", "");
  EXPECT_EQ(sqlite_mmap_size_bytes(dir.path() / "Existing.db", MmapPolicy::FromEnvironment, on_fake_mounts), 0u);
  EXPECT_EQ(sqlite_mmap_size_bytes("/Library.db", MmapPolicy::FromEnvironment, on_fake_mounts), kDefaultMmap);
}

TEST(MmapSize, CacheIsHalfTheMappingWithinBounds) {
  // Half the mapping, written as negative KiB and kept between 131,072 and 524,288: 300 MiB is
  // 307,200 KiB, half of that 153,600. No mapping gives the lower bound, and from 1024 MiB on the
  // upper one applies.
  const std::vector<std::pair<uint64_t, int64_t>> cases = {
      {0, -131'072},          {256 * kMiB, -131'072},  {300 * kMiB, -153'600},
      {512 * kMiB, -262'144}, {1024 * kMiB, -524'288}, {kDefaultMmap, -524'288},
  };
  for (const auto& [mmap, cache] : cases) EXPECT_EQ(sqlite_cache_size_for_mmap(mmap), cache) << mmap;
}

TEST(MmapSize, SizeVariableSetsTheCacheOfANewConnection) {
  CleanSettings settings;
  settings.env.set("QUILLMAR_SQLITE_MMAP_SIZE_MB", "+512");
  testing::TempDir dir;
  auto conn = open_configured_connection(dir.path() / "Library.db", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // 512 MiB mapped means 256 MiB of cache, so one variable moves both settings of the connection.
  EXPECT_EQ(pragma_i64(*conn, "cache_size"), -262'144);
  EXPECT_EQ(pragma_i64(*conn, "mmap_size"), static_cast<int64_t>(512 * kMiB));
}

// ---------------------------------------------------------------------------------------
// segment_cjk, NATURALNOCASE and quillmar_parent_directory

TEST(SegmentCjk, SpacesAroundCjkCharacters) {
  // A space goes between two neighbours when either is CJK, and none is added at the start or end
  // of the text: "abc" and "def" around two such characters give four parts. A space that already
  // stands before a CJK character is not doubled.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc\u4E2D\u6587def", "abc \u4E2D \u6587 def"},
      {"\u4E2D\u6587", "\u4E2D \u6587"},
      {"ab cd", "ab cd"},
      {"\u4E2D a", "\u4E2D  a"},                 // the space after a CJK character gets one more
      {"\uFF71\uFF72", "\uFF71 \uFF72"},         // half-width Katakana
      {"\uD55C\uAD6D", "\uD55C \uAD6D"},         // Hangul syllables
      {"\u3042\u30A2", "\u3042 \u30A2"},         // Hiragana, Katakana
      {"Door Slam 02 v3.wav", "Door Slam 02 v3.wav"},
      {" \u4E2D", " \u4E2D"},
      {"\uFF10\u00E9", "\uFF10\u00E9"},          // full-width digits are not CJK here
      {"\u3400x\uF900", "\u3400 x \uF900"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(segment_cjk(input), expected) << input;
}

TEST(SegmentCjk, FromSql) {
  CleanSettings settings;
  auto conn = open_configured_connection(":memory:", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  EXPECT_EQ(query_text(*conn, "SELECT segment_cjk('abc\u4E2D\u6587def')").value(), "abc \u4E2D \u6587 def");
  // NULL passes through as NULL and is not turned into an empty string or an error.
  EXPECT_EQ(query_text(*conn, "SELECT segment_cjk(NULL)").value(), std::nullopt);
  EXPECT_EQ(conn->query_i64("SELECT segment_cjk(NULL) IS NULL").value(), 1);
  // SQLite would readily turn a number or blob into text, but the function refuses each type other
  // than text and names it in the error.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"SELECT segment_cjk(42)", "invalid function parameter type INTEGER"},
      {"SELECT segment_cjk(4.2)", "invalid function parameter type REAL"},
      {"SELECT segment_cjk(x'41')", "invalid function parameter type BLOB"},
      {"SELECT segment_cjk(CAST(x'ff' AS TEXT))", "not valid UTF-8"},
  };
  for (const auto& [sql, error] : refused) {
    auto result = query_text(*conn, sql);
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_THAT(result.error(), HasSubstr(error)) << sql;
  }
  // Registering again replaces the function harmlessly.
  ASSERT_TRUE(register_segment_cjk_function(*conn));
  EXPECT_EQ(query_text(*conn, "SELECT segment_cjk('\uD55C\uAD6D')").value(), "\uD55C \uAD6D");
}

// Text without CJK comes back from SQL untouched, without being decoded: the result
// must be the same bytes the character-by-character segmentation gives.
TEST(SegmentCjk, SqlResultMatchesSegmentationByteForByte) {
  CleanSettings settings;
  auto conn = open_configured_connection(":memory:", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // The inputs are grouped by the first byte of their characters, because deciding by that byte
  // whether text may hold CJK has to be right for each kind. The long ones place a single CJK
  // character behind 4096 plain letters, where a scan that stops early would miss it.
  const std::vector<std::string> inputs = {
      "",
      "Door Slam 02 v3.wav",
      "/Library 1/DOORS/Wood/Door Slam 02.wav",
      "caf\u00E9 cr\u00E8me \u00FC\u00DF",     // two-byte characters only
      "\u2026 \u20AC 5 \u2014 x",             // three-byte, led by 0xE2
      "\uFF10\uFF11 \uFFFD",                  // led by 0xEF, not CJK
      "\U0001F50A loud \U00020000",            // four-byte characters
      "abc\u4E2D\u6587def",
      "\u4E2D",
      "Door \u30C9\u30A2 Slam \uD55C \u00E9\u4E2D",
      std::string(4096, 'a') + "\u4E2D" + std::string(33, 'b'),
      std::string(4096, 'a'),
  };
  // Hands the text to SQL as a hex literal, so quotes and unusual bytes need no escaping. Going
  // through unsigned char matters where char is signed, since a byte such as 0xE4 would otherwise
  // print as a negative number. Upper case matches SQLite's hex().
  const auto hex = [](std::string_view bytes) {
    std::string out;
    for (char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
    return out;
  };
  for (const auto& input : inputs) {
    const std::string value = fmt::format("CAST(x'{}' AS TEXT)", hex(input));
    EXPECT_EQ(query_text(*conn, fmt::format("SELECT hex(segment_cjk({}))", value)).value(), hex(segment_cjk(input)))
        << input;
    // The type is checked as well because an empty result could come back as NULL or a blob and
    // still give an empty hex string.
    EXPECT_EQ(query_text(*conn, fmt::format("SELECT typeof(segment_cjk({}))", value)).value(), "text") << input;
  }
  // Invalid UTF-8 fails whether or not the text could hold CJK.
  for (const std::string sql : {"SELECT segment_cjk(CAST(x'41c3' AS TEXT))", "SELECT segment_cjk(CAST(x'41e4b8' AS TEXT))",
                                "SELECT segment_cjk(CAST(x'c0af' AS TEXT))"}) {
    // The three texts are a two-byte character cut short, a three-byte one cut short whose first
    // byte could begin CJK, and an overlong encoding.
    auto result = query_text(*conn, sql);
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_THAT(result.error(), HasSubstr("not valid UTF-8")) << sql;
  }
}

TEST(NaturalNocaseCollation, OrdersNamesNaturally) {
  CleanSettings settings;
  auto conn = open_configured_connection(":memory:", "database", MmapPolicy::FromEnvironment);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // Expected order: FILE1 (5), the three names with a two as 4, 3, 2, then file10 (1), and last
  // the text that is not valid UTF-8 (6), which must sort somewhere definite and not fail.
  ASSERT_TRUE(conn->exec(
      "CREATE TABLE names (id INTEGER PRIMARY KEY, n TEXT);"
      "INSERT INTO names (id, n) VALUES (1, 'file10'), (2, 'File2'), (3, 'file2'), (4, 'file02'), (5, 'FILE1'),"
      " (6, CAST(x'66ff' AS TEXT))"));
  // Names equal under the collation (File2, file2) are ordered by the next term.
  EXPECT_EQ(query_text(*conn,
                       "SELECT group_concat(id, ',') FROM"
                       " (SELECT id FROM names ORDER BY n COLLATE NATURALNOCASE ASC, id DESC)")
                .value(),
            "5,4,3,2,1,6");
  EXPECT_EQ(conn->query_i64("SELECT 'File2' = 'file2' COLLATE NATURALNOCASE").value(), 1);
  EXPECT_EQ(conn->query_i64("SELECT 'file2' < 'file10' COLLATE NATURALNOCASE").value(), 1);
}

TEST(ParentDirectoryFunction, GivesTheParentOfTextAndRefusesEverythingElse) {
  // Opened without the usual configuration, so the function under test is the one registered
  // explicitly.
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn.has_value()) << conn.error();
  ASSERT_TRUE(register_parent_directory_function(*conn));
  EXPECT_EQ(query_text(*conn, "SELECT quillmar_parent_directory('/Lib/Drums/kick.wav')").value(), "/Lib/Drums");
  // Backslashes count as separators too, and the parent of a file in a drive's root keeps the
  // backslash: "C:\". A bare file name has an empty parent and not NULL.
  EXPECT_EQ(query_text(*conn, "SELECT quillmar_parent_directory('C:\\kick.wav')").value(), "C:\\");
  EXPECT_EQ(query_text(*conn, "SELECT quillmar_parent_directory('kick.wav')").value(), "");
  // Unlike segment_cjk, this function treats NULL as an error too.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"SELECT quillmar_parent_directory(NULL)", "invalid function parameter type NULL"},
      {"SELECT quillmar_parent_directory(42)", "invalid function parameter type INTEGER"},
      {"SELECT quillmar_parent_directory(1.5)", "invalid function parameter type REAL"},
      {"SELECT quillmar_parent_directory(x'2f61')", "invalid function parameter type BLOB"},
      {"SELECT quillmar_parent_directory(CAST(x'2fff2f61' AS TEXT))", "not valid UTF-8"},
  };
  for (const auto& [sql, error] : refused) {
    auto result = query_text(*conn, sql);
    ASSERT_FALSE(result.has_value()) << sql;
    EXPECT_THAT(result.error(), HasSubstr(error)) << sql;
  }
}

// ---------------------------------------------------------------------------------------
// NOCASE comparisons and busy errors

TEST(SqliteNocase, ComparesLikeSqlite) {
  struct Case {
    std::string_view a;
    std::string_view b;
    std::strong_ordering expected;
  };
  // Only ASCII letters are folded. The two accented letters are the bytes C3 89 and C3 A9, so they
  // differ in the second byte and the capital comes first. A text that is the beginning of another
  // is the smaller one.
  const Case cases[] = {
      {"ABC", "abc", std::strong_ordering::equal},
      {"ab", "abc", std::strong_ordering::less},
      {"abd", "ABC", std::strong_ordering::greater},
      {"\u00C9", "\u00E9", std::strong_ordering::less},  // no folding beyond ASCII
      {"", "", std::strong_ordering::equal},
      {"_", "a", std::strong_ordering::less},
      {"_", "A", std::strong_ordering::less},  // A folds to a (97) before comparing with _ (95)
      {"\xFF", "a", std::strong_ordering::greater},  // bytes compare unsigned
  };
  for (const auto& c : cases) EXPECT_EQ(sqlite_nocase_cmp(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(SqliteNocase, Contains) {
  struct Case {
    std::string_view haystack;
    std::string_view needle;
    bool expected;
  };
  // An empty needle is found in any text, even an empty one, and a needle longer than the text is
  // not found. Folding stops at ASCII here too.
  const Case cases[] = {
      {"Foo Bar", "", true},  {"Foo Bar", "o b", true},      {"Foo Bar", "FOO BAR", true},
      {"\u00C4", "\u00E4", false}, {"", "", true},          {"", "a", false},
      {"Foo", "Foo Bar", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite_nocase_contains(c.haystack, c.needle), c.expected) << c.haystack << " / " << c.needle;
  }
}

TEST(SqliteBusy, RecognisesBusyErrors) {
  // Busy errors are recognised by phrases inside the message, ignoring case and whatever surrounds
  // them. "database lock poisoned" shares words with them but not a phrase, so it is not retried.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Database Is Locked", true},
      {"SQLITE_BUSY: database is busy", true},
      {"failed to write: database table is locked", true},
      {"database is busy", true},
      {"disk I/O error", false},
      {"database lock poisoned", false},
      {"", false},
  };
  for (const auto& [text, busy] : cases) EXPECT_EQ(is_sqlite_busy_error(text), busy) << text;
}

// ---------------------------------------------------------------------------------------
// Busy retry

// Records whether the operation ran under the lock and whether sleeps happened outside it.
struct RecordingLock {
  // Having lock and unlock is all that the retry function needs, so this plain recorder stands
  // where a mutex would. It does not block, which is enough for one thread.
  void lock() {
    held = true;
    ++taken;
  }
  void unlock() { held = false; }
  bool held = false;
  int taken = 0;
};

struct RetryRun {
  // Starts as an error, so a result that was not assigned cannot pass for a success.
  Result<int> result = err("not run");
  int calls = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::string stderr_text;
};

// Plays back the given outcomes one per attempt and records the calls, the pauses and what was
// written to stderr.
RetryRun run_retry(uint32_t max_attempts, const std::vector<Result<int>>& outcomes) {
  testing::ScopedHome home;
  RecordingLock lock;
  RetryRun run;
  ::testing::internal::CaptureStderr();
  run.result = retry_on_sqlite_busy(
      max_attempts, lock,
      [&]() -> Result<int> {
        EXPECT_TRUE(lock.held);
        // at() throws when there are more calls than outcomes, so one attempt too many ends the
        // test instead of reading past the list.
        return outcomes.at(static_cast<std::size_t>(run.calls++));
      },
      [&](std::chrono::milliseconds pause) {
        // The lock has to be released during a pause, or other users of the connection would wait
        // along with it.
        EXPECT_FALSE(lock.held);
        run.sleeps.push_back(pause);
      });
  run.stderr_text = ::testing::internal::GetCapturedStderr();
  // The lock is taken afresh for each attempt and not held across several.
  EXPECT_EQ(lock.taken, run.calls);
  return run;
}

TEST(RetryOnSqliteBusy, SucceedsOnTheThirdAttemptAfterTwoRetryLines) {
  const auto run = run_retry(3, {err("database is locked"), err("SQLITE_BUSY"), 7});
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(*run.result, 7);
  EXPECT_EQ(run.calls, 3);
  // The pause stays at 100 ms and does not grow from one attempt to the next.
  EXPECT_EQ(run.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(100),
                                                                 std::chrono::milliseconds(100)}));
  EXPECT_EQ(run.stderr_text,
            "[Quillmar][db] retry_on_sqlite_busy attempt=1 error=database is locked\n"
            "[Quillmar][db] retry_on_sqlite_busy attempt=2 error=SQLITE_BUSY\n");
}

TEST(RetryOnSqliteBusy, GivesUpAfterTheLastAttemptWithItsError) {
  const auto run = run_retry(3, {err("database is locked"), err("database is locked"), err("database is busy")});
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error(), "database is busy");
  EXPECT_EQ(run.calls, 3);
  // Three attempts have two pauses between them. After the last one there is neither a pause nor a
  // retry line, and its error is the one handed back.
  EXPECT_EQ(run.sleeps.size(), 2u);
  EXPECT_EQ(run.stderr_text,
            "[Quillmar][db] retry_on_sqlite_busy attempt=1 error=database is locked\n"
            "[Quillmar][db] retry_on_sqlite_busy attempt=2 error=database is locked\n");
}

TEST(RetryOnSqliteBusy, OtherErrorsAndSuccessAreNotRetried) {
  for (const Result<int>& outcome : {Result<int>(err("disk I/O error")), Result<int>(5)}) {
    // The list has a single outcome, so a second attempt would already fail inside the helper.
    const auto run = run_retry(3, {outcome});
    EXPECT_EQ(run.result, outcome);
    EXPECT_EQ(run.calls, 1);
    EXPECT_TRUE(run.sleeps.empty());
    EXPECT_EQ(run.stderr_text, "");
  }
}

// ---------------------------------------------------------------------------------------
// Query time-out and cancellation

// Counts far beyond what finishes quickly, so only the progress handler can end it.
constexpr const char* kEndlessCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000000) SELECT count(*) FROM c";
// Small enough to finish quickly but long enough that a progress handler still installed would be
// called and could stop it.
constexpr const char* kShortCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT count(*) FROM c";

// Passes a query's error on unchanged, so the callers see the message that the time-out wrapper
// works with. A missing value becomes -1.
Result<int64_t> count(const Connection& conn, const char* sql) {
  auto value = conn.query_i64(sql);
  if (!value) return err(value.error());
  return value->value_or(-1);
}

// A clock that stands still at its first reading and then jumps by `jump`.
detail::SteadyNow jumping_clock(std::chrono::milliseconds jump) {
  // The first reading sets the deadline and later ones lie `jump` beyond it. With a limit and a
  // jump of 2500 ms the second reading falls exactly on the deadline, which must already count as
  // expired. No test has to wait for real time to pass.
  const auto start = std::chrono::steady_clock::now();
  return [start, jump, readings = 0]() mutable { return readings++ == 0 ? start : start + jump; };
}

class QueryTimeout : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_configured_connection(":memory:", "database", MmapPolicy::FromEnvironment);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    conn = std::move(*opened);
  }
  // Members are constructed before SetUp runs, so the variables are already cleared when the
  // connection is opened there.
  CleanSettings settings;
  Connection conn;
};

TEST_F(QueryTimeout, StaleGenerationIsCancelledWithoutRunning) {
  // A number that differs from the current one is enough to make the query stale. The generation
  // is compared before the callback is called, so no work is started.
  const uint64_t stale = ASSET_QUERY_CANCEL_GENERATION.load() + 1;
  bool ran = false;
  auto result = with_sqlite_timeout_ms(conn, "Drums", 8000, stale, true, [&](const Connection&) -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消旧查询，正在加载“Drums”。");
  EXPECT_FALSE(ran);
}

TEST_F(QueryTimeout, ExpiredDeadlineStopsTheQueryAndTheConnectionStaysUsable) {
  const uint64_t generation = ASSET_QUERY_CANCEL_GENERATION.load();
  // The query would run practically for ever, so its return proves that the progress handler
  // stopped it. The error is the time-out message and not SQLite's text for an interrupted query.
  auto result = with_sqlite_timeout_ms(
      conn, "Drums", 2500, generation, true, [](const Connection& c) { return count(c, kEndlessCount); },
      jumping_clock(std::chrono::milliseconds(2500)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "数据库查询超过 2.5 秒，已停止。请缩小搜索范围或减少筛选条件。");
  // The handler is gone: a query long enough to reach it runs to its end.
  EXPECT_EQ(count(conn, kShortCount), 200000);
}

TEST_F(QueryTimeout, GenerationChangeDuringTheQueryCancelsIt) {
  const uint64_t generation = ASSET_QUERY_CANCEL_GENERATION.load();
  // The counter moves inside the callback, after the check at the start has passed, so the
  // cancellation has to be noticed while the query runs. The limit of 60 seconds is far away and
  // cannot be the cause.
  auto result = with_sqlite_timeout_ms(conn, "Drums", 60'000, generation, true, [](const Connection& c) {
    ASSET_QUERY_CANCEL_GENERATION.fetch_add(1);  // the user started another query
    return count(c, kEndlessCount);
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "已取消旧查询，正在加载“Drums”。");
  EXPECT_EQ(count(conn, kShortCount), 200000);
}

TEST_F(QueryTimeout, UnwatchedQueryIgnoresTheGenerationAndKeepsItsDeadline) {
  const uint64_t generation = ASSET_QUERY_CANCEL_GENERATION.load();
  // The fifth argument is false, so the changed generation is ignored. The clock jumps three
  // minutes, past the limit of 120 seconds, and the error must name the time-out and not the
  // cancellation.
  auto result = with_sqlite_timeout_ms(
      conn, "prewarm", 120'000, generation, false,
      [](const Connection& c) {
        ASSET_QUERY_CANCEL_GENERATION.fetch_add(1);
        return count(c, kEndlessCount);
      },
      jumping_clock(std::chrono::minutes(3)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "数据库查询超过 120 秒，已停止。请缩小搜索范围或减少筛选条件。");
}

TEST_F(QueryTimeout, ResultsAndOwnErrorsPassThrough) {
  const uint64_t generation = ASSET_QUERY_CANCEL_GENERATION.load();
  // A limit of 0 means no deadline: the query runs to its end instead of expiring at once. An
  // error of the query's own comes through with SQLite's text under both limits.
  for (uint64_t timeout : {uint64_t{0}, uint64_t{8000}}) {
    EXPECT_EQ(with_sqlite_timeout_ms(conn, "Drums", timeout, generation, true,
                                     [](const Connection& c) { return count(c, kShortCount); }),
              200000);
    auto failed = with_sqlite_timeout_ms(conn, "Drums", timeout, generation, true,
                                         [](const Connection& c) { return count(c, "SELECT * FROM missing"); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_THAT(failed.error(), HasSubstr("no such table"));
  }
}

TEST(QueryTimeoutMessage, WritesSecondsWithoutASuperfluousFraction) {
  // Milliseconds are written as seconds with trailing zeros dropped: 8010 is 8.010 and becomes
  // "8.01", while 3000 has neither fraction nor decimal point.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {3000, "3"}, {2500, "2.5"}, {1250, "1.25"}, {1, "0.001"}, {120'000, "120"}, {8010, "8.01"}};
  for (const auto& [ms, seconds] : cases) {
    EXPECT_EQ(detail::query_timeout_message(ms),
              "数据库查询超过 " + seconds + " 秒，已停止。请缩小搜索范围或减少筛选条件。");
  }
}

}  // namespace
}  // namespace quillmar::db
