// Deleting, renaming and restoring deleted library databases. Nothing here destroys a
// library: a deletion moves the bundle into "Deleted Databases", and every move that
// fails half-way puts back what it moved.
#include "core/db/app_db.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/database_files_ops.h"
#include "core/db/database_switch.h"
#include "core/db/files.h"
#include "core/db/maintenance.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

bool has_extension_db(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && text::eq_ignore_ascii_case(std::string_view(name).substr(dot + 1), "db");
}

Result<fs::path> database_folder_of(const fs::path& path) {
  if (!path.has_parent_path()) return err("无法确定数据库目录");
  return path.parent_path();
}

}  // namespace

Result<fs::path> AppDb::database_path_for_delete_target(const fs::path& target) const {
  if (!is_database_file_path(target)) return err("数据库不存在。");
  const fs::path current = current_path();
  if (!current.has_parent_path() || !target.has_parent_path()) return err("无法确定数据库目录");
  std::error_code ec;
  const fs::path current_folder = fs::canonical(current.parent_path(), ec);
  if (ec) return err(fmt::format("无法确定数据库目录：{}", system_errors::error_text(ec)));
  const fs::path target_folder = fs::canonical(target.parent_path(), ec);
  if (ec) return err(fmt::format("failed to resolve delete target directory: {}", system_errors::error_text(ec)));
  if (current_folder != target_folder) return err("只能删除当前数据库目录中的数据库。");
  return target;
}

Result<DatabaseMaintenanceDto> AppDb::delete_database(std::string_view target) const {
  DatabaseLifecycleGuard lifecycle("delete_database");
  const std::string_view trimmed = text::trim_unicode_white_space(target);
  if (trimmed.empty()) return err("数据库名不能为空。");
  const fs::path target_path{std::string(trimmed)};
  const bool is_name = !target_path.is_absolute() && trimmed.find_first_of("/\\") == std::string_view::npos;
  auto resolved = is_name ? database_path_for_name(trimmed) : database_path_for_delete_target(target_path);
  if (!resolved) return err(resolved.error());
  const fs::path path = std::move(*resolved);
  if (!database_regular_file_exists(path)) return err("数据库不存在。");
  const fs::path current = current_path();
  if (path == current) return err("不能删除当前正在使用的数据库。");
  // The open library reached under another spelling (a link to it, "./") is refused too.
  std::error_code ec;
  if (fs::equivalent(path, current, ec)) return err("不能删除当前正在使用的数据库。");

  auto folder = database_folder_of(path);
  if (!folder) return err(folder.error());
  const std::string stem = path.stem().native();
  if (stem.empty() || !utf8::is_valid(stem)) return err("无法确定数据库名称");
  auto name = sanitize_database_name(stem);
  if (!name) return err(name.error());
  // A maintenance pass still running on the library would write into, or bring back, a
  // file that is moved away now.
  auto passes_held = hold_background_database_maintenance(path);
  if (!passes_held) return err(passes_held.error());
  auto deleted_path = move_closed_database_to_deleted(path, *folder / DELETED_DATABASES_FOLDER, *name);
  if (!deleted_path) return err(deleted_path.error());
  detail::remove_waveform_cache_files(path);
  return DatabaseMaintenanceDto{.message = "数据库已移到“已删除数据库”。", .path = database_path_text(*deleted_path)};
}

Result<DatabaseMaintenanceDto> AppDb::rename_database(std::string_view new_name) {
  DatabaseLifecycleGuard lifecycle("rename_database");
  auto resolved = database_path_for_name(new_name);
  if (!resolved) return err(resolved.error());
  const fs::path new_path = std::move(*resolved);
  if (database_bundle_exists(new_path)) return err("目标数据库名已存在。");
  const fs::path old_path = current_path();
  // No maintenance pass may run on the old file once it moves (see delete_database).
  auto passes_held = hold_background_database_maintenance(old_path);
  if (!passes_held) return err(passes_held.error());

  // Indexes and pending post-switch checkpoints of the old file become stale now.
  database_switch_generation().fetch_add(1);
  {
    std::lock_guard index_lock(memory_index_->mutex);
    memory_index_->index.reset();
  }
  drop_read_connections();
  {
    std::lock_guard lock(write_mutex_);
    (void)checkpoint_wal_truncate(write_connection_);
  }
  {
    auto placeholder = Connection::open(
        ":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!placeholder) return err(fmt::format("failed to prepare database rename: {}", placeholder.error()));
    std::lock_guard lock(write_mutex_);
    // Closing hands an unfinished statement to SQLite as a zombie instead of failing, so
    // the old file is closed for good once the last statement is gone.
    Connection old = std::exchange(write_connection_, std::move(*placeholder));
    old.close();
  }
  if (const auto* hooks = installed_asset_memory_index_hooks(); hooks && hooks->wait_for_prewarm_run) {
    hooks->wait_for_prewarm_run();
  }
  { std::lock_guard wait(post_switch_checkpoint_work_lock()); }

  if (auto moved = move_database_bundle(old_path, new_path); !moved) {
    if (auto restored = switch_database_path(old_path); !restored) {
      return err(fmt::format("failed to rename database: {}; also failed to restore original database connection: {}",
                             moved.error(), restored.error()));
    }
    return err(fmt::format("failed to rename database: {}", moved.error()));
  }
  auto reopened = switch_database_path(new_path);
  if (reopened) {
    detail::remove_waveform_cache_files(old_path);
    return DatabaseMaintenanceDto{.message = "数据库已重命名。", .path = database_path_text(new_path)};
  }
  const std::string& e = reopened.error();
  if (auto back = move_database_bundle(new_path, old_path); back) {
    if (auto restored = switch_database_path(old_path); !restored) {
      return err(fmt::format(
          "failed to reopen renamed database: {}; rename was rolled back but original connection restore failed: {}", e,
          restored.error()));
    }
    return err(fmt::format("failed to reopen renamed database: {}; rename was rolled back", e));
  } else {
    if (auto restored = switch_database_path(new_path); !restored) {
      return err(fmt::format("failed to reopen renamed database: {}; rollback rename failed: {}; connection restore "
                             "failed: {}",
                             e, back.error(), restored.error()));
    }
    return err(fmt::format("failed to reopen renamed database: {}; rollback rename failed: {}", e, back.error()));
  }
}

Result<std::vector<DatabaseInfoDto>> AppDb::list_deleted_databases() const {
  auto folder = database_folder_of(current_path());
  if (!folder) return err(folder.error());
  const fs::path deleted_folder = *folder / DELETED_DATABASES_FOLDER;
  std::error_code ec;
  if (!fs::is_directory(deleted_folder, ec)) return std::vector<DatabaseInfoDto>{};
  fs::directory_iterator it(deleted_folder, ec);
  if (ec) return err(fmt::format("failed to read deleted database directory: {}", system_errors::error_text(ec)));
  std::vector<DatabaseInfoDto> list;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!has_extension_db(path) || !database_name_from_path(path)) continue;
    list.push_back(database_info_from_path(path));
  }
  std::stable_sort(list.begin(), list.end(), [](const DatabaseInfoDto& a, const DatabaseInfoDto& b) {
    if (a.modified_at_ms.has_value() != b.modified_at_ms.has_value()) return a.modified_at_ms.has_value();
    return a.modified_at_ms.value_or(0) > b.modified_at_ms.value_or(0);
  });
  return list;
}

Result<fs::path> AppDb::deleted_database_path_for_name(std::string_view name) const {
  auto clean = sanitize_database_name(name);
  if (!clean) return err(clean.error());
  auto folder = database_folder_of(current_path());
  if (!folder) return err(folder.error());
  return *folder / DELETED_DATABASES_FOLDER / (*clean + ".db");
}

Result<fs::path> AppDb::restore_deleted_database_file(std::string_view name) const {
  auto source = deleted_database_path_for_name(name);
  if (!source) return err(source.error());
  if (!database_regular_file_exists(*source)) return err("已删除数据库不存在。");
  if (auto valid = validate_database_restore_source(*source); !valid) return err(valid.error());
  auto folder = database_folder_of(current_path());
  if (!folder) return err(folder.error());
  auto clean = sanitize_database_name(name);
  if (!clean) return err(clean.error());
  auto target = available_database_restore_path(*folder, restored_database_base_name(*clean));
  if (!target) return err(target.error());
  detail::remove_waveform_cache_files(*target);
  if (auto moved = move_database_bundle(*source, *target); !moved) return err(moved.error());
  return *target;
}

Result<DatabaseMaintenanceDto> AppDb::restore_deleted_database(std::string_view name) const {
  DatabaseLifecycleGuard lifecycle("restore_deleted_database");
  auto restored = restore_deleted_database_file(name);
  if (!restored) return err(restored.error());
  return DatabaseMaintenanceDto{.message = "数据库已恢复。", .path = database_path_text(*restored)};
}

Result<DatabaseMaintenanceDto> AppDb::restore_deleted_database_and_switch(std::string_view name) {
  DatabaseLifecycleGuard lifecycle("restore_deleted_database_and_switch");
  auto source = deleted_database_path_for_name(name);
  if (!source) return err(source.error());
  if (!database_regular_file_exists(*source)) return err("已删除数据库不存在。");
  if (auto valid = validate_database_restore_source(*source); !valid) return err(valid.error());
  auto restored = restore_deleted_database_file(name);
  if (!restored) return err(restored.error());
  if (auto switched = switch_database_path(*restored); !switched) {
    // A switch that got as far as the cache leaves one under the restored name.
    detail::remove_waveform_cache_files(*restored);
    if (auto back = move_database_bundle(*restored, *source); !back) {
      return err(fmt::format("{}; failed to roll back deleted database restore: {}", switched.error(), back.error()));
    }
    return err(switched.error());
  }
  return DatabaseMaintenanceDto{.message = "数据库已恢复并切换。", .path = database_path_text(*restored)};
}

}  // namespace quillmar::db
