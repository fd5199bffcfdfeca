/*
 * Turns a list request into SQL fragments and the values they bind. A sort becomes an ORDER BY,
 * plus a join and a value when it goes by a metadata field; a page becomes a LIMIT behind a keyset
 * condition, or a LIMIT with an OFFSET. Numbered placeholders take their number from the size of
 * the shared parameter list right after a push, so text and values must grow in step, and the
 * page's anonymous placeholders come last.
 */
#include "core/base/text.h"
#include "core/query/asset_order.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>


namespace quillmar::db {
namespace {

// Every order ends on the unique id, so equal rows come in one order on every route.
constexpr std::string_view kStandardTail = ", filename COLLATE NOCASE ASC, path COLLATE NOCASE ASC, assets.id ASC";

// The tail opens with a comma because it is appended straight behind ASC or DESC.
struct SortColumn {
  std::string_view key;
  std::string_view column;
  std::string_view tail;
  // A partial index over the visible rows is led by this column and holds its rows in
  // enough distinct runs that a page is reached after reading about a page of it.
  bool visible_index = false;
};

// The only texts a sort key can put into an ORDER BY.
constexpr std::array<SortColumn, 23> kSortColumns = {{
    {"Filename", "filename COLLATE NATURALNOCASE", ", path COLLATE NATURALNOCASE ASC, assets.id ASC"},
    {"FilePath", "path COLLATE NATURALNOCASE", ", filename COLLATE NATURALNOCASE ASC, assets.id ASC"},
    {"Duration", "duration_ms", kStandardTail, true},
    {"Imported", "imported_at", kStandardTail, true},
    {"ImportedAt", "imported_at", kStandardTail, true},
    {"Category", "category COLLATE NOCASE", kStandardTail},
    {"Subcategory", "subcategory COLLATE NOCASE", kStandardTail},
    {"SuperTag", "super_tag COLLATE NOCASE", kStandardTail},
    {"Keywords", "keywords COLLATE NOCASE", kStandardTail},
    {"Description", "description COLLATE NOCASE", kStandardTail},
    {"Library", "library COLLATE NOCASE", kStandardTail},
    {"Artist", "artist COLLATE NOCASE", kStandardTail, true},
    {"Publisher", "publisher COLLATE NOCASE", kStandardTail, true},
    {"FXName", "fx_name COLLATE NOCASE", kStandardTail, true},
    {"Tag", "mark_color COLLATE NOCASE", kStandardTail},
    {"MarkColor", "mark_color COLLATE NOCASE", kStandardTail},
    {"FileSize", "file_size", kStandardTail, true},
    {"BitDepth", "bit_depth", kStandardTail},
    {"SampleRate", "sample_rate", kStandardTail},
    {"Channels", "channels", kStandardTail},
    {"Rating", "rating", kStandardTail},
    {"PlayCount", "COALESCE(asset_playback_stats.play_count, assets.play_count, 0)", kStandardTail},
    {"LastPlayedAt", "COALESCE(asset_playback_stats.last_played_at, assets.last_played_at)", kStandardTail},
}};

// LEFT JOINs keep assets that have no value for the field; inner joins would drop them from the
// list. Their sort value is NULL, which SQLite puts first when ascending and last when descending.
constexpr std::string_view kMetadataSortJoin =
    "LEFT JOIN metadata_keys AS sort_mk ON sort_mk.name = ?<SORT_KV_PARAM>\n"
    "                LEFT JOIN asset_metadata_values AS sort_amv\n"
    "                  ON sort_amv.asset_id = assets.local_id AND sort_amv.key_id = sort_mk.id";

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

}  // namespace

bool is_default_asset_sort(std::string_view key) {
  const std::string_view trimmed_key = text::trim_unicode_white_space(key);
  return trimmed_key.empty() || text::eq_ignore_ascii_case(trimmed_key, "default") ||
         text::eq_ignore_ascii_case(trimmed_key, "artwork") ||
         text::eq_ignore_ascii_case(trimmed_key, "waveform");
}

bool is_default_asset_sort(const std::optional<AssetQuerySortDto>& sort) {
  return !sort || is_default_asset_sort(sort->key);
}

bool asset_sort_reads_visible_index(const std::optional<AssetQuerySortDto>& sort) {
  if (is_default_asset_sort(sort)) return true;
  // Reading the key is fine here: an absent sort has already returned as the default order.
  const auto column = std::find_if(kSortColumns.begin(), kSortColumns.end(),
                                   [&](const SortColumn& entry) { return entry.key == sort->key; });
  return column != kSortColumns.end() && column->visible_index;
}

bool is_descending_asset_sort(std::string_view direction) {
  return text::eq_ignore_ascii_case(direction, "desc");
}

// A default key overrides the rest of the request: its direction and `kv` are ignored.
AssetOrderBy build_asset_order_by(const std::optional<AssetQuerySortDto>& sort) {
  if (is_default_asset_sort(sort)) return AssetOrderBy{.order_by = std::string(DEFAULT_ASSET_ORDER_BY)};
  const std::string_view direction = is_descending_asset_sort(sort->direction) ? "DESC" : "ASC";
  const auto column = std::find_if(kSortColumns.begin(), kSortColumns.end(),
                                   [&](const SortColumn& entry) { return entry.key == sort->key; });
  // Only the leading column takes the direction, the tail stays ascending: "Rating" with "desc"
  // gives ORDER BY rating DESC, filename COLLATE NOCASE ASC and so on. PlayCount and LastPlayedAt
  // name asset_playback_stats, for which no join is returned, so the statement itself must bring
  // that table in.
  if (column != kSortColumns.end()) {
    return AssetOrderBy{.order_by = fmt::format("ORDER BY {} {}{}", column->column, direction, column->tail)};
  }
  // Trimming applies only to the default keys, so "rating" or "Rating" with a space around it also
  // lands here and is bound as a field name.
  return AssetOrderBy{
      .order_by = fmt::format("ORDER BY sort_amv.value COLLATE NOCASE {}{}", direction, kStandardTail),
      .join = std::string(kMetadataSortJoin),
      .sort_value = sort->kv ? *sort->kv : sort->key,
  };
}

std::string resolve_asset_sort_join(std::vector<std::string>& params, const std::optional<std::string>& join,
                                    const std::optional<std::string>& sort_value) {
  if (!join) return {};
  if (!sort_value) return *join;
  // Pushed before the number is taken, as SQLite counts parameters from 1: with two values already
  // in the list this one is third and the marker becomes ?3. Inserting a value ahead of it later
  // would shift the binding.
  params.push_back(*sort_value);
  const std::string placeholder = fmt::format("?{}", params.size());
  std::string out;
  std::string_view rest = *join;
  for (std::size_t at = rest.find(SORT_KV_PARAM); at != std::string_view::npos; at = rest.find(SORT_KV_PARAM)) {
    out.append(rest.substr(0, at));
    out += placeholder;
    rest.remove_prefix(at + SORT_KV_PARAM.size());
  }
  out.append(rest);
  return out;
}

std::optional<AssetQueryCursorDto> next_default_asset_cursor(const std::vector<AssetRowDto>& rows, bool has_more) {
  if (!has_more || rows.empty()) return std::nullopt;
  // The last row must be the last one the page delivers. If the extra row fetched to learn of more
  // were still in `rows`, the next page would start after it and skip it.
  const AssetRowDto& last = rows.back();
  return AssetQueryCursorDto{
      .imported_at = last.imported_at, .filename = last.filename, .path = last.path, .id = last.id};
}

std::optional<AssetQueryCursorDto> normalize_asset_query_cursor(AssetQueryCursorDto cursor) {
  AssetQueryCursorDto out{.imported_at = trimmed(cursor.imported_at),
                          .filename = trimmed(cursor.filename),
                          .path = trimmed(cursor.path),
                          .id = trimmed(cursor.id)};
  if (out.imported_at.empty() || out.filename.empty() || out.path.empty()) return std::nullopt;
  return out;
}

bool append_default_asset_cursor_filter(std::string& sql, std::vector<std::string>& params,
                                        const std::optional<AssetQueryCursorDto>& cursor) {
  if (!cursor) return false;
  // Checked before anything is pushed, so an unusable cursor leaves both the text and the
  // parameters untouched.
  auto normalized = normalize_asset_query_cursor(*cursor);
  if (!normalized) return false;
  params.push_back(std::move(normalized->imported_at));
  const std::size_t a = params.size();
  params.push_back(std::move(normalized->filename));
  const std::size_t f = params.size();
  params.push_back(std::move(normalized->path));
  const std::size_t p = params.size();
  std::string last_tie;
  // Without an id this branch is left out altogether; comparing with an empty id would instead let
  // the rows equal in all three texts come again.
  if (!normalized->id.empty()) {
    params.push_back(std::move(normalized->id));
    last_tie = fmt::format(
        "\n        OR (imported_at = ?{0} AND filename COLLATE NOCASE = ?{1} AND path COLLATE NOCASE = ?{2}"
        " AND assets.id > ?{3})",
        a, f, p, params.size());
  }
  // The text starts with AND, so `sql` must already hold a WHERE condition. "After" means smaller
  // for imported_at, which runs descending, and greater for the ascending columns; changing the
  // default order means changing these comparisons too. With two parameters already bound, the
  // date is ?3, the file name ?4, the path ?5 and the id ?6.
  sql += fmt::format(
      " AND (\n"
      "        imported_at < ?{0}\n"
      "        OR (imported_at = ?{0} AND filename COLLATE NOCASE > ?{1})\n"
      "        OR (imported_at = ?{0} AND filename COLLATE NOCASE = ?{1} AND path COLLATE NOCASE > ?{2}){3}\n"
      "      )",
      a, f, p, last_tie);
  return true;
}

// `keyset` should be what the cursor filter reported: an offset on top of a keyset condition would
// skip rows twice. An anonymous placeholder gets the number after the largest used so far, hence
// its value belongs at the end of the list. Limit 50 with offset -4 returns "50" and "0".
std::vector<std::string> append_page(std::string& sql, const AssetQueryPageDto& page, bool keyset) {
  if (!page.limit || *page.limit <= 0) return {};
  if (keyset) {
    sql += " LIMIT ?";
    return {std::to_string(*page.limit)};
  }
  sql += " LIMIT ? OFFSET ?";
  const int64_t offset = page.offset && *page.offset > 0 ? *page.offset : 0;
  return {std::to_string(*page.limit), std::to_string(offset)};
}

AssetQueryPageDto normalize_asset_query_page(AssetQueryPageDto page) {
  // A given limit of 0 or below becomes 1 and 5000 becomes 2000, so a normalised page never takes
  // the no-limit path of `append_page`.
  page.limit = page.limit ? std::clamp<int64_t>(*page.limit, 1, MAX_ASSET_PAGE_LIMIT) : DEFAULT_ASSET_PAGE_LIMIT;
  page.offset = page.offset ? std::max<int64_t>(*page.offset, 0) : 0;
  if (page.cursor) page.cursor = normalize_asset_query_cursor(std::move(*page.cursor));
  return page;
}

// Apply this after normalising the page: the largest limit, 2000, fetches 2001 rows, and clamping
// that again would cut off the extra row.
int64_t asset_page_fetch_limit(int64_t limit) {
  return limit == std::numeric_limits<int64_t>::max() ? limit : limit + 1;
}

}  // namespace quillmar::db
