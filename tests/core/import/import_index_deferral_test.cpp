// The sort indexes a large import leaves out: when the rule leaves them out, that every
// one comes back as it was after the run, and after a run stopped before the rebuild
// when the library next opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "core/import/import_commands.h"
#include "core/import/import_index_deferral.h"
#include "core/sqlite/sqlite.h"
#include "tests/support/import_library_test.h"
#include "tests/support/test_env.h"

namespace quillmar::import_commands {
namespace {

namespace fs = std::filesystem;

TEST(DeferImportIndexes, ManyRowsAgainstTheLibrarySizeDeferUnlessForced) {
  struct Case {
    std::uint64_t incoming, existing;
    std::optional<bool> forced;
    bool deferred;
  };
  const Case cases[] = {
      {MIN_DEFERRED_INDEX_IMPORT, 0, std::nullopt, true},
      {MIN_DEFERRED_INDEX_IMPORT - 1, 0, std::nullopt, false},
      {100'000, 200'000, std::nullopt, true},
      {100'000, 200'001, std::nullopt, false},
      {10, 0, true, true},
      {1'000'000, 0, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(defer_import_indexes(c.incoming, c.existing, c.forced), c.deferred)
        << c.incoming << " into " << c.existing;
  }
}

class ImportIndexDeferralTest : public quillmar::testing::ImportLibraryTest {
 protected:
  // Every index of the library with the statement that made it.
  std::vector<std::string> indexes() const {
    return rows("SELECT name || ' ' || COALESCE(sql, '') FROM sqlite_master WHERE type = 'index' ORDER BY name");
  }

  std::vector<DeferredIndex> drop() const {
    auto dropped = db().with_connection([](const db::Connection& conn) { return drop_deferred_import_indexes(conn); });
    EXPECT_TRUE(dropped) << dropped.error();
    return dropped ? *dropped : std::vector<DeferredIndex>{};
  }
};

TEST_F(ImportIndexDeferralTest, DroppedIndexesComeBackAsTheyWereAfterTheRunAndAfterAnInterruptedOne) {
  const std::vector<std::string> before = indexes();
  const std::vector<DeferredIndex> dropped = drop();
  ASSERT_EQ(dropped.size(), deferred_import_index_names().size());
  EXPECT_EQ(indexes().size(), before.size() - dropped.size());

  // The run's own rebuild.
  auto rebuilt = db().with_connection(
      [&](const db::Connection& conn) { return recreate_deferred_import_indexes(conn, dropped); });
  ASSERT_TRUE(rebuilt) << rebuilt.error();
  EXPECT_EQ(indexes(), before);

  // A run that never got to the rebuild: the library brings them back when it opens.
  drop();
  ASSERT_NO_FATAL_FAILURE(open_library(db_path()));
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

TEST_F(ImportIndexDeferralTest, ARunWithDeferredIndexesWritesEveryRowAndEndsWithEveryIndex) {
  const std::vector<std::string> before = indexes();
  // The rebuild runs with settings of its own; the write connection keeps its own after it.
  auto connection_settings = [this] {
    return std::vector<std::optional<std::string>>{text("PRAGMA cache_size"), text("PRAGMA temp_store"),
                                                   text("PRAGMA threads")};
  };
  const auto settings = connection_settings();
  const fs::path folder = base_ / "Lib";
  fs::create_directories(folder);
  for (int i = 0; i < 12; ++i) quillmar::testing::write_file(folder / ("f" + std::to_string(i) + ".wav"), "x");
  hooks_.reader = quillmar::testing::stand_in_import_reader();
  env().set("QUILLMAR_IMPORT_DEFER_INDEXES", "1");

  ::testing::internal::CaptureStderr();
  auto run = import_audio_paths({folder.string()}, app_, hooks_);
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.summary.imported, 12u);
  EXPECT_EQ(asset_count(), 12);
  EXPECT_NE(diagnostics.find("sort indexes deferred count="), std::string::npos) << diagnostics;
  EXPECT_NE(diagnostics.find("sort indexes rebuilt count="), std::string::npos) << diagnostics;
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(connection_settings(), settings);
}

}  // namespace
}  // namespace quillmar::import_commands
