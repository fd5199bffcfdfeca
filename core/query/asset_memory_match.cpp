/*
 * Turns a list request into a normalised query, narrows it to candidate positions through the
 * lookup maps, tests rows against it and orders them in the default order or by a user sort.
 * Preparation comes first, because the later steps rely on its trimmed texts, its lowercased mark
 * colour and its taxonomy pairs. The candidate step uses the list of a single filter, so its
 * positions still have to pass the full row test, which `collect_asset_memory_row` runs before it
 * applies the cursor or offset. Positions are only meaningful together with the row table their
 * lookups were built from. Both orders end on the id bytes, so rows that tie on everything else
 * still have a fixed order.
 */
#include "core/query/asset_memory_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "core/base/bytes.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/runtime/watch_paths.h"
#include "core/base/natural_sort.h"
#include "core/db/ucs.h"

namespace quillmar::db {
namespace {

using Positions = std::vector<std::size_t>;

// An absent value equals nothing, not even an empty `wanted`. Only ASCII letters are folded, so
// accented letters must match exactly.
bool equals_ignoring_case(std::optional<std::string_view> value, std::string_view wanted) {
  return value && text::eq_ignore_ascii_case(*value, wanted);
}

// An absent text contains nothing, so a NULL field can't cause a row to be excluded.
bool contains_ignoring_case(std::optional<std::string_view> haystack, std::string_view needle) {
  return haystack && sqlite_nocase_contains(*haystack, needle);
}

// One hit in a text field or a tag is enough. `asset_memory_row_matches` runs this for each
// excluded keyword, so the loops return at the first hit.
bool mentions_keyword(AssetMemoryRowView row, std::string_view keyword) {
  if (sqlite_nocase_contains(row.filename(), keyword) || sqlite_nocase_contains(row.path(), keyword)) return true;
  for (const auto field : {row.audio_filetype(), row.library(), row.category(), row.subcategory(), row.description(),
                           row.keywords(), row.super_tag(), row.fx_name(), row.description_tr(), row.filename_tr(),
                           row.keywords_tr(), row.fx_name_tr()}) {
    if (contains_ignoring_case(field, keyword)) return true;
  }
  for (std::size_t k = 0; k < row.tag_count(); ++k) {
    if (sqlite_nocase_contains(row.tag(k), keyword)) return true;
  }
  return false;
}

// The prefixes end in a separator, so the folder /lib/kick covers /lib/kick/1.wav but neither
// /lib/kicks/1.wav nor a row whose path is /lib/kick itself. The comparison is byte for byte, case
// included.
bool under_any_directory(std::string_view path, const std::vector<PreparedAssetMemoryDirectory>& directories) {
  return std::any_of(directories.begin(), directories.end(), [&](const PreparedAssetMemoryDirectory& directory) {
    return path.starts_with(directory.prefix) || (directory.alt_prefix && path.starts_with(*directory.alt_prefix));
  });
}

// Lists joined from several sources may overlap and be out of order. Ascending positions restore
// the order of the row table, and dropping repeats keeps a row from being visited twice.
void sort_unique(Positions& positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// Keeps the shortest candidate list seen so far, by reference where a map already holds
// it and owned where it had to be computed.
class ShortestList {
 public:
  // Offers a list; true when the result is now known to be empty.
  bool offer(const Positions& list) {
    // Only the address is kept, so an offered list must outlive this object. On equal lengths the
    // earlier list stays.
    if (!best_ || list.size() < best_->size()) best_ = &list;
    return best_->empty();
  }
  // Takes a computed list over only when it is strictly shorter than the best so far. `best_` then
  // points into this same object, so a copied or moved `ShortestList` would still point at the
  // original's `owned_`.
  bool offer_owned(Positions list) {
    // The size test has to come before the move, because `best_` may already point at `owned_`,
    // which the move overwrites.
    if (best_ && list.size() >= best_->size()) return best_->empty();
    owned_ = std::move(list);
    best_ = &owned_;
    return best_->empty();
  }
  // No value means no list was ever offered, which is different from an empty list: the first
  // leaves all rows possible, the second none.
  std::optional<Positions> result() const {
    if (!best_) return std::nullopt;
    return *best_;
  }

 private:
  const Positions* best_ = nullptr;
  Positions owned_;
};

// Less for absent, then the values.
template <typename T>
std::weak_ordering compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  // With one side absent, false orders before true, so the absent value is less. With both absent
  // they are equivalent and the caller's tie-breaks decide.
  if (!a || !b) return static_cast<bool>(a) <=> static_cast<bool>(b);
  return *a <=> *b;
}

// NULL first, as SQLite orders it.
std::weak_ordering compare_text_nocase(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  if (!a || !b) return static_cast<bool>(a) <=> static_cast<bool>(b);
  return sqlite_nocase_cmp(*a, *b);
}

// `std::string_view` compares chars as unsigned bytes, so bytes above 127 sort after ASCII whether
// or not plain char is signed.
std::weak_ordering compare_bytes(std::string_view a, std::string_view b) { return a <=> b; }

enum class SortKey {
  Filename,
  FilePath,
  Imported,
  LastPlayedAt,
  SampleRate,
  BitDepth,
  Channels,
  Rating,
  PlayCount,
  Library,
  Category,
  Subcategory,
  Description,
  Keywords,
  SuperTag,
  MarkColor,
  Metadata,
};

// Names are matched with their exact case; any other text, such as "filename", falls through to
// `Metadata` and is then taken as the name of a metadata field. Two names lead to `Imported` and
// two to `MarkColor`, so "Tag" sorts by the colour mark and not by the row's tags.
SortKey sort_key_of(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, SortKey>, 18> kKeys = {{
      {"Filename", SortKey::Filename},
      {"FilePath", SortKey::FilePath},
      {"Imported", SortKey::Imported},
      {"ImportedAt", SortKey::Imported},
      {"LastPlayedAt", SortKey::LastPlayedAt},
      {"SampleRate", SortKey::SampleRate},
      {"BitDepth", SortKey::BitDepth},
      {"Channels", SortKey::Channels},
      {"Rating", SortKey::Rating},
      {"PlayCount", SortKey::PlayCount},
      {"Library", SortKey::Library},
      {"Category", SortKey::Category},
      {"Subcategory", SortKey::Subcategory},
      {"Description", SortKey::Description},
      {"Keywords", SortKey::Keywords},
      {"SuperTag", SortKey::SuperTag},
      {"Tag", SortKey::MarkColor},
      {"MarkColor", SortKey::MarkColor},
  }};
  for (const auto& [name, value] : kKeys) {
    if (name == key) return value;
  }
  return SortKey::Metadata;
}

// The first field whose key matches, ignoring ASCII case, wins, so a repeated key is decided by
// field order. A row without the field yields no value and sorts as NULL.
std::optional<std::string_view> metadata_value(const std::vector<AssetMetadataFieldDto>& fields, std::string_view key) {
  for (const auto& field : fields) {
    if (text::eq_ignore_ascii_case(field.key, key)) return field.value;
  }
  return std::nullopt;
}

// A text that is absent, empty or only white space becomes absent, which the query reads as "no
// filter" and not as "must equal the empty text".
std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A negative bound is dropped, not clamped to 0. A kept bound of 0 still filters, since rows with
// an absent value fail it.
std::optional<int64_t> non_negative(const std::optional<int64_t>& value) {
  if (!value || *value < 0) return std::nullopt;
  return value;
}

// Negative bounds are dropped and large ones capped: -1 gives no bound, 3 stays 3 and 9 becomes 5.
std::optional<int64_t> rating_bound(const std::optional<int64_t>& value) {
  if (!value || *value < 0) return std::nullopt;
  return std::min<int64_t>(*value, 5);
}

// Missing, NaN, infinite or negative seconds give no bound. The caller chooses the rounding
// direction, which is applied after scaling to milliseconds.
std::optional<int64_t> milliseconds_from(std::optional<double> seconds, double (*round)(double)) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  const double ms = round(*seconds * 1000.0);
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // The clamp must come before the cast, because converting a double that doesn't fit into int64_t
  // is undefined behaviour.
  if (ms >= kLimit) return std::numeric_limits<int64_t>::max();
  return std::max<int64_t>(static_cast<int64_t>(ms), 0);
}

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// A list record read as an index row, for the orders both share.
struct DtoRow {
  const AssetRowDto& row;
  const std::vector<AssetMetadataFieldDto>& fields;
  std::string_view id() const { return row.id; }
  std::string_view path() const { return row.path; }
  std::string_view filename() const { return row.filename; }
  std::string_view imported_at() const { return row.imported_at; }
  std::optional<std::string_view> last_played_at() const { return view_of(row.last_played_at); }
  std::optional<std::string_view> library() const { return view_of(row.library); }
  std::optional<std::string_view> category() const { return view_of(row.category); }
  std::optional<std::string_view> subcategory() const { return view_of(row.subcategory); }
  std::optional<std::string_view> description() const { return view_of(row.description); }
  std::optional<std::string_view> keywords() const { return view_of(row.keywords); }
  std::optional<std::string_view> super_tag() const { return view_of(row.super_tag); }
  std::optional<std::string_view> mark_color() const { return view_of(row.mark_color); }
  std::optional<int64_t> sample_rate() const { return row.sample_rate; }
  std::optional<int64_t> bit_depth() const { return row.bit_depth; }
  std::optional<int64_t> channels() const { return row.channels; }
  int64_t rating() const { return row.rating; }
  int64_t play_count() const { return row.play_count; }
  const std::vector<AssetMetadataFieldDto>& metadata_fields() const { return fields; }
};

// Orders two rows by the chosen key, then by fixed ties. `descending` reverses the key alone, so
// rows with equal keys keep the same ascending tie order in both directions, and absent values
// come first ascending but last descending.
template <typename Row>
std::weak_ordering compare_by_user_sort(const Row& a, const Row& b, const AssetQuerySortDto& sort, bool descending) {
  const SortKey key = sort_key_of(sort.key);
  std::weak_ordering primary = std::weak_ordering::equivalent;
  switch (key) {
    case SortKey::Filename: primary = natural_sort::natural_nocase_cmp(a.filename(), b.filename()); break;
    case SortKey::FilePath: primary = natural_sort::natural_nocase_cmp(a.path(), b.path()); break;
    case SortKey::Imported: primary = compare_bytes(a.imported_at(), b.imported_at()); break;
    case SortKey::LastPlayedAt: primary = compare_optional(a.last_played_at(), b.last_played_at()); break;
    case SortKey::SampleRate: primary = compare_optional(a.sample_rate(), b.sample_rate()); break;
    case SortKey::BitDepth: primary = compare_optional(a.bit_depth(), b.bit_depth()); break;
    case SortKey::Channels: primary = compare_optional(a.channels(), b.channels()); break;
    case SortKey::Rating: primary = a.rating() <=> b.rating(); break;
    case SortKey::PlayCount: primary = a.play_count() <=> b.play_count(); break;
    case SortKey::Library: primary = compare_text_nocase(a.library(), b.library()); break;
    case SortKey::Category: primary = compare_text_nocase(a.category(), b.category()); break;
    case SortKey::Subcategory: primary = compare_text_nocase(a.subcategory(), b.subcategory()); break;
    case SortKey::Description: primary = compare_text_nocase(a.description(), b.description()); break;
    case SortKey::Keywords: primary = compare_text_nocase(a.keywords(), b.keywords()); break;
    case SortKey::SuperTag: primary = compare_text_nocase(a.super_tag(), b.super_tag()); break;
    case SortKey::MarkColor: primary = compare_text_nocase(a.mark_color(), b.mark_color()); break;
    case SortKey::Metadata: {
      // `kv`, when present, names the metadata field; otherwise the sort key itself is the field
      // name.
      const std::string_view field = sort.kv ? std::string_view(*sort.kv) : std::string_view(sort.key);
      primary = compare_text_nocase(metadata_value(a.metadata_fields(), field), metadata_value(b.metadata_fields(), field));
      break;
    }
  }
  // Comparing 0 with an ordering mirrors it: less becomes greater and greater becomes less.
  if (primary != 0) return descending ? 0 <=> primary : primary;
  // The last tie is the unique id, as in every SQL order.
  if (key == SortKey::Filename || key == SortKey::FilePath) {
    // The two name sorts break ties by each other's column in natural order, where digit runs
    // compare as numbers; the other keys below use NOCASE for both columns.
    const auto other = key == SortKey::Filename ? natural_sort::natural_nocase_cmp(a.path(), b.path())
                                                : natural_sort::natural_nocase_cmp(a.filename(), b.filename());
    if (other != 0) return other;
    return compare_bytes(a.id(), b.id());
  }
  if (const auto name = sqlite_nocase_cmp(a.filename(), b.filename()); name != 0) return name;
  if (const auto path = sqlite_nocase_cmp(a.path(), b.path()); path != 0) return path;
  return compare_bytes(a.id(), b.id());
}

}  // namespace

// Each folder keeps its normalised path for map lookups and two prefixes for path tests. The
// result is empty for an absent list, and both users of it read an empty list as no folder
// restriction.
std::vector<PreparedAssetMemoryDirectory> prepare_asset_memory_directories(
    const std::optional<std::vector<std::string>>& directories) {
  std::vector<PreparedAssetMemoryDirectory> prepared;
  if (!directories) return prepared;
  for (const auto& entry : *directories) {
    std::string normalized = normalize_watch_path(entry);
    // An empty path would produce the prefix "/", which would match each absolute path, so such an
    // entry is skipped.
    if (normalized.empty()) continue;
    PreparedAssetMemoryDirectory directory{.exact = normalized, .prefix = normalized + "/"};
    // The SQL folder filter takes either separator after any folder.
    directory.alt_prefix = normalized + "\\";
    prepared.push_back(std::move(directory));
  }
  return prepared;
}

// Uses the UCS category tables as the alias source; the overload below takes the source as a
// parameter.
PreparedAssetMemoryQuery prepare_asset_memory_query(const std::optional<AssetFilterDto>& filter,
                                                    const AdvancedAssetFilterDto& advanced,
                                                    const AssetQueryScopeDto& scope, const AssetQueryPageDto& page) {
  return prepare_asset_memory_query(filter, advanced, scope, page,
                                    [](std::string_view category, const std::optional<std::string>& subcategory) {
                                      return ucs::category_filter_aliases(category, subcategory);
                                    });
}

// Does all trimming, range checks and case folding once per request, so the row test can compare
// without repeating it. Blank texts and negative bounds turn into absent filters.
PreparedAssetMemoryQuery prepare_asset_memory_query(const std::optional<AssetFilterDto>& filter,
                                                    const AdvancedAssetFilterDto& advanced,
                                                    const AssetQueryScopeDto& scope, const AssetQueryPageDto& page,
                                                    const CategoryAliasLookup& aliases) {
  PreparedAssetMemoryQuery query;
  query.sample_rate_min = non_negative(advanced.sample_rate_min);
  query.sample_rate_max = non_negative(advanced.sample_rate_max);
  query.channels = non_negative(advanced.channels);
  query.duration_min_ms = duration_min_ms_from_seconds(advanced.duration_min);
  query.duration_max_ms = duration_max_ms_from_seconds(advanced.duration_max);
  // A history list that is given but empty still yields a set, and an empty set matches no row.
  // Only an absent list switches the filter off.
  if (scope.history_paths) {
    std::set<std::string> paths;
    for (const auto& path : *scope.history_paths) {
      if (auto kept = trimmed_text(path)) paths.insert(std::move(*kept));
    }
    query.history_paths = std::move(paths);
  }
  query.rating_min = rating_bound(scope.rating_min);
  query.rating_max = rating_bound(scope.rating_max);
  if (filter) {
    query.library = trimmed_text(filter->library);
    query.category = trimmed_text(filter->category);
    query.subcategory = trimmed_text(filter->subcategory);
    if (query.category) {
      // When aliases exist, the pairs replace the plain category and subcategory. Both are cleared
      // because `asset_memory_row_matches` and `asset_memory_candidate_indices` look at either the
      // pairs or the plain fields. Without aliases the plain texts stay in force, as does a
      // subcategory given without a category.
      query.taxonomy_pairs = aliases(*query.category, query.subcategory);
      if (!query.taxonomy_pairs.empty()) {
        query.category.reset();
        query.subcategory.reset();
      }
    }
  }
  query.exclude_keywords = parse_exclude_keywords(advanced.exclude_keywords.value_or(""));
  query.directories = prepare_asset_memory_directories(scope.directory_paths);
  query.group_directories = prepare_asset_memory_directories(scope.group_directory_paths);
  if (scope.super_tags) {
    for (const auto& tag : *scope.super_tags) {
      if (auto kept = trimmed_text(tag)) query.required_tags.push_back(std::move(*kept));
    }
  }
  query.filetype = trimmed_text(advanced.filetype);
  query.mark_color = trimmed_text(scope.mark_color);
  // Marks written in either case are one colour.
  if (query.mark_color) query.mark_color = text::ascii_lowercase(*query.mark_color);
  query.artwork_hash = trimmed_text(scope.artwork_hash);
  query.cursor = page.cursor;
  // Absent, zero and negative offsets all become 0, which also keeps a negative value from turning
  // into a huge unsigned one.
  query.offset = page.offset && *page.offset > 0 ? static_cast<uint64_t>(*page.offset) : 0;
  query.limit = page.limit.value_or(DEFAULT_ASSET_PAGE_LIMIT);
  query.marked_only = scope.marked_only.value_or(false);
  query.favorite_only = scope.favorite_only.value_or(false);
  query.tagged_only = scope.tagged_only.value_or(false);
  query.include_metadata = page.include_metadata_fields;
  return query;
}

// Rounds up so that no shorter row passes: 0.0015 s is 1.5 ms and becomes a minimum of 2 ms.
std::optional<int64_t> duration_min_ms_from_seconds(std::optional<double> seconds) {
  return milliseconds_from(seconds, [](double value) { return std::ceil(value); });
}

// Rounds down so that no longer row passes: 0.0015 s is 1.5 ms and becomes a maximum of 1 ms.
std::optional<int64_t> duration_max_ms_from_seconds(std::optional<double> seconds) {
  return milliseconds_from(seconds, [](double value) { return std::floor(value); });
}

// Filters combine with AND, and an absent filter passes. The query must come from
// `prepare_asset_memory_query`, since the mark colour is compared here against text that is
// already lowercase.
bool asset_memory_row_matches(AssetMemoryRowView row, const PreparedAssetMemoryQuery& query) {
  if (query.library && !equals_ignoring_case(row.library(), *query.library)) return false;
  if (!query.taxonomy_pairs.empty()) {
    const auto category = row.category();
    const auto subcategory = row.subcategory();
    // A pair names both parts, so a row lacking either one can't match. Both parts must also come
    // from the same pair; a category from one and a subcategory from another is rejected.
    if (!category || !subcategory) return false;
    const bool listed = std::any_of(query.taxonomy_pairs.begin(), query.taxonomy_pairs.end(), [&](const auto& pair) {
      return text::eq_ignore_ascii_case(*category, pair.first) && text::eq_ignore_ascii_case(*subcategory, pair.second);
    });
    if (!listed) return false;
  } else {
    if (query.category && !equals_ignoring_case(row.category(), *query.category)) return false;
    if (query.subcategory && !equals_ignoring_case(row.subcategory(), *query.subcategory)) return false;
  }
  if (query.filetype && !equals_ignoring_case(row.audio_filetype(), *query.filetype)) return false;
  // Once a bound is set, a row whose value is unknown fails it, for minimum and maximum alike.
  // Both bounds are inclusive.
  const auto at_least = [](std::optional<int64_t> value, const std::optional<int64_t>& bound) {
    return !bound || (value && *value >= *bound);
  };
  const auto at_most = [](std::optional<int64_t> value, const std::optional<int64_t>& bound) {
    return !bound || (value && *value <= *bound);
  };
  if (!at_least(row.sample_rate(), query.sample_rate_min) || !at_most(row.sample_rate(), query.sample_rate_max)) {
    return false;
  }
  if (query.channels && !(row.channels() && *row.channels() == *query.channels)) return false;
  if (!at_least(row.duration_ms(), query.duration_min_ms) || !at_most(row.duration_ms(), query.duration_max_ms)) {
    return false;
  }
  for (const auto& keyword : query.exclude_keywords) {
    if (mentions_keyword(row, keyword)) return false;
  }
  if (query.mark_color && (!row.mark_color() || text::ascii_lowercase(*row.mark_color()) != *query.mark_color)) return false;
  if (query.artwork_hash && row.artwork_hash() != query.artwork_hash) return false;
  // An empty colour text counts as unmarked, the same as an absent one.
  if (query.marked_only && (!row.mark_color() || row.mark_color()->empty())) return false;
  if (query.rating_min && row.rating() < *query.rating_min) return false;
  if (query.rating_max && row.rating() > *query.rating_max) return false;
  if (query.favorite_only && !row.is_favorite()) return false;
  if (query.tagged_only && row.tag_count() == 0) return false;
  if (!query.directories.empty() && !under_any_directory(row.path(), query.directories)) return false;
  if (!query.group_directories.empty() && !under_any_directory(row.path(), query.group_directories)) return false;
  if (query.history_paths && !query.history_paths->contains(std::string(row.path()))) return false;
  // Every required tag must be present, unlike the folder lists, where one matching folder is
  // enough.
  for (const auto& tag : query.required_tags) {
    if (!row.has_tag(tag)) return false;
  }
  return true;
}

// Wraps the record in a one-row table to reuse the view-based test. That builds a table per call,
// so loops over many rows should use the view overload.
bool asset_memory_row_matches(const AssetMemoryRow& row, const PreparedAssetMemoryQuery& query) {
  const AssetMemoryRows one({row});
  return asset_memory_row_matches(one[0], query);
}

// Builds an open-addressed hash table that stores row positions, not texts. `text_` selects the
// row accessor to index, and the texts are read back from `rows`, so the table has to be rebuilt
// when the rows or their positions change.
void AssetMemoryTextLookup::build(const AssetMemoryRows& rows, std::size_t threads) {
  const Text text = text_;
  const std::size_t n = rows.size();
  // `kEmpty` marks a free slot, so no real position may reach it. This also guarantees that the
  // narrowing to uint32_t below loses nothing.
  if (n >= kEmpty) throw std::length_error("asset memory text lookup: too many rows");
  // The texts hashed side by side first; the table is then filled in row order, so a
  // later row takes the slot of an earlier one with the same text.
  std::vector<std::size_t> hashes(n);
  {
    // One part per 4096 full rows, at least one and at most `threads`: 10000 rows with 8 threads
    // give 2 parts, 0..4999 and 5000..9999. Each thread writes its own elements of `hashes`, so no
    // lock is needed. The jthreads join at the end of this block, before the hashes are read.
    const std::size_t parts = std::max<std::size_t>(1, std::min(threads, n / 4096));
    std::vector<std::jthread> workers;
    for (std::size_t p = 0; p < parts; ++p) {
      workers.emplace_back([&, p] {
        for (std::size_t k = n * p / parts; k < n * (p + 1) / parts; ++k) {
          hashes[k] = std::hash<std::string_view>{}((rows[k].*text)());
        }
      });
    }
  }
  // A power of two lets a mask replace the modulo, and at least twice the row count leaves half
  // the slots free, so a probe always reaches an empty one. For 100 rows the capacity grows from
  // 16 to 256.
  std::size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;
  slots_.assign(capacity, kEmpty);
  size_ = 0;
  const std::size_t mask = capacity - 1;
  for (std::size_t k = 0; k < n; ++k) {
    // Linear probing that wraps at the end: with 16 slots, a hash of 31 starts at slot 15 and goes
    // on to slot 0.
    for (std::size_t slot = hashes[k] & mask;; slot = (slot + 1) & mask) {
      const uint32_t held = slots_[slot];
      if (held == kEmpty) {
        // Only a newly used slot is counted, so `size_` is the number of distinct texts and may be
        // below the row count.
        ++size_;
      } else if (hashes[held] != hashes[k] || (rows[held].*text)() != (rows[k].*text)()) {
        continue;
      }
      slots_[slot] = static_cast<uint32_t>(k);
      break;
    }
  }
}

// Needs the same rows the table was built from. With duplicate texts it returns the last position,
// as `build` left it. A table that was never built finds nothing.
std::optional<std::size_t> AssetMemoryTextLookup::find(const AssetMemoryRows& rows, std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const Text text = text_;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    // A free slot ends the search, because `build` would have put the text there at the latest.
    if (held == kEmpty) return std::nullopt;
    if (held < rows.size() && (rows[held].*text)() == key) return held;
  }
}

// Gathers the rows filed under each folder plus a row whose path is the folder itself. The prefix
// test in `asset_memory_row_matches` doesn't accept that last row, so the result is a set of
// candidates and not of matches.
std::vector<std::size_t> asset_memory_directory_candidates(const AssetMemoryRows& rows,
                                                           const AssetMemoryLookupIndex& lookup,
                                                           const std::vector<PreparedAssetMemoryDirectory>& directories) {
  Positions positions;
  for (const auto& directory : directories) {
    if (const auto own = lookup.by_path.find(rows, directory.exact)) positions.push_back(*own);
    if (const auto below = lookup.by_directory.find(directory.exact); below != lookup.by_directory.end()) {
      positions.insert(positions.end(), below->second.begin(), below->second.end());
    }
  }
  // Nested folders such as /a and /a/b can contribute the same row twice.
  sort_unique(positions);
  return positions;
}

// Returns the shortest list that one filter alone provides, in the hope of few rows to test. No
// value means no filter had a list and all rows must be tested; an empty list means nothing can
// match. Ranges, channels, ratings, excluded keywords and `tagged_only` have no list here, so the
// row test must still follow.
std::optional<std::vector<std::size_t>> asset_memory_candidate_indices(const AssetMemoryRows& rows,
                                                                       const AssetMemoryLookupIndex& lookup,
                                                                       const PreparedAssetMemoryQuery& query) {
  ShortestList shortest;
  const auto empty = [] { return std::optional<Positions>(Positions{}); };
  // A key missing from its map: no row can match.
  const auto offer_key = [&](const std::map<std::string, Positions>& map, const std::string& key) {
    const auto found = map.find(key);
    return found == map.end() || shortest.offer(found->second);
  };

  if (query.library && offer_key(lookup.by_library, text::ascii_lowercase(*query.library))) return empty();
  if (!query.taxonomy_pairs.empty()) {
    // The union is made by category only, so it may hold rows with the wrong subcategory; the row
    // test removes them. Pairs sharing a category add the same list more than once, hence
    // `sort_unique`.
    Positions united;
    for (const auto& pair : query.taxonomy_pairs) {
      const auto found = lookup.by_category.find(text::ascii_lowercase(pair.first));
      if (found != lookup.by_category.end()) united.insert(united.end(), found->second.begin(), found->second.end());
    }
    sort_unique(united);
    if (shortest.offer_owned(std::move(united))) return empty();
  } else {
    if (query.category && offer_key(lookup.by_category, text::ascii_lowercase(*query.category))) return empty();
    if (query.subcategory && offer_key(lookup.by_subcategory, text::ascii_lowercase(*query.subcategory))) return empty();
  }
  if (query.filetype && offer_key(lookup.by_filetype, text::ascii_lowercase(*query.filetype))) return empty();
  // The colour was lowercased during preparation, so it serves as the key directly. The artwork
  // hash and the tags are looked up exactly as given.
  if (query.mark_color && offer_key(lookup.by_mark_color, *query.mark_color)) return empty();
  if (query.artwork_hash && offer_key(lookup.by_artwork_hash, *query.artwork_hash)) return empty();
  if (query.favorite_only && shortest.offer(lookup.favorite_rows)) return empty();
  if (query.marked_only && shortest.offer(lookup.marked_rows)) return empty();
  if (query.history_paths) {
    Positions found;
    for (const auto& path : *query.history_paths) {
      if (const auto position = lookup.by_path.find(rows, path)) found.push_back(*position);
    }
    sort_unique(found);
    if (shortest.offer_owned(std::move(found))) return empty();
  }
  if (!query.directories.empty() &&
      shortest.offer_owned(asset_memory_directory_candidates(rows, lookup, query.directories))) {
    return empty();
  }
  if (!query.group_directories.empty() &&
      shortest.offer_owned(asset_memory_directory_candidates(rows, lookup, query.group_directories))) {
    return empty();
  }
  for (const auto& tag : query.required_tags) {
    if (offer_key(lookup.by_tag, tag)) return empty();
  }
  return shortest.result();
}

// Adds the row to `out` if it matches and lies within the requested page; true tells the caller to
// stop because `out` holds `stop_count` rows. `skipped` must start at 0 and be carried across the
// calls of one request.
bool collect_asset_memory_row(AssetMemoryRowView row, const PreparedAssetMemoryQuery& query, uint64_t& skipped,
                              std::vector<AssetRowDto>& out, std::size_t stop_count) {
  if (!asset_memory_row_matches(row, query)) return false;
  if (!query.cursor) {
    // Only matching rows use up the offset: with an offset of 2, the first two matches raise
    // `skipped` to 2 and the third is the first one returned. A cursor, when present, makes the
    // offset irrelevant.
    if (skipped < query.offset) {
      ++skipped;
      return false;
    }
  } else {
    const AssetQueryCursorDto& cursor = *query.cursor;
    const auto imported = compare_bytes(row.imported_at(), cursor.imported_at);
    // The default order puts the newest first, so a smaller `imported_at` comes after the cursor,
    // while filename, path and id run upwards. The cursor row itself is never repeated. With an
    // empty cursor id, rows that tie on time, filename and path are all left out.
    bool after = imported < 0;
    if (imported == 0) {
      const auto name = sqlite_nocase_cmp(row.filename(), cursor.filename);
      const auto path = name == 0 ? sqlite_nocase_cmp(row.path(), cursor.path) : name;
      after = name > 0 || (name == 0 && (path > 0 || (path == 0 && !cursor.id.empty() && row.id() > cursor.id)));
    }
    if (!after) return false;
  }
  out.push_back(row.to_dto());
  if (query.include_metadata) out.back().metadata_fields = row.metadata_fields();
  return out.size() >= stop_count;
}

bool collect_asset_memory_row(const AssetMemoryRow& row, const PreparedAssetMemoryQuery& query, uint64_t& skipped,
                              std::vector<AssetRowDto>& out, std::size_t stop_count) {
  const AssetMemoryRows one({row});
  return collect_asset_memory_row(one[0], query, skipped, out, stop_count);
}

namespace {

// The single definition of the default order for records and index rows. The cursor test in
// `collect_asset_memory_row` spells out the same order and has to change with it, or pages would
// skip or repeat rows.
template <typename Row>
std::weak_ordering default_order(const Row& a, const Row& b) {
  // The arguments are swapped to put the newest first; the remaining keys ascend.
  if (const auto imported = compare_bytes(b.imported_at(), a.imported_at()); imported != 0) return imported;
  if (const auto name = sqlite_nocase_cmp(a.filename(), b.filename()); name != 0) return name;
  if (const auto path = sqlite_nocase_cmp(a.path(), b.path()); path != 0) return path;
  return compare_bytes(a.id(), b.id());
}

}  // namespace

std::weak_ordering asset_memory_default_order(const AssetRowDto& a, const AssetRowDto& b) {
  // This order never reads metadata, so an empty field list is enough; it lives until the
  // comparison has returned.
  return default_order(DtoRow{a, {}}, DtoRow{b, {}});
}

std::weak_ordering asset_memory_default_order(AssetMemoryRowView a, AssetMemoryRowView b) {
  return default_order(a, b);
}

// Packs up to eight bytes from `offset` into a big-endian number, so comparing two numbers
// compares the bytes in order. "ab" gives 0x6162000000000000, which is below "b" with
// 0x6200000000000000. Missing bytes are zero, so a text that ends early sorts first, and an offset
// past the end gives 0.
uint64_t asset_memory_text_key(std::string_view text, std::size_t offset, bool fold) {
  unsigned char bytes[8] = {};
  if (offset < text.size()) {
    const std::string_view part = text.substr(offset, sizeof bytes);
    for (std::size_t k = 0; k < part.size(); ++k) {
      bytes[k] = static_cast<unsigned char>(fold ? text::ascii_lower(part[k]) : part[k]);
    }
  }
  return bytes::read_be64(bytes);
}

// Copies the leading bytes of the sort columns into a compact key, so most of the row text need
// not be touched while sorting. The filename is folded to agree with NOCASE; the time is not,
// because it is compared by bytes.
AssetMemoryDefaultKey asset_memory_default_key(AssetMemoryRowView row) {
  const std::string_view imported = row.imported_at();
  AssetMemoryDefaultKey key{.filename = asset_memory_text_key(row.filename(), 0, true),
                            .imported_size = static_cast<uint32_t>(std::min<std::size_t>(imported.size(), UINT32_MAX)),
                            .position = static_cast<uint32_t>(row.position())};
  for (std::size_t k = 0; k < AssetMemoryDefaultKey::kImportedWords; ++k) {
    key.imported[k] = asset_memory_text_key(imported, 8 * k);
  }
  return key;
}

// Gives the same result as `default_order` but reads the rows only if the keys can't decide. Each
// key's position belongs to its own table, so the two rows may come from different ones.
std::weak_ordering asset_memory_default_compare(const AssetMemoryRows& rows_a, const AssetMemoryDefaultKey& a,
                                                const AssetMemoryRows& rows_b, const AssetMemoryDefaultKey& b) {
  // imported_at descending; the filenames decide next only when the whole times are
  // known equal.
  for (std::size_t k = 0; k < AssetMemoryDefaultKey::kImportedWords; ++k) {
    if (a.imported[k] != b.imported[k]) return b.imported[k] <=> a.imported[k];
  }
  constexpr std::size_t kKeyed = 8 * AssetMemoryDefaultKey::kImportedWords;
  // Equal words prove equal times only if the sizes agree and the whole text fits in the words.
  // Then "Kick_01.wav" and "kick_02.wav" are decided by their first eight folded bytes, while
  // "Snare_Hit_1" and "Snare_Hit_2" share those bytes and need the full comparison.
  if (a.imported_size == b.imported_size && a.imported_size <= kKeyed && a.filename != b.filename) {
    return a.filename <=> b.filename;
  }
  return default_order(rows_a[a.position], rows_b[b.position]);
}

// The metadata fields are passed separately from the records, and they matter only when the key
// resolves to a metadata field.
std::weak_ordering compare_assets_by_user_sort(const AssetRowDto& a, const std::vector<AssetMetadataFieldDto>& a_fields,
                                               const AssetRowDto& b, const std::vector<AssetMetadataFieldDto>& b_fields,
                                               const AssetQuerySortDto& sort, bool descending) {
  return compare_by_user_sort(DtoRow{a, a_fields}, DtoRow{b, b_fields}, sort, descending);
}

std::weak_ordering compare_assets_by_user_sort(AssetMemoryRowView a, AssetMemoryRowView b, const AssetQuerySortDto& sort,
                                               bool descending) {
  return compare_by_user_sort(a, b, sort, descending);
}

}  // namespace quillmar::db
