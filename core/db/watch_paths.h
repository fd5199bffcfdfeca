#pragma once
// The one rule by which folder paths are compared in the folder-watch tables.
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

}  // namespace quillmar::db
