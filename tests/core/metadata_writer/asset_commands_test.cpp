#include "core/metadata_writer/asset_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "metadata-probe/probe_reader.h"
#include "tests/metadata-probe/fixtures.h"
#include "tests/support/library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::asset_commands {
namespace {

namespace fs = std::filesystem;
using namespace probe_fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string WAV = riff_wave(chunk("fmt ", fmt_data(1, 1, 48000, 16)) + chunk("data", "abcd"));

class AssetCommandsTest : public testing::LibraryTest {
 protected:
  AssetCommandsTest() : LibraryTest({.empty_catalogue = true}) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(LibraryTest::SetUp());
    auto resolver = portable_paths::PortablePathResolver::open_at(home() / "bindings.json");
    ASSERT_TRUE(resolver) << resolver.error();
    resolver_ = *resolver;
    lib_ = fs::canonical(home()) / "sfx" / "doors";
    fs::create_directories(lib_);
  }

  // A local asset row for `path` with the given stored file name and description.
  void add_asset(const fs::path& path, const std::string& filename, const std::string& description = "Door slam") {
    const int id = next_id_++;
    auto done = db().with_connection([&](const db::Connection& conn) -> Result<void> {
      auto stmt = conn.prepare(
          "INSERT INTO assets (id, local_id, path, filename, description, imported_at, updated_at, parse_status) "
          "VALUES (?1, ?2, ?3, ?4, ?5, 'now', 'now', 'ok')");
      if (!stmt) return err(stmt.error());
      if (auto r = stmt->bind_all("a" + std::to_string(id), id, path.string(), filename, description); !r) return r;
      return stmt->run();
    });
    ASSERT_TRUE(done) << done.error();
  }

  std::string column(const std::string& sql) { return text(sql).value_or("no row"); }

  std::vector<Result<FileWriteOutcome>> batch(const std::vector<std::string>& paths) {
    auto results = write_asset_metadata_to_files_sync(paths, db(), *resolver_);
    EXPECT_TRUE(results) << results.error();
    return results ? *results : std::vector<Result<FileWriteOutcome>>{};
  }

  static std::string error_of(const Result<FileWriteOutcome>& r) {
    if (!r) return r.error();
    return *r == FileWriteOutcome::written ? "ok" : "nothing to write";
  }

  std::shared_ptr<portable_paths::PortablePathResolver> resolver_;
  fs::path lib_;
  int next_id_ = 1;  // per test, so the first asset is always "a1"
};

TEST_F(AssetCommandsTest, SecondBatchIsRefusedWhileOneRuns) {
  METADATA_WRITE_IN_PROGRESS = true;
  auto busy = write_asset_metadata_to_files_sync({"x"}, db(), *resolver_);
  METADATA_WRITE_IN_PROGRESS = false;
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "元数据写入正在进行中，请稍候。");
  // Once the running batch has ended a new one runs, and clears the flag again.
  auto results = batch({});
  EXPECT_TRUE(results.empty());
  EXPECT_FALSE(METADATA_WRITE_IN_PROGRESS.load());
}

TEST_F(AssetCommandsTest, WritesRenamesAndReportsOneResultPerPathInOrder) {
  const fs::path take = lib_ / "take1.wav";
  testing::write_file(take, riff_wave(chunk("fmt ", fmt_data(1, 1, 48000, 16)) +
                                      chunk("LIST", "INFO" + chunk("INAM", "old!")) + chunk("data", "abcd")));
  add_asset(take, "Take 2.WAV", "Big door");
  const fs::path empty = lib_ / "empty.wav";
  testing::write_file(empty, WAV);
  add_asset(empty, "", "");
  const fs::path folder = lib_ / "folder.wav";
  fs::create_directories(folder);

  auto results = batch({take.string(), "   ", empty.string(), folder.string(), (lib_ / "gone.wav").string()});
  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(error_of(results[0]), "ok");
  EXPECT_EQ(error_of(results[1]), "empty path");
  EXPECT_EQ(error_of(results[2]), "nothing to write");
  EXPECT_EQ(error_of(results[3]), "path is not a file");
  EXPECT_THAT(error_of(results[4]), StartsWith("file not found: "));

  const fs::path renamed = lib_ / "Take 2.wav";
  EXPECT_FALSE(fs::exists(take));
  ASSERT_TRUE(fs::exists(renamed));
  EXPECT_EQ(column("SELECT path || '|' || filename FROM assets WHERE id = 'a1'"), renamed.string() + "|Take 2.wav");
  auto fields = probe_reader::read_metadata_fields(renamed.string());
  ASSERT_TRUE(fields);
  EXPECT_NE(::testing::PrintToString(*fields).find("Big door"), std::string::npos);
  // Backup rows and the signature follow the new path.
  EXPECT_EQ(column("SELECT asset_path || '|' || chunk_id FROM asset_metadata_backups"), renamed.string() + "|LIST");
  EXPECT_EQ(column("SELECT file_size FROM assets WHERE id = 'a1'"), std::to_string(fs::file_size(renamed)));
  EXPECT_EQ(testing::read_file(empty), WAV);
}

TEST_F(AssetCommandsTest, ExtensionPreservation) {
  struct Case {
    const char* current;
    const char* desired;
    const char* expected;
  } cases[] = {
      {"take1.wav", "Take 2.WAV", "Take 2.wav"}, {"take1.wav", "Take 2", "Take 2.wav"},
      {"take1.wav", "Door.mp3", "Door.mp3.wav"},  {"take1", "Take 2", "Take 2"},
      {"take1.WAV", "Take 2.wav", "Take 2.WAV"},
  };
  for (const auto& c : cases) {
    auto name = preserve_current_file_extension(lib_ / c.current, c.desired);
    ASSERT_TRUE(name) << c.desired << ": " << name.error();
    EXPECT_EQ(*name, c.expected) << c.current << " + " << c.desired;
  }
  for (const char* bad : {".wav", "  .WAV"}) {
    auto name = preserve_current_file_extension(lib_ / "take1.wav", bad);
    ASSERT_FALSE(name);
    EXPECT_EQ(name.error(), "filename must not be empty");
  }
}

TEST_F(AssetCommandsTest, FreeNameNumberingUpTo999) {
  EXPECT_EQ(*pick_available_rename_target(lib_, "Take 2.wav"), lib_ / "Take 2.wav");
  testing::write_file(lib_ / "Take 2.wav", "");
  testing::write_file(lib_ / "Take 2 (1).wav", "");
  EXPECT_EQ(*pick_available_rename_target(lib_, "Take 2.wav"), lib_ / "Take 2 (2).wav");
  fs::create_symlink(lib_ / "missing", lib_ / "Take 2");  // a dangling link still takes the name
  EXPECT_EQ(*pick_available_rename_target(lib_, "Take 2"), lib_ / "Take 2 (1)");
  for (int n = 2; n <= 999; ++n) testing::write_file(lib_ / ("Take 2 (" + std::to_string(n) + ").wav"), "");
  auto full = pick_available_rename_target(lib_, "Take 2.wav");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "could not find a free filename after 999 attempts");
}

TEST_F(AssetCommandsTest, NumberedRenameStoresTheNameTheFileGot) {
  const fs::path take = lib_ / "take1.wav";
  testing::write_file(take, WAV);
  testing::write_file(lib_ / "Take 2.wav", "other");
  add_asset(take, "Take 2");
  auto results = batch({take.string()});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error_of(results[0]), "ok");
  EXPECT_EQ(column("SELECT filename FROM assets WHERE id = 'a1'"), "Take 2 (1).wav");
  EXPECT_EQ(testing::read_file(lib_ / "Take 2.wav"), "other");
}

TEST_F(AssetCommandsTest, BadStoredFileNamesAreRefusedAndNothingIsWritten) {
  struct Case {
    std::string stored;
    std::string error;
  } cases[] = {
      {"a/b.wav", "filename must not contain path separators"},
      {"a\nb.wav", "filename must not contain control characters"},
      {std::string("a\0b.wav", 7), "filename must not contain control characters"},
      {".wav", "filename must not be empty"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const fs::path file = lib_ / ("f" + std::to_string(i) + ".wav");
    testing::write_file(file, WAV);
    add_asset(file, cases[i].stored);
    auto results = batch({file.string()});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(error_of(results[0]), cases[i].error) << i;
    EXPECT_EQ(testing::read_file(file), WAV) << i;
  }
}

TEST_F(AssetCommandsTest, DbSyncFailureMovesTheFileBack) {
  const fs::path take = lib_ / "take1.wav";
  testing::write_file(take, WAV);
  add_asset(take, "Take 2.wav");
  exec("CREATE TRIGGER refuse_rename BEFORE UPDATE OF path ON assets BEGIN SELECT RAISE(ABORT, 'no renames'); END");
  auto results = batch({take.string()});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_THAT(error_of(results[0]), StartsWith("DB sync after rename failed: "));
  EXPECT_THAT(error_of(results[0]), HasSubstr("no renames"));
  EXPECT_EQ(testing::read_file(take), WAV);
  EXPECT_FALSE(fs::exists(lib_ / "Take 2.wav"));
}

TEST_F(AssetCommandsTest, FilesOutsideTheRootsAreRefusedIncludingSymlinkEscapes) {
  const fs::path inside = lib_ / "in.wav";
  testing::write_file(inside, WAV);
  add_asset(inside, "in.wav");
  const fs::path outside_dir = fs::canonical(home()) / "elsewhere";
  const fs::path outside = outside_dir / "secret.wav";
  testing::write_file(outside, WAV);
  const fs::path link = lib_ / "link.wav";
  fs::create_symlink(outside, link);

  auto roots = authorized_asset_delete_roots(db(), resolver_.get());
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_THAT(*roots, ElementsAre(lib_));

  auto results = batch({outside.string(), link.string()});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(error_of(results[0]), "path is outside authorized asset directories");
  EXPECT_EQ(error_of(results[1]), "path is outside authorized asset directories");
  EXPECT_EQ(testing::read_file(outside), WAV);

  // A link inside a root to a file inside the same root is accepted.
  const fs::path inner_link = lib_ / "inner.wav";
  fs::create_symlink(inside, inner_link);
  EXPECT_TRUE(ensure_asset_path_authorized(inner_link, fs::canonical(inner_link), *roots));
  // Component-wise: /x/doors does not cover /x/doors2.
  fs::create_directories(lib_.string() + "2");
  const fs::path sibling = lib_.string() + "2/a.wav";
  testing::write_file(sibling, WAV);
  EXPECT_FALSE(ensure_asset_path_authorized(sibling, sibling, *roots));
}

TEST_F(AssetCommandsTest, OverlyBroadAndMissingFoldersAreNotRoots) {
  add_asset(fs::canonical(home()) / "a.wav", "a.wav");  // directly in the home folder
  add_asset(home() / "gone" / "b.wav", "b.wav");
  auto roots = authorized_asset_delete_roots(db(), resolver_.get());
  ASSERT_TRUE(roots) << roots.error();
  EXPECT_TRUE(roots->empty());
  testing::write_file(home() / "a.wav", WAV);
  auto results = batch({(home() / "a.wav").string()});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(error_of(results[0]), "path is outside authorized asset directories");
}

TEST_F(AssetCommandsTest, RevealSelectsAnExistingFileOrOpensTheFolderOfAGoneOne) {
  env().unset("DBUS_SESSION_BUS_ADDRESS");
  std::vector<std::vector<std::string>> launched;
  auto record = [&](const std::vector<std::string>& argv) -> Result<void> {
    launched.push_back(argv);
    return ok();
  };
  const fs::path file = lib_ / "in.wav";
  testing::write_file(file, WAV);
  ASSERT_TRUE(reveal_file_location(file.string(), record));
  ASSERT_TRUE(reveal_file_location((lib_ / "deleted.wav").string(), record));
  EXPECT_THAT(launched, ElementsAre(ElementsAre("xdg-open", lib_.string()), ElementsAre("xdg-open", lib_.string())));

  EXPECT_EQ(reveal_file_location("", record).error(), "文件路径为空，无法打开文件位置。");
  EXPECT_EQ(reveal_file_location("bare.wav", record).error(), "无法识别文件所在目录。");
  auto failing = [](const std::vector<std::string>&) -> Result<void> { return err("No such file or directory"); };
  EXPECT_EQ(reveal_file_location(file.string(), failing).error(), "打开文件位置失败：No such file or directory");

  EXPECT_THAT(platform::reveal_command("/s/a b.wav", true, true),
              ::testing::Contains("org.freedesktop.FileManager1.ShowItems"));
  EXPECT_EQ(platform::file_uri("/s/a b'.wav"), "file:///s/a%20b%27.wav");
}

}  // namespace
}  // namespace quillmar::asset_commands
