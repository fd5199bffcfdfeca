/*
 * Runs one database action per request on a detached worker and answers with an outcome the window
 * can show. spawn_database_action records a start event, run_database_action hands the request to
 * Perform, and a finish event is recorded before the answer is sent. Perform makes the core call
 * and shapes its answer with the helpers above it; after a success, run_database_action adds the
 * follow-up work that the kind of action needs. An error means the action did not complete, while
 * an action that completed with failed items is a value with `failed` set.
 */
#include "gui/backend/backend_database_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/db/app_db.h"
#include "core/folder_watch/soft_delete.h"
#include "core/lifecycle/database_commands.h"
#include "core/metadata_writer/asset_commands.h"
#include "core/roots/asset_paths.h"
#include "core/roots/portable_path_resolver.h"
#include "core/runtime/app_runtime.h"
#include "gui/backend/library_service.h"
#include "gui/backend/backend_database_snapshot.h"
#include "gui/backend/backend_database_sync.h"
#include "gui/backend/backend_health_report.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/database_operations.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {

namespace {

namespace fs = std::filesystem;
namespace msg = messages;
namespace dc = database_commands;
namespace act = database_action;
using Fields = std::vector<std::pair<std::string, std::string>>;

// What a worker needs besides the request; the references live as long as the worker.
struct ActionContext {
  const app_runtime::AppHandle& app;
  db::AppDb& db;
  portable_paths::PortablePathResolver& resolver;
};

// The outcome saying `message`, a text of the core or of this file made from a source of
// the tables, in the interface language.
DatabaseActionOutcome with_message(std::string_view message) {
  DatabaseActionOutcome outcome;
  outcome.message = i18n::translate_filled(message);
  return outcome;
}

// The commands whose answer is a message (and a path nobody shows).
DatabaseActionResult message_of(Result<db::DatabaseMaintenanceDto> done) {
  if (!done) return err(std::move(done.error()));
  return with_message(done->message);
}

// "{message} {path}" when the path, trimmed, says something; else the message alone. The
// message is translated before the path joins it: the path is the user's, not a text.
DatabaseActionOutcome with_message_and_path(std::string_view message, const std::string& path) {
  auto outcome = with_message(message);
  // Trimming only decides whether there is a path to show; the path itself is appended as it came.
  if (!text::trim_unicode_white_space(path).empty()) outcome.message += " " + path;
  return outcome;
}

// `Dto` is deduced from the member pointer, so one body fills whichever list member the caller
// names, as long as a vector of DatabaseInfoDto can be assigned to it.
template <typename Dto>
DatabaseActionResult list_of(Result<std::vector<db::DatabaseInfoDto>> listed, std::string_view message,
                             Dto DatabaseActionOutcome::*member) {
  if (!listed) return err(std::move(listed.error()));
  auto outcome = with_message(message);
  outcome.*member = std::move(*listed);
  return outcome;
}

DatabaseActionResult backup(const ActionContext& c) {
  auto done = dc::database_backup(c.app);
  if (!done) return err(std::move(done.error()));
  auto outcome = with_message_and_path(done->message, done->path);
  // The blank path is what tells a closed chooser from a written backup. This is a success with
  // `cancelled` set, which the finish event records as its status.
  if (text::trim_unicode_white_space(done->path).empty()) {
    // The chooser was closed: nothing was written.
    outcome.cancelled = true;
    return outcome;
  }
  // "/b/x.db" gives "/b". A bare "x.db" has an empty parent, and backup_directory then stays
  // unset.
  const fs::path parent = fs::path(done->path).parent_path();
  if (!parent.empty()) outcome.backup_directory = db::database_path_text(parent);
  return outcome;
}

DatabaseActionResult restore_watcher_deletes(const ActionContext& c) {
  // Tells the restore where a stored path lies on disk now. It captures by reference, so it may be
  // used only during the call below; a path that cannot be resolved hands its error to the
  // restore.
  const auto location = [&](const std::string& stored) -> Result<fs::path> {
    auto resolved = portable_paths::resolve_asset_path(c.db, c.resolver, stored);
    if (!resolved) return err(std::move(resolved.error()));
    return std::move(resolved->absolute_path);
  };
  auto restored = db::restore_recent_watched_soft_deleted_assets_with_resolver(c.db, location, std::nullopt,
                                                                               msg::WATCHER_RESTORE_WINDOW_MINUTES);
  if (!restored) return err(std::move(restored.error()));
  // Finding nothing to restore is a normal answer with its own text, not a failure.
  if (*restored == 0) return with_message(msg::NO_WATCHER_DELETES_TO_RESTORE);
  DatabaseActionOutcome outcome;
  outcome.message = i18n::tf(msg::WATCHER_DELETES_RESTORED, {std::to_string(*restored)});
  return outcome;
}

DatabaseActionResult import_csv(const ActionContext& c) {
  auto done = dc::database_import_csv(c.app);
  if (!done) return err(std::move(done.error()));
  DatabaseActionOutcome outcome;
  // The core's message is translated before the directory joins it, because the directory is data
  // and must not take part in the lookup of the text.
  outcome.message = i18n::translate_filled(done->message) + " " + done->source_dir;
  // The backup is mentioned only when the core names one; a blank path leaves the suffix out.
  if (!text::trim_unicode_white_space(done->backup_path).empty()) {
    outcome.message += i18n::tf(msg::CSV_IMPORT_BACKUP_SUFFIX, {done->backup_path});
  }
  return outcome;
}

// The failure report of a batch, written only when an item failed.
void attach_failure_report(DatabaseActionOutcome& outcome, std::string_view kind, std::string_view label,
                           const std::vector<std::string>& paths, const PerPathResults& results) {
  auto report = create_asset_operation_failure_report(kind, label, paths, results);
  outcome.failure_report_path = std::move(report.path);
  outcome.failure_report_error = std::move(report.error);
}

DatabaseActionOutcome deletion_outcome(AssetDeletion deletion, std::string_view message, std::string_view kind,
                                       std::string_view label, const std::vector<std::string>& paths) {
  DatabaseActionOutcome outcome;
  // The report comes first and only reads `results`. Its own failure ends up in
  // failure_report_error and changes neither `failed` nor the counts.
  attach_failure_report(outcome, kind, label, paths, deletion.results);
  // A reference into `deletion`, so the flag and the message have to be made before
  // deletion.outcome is moved away below; afterwards the error list could be empty.
  const auto& totals = deletion.outcome;
  // One failed path is enough. Three paths with one failure set `failed`, and the message is
  // filled with 2 and 1.
  outcome.failed = !totals.errors.empty();
  outcome.message = i18n::tf(message, {std::to_string(totals.records_affected), std::to_string(totals.errors.size())});
  outcome.delete_outcome = std::move(deletion.outcome);
  return outcome;
}

DatabaseActionResult write_metadata(const std::vector<std::string>& paths, const ActionContext& c) {
  using asset_commands::FileWriteOutcome;
  // Turns the per-file outcomes into plain success or failure for the report, and counts apart the
  // files that were really written. Those two numbers choose the message.
  auto written = asset_commands::write_asset_metadata_to_files_sync(paths, c.db, c.resolver);
  // A batch that failed as a whole failed for every path; the action still completed.
  std::vector<Result<FileWriteOutcome>> outcomes =
      written ? std::move(*written)
              : std::vector<Result<FileWriteOutcome>>(paths.size(), Result<FileWriteOutcome>(err(written.error())));
  PerPathResults results;
  results.reserve(outcomes.size());
  // Counts only the outcome `written`. Another successful outcome is no failure, but it does not
  // raise this number.
  std::size_t changed = 0;
  for (const auto& one : outcomes) {
    if (!one) {
      results.emplace_back(err(one.error()));
      continue;
    }
    // An entry without arguments is a success. Each outcome adds exactly one entry, so `results`
    // stays lined up with `paths`.
    results.emplace_back();
    if (*one == FileWriteOutcome::written) ++changed;
  }
  DatabaseActionOutcome outcome;
  attach_failure_report(outcome, msg::REPORT_KIND_WRITE_METADATA, msg::REPORT_LABEL_WRITE_METADATA, paths, results);
  // Successes are counted, and failures follow from the number of paths. Five paths with four
  // results, three of them good, give 5 - 3 = 2 failures, the path without a result included. The
  // comparison before the subtraction keeps the unsigned value from wrapping.
  const auto succeeded = static_cast<std::size_t>(std::count_if(results.begin(), results.end(),
                                                                [](const Result<void>& r) { return r.has_value(); }));
  // Paths without a result count as failed.
  const std::size_t failed = paths.size() > succeeded ? paths.size() - succeeded : 0;
  outcome.failed = failed > 0;
  if (!outcome.failed) {
    // When paths were given but no file was written, the text says there was nothing to write. An
    // empty request gets the normal text with 0.
    outcome.message = changed == 0 && !paths.empty() ? i18n::translate(msg::METADATA_NOTHING_TO_WRITE)
                                   : i18n::tf(msg::METADATA_WRITTEN, {std::to_string(changed)});
    return outcome;
  }
  // Stays empty when the only failures are paths without a result, since there is no reason to
  // quote then.
  std::string first_error;
  const auto first = std::find_if(results.begin(), results.end(), [](const Result<void>& r) { return !r; });
  // The reason is translated on its own first and then placed in the sentence, which is itself
  // inserted into the final message.
  if (first != results.end()) first_error = i18n::tf(msg::METADATA_FIRST_ERROR, {i18n::translate_filled(first->error())});
  outcome.message =
      i18n::tf(msg::METADATA_WRITE_FINISHED, {std::to_string(succeeded), std::to_string(failed), first_error});
  return outcome;
}

// The core call of each action and what its success answers.
struct Perform {
  const ActionContext& c;

  // std::visit needs a call for every alternative of the request, so a new action without an
  // overload here does not compile.
  DatabaseActionResult operator()(const act::Create& a) const { return message_of(dc::database_create(c.app, a.name)); }
  DatabaseActionResult operator()(const act::Rename& a) const { return message_of(dc::database_rename(c.app, a.name)); }
  DatabaseActionResult operator()(const act::Delete& a) const { return message_of(dc::database_delete(c.app, a.name)); }
  DatabaseActionResult operator()(const act::Refresh&) const {
    auto listed = c.db.list_databases();
    if (!listed) return err(std::move(listed.error()));
    // The count is taken before `listed` is moved. Inside the call below, the order in which
    // arguments are evaluated is not fixed, so size() could read a list that has already been
    // moved.
    const std::string count = std::to_string(listed->size());
    return list_of(std::move(listed), i18n::tf(msg::DATABASES_REFRESHED, {count}), &DatabaseActionOutcome::databases);
  }
  DatabaseActionResult operator()(const act::OpenDirectory&) const {
    return message_of(dc::database_open_directory(c.db));
  }
  DatabaseActionResult operator()(const act::Backup&) const { return backup(c); }
  DatabaseActionResult operator()(const act::OpenBackupDirectory& a) const {
    return message_of(dc::database_open_backup_directory(a.directory));
  }
  DatabaseActionResult operator()(const act::ListBackups& a) const {
    return list_of(dc::database_backup_list(c.app, a.directory), msg::BACKUPS_REFRESHED,
                   &DatabaseActionOutcome::database_entries);
  }
  DatabaseActionResult operator()(const act::ListDeleted&) const {
    return list_of(c.db.list_deleted_databases(), msg::DELETED_DATABASES_REFRESHED,
                   &DatabaseActionOutcome::database_entries);
  }
  DatabaseActionResult operator()(const act::RestoreBackup& a) const {
    return message_of(dc::database_restore_backup_path_switch(c.app, a.backup_path, a.name));
  }
  // Restores without switching, so run_database_action follows it with a new snapshot only.
  // RestoreBackup and RestoreDeletedSwitch also get the path refresh and the maintenance.
  DatabaseActionResult operator()(const act::RestoreDeleted& a) const {
    return message_of(dc::database_restore_deleted(c.db, a.name));
  }
  DatabaseActionResult operator()(const act::RestoreDeletedSwitch& a) const {
    return message_of(dc::database_restore_deleted_switch(c.app, a.name));
  }
  // A report that finds issues is still a completed action: the result is a value with `failed`
  // set, and the finish event records it as failed.
  DatabaseActionResult operator()(const act::HealthReport&) const {
    auto report = dc::database_health_report(c.app);
    if (!report) return err(std::move(report.error()));
    DatabaseActionOutcome outcome;
    outcome.message = format_database_health_report(*report);
    outcome.failed = database_health_has_issues(*report);
    return outcome;
  }
  // The answer shows the path as well, so this does not go through message_of, which would drop
  // it.
  DatabaseActionResult operator()(const act::Compact&) const {
    auto done = dc::database_compact(c.app);
    if (!done) return err(std::move(done.error()));
    return with_message_and_path(done->message, done->path);
  }
  DatabaseActionResult operator()(const act::RebuildSearchIndex&) const {
    return message_of(dc::database_rebuild_search_index(c.app));
  }
  DatabaseActionResult operator()(const act::RepairHealthIssues&) const {
    return message_of(dc::database_repair_health_issues(c.app));
  }
  DatabaseActionResult operator()(const act::RestoreRecentWatcherDeletes&) const { return restore_watcher_deletes(c); }
  DatabaseActionResult operator()(const act::ExportCsv&) const {
    auto done = dc::database_export_csv(c.app);
    if (!done) return err(std::move(done.error()));
    return with_message_and_path(done->message, done->export_dir);
  }
  DatabaseActionResult operator()(const act::ImportCsv&) const { return import_csv(c); }
  DatabaseActionResult operator()(const act::DeleteAssetsFromDatabase& a) const {
    return deletion_outcome(delete_assets_from_database_with_results(c.db, a.paths), msg::ASSETS_DELETED_FROM_DATABASE,
                            msg::REPORT_KIND_DELETE_FROM_DATABASE, msg::REPORT_LABEL_DELETE_FROM_DATABASE, a.paths);
  }
  DatabaseActionResult operator()(const act::DeleteOriginalAssets& a) const {
    auto outcome = deletion_outcome(delete_original_assets_with_results(c.db, c.resolver, a.paths),
                                    msg::ORIGINAL_ASSETS_DELETED, msg::REPORT_KIND_DELETE_ORIGINAL_ASSETS,
                                    msg::REPORT_LABEL_DELETE_ORIGINAL_ASSETS, a.paths);
    // Tells which kind of deletion ran and is set even when no file could be moved; files_trashed
    // holds the real number.
    outcome.moved_to_trash = true;
    return outcome;
  }
  DatabaseActionResult operator()(const act::WriteMetadata& a) const { return write_metadata(a.paths, c); }
};

// The fold expands to one test per type: is_one_of<act::Create, act::Rename>(r) is true when r
// holds either of the two.
template <typename... Actions>
bool is_one_of(const DatabaseActionRequest& request) {
  return (std::holds_alternative<Actions>(request) || ...);
}

std::uint64_t requested_count(const DatabaseActionRequest& request) {
  return std::visit(
      [](const auto& a) -> std::uint64_t {
        // Asks at compile time whether the action has a `paths` member. In a generic lambda the
        // branch not taken is never compiled for that type, so actions without paths give 0, and a
        // new action with such a member is counted without a change here.
        if constexpr (requires { a.paths; }) {
          return a.paths.size();
        } else {
          return 0;
        }
      },
      request);
}

DatabaseActionResult run_database_action(const DatabaseActionRequest& request, const ActionContext& c) {
  auto result = std::visit(Perform{c}, request);
  // A failed action returns before any follow-up, so it triggers no refresh, snapshot or
  // maintenance and its `action` is not set.
  if (!result) return result;
  // The library that is open may have changed: its path-dependent state first, then what
  // the window replaces, then the maintenance, which outlives the action.
  if (is_one_of<act::Create, act::RestoreBackup, act::RestoreDeletedSwitch>(request)) {
    refresh_database_path_runtime_logged(c.app, c.db, c.resolver);
  }
  // These actions can change what the window shows of the library or the list of libraries, so the
  // answer brings the new state along. The deletions of sounds and WriteMetadata are not among
  // them and leave ui_snapshot unset.
  if (is_one_of<act::Create, act::Rename, act::Delete, act::RestoreBackup, act::RestoreDeleted,
                act::RestoreDeletedSwitch, act::Compact, act::RebuildSearchIndex, act::RepairHealthIssues,
                act::RestoreRecentWatcherDeletes, act::ImportCsv>(request)) {
    result->ui_snapshot = load_database_ui_snapshot(c.db);
  }
  // The two branches exclude each other: Create takes only the index prewarm, because starting the
  // maintenance here would run it a second time.
  if (is_one_of<act::Rename, act::RestoreBackup, act::RestoreDeletedSwitch>(request)) {
    spawn_post_switch_maintenance(c.app);
  } else if (is_one_of<act::Create>(request)) {
    // The library's create started its maintenance and the watcher's refresh itself.
    c.db.schedule_asset_memory_index_prewarm(msg::POST_SWITCH_PREWARM_REASON);
  }
  result->action = database_action_ordinal(request);
  return result;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// Only counts, flags and fixed words go into the event. Error texts and paths are left out, and
// the report's path is reduced to true or false.
Fields finish_fields(const DatabaseActionResult& result, std::uint64_t duration_ms) {
  Fields fields{{"duration_ms", std::to_string(duration_ms)}};
  if (!result) {
    fields.emplace_back("status", msg::STATUS_FAILED);
    fields.emplace_back("error_kind", msg::ERROR_KIND_DATABASE);
    return fields;
  }
  const auto& o = *result;
  // `failed` wins over `cancelled`: an outcome with both set is recorded as failed, and success
  // needs both to be false.
  const auto status = o.failed ? msg::STATUS_FAILED
                      : o.cancelled ? msg::STATUS_CANCELLED
                                    : msg::STATUS_SUCCESS;
  fields.emplace_back("status", status);
  fields.emplace_back("cancelled", flag(o.cancelled));
  fields.emplace_back("failed", flag(o.failed));
  // Present for the two deletions only; other actions, WriteMetadata among them, record no such
  // counts at the finish.
  if (o.delete_outcome) {
    const auto& d = *o.delete_outcome;
    fields.emplace_back("requested_count", std::to_string(d.requested_count));
    fields.emplace_back("records_affected", std::to_string(d.records_affected));
    fields.emplace_back("files_trashed", std::to_string(d.files_trashed));
    fields.emplace_back("error_count", std::to_string(d.errors.size()));
  }
  fields.emplace_back("failure_report_generated", flag(o.failure_report_path.has_value()));
  fields.emplace_back("failure_report_error", flag(o.failure_report_error.has_value()));
  return fields;
}

}  // namespace

Rx<DatabaseActionResult> LibraryService::spawn_database_action(DatabaseActionRequest request, Repaint repaint) {
  auto [tx, rx] = answer_once<DatabaseActionResult>();
  const auto operation_id = next_database_operation_id();
  // A steady clock, so a change of the system time during a long action does not distort the
  // recorded duration.
  const auto started = std::chrono::steady_clock::now();
  // Taken before `request` moves into the worker, which then keeps this view. The name must
  // therefore not point into the request, but to text that lives as long as the worker.
  const std::string_view action = database_action_name(request);
  record_database_named_event(msg::DATABASE_ACTION_START_EVENT, operation_id, action,
                              {{"requested_count", std::to_string(requested_count(request))}});
  // The worker holds its own copies of the app, database and resolver handles. ActionContext only
  // refers to them, which is valid because they live in the lambda until it ends.
  spawn_detached([tx = std::move(tx), repaint = std::move(repaint), request = std::move(request), app = core_.app,
                  db = core_.db, resolver = core_.path_resolver, operation_id, started, action] {
    auto result = run_database_action(request, ActionContext{app, *db, *resolver});
    // Recorded before the send, because sending moves `result` away. The event is therefore
    // written even when nobody waits for the answer any more.
    record_database_named_event(msg::DATABASE_ACTION_FINISH_EVENT, operation_id, action,
                                finish_fields(result, clock::elapsed_ms(started)));
    if (tx.send(std::move(result))) request_repaint(repaint, RepaintAfter::Now);
  });
  return std::move(rx);
}

}  // namespace quillmar::backend
