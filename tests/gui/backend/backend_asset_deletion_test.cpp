/*
 * Checks how sounds are deleted from the library with or without their files, how a failure report
 * is built from the results, and how the Backend answers requests on asset files. The deletion
 * tests put real files and matching rows into a temporary home, then compare the result of each
 * path, the totals, and the rows and files that remain. Paths and results are parallel lists: the
 * report takes both and refuses them when their lengths differ. Asking for a report uses up a
 * number of a shared sequence even when no file is written, so the tests compare that counter
 * before and after.
 */
#include "gui/backend/backend_asset_deletion.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/roots/portable_path_resolver.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"
#include "platform/trash.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"
#include "tests/support/unremovable_dir.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using quillmar::testing::read_file;
using quillmar::testing::split_lines;
using quillmar::testing::write_file;

// Each result as "ok" or its error text, for whole-list comparisons.
std::vector<std::string> texts(const PerPathResults& results) {
  std::vector<std::string> out;
  for (const auto& result : results) out.push_back(result ? "ok" : result.error());
  return out;
}

// A library whose sounds are real files in the temporary home; the trash is a fake in a
// folder of that home unless a test asks for the desktop trash (also inside that home).
class AssetDeletionTest : public quillmar::testing::LibraryTest {
 protected:
  AssetDeletionTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    // A fatal failure in the base set-up returns only from that function. Without this check the
    // lines below would go on with a library that was not fully set up.
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto resolver = portable_paths::PortablePathResolver::open_at(home() / "bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = *resolver;
    trash_ = std::make_unique<platform::FakeTrash>(home() / "fake-trash");
  }

  // A sound of the library with its file; returns its stored path.
  std::string sound(const std::string& relative) {
    // The file's content repeats its relative name, so a test that reads it back from the trash
    // can tell which sound arrived there.
    const fs::path path = home() / "Sounds" / relative;
    write_file(path, "RIFF " + relative);
    insert_asset_row("id:" + relative, path.string());
    return path.string();
  }
  // Counts by stored path: 0 means the row is gone, 1 that the sound is still in the library.
  std::int64_t rows_of(const std::string& path) const {
    return number("SELECT COUNT(*) FROM assets WHERE path = '" + path + "'");
  }

  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;
  std::unique_ptr<platform::FakeTrash> trash_;
};

TEST_F(AssetDeletionTest, TrashFailureInTheMiddleKeepsThatSoundAndReportsIt) {
  const std::vector<std::string> paths = {sound("a.wav"), sound("b.wav"), sound("c.wav")};
  // The fake trash refuses this one path. The text given here comes back behind the deletion's own
  // prefix in the reason below.
  trash_->fail(paths[1], "device busy");

  auto deletion = delete_original_assets_with_results(db(), *resolver_, paths, *trash_);

  const std::string reason = "移入系统废纸篓失败：device busy";
  // Three asked for, two moved and two rows removed. The outcome's errors carry the path in front
  // of the reason, while the per-path results hold the reason alone, since their position already
  // names the path.
  EXPECT_EQ(deletion.outcome, (AssetDeleteOutcome{.errors = {paths[1] + ": " + reason},
                                                  .requested_count = 3,
                                                  .records_affected = 2,
                                                  .files_trashed = 2}));
  EXPECT_THAT(texts(deletion.results), ElementsAre("ok", reason, "ok"));
  // The sum shows that two of the three rows went; the next line shows that the one left belongs
  // to the sound that failed.
  EXPECT_EQ(rows_of(paths[0]) + rows_of(paths[1]) + rows_of(paths[2]), 1);
  EXPECT_EQ(rows_of(paths[1]), 1);
  EXPECT_TRUE(fs::exists(paths[1]));
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_EQ(read_file(home() / "fake-trash/c.wav"), "RIFF c.wav");

  // The report: only the failed item, with the batch's totals.
  const auto before = NEXT_ASSET_OPERATION_ID.load();
  // The results are passed on just as the deletion returned them, because the report matches them
  // to the paths by position.
  auto report = create_asset_operation_failure_report(messages::REPORT_KIND_DELETE_ORIGINAL_ASSETS, "删除原文件",
                                                      paths, deletion.results);
  ASSERT_TRUE(report.path) << report.error.value_or("");
  EXPECT_EQ(report.error, std::nullopt);
  EXPECT_EQ(fs::path(*report.path).parent_path().filename(), "AssetOperationReports");
  const auto lines = split_lines(read_file(*report.path));
  // One header line and one failed sound; the two that succeeded get no line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], StartsWith("delete-original-assets-"));
  // The numbers are total, succeeded and failed: 3, 2, 1. They describe the batch and not this
  // row, and are followed by the file name, the full path and the reason.
  EXPECT_NE(lines[1].find(",删除原文件,3,2,1,b.wav," + paths[1] + "," + reason), std::string::npos) << lines[1];
  EXPECT_EQ(NEXT_ASSET_OPERATION_ID.load(), before + 1);
}

TEST_F(AssetDeletionTest, EveryPathGetsItsOwnResultInRequestOrder) {
  const std::string kept = sound("kept.wav");
  const std::string missing = sound("missing.wav");
  // Only the file goes; the row stays, which makes this a known sound without a file.
  fs::remove(missing);
  const fs::path stranger = home() / "Sounds/not-in-library.wav";
  write_file(stranger, "RIFF");
  const std::string gone = sound("gone.wav");

  // The last path is asked for twice. The first time its file goes to the trash and its row is
  // removed; the second time it fails because the file is missing, not because the sound is
  // unknown. The database-only deletion answers a repeated path differently.
  const std::vector<std::string> paths = {missing, stranger.string(), gone, gone};
  auto deletion = delete_original_assets_with_results(db(), *resolver_, paths, *trash_);

  const std::string file_missing(messages::ORIGINAL_FILE_MISSING);
  EXPECT_THAT(texts(deletion.results), ElementsAre(file_missing, "未找到素材", "ok", file_missing));
  EXPECT_EQ(deletion.outcome.files_trashed, 1u);
  EXPECT_EQ(deletion.outcome.records_affected, 1u);
  EXPECT_THAT(deletion.outcome.errors,
              ElementsAre(missing + ": " + file_missing, stranger.string() + ": 未找到素材", gone + ": " + file_missing));
  // The missing file keeps its row; a file the library does not hold is never touched.
  EXPECT_EQ(rows_of(missing), 1);
  EXPECT_TRUE(fs::exists(stranger));
  // The trash was asked once, for the first mention of gone. The missing file, the unknown file
  // and the repeat were all settled before reaching it.
  EXPECT_EQ(trash_->asked(), std::vector<fs::path>{gone});
  EXPECT_EQ(rows_of(kept), 1);

  // An empty request is no error: zero counts, no results.
  auto none = delete_original_assets_with_results(db(), *resolver_, {}, *trash_);
  EXPECT_EQ(none.outcome, AssetDeleteOutcome{});
  EXPECT_THAT(none.results, IsEmpty());
}

TEST_F(AssetDeletionTest, DatabaseOnlyDeletionLeavesTheFiles) {
  const std::string a = sound("a.wav");
  const std::vector<std::string> paths = {a, "/elsewhere/x.wav", a};

  auto deletion = delete_assets_from_database_with_results(db(), paths);

  // The repeated path is unknown the second time, because its row went with the first. Here the
  // row decides, not the file, which still exists.
  EXPECT_THAT(texts(deletion.results), ElementsAre("ok", "未找到素材", "未找到素材"));
  EXPECT_EQ(deletion.outcome, (AssetDeleteOutcome{.errors = {"/elsewhere/x.wav: 未找到素材", a + ": 未找到素材"},
                                                  .requested_count = 3,
                                                  .records_affected = 1,
                                                  .files_trashed = 0}));
  EXPECT_EQ(rows_of(a), 0);
  EXPECT_TRUE(fs::exists(a));
}

// The report is the user's file: its headers, the operation and the reasons in the
// interface language; paths and the id as they are.
TEST_F(AssetDeletionTest, TheReportSpeaksTheInterfaceLanguage) {
  // The row is compared only from the operation on, since the id in front of it changes from run
  // to run.
  struct Case {
    std::string_view language;
    std::string header;
    std::string row_tail;
  } cases[] = {
      {"zh", "操作ID,操作,总数,成功数,失败数,文件名,位置,错误原因", ",从数据库删除,2,1,1,b.wav,/x/b.wav,移入系统废纸篓失败：device busy"},
      {"en", "Operation ID,Operation,Total,Succeeded,Failed,File Name,Path,Reason",
       ",Delete from Database,2,1,1,b.wav,/x/b.wav,Could not move it to the Trash: device busy"},
      {"ja", "操作 ID,操作,合計,成功,失敗,ファイル名,パス,理由",
       ",データベースから削除,2,1,1,b.wav,/x/b.wav,ゴミ箱に移動できませんでした：device busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    i18n::set_language(c.language);
    // Label and reason go in as the Chinese texts the program uses internally; the report
    // translates them, including the prefix of a reason whose tail "device busy" stays as it is.
    const auto report = create_asset_operation_failure_report(
        messages::REPORT_KIND_DELETE_FROM_DATABASE, messages::REPORT_LABEL_DELETE_FROM_DATABASE, {"/x/a.wav", "/x/b.wav"},
        {ok(), err("移入系统废纸篓失败：device busy")});
    ASSERT_TRUE(report.path) << report.error.value_or("");
    const auto lines = split_lines(read_file(*report.path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.header);
    EXPECT_THAT(lines[1], StartsWith("delete-from-database-"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(c.row_tail));
  }
  // The other tests compare Chinese texts, so the loop's last language must not stay set.
  i18n::set_language("zh");
}

TEST_F(AssetDeletionTest, ReportIsWrittenOnlyWhenSomethingFailed) {
  const std::vector<std::string> paths = {"/x/a.wav", "/x/b.wav"};
  struct Case {
    const char* name;
    PerPathResults results;
    AssetOperationReport expected;
  };
  std::vector<Case> cases;
  cases.push_back({"all succeeded", {ok(), ok()}, {}});
  cases.push_back({"nothing requested", {}, {}});
  // One result for two paths cannot be matched up, so the answer is an error and no path, not a
  // partial report.
  cases.push_back({"count mismatch",
                   {ok()},
                   {.path = std::nullopt, .error = "asset operation result count mismatch: paths=2, results=1"}});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case without results must also ask for no paths, or it would count as a mismatch. The
    // conditional makes a temporary list, which the const reference keeps alive for the whole
    // round.
    const auto& asked = c.results.empty() ? std::vector<std::string>{} : paths;
    const auto before = NEXT_ASSET_OPERATION_ID.load();
    EXPECT_EQ(create_asset_operation_failure_report(messages::REPORT_KIND_WRITE_METADATA, "写入", asked, c.results),
              c.expected);
    // The sequence is used up even when nothing is written.
    EXPECT_EQ(NEXT_ASSET_OPERATION_ID.load(), before + 1);
  }
}

TEST(AssetOperationIdTest, KindThenTimeProcessAndSequenceInLowercaseHex) {
  // 255 is chosen because it shows the base and the letter case: it must end the id as ff.
  const std::string id = asset_operation_id("delete-from-database", 255);
  EXPECT_THAT(id, StartsWith("delete-from-database-"));
  EXPECT_THAT(id, ::testing::EndsWith(fmt::format("-{:x}-ff", static_cast<unsigned>(::getpid()))));
  // The part after the kind depends on the time, so only its form can be checked.
  EXPECT_THAT(id, ::testing::MatchesRegex("delete-from-database-[0-9a-f]+-[0-9a-f]+-ff"));
}

// The desktop trash inside the temporary home, one file in a folder that cannot be
// changed: its own error, the other two in the trash.
TEST_F(AssetDeletionTest, UnremovableFileGivesItsOwnErrorWithTheDesktopTrash) {
  // The sounds are written before the folder is locked, since the lock would keep two.wav from
  // being created.
  const std::vector<std::string> paths = {sound("one.wav"), sound("Locked/two.wav"), sound("three.wav")};
  quillmar::testing::UnremovableDir lock(home() / "Sounds/Locked");
  // Where the lock has no effect the file could be moved after all, and the test would fail for
  // the wrong reason.
  if (!lock.locked()) GTEST_SKIP() << "cannot make a folder unremovable here";

  auto deletion = delete_original_assets_with_results(db(), *resolver_, paths, *platform::desktop_trash());

  EXPECT_EQ(deletion.outcome.files_trashed, 2u);
  EXPECT_EQ(deletion.outcome.records_affected, 2u);
  ASSERT_EQ(deletion.results.size(), 3u);
  EXPECT_TRUE(deletion.results[0]);
  ASSERT_FALSE(deletion.results[1]);
  // Only the prefix is fixed; what follows is the reason the trash itself reported.
  EXPECT_THAT(deletion.results[1].error(), StartsWith("移入系统废纸篓失败："));
  EXPECT_TRUE(deletion.results[2]);
  EXPECT_TRUE(fs::exists(paths[1]));
  EXPECT_EQ(rows_of(paths[1]), 1);
  EXPECT_EQ(read_file(home() / ".local/share/Trash/files/three.wav"), "RIFF three.wav");
}

// The Backend's own requests on asset files.
class BackendAssetRequestsTest : public testing::BackendTest {};

TEST_F(BackendAssetRequestsTest, DeletesAFolderOnAWorkerAndResolvesPaths) {
  build();
  quillmar::testing::insert_asset_row(*backend().core().db, "id:1", "/lib/doors/a.wav");
  quillmar::testing::insert_asset_row(*backend().core().db, "id:2", "/lib/doors/b.wav");
  // This folder shares the beginning of its name with the one deleted. Matching by bare text
  // prefix would remove three rows instead of the two expected.
  quillmar::testing::insert_asset_row(*backend().core().db, "id:3", "/lib/doorsX/c.wav");

  auto rx = backend().library().spawn_delete_asset_directory("/lib/doors");
  std::optional<Result<std::uint64_t>> removed;
  // The deletion runs on a worker, so its answer is polled for. The outer optional says whether it
  // has arrived, the inner result whether it succeeded.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    if (auto got = rx.try_recv(); got) removed = std::move(*got);
    return removed.has_value();
  }));
  ASSERT_TRUE(*removed) << removed->error();
  EXPECT_EQ(**removed, 2u);

  // A path the library does not know answers itself; a known one its file's place.
  EXPECT_EQ(backend().library().resolve_asset_filesystem_path("/somewhere/else.wav"), "/somewhere/else.wav");
  EXPECT_EQ(backend().library().resolve_asset_filesystem_path("/lib/doorsX/c.wav"), "/lib/doorsX/c.wav");
  // No import has failed yet: nothing to open, and a text that says so.
  EXPECT_FALSE(backend().import().open_import_failure_report());
}

}  // namespace
}  // namespace quillmar::backend
