#pragma once
// The stored identity of one asset file (its id, stored path, portable locator and stored
// size and time), looked up by asset id or by stored path. Used to find an asset's file
// on disk now.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/sqlite/sqlite.h"
#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

struct AssetFileRecord {
  std::string id;
  std::string path;  // the stored path
  // Present only for a complete version-1 locator.
  std::optional<portable_paths::PortableLocator> locator;
  std::optional<int64_t> file_size;
  std::optional<int64_t> file_mtime;
  std::optional<int64_t> file_mtime_ns;

  bool operator==(const AssetFileRecord&) const = default;
};

// The asset whose id is `reference`, else the asset whose stored path is it (`path_only`:
// only the path is compared). Nothing when no asset matches. Rows with a locator version
// other than 1 or only part of a locator are errors.
Result<std::optional<AssetFileRecord>> asset_file_record_query(const Connection& conn, std::string_view reference,
                                                               bool path_only);

// Look-ups by stored path (`path_only`) with one statement prepared once, for a batch of
// paths on one connection; the connection outlives it.
class AssetFileRecordsByPath {
 public:
  static Result<AssetFileRecordsByPath> prepare(const Connection& conn);
  Result<std::optional<AssetFileRecord>> find(std::string_view path);

 private:
  explicit AssetFileRecordsByPath(Statement stmt) : stmt_(std::move(stmt)) {}
  Statement stmt_;
};

// The same for the open library, with the reference trimmed ("asset reference is empty"
// when nothing is left). Not `standalone`: by id or path, on the cached detail read
// connection. `standalone`: by path only, on a read-only connection of its own, so the
// caller never waits behind another read. An in-memory library is read on the write
// connection under the database lock.
Result<std::optional<AssetFileRecord>> asset_file_record_with(const AppDb& db, std::string_view reference,
                                                              bool standalone);

// The read-only connection of a standalone look-up, opened once for a batch of them;
// nothing for an in-memory library, which is read on the write connection instead.
Result<std::optional<Connection>> open_standalone_lookup_connection(const AppDb& db, std::string_view label);

}  // namespace quillmar::db
