/*
 * Decides whether a library file needs a schema upgrade, and runs that upgrade while sending
 * progress records to a waiting receiver. A plan comes from the file's size and the version stored
 * inside it. An upgrade waits for its turn on the file, makes that plan itself, checks the file,
 * and lets the schema procedure run while the file is opened for writing. The AppDb members only
 * resolve a path and hand it on. Once an upgrade has its plan, each way out sends one last record
 * with `finished` true. Maintenance progress is separate and goes out as an application event.
 */
#include "core/db/upgrade.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/connection.h"
#include "core/db/query_settings.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/library_opening_turn.h"
#include "core/db/maintenance.h"
#include "core/db/migrations.h"
#include "core/db/schema_inspection.h"
#include "core/runtime/app_runtime.h"

namespace quillmar::db {
namespace fs = std::filesystem;
using log::write_stderr;

namespace {

constexpr uint64_t kBytesPerGiB = 1'073'741'824;
constexpr uint64_t kMaxEstimatedMinutes = 30;

constexpr std::string_view kNotCreatedMessage = "数据库尚未创建，无需升级。";
constexpr std::string_view kUpToDateMessage = "数据库已经是最新版本。";
constexpr std::string_view kNeedsUpgradeMessage = "数据库结构需要升级，以减少体积并提升响应速度。";
constexpr std::string_view kPreparingMessage = "正在准备数据库升级，请不要关闭程序。";
constexpr std::string_view kStartFailedMessage = "数据库升级启动失败。";
constexpr std::string_view kFailedMessage = "数据库升级失败，原数据库未被删除。";
constexpr std::string_view kFinishedMessage = "数据库升级完成，正在加载素材库。";
constexpr std::string_view kWaitingMessage = "另一个窗口正在准备这个数据库，请稍候。";
// An upgrade of a large library by another window takes minutes; this one waits for it.
constexpr std::chrono::hours kUpgradeTurnPatience{6};

// A signed 64-bit decimal: an optional "+" or "-", then ASCII digits only.
Result<int64_t> parse_stored_schema_version(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  // At most one sign is removed, so "+-5" leaves "-5" and fails the digit test below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // This test must come before the digit test, because `all_of` is true for an empty range. ""
  // gives "empty value" and a lone "-" gives "no digits".
  if (digits.empty()) return err(text.empty() ? "empty value" : "no digits");
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return err("invalid digit");
  }
  // Parsed with its sign so the most negative value still fits.
  std::string signed_digits = negative ? "-" + std::string(digits) : std::string(digits);
  int64_t value = 0;
  // `from_chars` accepts a leading "-" but not a "+", which is why only the minus is put back:
  // "+12" is parsed as "12", "-12" as "-12".
  auto [end, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec == std::errc::result_out_of_range) return err("number out of range for a 64-bit integer");
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return err("invalid digit");
  return value;
}

// The base of every plan here. It leaves `needs_upgrade` false and `estimated_minutes` 0, and
// `plan_from_library` sets both when an upgrade is due.
DatabaseUpgradePlanDto no_upgrade_plan(std::string database_path, std::optional<int64_t> current_version,
                                       std::string_view message) {
  DatabaseUpgradePlanDto plan;
  plan.current_version = current_version;
  plan.database_path = std::move(database_path);
  plan.message = std::string(message);
  plan.target_version = SCHEMA_FULL_VERSION;
  return plan;
}

// Sends the records of one upgrade; a receiver that is gone is ignored.
class ProgressSender {
 public:
  // Only references are kept, so the sender and the plan must outlive this object.
  ProgressSender(const Sender<DatabaseUpgradeProgressDto>& sender, const DatabaseUpgradePlanDto& plan)
      : sender_(sender), plan_(plan) {}

  void send(std::string_view phase, uint64_t processed, std::string_view message, bool finished,
            std::optional<std::string> error = std::nullopt) const {
    DatabaseUpgradeProgressDto record;
    record.current_version = plan_.current_version;
    record.phase = std::string(phase);
    record.message = std::string(message);
    record.database_path = plan_.database_path;
    record.error = std::move(error);
    record.processed = processed;
    // `processed` is therefore a percentage, whatever the size of the library.
    record.total = 100;
    record.target_version = plan_.target_version;
    record.estimated_minutes = plan_.estimated_minutes;
    record.finished = finished;
    (void)sender_.send(std::move(record));
  }

 private:
  const Sender<DatabaseUpgradeProgressDto>& sender_;
  const DatabaseUpgradePlanDto& plan_;
};

// Failures come back as the result and, once a plan exists, also as a final "error" record
// carrying the same cause.
Result<void> upgrade_path_with_progress(const fs::path& path, const Sender<DatabaseUpgradeProgressDto>& sender) {
  // Another window of this home may be making or upgrading the file now: the plan is made
  // again once it is done, so this one finds the library as that window left it.
  LibraryOpeningTurn turn(path, kUpgradeTurnPatience, [&] {
    // This plan only fills the waiting record. If it cannot be made, a blank plan still lets the
    // record name the database path.
    auto before = database_upgrade_plan_for_path(path);
    const DatabaseUpgradePlanDto shown =
        before ? *before : no_upgrade_plan(utf8::to_valid(path.string(), utf8::Invalid::replace_byte), std::nullopt, {});
    ProgressSender(sender, shown).send(UPGRADE_PHASE_PREPARING, 0, kWaitingMessage, false);
  });
  auto plan = database_upgrade_plan_for_path(path);
  // No record is sent for this failure, since the sender needs a plan to fill its records; the
  // caller learns of it from the result alone.
  if (!plan) return err(plan.error());
  ProgressSender progress(sender, *plan);
  // A newer program's library needs no upgrade, yet one asked for is refused below.
  const bool newer = plan->current_version && *plan->current_version > SCHEMA_FULL_VERSION;
  if (!plan->needs_upgrade && !newer) {
    progress.send(UPGRADE_PHASE_FINISHED, 100, kUpToDateMessage, true);
    return ok();
  }
  progress.send(UPGRADE_PHASE_PREPARING, 0, kPreparingMessage, false);

  // Shared by the reporter, which clears it, and the failure branch below, which reads it to
  // choose the message.
  bool first_report = true;
  SchemaProgressReporter reporter = [&](int percent, std::string_view label) {
    // A negative percent is raised to 0 before the cast; -1 would otherwise become
    // 18446744073709551615. Values above 100 pass through unchanged.
    progress.send(upgrade_phase_for_report(first_report, label), static_cast<uint64_t>(std::max(percent, 0)), label,
                  false);
    first_report = false;
  };
  // The library is read before it is opened for writing: one that does not read soundly
  // as it stands is never opened so, and the close of a failed upgrade folds nothing in.
  const LibraryFileCheck check = check_library_file(path);
  if (check.state == LibraryFileState::newer_schema) {
    // One report goes out first, so the receiver sees the "checking" phase before the "error"
    // record.
    reporter(5, SCHEMA_CHECK_PROGRESS_LABEL);
    progress.send(UPGRADE_PHASE_ERROR, 0, kFailedMessage, true, check.cause);
    return err(check.cause);
  }
  // The schema procedure runs inside the opening, on the connection just opened, and its reports
  // reach the receiver through `reporter`.
  auto conn = open_checked_library_for_writing(path, check, "database upgrade", asset_query_mmap_policy(),
                                               [&](const Connection& opened) {
                                                 return init_schema_with_progress(opened, reporter);
                                               });
  if (!conn) {
    // A failure after the first report is the upgrade's own; before it, the start's.
    progress.send(UPGRADE_PHASE_ERROR, 0, first_report ? kStartFailedMessage : kFailedMessage, true,
                  conn.error().message);
    // The message may be moved only here, after the record above has taken its own copy.
    return err(std::move(conn.error().message));
  }
  // Closed before the last record goes out, so a receiver that opens the library on "finished"
  // does not meet this connection still open.
  conn->close();
  progress.send(UPGRADE_PHASE_FINISHED, 100, kFinishedMessage, true);
  return ok();
}

// One body serves both JSON types. `ordered_json` keeps the keys in the order assigned here, while
// `nlohmann::json` sorts them, so reordering these lines changes the output of the first only.
template <typename Json>
void fill_maintenance_progress(Json& out, const DatabaseMaintenanceProgressDto& dto) {
  out = Json::object();
  out["task"] = dto.task;
  out["phase"] = dto.phase;
  out["processed"] = dto.processed;
  out["total"] = dto.total ? Json(*dto.total) : Json(nullptr);
  out["message"] = dto.message;
  out["database_path"] = dto.database_path;
  out["finished"] = dto.finished;
  out["error"] = dto.error ? Json(*dto.error) : Json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DatabaseMaintenanceProgressDto& dto) {
  fill_maintenance_progress(out, dto);
}

void to_json(nlohmann::json& out, const DatabaseMaintenanceProgressDto& dto) { fill_maintenance_progress(out, dto); }

uint64_t estimated_upgrade_minutes(uint64_t file_size_bytes) {
  // The division drops fractions: 500 MiB gives 0 and is raised to 1, 2.9 GiB gives 2, and 45 GiB
  // is cut to 30.
  return std::clamp<uint64_t>(file_size_bytes / kBytesPerGiB, 1, kMaxEstimatedMinutes);
}

std::string_view upgrade_phase_for_report(bool first_report, std::string_view label) {
  if (first_report) return UPGRADE_PHASE_CHECKING;
  // The phase hangs on the wording of the label. If the schema procedure's labels for reclaiming
  // space lose both phrases, those reports count as "migrating".
  if (label.find("回收数据库空间") != std::string_view::npos || label.find("空间回收") != std::string_view::npos) {
    return UPGRADE_PHASE_RECLAIMING;
  }
  return UPGRADE_PHASE_MIGRATING;
}

namespace {

// The plan from what the library holds, read on `conn`.
Result<DatabaseUpgradePlanDto> plan_from_library(const Connection& conn, std::string database_path, uint64_t size) {
  // The table is looked for first because selecting from a missing `meta` would fail. Without the
  // table or the row, the version stays empty and the plan asks for an upgrade.
  auto has_meta = sqlite_object_exists(conn, "table", "meta");
  if (!has_meta) return err(has_meta.error());

  std::optional<int64_t> current_version;
  if (*has_meta) {
    auto stored = conn.query_text("SELECT value FROM meta WHERE key = 'schema_full_version'");
    if (!stored) return err(fmt::format("failed to read schema_full_version: {}", stored.error()));
    if (*stored) {
      auto parsed = parse_stored_schema_version(**stored);
      // A stored value that is not a number fails the plan; it is not treated as a missing
      // version.
      if (!parsed) return err(fmt::format("invalid schema_full_version {}: {}", **stored, parsed.error()));
      current_version = *parsed;
    }
  }
  // A newer program's library is not this program's to upgrade: the opening refuses it
  // untouched, and start-up says so beside the other libraries.
  if (current_version && *current_version > SCHEMA_FULL_VERSION) {
    // The refusal's error text becomes the plan's message, so the plan itself succeeds with
    // `needs_upgrade` false.
    auto refusal = reject_newer_schema(conn);
    return no_upgrade_plan(std::move(database_path), current_version, refusal ? kUpToDateMessage : refusal.error());
  }
  // An equal version number is not enough. If the schema check disagrees, control falls through to
  // an upgrade plan whose current and target versions are the same.
  if (current_version == SCHEMA_FULL_VERSION) {
    auto up_to_date = schema_is_up_to_date(conn);
    if (!up_to_date) return err(up_to_date.error());
    if (*up_to_date) return no_upgrade_plan(std::move(database_path), current_version, kUpToDateMessage);
  }

  // Reached with no stored version, an older one, or the current one with a schema that is not up
  // to date.
  DatabaseUpgradePlanDto plan = no_upgrade_plan(std::move(database_path), current_version, kNeedsUpgradeMessage);
  plan.estimated_minutes = estimated_upgrade_minutes(size);
  plan.needs_upgrade = true;
  return plan;
}


}  // namespace

Result<DatabaseUpgradePlanDto> database_upgrade_plan_for_path(const fs::path& path) {
  std::string database_path = utf8::to_valid(path.string(), utf8::Invalid::replace_byte);
  std::error_code ec;
  auto status = fs::status(path, ec);
  // Anything but a regular file counts as size 0. `file_size` can fail too, returning the largest
  // value and setting `ec`, so `ec` is tested again on the next line.
  uint64_t size = ec || !fs::is_regular_file(status) ? 0 : fs::file_size(path, ec);
  if (ec || size == 0) return no_upgrade_plan(std::move(database_path), std::nullopt, kNotCreatedMessage);

  // Read through a private view: the plan writes no file of the bundle, so asking for it
  // before start-up opens the library changes nothing of it.
  std::optional<Result<DatabaseUpgradePlanDto>> plan;
  // The callback returns ok even when the plan failed, because that error travels inside `plan`.
  // An error in `read` therefore concerns the view itself.
  auto read = with_library_read_view(path, "database upgrade check", asset_query_mmap_policy(),
                                     [&](const Connection& conn) -> Result<void> {
                                       plan = plan_from_library(conn, database_path, size);
                                       return ok();
                                     });
  if (!read) return err(read.error());
  // Dereferencing relies on the callback having run whenever `read` succeeded.
  return std::move(*plan);
}

Result<DatabaseUpgradePlanDto> AppDb::database_upgrade_plan(std::string_view name) const {
  auto path = database_path_for_name(name);
  if (!path) return err(path.error());
  return database_upgrade_plan_for_path(*path);
}

Result<DatabaseUpgradePlanDto> AppDb::default_database_upgrade_plan() {
  auto path = default_startup_database_path();
  if (!path) return err(path.error());
  return database_upgrade_plan_for_path(*path);
}

Result<void> AppDb::upgrade_database_with_progress(std::string_view name,
                                                   const Sender<DatabaseUpgradeProgressDto>& progress) const {
  // Created before the path is looked up and held until return, so it spans the whole upgrade.
  DatabaseLifecycleGuard lifecycle("upgrade_database");
  auto path = database_path_for_name(name);
  // A name that gives no path yields an error without any progress record, so a caller must look
  // at the result as well as the channel.
  if (!path) return err(path.error());
  return upgrade_path_with_progress(*path, progress);
}

Result<void> AppDb::upgrade_default_database_with_progress(const Sender<DatabaseUpgradeProgressDto>& progress) {
  auto path = default_startup_database_path();
  if (!path) return err(path.error());
  return upgrade_path_with_progress(*path, progress);
}

void emit_database_maintenance_progress_compat(const app_runtime::AppHandle& app, std::string_view task,
                                               const fs::path& database_path, std::string_view phase,
                                               int64_t processed, std::optional<int64_t> total,
                                               std::string_view message, bool finished,
                                               std::optional<std::string> error) {
  // Designated initialisers must follow the declaration order of the struct; reordering its fields
  // means reordering these.
  DatabaseMaintenanceProgressDto dto{
      .task = std::string(task),
      .phase = std::string(phase),
      .processed = processed,
      .total = total,
      .message = std::string(message),
      .database_path = utf8::to_valid(database_path.string(), utf8::Invalid::replace_byte),
      .finished = finished,
      .error = std::move(error),
  };
  // A failed emit is not passed on, so the caller's work continues without the event.
  if (auto emitted = app.emit(app_runtime::EVENT_DB_MAINTENANCE_PROGRESS, std::move(dto)); !emitted) {
    write_stderr(fmt::format("[Quillmar][db][maintenance] failed to emit progress: {}", emitted.error()));
  }
}

// Takes the parameters of the form above without the handle, in the same order, and reads none of
// them.
void emit_database_maintenance_progress(std::string_view, const fs::path&, std::string_view, int64_t,
                                        std::optional<int64_t>, std::string_view, bool, std::optional<std::string>) {}

}  // namespace quillmar::db
