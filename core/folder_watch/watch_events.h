#pragma once
// The two core events through which the folder watcher tells the GUI what it is doing
// ("quillmar-folder-watch-changed") and what it changed in the catalogue
// ("quillmar-assets-changed" from the watcher), and the one emitter of the first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar {

// {"path", "kind", "affected", "pendingCount"}, in this order. Kinds: "pending",
// "recovery", "syncing", "retrying", "deleted", "synced", and "offline" / "online" for a
// drive that watched folders depend on going away / coming back (`path` the first such
// drive, `affected` how many).
struct FolderWatchChanged {
  std::string path;  // empty when the event is about the whole watcher
  std::string kind;
  std::uint64_t affected = 0;
  std::uint64_t pending_count = 0;

  bool operator==(const FolderWatchChanged&) const = default;
};

void to_json(nlohmann::json& out, const FolderWatchChanged& event);

}  // namespace quillmar

namespace quillmar::folder_watch {

// One path the watcher failed to bring into the catalogue: {"path", "error"}.
struct FolderWatchFailureDto {
  std::string path;
  std::string error;

  bool operator==(const FolderWatchFailureDto&) const = default;
};

// {"requested_paths", "imported", "failed", "failed_items", "source"}, in this order.
struct AssetsChangedDto {
  std::uint64_t requested_paths = 0;  // a count, not a list
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::vector<FolderWatchFailureDto> failed_items;
  std::string source = "folder-watch";

  bool operator==(const AssetsChangedDto&) const = default;
};

void to_json(nlohmann::json& out, const FolderWatchFailureDto& failure);
void to_json(nlohmann::json& out, const AssetsChangedDto& change);

// Emits "quillmar-folder-watch-changed"; a failure to emit is ignored.
void emit_folder_watch_changed(const app_runtime::AppHandle& app, std::string_view path, std::string_view kind,
                               std::uint64_t affected, std::uint64_t pending_count);

}  // namespace quillmar::folder_watch
