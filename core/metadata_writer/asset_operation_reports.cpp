#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/metadata_writer/asset_operation_reports.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "core/base/csv.h"
#include "core/base/file_handle.h"
#include "core/base/leftover_files.h"
#include "core/runtime/path_utils.h"

namespace quillmar::asset_commands {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The last component of the path when it is UTF-8, else "".
std::string file_name_column(std::string_view path) {
  std::string name = fs::path(std::string(path)).filename().native();
  return utf8::is_valid(name) ? name : std::string();
}

}  // namespace

std::string asset_operation_failure_csv_escape(std::string_view text) {
  return csv::escape_guarded(text, csv::FormulaGuard::one_way);
}

Result<void> write_asset_operation_failure_csv_row(std::FILE* file, const std::vector<std::string_view>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += ',';
    line += asset_operation_failure_csv_escape(fields[i]);
  }
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
    return err(std::string("无法写入资产操作失败 CSV：") + system_errors::errno_text(errno));
  }
  return ok();
}

std::vector<std::string> default_asset_operation_report_headers() {
  return {"操作ID", "操作", "总数", "成功数", "失败数", "文件名", "位置", "错误原因"};
}

Result<std::string> write_asset_operation_failure_report(const AssetOperationFailureReportRequest& request,
                                                         std::optional<std::uint64_t> now_ms) {
  if (request.items.empty()) return err("没有可导出的资产操作失败项。");
  auto folder = path_utils::quillmar_asset_operation_reports_dir();
  if (!folder) return err(folder.error());
  std::uint64_t ms = now_ms.value_or(now_millis());
  fs::path path = *folder / fmt::format("asset-operation-failures-{}-{}.csv",
                                        path_utils::sanitize_file_stem(request.operation_id), ms);

  // Written whole under a hidden name, then renamed: a spreadsheet never opens a cut report.
  const fs::path temp = path.parent_path() / leftover_files::private_file_name(path.filename().native(), "report");
  struct TempRemoval {
    const fs::path& temp;
    bool armed = true;
    ~TempRemoval() {
      if (armed) ::unlink(temp.c_str());
    }
  } removal{temp};
  // The reports folder is the program's own: its files are owner-only whatever the umask.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(std::string("无法创建资产操作失败 CSV：") + system_errors::errno_text(errno));
  std::FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    int code = errno;
    ::close(fd);
    return err(std::string("无法创建资产操作失败 CSV：") + system_errors::errno_text(code));
  }
  UniqueFile closer(stream);

  const std::vector<std::string_view> headers(request.headers.begin(), request.headers.end());
  if (auto written = write_asset_operation_failure_csv_row(stream, headers); !written) {
    return err(written.error());
  }
  const std::string total = std::to_string(request.total);
  const std::string succeeded = std::to_string(request.succeeded);
  const std::string failed = std::to_string(request.failed);
  for (const auto& item : request.items) {
    const std::string name = file_name_column(item.path);
    if (auto written = write_asset_operation_failure_csv_row(
            stream, {request.operation_id, request.operation_label, total, succeeded, failed, name, item.path,
                     item.error});
        !written) {
      return err(written.error());
    }
  }
  if (std::fflush(closer.get()) != 0 || ::fsync(::fileno(closer.get())) != 0) {
    return err(std::string("无法写入资产操作失败 CSV：") + system_errors::errno_text(errno));
  }
  if (close(closer) != 0) return err(std::string("无法写入资产操作失败 CSV：") + system_errors::errno_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return err(std::string("无法写入资产操作失败 CSV：") + system_errors::errno_text(errno));
  removal.armed = false;
  return utf8::to_valid(path.native());
}

Result<std::optional<std::string>> create_asset_operation_failure_report_for_results_sync(
    std::string_view operation_id, std::string_view operation_label, const std::vector<std::string>& paths,
    const std::vector<Result<void>>& results, std::optional<std::uint64_t> now_ms, std::vector<std::string> headers) {
  if (paths.size() != results.size()) {
    return err(fmt::format("asset operation result count mismatch: paths={}, results={}", paths.size(),
                           results.size()));
  }
  AssetOperationFailureReportRequest request;
  request.operation_id = std::string(operation_id);
  request.operation_label = std::string(operation_label);
  request.headers = std::move(headers);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!results[i]) request.items.push_back({paths[i], results[i].error()});
  }
  if (request.items.empty()) return std::optional<std::string>{};
  request.total = paths.size();
  request.failed = request.items.size();
  request.succeeded = request.total >= request.failed ? request.total - request.failed : 0;
  auto written = write_asset_operation_failure_report(request, now_ms);
  if (!written) return err(written.error());
  return std::optional<std::string>{std::move(*written)};
}

}  // namespace quillmar::asset_commands
