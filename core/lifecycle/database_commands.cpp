#include "core/lifecycle/database_commands.h"

#include <cstdint>
#include <functional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/db/search_index_rebuild.h"
#include "core/db/upgrade.h"
#include "core/folder_watch/watch_manager.h"
#include "core/runtime/app_runtime.h"
#include "core/runtime/process_utils.h"
#include "platform/folder_chooser.h"
#include "platform/reveal.h"

namespace quillmar::database_commands {
namespace fs = std::filesystem;

namespace {

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// Child output as text: invalid UTF-8 replaced, white space trimmed.
std::string output_text(std::string_view bytes) { return trimmed(utf8::to_valid(bytes)); }

// The file manager's opener: what it starts is the user's and outlives the window.
process_utils::Command command_of(const std::vector<std::string>& argv) {
  process_utils::Command command(argv.front());
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end())).outlives_window();
  return command;
}

// Progress of one command: the database path is read once, before the work, so a
// command that switches reports the library that was open when it began.
class CommandProgress {
 public:
  CommandProgress(const app_runtime::AppHandle& app, const db::AppDb& db, std::string_view task)
      : app_(app), task_(task), database_path_(db.current_path()) {}

  void running(std::string_view message) const { send("running", 0, message, false, std::nullopt); }
  void finished(std::string_view message) const { send("finished", 1, message, true, std::nullopt); }
  void error(std::string_view message, std::string error) const {
    send("error", 0, message, true, std::move(error));
  }

 private:
  void send(std::string_view phase, int64_t processed, std::string_view message, bool done,
            std::optional<std::string> error) const {
    db::emit_database_maintenance_progress_compat(app_, task_, database_path_, phase, processed, 1, message, done,
                                                  std::move(error));
  }

  const app_runtime::AppHandle& app_;
  std::string_view task_;
  fs::path database_path_;
};

// The texts of one command's progress events.
struct ProgressTexts {
  std::string_view task;
  std::string_view running;
  std::string_view error_prefix;
  std::string_view finished;
};

ProgressTexts schema_texts(std::string_view running) {
  return {SCHEMA_TASK, running, SCHEMA_ERROR_PREFIX, SCHEMA_FINISHED_MESSAGE};
}

// "running", the work, then "finished" or "error" with the prefixed text; the plain
// error is returned.
template <typename T>
Result<T> with_progress(const app_runtime::AppHandle& app, const db::AppDb& db, const ProgressTexts& texts,
                        const std::function<Result<T>()>& work) {
  CommandProgress progress(app, db, texts.task);
  progress.running(texts.running);
  Result<T> result = work();
  if (!result) {
    progress.error(std::string(texts.error_prefix) + result.error(), result.error());
    return result;
  }
  progress.finished(texts.finished);
  return result;
}

// Runs the file-manager opener for `folder` to its end; the exit code, or the reason
// it could not start.
Result<int> run_folder_opener(const fs::path& folder) {
  int exit_code = 0;
  auto launched = platform::reveal_in_file_manager(folder, false, [&](const std::vector<std::string>& argv) {
    auto output = process_utils::run_command(command_of(argv));
    if (!output) return Result<void>(err(output.error()));
    exit_code = output->exit_code;
    return Result<void>();
  });
  if (!launched) return err(launched.error());
  return exit_code;
}

}  // namespace

Result<MaintenanceAppHandle> maintenance_app_handle(const db::AppDb& db) {
  fs::path folder = db.current_path().parent_path();
  if (folder.empty()) return err(std::string(NO_DATABASE_DIRECTORY_ERROR));
  return std::make_shared<fs::path>(std::move(folder));
}

// ---- Desktop ------------------------------------------------------------------------

Result<std::optional<std::string>> choose_directory(std::string_view prompt) {
  auto answer = platform::ask_folder_chooser(prompt);
  if (!answer) {
    // Our own "could not ask" texts pass unchanged; the dialog's error is trimmed.
    if (answer.error().starts_with(platform::FOLDER_CHOOSER_FAILED_PREFIX)) return err(answer.error());
    return err(trimmed(answer.error()));
  }
  if (!answer->has_value()) return std::optional<std::string>();
  std::string chosen = trimmed(**answer);
  if (chosen.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(chosen));
}

Result<void> open_path(std::string_view path) {
  static constexpr std::string_view FAILED = "无法打开数据库备份文件夹：";
  const fs::path target{std::string(path)};
  std::error_code ec;
  auto status = fs::status(target, ec);
  // Only something that exists is handed to the opener, never a name it could read as
  // a URL or an option.
  if (ec || !fs::exists(status)) {
    return err(std::string(FAILED) + system_errors::error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  fs::path absolute = fs::absolute(target, ec);
  if (ec) absolute = target;
  auto started = platform::reveal_in_file_manager(absolute, !fs::is_directory(status),
                                                  [](const std::vector<std::string>& argv) {
                                                    return process_utils::spawn_detached(command_of(argv));
                                                  });
  if (!started) return err(std::string(FAILED) + started.error());
  return {};
}

Result<DatabaseMaintenanceDto> database_open_directory(const db::AppDb& db) {
  static constexpr std::string_view FAILED = "打开数据库目录失败：";
  const fs::path file = db.current_path();
  const fs::path folder = file.parent_path();
  if (folder.empty()) return err(std::string(NO_DATABASE_DIRECTORY_ERROR));
  fs::path absolute = file;
  std::error_code ec;
  if (auto made = fs::absolute(file, ec); !ec) absolute = made;

  std::optional<process_utils::CommandOutput> output;
  auto launched = platform::reveal_in_file_manager(absolute, true, [&](const std::vector<std::string>& argv) {
    auto command = command_of(argv);
    command.env("LC_ALL", "en_US.UTF-8").env("LANG", "en_US.UTF-8");
    process_utils::strip_sensitive_helper_env(command);
    auto ran = process_utils::run_command(command);
    if (!ran) return Result<void>(err(ran.error()));
    output = std::move(*ran);
    return Result<void>();
  });
  if (!launched) return err(std::string(FAILED) + launched.error());
  if (output->exit_code == 0) return DatabaseMaintenanceDto{"数据库目录已打开。", db::database_path_text(folder)};

  std::string detail;
  for (const std::string* stream : {&output->stderr_text, &output->stdout_text}) {
    std::string part = output_text(*stream);
    if (part.empty()) continue;
    if (!detail.empty()) detail += ' ';
    detail += part;
  }
  if (detail.empty()) return err("打开数据库目录失败。");
  return err(std::string(FAILED) + detail);
}

Result<DatabaseMaintenanceDto> database_open_backup_directory(std::string_view path) {
  std::string folder = trimmed(path);
  if (folder.empty()) return err("请先执行一次数据库备份并选择备份文件夹。");
  std::error_code ec;
  if (!fs::is_directory(fs::path(folder), ec)) return err("备份文件夹不存在，请重新备份并选择位置。");
  if (auto opened = open_path(folder); !opened) return err(opened.error());
  return DatabaseMaintenanceDto{"已打开数据库备份文件夹。", std::move(folder)};
}

// ---- Library files ------------------------------------------------------------------

Result<DatabaseMaintenanceDto> database_create(const app_runtime::AppHandle& app, std::string_view name) {
  auto db = app.state<db::AppDb>();
  auto created = with_progress<DatabaseMaintenanceDto>(app, *db, schema_texts("正在创建并检查数据库结构..."),
                                                              [&] { return db->create_database(name); });
  if (!created) return created;
  auto handle = maintenance_app_handle(*db);
  if (!handle) return err(handle.error());
  // The new library is in place whatever these two answer.
  (void)db->start_background_maintenance(*handle);
  (void)folder_watch::refresh(app, *db);
  return created;
}

Result<DatabaseMaintenanceDto> database_rename(const app_runtime::AppHandle& app, std::string_view new_name) {
  auto db = app.state<db::AppDb>();
  return with_progress<DatabaseMaintenanceDto>(app, *db, schema_texts("正在重命名并检查数据库结构..."),
                                                      [&] { return db->rename_database(new_name); });
}

Result<DatabaseMaintenanceDto> database_delete(const app_runtime::AppHandle& app, std::string_view name) {
  return app.state<db::AppDb>()->delete_database(name);
}

Result<std::vector<DatabaseInfoDto>> database_deleted_list(const db::AppDb& db) { return db.list_deleted_databases(); }

Result<DatabaseMaintenanceDto> database_restore_deleted(const db::AppDb& db, std::string_view name) {
  return db.restore_deleted_database(name);
}

Result<DatabaseMaintenanceDto> database_restore_deleted_switch(const app_runtime::AppHandle& app,
                                                               std::string_view name) {
  auto db = app.state<db::AppDb>();
  return with_progress<DatabaseMaintenanceDto>(app, *db, schema_texts("正在恢复并检查数据库结构..."),
                                                      [&] { return db->restore_deleted_database_and_switch(name); });
}

// ---- Backups and compaction ---------------------------------------------------------

Result<DatabaseMaintenanceDto> database_backup(const app_runtime::AppHandle& app) {
  auto chosen = choose_directory(BACKUP_PROMPT);
  if (!chosen) return err(chosen.error());
  if (!chosen->has_value()) return DatabaseMaintenanceDto{std::string(BACKUP_CANCELLED_MESSAGE), ""};
  auto db = app.state<db::AppDb>();
  if (auto handle = maintenance_app_handle(*db); !handle) return err(handle.error());
  return db->backup_to_directory(fs::path(**chosen));
}

Result<std::vector<DatabaseInfoDto>> database_backup_list(const app_runtime::AppHandle&, std::string_view directory) {
  return db::AppDb::list_backup_databases(fs::path(trimmed(directory)));
}

Result<DatabaseMaintenanceDto> database_restore_backup_path_switch(const app_runtime::AppHandle& app,
                                                                   std::string_view backup_path,
                                                                   std::string_view target_name) {
  auto db = app.state<db::AppDb>();
  return with_progress<DatabaseMaintenanceDto>(
      app, *db, schema_texts("正在从备份恢复并检查数据库结构..."), [&]() -> Result<DatabaseMaintenanceDto> {
        if (auto handle = maintenance_app_handle(*db); !handle) return err(handle.error());
        return db->restore_backup_database_from_path_and_switch(fs::path(std::string(backup_path)), target_name);
      });
}

Result<DatabaseMaintenanceDto> database_compact(const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  if (auto handle = maintenance_app_handle(*db); !handle) return err(handle.error());
  return db->compact();
}

// ---- Health -------------------------------------------------------------------------

Result<DatabaseMaintenanceDto> database_rebuild_search_index(const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  if (auto handle = maintenance_app_handle(*db); !handle) return err(handle.error());
  return db::rebuild_search_index(*db);
}

Result<DatabaseMaintenanceDto> database_repair_health_issues(const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  if (auto handle = maintenance_app_handle(*db); !handle) return err(handle.error());
  return lifecycle::repair_health_issues(*db);
}

Result<lifecycle::DatabaseHealthReportDto> database_health_report(const app_runtime::AppHandle& app) {
  return lifecycle::health_report(*app.state<db::AppDb>());
}

// ---- CSV ----------------------------------------------------------------------------

Result<db::DatabaseExportDto> database_export_csv(const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  CommandProgress progress(app, *db, CSV_EXPORT_TASK);
  progress.running("正在导出 CSV...");
  auto exported = db::export_csv(*db);
  if (!exported) {
    progress.error(fmt::format("CSV 导出失败：{}", exported.error()), exported.error());
    return exported;
  }
  auto opened = run_folder_opener(fs::path(exported->export_dir));
  std::optional<std::string> failure;
  if (!opened) {
    failure = fmt::format("打开 CSV 导出目录失败：{}", opened.error());
  } else if (*opened != 0) {
    failure = "打开 CSV 导出目录失败。";
  }
  if (failure) {
    progress.error(*failure, *failure);
    return err(std::move(*failure));
  }
  progress.finished("CSV 导出完成。");
  return exported;
}

Result<db::DatabaseImportDto> database_import_csv(const app_runtime::AppHandle& app) {
  auto db = app.state<db::AppDb>();
  return with_progress<db::DatabaseImportDto>(
      app, *db, {CSV_IMPORT_TASK, "正在导入 CSV 界面和项目数据...", "CSV 导入失败：", "CSV 导入完成。"},
      [&] { return db::import_latest_safe_csv(*db); });
}

// ---- Sync folder --------------------------------------------------------------------

namespace {

using SyncOperation = Result<db::SyncResultDto> (*)(db::AppDb&, const fs::path&, const std::optional<std::string>&);

Result<db::SyncResultDto> run_sync(const app_runtime::AppHandle& app, const std::optional<std::string>& target_name,
                                   SyncOperation operation) {
  auto db = app.state<db::AppDb>();
  auto config = db::db_sync_config(*db);
  if (!config) return err(config.error());
  if (!config->sync_folder || trimmed(*config->sync_folder).empty()) {
    return err(std::string(SYNC_FOLDER_MISSING_ERROR));
  }
  if (auto handle = maintenance_app_handle(*db); !handle) return err(handle.error());
  return operation(*db, fs::path(*config->sync_folder), target_name);
}

}  // namespace

Result<db::SyncStatusDto> database_sync_status(const app_runtime::AppHandle& app) {
  return db::sync_status(*app.state<db::AppDb>());
}

Result<db::SyncStatusDto> database_sync_choose_folder(const app_runtime::AppHandle& app) {
  auto chosen = choose_directory(SYNC_FOLDER_PROMPT);
  if (!chosen) return err(chosen.error());
  auto db = app.state<db::AppDb>();
  if (chosen->has_value()) {
    if (auto stored = db::set_sync_folder(*db, **chosen); !stored) return err(stored.error());
  }
  return db::sync_status(*db);
}

Result<db::SyncResultDto> database_sync_push_with_target_name(const app_runtime::AppHandle& app,
                                                              const std::optional<std::string>& target_name) {
  return run_sync(app, target_name, &db::sync_push_to_folder_with_target_name);
}

Result<db::SyncResultDto> database_sync_pull_with_target_name(const app_runtime::AppHandle& app,
                                                              const std::optional<std::string>& target_name) {
  return run_sync(app, target_name, &db::sync_pull_from_folder_with_target_name);
}

}  // namespace quillmar::database_commands
