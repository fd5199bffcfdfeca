#pragma once
// The library service: the library files and what changes them as a whole (switch,
// sync, the database actions of backend_database_actions.h: create, rename, delete,
// backups, restores, health, deletion of sounds), and the quick per-sound and project
// edits (favourites, colour marks, tags, projects), the index status and where a sound's
// file is now. Implemented in backend_database_switch.cpp, backend_database_sync.cpp,
// backend_database_actions.cpp, backend_asset_deletion.cpp and backend_passthrough.cpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/annotations/projects.h"
#include "core/base/result.h"
#include "gui/backend/backend_database_actions.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/backend/backend_database_switch.h"
#include "gui/backend/backend_database_sync.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"
#include "gui/backend/repaint.h"
#include "gui/models/call_options.h"

namespace quillmar::backend {

class SidebarService;

class LibraryService {
 public:
  // `sidebar` is refreshed after a tag change that was written.
  LibraryService(CoreHandles core, SidebarService& sidebar);
  LibraryService(const LibraryService&) = delete;
  LibraryService& operator=(const LibraryService&) = delete;

  // Switches on the calling thread, then refreshes what depends on the library's path.
  Result<void> database_switch(std::string_view name);
  // Plans, upgrades when needed and switches on a worker; up to three messages
  // (DbSwitchMsg). The window starts the post-switch work afterwards.
  Rx<DbSwitchMsg> spawn_database_switch(std::string name);
  // Pushes the open library into the sync folder or pulls one back; one answer. A pull
  // that changed the open library carries its UI snapshot and starts the post-switch
  // maintenance.
  Rx<DatabaseSyncOutcome> spawn_db_sync_with_target_name(SyncDirection direction, ReplaceExisting replace,
                                                         std::optional<std::string> target_name);
  // Index rebuild, background maintenance and folder watcher for the library open now,
  // on a detached worker; the second first refreshes what depends on the library's path.
  void spawn_post_switch_maintenance();
  void spawn_post_switch_background_work();
  // Blocks the caller while the status is read; the empty status when it cannot be.
  DbSyncStatus db_sync_status();
  // Asks for the sync folder on a worker; one status after the chooser closed.
  Rx<DbSyncStatus> spawn_db_choose_folder();

  // Runs one library-file or batch action on a worker: "database.action.start" now,
  // "database.action.finish" before the one answer, then a repaint through `repaint`
  // (none when the receiver is gone). Keep one action in flight: nothing here queues them.
  Rx<DatabaseActionResult> spawn_database_action(DatabaseActionRequest request, Repaint repaint);
  // Removes every asset of the folder from the library on a worker: the number removed or
  // the error, then a repaint at once. No event.
  Rx<Result<std::uint64_t>> spawn_delete_asset_directory(std::string folder);

  // Shows the sound's file (where it is mounted now) in the file manager; why it cannot be
  // found or shown (no file manager to start, say) when it cannot. An opener that starts and
  // then fails says so through `watch`.
  Result<void> reveal_in_finder(std::string_view stored_path, const OpenerWatch& watch);
  // Where the sound's file is now (an unknown path answers itself).
  Result<std::string> resolve_asset_filesystem_path(std::string_view stored_path);

  // Favourites, colour marks and tags: a failed write simply shows no change. A tag
  // change that was written refreshes the sidebar.
  void set_favorite(std::string_view path, Switch favorite);
  void set_mark_color(std::string_view path, std::string_view color);
  void rename_tag(std::string_view old_tag, std::string_view new_tag);
  void set_supertags(std::string_view path, std::string_view tags);
  // One metadata field of one sound (the editable keys of the inline editors), written on
  // a worker; one answer, the library's refusal text on failure (backend_metadata_edit.cpp).
  Rx<Result<void>> spawn_set_asset_metadata_field(std::string path, std::string key, std::string value);
  // Projects: an unreadable list is shown empty; a deletion drops its error, a rename and
  // the removal of one transfer from a project's records answer with the library's.
  std::vector<db::ProjectRecordDto> list_projects() const;
  void delete_project(std::string_view project_id);
  Result<void> rename_project(std::string_view project_id, std::string_view name);
  Result<void> delete_project_import(std::string_view project_id, std::string_view source, std::string_view imported);
  // Files every import of the sources (unknown ids skipped) under the target, then
  // deletes each source. Not one transaction: a failure keeps what was recorded.
  Result<void> merge_projects(std::string_view target_id, const std::vector<std::string>& source_ids);
  // The in-memory index; false and 0 when its status cannot be read.
  bool asset_index_ready() const;
  std::uint64_t asset_index_row_count() const;

 private:
  CoreHandles core_;
  SidebarService& sidebar_;
};

}  // namespace quillmar::backend
