#pragma once
// Tags (super-tags) of assets. The user's list lives in `assets.super_tag`, which the
// full-text index and the list rows read; a normalised copy, one `asset_tags` row per
// tag keyed by the asset's local id, lets tags be counted, filtered, renamed and
// removed across the library.
//
// List syntax: the text is cut at every ASCII comma only, each piece trimmed of Unicode
// white space, empty pieces dropped; tags compare byte for byte. A normalised list is
// the tags joined with "," and no spaces.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/asset_tag_sync.h"
#include "core/sqlite/sqlite.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::db {

// One entry of the tag overview: a tag as stored and how many visible assets carry it.
struct AssetTagDto {
  std::string tag;
  int64_t asset_count = 0;
  bool operator==(const AssetTagDto&) const = default;
};

// JSON keys "tag" and "asset_count" (the GUI keeps the overview in its sidebar snapshot).
void to_json(nlohmann::ordered_json& out, const AssetTagDto& dto);
std::string asset_tags_to_json(const std::vector<AssetTagDto>& tags);
// Reads what `asset_tags_to_json` wrote. An entry that is not an object fails with
// "invalid type: <kind>, expected struct AssetTagDto"; a missing key with
// "missing field `<key>`".
Result<std::vector<AssetTagDto>> asset_tags_from_json(std::string_view text);


// Stores `tag_list` exactly as given as the tag list of the asset stored under `path`
// and re-syncs its tag rows, in one transaction: the text and the rows never disagree.
// An unknown path fails with "未找到素材".
Result<void> set_asset_supertags(const AppDb& db, std::string_view path, std::string_view tag_list);

// Every tag of a visible asset with its asset count, most used first, equal counts by
// tag without regard to ASCII case; case variants are separate entries.
Result<std::vector<AssetTagDto>> list_asset_tags(const AppDb& db);

// Removes `tag` (trimmed) from every asset's list, trash and placeholders included, in
// one transaction; returns how many assets changed. A list left empty becomes NULL.
Result<uint64_t> delete_asset_tag(const AppDb& db, std::string_view tag);

// Replaces `old_tag` by `new_tag` (both trimmed) in every asset's list, trash and
// placeholders included, in one transaction; returns how many assets changed. Equal
// tags give 0 without touching the database.
Result<uint64_t> rename_asset_tag(const AppDb& db, std::string_view old_tag, std::string_view new_tag);

}  // namespace quillmar::db
