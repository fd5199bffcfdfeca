/*
 * Turns the watcher's event structs into JSON objects and sends the folder-watch one through the
 * app handle.
 */
#include "core/folder_watch/watch_events.h"

#include <nlohmann/json.hpp>

#include "core/runtime/app_runtime.h"

namespace quillmar {

// The JSON library finds this by argument-dependent lookup, so it must stay in the namespace of
// its struct.
void to_json(nlohmann::json& out, const FolderWatchChanged& event) {
  out = nlohmann::json::object();
  out["path"] = event.path;
  out["kind"] = event.kind;
  out["affected"] = event.affected;
  out["pendingCount"] = event.pending_count;
}

}  // namespace quillmar

namespace quillmar::folder_watch {

void to_json(nlohmann::json& out, const FolderWatchFailureDto& failure) {
  out = nlohmann::json::object();
  out["path"] = failure.path;
  out["error"] = failure.error;
}

void to_json(nlohmann::json& out, const AssetsChangedDto& change) {
  out = nlohmann::json::object();
  out["requested_paths"] = change.requested_paths;
  out["imported"] = change.imported;
  out["failed"] = change.failed;
  // Each element is converted by the FolderWatchFailureDto overload above; an empty list gives an
  // empty array.
  out["failed_items"] = change.failed_items;
  out["source"] = change.source;
}

// Both views are copied into strings, so the event does not depend on the caller's buffers.
void emit_folder_watch_changed(const app_runtime::AppHandle& app, std::string_view path, std::string_view kind,
                               std::uint64_t affected, std::uint64_t pending_count) {
  (void)app.emit(app_runtime::EVENT_FOLDER_WATCH_CHANGED,
                 FolderWatchChanged{std::string(path), std::string(kind), affected, pending_count});
}

}  // namespace quillmar::folder_watch
