/*
 * Turns an asset reference into an absolute path in two steps: a look-up fetches the matching
 * asset row, then the row becomes a path, through the resolver when it carries a locator. The
 * entry points that take a reference differ only in the look-up they pass to the shared template.
 * resolve_asset_record holds the second step alone, for a caller that already has its record.
 */
#include "core/base/text.h"
#include "core/roots/asset_paths.h"

#include <utility>

#include "core/catalogue/asset_file_records.h"

namespace quillmar::portable_paths {
namespace {

// The asset row is read completely before the resolver is asked: the database's locks
// and the resolver's are never held together.
template <typename Lookup>
Result<ResolvedAssetPath> resolve_with(const PortablePathResolver& resolver, std::string_view reference,
                                       Lookup&& lookup) {
  // The look-up and the no-match fallback both see the trimmed text. A reference of white space
  // only is refused before the database is asked.
  const std::string trimmed(text::trim_unicode_white_space(reference));
  if (trimmed.empty()) return err("素材路径不能为空");
  Result<std::optional<db::AssetFileRecord>> record = lookup(trimmed);
  if (!record) return err(record.error());
  return resolve_asset_record(resolver, trimmed, std::move(*record));
}

}  // namespace

Result<ResolvedAssetPath> resolve_asset_record(const PortablePathResolver& resolver, std::string_view trimmed,
                                               std::optional<db::AssetFileRecord> record) {
  // No match is a success, not an error: the reference itself becomes the path, and nothing here
  // checks that such a file exists.
  if (!record) {
    return ResolvedAssetPath{.asset_id = std::nullopt,
                             .stored_path = std::string(trimmed),
                             .absolute_path = std::filesystem::path(trimmed),
                             .file_size = std::nullopt,
                             .file_mtime = std::nullopt};
  }
  db::AssetFileRecord& asset = *record;
  std::filesystem::path absolute_path(asset.path);
  // Without a locator the stored path stands. A locator that fails to resolve ends in its error,
  // with no fallback to the stored path.
  if (asset.locator) {
    auto resolved = resolver.resolve(*asset.locator);
    if (!resolved) return err(resolved.error());
    absolute_path = std::move(*resolved);
  }
  // absolute_path was built as its own copy, so moving asset.path out cannot empty it.
  return ResolvedAssetPath{.asset_id = std::move(asset.id),
                           .stored_path = std::move(asset.path),
                           .absolute_path = std::move(absolute_path),
                           .file_size = asset.file_size,
                           .file_mtime = asset.file_mtime};
}

Result<ResolvedAssetPath> resolve_asset_path(const db::AppDb& db, const PortablePathResolver& resolver,
                                             std::string_view reference) {
  return resolve_asset_path_inner(db, resolver, reference, false);
}

Result<ResolvedAssetPath> resolve_asset_path_inner(const db::AppDb& db, const PortablePathResolver& resolver,
                                                   std::string_view reference, bool standalone) {
  return resolve_with(resolver, reference, [&](const std::string& trimmed) {
    return db::asset_file_record_with(db, trimmed, standalone);
  });
}

Result<ResolvedAssetPath> resolve_asset_path_on_conn(const db::Connection& conn, const PortablePathResolver& resolver,
                                                     std::string_view reference) {
  return resolve_with(resolver, reference, [&](const std::string& trimmed) {
    return db::asset_file_record_query(conn, trimmed, true);
  });
}

}  // namespace quillmar::portable_paths
