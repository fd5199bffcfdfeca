/*
 * Turns a folder path into five comparison strings, tests paths against them either through
 * generated SQL or in memory, and finds the parent of a stored path. Both tests rely on the bounds
 * built by folder_path_range, so a change to one comparison has to be made in the other as well.
 */
#include "core/db/path_ranges.h"

#include <fmt/format.h>

namespace quillmar::db {

namespace {
constexpr std::string_view kMaxCodePoint = "\xF4\x8F\xBF\xBF";  // U+10FFFF in UTF-8
}

std::string trim_trailing_path_separators(std::string_view folder) {
  std::string out(folder);
  while (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

FolderPathRange folder_path_range(std::string_view folder) {
  FolderPathRange range;
  range.folder = trim_trailing_path_separators(folder);
  range.slash_low = range.folder + "/";
  range.slash_high = range.slash_low + std::string(kMaxCodePoint);
  range.backslash_low = range.folder + "\\";
  range.backslash_high = range.backslash_low + std::string(kMaxCodePoint);
  return range;
}

// The column text goes into the SQL unchanged. With n = 3 the folder is ?3 and the bounds are ?4
// to ?7, so the statement's other parameters must keep clear of those five.
std::string folder_path_range_condition(std::string_view column, int n) {
  return fmt::format("({0} = ?{1} OR ({0} >= ?{2} AND {0} < ?{3}) OR ({0} >= ?{4} AND {0} < ?{5}))", column, n,
                     n + 1, n + 2, n + 3, n + 4);
}

// For /Lib, the path /Lib2/a.wav is outside: '2' sorts above '/' and below '\', so it falls
// between the two ranges.
bool path_in_folder_range(std::string_view path, const FolderPathRange& range) {
  if (path == range.folder) return true;
  auto within = [&](std::string_view low, std::string_view high) { return path >= low && path < high; };
  return within(range.slash_low, range.slash_high) || within(range.backslash_low, range.backslash_high);
}

std::string parent_directory_path(std::string_view path) {
  std::string_view rest = path;
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  if (rest.empty()) return {};
  const std::size_t last = rest.find_last_of("/\\");
  // A bare name has no separator, and /kick.wav has its only one at index 0; both count as having
  // no parent.
  if (last == std::string_view::npos || last == 0) return {};
  const std::string_view parent = rest.substr(0, last);
  const char separator = rest[last];
  // A drive keeps its separator (C:\), otherwise C: would name the drive's current folder.
  if (parent.ends_with(':')) return std::string(parent) + separator;
  if (separator == '\\' || path.starts_with('/')) return std::string(parent);
  return "/" + std::string(parent);
}

}  // namespace quillmar::db
