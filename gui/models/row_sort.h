#pragma once
// The order of list rows sorted in memory (the list of a similarity search, which the
// query engine cannot re-sort): a comparison for a column key and a direction, applied
// with a stable sort.
#include <compare>
#include <string_view>
#include <vector>

namespace quillmar::db {
struct AssetRowDto;
}

namespace quillmar::app {

// "Rating", "Duration", "Channels", "Filename", "FilePath", "Tag" and "MarkColor" have
// rules of their own (keys compared exactly); other keys compare the lower-cased cell
// texts. Rows without a value come first ascending and last descending.
std::weak_ordering compare_list_rows(const db::AssetRowDto& a, const db::AssetRowDto& b, std::string_view key,
                                     bool ascending);

// Stable: rows that compare equal keep their order.
void sort_list_rows(std::vector<db::AssetRowDto>& rows, std::string_view key, bool ascending);

}  // namespace quillmar::app
