/*
 * Exercises the project calls against a library database and checks both the returned values and
 * the rows left behind. Most tests record one or more transfers with record_project_import, then
 * read the result through list_projects or through plain SQL. Timestamps are pushed into the past
 * with SQL wherever a test must see whether a call touched them. Where the log matters, stderr is
 * captured around the one call, and that capture has to be read before another can start. Failures
 * are provoked with triggers and dropped tables, so the error text shows which step broke.
 */
#include "core/annotations/projects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/library_test.h"

namespace quillmar::db {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class ProjectsTest : public testing::LibraryTest {
 protected:
  // A failed query is recorded as a test failure and turned into an empty list, so a caller that
  // indexes the result has to assert its size first. The error() call in the message runs just
  // when the expectation fails.
  std::vector<ProjectRecordDto> listed() {
    auto projects = list_projects(db());
    EXPECT_TRUE(projects) << projects.error();
    return projects ? *projects : std::vector<ProjectRecordDto>{};
  }

  // Session path, name and audio folder stay the same whatever project_dir is given, so entries
  // for two projects differ in their folder and source alone. Pass std::nullopt as time to leave
  // the time to the code under test.
  static ProjectImportEntry entry(const std::string& project_dir, const std::string& source,
                                  std::optional<std::string> time = "2024-05-01 12:00:00") {
    // The imported path keeps the last component of source: in "/lib/boom.wav" the last slash is
    // at index 4, so substr(5) gives "boom.wav". A source without a slash is used whole, because
    // npos + 1 wraps to 0.
    return ProjectImportEntry{.source = source,
                              .imported = "/Sessions/Foley/Audio Files/" + source.substr(source.rfind('/') + 1),
                              .session_path = "/Sessions/Foley/Foley.ptx",
                              .name = "Foley Session",
                              .project_dir = project_dir,
                              .audio_dir = "/Sessions/Foley/Audio Files",
                              .time = std::move(time)};
  }
};

TEST_F(ProjectsTest, RecordingATransferCreatesTheProjectAndItsFileRecord) {
  // This asset's path equals the transfer's source, which is what fills source_asset_id below. No
  // asset has the imported path, so imported_asset_id is expected to be empty.
  insert_asset_row("asset-src", "/lib/boom.wav");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/boom.wav")));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The reason text is logged for a write that happened. Later tests check that it is absent when
  // nothing was written or the write failed.
  EXPECT_THAT(log, HasSubstr("reason=record_project_import"));

  EXPECT_THAT(listed(), ElementsAre(ProjectRecordDto{
                            .id = "/Sessions/Foley",
                            .name = "Foley Session",
                            .project_dir = "/Sessions/Foley",
                            .session_path = "/Sessions/Foley/Foley.ptx",
                            .audio_dir = "/Sessions/Foley/Audio Files",
                            .files = {ProjectFileRecordDto{.source = "/lib/boom.wav",
                                                           .imported = "/Sessions/Foley/Audio Files/boom.wav",
                                                           .time = "2024-05-01 12:00:00",
                                                           .source_asset_id = "asset-src",
                                                           .imported_asset_id = std::nullopt}},
                        }));
}

TEST_F(ProjectsTest, ProjectIdAndNameFallBackToTheFolders) {
  struct Case {
    std::string project_dir, audio_dir, name, want_id, want_name;
  };
  // A blank project_dir, spaces included, is replaced by the parent of audio_dir; a trailing slash
  // there makes no difference. A blank name becomes the last component of the folder, so
  // "/Work/Trailer/" keeps its slash in the id but is named "Trailer". The root has no such
  // component and gets the fixed name. A name that is not blank is stored with its spaces, as "
  // Mine " shows.
  const std::vector<Case> cases = {
      {"", "/Sessions/Foley/Audio Files", "", "/Sessions/Foley", "Foley"},
      {"  ", "/Sessions/Foley/Audio Files/", " ", "/Sessions/Foley", "Foley"},
      {"/Work/Trailer/", "", "", "/Work/Trailer/", "Trailer"},
      {"/", "", "", "/", "Pro Tools Project"},
      {"/Work/Trailer", "", " Mine ", "/Work/Trailer", " Mine "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_id + " " + c.want_name);
    // The first two cases end in the same id, so without this the second would update the first
    // one's row instead of creating its own, and later cases would find extra rows.
    exec("DELETE FROM projects");
    ProjectImportEntry e{.source = "/lib/a.wav",
                         .imported = "/x/a.wav",
                         .session_path = "",
                         .name = c.name,
                         .project_dir = c.project_dir,
                         .audio_dir = c.audio_dir,
                         .time = std::nullopt};
    ASSERT_TRUE(record_project_import(db(), e));
    // rows() joins the columns of a row with a bar, so one string checks both id and name.
    EXPECT_THAT(rows("SELECT id, name FROM projects"), ElementsAre(c.want_id + "|" + c.want_name));
  }
}

TEST_F(ProjectsTest, NoFolderAtAllWritesNothing) {
  // A space and a tab both count as blank, which leaves nothing to form a project id from.
  ProjectImportEntry e{.source = "/lib/a.wav", .imported = "/x/a.wav", .session_path = "", .name = "n",
                       .project_dir = " ", .audio_dir = "\t", .time = std::nullopt};
  ::testing::internal::CaptureStderr();
  // Having no folder is reported as success, not as an error; the empty tables and the absent log
  // line show that the call did nothing.
  EXPECT_TRUE(record_project_import(db(), e));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("reason=record_project_import")));
  EXPECT_THAT(rows("SELECT count(*) FROM projects UNION ALL SELECT count(*) FROM project_imports"),
              ElementsAre("0", "0"));
}

TEST_F(ProjectsTest, RecordingAgainRefreshesWithoutLosingKnownFolders) {
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav")));
  // Both times are moved back so that the next call has to advance updated_at and leave created_at
  // alone. Without this, two calls within the same second could not be told apart.
  exec("UPDATE projects SET created_at = '2020-01-01 00:00:00', updated_at = '2020-01-01 00:00:00'");

  auto again = entry("/Sessions/Foley", "/lib/a.wav", std::nullopt);  // blank time: now
  // Blank folders in a repeated transfer must not erase what is stored, while the new name does
  // replace the old one.
  again.session_path = "";
  again.audio_dir = "";
  again.name = "Renamed";
  ASSERT_TRUE(record_project_import(db(), again));
  // The times are compared as text, which orders them correctly because the layout is fixed in
  // width and starts with the year. A true comparison comes back as 1.
  EXPECT_THAT(rows("SELECT name, session_path, audio_dir, created_at, updated_at > created_at FROM projects"),
              ElementsAre("Renamed|/Sessions/Foley/Foley.ptx|/Sessions/Foley/Audio Files|2020-01-01 00:00:00|1"));
  // Same transfer again: one row, its time refreshed to now.
  EXPECT_THAT(rows("SELECT count(*), time > '2024-05-01 12:00:00', time LIKE '____-__-__ __:__:__' FROM project_imports"),
              ElementsAre("1|1|1"));
}

TEST_F(ProjectsTest, FilesAreNewestFirstAndLoseAssetIdsWhenAssetsGo) {
  insert_asset_row("asset-a", "/lib/a.wav");
  insert_asset_row("asset-b", "/lib/b.wav");
  // This is the path that entry() derives for the source b.wav, so that transfer gets both a
  // source and an imported asset id.
  insert_asset_row("asset-copy", "/Sessions/Foley/Audio Files/b.wav");
  // Recorded as January, March, February, so the expected order b, missing, a matches neither the
  // order of insertion nor its reverse, nor the order of the source names.
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav", "2024-01-01 00:00:00")));
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/b.wav", "2024-03-01 00:00:00")));
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/missing.wav", "2024-02-01 00:00:00")));

  auto projects = listed();
  ASSERT_EQ(projects.size(), 1u);
  const auto& files = projects[0].files;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].source, "/lib/b.wav");
  EXPECT_EQ(files[0].source_asset_id, "asset-b");
  EXPECT_EQ(files[0].imported_asset_id, "asset-copy");
  EXPECT_EQ(files[1].source, "/lib/missing.wav");
  EXPECT_EQ(files[1].source_asset_id, std::nullopt);
  EXPECT_EQ(files[2].source_asset_id, "asset-a");

  // Deleting the asset clears just the link to it. The transfer stays in the list, still first by
  // time, and its link to the copied file's asset is unaffected.
  exec("DELETE FROM assets WHERE id = 'asset-b'");
  projects = listed();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].files[0].source_asset_id, std::nullopt);
  EXPECT_EQ(projects[0].files[0].imported_asset_id, "asset-copy");
}

TEST_F(ProjectsTest, ListIsMostRecentlyChangedFirstThenByNameIgnoringCase) {
  // Beta and alpha share updated_at, so the name decides between them. By byte value "Beta" would
  // come first, since B is 66 and a is 97; alpha leading shows that case is ignored. Zed is last
  // by name but leads through its later time.
  exec("INSERT INTO projects (id, name, project_dir, session_path, audio_dir, created_at, updated_at) VALUES "
       "('/p/1', 'Beta', '/p/1', '', '', '2024-01-01', '2024-01-01 10:00:00'),"
       "('/p/2', 'alpha', '/p/2', '', '', '2024-01-01', '2024-01-01 10:00:00'),"
       "('/p/3', 'Zed', '/p/3', '', '', '2024-01-01', '2024-02-01 10:00:00')");
  std::vector<std::string> names;
  for (const auto& project : listed()) names.push_back(project.name);
  EXPECT_THAT(names, ElementsAre("Zed", "alpha", "Beta"));
}

TEST_F(ProjectsTest, RenameTrimsTheNameAndRefusesBlankOrUnknown) {
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav")));
  ::testing::internal::CaptureStderr();
  // Unlike record_project_import, which keeps the spaces around a given name, a rename stores the
  // trimmed text.
  ASSERT_TRUE(rename_project(db(), "/Sessions/Foley", "  Final Mix "));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("reason=rename_project"));
  EXPECT_THAT(rows("SELECT name FROM projects"), ElementsAre("Final Mix"));

  auto blank = rename_project(db(), "/Sessions/Foley", "   ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "project name cannot be empty");
  auto unknown = rename_project(db(), "/Sessions/Other", "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "project not found");
  // Neither refusal may alter the stored name.
  EXPECT_THAT(rows("SELECT name FROM projects"), ElementsAre("Final Mix"));
}

TEST_F(ProjectsTest, DeletingAProjectRemovesItsTransfers) {
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav")));
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Other", "/lib/b.wav")));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(delete_project(db(), "/Sessions/Foley"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("reason=delete_project"));

  auto projects = listed();
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].id, "/Sessions/Other");
  EXPECT_THAT(rows("SELECT project_id FROM project_imports"), ElementsAre("/Sessions/Other"));

  // Deleting an id that is already gone is an error, not a silent success.
  auto again = delete_project(db(), "/Sessions/Foley");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "project not found");
}

TEST_F(ProjectsTest, DeletingATransferTwiceFailsTheSecondTime) {
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav")));
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/b.wav")));
  // Set back so that the change of updated_at made by the delete is visible.
  exec("UPDATE projects SET updated_at = '2020-01-01 00:00:00'");

  ::testing::internal::CaptureStderr();
  // A transfer is addressed by project id, source and imported path together, so the last argument
  // has to equal what entry() built.
  ASSERT_TRUE(delete_project_import(db(), "/Sessions/Foley", "/lib/a.wav", "/Sessions/Foley/Audio Files/a.wav"));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("reason=delete_project_import"));
  EXPECT_THAT(rows("SELECT source FROM project_imports"), ElementsAre("/lib/b.wav"));
  EXPECT_THAT(rows("SELECT updated_at > '2020-01-01 00:00:00' FROM projects"), ElementsAre("1"));
  // Set back a second time, so the check after the failed delete can show that a delete that finds
  // no row leaves the project's time alone.
  exec("UPDATE projects SET updated_at = '2020-01-01 00:00:00'");

  auto again = delete_project_import(db(), "/Sessions/Foley", "/lib/a.wav", "/Sessions/Foley/Audio Files/a.wav");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "project import not found");
  EXPECT_THAT(rows("SELECT updated_at FROM projects"), ElementsAre("2020-01-01 00:00:00"));
  EXPECT_THAT(rows("SELECT source FROM project_imports"), ElementsAre("/lib/b.wav"));
}

TEST_F(ProjectsTest, FailedWritesRollBackAndNameTheirStep) {
  struct Case {
    std::string name, trigger, want;
  };
  // The cases fail at three successive points: the project row, the transfer row and the commit.
  // In the last, the trigger inserts a reference to a project "none" that does not exist. Because
  // the foreign key is deferred, SQLite accepts both writes and raises the violation at COMMIT.
  const std::vector<Case> cases = {
      {"project",
       "CREATE TRIGGER test_refuse BEFORE INSERT ON projects BEGIN SELECT RAISE(ABORT, 'projects locked'); END",
       "failed to upsert project: projects locked"},
      {"import",
       "CREATE TRIGGER test_refuse BEFORE INSERT ON project_imports BEGIN SELECT RAISE(ABORT, 'imports locked'); END",
       "failed to upsert project import: imports locked"},
      {"commit",
       "CREATE TABLE test_guard (id TEXT REFERENCES projects(id) DEFERRABLE INITIALLY DEFERRED);"
       "CREATE TRIGGER test_refuse AFTER INSERT ON project_imports BEGIN INSERT INTO test_guard VALUES ('none'); END",
       "failed to commit project transaction: FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec(c.trigger);
    ::testing::internal::CaptureStderr();
    auto recorded = record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav"));
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("reason=record_project_import")));
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error(), c.want);
    EXPECT_THAT(rows("SELECT count(*) FROM projects UNION ALL SELECT count(*) FROM project_imports"),
                ElementsAre("0", "0"));
    // A failed COMMIT on a deferred key leaves SQLite's transaction open, as does RAISE(ABORT), so
    // the code has to roll back explicitly. A transaction left open would carry over into the next
    // use of this connection.
    db().with_connection([](const Connection& conn) {
      EXPECT_FALSE(conn.in_transaction());
      return 0;
    });
    // The trigger name is reused by the next case and must be free again. The guard table exists
    // in the commit case alone, hence IF EXISTS.
    exec("DROP TRIGGER test_refuse; DROP TABLE IF EXISTS test_guard");
  }
}

TEST_F(ProjectsTest, FailedTransferDeleteKeepsTheTransfer) {
  ASSERT_TRUE(record_project_import(db(), entry("/Sessions/Foley", "/lib/a.wav")));
  // Refuses the project update that follows the removal of the transfer row, so finding that row
  // afterwards shows that the removal was rolled back.
  exec("CREATE TRIGGER test_refuse BEFORE UPDATE ON projects BEGIN SELECT RAISE(ABORT, 'projects locked'); END");
  auto deleted = delete_project_import(db(), "/Sessions/Foley", "/lib/a.wav", "/Sessions/Foley/Audio Files/a.wav");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "failed to update project after import delete: projects locked");
  EXPECT_THAT(rows("SELECT source FROM project_imports"), ElementsAre("/lib/a.wav"));
}

TEST_F(ProjectsTest, ListFailuresNameTheProjectQuery) {
  exec("DROP TABLE project_imports; DROP TABLE projects");
  auto projects = list_projects(db());
  ASSERT_FALSE(projects);
  EXPECT_THAT(projects.error(), StartsWith("failed to prepare project query: no such table"));
}

TEST_F(ProjectsTest, ListFailuresNameTheFileQuery) {
  // The projects table stays and gets a row, so the first query succeeds and the failure comes
  // from the one for the files.
  exec("DROP TABLE project_imports;"
       "INSERT INTO projects (id, name, project_dir, created_at, updated_at) VALUES ('/p', 'p', '/p', 'x', 'x')");
  auto projects = list_projects(db());
  ASSERT_FALSE(projects);
  EXPECT_THAT(projects.error(), StartsWith("failed to prepare project imports query: no such table"));
}

}  // namespace
}  // namespace quillmar::db
