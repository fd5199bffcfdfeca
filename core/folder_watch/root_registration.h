#pragma once
// The watch-root rules an import relies on: comparing watch paths, keeping the set of
// watched folders small and sane, and registering the folders of a finished import as
// watched folders.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"
#include "core/folder_watch/watched_folders.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::folder_watch {

// ---- Watch-path texts ------------------------------------------------------------------

// The key under which watch paths are compared and sorted: "\" as "/", no extended-length
// prefix, no trailing "/" (a text of slashes keeps one); network shares and drive paths
// lower-cased in ASCII, every other path keeps its case.
std::string watch_path_key(std::string_view path);

// The parent folder's text; nothing for a top-level folder, a share root or a blank text.
std::optional<std::string> watch_parent_path(std::string_view path);

// The number of non-empty "/"-separated pieces of the path's key.
std::size_t watch_path_component_count(std::string_view path);

// Whether `path` is `base` or lies under it, by watch-path keys (so /a/bc is not under
// /a/b); false when either key is empty.
bool path_is_same_or_descendant(std::string_view path, std::string_view base);

// ---- Watched-folder set ----------------------------------------------------------------

// Deletes every watched folder (enabled or not) that is too broad to watch; whether a row
// went. The first failing delete ends with its error.
Result<bool> remove_overly_broad_watched_folders(const db::AppDb& db);

// Deletes the enabled watched folders that are, or lie under, a shallower enabled one;
// whether a row went.
Result<bool> remove_redundant_watched_descendants(const db::AppDb& db);

// Replaces groups of watched siblings by their parent (at least 8 siblings, or 2 when 33
// or more folders are watched), cascading upwards for at most 64 passes; a parent that is
// too broad never replaces its children. Whether a parent was added.
Result<bool> collapse_sibling_watched_folders(const app_runtime::AppHandle& app, const db::AppDb& db);

// The portable locator of a folder among the library roots bound now; nothing without a
// portable path resolver or when no root holds the folder.
Result<std::optional<portable_paths::PortableLocator>> watch_locator_for_path(const app_runtime::AppHandle& app,
                                                                               const db::AppDb& db,
                                                                               const std::filesystem::path& folder);

// The stored form of a folder's locator.
std::optional<db::WatchedFolderLocator> watched_locator(const std::optional<portable_paths::PortableLocator>& locator);

// Discovery when watching starts with no watched folder: removes overly broad folders,
// stores each candidate that is a directory and may be watched automatically (with its
// locator; a locator error ends the operation), then tidies the watched set. The
// candidates are the folders of the library's visible assets...
Result<void> ensure_database_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db);
// ...or, for a database too large to read every asset path, the connected folders of the
// library roots (none without a portable path resolver).
Result<void> ensure_library_root_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db);

// Registers the folders of a finished import as watched folders (when watching is on):
// for each imported path the folder that should be watched for it, without overly broad
// ones and without folders inside another chosen one, then tidies the watched set.
Result<void> register_import_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                   const std::vector<std::string>& paths);

// After a user import, drops the pending watcher imports that the import made
// unnecessary. Needs the watcher's runtime; without a running watcher there is nothing
// pending and it does nothing.
void prune_unchanged_pending_after_import(const app_runtime::AppHandle& app);

}  // namespace quillmar::folder_watch
