#pragma once
// Keeps the catalogue in line after the user renamed an asset's file from within the
// program. The caller renames the file first and moves it back when these fail; so every
// failure leaves the catalogue exactly as it was.
#include <optional>
#include <string>
#include <string_view>

#include "core/catalogue/asset_batch.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// The final component of `path` as a file name: trailing "/" and "." components are
// looked past; nothing for a path that ends in "..", has no component (the root, empty)
// or whose final component is not UTF-8.
std::optional<std::string> final_path_component(std::string_view path);

// A local asset (its stored path is the file's path): the row found by `old_path`
// (soft-deleted or not) takes the new path and file name, the metadata backups move
// with it, then the cached waveforms follow. A waveform cache failure is only logged:
// the rename has succeeded by then.
Result<void> sync_asset_path_after_rename(const AppDb& db, std::string_view old_path, std::string_view new_path);

// A portable asset, found by id or stored path: its file name and locator columns take
// the new location (locator version 1); the stored path, and with it the backups and
// waveforms, stay.
Result<void> sync_portable_asset_after_rename(const AppDb& db, std::string_view asset_reference,
                                              const PortableLocator& locator, std::string_view new_filename);

// The file name of the visible asset stored under `path` (empty when NULL); nothing
// when no visible row has that path. Reads on the write connection.
Result<std::optional<std::string>> asset_filename_for_path(const AppDb& db, std::string_view path);

}  // namespace quillmar::db
