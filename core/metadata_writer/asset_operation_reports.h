#pragma once
// CSV reports of the failed paths of a batch operation on asset files, written into the
// AssetOperationReports folder of the support root so the user can open the list.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace quillmar::asset_commands {

struct AssetOperationFailureReportItem {
  std::string path;
  std::string error;

  bool operator==(const AssetOperationFailureReportItem&) const = default;
};

// The report's column headers as the core names them; the window hands them over in the
// user's language.
std::vector<std::string> default_asset_operation_report_headers();

struct AssetOperationFailureReportRequest {
  std::string operation_id;     // also names the file
  std::string operation_label;  // shown in the report
  std::vector<AssetOperationFailureReportItem> items;
  std::uint64_t total = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  // The first line: id, operation, total, succeeded, failed, file name, path, reason.
  std::vector<std::string> headers = default_asset_operation_report_headers();
};

// The report of the failed results: nothing when every result succeeded, else the path
// of the written file. `now_ms`: the clock reading that names the file (default: now).
Result<std::optional<std::string>> create_asset_operation_failure_report_for_results_sync(
    std::string_view operation_id, std::string_view operation_label, const std::vector<std::string>& paths,
    const std::vector<Result<void>>& results, std::optional<std::uint64_t> now_ms = std::nullopt,
    std::vector<std::string> headers = default_asset_operation_report_headers());

// Writes "asset-operation-failures-{sanitised id}-{ms}.csv" and returns its path.
Result<std::string> write_asset_operation_failure_report(const AssetOperationFailureReportRequest& request,
                                                         std::optional<std::uint64_t> now_ms = std::nullopt);

// Escapes the eight fields, joins them with "," and writes the line plus LF.
Result<void> write_asset_operation_failure_csv_row(std::FILE* file, const std::vector<std::string_view>& fields);

// A leading "=", "+", "-", "@", TAB or CR gets an apostrophe (no formula in spreadsheets);
// a field with a comma, quote, LF or CR is quoted with its quotes doubled.
std::string asset_operation_failure_csv_escape(std::string_view text);

}  // namespace quillmar::asset_commands
