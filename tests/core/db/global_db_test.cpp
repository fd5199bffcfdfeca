/*
 * Tests run the plug-in catalogue, GlobalDb, against real SQLite files in a temporary home, and
 * cover opening, upserting, listing, replacing the rows of one bundle, matching descriptions, and
 * the way its connections share the file. A test that touches the file first creates a ScopedHome,
 * then opens the catalogue through open_catalogue, because the file's location comes from the
 * environment. Where a test needs a state that the catalogue's own calls don't produce, such as an
 * old table, a crash count or a refusing trigger, raw_connection writes it through a second
 * connection to the same file. Results come back as values that carry either data or an error
 * text, so the tests check success first and the contents after that.
 */
#include "core/db/global_db.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The path is worked out anew on each call, so a ScopedHome must already be alive; otherwise the
// path would come from the real environment.
fs::path catalogue_path() { return *path_utils::vst_plugins_database_path(); }

// A second connection to the catalogue file, as another writer (or an older build) would have.
db::Connection raw_connection() {
  // The CREATE flag lets a test put a file in place before the catalogue has opened one, or after
  // the test has removed it.
  auto conn = db::Connection::open(catalogue_path().native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error();
  // Waits up to five seconds for a lock held by the catalogue's own connections, instead of
  // failing at once with a busy error.
  sqlite3_busy_timeout(conn->get(), 5000);
  return std::move(*conn);
}

// ASSERT_TRUE leaves only this helper when the SQL fails: the failure is recorded, but the calling
// test carries on with its next line.
void exec(const db::Connection& conn, const std::string& sql) {
  auto done = conn.exec(sql);
  ASSERT_TRUE(done) << sql << ": " << done.error();
}

// Returns null after recording the failure, which is why callers follow with
// ASSERT_TRUE(catalogue) before they use the pointer.
std::shared_ptr<GlobalDb> open_catalogue() {
  auto opened = GlobalDb::open();
  EXPECT_TRUE(opened) << opened.error();
  return opened ? *opened : nullptr;
}

// Builds a scan result with the fixed fields filled in and the optional ones, apart from vendor,
// left unset. Tests then change just the fields they are about.
VstPluginInput input(std::string id, std::string path, std::string name, std::optional<std::string> vendor = {}) {
  VstPluginInput in;
  in.id = std::move(id);
  in.format = "VST3";
  in.path = std::move(path);
  in.file_size = 1234;
  in.file_mtime = 1'700'000'000;
  in.vendor = std::move(vendor);
  in.name = std::move(name);
  in.scan_status = "ok";
  return in;
}

// Keeps the order of the input, so comparing the result also checks sorting.
std::vector<std::string> ids(const std::vector<VstPluginDto>& plugins) {
  std::vector<std::string> out;
  for (const auto& plugin : plugins) out.push_back(plugin.id);
  return out;
}

// An absent search or status means no filter. A failed listing is recorded here and comes back as
// an empty list, so a comparison with expected ids fails as well.
std::vector<std::string> listed_ids(GlobalDb& catalogue, std::optional<std::string> search,
                                    std::optional<std::string> status = {}) {
  auto listed = catalogue.list_vst_plugins(search, status);
  EXPECT_TRUE(listed) << listed.error();
  return listed ? ids(*listed) : std::vector<std::string>{};
}

// ---- opening ------------------------------------------------------------------------------

TEST(GlobalDbOpen, CreatesTheFileAndSchemaAndRemovesLegacyFiles) {
  // Declared before the catalogue so that it is destroyed after it, and the temporary home
  // outlasts the connections into it.
  testing::ScopedHome home;
  const fs::path support = *path_utils::quillmar_support_root_from_env();
  // Leftovers are planted in two former places, one of them just a -wal file without its database,
  // to show that side files are removed in their own right.
  testing::write_file(support / "vst_plugins.db", "old");
  testing::write_file(support / "Databases" / "vst_plugins.db-wal", "old");

  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->path(), support / "VstCache" / "vst_plugins.db");
  EXPECT_TRUE(fs::is_regular_file(catalogue->path()));
  EXPECT_FALSE(fs::exists(support / "vst_plugins.db"));
  EXPECT_FALSE(fs::exists(support / "Databases" / "vst_plugins.db-wal"));

  auto conn = raw_connection();
  auto schema = [&] {
    // The filter hides SQLite's internal objects, such as the automatic indexes behind primary
    // keys, leaving what the schema itself declares.
    auto stmt = conn.prepare("SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    std::vector<std::string> names;
    while (stmt && *stmt->step()) names.push_back(stmt->column_text(0) + " " + stmt->column_text(1));
    return names;
  };
  const std::vector<std::string> expected = {
      "index idx_plugin_description_gaps_last_seen", "index idx_plugin_descriptions_class",
      "index idx_plugin_descriptions_name",          "index idx_vst_plugins_name",
      "index idx_vst_plugins_path",                  "index idx_vst_plugins_status",
      "table plugin_description_gaps",               "table plugin_descriptions",
      "table vst_plugins"};
  EXPECT_EQ(schema(), expected);
  // WAL mode is stored in the database file, so this second connection reports it without having
  // set it.
  EXPECT_EQ(**conn.query_text("PRAGMA journal_mode"), "wal");

  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("a", "/p/A.vst3", "A")));
  // The first handle is given up before the second opening, so the row found below was read back
  // by a newly opened catalogue.
  catalogue.reset();
  auto again = open_catalogue();  // opening again keeps rows and schema
  ASSERT_TRUE(again);
  EXPECT_EQ(schema(), expected);
  EXPECT_EQ(listed_ids(*again, std::nullopt), std::vector<std::string>{"a"});
}

TEST(GlobalDbOpen, ReportsABadFileWithTheStepThatFailed) {
  struct Case {
    const char* label;
    bool directory;  // a folder where the file belongs; otherwise a file that is not SQLite
    const char* expected_prefix;
  };
  const Case cases[] = {
      {"not a database", false, "failed to set VST plugins journal_mode: "},
      {"a folder", true, "failed to open VST plugins database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    testing::ScopedHome home;
    const fs::path file = catalogue_path();
    if (c.directory) fs::create_directories(file);
    else testing::write_file(file, std::string(4096, 'x'));
    auto opened = GlobalDb::open();
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error(), StartsWith(c.expected_prefix));
  }
}

// The error is compared whole, to show that a failure to find the folder gets no "failed to open"
// prefix like the ones in the test above.
TEST(GlobalDbOpen, PassesTheFolderErrorThrough) {
  testing::ScopedHome home;
  home.env().unset("HOME");
  home.env().unset("XDG_DATA_HOME");
  auto opened = GlobalDb::open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "HOME not set");
}

// ---- single rows --------------------------------------------------------------------------

TEST(GlobalDbPlugins, UpsertRoundTripsEveryFieldAndKeepsTheCrashCount) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);

  VstPluginInput full = input("id-1", "/p/Verb.vst3", "Verb", "Acme");
  full.category = "Fx|Reverb";
  full.version = "1.2.3";
  full.class_id = "ABCDEF";
  full.sdk_version = "VST 3.7";
  full.input_channels = 2;
  full.output_channels = 6;
  full.has_editor = true;
  full.scan_status = "error";
  full.scan_error = "timeout";
  auto stored = catalogue->upsert_vst_plugin(full);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->id, "id-1");
  EXPECT_EQ(stored->file_size, 1234);
  EXPECT_EQ(stored->file_mtime, 1'700'000'000);
  EXPECT_EQ(stored->vendor, "Acme");
  EXPECT_EQ(stored->category, "Fx|Reverb");
  EXPECT_EQ(stored->version, "1.2.3");
  EXPECT_EQ(stored->class_id, "ABCDEF");
  EXPECT_EQ(stored->sdk_version, "VST 3.7");
  EXPECT_EQ(stored->input_channels, 2);
  EXPECT_EQ(stored->output_channels, 6);
  EXPECT_TRUE(stored->has_editor);
  EXPECT_EQ(stored->scan_status, "error");
  EXPECT_EQ(stored->scan_error, "timeout");
  EXPECT_EQ(stored->crash_count, 0);
  // Timestamps have a resolution of one second, which matters for the second upsert further down.
  EXPECT_EQ(stored->last_scanned_at.size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(stored->updated_at, stored->last_scanned_at);
  // The lookup trims the id, so the padding of spaces and a tab still finds the row.
  auto read = catalogue->get_vst_plugin("  id-1\t");
  ASSERT_TRUE(read && *read);
  // Comparing the whole object checks that reading by id gives the same values as the upsert
  // returned, including fields not listed above.
  EXPECT_EQ(**read, *stored);

  // A crash recorded between two scans survives the second scan; the rest is replaced.
  auto conn = raw_connection();
  // The times are set far back because both upserts may fall within the same second; without this,
  // a refreshed timestamp could equal the old one and the checks at the end would prove nothing.
  exec(conn, "UPDATE vst_plugins SET crash_count = 3, updated_at = '2000-01-01 00:00:00', "
             "last_scanned_at = '2000-01-01 00:00:00'");
  // Same id, different path, and the optional fields unset. The upsert must clear the stored
  // vendor, class id and scan error, not keep the earlier values.
  VstPluginInput bare = input("id-1", "/p/Verb2.vst3", "Verb 2");
  auto updated = catalogue->upsert_vst_plugin(bare);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->crash_count, 3);
  EXPECT_EQ(updated->path, "/p/Verb2.vst3");
  EXPECT_EQ(updated->name, "Verb 2");
  EXPECT_EQ(updated->vendor, std::nullopt);
  EXPECT_EQ(updated->class_id, std::nullopt);
  EXPECT_EQ(updated->input_channels, std::nullopt);
  EXPECT_FALSE(updated->has_editor);
  EXPECT_EQ(updated->scan_error, std::nullopt);
  EXPECT_NE(updated->updated_at, "2000-01-01 00:00:00");
  EXPECT_NE(updated->last_scanned_at, "2000-01-01 00:00:00");
  // The id alone decides whether a row is updated: the changed path did not produce a second row.
  EXPECT_EQ(**conn.query_i64("SELECT count(*) FROM vst_plugins"), 1);
}

TEST(GlobalDbPlugins, GetGivesNothingForBlankOrUnknownIds) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("id-1", "/p/A.vst3", "A")));
  for (const char* id : {"", "  \t", "id-2", "/p/A.vst3"}) {  // by id only, never by path
    SCOPED_TRACE(id);
    auto read = catalogue->get_vst_plugin(id);
    // Finding nothing is a success with an empty optional inside, distinct from a failed read.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::nullopt);
  }
}

TEST(GlobalDbPlugins, AnOlderTableWithANullNameIsAReadError) {
  testing::ScopedHome home;
  {
    // A file made by an older build whose table lacks the NOT NULL constraints.
    auto conn = raw_connection();
    // Row 'x' has a NULL name. Row 'y' has the text 'big' in file_size: INTEGER affinity converts
    // text only when it looks like a number, so SQLite stores this as text and the reader meets
    // the wrong type.
    exec(conn, "CREATE TABLE vst_plugins (id TEXT PRIMARY KEY, format TEXT, path TEXT, file_size INTEGER, "
               "file_mtime INTEGER, vendor TEXT, name TEXT, category TEXT, version TEXT, class_id TEXT, "
               "sdk_version TEXT, input_channels INTEGER, output_channels INTEGER, has_editor INTEGER, "
               "scan_status TEXT, scan_error TEXT, crash_count INTEGER, last_scanned_at TEXT, updated_at TEXT);"
               "INSERT INTO vst_plugins VALUES ('x', 'VST3', '/p', 1, 2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
               "NULL, 0, 'ok', NULL, 0, 't', 't');"
               "INSERT INTO vst_plugins VALUES ('y', 'VST3', '/p', 'big', 2, NULL, 'Y', NULL, NULL, NULL, NULL, "
               "NULL, NULL, 0, 'ok', NULL, 0, 't', 't');");
  }
  // Opening succeeds because the existing table is accepted as it is; the bad values surface only
  // when rows are read.
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  for (const char* id : {"x", "y"}) {
    SCOPED_TRACE(id);
    auto read = catalogue->get_vst_plugin(id);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), StartsWith("failed to read VST plugin: "));
  }
  // One unreadable row fails the whole listing; it is not skipped. The message also differs from
  // that of a lookup by id.
  auto listed = catalogue->list_vst_plugins(std::nullopt, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), StartsWith("failed to read VST plugin row: "));
}

// ---- listing ------------------------------------------------------------------------------

TEST(GlobalDbPlugins, ListingMatchesSearchTextLiterally) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  // The names come in pairs that tell literal matching from LIKE patterns. As a wildcard, the % in
  // "50%" would also match "Comp 500", the _ in "a_b" would match "axb Gate", and a backslash
  // taken as an escape would turn "a\b" into "ab" and match "Eq ab".
  const std::vector<VstPluginInput> rows = {
      input("pct", "/p/1.vst3", "Comp 50%"),      input("num", "/p/2.vst3", "Comp 500"),
      input("und", "/p/3.vst3", "a_b Gate"),      input("anyx", "/p/4.vst3", "axb Gate"),
      input("bsl", "/p/5.vst3", "Eq a\\b"),       input("plain", "/p/6.vst3", "Eq ab"),
      input("vend", "/p/7.vst3", "Delay", "Acme"), input("path", "/bundles/Acme/8.vst3", "Chorus"),
  };
  for (const auto& row : rows) ASSERT_TRUE(catalogue->upsert_vst_plugin(row));

  struct Case {
    const char* search;
    std::vector<std::string> expected;
  };
  // Expected ids are in listing order, by name: "Chorus" precedes "Delay", and "Comp 50%" precedes
  // "Comp 500" because '%' sorts before '0'.
  const Case cases[] = {
      {"50%", {"pct"}},
      {"a_b", {"und"}},
      {"a\\b", {"bsl"}},
      {"ACME", {"path", "vend"}},  // ASCII case ignored; vendor and bundle path count
      {"  comp  ", {"pct", "num"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(listed_ids(*catalogue, c.search), c.expected);
  }
}

TEST(GlobalDbPlugins, ListingOrdersByNameVendorAndPathAndFiltersByStatus) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  std::vector<VstPluginInput> rows = {
      input("b", "/p/b.vst3", "beta", "Zed"),  input("a2", "/p/a2.vst3", "Alpha", "beta"),
      input("a1", "/p/a1.vst3", "alpha", "Acme"), input("a0", "/p/z.vst3", "ALPHA", "acme"),
      input("a3", "/p/a3.vst3", "Alpha"),
  };
  // Gives "beta" a different status from the rest, for the filter checks below.
  rows[0].scan_status = "failed";
  for (const auto& row : rows) ASSERT_TRUE(catalogue->upsert_vst_plugin(row));

  // No vendor sorts first among equal names; equal name and vendor fall back to the path.
  const std::vector<std::string> all = {"a3", "a1", "a0", "a2", "b"};
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt), all);
  // A search or status of blanks only counts as no filter, not as text to look for.
  EXPECT_EQ(listed_ids(*catalogue, " ", "\t"), all);
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt, "failed"), std::vector<std::string>{"b"});
  EXPECT_EQ(listed_ids(*catalogue, "alpha", " ok "), (std::vector<std::string>{"a3", "a1", "a0", "a2"}));
  // The search finds both the name of b and the vendor of a2, but b has status "failed". The two
  // filters must hold together, so a2 alone remains.
  EXPECT_EQ(listed_ids(*catalogue, "beta", "ok"), std::vector<std::string>{"a2"});
}

// ---- replacing a bundle -------------------------------------------------------------------

TEST(GlobalDbReplace, ReplacesTheBundleRowsAndLeavesOthers) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("old", "/b/Suite.vst3", "Old")));
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("kept", "/b/Suite.vst3", "Kept")));
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("other", "/b/Other.vst3", "Other")));

  // The path argument is trimmed before it is matched. "old" has no counterpart among the inputs
  // and goes; "kept" is there under the same id and takes the new name.
  auto replaced = catalogue->replace_vst_plugins_for_path(
      "  /b/Suite.vst3 ", {input("new", "/b/Suite.vst3", "New"), input("kept", "/b/Suite.vst3", "Kept 2")});
  ASSERT_TRUE(replaced) << replaced.error();
  // The returned rows follow the order of the inputs, whereas the listing below is sorted by name.
  EXPECT_THAT(ids(*replaced), ElementsAre("new", "kept"));
  EXPECT_EQ((*replaced)[1].name, "Kept 2");
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt), (std::vector<std::string>{"kept", "new", "other"}));
}

TEST(GlobalDbReplace, RefusesBadRequestsWithoutWriting) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("old", "/b/Suite.vst3", "Old")));

  struct Case {
    const char* path;
    std::vector<VstPluginInput> inputs;
    const char* error;
  };
  // The checks have an order: a blank path is reported first, even though its input also has an
  // empty path. An empty result list is refused, since going ahead would just delete the bundle's
  // rows. One mismatched input refuses the whole request. Input paths are compared untrimmed, so
  // the leading space in the last case counts as a mismatch, although the path argument itself may
  // be padded.
  const Case cases[] = {
      {" \t", {input("n", "", "N")}, "missing VST plugin path"},
      {"/b/Suite.vst3", {}, "refusing to replace VST plugin path with no scan results"},
      {"/b/Suite.vst3",
       {input("n", "/b/Suite.vst3", "N"), input("m", "/b/Other.vst3", "M")},
       "VST plugin replacement contains a mismatched path"},
      {"/b/Suite.vst3", {input("n", " /b/Suite.vst3", "N")}, "VST plugin replacement contains a mismatched path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto replaced = catalogue->replace_vst_plugins_for_path(c.path, c.inputs);
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error(), c.error);
    // The earlier row must still be there, and alone, after each refusal.
    EXPECT_EQ(listed_ids(*catalogue, std::nullopt), std::vector<std::string>{"old"});
  }
}

TEST(GlobalDbReplace, AFailingInputRollsBackTheWholeReplacement) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("old", "/b/Suite.vst3", "Old")));
  {
    auto conn = raw_connection();
    // The trigger is part of the file's schema, so it also fires for inserts made by the
    // catalogue's connection. RAISE(ABORT) undoes just the failing statement and leaves the
    // transaction open, so the catalogue has to roll back by itself.
    exec(conn, "CREATE TRIGGER refuse_bad BEFORE INSERT ON vst_plugins WHEN NEW.id = 'bad' "
               "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
  // "good" goes first so that, when "bad" is refused, there is both a removed row and an inserted
  // one to undo.
  auto replaced = catalogue->replace_vst_plugins_for_path(
      "/b/Suite.vst3", {input("good", "/b/Suite.vst3", "Good"), input("bad", "/b/Suite.vst3", "Bad")});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "failed to save VST plugin scan result: refused by test");
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt), std::vector<std::string>{"old"});
  // The connection is usable again afterwards (no transaction left open).
  EXPECT_TRUE(catalogue->upsert_vst_plugin(input("later", "/b/Later.vst3", "Later")));
  // "good" must not turn up here: a transaction left open would have let the later write carry it
  // along.
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt), (std::vector<std::string>{"later", "old"}));
}

// ---- descriptions -------------------------------------------------------------------------

struct StoredDescription {
  const char* format;
  const char* class_id;  // nullptr: NULL
  const char* vendor_token;
  const char* name_token;
  const char* description;
  // The default suits cases where age plays no part; those that test which row wins set their own
  // times.
  const char* fetched_at = "2024-01-01 00:00:00";
};

// An empty expected value stands for a lookup that succeeds without a match, not for an error.
struct DescriptionCase {
  const char* label;
  std::vector<StoredDescription> stored;
  const char* name;
  const char* vendor;    // nullptr: none
  const char* class_id;  // nullptr: none
  std::optional<std::string> expected;
};

// The name "Acme Reverb Pro" becomes "acmereverbpro", and cutting the vendor "acme" leaves
// "reverbpro". Stored tokens match when they begin that text: "rev" is short and needs the same
// vendor and format, "reverb" is long enough to match without either, and "reverbprox" is longer
// than the name and does not match. A class id is tried before names. Among name matches, the same
// format beats a later fetch time, and with equal formats the later fetch wins.
TEST(GlobalDbDescriptions, MatchByClassThenVendorAndNameThenName) {
  const DescriptionCase cases[] = {
      {"empty table", {}, "Acme Reverb Pro", "ACME", nullptr, std::nullopt},
      {"vendor prefix cut, short token with vendor",
       {{"VST3", nullptr, "acme", "rev", "d-rev"}}, "Acme Reverb Pro", "ACME", nullptr, "d-rev"},
      {"short token needs the vendor", {{"VST3", nullptr, "other", "rev", "d-rev"}}, "Acme Reverb Pro", "ACME",
       nullptr, std::nullopt},
      {"short token needs the format", {{"AU", nullptr, "acme", "rev", "d-rev"}}, "Acme Reverb Pro", "ACME",
       nullptr, std::nullopt},
      {"five characters match for any vendor", {{"AU", nullptr, "other", "reverb", "d-reverb"}}, "Acme Reverb Pro",
       "ACME", nullptr, "d-reverb"},
      {"exact name token", {{"VST3", nullptr, "x", "reverbpro", "d-exact"}}, "Acme Reverb Pro", "ACME", nullptr,
       "d-exact"},
      {"stored token longer than the name", {{"VST3", nullptr, "acme", "reverbprox", "d"}}, "Acme Reverb Pro",
       "ACME", nullptr, std::nullopt},
      {"name made only of the vendor keeps its token", {{"VST3", nullptr, "x", "acme", "d-acme"}}, "Acme", "ACME",
       nullptr, "d-acme"},
      {"class id wins over name",
       {{"VST3", nullptr, "acme", "reverbpro", "d-name"}, {"VST3", "CID-1", "zz", "zz", "d-class"}},
       "Acme Reverb Pro", "ACME", " CID-1 ", "d-class"},
      {"unknown class id falls through", {{"VST3", nullptr, "acme", "reverbpro", "d-name"}}, "Acme Reverb Pro",
       "ACME", "CID-2", "d-name"},
      {"newest fetched wins",
       {{"VST3", nullptr, "acme", "reverb", "d-old", "2023-01-01 00:00:00"},
        {"VST3", nullptr, "acme", "reverbp", "d-new", "2024-06-01 00:00:00"}},
       "Acme Reverb Pro", "ACME", nullptr, "d-new"},
      {"same format wins by name",
       {{"VST3", nullptr, "x", "reverb", "d-vst3", "2023-01-01 00:00:00"},
        {"AU", nullptr, "x", "reverb", "d-au", "2024-06-01 00:00:00"}},
       "Reverb Pro", nullptr, nullptr, "d-vst3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new home for each case gives it an empty table, so rows stored for one case cannot answer
    // the next.
    testing::ScopedHome home;
    auto catalogue = open_catalogue();
    ASSERT_TRUE(catalogue);
    {
      auto conn = raw_connection();
      int key = 0;
      for (const auto& s : c.stored) {
        auto stmt = conn.prepare(
            "INSERT INTO plugin_descriptions (identity_key, format, class_id, vendor_token, name_token, "
            "description, source_kind, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'test', ?7)");
        ASSERT_TRUE(stmt);
        // The running number gives each row of a case its own identity_key. A null class_id is
        // bound as SQL NULL, not as an empty string.
        ASSERT_TRUE(stmt->bind_all(std::to_string(++key), s.format,
                                   s.class_id ? std::optional<std::string>(s.class_id) : std::nullopt,
                                   s.vendor_token, s.name_token, s.description, s.fetched_at));
        ASSERT_TRUE(stmt->run());
      }
    }
    VstPluginDto plugin;
    // The padding is deliberate: the short-token case with a matching vendor finds its row only if
    // the format is trimmed before it is compared with "VST3".
    plugin.format = " VST3 ";
    plugin.name = c.name;
    if (c.vendor) plugin.vendor = c.vendor;
    if (c.class_id) plugin.class_id = c.class_id;
    auto found = catalogue->plugin_description(plugin);
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.expected);
  }
}

// ASCII letters and digits are kept and lowercased, and everything else is dropped. Accented
// letters are not mapped to plain ones: "Über Ä" loses both and leaves "ber".
TEST(GlobalDbDescriptions, NameTokens) {
  EXPECT_EQ(global_db::plugin_name_token("Acme Reverb-Pro 2!"), "acmereverbpro2");
  EXPECT_EQ(global_db::plugin_name_token("Über Ä"), "ber");
  EXPECT_EQ(global_db::plugin_name_token("  "), "");
}

// ---- connections --------------------------------------------------------------------------

TEST(GlobalDbConnections, AFailedReadOpeningIsRetriedByTheNextRead) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  const fs::path file = catalogue->path();
  // The read connection is opened by the first read, not together with the catalogue, so removing
  // the database and its two side files now makes that opening fail.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.native() + suffix);

  auto listed = catalogue->list_vst_plugins(std::nullopt, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_THAT(listed.error(), StartsWith("failed to open read connection for VST list_vst_plugins: "));

  {
    auto conn = raw_connection();  // a catalogue file appears again
    exec(conn, "CREATE TABLE vst_plugins (id TEXT PRIMARY KEY, format TEXT, path TEXT, file_size INTEGER, "
               "file_mtime INTEGER, vendor TEXT, name TEXT, category TEXT, version TEXT, class_id TEXT, "
               "sdk_version TEXT, input_channels INTEGER, output_channels INTEGER, has_editor INTEGER, "
               "scan_status TEXT, scan_error TEXT, crash_count INTEGER, last_scanned_at TEXT, updated_at TEXT)");
  }
  // The failed opening was not remembered: this read tries again and reaches the new file. Its
  // table is empty, so an unknown id gives an empty result and no error.
  auto read = catalogue->get_vst_plugin("x");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, std::nullopt);
}

TEST(GlobalDbConnections, ReadConnectionIsReadOnly) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  auto conn = global_db::open_configured_read_connection(catalogue->path(), "test");
  ASSERT_TRUE(conn) << conn.error();
  // The write is refused although the table has no rows to delete.
  EXPECT_FALSE(conn->exec("DELETE FROM vst_plugins"));
  EXPECT_EQ(**conn->query_i64("PRAGMA query_only"), 1);
  // SQLite keeps foreign-key enforcement per connection, so the read connection has to switch it
  // on for itself.
  EXPECT_EQ(**conn->query_i64("PRAGMA foreign_keys"), 1);

  // A read connection does not create a missing file. Its second argument names the calling
  // operation and ends up in the error text.
  auto missing = global_db::open_configured_read_connection(home.home() / "none.db", "get_vst_plugin");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), StartsWith("failed to open read connection for VST get_vst_plugin: "));
}

// Each connection to ":memory:" gets a database of its own, so a separate read connection would
// not see the row just written. No ScopedHome is needed, as no file is involved.
TEST(GlobalDbConnections, AnInMemoryCatalogueReadsThroughTheWriteConnection) {
  auto opened = GlobalDb::open_at(":memory:");
  ASSERT_TRUE(opened) << opened.error();
  auto& catalogue = **opened;
  ASSERT_TRUE(catalogue.upsert_vst_plugin(input("m", "/p/M.vst3", "M")));
  EXPECT_EQ(listed_ids(catalogue, std::nullopt), std::vector<std::string>{"m"});
  auto read = catalogue.get_vst_plugin("m");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->name, "M");
}

TEST(GlobalDbConnections, ReadsAndWritesFromTwoThreads) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  constexpr int kRounds = 50;
  // One list for each thread, so no lock is needed; the test reads them only after both threads
  // are joined.
  std::vector<std::string> errors[2];
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      // With i % 5 the rounds keep returning to the same five bundles and ids, so after the first
      // five rounds each write replaces existing rows while the reader is listing.
      const std::string bundle = "/b/" + std::to_string(i % 5) + ".vst3";
      auto done = catalogue->replace_vst_plugins_for_path(
          bundle, {input("w" + std::to_string(i % 5), bundle, "W"), input("x" + std::to_string(i % 5), bundle, "X")});
      if (!done) errors[0].push_back(done.error());
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The search text matches the bundle paths, so the count covers the rows of all bundles
      // written so far.
      auto listed = catalogue->list_vst_plugins("/b/", std::nullopt);
      if (!listed) errors[1].push_back(listed.error());
      // A replacement is seen whole or not at all: every bundle has both of its rows.
      else if (listed->size() % 2 != 0) errors[1].emplace_back("partial replacement seen");
    }
  });
  // Both threads hold references to locals of this test, so they must be joined before it can
  // return. Don't put an ASSERT between starting and joining: leaving with a running std::thread
  // ends the process.
  writer.join();
  reader.join();
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(errors[0].empty()) << errors[0].front();
  EXPECT_TRUE(errors[1].empty()) << errors[1].front();
  // Five bundles with two rows each make ten, however many rounds ran.
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt).size(), 10u);
}

// The write connection keeps its statements from one write to the next; none of them may
// keep a read open there, or the log could never be folded back into the file and would
// grow with every scan.
TEST(GlobalDbConnections, KeptWriteStatementsLeaveNoReadOpen) {
  testing::ScopedHome home;
  auto catalogue = open_catalogue();
  ASSERT_TRUE(catalogue);
  // An upsert and a replacement are both run, so that the statements of either kind of write have
  // been used before the log is checked.
  ASSERT_TRUE(catalogue->upsert_vst_plugin(input("a", "/b/A.vst3", "A")));
  ASSERT_TRUE(catalogue->replace_vst_plugins_for_path("/b/A.vst3", {input("a", "/b/A.vst3", "A 2")}));

  auto conn = raw_connection();
  // With no waiting time, a checkpoint held up by an open read reports busy at once instead of
  // waiting for the five seconds set by raw_connection.
  sqlite3_busy_timeout(conn.get(), 0);
  // The first column of the result is the busy flag: 0 means that the checkpoint was not blocked.
  // TRUNCATE then cuts the log to zero bytes, which the size check confirms. The catalogue stays
  // open meanwhile, because SQLite normally deletes the log when the last connection closes.
  auto busy = conn.query_i64("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(*busy, 0);
  EXPECT_EQ(fs::file_size(catalogue->path().native() + "-wal"), 0u);
  EXPECT_EQ(listed_ids(*catalogue, std::nullopt), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quillmar
