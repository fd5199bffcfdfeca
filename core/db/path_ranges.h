#pragma once
// "Paths under a folder F" as the catalogue stores them: the path equals F, or lies in the
// text range F + "/" .. F + "/" + U+10FFFF, or F + "\" .. F + "\" + U+10FFFF, in SQLite's
// binary collation, after trailing separators are removed from F. Range tests instead of
// LIKE, so "%" and "_" in folder names match themselves and nothing else.
#include <string>
#include <string_view>

namespace quillmar::db {

struct FolderPathRange {
  std::string folder;        // F without trailing separators
  std::string slash_low;     // F + "/"
  std::string slash_high;    // F + "/" + U+10FFFF
  std::string backslash_low; // F + "\"
  std::string backslash_high;// F + "\" + U+10FFFF
};

// Every trailing "/" and "\" is removed ("/" itself becomes empty, so its range holds every
// absolute path).
std::string trim_trailing_path_separators(std::string_view folder);

FolderPathRange folder_path_range(std::string_view folder);

// The SQL condition on `column` for the five parameters ?N..?N+4 in FolderPathRange order:
// "(column = ?N OR (column >= ?N+1 AND column < ?N+2) OR (column >= ?N+3 AND column < ?N+4))".
std::string folder_path_range_condition(std::string_view column, int first_parameter);

// The same test in memory, for paths already read from the database.
bool path_in_folder_range(std::string_view path, const FolderPathRange& range);

// The parent folder of a stored path, with '/' and '\' both separators; empty when the
// path has no parent. A drive keeps its separator (C:\kick.wav gives C:\); a relative
// path with '/' gains a leading '/' (Lib/kick.wav gives /Lib). Also the SQL function
// quillmar_parent_directory.
std::string parent_directory_path(std::string_view path);

}  // namespace quillmar::db
