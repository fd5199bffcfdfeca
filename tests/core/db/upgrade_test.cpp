/*
 * Checks how a database file is judged for an upgrade, how the upgrade runs and which progress it
 * reports. Small SQL fixtures create files in chosen states, and the plan computed from each path
 * is compared as a whole. The upgrade tests aim QUILLMAR_DB_PATH or a database name at such a
 * file, let the upgrade run to its end and then empty the channel to inspect the records in order.
 * The last test covers the separate maintenance progress events and their JSON form.
 */
#include "core/db/upgrade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/base/channel.h"
#include "core/db/app_db.h"
#include "tests/support/test_env.h"

namespace quillmar::db {
namespace {
namespace fs = std::filesystem;
using quillmar::testing::ScopedHome;
using quillmar::testing::TempDir;
using quillmar::testing::write_file;

constexpr const char* kNotCreated = "数据库尚未创建，无需升级。";
constexpr const char* kUpToDate = "数据库已经是最新版本。";
constexpr const char* kNeedsUpgrade = "数据库结构需要升级，以减少体积并提升响应速度。";
// Spells out both versions, so this text, the fixtures that store 41 and the expected target of 40
// have to move together.
constexpr const char* kNewerSchemaRefusal = "数据库 schema 版本 41 高于当前支持的 40，请升级 Quillmar 后重试。";

// GoogleTest's ASSERT macros return from the enclosing function, which therefore must be void. A
// failure here leaves only this helper: the calling test is marked failed but runs on.
void make_sqlite_file(const fs::path& path, std::string_view sql) {
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec(sql));
}

void make_current_database(const fs::path& path) {
  auto conn = open_startup_database_connection(path);
  ASSERT_TRUE(conn) << conn.error();
}

// Makes a file that claims a version without holding the rest of that schema. The value lands
// between single quotes unescaped, so it must not contain a quote itself.
std::string meta_version_sql(std::string_view value) {
  return "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);"
         "INSERT INTO meta VALUES ('schema_full_version', '" +
         std::string(value) + "');";
}

// Stops at the first empty receive instead of waiting, so call it after the upgrade has returned;
// records sent later would be missed.
std::vector<DatabaseUpgradeProgressDto> drain(Receiver<DatabaseUpgradeProgressDto>& receiver) {
  std::vector<DatabaseUpgradeProgressDto> records;
  while (auto record = receiver.try_recv()) records.push_back(std::move(*record));
  return records;
}

TEST(DbUpgradeTest, PlanForPath) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;  // null: no file
    bool needs_upgrade;
    std::optional<int64_t> current_version;
    std::string message;
    uint64_t estimated_minutes;
  };
  // The stored number alone does not decide. A file with just a meta table saying 40 still needs
  // an upgrade, while the fully built one with the same 40 does not. A zero-byte file counts as
  // not created. Minutes are 0 when no upgrade is due and 1 for these tiny files otherwise.
  const std::vector<Case> cases = {
      {"missing", nullptr, false, std::nullopt, kNotCreated, 0},
      {"empty", [](const fs::path& p) { write_file(p, ""); }, false, std::nullopt, kNotCreated, 0},
      {"current", make_current_database, false, 40, kUpToDate, 0},
      {"no meta", [](const fs::path& p) { make_sqlite_file(p, "CREATE TABLE t (x);"); }, true, std::nullopt,
       kNeedsUpgrade, 1},
      {"no version row", [](const fs::path& p) { make_sqlite_file(p, "CREATE TABLE meta (key TEXT, value TEXT);"); },
       true, std::nullopt, kNeedsUpgrade, 1},
      {"old", [](const fs::path& p) { make_sqlite_file(p, meta_version_sql("30")); }, true, 30, kNeedsUpgrade, 1},
      // Not this program's to upgrade: the opening refuses it untouched instead.
      {"newer", [](const fs::path& p) { make_sqlite_file(p, meta_version_sql("41")); }, false, 41,
       kNewerSchemaRefusal, 0},
      {"previous", [](const fs::path& p) { make_sqlite_file(p, meta_version_sql("39")); }, true, 39, kNeedsUpgrade, 1},
      {"40 incomplete", [](const fs::path& p) { make_sqlite_file(p, meta_version_sql("40")); }, true, 40,
       kNeedsUpgrade, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path() / "lib.db";
    if (c.make) c.make(path);
    auto plan = database_upgrade_plan_for_path(path);
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, (DatabaseUpgradePlanDto{c.current_version, path.string(), c.message, 40, c.estimated_minutes,
                                             c.needs_upgrade}));
  }
}

// A version row that is present but not a number is an error, unlike an absent row, which still
// yields a plan. Comparing only the start leaves the text after the colon open.
TEST(DbUpgradeTest, UnparsableStoredVersionFailsThePlan) {
  TempDir dir;
  const fs::path path = dir.path() / "lib.db";
  make_sqlite_file(path, meta_version_sql("abc"));
  auto plan = database_upgrade_plan_for_path(path);
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with("invalid schema_full_version abc: ")) << plan.error();
}

TEST(DbUpgradeTest, EstimatedMinutesAreWholeGibibytesBetweenOneAndThirty) {
  constexpr uint64_t kGiB = 1'073'741'824;
  // Sizes round down and are then held within 1 to 30: one byte short of a gibibyte holds 0 whole
  // ones and becomes 1, 5.5 GiB gives 5, and 40 GiB gives 30.
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {
      {1, 1}, {kGiB - 1, 1}, {2 * kGiB, 2}, {11 * kGiB / 2, 5}, {30 * kGiB, 30}, {40 * kGiB, 30}};
  for (auto [size, minutes] : cases) EXPECT_EQ(estimated_upgrade_minutes(size), minutes) << size;
}

TEST(DbUpgradeTest, PhaseFollowsTheReportLabel) {
  struct Case {
    bool first;
    std::string label;
    std::string phase;
  };
  // The first report counts as checking whatever its label says: the same reclaim text gives
  // checking with first set and reclaiming without it. A failed reclaim keeps the reclaiming
  // phase.
  const std::vector<Case> cases = {
      {true, "正在检查数据库结构。", "checking"},
      {true, "正在回收数据库空间，请不要关闭程序。", "checking"},
      {false, "正在升级数据库结构。", "migrating"},
      {false, "正在回收数据库空间，请不要关闭程序。", "reclaiming"},
      {false, "数据库空间回收完成。", "reclaiming"},
      {false, "数据库结构已升级，空间回收失败，将在稍后重试。", "reclaiming"},
      {false, "数据库升级完成。", "migrating"},
  };
  for (const auto& c : cases) EXPECT_EQ(upgrade_phase_for_report(c.first, c.label), c.phase) << c.label;
}

TEST(DbUpgradeTest, DefaultUpgradeReportsEachStepInOrder) {
  ScopedHome home;
  const fs::path path = home.home() / "old.db";
  home.env().set("QUILLMAR_DB_PATH", path.string());
  // There is no meta table, so the version is unknown and every record below carries an empty
  // current_version, the last one too.
  make_sqlite_file(path, "CREATE TABLE t (x);");

  auto [sender, receiver] = unbounded_channel<DatabaseUpgradeProgressDto>();
  auto upgraded = AppDb::upgrade_default_database_with_progress(sender);
  ASSERT_TRUE(upgraded) << upgraded.error();
  auto records = drain(receiver);
  // Five is the least that holds the records picked out below: two at the start, the reclaim at 92
  // and two at the end. Stopping here also keeps size() - 2 from wrapping around.
  ASSERT_GE(records.size(), 5u);

  EXPECT_EQ(records.front().phase, "preparing");
  EXPECT_EQ(records.front().processed, 0u);
  EXPECT_EQ(records.front().message, "正在准备数据库升级，请不要关闭程序。");
  EXPECT_EQ(records[1].phase, "checking");
  EXPECT_EQ(records[1].processed, 5u);
  const auto& last = records.back();
  EXPECT_EQ(last.phase, "finished");
  EXPECT_EQ(last.processed, 100u);
  EXPECT_EQ(last.message, "数据库升级完成，正在加载素材库。");
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.error, std::nullopt);

  uint64_t previous = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    SCOPED_TRACE(r.message);
    EXPECT_EQ(r.finished, i + 1 == records.size());
    EXPECT_GE(r.processed, previous);
    previous = r.processed;
    EXPECT_EQ(r.total, 100u);
    EXPECT_EQ(r.database_path, path.string());
    EXPECT_EQ(r.target_version, 40);
    EXPECT_EQ(r.estimated_minutes, 1u);
    EXPECT_EQ(r.current_version, std::nullopt);
    // The first two records and the last have their phases checked by name above; those between
    // must match what the label gives.
    if (i >= 2 && i + 1 < records.size()) {
      EXPECT_EQ(r.phase, upgrade_phase_for_report(false, r.message));
    }
  }
  // The one-time space reclaim of an upgraded database reports its own phase.
  bool reclaimed = false;
  for (const auto& r : records) reclaimed |= r.processed == 92 && r.phase == "reclaiming";
  EXPECT_TRUE(reclaimed);
  EXPECT_EQ(records[records.size() - 2].phase, "migrating");
  EXPECT_EQ(records[records.size() - 2].message, "数据库升级完成。");

  auto plan = AppDb::default_database_upgrade_plan();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade);
}

TEST(DbUpgradeTest, NewerSchemaEndsWithAnErrorRecord) {
  ScopedHome home;
  const fs::path path = home.home() / "newer.db";
  home.env().set("QUILLMAR_DB_PATH", path.string());
  make_sqlite_file(path, meta_version_sql("41"));

  auto [sender, receiver] = unbounded_channel<DatabaseUpgradeProgressDto>();
  auto upgraded = AppDb::upgrade_default_database_with_progress(sender);
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(upgraded.error(), kNewerSchemaRefusal);
  auto records = drain(receiver);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].phase, "preparing");
  EXPECT_EQ(records[1].phase, "checking");
  EXPECT_EQ(records[1].current_version, 41);
  // A failed run also ends with finished set, so the phase and the error field tell the two
  // endings apart. The message stays general, while error holds the exact refusal.
  EXPECT_EQ(records[2], (DatabaseUpgradeProgressDto{41, "error", "数据库升级失败，原数据库未被删除。", path.string(),
                                                    kNewerSchemaRefusal, 0, 100, 40, 0, true}));

  // Opened read-only so that the check itself cannot alter the file; the stored 41 must have
  // survived the refusal.
  auto conn = Connection::open(path.string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->query_text("SELECT value FROM meta WHERE key = 'schema_full_version'").value(), "41");
}

TEST(DbUpgradeTest, NothingToUpgradeSendsOneFinishedRecord) {
  ScopedHome home;
  const fs::path path = home.home() / "missing.db";
  home.env().set("QUILLMAR_DB_PATH", path.string());

  auto [sender, receiver] = unbounded_channel<DatabaseUpgradeProgressDto>();
  ASSERT_TRUE(AppDb::upgrade_default_database_with_progress(sender));
  auto records = drain(receiver);
  ASSERT_EQ(records.size(), 1u);
  // The record says up to date even though the plan for a missing file says not created. Progress
  // is 100 at once, and the run must not create the file as a side effect.
  EXPECT_EQ(records[0], (DatabaseUpgradeProgressDto{std::nullopt, "finished", kUpToDate, path.string(), std::nullopt,
                                                    100, 100, 40, 0, true}));
  EXPECT_FALSE(fs::exists(path));
}

TEST(DbUpgradeTest, NamedUpgradeCompletesWithoutAReceiver) {
  ScopedHome home;
  auto db = AppDb::open_at(home.home() / "main.db");
  ASSERT_TRUE(db) << db.error();
  make_sqlite_file(home.home() / "Other.db", meta_version_sql("30"));

  auto plan = (*db)->database_upgrade_plan("Other");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->needs_upgrade);
  EXPECT_EQ(plan->current_version, 30);

  auto [sender, receiver] = unbounded_channel<DatabaseUpgradeProgressDto>();
  // Closed before the run, so no record can be delivered; the upgrade has to finish without a
  // listener.
  receiver.close();
  auto upgraded = (*db)->upgrade_database_with_progress("Other", sender);
  ASSERT_TRUE(upgraded) << upgraded.error();
  plan = (*db)->database_upgrade_plan("Other.db");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->needs_upgrade);
  EXPECT_EQ(plan->current_version, 40);
}

TEST(DbUpgradeTest, MaintenanceProgressIsEmittedAsDesignedJson) {
  auto [sender, receiver] = unbounded_channel<app_runtime::CoreEvent>();
  auto app = app_runtime::AppHandle::builder().event_sink(sender).build();

  emit_database_maintenance_progress_compat(app, "database_compact", "/libs/a.db", "running", 3, std::nullopt,
                                            "正在压缩数据库。", false, std::nullopt);
  emit_database_maintenance_progress_compat(app, "database_csv_export", "/libs/a.db", "error", 0, 10, "导出失败。",
                                            true, "disk full");
  // The maintenance routines' own form sends nothing.
  emit_database_maintenance_progress("database_compact", "/libs/a.db", "running", 1, 2, "x", false, std::nullopt);

  auto first = receiver.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "quillmar-db-maintenance-progress");
  // Parsed objects compare without regard to key order, so only names and values count here; an
  // absent total or error appears as null.
  EXPECT_EQ(first->payload, nlohmann::json::parse(R"({"task":"database_compact","phase":"running","processed":3,
      "total":null,"message":"正在压缩数据库。","database_path":"/libs/a.db","finished":false,"error":null})"));
  auto second = receiver.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, nlohmann::json::parse(R"({"task":"database_csv_export","phase":"error","processed":0,
      "total":10,"message":"导出失败。","database_path":"/libs/a.db","finished":true,"error":"disk full"})"));
  EXPECT_FALSE(receiver.try_recv());

  // ordered_json keeps insertion order, so comparing the dumped text also fixes the order of the
  // keys.
  DatabaseMaintenanceProgressDto dto{"database_schema", "finished", 1, 1, "完成", "/libs/a.db", true, std::nullopt};
  EXPECT_EQ(nlohmann::ordered_json(dto).dump(),
            R"({"task":"database_schema","phase":"finished","processed":1,"total":1,"message":"完成",)"
            R"("database_path":"/libs/a.db","finished":true,"error":null})");
}

}  // namespace
}  // namespace quillmar::db
