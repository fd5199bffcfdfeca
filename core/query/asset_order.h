#pragma once
// Orders of list and search pages and their paging. The default order (newest import
// first, then file name, then path) pages with a keyset cursor taken from the last row of
// a page; every other order pages with LIMIT and OFFSET.
//
// Sort keys never reach SQL as text: each key of the results list maps to a fixed column
// expression, and any other key sorts by the extra metadata field of that name, whose
// name is a bound parameter. Cursor values are bound parameters too.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/asset_rows.h"

namespace quillmar::db {

// The keyset position after which the next default-order page starts: the texts of the
// last row of the previous page. Every order ends on the asset id, so with `id` the
// position is exact even between rows whose names differ only in letter case; a cursor
// without one skips every row equal to it in the three texts. The SQL route and the
// in-memory index share this order, so a cursor of either serves both.
struct AssetQueryCursorDto {
  std::string imported_at{};
  std::string filename{};
  std::string path{};
  std::string id{};
  bool operator==(const AssetQueryCursorDto&) const = default;
};

// A requested order: the results list's column key (any other key names an extra
// metadata field), the direction text, and the metadata field to sort by when given.
struct AssetQuerySortDto {
  std::string key{};
  std::string direction{};
  std::optional<std::string> kv{};
  bool operator==(const AssetQuerySortDto&) const = default;
};

struct AssetQueryPageDto {
  std::optional<int64_t> limit{};
  std::optional<int64_t> offset{};
  std::optional<AssetQueryCursorDto> cursor{};
  std::optional<AssetQuerySortDto> sort{};
  bool include_metadata_fields = false;
  bool operator==(const AssetQueryPageDto&) const = default;
};

inline constexpr int64_t DEFAULT_ASSET_PAGE_LIMIT = 500;
inline constexpr int64_t MAX_ASSET_PAGE_LIMIT = 2000;

// The default ORDER BY text.
inline constexpr std::string_view DEFAULT_ASSET_ORDER_BY =
    "ORDER BY imported_at DESC, filename COLLATE NOCASE ASC, path COLLATE NOCASE ASC, assets.id ASC";
// The marker in a metadata sort's join text where the sort value's placeholder goes.
inline constexpr std::string_view SORT_KV_PARAM = "?<SORT_KV_PARAM>";

// ORDER BY text, optional join text (with SORT_KV_PARAM) and optional value to bind.
struct AssetOrderBy {
  std::string order_by{};
  std::optional<std::string> join{};
  std::optional<std::string> sort_value{};
  bool operator==(const AssetOrderBy&) const = default;
};

// Whether the key, trimmed of Unicode white space, is empty or equals "default",
// "artwork" or "waveform" ignoring ASCII case.
bool is_default_asset_sort(std::string_view key);
// Whether a sort is the default order: absent, or its key is a default key.
bool is_default_asset_sort(const std::optional<AssetQuerySortDto>& sort);
// Whether a partial index over the visible rows serves the sort's order well enough to
// reach an unfiltered first page by walking it: the default order (idx_assets_visible_sort)
// and the column keys Duration, Imported, ImportedAt, Artist, Publisher, FXName and
// FileSize (their idx_assets_filter_*_sort indexes). Low-cardinality columns (rating,
// channels, mark colour ...) are left out: their first run of equal values is most of
// the library, which the walk would read in index order before sorting it anyway.
bool asset_sort_reads_visible_index(const std::optional<AssetQuerySortDto>& sort);
// Descending exactly when the text is "desc" ignoring ASCII case (no trimming).
bool is_descending_asset_sort(std::string_view direction);

// The ORDER BY of a sort request. Column keys ("Filename", "Rating", ...) are matched
// byte for byte; any other non-default key becomes a metadata sort with a join and the
// request's `kv` (or its key) as the value to bind.
AssetOrderBy build_asset_order_by(const std::optional<AssetQuerySortDto>& sort);

// The join text to splice into the statement: empty without a join; the join unchanged
// without a value; otherwise the value is appended to `params` and every SORT_KV_PARAM
// becomes "?N" with N the value's 1-based position.
std::string resolve_asset_sort_join(std::vector<std::string>& params, const std::optional<std::string>& join,
                                    const std::optional<std::string>& sort_value);

// The cursor of the page after `rows`: copies of the last row's imported_at, filename,
// path and id; nothing when `has_more` is false or there are no rows.
std::optional<AssetQueryCursorDto> next_default_asset_cursor(const std::vector<AssetRowDto>& rows, bool has_more);

// The cursor with its texts trimmed of Unicode white space; nothing when any of the
// first three is then empty (the id may be empty).
std::optional<AssetQueryCursorDto> normalize_asset_query_cursor(AssetQueryCursorDto cursor);

// Appends the keyset condition of a normalised cursor (its three texts bound as the next
// parameters) to `sql` and reports true; nothing and false without a usable cursor.
bool append_default_asset_cursor_filter(std::string& sql, std::vector<std::string>& params,
                                        const std::optional<AssetQueryCursorDto>& cursor);

// Appends the page clause and returns the values of its anonymous placeholders, to be
// appended to the parameters after everything else: nothing when `page.limit` is absent
// or not above 0; " LIMIT ?" with the limit after a keyset condition; otherwise
// " LIMIT ? OFFSET ?" with the limit and the offset (0 when absent or not above 0).
std::vector<std::string> append_page(std::string& sql, const AssetQueryPageDto& page, bool keyset);

// The page as every list driver first normalises it: limit 500 when absent, else clamped
// to 1..2000; offset 0 when absent or negative; the cursor normalised; sort and metadata
// flag unchanged. The result always has a limit and an offset.
AssetQueryPageDto normalize_asset_query_page(AssetQueryPageDto page);

// How many rows to fetch for a page of `limit` rows: one more, to learn whether more
// follow (saturating).
int64_t asset_page_fetch_limit(int64_t limit);

}  // namespace quillmar::db
