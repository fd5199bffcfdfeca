#pragma once
// The query side of the in-memory asset index: which rows satisfy a list request, which
// rows need testing at all, collecting a default-order page, and comparing rows for the
// user sorts that the index serves. The answers equal those of the SQL filters and
// orders, with one exception the index never meets: excluded words are looked for in
// tags, where SQL looks in the search text (such requests go to SQL, memory_index_seam.h).
//
// Rows are named by their position in the index's row list, which holds them in the
// default order (`asset_memory_default_order`, the SQL route's order).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/query/asset_memory_rows.h"
#include "core/query/asset_order.h"
#include "core/query/asset_rows.h"
#include "core/query/filter_clauses.h"

namespace quillmar::db {

// One folder of a scope: the normalised folder text, itself followed by "/", and
// followed by "\". A row lies beneath it when its path starts with either prefix (the
// folder's own path is not beneath it).
struct PreparedAssetMemoryDirectory {
  std::string exact{};
  std::string prefix{};
  std::optional<std::string> alt_prefix{};
  bool operator==(const PreparedAssetMemoryDirectory&) const = default;
};

// A list request turned once into the conditions the index tests. Texts are trimmed and
// a blank text is absent; numbers are kept only when usable (see the SQL filters).
struct PreparedAssetMemoryQuery {
  std::optional<int64_t> sample_rate_min{};
  std::optional<int64_t> sample_rate_max{};
  std::optional<int64_t> channels{};
  std::optional<int64_t> duration_min_ms{};
  std::optional<int64_t> duration_max_ms{};
  // Present and empty when the scope's paths were all blank: nothing matches.
  std::optional<std::set<std::string>> history_paths{};
  std::optional<int64_t> rating_min{};  // capped at 5
  std::optional<int64_t> rating_max{};  // capped at 5
  // The category aliases; when not empty, `category` and `subcategory` are absent.
  std::vector<std::pair<std::string, std::string>> taxonomy_pairs{};
  std::vector<std::string> exclude_keywords{};
  std::vector<PreparedAssetMemoryDirectory> directories{};
  std::vector<PreparedAssetMemoryDirectory> group_directories{};
  std::vector<std::string> required_tags{};
  std::optional<std::string> library{};
  std::optional<std::string> category{};
  std::optional<std::string> subcategory{};
  std::optional<std::string> filetype{};
  std::optional<std::string> mark_color{};  // lower-cased
  std::optional<std::string> artwork_hash{};
  // The page's cursor as given: neither trimmed nor dropped when a text is blank.
  std::optional<AssetQueryCursorDto> cursor{};
  // Matches to skip; used only without a cursor.
  uint64_t offset = 0;
  int64_t limit = DEFAULT_ASSET_PAGE_LIMIT;
  bool marked_only = false;
  bool favorite_only = false;
  bool tagged_only = false;
  bool include_metadata = false;
};

// Row positions by one text of their rows (the id or the path) in an open-addressing
// hash table, to find a row by that text with a few bytes a row instead of a copy of
// every text. Among rows sharing the text the last is found, as a map filled in row
// order would keep it.
class AssetMemoryTextLookup {
 public:
  using Text = std::string_view (AssetMemoryRowView::*)() const;
  explicit AssetMemoryTextLookup(Text text) : text_(text) {}

  // Enters every row of `rows`, hashing their texts on up to `threads` threads.
  void build(const AssetMemoryRows& rows, std::size_t threads);
  // The position of the row with this text in `rows` (the rows it was built from).
  std::optional<std::size_t> find(const AssetMemoryRows& rows, std::string_view key) const;
  // The number of distinct texts.
  std::size_t size() const { return size_; }

  bool operator==(const AssetMemoryTextLookup& other) const { return slots_ == other.slots_; }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  Text text_;
  std::vector<uint32_t> slots_{};  // a power of two of them, at most half used
  std::size_t size_ = 0;
};

// The lookup maps over the index's rows. Every position list is ascending and holds a
// row at most once. Text keys of the library, category, subcategory and file-type maps
// are ASCII lower-cased; the others are exact.
struct AssetMemoryLookupIndex {
  std::vector<std::size_t> favorite_rows{};
  std::vector<std::size_t> marked_rows{};  // rows with a non-empty mark colour
  AssetMemoryTextLookup by_id{&AssetMemoryRowView::id};
  AssetMemoryTextLookup by_path{&AssetMemoryRowView::path};
  // Every ancestor folder of a row's path (parent_directory_path applied repeatedly).
  std::map<std::string, std::vector<std::size_t>> by_directory{};
  std::map<std::string, std::vector<std::size_t>> by_tag{};
  std::map<std::string, std::vector<std::size_t>> by_library{};
  std::map<std::string, std::vector<std::size_t>> by_category{};
  std::map<std::string, std::vector<std::size_t>> by_subcategory{};
  std::map<std::string, std::vector<std::size_t>> by_filetype{};
  std::map<std::string, std::vector<std::size_t>> by_mark_color{};    // non-empty colours, lower-cased
  std::map<std::string, std::vector<std::size_t>> by_artwork_hash{};  // non-empty hashes
};

// Prepares a list request for the index (the quick filter is absent for plain lists).
// The category aliases come from `ucs::category_filter_aliases`, or from `aliases`.
PreparedAssetMemoryQuery prepare_asset_memory_query(const std::optional<AssetFilterDto>& filter,
                                                    const AdvancedAssetFilterDto& advanced,
                                                    const AssetQueryScopeDto& scope, const AssetQueryPageDto& page);
PreparedAssetMemoryQuery prepare_asset_memory_query(const std::optional<AssetFilterDto>& filter,
                                                    const AdvancedAssetFilterDto& advanced,
                                                    const AssetQueryScopeDto& scope, const AssetQueryPageDto& page,
                                                    const CategoryAliasLookup& aliases);

// A duration bound in seconds as whole milliseconds, rounded up (minimum) or down
// (maximum) so the bound stays inside the range asked for; nothing for a negative or
// non-finite value. Clamped to 0..2^63-1.
std::optional<int64_t> duration_min_ms_from_seconds(std::optional<double> seconds);
std::optional<int64_t> duration_max_ms_from_seconds(std::optional<double> seconds);

// The prepared folders of a scope list: each entry through normalize_watch_path, empty
// results dropped.
std::vector<PreparedAssetMemoryDirectory> prepare_asset_memory_directories(
    const std::optional<std::vector<std::string>>& directories);

// Whether the row satisfies every condition of the query.
bool asset_memory_row_matches(AssetMemoryRowView row, const PreparedAssetMemoryQuery& query);
bool asset_memory_row_matches(const AssetMemoryRow& row, const PreparedAssetMemoryQuery& query);

// Positions of the rows at or beneath any of the folders, ascending, without duplicates.
std::vector<std::size_t> asset_memory_directory_candidates(const AssetMemoryRows& rows,
                                                           const AssetMemoryLookupIndex& lookup,
                                                           const std::vector<PreparedAssetMemoryDirectory>& directories);

// The rows worth testing: the shortest position list that the query's narrowing
// conditions give (a later list wins only when strictly shorter); an empty list as soon
// as a condition's key is missing from its map; nothing when no condition gives a list
// (every row is then to be tested). Every candidate must still pass the row match.
std::optional<std::vector<std::size_t>> asset_memory_candidate_indices(const AssetMemoryRows& rows,
                                                                       const AssetMemoryLookupIndex& lookup,
                                                                       const PreparedAssetMemoryQuery& query);

// One step of a default-order page, called for rows in index order: a matching row is
// skipped while `skipped` is below the offset (no cursor), or unless it comes after the
// cursor; otherwise its record (with the row's metadata fields when the query asks for
// them) is appended to `out`. True when `out` then holds at least `stop_count` rows.
bool collect_asset_memory_row(AssetMemoryRowView row, const PreparedAssetMemoryQuery& query, uint64_t& skipped,
                              std::vector<AssetRowDto>& out, std::size_t stop_count);
bool collect_asset_memory_row(const AssetMemoryRow& row, const PreparedAssetMemoryQuery& query, uint64_t& skipped,
                              std::vector<AssetRowDto>& out, std::size_t stop_count);

// The default order, the same as the SQL route's: imported_at descending by bytes, then
// filename and then path ascending by SQLite's NOCASE, then the id by bytes.
std::weak_ordering asset_memory_default_order(const AssetRowDto& a, const AssetRowDto& b);
std::weak_ordering asset_memory_default_order(AssetMemoryRowView a, AssetMemoryRowView b);

// Eight bytes of `text` from `offset` as a number that orders as the bytes do (bytes past
// the end count as zero; with `fold`, ASCII letters as lower case, as NOCASE compares).
// Texts whose keys differ are ordered by their keys; equal keys say nothing.
uint64_t asset_memory_text_key(std::string_view text, std::size_t offset = 0, bool fold = false);

// What sorts rows in the default order mostly without reading their texts again: the
// first 24 bytes of imported_at and its length, the first eight bytes of the filename
// (case folded), and the row's position (which `asset_memory_default_compare` leaves to
// the caller: ties broken by it keep a sort stable).
struct AssetMemoryDefaultKey {
  static constexpr std::size_t kImportedWords = 3;
  uint64_t imported[kImportedWords] = {};
  uint64_t filename = 0;
  uint32_t imported_size = 0;
  uint32_t position = 0;
};
AssetMemoryDefaultKey asset_memory_default_key(AssetMemoryRowView row);
// `asset_memory_default_order` of row `a` of `rows_a` and row `b` of `rows_b`, mostly
// from their keys alone.
std::weak_ordering asset_memory_default_compare(const AssetMemoryRows& rows_a, const AssetMemoryDefaultKey& a,
                                 const AssetMemoryRows& rows_b, const AssetMemoryDefaultKey& b);

// The order of two rows under a user sort that the index serves. The key is matched byte
// for byte; `descending` reverses the primary comparison only. "Filename"/"FilePath"
// compare naturally and break ties by the other name; every other key breaks ties by
// filename and then path (ASCII case folded), ascending. An unknown key compares the
// value of the first metadata field named by the sort's `kv` (or its key), ASCII case
// ignored, an absent field counting as empty text.
std::weak_ordering compare_assets_by_user_sort(const AssetRowDto& a, const std::vector<AssetMetadataFieldDto>& a_fields,
                                               const AssetRowDto& b, const std::vector<AssetMetadataFieldDto>& b_fields,
                                               const AssetQuerySortDto& sort, bool descending);
std::weak_ordering compare_assets_by_user_sort(AssetMemoryRowView a, AssetMemoryRowView b, const AssetQuerySortDto& sort,
                                               bool descending);

}  // namespace quillmar::db
