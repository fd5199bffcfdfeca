/*
 * Writes an asset's tag list and its per-tag rows together, counts tags for display, and converts
 * those counts to and from JSON. Setting one asset's list stores the text and syncs the rows
 * directly; delete and rename both fill a TagRewrite and share one library-wide pass that reads
 * candidates, rebuilds each list in memory and writes back those that held the tag. Both write
 * paths run under BEGIN IMMEDIATE and commit before the in-memory index is invalidated and its
 * rebuild scheduled. The JSON functions touch no database and report bad input through Result.
 */
#include "core/base/json_kind.h"
#include "core/db/app_db.h"
#include "core/base/text.h"
#include "core/annotations/asset_tags.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <utility>

#include "core/catalogue/asset_batch.h"
#include "core/db/asset_tag_sync.h"

namespace quillmar::db {
namespace {

constexpr std::string_view kAssetNotFound = "未找到素材";
constexpr std::string_view kClearSql = "DELETE FROM asset_tags WHERE asset_id = ?1";
// OR IGNORE lets a list name a tag twice: renaming b to a turns "a,b" into "a,a", and a second row
// that breaks a uniqueness constraint is skipped instead of failing the whole rewrite.
constexpr std::string_view kInsertSql = "INSERT OR IGNORE INTO asset_tags (asset_id, tag) VALUES (?1, ?2)";


// What a library-wide rewrite does with each occurrence of the target tag.
struct TagRewrite {
  std::string_view operation;  // "delete" or "rename", as the error texts name it
  std::string_view reason;     // the index rebuild reason
  std::string_view update_error;
  // Trimmed and non-empty, as both callers ensure. Like the other members it is a view, so the
  // caller's text must outlive the rewrite.
  std::string_view target;
  std::optional<std::string_view> replacement;  // none: the tag is dropped
};

// An owned copy of one row, still valid once the SELECT statement is gone. The id addresses the
// asset in the UPDATE, while local_id is the key of its tag rows.
struct TagCandidate {
  std::string id;
  int64_t local_id = 0;
  std::string super_tag;
};

// The candidate's list with every occurrence of the target dropped or replaced and the
// other tags trimmed; none when the target does not occur.
std::optional<std::string> rewrite_tag_list(std::string_view list, const TagRewrite& rewrite) {
  std::string rebuilt;
  bool matched = false;
  bool first = true;
  (void)for_each_tag(list, [&](std::string_view tag) -> Result<void> {
    // With target "kick", the list "kick, snare ,kick" becomes "snare" on delete and
    // "hat,snare,hat" on rename to "hat". Case counts, so "Kick" would stay untouched.
    if (tag == rewrite.target) {
      matched = true;
      if (!rewrite.replacement) return ok();
      tag = *rewrite.replacement;
    }
    // The comma depends on what has been kept so far, not on the position in the old list; a
    // dropped first tag therefore leaves no leading comma.
    if (!first) rebuilt += ',';
    rebuilt += tag;
    first = false;
    return ok();
  });
  // None and an empty text mean different things here. Deleting "kick" from "kick" returns "",
  // which must still be written; none tells the caller to skip the asset.
  if (!matched) return std::nullopt;
  return rebuilt;
}

// Loads every non-empty list, whether or not it holds the target, because the match needs the
// trimmed pieces and is made later in rewrite_tag_list. Assets without a local id are left out,
// since tag rows are keyed by it.
Result<std::vector<TagCandidate>> read_tag_candidates(const Connection& conn, const TagRewrite& rewrite) {
  auto stmt = conn.prepare(
      "SELECT id, local_id, IFNULL(super_tag, '') FROM assets "
      "WHERE local_id IS NOT NULL AND IFNULL(super_tag, '') != ''");
  if (!stmt) return err(fmt::format("failed to prepare tag {} query: {}", rewrite.operation, stmt.error()));
  std::vector<TagCandidate> candidates;
  // The flag only selects the error text: a failure on the first step is reported as a failed
  // query, a later one as a failed row.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err(first ? fmt::format("failed to query tag {} rows: {}", rewrite.operation, row.error())
                       : fmt::format("failed to map tag {} row: {}", rewrite.operation, row.error()));
    }
    if (!*row) break;
    candidates.push_back({stmt->column_text(0), stmt->column_i64(1), stmt->column_text(2)});
  }
  return candidates;
}

// Rewrites every list holding the target in one transaction under the database lock.
// The candidates are read completely before the first UPDATE.
Result<uint64_t> rewrite_tag_everywhere(const AppDb& db, const TagRewrite& rewrite) {
  return db.with_connection([&](const Connection& conn) -> Result<uint64_t> {
    // Declared outside the inner block because it is returned after the transaction object has
    // gone out of scope.
    uint64_t changed = 0;
    {
      // Takes the write lock before the candidates are read, so no other connection can change a
      // list between that read and its UPDATE, which would overwrite the change with a rebuilt old
      // list.
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      if (!tx) return err(fmt::format("failed to begin tag {} transaction: {}", rewrite.operation, tx.error()));
      auto candidates = read_tag_candidates(conn, rewrite);
      if (!candidates) return err(candidates.error());

      // NULLIF turns a list that lost its last tag into NULL. The three statements from here on
      // are prepared once and reused for every candidate.
      auto update = conn.prepare("UPDATE assets SET super_tag = NULLIF(?1, ''), updated_at = datetime('now') WHERE id = ?2");
      if (!update) return err(fmt::format("failed to prepare tag {} update: {}", rewrite.operation, update.error()));
      auto clear = conn.prepare(kClearSql);
      if (!clear) return err(fmt::format("failed to prepare asset tag delete: {}", clear.error()));
      auto insert = conn.prepare(kInsertSql);
      if (!insert) return err(fmt::format("failed to prepare asset tag insert: {}", insert.error()));

      for (const TagCandidate& candidate : *candidates) {
        const auto rebuilt = rewrite_tag_list(candidate.super_tag, rewrite);
        // A list without the tag stays as it is, even when it is not in normalised form.
        if (!rebuilt) continue;
        if (auto done = update->run_with(*rebuilt, candidate.id); !done) {
          return err(fmt::format("{}: {}", rewrite.update_error, done.error()));
        }
        // Must receive the same rebuilt text as the UPDATE above, otherwise the tag rows would
        // describe a different list. An error returns before the commit, giving up the assets
        // already handled too.
        if (auto synced = sync_asset_tags_with_statements(*clear, *insert, candidate.local_id, *rebuilt); !synced) {
          return err(synced.error());
        }
        // Counts assets, not occurrences: deleting "a" from "a,b,a" adds 1.
        ++changed;
      }
      // The index is invalidated only after this succeeds. Done earlier, a rebuild could read the
      // old lists and keep them.
      if (auto committed = tx->commit(); !committed) {
        return err(fmt::format("failed to commit tag {} transaction: {}", rewrite.operation, committed.error()));
      }
    }
    // Also after a rewrite that changed nothing: the caller asked for a library-wide change.
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm(rewrite.reason);
    return changed;
  });
}

// Checks kinds by hand so that a wrong type becomes an error text instead of a library exception.
// The tag is checked before the count, and other keys are ignored.
Result<AssetTagDto> asset_tag_from_json(const nlohmann::json& value) {
  if (!value.is_object()) return err(fmt::format("invalid type: {}, expected struct AssetTagDto", text::json_kind(value)));
  AssetTagDto dto;
  const auto tag = value.find("tag");
  if (tag == value.end()) return err("missing field `tag`");
  if (!tag->is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(*tag)));
  dto.tag = tag->get<std::string>();
  const auto count = value.find("asset_count");
  if (count == value.end()) return err("missing field `asset_count`");
  // The parser stores non-negative integers as unsigned and negative ones as signed, so -1 takes
  // this branch and 7 the next. 9223372036854775808 is one above the int64_t maximum and ends in
  // the error, as does 5.0, which is a floating-point value.
  if (count->is_number_integer() && !count->is_number_unsigned()) {
    dto.asset_count = count->get<int64_t>();
  } else if (count->is_number_unsigned() && count->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    dto.asset_count = static_cast<int64_t>(count->get<uint64_t>());
  } else {
    return err(fmt::format("invalid type: {}, expected i64", text::json_kind(*count)));
  }
  return dto;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const AssetTagDto& dto) {
  // The ordered type keeps insertion order, so "tag" is written before "asset_count".
  out = nlohmann::ordered_json::object();
  out["tag"] = dto.tag;
  out["asset_count"] = dto.asset_count;
}

std::string asset_tags_to_json(const std::vector<AssetTagDto>& tags) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& tag : tags) list.push_back(tag);
  // A stored tag that is not valid UTF-8 must not throw; it is replaced.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::vector<AssetTagDto>> asset_tags_from_json(std::string_view text) {
  // The last argument turns exceptions off; malformed text then yields a discarded value, which
  // the next line tests.
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return err("invalid JSON");
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(value)));
  std::vector<AssetTagDto> tags;
  // The first bad entry fails the whole call, so a caller never gets a partial list. An empty
  // array gives an empty vector.
  for (const auto& item : value) {
    auto tag = asset_tag_from_json(item);
    if (!tag) return err(tag.error());
    tags.push_back(std::move(*tag));
  }
  return tags;
}


Result<void> set_asset_supertags(const AppDb& db, std::string_view path, std::string_view tag_list) {
  return db.with_connection([&](const Connection& conn) -> Result<void> {
    {
      // One transaction, so a failed sync never leaves a stored list without its rows.
      auto tx = Transaction::begin(conn, "BEGIN IMMEDIATE");
      if (!tx) return err(fmt::format("failed to begin super tags transaction: {}", tx.error()));
      // No NULLIF here, unlike the library-wide rewrite: an empty list is stored as empty text.
      // read_tag_candidates treats both forms alike through IFNULL.
      auto update = conn.prepare("UPDATE assets SET super_tag = ?1, updated_at = datetime('now') WHERE path = ?2");
      if (!update) return err(fmt::format("failed to update super tags: {}", update.error()));
      if (auto done = update->run_with(tag_list, path); !done) {
        return err(fmt::format("failed to update super tags: {}", done.error()));
      }
      // Has to be read straight after the UPDATE, before another write replaces the count. SQLite
      // counts matched rows even if the value stays the same, so 0 means that no asset has this
      // path.
      if (conn.changes() == 0) return err(std::string(kAssetNotFound));
      auto local_id = asset_local_id_for_path_if_exists(conn, path);
      if (!local_id) return err(local_id.error());
      // Without a local id there is no key for the tag rows, so the call fails before the commit
      // rather than keeping a list that has none.
      if (!*local_id) return err(std::string(kAssetNotFound));
      if (auto synced = sync_asset_tags(conn, **local_id, tag_list); !synced) return synced;
      if (auto committed = tx->commit(); !committed) {
        return err(fmt::format("failed to commit super tags transaction: {}", committed.error()));
      }
    }
    // Reached only after the commit, so a rebuild finds the new list.
    db.invalidate_asset_memory_index();
    db.schedule_asset_memory_index_prewarm("set_asset_supertags");
    return ok();
  });
}

Result<std::vector<AssetTagDto>> list_asset_tags(const AppDb& db) {
  using Tags = Result<std::vector<AssetTagDto>>;
  return db.with_unmapped_read_connection("list_asset_tags", [](const Connection& conn) -> Tags {
    auto stmt = conn.prepare(
        // From the tags to their assets through the visible local-id index: the planner
        // would otherwise walk every asset row (the whole library file) to find the few
        // tagged ones.
        "SELECT asset_tags.tag, COUNT(*) FROM asset_tags "
        "CROSS JOIN assets INDEXED BY idx_assets_visible_local_id ON assets.local_id = asset_tags.asset_id "
        "WHERE assets.deleted_at IS NULL AND assets.parse_status != 'placeholder' "
        "GROUP BY asset_tags.tag "
        "ORDER BY COUNT(*) DESC, asset_tags.tag COLLATE NOCASE ASC");
    // A missing idx_assets_visible_local_id also ends here: INDEXED BY makes SQLite refuse the
    // statement instead of choosing another plan.
    if (!stmt) return err(fmt::format("failed to prepare asset tags query: {}", stmt.error()));
    std::vector<AssetTagDto> tags;
    for (bool first = true;; first = false) {
      auto row = stmt->step();
      if (!row) {
        return err(first ? fmt::format("failed to query asset tags: {}", row.error())
                         : fmt::format("failed to map asset tag: {}", row.error()));
      }
      if (!*row) break;
      tags.push_back({stmt->column_text(0), stmt->column_i64(1)});
    }
    return tags;
  });
}

Result<uint64_t> delete_asset_tag(const AppDb& db, std::string_view tag) {
  // Stored lists are compared by trimmed pieces, so " kick " has to become "kick" to match.
  const std::string_view target = text::trim_unicode_white_space(tag);
  // Empty pieces are dropped when a list is cut, so an empty target could never match; it is
  // refused before the database is locked.
  if (target.empty()) return err("tag cannot be empty");
  return rewrite_tag_everywhere(db, TagRewrite{.operation = "delete",
                                               .reason = "delete_asset_tag",
                                               .update_error = "failed to update deleted tag",
                                               .target = target,
                                               .replacement = std::nullopt});
}

Result<uint64_t> rename_asset_tag(const AppDb& db, std::string_view old_tag, std::string_view new_tag) {
  const std::string_view target = text::trim_unicode_white_space(old_tag);
  const std::string_view replacement = text::trim_unicode_white_space(new_tag);
  if (target.empty() || replacement.empty()) return err("tag cannot be empty");
  // Compared after trimming, so "kick " to "kick" also returns 0. This skips the index rebuild
  // that a rewrite without matches would still trigger.
  if (target == replacement) return uint64_t{0};
  return rewrite_tag_everywhere(db, TagRewrite{.operation = "rename",
                                               .reason = "rename_asset_tag",
                                               .update_error = "failed to update renamed tag",
                                               .target = target,
                                               .replacement = replacement});
}

}  // namespace quillmar::db
