/*
 * Fills a SQLite category table once from an embedded CSV and answers from it with a category tree
 * that carries asset counts. The tree is built by loading the rows into a lookup index, matching
 * grouped asset names to rows through normalised name pairs, and then grouping the rows in sort
 * order, so the table must be seeded first. Translated display names and filter expansion take
 * another path: they read the CSV itself, through an index built on first use and shared by later
 * calls. The tree can also be written to JSON and read back with strict checks.
 */
#include "core/base/json_kind.h"
#include "core/db/ucs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <span>

#include "core/base/log.h"
#include "core/base/text.h"
#include "quillmar_resources/embedded.h"

namespace quillmar::ucs {
namespace {

using nlohmann::ordered_json;

// Each statement carries IF NOT EXISTS because the whole script runs again on an existing
// database. The full-text table is an external-content one: it holds only the search index and
// reads its text from ucs_categories by rowid, so it has to be rebuilt after the rows change.
constexpr std::string_view SCHEMA_SQL = R"sql(
CREATE TABLE IF NOT EXISTS ucs_categories (
  cat_id TEXT PRIMARY KEY,
  category TEXT NOT NULL,
  subcategory TEXT NOT NULL,
  cat_short TEXT,
  explanation TEXT,
  synonyms TEXT,
  category_zh TEXT,
  subcategory_zh TEXT,
  synonyms_zh TEXT,
  sort_index INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_ucs_categories_category ON ucs_categories(category COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_ucs_categories_subcategory ON ucs_categories(subcategory COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_ucs_categories_cat_id_nocase ON ucs_categories(cat_id COLLATE NOCASE);
CREATE VIRTUAL TABLE IF NOT EXISTS ucs_categories_fts USING fts5(
  cat_id, category, subcategory, cat_short, explanation, synonyms, category_zh, subcategory_zh, synonyms_zh,
  content='ucs_categories', content_rowid='rowid', tokenize='unicode61 remove_diacritics 2'
);
)sql";

// The first nine parameters follow the order of the `columns` array in seed_from_csv, and ?10 is
// the record number. When a cat_id repeats in the CSV, the later record replaces the earlier one,
// its sort_index included.
constexpr std::string_view INSERT_SQL =
    "INSERT OR REPLACE INTO ucs_categories (cat_id, category, subcategory, cat_short, explanation, synonyms, "
    "category_zh, subcategory_zh, synonyms_zh, sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";

// UcsLookupIndex::load reads these columns by position, so a change to the list must be made there
// too. The sort order decides the order of groups and subcategories in the tree.
constexpr std::string_view LOOKUP_SQL =
    "SELECT cat_id, category, subcategory, cat_short, explanation, synonyms, category_zh, subcategory_zh, "
    "synonyms_zh FROM ucs_categories ORDER BY sort_index ASC";

// Named index: without statistics the planner takes the deleted_at index and reads every
// asset row, which costs a read of the whole library file.
constexpr std::string_view ASSET_COUNTS_SQL =
    "SELECT category, subcategory, COUNT(*) FROM assets INDEXED BY idx_assets_visible_ucs_pair "
    "WHERE deleted_at IS NULL AND parse_status != "
    "'placeholder' AND IFNULL(category, '') != '' AND IFNULL(subcategory, '') != '' GROUP BY category "
    "COLLATE NOCASE, subcategory COLLATE NOCASE";

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_white_space(text)); }

// Header names must match exactly, case and spaces included; with a repeated name the first column
// wins.
std::optional<std::size_t> column_index(const CsvRecord& header, std::string_view name) {
  const auto it = std::find(header.begin(), header.end(), name);
  if (it == header.end()) return std::nullopt;
  return static_cast<std::size_t>(it - header.begin());
}

// A cell by column; a short record or a missing optional column reads as empty text.
std::string_view cell(const CsvRecord& record, std::optional<std::size_t> index) {
  if (!index || *index >= record.size()) return {};
  return record[*index];
}

// Letters (of any script) and numbers, as Unicode's Alphabetic property and N* categories.
bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

// Reduces a name to its uppercase letters and digits, so spelling variants compare equal: "Metal -
// Heavy" and "metal heavy" both become "METALHEAVY". Text with nothing but punctuation or spaces
// gives an empty half, which insert_category_pair_alias refuses.
std::string pair_key_half(std::string_view text) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString kept;
  for (int32_t i = 0; i < source.length();) {
    const UChar32 c = source.char32At(i);
    if (is_alphanumeric(c)) kept.append(c);
    // A code point outside the basic plane takes two UTF-16 units; stepping by one would read its
    // second half as a character of its own.
    i += U16_LENGTH(c);
  }
  // The root locale keeps keys the same on every machine; under a Turkish locale "i" would become
  // a dotted capital and no longer match.
  kept.toUpper(icu::Locale::getRoot());
  std::string out;
  kept.toUTF8String(out);
  return out;
}

// ---- JSON readers: error texts name the record and the key, as the GUI cache logs them

// Records are read from a tree whose objects remember their repeated keys: nlohmann keeps
// only one value per key, and a record must refuse a repeated field. The list of repeated
// keys is stored under a key that is not valid UTF-8, which parsed JSON can never hold.
constexpr const char* kRepeatedKeys = "\xFF repeated";

// SAX handler that builds the tree under the caller's `root`, which must outlive it. `stack_`
// points to the open containers, innermost last, and `member_` to the slot of the last key read. A
// value goes to whichever of these is current, and containers are then pushed until their end
// event.
class RepeatedKeyTreeBuilder {
 public:
  using json = nlohmann::json;
  explicit RepeatedKeyTreeBuilder(json& root) : root_(root) {}

  bool null() { return add(nullptr) != nullptr; }
  bool boolean(bool value) { return add(value) != nullptr; }
  bool number_integer(json::number_integer_t value) { return add(value) != nullptr; }
  bool number_unsigned(json::number_unsigned_t value) { return add(value) != nullptr; }
  bool number_float(json::number_float_t value, const json::string_t&) { return add(value) != nullptr; }
  bool string(json::string_t& value) { return add(std::move(value)) != nullptr; }
  // JSON text has no binary values, so this event is not expected; returning false stops the
  // parse.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return push(add(json::object())); }
  bool key(json::string_t& key) {
    // The parser reports keys only inside an object, so the stack has an entry here and its top is
    // that object.
    json& object = *stack_.back();
    // This test has to come before the slot is created below, or each key would look repeated. For
    // {"a":1,"a":2} the second "a" is found, the list becomes ["a"], and the slot is then
    // overwritten with 2.
    if (object.contains(key)) object[kRepeatedKeys].push_back(key);
    member_ = &object[key];
    return true;
  }
  bool end_object() { return pop(); }
  bool start_array(std::size_t) { return push(add(json::array())); }
  bool end_array() { return pop(); }
  // The parser's own message is dropped here; parse_record_tree reports one fixed text for any
  // malformed input.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <typename Value>
  json* add(Value&& value) {
    // With no container open, the value is the document itself, which may be a plain scalar.
    if (stack_.empty()) {
      root_ = json(std::forward<Value>(value));
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      // The pointer stays valid while the element is open: the parent array grows again only after
      // that element has been closed and popped.
      return &parent.back();
    }
    *member_ = json(std::forward<Value>(value));
    return member_;
  }
  bool push(json* value) {
    // `value` comes straight from add and is the container just placed in its parent, so what
    // follows is written into the tree itself and not into a copy.
    stack_.push_back(value);
    return true;
  }
  bool pop() {
    stack_.pop_back();
    return true;
  }

  // Owned by the caller; after a failed parse it may hold part of a tree, which parse_record_tree
  // throws away.
  json& root_;
  std::vector<json*> stack_;
  json* member_ = nullptr;
};

Result<nlohmann::json> parse_record_tree(std::string_view text) {
  nlohmann::json root;
  RepeatedKeyTreeBuilder builder(root);
  bool parsed = false;
  try {
    // sax_parse is strict by default, so text left over after the first value fails as well.
    parsed = nlohmann::json::sax_parse(text, &builder);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return err("invalid JSON");
  return root;
}

// A record's value at `index` of its field table: by key in an object, by position in
// an array (whose length the caller has checked).
Result<const nlohmann::json*> field(const nlohmann::json& record, std::size_t index, const char* key) {
  // An unchecked index here would be undefined behaviour for a short array, which is why
  // check_record must have run on the same record first.
  if (record.is_array()) return &record[index];
  const auto it = record.find(key);
  if (it == record.end()) return err(fmt::format("missing field `{}`", key));
  return &*it;
}

// `out` is written only on success. A JSON null counts as a wrong type, not as empty text.
Result<void> read_string(const nlohmann::json& record, std::size_t index, const char* key, std::string& out) {
  auto value = field(record, index, key);
  if (!value) return err(value.error());
  if (!(*value)->is_string()) return err(fmt::format("invalid type: {}, expected a string", text::json_kind(**value)));
  out = (*value)->get<std::string>();
  return ok();
}

Result<void> read_i64(const nlohmann::json& record, std::size_t index, const char* key, int64_t& out) {
  auto value = field(record, index, key);
  if (!value) return err(value.error());
  const nlohmann::json& v = **value;
  // nlohmann's is_number_integer is true for unsigned values as well, hence the second test. The
  // parser stores non-negative integers as unsigned, so this branch takes the negative ones and 5
  // goes to the next.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
    return ok();
  }
  // The bound is checked before the cast: 9223372036854775807 is accepted, while
  // 9223372036854775808 would turn negative and is refused below.
  if (v.is_number_unsigned() && v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
    out = static_cast<int64_t>(v.get<uint64_t>());
    return ok();
  }
  // An integer above the range has the right type but a bad value; a float such as 1.0, a string
  // or null is reported as a wrong type.
  if (v.is_number_unsigned()) return err(fmt::format("invalid value: {}, expected i64", text::json_kind(v)));
  return err(fmt::format("invalid type: {}, expected i64", text::json_kind(v)));
}

// Checks the shape of a record: an object without a repeated field of the table, or an
// array of exactly the table's length.
Result<void> check_record(const nlohmann::json& record, std::string_view name, std::span<const char* const> keys) {
  // The array form has no names to check, so the length alone vouches for the positions that
  // field() will use.
  if (record.is_array()) {
    if (record.size() != keys.size()) {
      return err(fmt::format("invalid length {}, expected struct {} with {} elements", record.size(), name,
                             keys.size()));
    }
    return ok();
  }
  if (!record.is_object()) return err(fmt::format("invalid type: {}, expected struct {}", text::json_kind(record), name));
  // The list is present only when the builder saw a repeat, so a plain object skips this search.
  if (const auto repeated = record.find(kRepeatedKeys); repeated != record.end()) {
    for (const auto& key : *repeated) {
      const auto& text = key.get_ref<const std::string&>();
      // Only repeats of the table's own fields are refused; a repeated unknown key is ignored just
      // as a single unknown key is. A missing field is not noticed here but later, in field().
      if (std::find(keys.begin(), keys.end(), text) != keys.end()) {
        return err(fmt::format("duplicate field `{}`", text));
      }
    }
  }
  return ok();
}

// The order is part of the format: it gives each value's position in the array form, and the first
// nine entries must line up with `texts` in category_from_json.
constexpr const char* kCategoryKeys[] = {"cat_id",      "category",       "subcategory", "cat_short",
                                         "explanation", "synonyms",       "category_zh", "subcategory_zh",
                                         "synonyms_zh", "asset_count"};
// Positions matter here too, as group_from_json reads these fields by the literal indexes 0 to 3.
constexpr const char* kGroupKeys[] = {"category", "category_zh", "asset_count", "subcategories"};

// The shape is checked first and the fields are then read in table order, so with several faults
// the error names the first one met.
Result<UcsCategoryDto> category_from_json(const nlohmann::json& value) {
  if (auto shape = check_record(value, "UcsCategoryDto", kCategoryKeys); !shape) return err(shape.error());
  UcsCategoryDto dto;
  std::string* const texts[] = {&dto.cat_id,   &dto.category,    &dto.subcategory,    &dto.cat_short,
                                &dto.explanation, &dto.synonyms, &dto.category_zh, &dto.subcategory_zh,
                                &dto.synonyms_zh};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    if (auto r = read_string(value, i, kCategoryKeys[i], *texts[i]); !r) return err(r.error());
  }
  // The nine texts fill indexes 0 to 8, which leaves 9 for the count.
  if (auto r = read_i64(value, 9, kCategoryKeys[9], dto.asset_count); !r) return err(r.error());
  return dto;
}

Result<UcsCategoryGroupDto> group_from_json(const nlohmann::json& value) {
  if (auto shape = check_record(value, "UcsCategoryGroupDto", kGroupKeys); !shape) return err(shape.error());
  UcsCategoryGroupDto group;
  if (auto r = read_string(value, 0, kGroupKeys[0], group.category); !r) return err(r.error());
  if (auto r = read_string(value, 1, kGroupKeys[1], group.category_zh); !r) return err(r.error());
  if (auto r = read_i64(value, 2, kGroupKeys[2], group.asset_count); !r) return err(r.error());
  auto list = field(value, 3, kGroupKeys[3]);
  if (!list) return err(list.error());
  // The list must be a real array, but each item may again be an object or a ten-element array,
  // since category_from_json checks its shape anew.
  if (!(*list)->is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(**list)));
  for (const auto& item : **list) {
    auto dto = category_from_json(item);
    if (!dto) return err(dto.error());
    group.subcategories.push_back(std::move(*dto));
  }
  // The group's asset_count is taken as given and not compared with the sum over its
  // subcategories.
  return group;
}

// Only the haystack is lowercased, so the needle must be lowercase already or it cannot match a
// capital letter. An empty needle is found in any text.
bool lowercase_contains(std::string_view haystack, std::string_view needle) {
  return text::unicode_lowercase(haystack).find(needle) != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

void to_json(ordered_json& out, const UcsCategoryDto& dto) {
  // ordered_json writes keys in the order they are added, so this sequence fixes the output; it is
  // the same as in kCategoryKeys.
  out = ordered_json::object();
  out["cat_id"] = dto.cat_id;
  out["category"] = dto.category;
  out["subcategory"] = dto.subcategory;
  out["cat_short"] = dto.cat_short;
  out["explanation"] = dto.explanation;
  out["synonyms"] = dto.synonyms;
  out["category_zh"] = dto.category_zh;
  out["subcategory_zh"] = dto.subcategory_zh;
  out["synonyms_zh"] = dto.synonyms_zh;
  out["asset_count"] = dto.asset_count;
}

void to_json(ordered_json& out, const UcsCategoryGroupDto& dto) {
  out = ordered_json::object();
  out["category"] = dto.category;
  out["category_zh"] = dto.category_zh;
  out["asset_count"] = dto.asset_count;
  ordered_json list = ordered_json::array();
  // The push converts each entry through the to_json above, found by its argument type.
  for (const auto& entry : dto.subcategories) list.push_back(entry);
  out["subcategories"] = std::move(list);
}

// Gives compact JSON on one line and leaves non-ASCII characters such as Chinese names unescaped.
// No groups give "[]".
std::string ucs_category_groups_to_json(const std::vector<UcsCategoryGroupDto>& groups) {
  ordered_json list = ordered_json::array();
  for (const auto& group : groups) list.push_back(group);
  // Invalid UTF-8 in stored names must not throw; it is replaced.
  return list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// All or nothing: the first bad group ends the read with its error, and the groups read so far are
// dropped.
Result<std::vector<UcsCategoryGroupDto>> ucs_category_groups_from_json(std::string_view text) {
  auto value = parse_record_tree(text);
  if (!value) return err(value.error());
  if (!value->is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(*value)));
  std::vector<UcsCategoryGroupDto> groups;
  for (const auto& item : *value) {
    auto group = group_from_json(item);
    if (!group) return err(group.error());
    groups.push_back(std::move(*group));
  }
  return groups;
}

Result<UcsCategoryDto> ucs_category_from_json(std::string_view text) {
  auto value = parse_record_tree(text);
  if (!value) return err(value.error());
  return category_from_json(*value);
}

Result<UcsCategoryGroupDto> ucs_category_group_from_json(std::string_view text) {
  auto value = parse_record_tree(text);
  if (!value) return err(value.error());
  return group_from_json(*value);
}

// Produces the needle that ucs_subcategory_matches_search expects: "  Wind " becomes "wind". Blank
// input gives an empty string.
std::string normalize_ucs_search_text(std::string_view typed) {
  return text::unicode_lowercase(text::trim_unicode_white_space(typed));
}

// `search_text` must have been through normalize_ucs_search_text, because only the record's side
// is lowercased here. The category name is not searched itself; it serves only as the key for the
// Japanese name.
bool ucs_subcategory_matches_search(const UcsCategoryDto& record, bool search_active, std::string_view search_text) {
  if (!search_active) return true;
  if (lowercase_contains(record.subcategory, search_text)) return true;
  if (lowercase_contains(record.subcategory_zh, search_text)) return true;
  // Japanese names are searched whatever the interface language is.
  if (const auto japanese = display_subcategory_translation("ja", record.category, record.subcategory);
      japanese && lowercase_contains(*japanese, search_text)) {
    return true;
  }
  // The id is tried last, so typing part of a cat_id finds the row too, in either case.
  return lowercase_contains(record.cat_id, search_text);
}

// ---------------------------------------------------------------------------------------
// The built-in table

std::optional<std::string_view> builtin_table() { return resources::find(BUILTIN_TABLE_RESOURCE); }

std::vector<CsvRecord> parse_csv_text(std::string_view text) { return csv::parse(text); }

std::vector<CsvRecord> parse_csv() {
  const auto text = builtin_table();
  // Without the resource there are no records; the display index built from them is then empty and
  // finds no translation.
  if (!text) return {};
  return parse_csv_text(*text);
}

// ---------------------------------------------------------------------------------------
// Database table and seed

Result<void> init_schema(const db::Connection& conn) { return init_schema_with_table(conn, builtin_table()); }

// Runs the schema script each time but seeds only while no marker is recorded. The
// schema_migrations table must exist beforehand: a failed read of it merely leads to seeding, but
// the seed ends by writing to it and then returns an error.
Result<void> init_schema_with_table(const db::Connection& conn, std::optional<std::string_view> table_text) {
  if (auto r = conn.exec(SCHEMA_SQL); !r) return err(fmt::format("failed to init ucs schema: {}", r.error()));
  // A marker that cannot be read counts as a database never seeded.
  const auto seeded = conn.query_i64(
      "SELECT COALESCE(MAX(version), 0) FROM schema_migrations WHERE name = 'ucs_categories_seed'");
  // A marker of 1 or more leaves the rows as they are, whatever the table text now holds.
  if (seeded && seeded->value_or(0) >= 1) return ok();
  if (!table_text) {
    // Recording the marker now would keep a later build that carries the table from ever
    // seeding this database, so it is left out.
    log::write_stderr(fmt::format("[Quillmar][ucs] seeded {} ucs categories", 0));
    log::write_stderr("[Quillmar][ucs] built-in UCS table missing from this build; seed not recorded");
    return ok();
  }
  auto count = seed_from_csv(conn, parse_csv_text(*table_text));
  if (!count) return err(count.error());
  return ok();
}

// Replaces the table's rows with the records and then writes the marker. The connection must not
// be inside a transaction already, because SQLite does not nest BEGIN. An empty list leaves the
// rows alone but still records the marker.
Result<std::size_t> seed_from_csv(const db::Connection& conn, const std::vector<CsvRecord>& records) {
  std::size_t inserted = 0;
  if (!records.empty()) {
    const CsvRecord& header = records.front();
    const auto category_col = column_index(header, "Category");
    // The required columns are checked before the transaction starts, so a bad header leaves the
    // existing rows untouched. The six other columns may be missing and are then stored as empty
    // text.
    if (!category_col) return err("missing Category column");
    const auto subcategory_col = column_index(header, "SubCategory");
    if (!subcategory_col) return err("missing SubCategory column");
    const auto cat_id_col = column_index(header, "CatID");
    if (!cat_id_col) return err("missing CatID column");
    // In binding order: ?1 cat_id … ?9 synonyms_zh.
    const std::optional<std::size_t> columns[] = {
        cat_id_col,
        category_col,
        subcategory_col,
        column_index(header, "CatShort"),
        column_index(header, "Explanations"),
        column_index(header, "Synonyms - Comma Separated"),
        column_index(header, "Category_zh"),
        column_index(header, "SubCategory_zh"),
        column_index(header, "Synonyms_zh"),
    };

    // IMMEDIATE takes the write lock at the start, so a busy database fails here and not halfway
    // through. Delete and inserts commit together, and other connections see either the old rows
    // or the new ones.
    auto tx = db::Transaction::begin(conn, "BEGIN IMMEDIATE");
    if (!tx) return err(fmt::format("failed to begin ucs transaction: {}", tx.error()));
    // Every row is replaced; a failing delete leaves old rows that INSERT OR REPLACE overwrites.
    (void)conn.exec("DELETE FROM ucs_categories");
    auto insert = conn.prepare(INSERT_SQL);
    if (!insert) return err(fmt::format("failed to prepare ucs insert: {}", insert.error()));

    // Record 0 is the header, so data starts at 1 and the record number serves as sort_index.
    for (std::size_t number = 1; number < records.size(); ++number) {
      const CsvRecord& record = records[number];
      std::string values[std::size(columns)];
      for (std::size_t i = 0; i < std::size(columns); ++i) values[i] = trimmed(cell(record, columns[i]));
      // Only cat_id and category are required; a row with an empty subcategory is kept. If record
      // 2 of 3 is skipped, the stored sort_index values are 1 and 3.
      if (values[0].empty() || values[1].empty()) continue;  // the number stays used: sort_index may have gaps
      // SQLite refuses new bindings on a statement that has run until it is reset.
      insert->reset();
      Result<void> step = ok();
      // SQLite numbers parameters from 1, the array from 0. The loop ends at the first failed
      // bind, and `step` carries that error past the next two lines to the return.
      for (int i = 0; i < static_cast<int>(std::size(values)) && step; ++i) step = insert->bind(i + 1, values[i]);
      if (step) step = insert->bind(10, static_cast<int64_t>(number));
      if (step) step = insert->run();
      if (!step) return err(fmt::format("failed to insert ucs row: {}", step.error()));  // tx rolls back
      ++inserted;
    }
    // The prepared insert is let go of before the commit, as SQLite will not commit while a write
    // statement is still in progress.
    insert = db::Statement();
    // The mirror has no triggers; a failed rebuild leaves search stale but the seed valid.
    (void)conn.exec("INSERT INTO ucs_categories_fts(ucs_categories_fts) VALUES('rebuild')");
    if (auto r = tx->commit(); !r) return err(fmt::format("failed to commit ucs seed: {}", r.error()));
  }

  log::write_stderr(fmt::format("[Quillmar][ucs] seeded {} ucs categories", inserted));

  // Written after the commit, as a separate step. If it fails, the rows are already in place and
  // the error is returned; with no marker, the next init_schema seeds again and replaces them with
  // the same content.
  auto record_stmt = conn.prepare("INSERT OR REPLACE INTO schema_migrations (version, name) VALUES (?1, ?2)");
  Result<void> recorded = record_stmt ? ok() : err(record_stmt.error());
  // Each step runs only if the one before succeeded, so the first error is the one reported and a
  // statement that failed to prepare is never used.
  if (recorded) recorded = record_stmt->bind_all(UCS_SEED_MIGRATION_VERSION, UCS_SEED_MIGRATION_NAME);
  if (recorded) recorded = record_stmt->run();
  if (!recorded) return err(fmt::format("failed to record ucs migration: {}", recorded.error()));
  return inserted;
}

// ---------------------------------------------------------------------------------------
// Category tree with asset counts

std::size_t UcsPairKeyHash::operator()(const UcsPairKey& key) const {
  const std::size_t a = std::hash<std::string>{}(key.category);
  const std::size_t b = std::hash<std::string>{}(key.subcategory);
  // Shifting only `a` makes the order count: a pair and its swapped twin will normally hash
  // differently, which a plain XOR of the halves could not achieve.
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

// Stored names and the names being looked up must both pass through here, or equal names would not
// meet. ("Doors", "Metal - Heavy") gives {"DOORS", "METALHEAVY"}.
UcsPairKey ucs_pair_key(std::string_view category, std::string_view subcategory) {
  return UcsPairKey{pair_key_half(category), pair_key_half(subcategory)};
}

// Reads the whole table into memory once, with asset_count not filled in from the database;
// list_categories adds the counts afterwards.
Result<UcsLookupIndex> UcsLookupIndex::load(const db::Connection& conn) {
  auto stmt = conn.prepare(LOOKUP_SQL);
  if (!stmt) return err(fmt::format("failed to prepare ucs lookup index: {}", stmt.error()));
  UcsLookupIndex index;
  // `first` only chooses the error text: a failure on the first step is reported as a failed
  // query, a later one as a failed read.
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err((first ? "failed to query ucs lookup index: " : "failed to read ucs lookup index: ") + row.error());
    }
    if (!*row) break;
    UcsCategoryDto dto;
    dto.cat_id = stmt->column_text(0);
    dto.category = stmt->column_text(1);
    dto.subcategory = stmt->column_text(2);
    std::string* optional_texts[] = {&dto.cat_short,   &dto.explanation,    &dto.synonyms,
                                     &dto.category_zh, &dto.subcategory_zh, &dto.synonyms_zh};
    // The six texts are columns 3 to 8, in the order of the array above; SQL NULL is read as empty
    // text.
    for (int i = 0; i < 6; ++i) *optional_texts[i] = stmt->column_optional_text(3 + i).value_or("");

    // This is the key of both `entries` and `ordered_keys`. list_categories derives its count keys
    // in the same way, and the two must stay alike or counts would be lost.
    std::string key = text::ascii_lowercase(text::trim_unicode_white_space(dto.cat_id));
    if (key.empty()) continue;
    index.insert_category_pair_alias(dto.category, dto.subcategory, key);
    // The Chinese names lead to the same entry, so an asset tagged in either language is counted.
    // A row without them adds nothing, as empty halves are refused.
    index.insert_category_pair_alias(dto.category_zh, dto.subcategory_zh, key);
    // The key is copied here before the next line moves it into the map. This list is what keeps
    // the rows' sort order.
    index.ordered_keys.push_back(key);
    index.entries.insert_or_assign(std::move(key), std::move(dto));
  }
  return index;
}

// Keeps an alias only while it points to a single entry. If one pair arrives with keys k1, k2 and
// k3, the first is stored, the second removes it and marks the pair ambiguous, and the third is
// turned away at once.
void UcsLookupIndex::insert_category_pair_alias(std::string_view category, std::string_view subcategory,
                                                const std::string& entry_key) {
  UcsPairKey pair = ucs_pair_key(category, subcategory);
  // Without the check for ambiguous pairs, a third row would register the pair again and collect
  // the assets of all three.
  if (pair.category.empty() || pair.subcategory.empty() || ambiguous_pairs.contains(pair)) return;
  const auto it = pair_aliases.find(pair);
  if (it == pair_aliases.end()) {
    pair_aliases.emplace(std::move(pair), entry_key);
  } else if (it->second != entry_key) {
    // Neither entry keeps the pair, so its assets stay uncounted instead of being credited to a
    // row chosen by order. The same key arriving twice is no conflict.
    pair_aliases.erase(it);
    ambiguous_pairs.insert(std::move(pair));
  }
}

// Returns a copy of the entry, or nothing when the pair is unknown or ambiguous.
std::optional<UcsCategoryDto> UcsLookupIndex::lookup_category_pair(std::string_view category,
                                                                   std::string_view subcategory) const {
  const auto alias = pair_aliases.find(ucs_pair_key(category, subcategory));
  if (alias == pair_aliases.end()) return std::nullopt;
  const auto entry = entries.find(alias->second);
  if (entry == entries.end()) return std::nullopt;
  return entry->second;
}

Result<std::vector<UcsCategoryGroupDto>> list_categories(const db::Connection& conn) {
  auto index = UcsLookupIndex::load(conn);
  if (!index) return err(index.error());

  // The query names its index, and SQLite fails to prepare such a query when
  // idx_assets_visible_ucs_pair does not exist.
  auto stmt = conn.prepare(ASSET_COUNTS_SQL);
  if (!stmt) return err(fmt::format("failed to prepare ucs asset counts: {}", stmt.error()));
  std::unordered_map<std::string, int64_t> counts;
  for (bool first = true;; first = false) {
    auto row = stmt->step();
    if (!row) {
      return err((first ? "failed to query ucs asset counts: " : "failed to read ucs asset count: ") + row.error());
    }
    if (!*row) break;
    const auto entry = index->lookup_category_pair(stmt->column_text(0), stmt->column_text(1));
    // SQL groups only by case, so several result rows may belong to one entry: 3 assets under the
    // English names and 2 under the Chinese ones add up to 5. Pairs that match no entry are left
    // out of the tree.
    if (entry) counts[text::ascii_lowercase(text::trim_unicode_white_space(entry->cat_id))] += stmt->column_i64(2);
  }

  std::vector<UcsCategoryGroupDto> groups;
  // Walks the keys in sort order, so a group appears where its first row does, and entries without
  // assets are still listed, with a count of 0.
  for (const std::string& key : index->ordered_keys) {
    const auto entry = index->entries.find(key);
    if (entry == index->entries.end()) continue;
    UcsCategoryDto dto = entry->second;
    const auto count = counts.find(key);
    dto.asset_count = count == counts.end() ? 0 : count->second;
    // Compares the category name exactly, and searches all groups so far, so rows of one category
    // need not be adjacent.
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const UcsCategoryGroupDto& g) { return g.category == dto.category; });
    if (group != groups.end()) {
      group->asset_count += dto.asset_count;
      group->subcategories.push_back(std::move(dto));
    } else {
      // The names are copied out before `dto` is moved into the list. The group's Chinese name
      // comes from its first row; later rows do not change it.
      UcsCategoryGroupDto fresh;
      fresh.category = dto.category;
      fresh.category_zh = dto.category_zh;
      fresh.asset_count = dto.asset_count;
      fresh.subcategories.push_back(std::move(dto));
      groups.push_back(std::move(fresh));
    }
  }
  return groups;
}

// ---------------------------------------------------------------------------------------
// Display names and filter expansion

UcsDisplayTranslationIndex build_display_translation_index() { return build_display_translation_index_from(parse_csv()); }

// Builds the English name lists and both translation tables in one pass over the records. Blank
// English names skip the whole row, so a translation always has an English key.
UcsDisplayTranslationIndex build_display_translation_index_from(const std::vector<CsvRecord>& records) {
  UcsDisplayTranslationIndex index;
  if (records.empty()) return index;
  const CsvRecord& header = records.front();
  const auto category = column_index(header, "Category");
  const auto subcategory = column_index(header, "SubCategory");
  const auto category_zh = column_index(header, "Category_zh");
  const auto subcategory_zh = column_index(header, "SubCategory_zh");
  const auto category_ja = column_index(header, "Category_ja");
  const auto subcategory_ja = column_index(header, "SubCategory_ja");
  // All six columns are needed: if one is missing the index stays empty, which turns off
  // translations and makes category_filter_aliases return nothing.
  if (!category || !subcategory || !category_zh || !subcategory_zh || !category_ja || !subcategory_ja) return index;
  for (std::size_t i = 1; i < records.size(); ++i) {
    const CsvRecord& record = records[i];
    const auto english_category = text::trim_unicode_white_space(cell(record, category));
    const auto english_subcategory = text::trim_unicode_white_space(cell(record, subcategory));
    if (english_category.empty() || english_subcategory.empty()) continue;
    // Creates the list on the category's first row. Names are then added in CSV order without
    // repeats, and that is the order filter expansion uses.
    auto& known = index.english_subcategories[std::string(english_category)];
    if (std::find(known.begin(), known.end(), english_subcategory) == known.end()) {
      known.emplace_back(english_subcategory);
    }
    insert_display_translation(index.zh, english_category, english_subcategory, cell(record, category_zh),
                               cell(record, subcategory_zh));
    insert_display_translation(index.ja, english_category, english_subcategory, cell(record, category_ja),
                               cell(record, subcategory_ja));
  }
  return index;
}

// The first non-blank translation wins. If row 1 leaves a category's translation blank and row 2
// has one, row 2's is stored, and a different one in row 3 is ignored. The English names must
// arrive trimmed, as they become keys unchanged.
void insert_display_translation(UcsDisplayTranslations& translations, std::string_view category,
                                std::string_view subcategory, std::string_view translated_category,
                                std::string_view translated_subcategory) {
  const auto category_text = text::trim_unicode_white_space(translated_category);
  if (!category_text.empty()) translations.categories.try_emplace(std::string(category), category_text);
  const auto subcategory_text = text::trim_unicode_white_space(translated_subcategory);
  if (!subcategory_text.empty()) {
    // Nested by category, because the same subcategory name may be translated differently under
    // another category.
    translations.subcategories[std::string(category)].try_emplace(std::string(subcategory), subcategory_text);
  }
}

const UcsDisplayTranslationIndex& display_translation_index() {
  // Built once (thread-safe static initialisation) and read-only afterwards.
  static const UcsDisplayTranslationIndex UCS_DISPLAY_TRANSLATIONS = build_display_translation_index();
  return UCS_DISPLAY_TRANSLATIONS;
}

const UcsDisplayTranslations* display_translations_for_language(const UcsDisplayTranslationIndex& index,
                                                                std::string_view language) {
  // Only the part before the first "_" or "-" counts: "zh-Hans-CN" gives "zh" and "ja_JP" gives
  // "ja". With neither sign present, substr keeps the whole text.
  const std::string_view prefix = language.substr(0, language.find_first_of("_-"));
  if (prefix.size() != 2) return nullptr;
  if (text::eq_ignore_ascii_case(prefix, "ja")) return &index.ja;
  if (text::eq_ignore_ascii_case(prefix, "zh")) return &index.zh;
  // Null means there is no table for the language, English included. A non-null result points into
  // `index` and is valid only as long as that is.
  return nullptr;
}

const UcsDisplayTranslations* display_translations_for_language(std::string_view language) {
  return display_translations_for_language(display_translation_index(), language);
}

// `category` must be the trimmed English name exactly as in the CSV, since nothing is folded here.
// No value means either an unsupported language or a name without a translation.
std::optional<std::string> display_category_translation(std::string_view language, std::string_view category) {
  const auto* translations = display_translations_for_language(language);
  if (!translations) return std::nullopt;
  const auto it = translations->categories.find(std::string(category));
  if (it == translations->categories.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> display_subcategory_translation(std::string_view language, std::string_view category,
                                                           std::string_view subcategory) {
  const auto* translations = display_translations_for_language(language);
  if (!translations) return std::nullopt;
  // Looks up the category first, so a known subcategory name under the wrong category finds
  // nothing.
  const auto inner = translations->subcategories.find(std::string(category));
  if (inner == translations->subcategories.end()) return std::nullopt;
  const auto it = inner->second.find(std::string(subcategory));
  if (it == inner->second.end()) return std::nullopt;
  return it->second;
}

void push_unique_filter_pair(std::vector<CategoryPair>& pairs, std::set<CategoryPair>& seen, std::string category,
                             std::string subcategory) {
  CategoryPair pair{std::move(category), std::move(subcategory)};
  // The insert copies `pair`, which leaves it intact for the move below. The set detects repeats
  // while the vector keeps the order of arrival; a repeat occurs when, say, a Chinese name equals
  // the English one.
  if (!seen.insert(pair).second) return;
  pairs.push_back(std::move(pair));
}

std::vector<CategoryPair> category_filter_aliases(std::string_view category,
                                                  const std::optional<std::string>& subcategory) {
  // A blank category returns before the shared index is touched, so it does not cause the CSV to
  // be parsed.
  if (text::trim_unicode_white_space(category).empty()) return {};
  return category_filter_aliases(display_translation_index(), category, subcategory);
}

// Turns a filter typed in English or Chinese into the name pairs that assets may carry. It settles
// the English category, then the English subcategories, and then emits each one with its Chinese
// counterpart. For "doors" without a subcategory and known names Metal and Wood, that is up to
// four pairs: Doors/Metal, its Chinese pair, Doors/Wood and its Chinese pair.
std::vector<CategoryPair> category_filter_aliases(const UcsDisplayTranslationIndex& index, std::string_view category,
                                                  const std::optional<std::string>& subcategory) {
  const std::string wanted = trimmed(category);
  if (wanted.empty()) return {};
  const UcsDisplayTranslations& zh = index.zh;

  // The English category: exact, then ignoring ASCII case, then by its Chinese name.
  const std::string* canonical = nullptr;
  if (const auto it = index.english_subcategories.find(wanted); it != index.english_subcategories.end()) {
    canonical = &it->first;
  }
  if (!canonical) {
    for (const auto& [english, subcategories] : index.english_subcategories) {
      if (text::eq_ignore_ascii_case(english, wanted)) {
        canonical = &english;
        break;
      }
    }
  }
  if (!canonical) {
    for (const auto& [english, translated] : zh.categories) {
      // The name must also be in the English list, because the at() below throws for an absent
      // key.
      if (translated == wanted && index.english_subcategories.contains(english)) {
        canonical = &english;
        break;
      }
    }
  }
  if (!canonical) return {};
  const std::vector<std::string>& known = index.english_subcategories.at(*canonical);
  if (known.empty()) return {};
  // Gives `inner` something to refer to when the category has no translated subcategories; being
  // static, it outlives the reference and is shared by all calls.
  static const std::unordered_map<std::string, std::string> no_translations;
  const auto inner_it = zh.subcategories.find(*canonical);
  const auto& inner = inner_it == zh.subcategories.end() ? no_translations : inner_it->second;

  std::vector<const std::string*> english_subcategories;
  // A blank subcategory is treated like none at all and selects the whole category.
  const std::string wanted_sub = subcategory ? trimmed(*subcategory) : std::string();
  if (!wanted_sub.empty()) {
    const std::string* found = nullptr;
    // Tries exact, then ASCII case-insensitive, then Chinese, as for the category, but only among
    // the names of the category already settled.
    if (const auto it = std::find(known.begin(), known.end(), wanted_sub); it != known.end()) found = &*it;
    if (!found) {
      for (const std::string& english : known) {
        if (text::eq_ignore_ascii_case(english, wanted_sub)) {
          found = &english;
          break;
        }
      }
    }
    if (!found) {
      for (const auto& [english, translated] : inner) {
        if (translated == wanted_sub) {
          found = &english;
          break;
        }
      }
    }
    // An unknown subcategory gives an empty result; it does not widen the filter to the whole
    // category.
    if (!found) return {};
    // These are pointers into `index`, not copies, so the index must stay unchanged until the
    // pairs are built.
    english_subcategories.push_back(found);
  } else {
    for (const std::string& english : known) english_subcategories.push_back(&english);
  }

  const auto category_zh = zh.categories.find(*canonical);
  std::vector<CategoryPair> pairs;
  std::set<CategoryPair> seen;
  for (const std::string* english : english_subcategories) {
    push_unique_filter_pair(pairs, seen, *canonical, *english);
    const auto sub_zh = inner.find(*english);
    // A Chinese pair needs both halves. If either translation is missing only the English pair is
    // emitted, so a result never mixes a translated half with an untranslated one.
    if (sub_zh != inner.end() && category_zh != zh.categories.end() && !sub_zh->second.empty() &&
        !category_zh->second.empty()) {
      push_unique_filter_pair(pairs, seen, category_zh->second, sub_zh->second);
    }
  }
  return pairs;
}

}  // namespace quillmar::ucs
