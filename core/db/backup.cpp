#include "core/db/backup.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/leftover_files.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/db/connection.h"
#include "core/db/files.h"
#include "core/db/library_check.h"
#include "core/db/operations_in_progress.h"
#include "core/db/schema_inspection.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

// What each kind of copy is called where its folder refuses it.
struct SnapshotWords {
  std::string_view kind;
  std::string_view refusal;  // the folder, then the system's cause
};
constexpr SnapshotWords kSnapshotWords[] = {
    {BACKUP_SNAPSHOT_KIND, "无法在「{}」中创建数据库备份：{}"},
    {RESTORE_SNAPSHOT_KIND, "无法在「{}」中创建恢复快照：{}"},
    {CSV_IMPORT_BACKUP_SNAPSHOT_KIND, "无法在「{}」中创建导入前备份：{}"},
};

// Why the copy could not be made at `target`. SQLite retries a file it may not create as
// one that exists, so a folder that refuses new files reads as a missing file; the folder
// itself tells the real cause (a read-only drive, a refused permission).
std::string snapshot_creation_failure(std::string_view kind, const fs::path& target, const std::string& error) {
  using system_errors::Cause;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  Cause cause = system_errors::write_refusal_of(folder);
  if (cause == Cause::other) cause = system_errors::cause_named_in(error);
  for (const SnapshotWords& words : kSnapshotWords) {
    if (words.kind != kind || cause == Cause::other) continue;
    return fmt::format(fmt::runtime(words.refusal), utf8::to_valid(folder.native(), utf8::Invalid::replace_byte),
                       system_errors::sentence(cause));
  }
  return fmt::format("failed to create {} snapshot: {}", kind, error);
}


// integrity_check's first finding on the copy at `target`, "ok" when none: beside what
// quick_check reads, it compares every index with its table.
Result<std::string> copy_integrity(const fs::path& target, std::string_view kind) {
  auto copy = open_configured_read_connection(target, kind, MmapPolicy::Off);
  if (!copy) return err(copy.error());
  auto verdict = with_connection_pragmas(*copy, {{"cache_size", SCAN_PAGE_CACHE_SIZE}},
                                         [&] { return copy->query_text("PRAGMA integrity_check(1)"); });
  if (!verdict) return err(fmt::format("failed to verify {} snapshot: {}", kind, verdict.error()));
  return verdict->value_or("");
}

// Whether a finding of integrity_check is about an index disagreeing with its table
// ("row 7 missing from index …", "wrong # of entries in index …"), which a rebuild of the
// index from the table mends.
bool is_index_finding(std::string_view finding) {
  return finding.find(" from index ") != std::string_view::npos ||
         finding.find("entries in index ") != std::string_view::npos;
}

// Rebuilds every index of the copy at `target` from its tables.
Result<void> reindex_copy(const fs::path& target) {
  auto copy = Connection::open(target.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!copy) return err(copy.error());
  return copy->exec("REINDEX");
}

}  // namespace

Result<void> vacuum_database_into(const Connection& source, const fs::path& target, std::string_view kind) {
  // A dangling link counts as taken: VACUUM INTO would write through it.
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    return err(fmt::format("failed to create {} snapshot: target already exists", kind));
  }

  // A page cache of hundreds of MB, as the library connections have, makes both the
  // copy (which gets the source's cache size) and the quick checks several times slower
  // than SQLite's default one: on a 750 MB library 29 s instead of 5 s for the copy and
  // 9 s instead of 1 s for a check. Both run with the default; then the cache is put back.
  auto replaced = set_connection_pragmas(source, {{"cache_size", SCAN_PAGE_CACHE_SIZE}});
  if (!replaced) return err(fmt::format("failed to create {} snapshot: {}", kind, replaced.error()));
  struct PutBack {
    const Connection& conn;
    const ConnectionPragmas& pragmas;
    ~PutBack() { restore_connection_pragmas(conn, pragmas); }
  } put_back{source, *replaced};

  // The path goes in as its own bytes: a folder whose name is not UTF-8 must receive the
  // copy, not a look-alike path with replacement characters.
  auto vacuumed = source.exec(fmt::format("VACUUM main INTO {}", sqlite_string_literal(target.native())));
  if (!vacuumed) return err(snapshot_creation_failure(kind, target, vacuumed.error()));

  // The copy's check is what verifies it. The source gets none of its own: VACUUM INTO
  // has just read every table and index of it, so a page of it that does not read has
  // already failed the copy, and what a check of the source finds never failed a backup
  // (only a check that could not run did).
  auto copy_check = copy_integrity(target, kind);
  if (!copy_check) return err(copy_check.error());
  if (*copy_check != "ok" && is_index_finding(*copy_check)) {
    // VACUUM INTO copies an index's entries as they stand, so an index of the source that
    // lost entries reaches the copy as it was; the copy's tables are whole, and its
    // indexes are made anew from them.
    if (auto mended = reindex_copy(target); !mended) {
      return err(fmt::format("数据库的索引与表中的数据不一致，副本的索引也无法重建，所以 {} 副本没有保存。（{}；{}）", kind,
                             *copy_check, mended.error()));
    }
    log::write_stderr(fmt::format("[Quillmar][db] {} snapshot indexes rebuilt from its tables: integrity_check={}", kind,
                             *copy_check));
    copy_check = copy_integrity(target, kind);
    if (!copy_check) return err(copy_check.error());
  }
  if (*copy_check != "ok") return err(fmt::format("{} snapshot integrity_check={}", kind, *copy_check));
  return ok();
}

Result<void> vacuum_restore_source_into_snapshot(const fs::path& backup, const fs::path& snapshot) {
  // Read through a private view, so not even the backup's "-shm" is written.
  return with_library_read_view(backup, "database restore source", MmapPolicy::Off,
                                [&](const Connection& source) -> Result<void> {
                                  // The file itself stays read-only (the connection was opened
                                  // so); only the guard against writing statements is lifted,
                                  // because VACUUM INTO counts as one.
                                  if (auto writable = source.exec("PRAGMA query_only = OFF"); !writable) {
                                    return err(fmt::format("无法准备数据库恢复快照：{}", writable.error()));
                                  }
                                  return vacuum_database_into(source, snapshot, RESTORE_SNAPSHOT_KIND);
                                });
}

namespace {

// The companion a database engine writing VACUUM INTO keeps beside its target.
fs::path rollback_journal_path(const fs::path& path) { return fs::path(path.native() + "-journal"); }

// The "-wal" and "-shm" a checking connection may leave beside a copy.
void remove_database_companions(const fs::path& path) {
  std::error_code ec;
  fs::remove(database_sidecar_path(path, "wal"), ec);
  fs::remove(database_sidecar_path(path, "shm"), ec);
}

void remove_private_copy(const fs::path& path) {
  remove_database_bundle(path);
  std::error_code ec;
  fs::remove(rollback_journal_path(path), ec);
}

using text::errno_text;

// Flushes the file's content to the disk.
Result<void> flush_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) return err(errno_text(errno));
  return ok();
}

// Flushes a folder's entries; some file systems refuse that, which only weakens durability.
void flush_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

Result<void> write_verified_backup(const Connection& source, const fs::path& target, std::string_view kind) {
  std::error_code ec;
  if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
    return err(fmt::format("failed to create {} snapshot: target already exists", kind));
  }
  const fs::path folder = target.parent_path();
  // Found by a later start if this run is killed and the folder never used again.
  const OperationFolderRecord in_progress(folder);
  remove_stale_library_operation_files(folder);
  const fs::path copy = folder / leftover_files::private_file_name(target.filename().native(), BACKUP_SNAPSHOT_KIND);
  auto written = vacuum_database_into(source, copy, kind);
  if (written) {
    // The checks' connections may leave companions; the copy is whole without them.
    remove_database_companions(copy);
    if (auto flushed = flush_file(copy); !flushed) {
      written = err(fmt::format("failed to flush {} snapshot: {}", kind, flushed.error()));
    }
  }
  if (written) {
    if (auto renamed = rename_database_file(copy, target)) {
      written = renamed == std::errc::file_exists
                    ? err(fmt::format("failed to create {} snapshot: target already exists", kind))
                    : err(fmt::format("failed to name {} snapshot: {}", kind, system_errors::error_text(renamed)));
    }
  }
  if (!written) {
    remove_private_copy(copy);
    return written;
  }
  flush_folder(folder);
  return ok();
}

fs::path database_restore_snapshot_path(const fs::path& target) {
  return target.parent_path() / leftover_files::private_file_name(target.filename().native(), RESTORE_SNAPSHOT_KIND);
}

std::size_t remove_stale_library_operation_files(const fs::path& folder) {
  return leftover_files::remove_files_of_ended_writers(folder, [](std::string_view name) {
    return leftover_files::private_file_writer_pid(name, LIBRARY_OPERATION_LABELS);
  });
}

std::string backup_database_file_name(const fs::path& database, int64_t unix_seconds) {
  // Trimmed, so that the backup of " Drums.db" is listed as a backup too (the list
  // keeps only clean names).
  return fmt::format("{}-backup-{}.db", database_stem_name(database), unix_seconds);
}

}  // namespace quillmar::db
