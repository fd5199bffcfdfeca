#pragma once
// Small reads about where asset files are: the stored path behind a portable locator,
// the paths of every visible asset, and the distinct cover images of the assets a search
// would show (the artwork browser). The file record of one asset lives in
// asset_file_records.h, the stored file name of a path in asset_rename.h.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/filter_clauses.h"
#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One distinct artwork among the matching assets.
struct UniqueArtworkDto {
  std::string hash{};                       // artwork_cache.hash
  std::optional<std::string> library{};     // smallest library of its assets, trimmed; absent when empty
  std::optional<int64_t> channels{};        // smallest channel count of its assets
  int64_t asset_count = 0;                  // matching assets that use it
  std::string sample_path{};                // smallest stored path of its assets
  std::optional<std::string> folder_name{};  // name of the folder holding sample_path
  bool operator==(const UniqueArtworkDto&) const = default;
};

// The stored path of an asset (soft-deleted ones included) with the locator's root uuid
// and relative path key, or nothing. Reads the cached read connection.
Result<std::optional<std::string>> stored_path_for_locator(const AppDb& db,
                                                           const portable_paths::PortableLocator& locator);

// The stored paths of all visible assets, in no particular order. Reads on a connection
// of its own.
Result<std::vector<std::string>> asset_paths_all(const AppDb& db);

// The artworks (non-empty hash and data) of the visible assets matching the text and
// filters, with the scope's artwork restriction ignored; ordered by folder name of the
// sample path (full Unicode lower case, bytewise; none counts as ""), then by hash. A
// text that gives neither a full-text expression nor a LIKE pattern gives an empty list.
Result<std::vector<UniqueArtworkDto>> list_unique_artworks_for_query(
    const AppDb& db, std::string_view text, const std::optional<std::string>& library,
    const std::optional<std::string>& category, const std::optional<std::string>& subcategory,
    const AdvancedAssetFilterDto& advanced, AssetQueryScopeDto scope);

}  // namespace quillmar::db
