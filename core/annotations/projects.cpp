/*
 * Stores projects and the files imported into them, and lists them with each file tied to its
 * catalogue assets where they exist. Listing runs on a read connection and loads all projects
 * before filling in their files. Every write runs inside a `with_connection` callback and, once it
 * has succeeded, drops the asset memory index and schedules a fresh one. Recording or deleting an
 * import changes both tables, so those two use a transaction and refresh the index only after the
 * commit.
 */
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/annotations/projects.h"

#include <utility>

#include "core/catalogue/asset_batch.h"
#include "core/db/query_settings.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

// Every write here except deleting a project sets `updated_at`, so the project touched last comes
// first; equal times fall back to the name.
constexpr std::string_view kListProjectsSql =
    "SELECT id, name, project_dir, session_path, audio_dir FROM projects "
    "ORDER BY updated_at DESC, name COLLATE NOCASE ASC";

// The LEFT JOINs keep an import whose source or result has no catalogue asset; its id column is
// then NULL. They also translate internal `local_id` values into the public ids handed to callers.
constexpr std::string_view kListProjectFilesSql =
    "SELECT project_imports.source, project_imports.imported, project_imports.time, "
    "source_assets.id, imported_assets.id "
    "FROM project_imports "
    "LEFT JOIN assets AS source_assets ON source_assets.local_id = project_imports.source_asset_id "
    "LEFT JOIN assets AS imported_assets ON imported_assets.local_id = project_imports.imported_asset_id "
    "WHERE project_id = ?1 "
    "ORDER BY time DESC";

constexpr std::string_view kRenameProjectSql =
    "UPDATE projects SET name = ?1, updated_at = datetime('now') WHERE id = ?2";

constexpr std::string_view kDeleteProjectSql = "DELETE FROM projects WHERE id = ?1";

// On a repeat import the name is always replaced, but an empty path keeps the stored one: a new
// `session_path` of '' leaves an earlier "/jobs/Reel/a.ptx" in place. `created_at` is not in the
// update list and so keeps its first value.
constexpr std::string_view kUpsertProjectSql =
    "INSERT INTO projects (id, name, project_dir, session_path, audio_dir, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'), datetime('now')) "
    "ON CONFLICT(id) DO UPDATE SET "
    "name=excluded.name,"
    "project_dir=COALESCE(NULLIF(excluded.project_dir, ''), projects.project_dir),"
    "session_path=COALESCE(NULLIF(excluded.session_path, ''), projects.session_path),"
    "audio_dir=COALESCE(NULLIF(excluded.audio_dir, ''), projects.audio_dir),"
    "updated_at=datetime('now')";

// The text 'now' in ?4 is a marker that becomes the current UTC time; other text is stored as
// given. Importing the same pair again refreshes its single row, and the asset ids are overwritten
// even by NULL, unlike the project paths above.
constexpr std::string_view kUpsertProjectImportSql =
    "INSERT INTO project_imports (project_id, source, imported, time, source_asset_id, imported_asset_id) "
    "VALUES (?1, ?2, ?3, CASE WHEN ?4 = 'now' THEN datetime('now') ELSE ?4 END, ?5, ?6) "
    "ON CONFLICT(project_id, source, imported) DO UPDATE SET "
    "time=excluded.time,"
    "source_asset_id=excluded.source_asset_id,"
    "imported_asset_id=excluded.imported_asset_id";

constexpr std::string_view kDeleteProjectImportSql =
    "DELETE FROM project_imports WHERE project_id = ?1 AND source = ?2 AND imported = ?3";

constexpr std::string_view kTouchProjectSql = "UPDATE projects SET updated_at = datetime('now') WHERE id = ?1";

bool is_blank_text(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

// Runs while the database lock is still held, after the write succeeded.
void after_project_write(const AppDb& db, std::string_view reason) {
  // Invalidation comes first; in the other order it could throw away what the prewarm had just
  // built.
  db.invalidate_asset_memory_index();
  db.schedule_asset_memory_index_prewarm(reason);
}

// The last non-empty "/"-separated part of the project id, else a generic name.
std::string default_project_name(std::string_view project_id) {
  std::string_view rest = project_id;
  // Trailing slashes give empty parts and are peeled off one at a time: "/jobs/Reel/" first yields
  // "", then "Reel". An id that is empty or only slashes ends the loop and gets the generic name.
  while (!rest.empty()) {
    const std::size_t slash = rest.rfind('/');
    std::string_view part = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (!part.empty()) return std::string(part);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  }
  return "Pro Tools Project";
}

// Appends to `project.files` using a statement shared by all projects. The reset must precede the
// bind, because SQLite refuses new bindings on a statement that is still running.
Result<void> read_project_files(Statement& stmt, ProjectRecordDto& project) {
  stmt.reset();
  if (auto bound = stmt.bind(1, project.id); !bound) return err("failed to query project imports: " + bound.error());
  bool first = true;
  while (true) {
    auto row = stmt.step();
    if (!row) {
      return err((first ? "failed to query project imports: " : "failed to read project imports: ") + row.error());
    }
    first = false;
    if (!*row) return ok();
    project.files.push_back(ProjectFileRecordDto{
        .source = stmt.column_text(0),
        .imported = stmt.column_text(1),
        .time = stmt.column_text(2),
        .source_asset_id = stmt.column_optional_text(3),
        .imported_asset_id = stmt.column_optional_text(4),
    });
  }
}

// Works in two passes, projects first and then the imports of each. A failure for one project
// fails the whole list, so callers never receive a partial one; an empty table gives an empty
// list.
Result<std::vector<ProjectRecordDto>> list_projects_on(const Connection& conn) {
  auto projects_stmt = conn.prepare(kListProjectsSql);
  if (!projects_stmt) return err("failed to prepare project query: " + projects_stmt.error());
  std::vector<ProjectRecordDto> projects;
  bool first = true;
  while (true) {
    auto row = projects_stmt->step();
    if (!row) return err((first ? "failed to query projects: " : "failed to read projects: ") + row.error());
    first = false;
    if (!*row) break;
    projects.push_back(ProjectRecordDto{
        .id = projects_stmt->column_text(0),
        .name = projects_stmt->column_text(1),
        .project_dir = projects_stmt->column_text(2),
        .session_path = projects_stmt->column_text(3),
        .audio_dir = projects_stmt->column_text(4),
        .files = {},
    });
  }
  // Prepared once and rebound for each project instead of being compiled again every time.
  auto files_stmt = conn.prepare(kListProjectFilesSql);
  if (!files_stmt) return err("failed to prepare project imports query: " + files_stmt.error());
  for (auto& project : projects) {
    if (auto read = read_project_files(*files_stmt, project); !read) return err(read.error());
  }
  return projects;
}

// One statement with `prefix` before any failure's text; returns the rows it changed.
template <typename... Args>
Result<int64_t> run_project_change(const Connection& conn, std::string_view sql, std::string_view prefix,
                            const Args&... args) {
  // The arguments fill ?1, ?2 and so on in the order given, so each call has to list them the way
  // its SQL numbers them.
  auto changed = run_changes(conn, sql, args...);
  if (!changed) return err(std::string(prefix) + changed.error());
  return changed;
}

}  // namespace

Result<std::vector<ProjectRecordDto>> list_projects(const AppDb& db) {
  return db.with_read_connection("list_projects", [](const Connection& conn) { return list_projects_on(conn); });
}

Result<void> rename_project(const AppDb& db, std::string_view project_id, std::string_view name) {
  const std::string trimmed(text::trim_unicode_white_space(name));
  // Checked before a connection is requested, so a blank name never reaches the database.
  if (trimmed.empty()) return err("project name cannot be empty");
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto changed = run_project_change(conn, kRenameProjectSql, "failed to rename project: ", trimmed, project_id);
    if (!changed) return err(changed.error());
    // SQLite counts matched rows, not altered values: renaming to the current name still counts 1,
    // and 0 means the id does not exist.
    if (*changed == 0) return err("project not found");
    after_project_write(db, "rename_project");
    return ok();
  });
}

Result<void> delete_project(const AppDb& db, std::string_view project_id) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto changed = run_project_change(conn, kDeleteProjectSql, "failed to delete project: ", project_id);
    if (!changed) return err(changed.error());
    // Deleting the same project twice therefore fails the second time, and the index is left
    // alone.
    if (*changed == 0) return err("project not found");
    after_project_write(db, "delete_project");
    return ok();
  });
}

Result<void> record_project_import(const AppDb& db, const ProjectImportEntry& entry) {
  // Without either directory there is nothing to derive a project id from, so the import is
  // skipped and reported as success.
  if (is_blank_text(entry.project_dir) && is_blank_text(entry.audio_dir)) return ok();
  // The directory path itself serves as the id, so imports with the same `project_dir` land in one
  // project. For an id of "/jobs/Reel" and a blank name, the next line yields "Reel".
  const std::string project_id =
      is_blank_text(entry.project_dir) ? parent_directory_path(entry.audio_dir) : entry.project_dir;
  const std::string name = is_blank_text(entry.name) ? default_project_name(project_id) : entry.name;
  // An absent or blank time turns into the marker that `kUpsertProjectImportSql` replaces with the
  // current time.
  const std::string time = entry.time && !is_blank_text(*entry.time) ? *entry.time : std::string("now");

  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin project transaction: " + transaction.error());
    // Any return before the commit drops `transaction`, which rolls back.
    if (auto upserted = run_project_change(conn, kUpsertProjectSql, "failed to upsert project: ", project_id, name,
                                    entry.project_dir, entry.session_path, entry.audio_dir);
        !upserted) {
      return err(upserted.error());
    }
    // A path without an asset does not stop the import, only a failed lookup does. The import row
    // stores the paths as well as the ids, so it stays readable without a match.
    auto source_asset = asset_local_id_for_path_if_exists(conn, entry.source);
    if (!source_asset) return err(source_asset.error());
    auto imported_asset = asset_local_id_for_path_if_exists(conn, entry.imported);
    if (!imported_asset) return err(imported_asset.error());
    if (auto upserted = run_project_change(conn, kUpsertProjectImportSql, "failed to upsert project import: ", project_id,
                                    entry.source, entry.imported, time, *source_asset, *imported_asset);
        !upserted) {
      return err(upserted.error());
    }
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit project transaction: " + committed.error());
    }
    // Placed after the commit so that an import that was rolled back does not cost the index.
    after_project_write(db, "record_project_import");
    return ok();
  });
}

Result<void> delete_project_import(const AppDb& db, std::string_view project_id, std::string_view source,
                                   std::string_view imported) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    auto transaction = Transaction::begin(conn);
    if (!transaction) return err("failed to begin project import delete transaction: " + transaction.error());
    auto deleted =
        run_project_change(conn, kDeleteProjectImportSql, "failed to delete project import: ", project_id, source, imported);
    if (!deleted) return err(deleted.error());
    // Returning here drops the open transaction before the project is touched, so a miss leaves
    // `updated_at` and the list order as they were.
    if (*deleted == 0) return err("project import not found");
    // Only a failure counts here; the number of changed rows is not examined.
    if (auto touched = run_project_change(conn, kTouchProjectSql, "failed to update project after import delete: ", project_id);
        !touched) {
      return err(touched.error());
    }
    if (auto committed = transaction->commit(); !committed) {
      return err("failed to commit project import delete: " + committed.error());
    }
    after_project_write(db, "delete_project_import");
    return ok();
  });
}

}  // namespace quillmar::db
