#pragma once
// From what the GUI or the database hands a feature (an asset id or a stored path) to
// the file's current absolute path. A portable asset is found through its locator and
// the resolver, never at its stored path, which is only where it was imported from.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/asset_file_records.h"
#include "core/sqlite/sqlite.h"
#include "core/roots/portable_path_resolver.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::portable_paths {

struct ResolvedAssetPath {
  std::optional<std::string> asset_id;   // absent when no asset matches
  std::string stored_path;               // the reference itself when no asset matches
  std::filesystem::path absolute_path;   // the reference itself when no asset matches
  std::optional<int64_t> file_size;      // as stored
  std::optional<int64_t> file_mtime;     // as stored

  bool operator==(const ResolvedAssetPath&) const = default;
};

// By asset id or stored path (an id match wins).
Result<ResolvedAssetPath> resolve_asset_path(const db::AppDb& db, const PortablePathResolver& resolver,
                                             std::string_view reference);
// `standalone`: by stored path only, on a read-only connection of its own.
Result<ResolvedAssetPath> resolve_asset_path_inner(const db::AppDb& db, const PortablePathResolver& resolver,
                                                   std::string_view reference, bool standalone);
// From the record a look-up by the stored path `trimmed` found (nothing: no asset).
Result<ResolvedAssetPath> resolve_asset_record(const PortablePathResolver& resolver, std::string_view trimmed,
                                               std::optional<db::AssetFileRecord> record);
// By stored path only, on the caller's connection.
Result<ResolvedAssetPath> resolve_asset_path_on_conn(const db::Connection& conn, const PortablePathResolver& resolver,
                                                     std::string_view reference);

}  // namespace quillmar::portable_paths
