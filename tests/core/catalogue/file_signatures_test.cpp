/*
 * Checks how size and modification time identify a file, and how the catalogue stores and compares
 * them. The database tests put asset rows in with plain SQL, write real files with a chosen
 * modification time, call the functions under test, and read the row back or compare the returned
 * paths. The fixture's library database is shared by the steps of a test, so rows have to be
 * inserted before a call that looks for them. Where it matters which SQL runs, or that none does,
 * a trace is attached to the connection after the set-up and read once the call has returned.
 */
#include "core/catalogue/file_signatures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::write_file;

// Records the statements a connection runs (their SQL as prepared) while it lives. The
// tests run on one thread, so the handle is not in use elsewhere meanwhile.
class StatementTrace {
 public:
  // The handle is carried out of with_connection and used after that call has returned, so the
  // database object must outlive the trace. Only statements run on this one connection are
  // recorded.
  explicit StatementTrace(const AppDb& db)
      : handle_(db.with_connection([](const Connection& conn) { return conn.get(); })) {
    // SQLite keeps one trace callback per connection, so a second trace on the same handle would
    // replace this one. The object's own address is registered as the context, which is why
    // copying is deleted below.
    sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementTrace::on_statement, this);
  }
  // An empty event mask with a null callback turns tracing off. Without it the connection would go
  // on calling back into a destroyed object.
  ~StatementTrace() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<std::string>& statements() const { return statements_; }

 private:
  // For a statement event SQLite passes the prepared statement third and its SQL text fourth. That
  // text still holds the placeholders, not the bound values, and it is copied here because the
  // pointer belongs to SQLite.
  static int on_statement(unsigned, void* self, void*, void* sql) {
    static_cast<StatementTrace*>(self)->statements_.emplace_back(static_cast<const char*>(sql));
    return 0;
  }
  sqlite3* handle_;
  std::vector<std::string> statements_;
};

// Counts occurrences that do not overlap, as each search resumes behind the last match: "aa" is
// found once in "aaa". The needle must not be empty, or the position would never advance.
size_t count_of(const std::string& text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// Sets access and modification time alike. ASSERT_EQ returns from this function alone, so after a
// failure the calling test is marked failed but keeps running.
void set_mtime(const fs::path& path, int64_t seconds, int64_t nanos) {
  const timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Absent optionals become NULL columns. The order of the fields matters, since the unchanged-check
// cases fill this struct by position.
struct AssetRow {
  std::string path;
  std::optional<int64_t> size = std::nullopt;
  std::optional<int64_t> mtime = std::nullopt;
  std::optional<int64_t> mtime_ns = std::nullopt;
  bool deleted = false;
  std::string parse_status = "ok";
};

class DbFileSignaturesTest : public testing::LibraryTest {
 protected:
  void insert(const AssetRow& row) {
    auto done = db().with_connection([&](const Connection& conn) -> Result<void> {
      // The path is bound once as ?1 and used twice, for the path column and within the id, so
      // rows with different paths get different ids. The local id is one above the highest
      // present, starting at 1 in an empty table.
      auto stmt = conn.prepare(
          "INSERT INTO assets (id, local_id, path, filename, imported_at, updated_at, parse_status, file_size, "
          "file_mtime, file_mtime_ns, deleted_at) VALUES ('asset-' || ?1, (SELECT COALESCE(MAX(local_id), 0) + 1 "
          "FROM assets), ?1, 'f.wav', datetime('now'), datetime('now'), ?2, ?3, ?4, ?5, ?6)");
      if (!stmt) return err(stmt.error());
      // The arguments follow the numbers of the placeholders, ?1 to ?6, not the order of the
      // column list. Any deletion time marks the row as deleted; its value plays no part in these
      // tests.
      if (auto bound = stmt->bind_all(row.path, row.parse_status, row.size, row.mtime, row.mtime_ns,
                                      row.deleted ? std::optional<std::string>("2024-01-01 00:00:00")
                                                  : std::optional<std::string>());
          !bound) {
        return bound;
      }
      return stmt->run();
    });
    ASSERT_TRUE(done) << done.error();
  }

  // (file_size, file_mtime, file_mtime_ns) of the row, NULLs as -1.
  std::tuple<int64_t, int64_t, int64_t> stored(const std::string& path) {
    auto row = db().with_connection([&](const Connection& conn) -> Result<std::tuple<int64_t, int64_t, int64_t>> {
      auto stmt = conn.prepare(
          "SELECT COALESCE(file_size, -1), COALESCE(file_mtime, -1), COALESCE(file_mtime_ns, -1) FROM assets "
          "WHERE path = ?1");
      if (!stmt) return err(stmt.error());
      if (auto bound = stmt->bind_all(path); !bound) return err(bound.error());
      auto found = stmt->step();
      if (!found) return err(found.error());
      if (!*found) return err("no row");
      return std::tuple{stmt->column_i64(0), stmt->column_i64(1), stmt->column_i64(2)};
    });
    EXPECT_TRUE(row) << row.error();
    // A failed read gives -2 in each place, which cannot be confused with the -1 that stands for
    // NULL.
    return row.value_or(std::tuple{-2, -2, -2});
  }

  // The content is written first and the time set afterwards, because writing would move the
  // modification time to the present.
  fs::path file(const std::string& name, const std::string& content, int64_t seconds, int64_t nanos) {
    const fs::path path = home() / "audio" / name;
    write_file(path, content);
    set_mtime(path, seconds, nanos);
    return path;
  }
};

// The look-up table of stored signatures: exact path texts, the last entry of a path
// kept, and every path still found after the table has grown many times.
TEST(StoredFileSignaturesTest, FindsEachPathByItsExactText) {
  StoredFileSignatures stored;
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(stored.find("/a.wav"), nullptr);
  // The size serves as a tag: entry i carries size i, so a look-up that lands on a neighbouring
  // entry shows up as a wrong size.
  const auto signature = [](int64_t size) { return StoredFileSignature{size, 1700000000, std::nullopt, false}; };
  const int count = 5000;
  for (int i = 0; i < count; ++i) stored.insert_or_assign("/lib/f" + std::to_string(i) + ".wav", signature(i));
  stored.insert_or_assign("/lib/f7.wav", StoredFileSignature{70, 1, 2, true});  // a path read twice: the later row
  stored.insert_or_assign("", signature(-1));
  stored.insert_or_assign("/lib/f1", signature(-2));  // a prefix of other paths

  // Of the three later insertions, "/lib/f7.wav" replaces an entry while the empty path and
  // "/lib/f1" are new, which gives 5000 + 2.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(count + 2));
  for (int i = 0; i < count; ++i) {
    const StoredFileSignature* found = stored.find("/lib/f" + std::to_string(i) + ".wav");
    ASSERT_NE(found, nullptr) << i;
    // Entry 7 was overwritten above and is compared with its later value after the loop.
    if (i != 7) {
      EXPECT_EQ(*found, signature(i)) << i;
    }
  }
  EXPECT_EQ(stored.at("/lib/f7.wav"), (StoredFileSignature{70, 1, 2, true}));
  EXPECT_EQ(stored.at(""), signature(-1));
  EXPECT_EQ(stored.at("/lib/f1"), signature(-2));
  // Near misses: a path cut short by one letter, the first index past the last one stored, another
  // letter case, and a trailing slash. None may match, as paths are compared as exact text.
  for (const char* absent : {"/lib/f1.wa", "/lib/f5000.wav", "/LIB/f1.wav", "/lib/f1.wav/"}) {
    EXPECT_EQ(stored.find(absent), nullptr) << absent;
  }
  EXPECT_THROW((void)stored.at("/nowhere"), std::out_of_range);
}

TEST_F(DbFileSignaturesTest, FileSignatureReadsSizeSecondsAndNanoseconds) {
  const auto wav = file("a.wav", "12345", 1'700'000'000, 123'456'789);
  // The third value is the whole time in nanoseconds, not the fraction alone: 1,700,000,000 s
  // times 10^9 plus 123,456,789.
  EXPECT_EQ(file_signature(wav), (FileSignature{5, 1'700'000'000, 1'700'000'000'123'456'789}));
  EXPECT_EQ(file_signature(wav.string()), file_signature(wav));

  // An empty file dated at the epoch has a valid signature of zeros; zero must not be taken for
  // "no signature". A time before 1970 does give none, just like a file that does not exist.
  const auto epoch = file("epoch.wav", "", 0, 0);
  EXPECT_EQ(file_signature(epoch), (FileSignature{0, 0, 0}));

  EXPECT_EQ(file_signature(file("old.wav", "x", -10, 0)), std::nullopt);
  EXPECT_EQ(file_signature(home() / "missing.wav"), std::nullopt);
}

TEST_F(DbFileSignaturesTest, NanosecondsBeyondSixtyFourBitsAreAbsent) {
  // Year 2264: the seconds fit, the nanoseconds do not.
  constexpr int64_t kFarFuture = 9'300'000'000;
  const fs::path wav = home() / "audio" / "future.wav";
  write_file(wav, "xy");
  // The time is set directly instead of through set_mtime, whose assertion would fail the test on
  // a file system that cannot hold it.
  const timespec times[2] = {{static_cast<time_t>(kFarFuture), 0}, {static_cast<time_t>(kFarFuture), 0}};
  struct stat info {};
  // The time is read back because a file system may accept the call and yet store a different,
  // clamped value.
  if (::utimensat(AT_FDCWD, wav.c_str(), times, 0) != 0 || ::stat(wav.c_str(), &info) != 0 ||
      info.st_mtim.tv_sec != kFarFuture) {
    GTEST_SKIP() << "the file system cannot store a modification time in 2264";
  }
  // 9,300,000,000 s is 9.3 * 10^18 ns, above the signed 64-bit limit of about 9.22 * 10^18. Size
  // and seconds are kept and the nanoseconds alone are left out.
  EXPECT_EQ(file_signature(wav), (FileSignature{2, kFarFuture, std::nullopt}));

  // Refreshing is stricter than reading a signature: without nanoseconds it fails, and the error
  // names the file on disk rather than the catalogue path.
  insert({.path = "/lib/future.wav", .size = 1, .mtime = 1, .mtime_ns = 1});
  auto refreshed = refresh_asset_file_signature(db(), "/lib/future.wav", wav);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "failed to read high-resolution asset modification time: " + wav.string());
}

TEST_F(DbFileSignaturesTest, RefreshStoresEachFilesSignatureOnItsAssetRow) {
  insert({.path = "/lib/a.wav", .size = 1, .mtime = 1, .mtime_ns = 1});
  insert({.path = "/lib/p.wav", .parse_status = "placeholder"});
  const auto a = file("a-now.wav", "abc", 1'650'000'000, 5);
  const auto p = file("p.wav", "abcdef", 1'650'000'001, 0);

  // Each pair holds the catalogue path that selects the row and the file that is measured; the two
  // need not agree. The placeholder row starts with NULL in all three columns and is filled as
  // well.
  ASSERT_TRUE(refresh_asset_file_signatures(db(), {{"/lib/a.wav", a}, {"/lib/p.wav", p}}));
  EXPECT_EQ(stored("/lib/a.wav"), (std::tuple<int64_t, int64_t, int64_t>{3, 1'650'000'000, 1'650'000'000'000'000'005}));
  EXPECT_EQ(stored("/lib/p.wav"), (std::tuple<int64_t, int64_t, int64_t>{6, 1'650'000'001, 1'650'000'001'000'000'000}));

  set_mtime(a, 1'650'000'100, 0);
  ASSERT_TRUE(refresh_asset_file_signature(db(), "/lib/a.wav", a));
  EXPECT_EQ(std::get<1>(stored("/lib/a.wav")), 1'650'000'100);
  // An empty list is a success, not an error.
  EXPECT_TRUE(refresh_asset_file_signatures(db(), {}));
}

TEST_F(DbFileSignaturesTest, RefreshIsAllOrNothing) {
  insert({.path = "/lib/a.wav", .size = 1, .mtime = 1, .mtime_ns = 1});
  insert({.path = "/lib/gone.wav", .size = 1, .mtime = 1, .mtime_ns = 1, .deleted = true});
  const auto a = file("a.wav", "abc", 1'650'000'000, 0);
  const auto gone = file("gone.wav", "abc", 1'650'000'000, 0);
  // The signature given to both rows at the start; any other value after a failed call means that
  // part of the work was kept.
  const std::tuple<int64_t, int64_t, int64_t> before{1, 1, 1};

  struct Case {
    std::vector<std::pair<std::string, fs::path>> items;
    std::string error;
  };
  // The first three cases begin with an item that would succeed alone, so a partial update would
  // be visible on "/lib/a.wav". A row that is absent or deleted is reported by its catalogue path,
  // an unreadable signature by the file's path.
  const Case cases[] = {
      {{{"/lib/a.wav", a}, {"/lib/gone.wav", gone}},
       "active asset was not found while refreshing file signature: /lib/gone.wav"},
      {{{"/lib/a.wav", a}, {"/lib/absent.wav", a}},
       "active asset was not found while refreshing file signature: /lib/absent.wav"},
      {{{"/lib/a.wav", a}, {"/lib/a.wav", home() / "missing.wav"}},
       "failed to read refreshed asset file signature: " + (home() / "missing.wav").string()},
      {{{"/lib/a.wav", file("pre-1970.wav", "x", -5, 0)}},
       "failed to read refreshed asset file signature: " + (home() / "audio" / "pre-1970.wav").string()},
  };
  for (const auto& c : cases) {
    auto refreshed = refresh_asset_file_signatures(db(), c.items);
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error(), c.error);
    EXPECT_EQ(stored("/lib/a.wav"), before) << c.error;
    EXPECT_EQ(stored("/lib/gone.wav"), before) << c.error;
  }
}

TEST_F(DbFileSignaturesTest, RefreshReadsEveryFileBeforeTouchingTheDatabase) {
  insert({.path = "/lib/a.wav", .size = 1, .mtime = 1, .mtime_ns = 1});
  const auto a = file("a.wav", "abc", 1'650'000'000, 0);
  // Attached after the insert, so the set-up's own SQL is not recorded.
  StatementTrace trace(db());
  auto refreshed = refresh_asset_file_signatures(db(), {{"/lib/a.wav", a}, {"/lib/a.wav", home() / "x.wav"}});
  ASSERT_FALSE(refreshed);
  // The first file is readable and the second does not exist. Had the first row been updated
  // before the second file was read, at least one statement would be listed here.
  EXPECT_EQ(trace.statements(), std::vector<std::string>());
}

TEST_F(DbFileSignaturesTest, UnchangedCheckMatchesExactStoredSignatures) {
  struct Case {
    AssetRow row;
    PathFileSignature given;
    bool unchanged;
  };
  // A stored NULL does not equal a given 0, neither for size nor for time. Deleted rows are not
  // reported while placeholder rows are, and paths differing in letter case are different paths.
  const Case cases[] = {
      {{"/l/same.wav", 10, 100, 100'000'000'001}, {"/l/same.wav", 10, 100, 100'000'000'001}, true},
      {{"/l/size.wav", 10, 100, {}}, {"/l/size.wav", 11, 100, {}}, false},
      {{"/l/second.wav", 10, 100, {}}, {"/l/second.wav", 10, 101, {}}, false},
      {{"/l/null-size.wav", {}, 100, {}}, {"/l/null-size.wav", 0, 100, {}}, false},
      {{"/l/null-time.wav", 10, {}, {}}, {"/l/null-time.wav", 10, 0, {}}, false},
      {{"/l/deleted.wav", 10, 100, {}, true}, {"/l/deleted.wav", 10, 100, {}}, false},
      {{"/l/placeholder.wav", 10, 100, {}, false, "placeholder"}, {"/l/placeholder.wav", 10, 100, {}}, true},
      {{"/l/Case.wav", 10, 100, {}}, {"/l/case.wav", 10, 100, {}}, false},
      // Same size and second: the nanoseconds decide when both sides have them.
      {{"/l/ns-differs.wav", 10, 100, 100'000'000'001}, {"/l/ns-differs.wav", 10, 100, 100'000'000'002}, false},
      {{"/l/ns-unstored.wav", 10, 100, {}}, {"/l/ns-unstored.wav", 10, 100, 100'000'000'002}, true},
      {{"/l/ns-not-given.wav", 10, 100, 100'000'000'001}, {"/l/ns-not-given.wav", 10, 100, {}}, true},
  };
  std::vector<PathFileSignature> given;
  std::set<std::string> expected;
  for (const auto& c : cases) {
    insert(c.row);
    given.push_back(c.given);
    if (c.unchanged) expected.insert(c.given.path);
  }
  given.push_back(given.front());  // a repeated path is reported once
  // A path without a row is left out of the result instead of causing an error.
  given.push_back({"/l/unknown.wav", 10, 100, {}});

  EXPECT_EQ(unchanged_asset_paths_for_file_signatures(db(), given), expected);
  EXPECT_EQ(unchanged_asset_paths_for_file_signatures(db(), {}), std::set<std::string>());
}

TEST_F(DbFileSignaturesTest, UnchangedCheckRunsInChunksOf300) {
  // The trace hears a single connection, so the check has to run on that one to be counted. With
  // an in-memory library it does, as the expected rows below require.
  open_library(":memory:");
  for (int i = 0; i < 301; ++i) insert({.path = "/l/" + std::to_string(i) + ".wav", .size = i, .mtime = 7});
  std::vector<PathFileSignature> all;
  for (int i = 0; i < 301; ++i) all.push_back({"/l/" + std::to_string(i) + ".wav", i, 7, {}});

  // The two sizes lie on either side of the limit: 300 paths fit one statement, 301 need a second
  // one for the last path.
  for (size_t n : {size_t{300}, size_t{301}}) {
    const std::vector<PathFileSignature> given(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    StatementTrace trace(db());
    auto found = unchanged_asset_paths_for_file_signatures(db(), given);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->size(), n);
    // With 301 paths the last one belongs to the second chunk, so finding it shows that the
    // results of both chunks are joined.
    EXPECT_TRUE(found->contains(given.back().path));

    std::vector<size_t> rows_per_statement;
    for (const auto& sql : trace.statements()) {
      if (sql.starts_with("WITH input(path, file_size, file_mtime, file_mtime_ns) AS (VALUES ")) {
        // Each group of four placeholders is one input row, so a full chunk binds 4 * 300 = 1200
        // values.
        rows_per_statement.push_back(count_of(sql, "(?, ?, ?, ?)"));
      }
    }
    const std::vector<size_t> expected_rows = n == 300 ? std::vector<size_t>{300} : std::vector<size_t>{300, 1};
    EXPECT_EQ(rows_per_statement, expected_rows);
  }
}

class DbFileSignaturesWatchedTest : public DbFileSignaturesTest {
 protected:
  // Keeps the order in which the call returns the rows, so the comparisons below check sorting as
  // well as content.
  std::vector<std::string> watched_paths(const std::vector<std::string>& folders) {
    auto found = watched_asset_file_signatures(db(), folders);
    EXPECT_TRUE(found) << found.error();
    std::vector<std::string> paths;
    for (const auto& signature : found.value_or(std::vector<WatchedAssetFileSignature>{})) {
      paths.push_back(signature.path);
    }
    return paths;
  }

  void insert_tree() {
    // "/a/bc/x.wav" begins with the text "/a/b" but lies in another folder, so a bare prefix match
    // would wrongly include it. The set also has a row whose path is the folder itself and one
    // that uses a backslash as separator.
    for (const char* path : {"/a/b", "/a/b/x.wav", "/a/b\\x.wav", "/a/bc/x.wav", "/a/b/sub/y.wav", "/z/q.wav"}) {
      insert({.path = path, .size = 1, .mtime = 2, .mtime_ns = 3});
    }
    insert({.path = "/a/b/deleted.wav", .size = 1, .mtime = 2, .deleted = true});
    insert({.path = "/a/b/placeholder.wav", .size = 1, .mtime = 2, .parse_status = "placeholder"});
  }
};

TEST_F(DbFileSignaturesWatchedTest, ListsVisibleAssetsUnderTheFoldersOnce) {
  insert_tree();
  using Paths = std::vector<std::string>;
  struct Case {
    std::vector<std::string> folders;
    Paths expected;
  };
  // A trailing separator of either kind changes nothing, and overlapping folders list a row once.
  // Rows come in byte order, so "/a/b/" (0x2F) precedes "/a/b\" (0x5C), which precedes "/a/bc"
  // (0x63). The root and blank folders select nothing.
  const Case cases[] = {
      {{"/a/b"}, Paths{"/a/b", "/a/b/sub/y.wav", "/a/b/x.wav", "/a/b\\x.wav"}},
      {{"/a/b/", "/a/b"}, Paths{"/a/b", "/a/b/sub/y.wav", "/a/b/x.wav", "/a/b\\x.wav"}},
      {{"/a/b\\"}, Paths{"/a/b", "/a/b/sub/y.wav", "/a/b/x.wav", "/a/b\\x.wav"}},
      {{"/a", "/a/b"}, Paths{"/a/b", "/a/b/sub/y.wav", "/a/b/x.wav", "/a/b\\x.wav", "/a/bc/x.wav"}},
      {{"/a/b/sub", "/z"}, Paths{"/a/b/sub/y.wav", "/z/q.wav"}},
      {{"/a/b/x.wav"}, Paths{"/a/b/x.wav"}},
      {{"/"}, Paths{}},
      {{"", "  "}, Paths{}},
      {{}, Paths{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watched_paths(c.folders), c.expected) << ::testing::PrintToString(c.folders);
  }
}

TEST_F(DbFileSignaturesWatchedTest, CarriesStoredSignaturesAndLocators) {
  insert({.path = "/a/plain.wav", .size = 5, .mtime = 6, .mtime_ns = {}});
  insert({.path = "/a/portable.wav", .size = 7, .mtime = 8, .mtime_ns = 9});
  // The plain row keeps its locator columns unset and comes back without a locator. Here they are
  // all filled, with version 1, which is accepted but is not part of the returned locator.
  exec("UPDATE assets SET root_uuid = 'r', relative_path = 'portable.wav', relative_path_key = 'portable.wav', "
       "locator_hash = 'h', locator_version = 1 WHERE path = '/a/portable.wav'");

  auto found = watched_asset_file_signatures(db(), {"/a"});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<WatchedAssetFileSignature>{
                        {"/a/plain.wav", std::nullopt, 5, 6, std::nullopt},
                        {"/a/portable.wav", PortableLocator{"r", "portable.wav", "portable.wav", "h"}, 7, 8, 9},
                    }));
}

TEST_F(DbFileSignaturesWatchedTest, BrokenLocatorsFailTheWholeCall) {
  // An intact row lies beside the broken one, so returning just the readable rows would be
  // noticed.
  insert({.path = "/a/fine.wav"});
  insert({.path = "/a/odd.wav"});
  struct Case {
    std::string update;
    std::string error;
  };
  // The second case lacks fields too but reports the version, so that is checked before
  // completeness. In the last one a version number alone is enough to make the locator incomplete.
  const Case cases[] = {
      {"root_uuid = 'r', relative_path = 'x', relative_path_key = 'x', locator_hash = 'h', locator_version = 2",
       "unsupported portable locator version: 2"},
      {"root_uuid = 'r', relative_path = NULL, relative_path_key = NULL, locator_hash = NULL, locator_version = 2",
       "unsupported portable locator version: 2"},
      {"root_uuid = 'r', relative_path = 'x', relative_path_key = 'x', locator_hash = NULL, locator_version = 1",
       "asset has an incomplete portable locator"},
      {"root_uuid = NULL, relative_path = NULL, relative_path_key = NULL, locator_hash = NULL, locator_version = 1",
       "asset has an incomplete portable locator"},
  };
  for (const auto& c : cases) {
    // Every case sets all five columns, so nothing is left over from the case before.
    exec("UPDATE assets SET " + c.update + " WHERE path = '/a/odd.wav'");
    auto found = watched_asset_file_signatures(db(), {"/a"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.error);
  }
}

TEST_F(DbFileSignaturesWatchedTest, InMemoryDatabaseSeesWritesOfTheWriteConnection) {
  // Each SQLite connection to ":memory:" normally has a database of its own, so a read through
  // another connection would find no rows.
  open_library(":memory:");
  insert_tree();
  EXPECT_EQ(watched_paths({"/z"}), std::vector<std::string>{"/z/q.wav"});
  EXPECT_EQ(unchanged_asset_paths_for_file_signatures(db(), {{"/z/q.wav", 1, 2, 3}}), std::set<std::string>{"/z/q.wav"});
}

}  // namespace
}  // namespace quillmar::db
