#pragma once
// The characters of the library's own names (the folders and the file name of every
// asset's path), so the window can bake them into its font atlas once the library is open instead
// of on the first frame that draws them.
#include <vector>

#include "core/base/result.h"

namespace quillmar::db {
class AppDb;

// Every character outside ASCII in the assets' paths, ascending, each once.
Result<std::vector<char32_t>> asset_name_characters(const AppDb& db);

}  // namespace quillmar::db
