/*
 * Normalises folder paths, then drops blanks and repeats by looking each result up in a set.
 */
#include "core/db/watch_paths.h"

#include <unordered_set>

#include "core/path_utils.h"

namespace quillmar::db {

std::string normalize_watch_path(std::string_view path) {
  if (path_utils::trim_unicode_whitespace(path).empty()) return {};
  std::string out(path);
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

std::vector<std::string> unique_watch_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& path : paths) {
    std::string normalized = normalize_watch_path(path);
    // From "/a/", "/a" and " " only the first gives an entry, "/a": the second fails the insert,
    // the third is empty.
    if (normalized.empty() || !seen.insert(normalized).second) continue;
    out.push_back(std::move(normalized));
  }
  return out;
}

}  // namespace quillmar::db
