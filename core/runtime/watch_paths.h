#pragma once
// The one rule by which folder paths are compared in the folder-watch tables, and the
// folder that should be watched for an imported file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::db {

// Empty for a blank path; otherwise the path without its trailing "/" and "\" (other
// white space is kept). "/" alone becomes empty.
std::string normalize_watch_path(std::string_view path);

// Each path normalised; empty results and later exact duplicates dropped; input order kept.
std::vector<std::string> unique_watch_paths(const std::vector<std::string>& paths);

// The folder to watch for the asset file `asset_path`; `relative_path` is the file's path
// below its library root, empty when unknown. First rule that applies:
//  - a file on a mounted volume: the volume folder when the file lies directly in it,
//    else the volume's first-level folder. Volume folders are /Volumes/X, /mnt/X,
//    /media/<user>/X and /run/media/<user>/X (for /Volumes, a path that is itself the
//    volume folder gives that folder; the Linux mounts need the file to lie inside);
//  - a network share //server/share/...: //server/share/first-level, or //server/share
//    for a file directly in the share; a drive path C:/Sounds/...: C:/Sounds; each only
//    when not too broad to watch;
//  - the library root: the asset path without its relative path;
//  - the file's parent folder ("/" for a file directly under the root).
// Backslashes count as slashes. Nothing for a blank path or a bare file name.
std::optional<std::string> watch_root_path_from_asset_path(std::string_view asset_path, std::string_view relative_path);

}  // namespace quillmar::db
