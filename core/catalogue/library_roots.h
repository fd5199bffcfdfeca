#pragma once
// Library roots and the storage volumes they lie on. A portable root lies on a volume
// that carries a volume marker, so its files can be found again when the volume is
// mounted elsewhere; a local root has no volume. Also: giving older asset rows their
// portable locator once their root is known, and the folders that hold visible assets.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/catalogue/asset_batch.h"  // PortableLocator
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One row of `library_roots`.
struct LibraryRootRecord {
  std::string root_uuid;
  std::optional<std::string> volume_uuid;  // absent for a local root
  std::string display_name;
  std::string base_relative_path;
  std::string base_relative_path_key;
  std::string portability;  // "portable" or "local"

  bool operator==(const LibraryRootRecord&) const = default;
};

// A root the import-root preparation asks to register.
struct LibraryRootRegistration {
  std::string root_uuid;
  std::string display_name;
  std::string base_relative_path;
  std::string base_relative_path_key;
  std::string portability;
  std::optional<std::string> volume_uuid;  // present for a portable root
  // Used only with a volume.
  std::string volume_display_name;
  int64_t marker_version = 1;
};

// Reads columns 0 to 5 (root_uuid, volume_uuid, display_name, base_relative_path,
// base_relative_path_key, portability); a column of the wrong type is an error.
Result<LibraryRootRecord> library_root_record_from_row(const Statement& row);

// Stores the root (and refreshes its volume) unless the database already holds it: a
// local root by its uuid, a portable root by its volume folder, whatever uuid the stored
// one has. Returns the record the database holds afterwards.
Result<LibraryRootRecord> register_library_root(const AppDb& db, const LibraryRootRegistration& registration);

// Every root, by display name (ASCII case ignored), then uuid.
Result<std::vector<LibraryRootRecord>> list_library_roots(const AppDb& db);

// Gives each listed asset (by id) its portable locator when it is visible and has none
// yet. Returns (updated, skipped); an item whose update fails is logged and skipped.
Result<std::pair<uint64_t, uint64_t>> assign_legacy_asset_locators(
    const AppDb& db, const std::vector<std::pair<std::string, portable_paths::PortableLocator>>& items);

// The distinct watch-root folders of all visible assets, in byte order.
Result<std::vector<std::string>> list_active_asset_root_paths(const AppDb& db);

}  // namespace quillmar::db
