#include "core/metadata_writer/asset_operation_reports.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/path_utils.h"
#include "tests/support/test_env.h"

namespace quillmar::asset_commands {
namespace {

namespace fs = std::filesystem;

std::vector<Result<void>> results_of(std::initializer_list<const char*> errors) {
  std::vector<Result<void>> out;
  for (const char* e : errors) out.push_back(e == nullptr ? Result<void>{} : Result<void>(err(e)));
  return out;
}

TEST(AssetOperationReports, CsvEscape) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,\"b\"", "\"a,\"\"b\"\"\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"-1", "'-1"},
      {"@x", "'@x"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=a,b", "\"'=a,b\""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_operation_failure_csv_escape(c.in), c.out) << c.in;
}

TEST(AssetOperationReports, AllSucceededWritesNothing) {
  testing::ScopedHome home;
  auto report = create_asset_operation_failure_report_for_results_sync("write-metadata", "写入元数据到文件", {"/a", "/b"},
                                                                       results_of({nullptr, nullptr}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(*report);
  auto dir = path_utils::quillmar_asset_operation_reports_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_empty(*dir));
}

TEST(AssetOperationReports, FailedPathsGiveTheExactGuardedCsv) {
  testing::ScopedHome home;
  const std::string bad_name = std::string("/lib/bad\xFF.wav");
  auto report = create_asset_operation_failure_report_for_results_sync(
      "write-metadata", "写入元数据到文件", {"/lib/a.wav", "/lib/=cmd.wav", bad_name},
      results_of({nullptr, "failed, \"quoted\"", "-oops"}), 1700000000123);
  ASSERT_TRUE(report) << report.error();
  ASSERT_TRUE(*report);
  auto dir = path_utils::quillmar_asset_operation_reports_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(fs::path(**report), *dir / "asset-operation-failures-write-metadata-1700000000123.csv");
  EXPECT_EQ(testing::read_file(**report),
            "操作ID,操作,总数,成功数,失败数,文件名,位置,错误原因\n"
            "write-metadata,写入元数据到文件,3,1,2,'=cmd.wav,/lib/=cmd.wav,\"failed, \"\"quoted\"\"\"\n"
            "write-metadata,写入元数据到文件,3,1,2,," + bad_name + ",'-oops\n");

  // The same id in the same millisecond replaces the earlier report.
  auto again = create_asset_operation_failure_report_for_results_sync("write-metadata", "写入元数据到文件", {"/x.wav"},
                                                                      results_of({"e"}), 1700000000123);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(**again, **report);
  EXPECT_EQ(testing::read_file(**again),
            "操作ID,操作,总数,成功数,失败数,文件名,位置,错误原因\nwrite-metadata,写入元数据到文件,1,0,1,x.wav,/x.wav,e\n");
}

TEST(AssetOperationReports, Errors) {
  testing::ScopedHome home;
  auto mismatch = create_asset_operation_failure_report_for_results_sync("op", "label", {"/a", "/b"},
                                                                         results_of({"e"}));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "asset operation result count mismatch: paths=2, results=1");
  auto empty = write_asset_operation_failure_report(AssetOperationFailureReportRequest{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "没有可导出的资产操作失败项。");
  // The operation id is sanitised into the file name.
  auto named = create_asset_operation_failure_report_for_results_sync("a/b:c", "l", {"/x"}, results_of({"e"}), 5);
  ASSERT_TRUE(named && *named);
  EXPECT_EQ(fs::path(**named).filename(), "asset-operation-failures-a_b_c-5.csv");
}

}  // namespace
}  // namespace quillmar::asset_commands
