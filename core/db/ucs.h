#pragma once
// The UCS (Universal Category System) vocabulary: the built-in category table, its copy in
// every library database (`ucs_categories` with a full-text mirror, seeded once), the
// category tree with asset counts for the sidebar, the expansion of a category filter into
// every spelling under which assets may be stored, and Chinese/Japanese display names.
//
// The built-in table is CSV text (UTF-8, CR LF) with a header line naming its columns;
// columns are found by header text. Every build embeds it from `resources/ucs/`; the
// seed still copes with a table that is not there (`init_schema_with_table`).
#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/sqlite/sqlite.h"
#include "core/base/csv.h"
#include "core/base/result.h"

namespace quillmar::ucs {

// Resource name of the built-in table.
inline constexpr std::string_view BUILTIN_TABLE_RESOURCE = "ucs/_categorylist.csv";
// The seed marker in `schema_migrations`, outside the main schema numbering.
inline constexpr int64_t UCS_SEED_MIGRATION_VERSION = 101;
inline constexpr std::string_view UCS_SEED_MIGRATION_NAME = "ucs_categories_seed";

// One CSV line's cells.
using CsvRecord = csv::Record;

// ---------------------------------------------------------------------------------------
// Records

// One UCS entry with the number of visible assets filed under it.
struct UcsCategoryDto {
  std::string cat_id;
  std::string category;
  std::string subcategory;
  std::string cat_short;
  std::string explanation;
  std::string synonyms;
  std::string category_zh;
  std::string subcategory_zh;
  std::string synonyms_zh;
  int64_t asset_count = 0;
  bool operator==(const UcsCategoryDto&) const = default;
};

// One UCS category; `asset_count` is the sum over its subcategories.
struct UcsCategoryGroupDto {
  std::string category;
  std::string category_zh;
  int64_t asset_count = 0;
  std::vector<UcsCategoryDto> subcategories;
  bool operator==(const UcsCategoryGroupDto&) const = default;
};

// JSON with the keys in field order (the GUI caches the tree under this shape).
void to_json(nlohmann::ordered_json& out, const UcsCategoryDto& dto);
void to_json(nlohmann::ordered_json& out, const UcsCategoryGroupDto& dto);
std::string ucs_category_groups_to_json(const std::vector<UcsCategoryGroupDto>& groups);
// Reads what `ucs_category_groups_to_json` wrote. A record is an object holding each of
// its keys exactly once (other keys are skipped with their values), or an array holding
// its values in key order. Failures: "invalid type: <kind>, expected struct
// UcsCategoryGroupDto" (or "struct UcsCategoryDto", "a string", "i64", "a sequence"),
// "missing field `<key>`", "duplicate field `<key>`", "invalid length <n>, expected
// struct UcsCategoryDto with 10 elements" (4 for a group), "invalid JSON". One bad record
// fails the whole list.
Result<std::vector<UcsCategoryGroupDto>> ucs_category_groups_from_json(std::string_view text);
// One record, under the same rules.
Result<UcsCategoryDto> ucs_category_from_json(std::string_view text);
Result<UcsCategoryGroupDto> ucs_category_group_from_json(std::string_view text);

// The sidebar's UCS tree search: the typed text trimmed and fully lower-cased; the
// search is active when the result is not empty.
std::string normalize_ucs_search_text(std::string_view typed);
// Whether a subcategory stays visible: always when the search is inactive; otherwise when
// `search_text` (normalised) occurs in the lower-cased subcategory, Chinese subcategory,
// Japanese display name of the subcategory, or CatID, tried in that order.
bool ucs_subcategory_matches_search(const UcsCategoryDto& record, bool search_active, std::string_view search_text);

// ---------------------------------------------------------------------------------------
// The built-in table

// The built-in table's text, or nothing when the resource is not embedded.
std::optional<std::string_view> builtin_table();

// Splits CSV text into records (`csv::parse`).
std::vector<CsvRecord> parse_csv_text(std::string_view text);
// The records of the built-in table; none when the build has no table.
std::vector<CsvRecord> parse_csv();

// ---------------------------------------------------------------------------------------
// Database table and seed

// Creates `ucs_categories`, its indexes and `ucs_categories_fts` when missing and, unless
// the seed marker is recorded, fills them from the built-in table and records the marker.
// Runs outside any transaction on the write connection. Without a built-in table it seeds
// nothing, says so on standard error and leaves the marker unrecorded so that a build
// that carries the table seeds the database later.
Result<void> init_schema(const db::Connection& conn);
// The same with the table's text given; nothing stands for a build without the table.
Result<void> init_schema_with_table(const db::Connection& conn, std::optional<std::string_view> table_text);
// Replaces every row of `ucs_categories` by the entries of `records` (header first) in one
// transaction, rebuilds the full-text mirror, writes the "seeded" line and records the seed
// marker. Returns the number of rows inserted.
Result<std::size_t> seed_from_csv(const db::Connection& conn, const std::vector<CsvRecord>& records);

// ---------------------------------------------------------------------------------------
// Category tree with asset counts

// Two halves of a (category, subcategory) pair reduced to their Unicode letters and digits,
// upper-cased by full case mapping: "Dirt & Sand" and "DIRT&SAND" both give "DIRTSAND".
struct UcsPairKey {
  std::string category;
  std::string subcategory;
  bool operator==(const UcsPairKey&) const = default;
};
struct UcsPairKeyHash {
  std::size_t operator()(const UcsPairKey& key) const;
};
UcsPairKey ucs_pair_key(std::string_view category, std::string_view subcategory);

// The table's entries and the pair spellings (English and Chinese) that resolve to them.
struct UcsLookupIndex {
  // Entry keys (trimmed, ASCII lower-cased cat_id) in table order.
  std::vector<std::string> ordered_keys;
  std::unordered_map<std::string, UcsCategoryDto> entries;
  std::unordered_map<UcsPairKey, std::string, UcsPairKeyHash> pair_aliases;
  // Pairs claimed by more than one entry; they never resolve.
  std::unordered_set<UcsPairKey, UcsPairKeyHash> ambiguous_pairs;

  static Result<UcsLookupIndex> load(const db::Connection& conn);
  void insert_category_pair_alias(std::string_view category, std::string_view subcategory,
                                  const std::string& entry_key);
  std::optional<UcsCategoryDto> lookup_category_pair(std::string_view category, std::string_view subcategory) const;
};

// Every UCS entry grouped by category in table order, each with the number of visible
// assets whose stored category and subcategory resolve to it.
Result<std::vector<UcsCategoryGroupDto>> list_categories(const db::Connection& conn);

// ---------------------------------------------------------------------------------------
// Display names and filter expansion

// Translations of one language; keys are the trimmed English names, compared exactly.
struct UcsDisplayTranslations {
  std::unordered_map<std::string, std::string> categories;
  // English category → English subcategory → translated subcategory.
  std::unordered_map<std::string, std::unordered_map<std::string, std::string>> subcategories;
};

struct UcsDisplayTranslationIndex {
  UcsDisplayTranslations zh;
  UcsDisplayTranslations ja;
  // Every English subcategory of each English category, translated or not, in table
  // order: a filter by category alone must cover subcategories that lack a translation.
  std::unordered_map<std::string, std::vector<std::string>> english_subcategories;
};

// The index of the built-in table.
UcsDisplayTranslationIndex build_display_translation_index();
// The index of the given records (header first); empty when a display column is missing.
UcsDisplayTranslationIndex build_display_translation_index_from(const std::vector<CsvRecord>& records);
// Adds one entry's names; the first entry wins for every key, empty translations are skipped.
void insert_display_translation(UcsDisplayTranslations& translations, std::string_view category,
                                std::string_view subcategory, std::string_view translated_category,
                                std::string_view translated_subcategory);
// The process-wide index of the built-in table (UCS_DISPLAY_TRANSLATIONS), built on first use.
const UcsDisplayTranslationIndex& display_translation_index();

// "ja…" selects Japanese, "zh…" Chinese (the code up to its first "_" or "-", two letters,
// either case); anything else gives nothing.
const UcsDisplayTranslations* display_translations_for_language(const UcsDisplayTranslationIndex& index,
                                                                std::string_view language);
const UcsDisplayTranslations* display_translations_for_language(std::string_view language);
std::optional<std::string> display_category_translation(std::string_view language, std::string_view category);
std::optional<std::string> display_subcategory_translation(std::string_view language, std::string_view category,
                                                           std::string_view subcategory);

using CategoryPair = std::pair<std::string, std::string>;

// Appends (category, subcategory) unless that exact pair was appended before.
void push_unique_filter_pair(std::vector<CategoryPair>& pairs, std::set<CategoryPair>& seen,
                             std::string category, std::string subcategory);

// Every (category, subcategory) pair, English and Chinese, that a taxonomy filter typed or
// picked in either language stands for. Empty when the vocabulary offers no expansion;
// the caller then filters by the text as given.
std::vector<CategoryPair> category_filter_aliases(std::string_view category,
                                                  const std::optional<std::string>& subcategory);
// The same over a given index.
std::vector<CategoryPair> category_filter_aliases(const UcsDisplayTranslationIndex& index, std::string_view category,
                                                  const std::optional<std::string>& subcategory);

}  // namespace quillmar::ucs
