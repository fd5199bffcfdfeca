#pragma once
// The characters of the library's own names (every asset's file name and the folders of its
// path), so the window can bake them into its font atlas once the library is open instead
// of on the first frame that draws them.
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;

// Every character outside ASCII in the assets' paths and file names, ascending, each once.
Result<std::vector<char32_t>> asset_name_characters(const AppDb& db);

}  // namespace quillmar::db
