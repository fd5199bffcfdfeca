#include "core/db/database_files_ops.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/db/connection.h"
#include "core/db/database_switch.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/migrations.h"
#include "core/db/schema_inspection.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {
constexpr int kMaxNumberedName = 999;

std::mutex deleted_clock_mutex;
detail::DeletedDatabaseClock deleted_clock;

// The wall clock that stamps a deleted library's name: the test's when one is installed.
std::chrono::system_clock::time_point deleted_database_now() {
  std::lock_guard lock(deleted_clock_mutex);
  return deleted_clock ? deleted_clock() : std::chrono::system_clock::now();
}
}  // namespace

namespace detail {
void set_deleted_database_clock(DeletedDatabaseClock clock) {
  std::lock_guard lock(deleted_clock_mutex);
  deleted_clock = std::move(clock);
}
}  // namespace detail

std::string restored_database_base_name(std::string_view name) {
  const auto dash = name.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::string(name);
  const auto digits = name.substr(dash + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(name);
  }
  return std::string(name.substr(0, dash));
}

Result<fs::path> available_database_restore_path(const fs::path& folder, std::string_view base) {
  auto clean = sanitize_database_name(base);
  if (!clean) return err(clean.error());
  auto candidate = [&](int n) {
    if (n == 0) return folder / fmt::format("{}.db", *clean);
    if (n == 1) return folder / fmt::format("{}-restored.db", *clean);
    return folder / fmt::format("{}-restored-{}.db", *clean, n);
  };
  for (int n = 0; n <= kMaxNumberedName; ++n) {
    auto path = candidate(n);
    if (!database_bundle_exists(path)) return path;
  }
  return err("无法生成可用的恢复数据库名称。");
}

Result<fs::path> available_deleted_database_path(const fs::path& deleted_folder, std::string_view name,
                                                 uint64_t unix_seconds) {
  for (int n = 1; n <= kMaxNumberedName; ++n) {
    auto path = n == 1 ? deleted_folder / fmt::format("{}-{}.db", name, unix_seconds)
                       : deleted_folder / fmt::format("{}-{}-{}.db", name, unix_seconds, n);
    if (!database_bundle_exists(path)) return path;
  }
  return err("无法生成可用的已删除数据库名称。");
}

namespace {

// Why the engine's error says the file is no database or a damaged one, in the user's
// words; nothing for other errors (a missing file, no permission, a busy lock).
std::optional<std::string_view> unreadable_file_reason(std::string_view error) {
  if (error.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos) return "文件不是数据库";
  if (library_failure_state(error) == LibraryFileState::unreadable) return "文件已损坏或不完整";
  return std::nullopt;
}

}  // namespace

std::string library_check_failure_text(const DatabaseCheckTexts& texts, std::string_view text,
                                       std::string_view error) {
  if (auto reason = unreadable_file_reason(error)) {
    return fmt::format("{}。（{}）", fmt::format(fmt::runtime(texts.unreadable), *reason), error);
  }
  return fmt::format(fmt::runtime(text), error);
}

Result<void> validate_library_file(const fs::path& path, std::string_view label, const DatabaseCheckTexts& texts) {
  bool opened = false;
  // Read through a private view: checking a library never writes any file of its bundle.
  auto checked = with_library_read_view(path, label, MmapPolicy::Off, [&](const Connection& conn) -> Result<void> {
    opened = true;
    auto check = conn.query_text("PRAGMA quick_check");
    if (!check) return err(library_check_failure_text(texts, texts.check_failed, check.error()));
    const std::string result = check->value_or("");
    if (result != "ok") return err(fmt::format(fmt::runtime(texts.damaged), result));
    for (std::string_view table : {"assets", "meta"}) {
      auto exists = sqlite_object_exists(conn, "table", table);
      if (!exists) return err(library_check_failure_text(texts, "{}", exists.error()));
      if (!*exists) return err(fmt::format(fmt::runtime(texts.not_library), table));
    }
    return reject_newer_schema(conn);
  });
  // A schema too damaged to read already fails the opening (its settings read it).
  if (!checked && !opened) return err(library_check_failure_text(texts, "{}", checked.error()));
  return checked;
}

Result<void> validate_database_restore_source(const fs::path& path) {
  if (!is_database_file_path(path)) return err("恢复源数据库不存在。");
  return validate_library_file(path, "database restore source",
                               {.check_failed = "数据库恢复源完整性检查失败：{}",
                                .damaged = "数据库恢复源已损坏：quick_check={}",
                                .not_library = "恢复源不是有效的 Quillmar 数据库：缺少 {} 表。",
                                .unreadable = "数据库恢复源已损坏：{}"});
}

Result<fs::path> move_closed_database_to_deleted(const fs::path& path, const fs::path& deleted_folder,
                                                 std::string_view name) {
  std::error_code ec;
  fs::create_directories(deleted_folder, ec);
  if (ec) return err(fmt::format("failed to create deleted database directory: {}", system_errors::error_text(ec)));
  const auto since_epoch = deleted_database_now().time_since_epoch();
  if (since_epoch.count() < 0) {
    return err("failed to build deleted database timestamp: system clock is before the Unix epoch");
  }
  const auto seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  auto deleted_path = available_deleted_database_path(deleted_folder, name, seconds);
  if (!deleted_path) return err(deleted_path.error());
  checkpoint_closed_database(path);
  if (auto moved = move_database_bundle_as(path, *deleted_path, "failed to move database to deleted directory");
      !moved) {
    return err(moved.error());
  }
  return *deleted_path;
}

void checkpoint_closed_database(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(database_sidecar_path(path, "wal"), ec)) return;
  // A log is folded in only where the library reads soundly with it: one that is not the
  // file's own, or a newer program's, moves along unread with the file.
  if (const LibraryFileCheck check = check_library_file(path); check.state != LibraryFileState::readable) {
    log::write_stderr(fmt::format("[Quillmar][db] closed database keeps its log path={} cause={}",
                                  database_path_text(path), check.cause));
    return;
  }
  run_wal_checkpoint_truncate_standalone(path, "delete");
}

}  // namespace quillmar::db
