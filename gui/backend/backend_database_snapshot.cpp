/*
 * Collects what the window shows of a library into one value, in a full and a quick form. Both
 * loaders run the same key reader over a table of key and member pairs, so a new stored text needs
 * a table row rather than new code here.
 */
#include "gui/backend/backend_database_snapshot.h"

#include <fmt/format.h>

#include <chrono>
#include <span>

#include "core/annotations/ui_tree_state.h"
#include "core/base/clock.h"
#include "core/db/app_db.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/backend/backend_messages.h"
#include "gui/backend/backend_sidebar.h"

namespace quillmar::backend {

namespace {

// Each key on its own: one that cannot be read stays absent and the next is still read.
void read_ui_keys(const db::AppDb& db, std::span<const DatabaseUiKey> keys, DatabaseUiSnapshot& snapshot) {
  for (const auto& [key, member] : keys) {
    auto stored = db::get_ui_tree_state(db, key);
    // Two checks, because the outer result tells whether the read worked and the inner optional
    // whether the key has a value.
    if (stored && *stored) snapshot.*member = std::move(**stored);
  }
}

// A failed listing becomes an empty one, so callers cannot tell it from a library that has no
// entries.
template <typename T>
std::vector<T> or_empty(Result<std::vector<T>> listed) {
  return listed ? std::move(*listed) : std::vector<T>{};
}

}  // namespace

DatabaseUiSnapshot load_database_ui_snapshot(const db::AppDb& db) {
  const auto started = std::chrono::steady_clock::now();
  DatabaseUiSnapshot snapshot;
  snapshot.databases = or_empty(db.list_databases());
  snapshot.directories = load_directory_tree_with_snapshot(db);
  snapshot.tags = load_asset_tags_with_snapshot(db);
  snapshot.projects = or_empty(db::list_projects(db));
  snapshot.ucs_groups = load_ucs_groups_with_snapshot(db);
  snapshot.tree_state = sidebar_tree::load_tree_state_from_db(db);
  read_ui_keys(db, DATABASE_UI_KEYS, snapshot);
  // The format is only checked at run time, so its placeholders must fit these arguments in order:
  // tag, three counts, milliseconds.
  diagnostic_log_commands::write_stderr(
      fmt::format(fmt::runtime(messages::DATABASE_UI_SNAPSHOT_LINE), messages::GUI_DIAGNOSTIC_TAG,
                  snapshot.directories.size(), snapshot.tags.size(), snapshot.projects.size(),
                  clock::elapsed_ms(started)));
  return snapshot;
}

DatabaseUiSnapshot load_database_session_snapshot(const db::AppDb& db) {
  const auto started = std::chrono::steady_clock::now();
  DatabaseUiSnapshot snapshot;
  // Members outside this table stay absent because they were not read, which says nothing about
  // the store: supertag_config is absent here even when it has a value.
  read_ui_keys(db, DATABASE_SESSION_KEYS, snapshot);
  diagnostic_log_commands::write_stderr(fmt::format(fmt::runtime(messages::DATABASE_SESSION_SNAPSHOT_LINE),
                                                    messages::GUI_DIAGNOSTIC_TAG, clock::elapsed_ms(started)));
  return snapshot;
}

std::optional<std::string> active_database_path(const db::AppDb& db) {
  auto listed = db.list_databases();
  if (!listed) return std::nullopt;
  for (auto& info : *listed) {
    // Moving the path out is fine, as the list is local and the function returns at once.
    if (info.is_current) return std::move(info.path);
  }
  return std::nullopt;
}

}  // namespace quillmar::backend
