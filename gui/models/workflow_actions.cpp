/*
 * Computes what a batch edit would change in a set of asset records, and supplies the tables that
 * describe the actions, their parameters and the fields. For each row, apply_action picks a
 * sequence number, changes_for sends the row to the action's function, and result_for compares the
 * proposed values with the current ones. The rows are only read: the outcome is a list of results,
 * and nothing is stored here. Parameters travel as strings keyed by id, so the ids in the tables
 * and those the functions look up must stay the same.
 */
#include "gui/models/workflow_actions.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "gui/models/results_list.h"

namespace quillmar::workflow_actions {

namespace {

using K = ParamKind;

constexpr std::array<ParamOption, 2> kNumberPositions{{{"prepend", "前置"}, {"append", "追加"}}};
// The length of the value is what counts: number_changes takes its character count as the minimum
// width, so "000" means three digits.
constexpr std::array<ParamOption, 4> kPaddings{{{"0", "0"}, {"00", "00"}, {"000", "000"}, {"0000", "0000"}}};
constexpr std::array<ParamOption, 3> kCleanPositions{
    {{"all", "全部范围"}, {"head", "仅前 N 个字符"}, {"tail", "仅后 N 个字符"}}};
constexpr std::array<ParamOption, 4> kAdvanced{
    {{"none", "无"}, {"range", "删除 X 到 Y"}, {"before", "删除 X 之前"}, {"after", "删除 X 之后"}}};

constexpr std::array<ParamSpec, 4> kFindReplace{{
    {"field", "字段", "filename", {}, K::Field},
    {"find", "查找", "", {}, K::Text},
    {"to", "替换为", "", {}, K::Text},
    {"caseSensitive", "区分大小写", "false", {}, K::Toggle},
}};
constexpr std::array<ParamSpec, 5> kMigrate{{
    {"sourceField", "来源字段", "filename", {}, K::Field},
    {"targetField", "目标字段", "fx_name", {}, K::Field},
    {"replaceTarget", "替换元数据", "false", {}, K::Toggle},
    {"clearSource", "迁移后清空来源字段", "false", {}, K::Toggle},
    {"skipEmptySource", "来源为空时跳过", "true", {}, K::Toggle},
}};
constexpr std::array<ParamSpec, 3> kAffix{{
    {"field", "字段", "filename", {}, K::Field},
    {"prefix", "前缀", "", {}, K::Text},
    {"suffix", "后缀", "", {}, K::Text},
}};
constexpr std::array<ParamSpec, 5> kNumber{{
    {"field", "字段", "filename", {}, K::Field},
    {"position", "位置", "append", kNumberPositions, K::Choice},
    {"start", "起始值", "1", {}, K::Number},
    {"padding", "补零位数", "00", kPaddings, K::Choice},
    {"separator", "分隔符", "", {}, K::Text},
}};
// These ids are read back one by one in clean_rules, and param_visible decides from "position" and
// "advanced" which of the others apply.
constexpr std::array<ParamSpec, 13> kClean{{
    {"field", "字段", "filename", {}, K::Field},
    {"deleteDigits", "删除数字", "false", {}, K::Toggle},
    {"deleteChinese", "删除中文", "false", {}, K::Toggle},
    {"deleteEnglish", "删除英文", "false", {}, K::Toggle},
    {"deleteSymbols", "删除符号", "false", {}, K::Toggle},
    {"manual", "手动删除字符", "", {}, K::Text},
    {"position", "范围", "all", kCleanPositions, K::Choice},
    {"n", "N", "10", {}, K::Number},
    {"advanced", "高级删除", "none", kAdvanced, K::Choice},
    {"x", "X", "", {}, K::Text},
    {"y", "Y", "", {}, K::Text},
    {"includeX", "包含 X", "false", {}, K::Toggle},
    {"includeY", "包含 Y", "false", {}, K::Toggle},
}};

// The position in this table is the index default_params takes, while the id is what changes_for
// compares. A new action needs an entry here and a branch there, or it yields no changes.
constexpr std::array<ActionSpec, kActionCount> kActions{{
    {"find-replace", "查找替换", "查找并替换文件名或描述中的文本。", kFindReplace},
    {"metadata-migrate", "元数据迁移", "把一个元数据字段复制到另一个字段。", kMigrate},
    {"affix", "添加前后缀", "给字段添加前缀和后缀。", kAffix},
    {"number", "编号", "按记录顺序追加或前置序号。", kNumber},
    {"clean-text", "字符清洗", "删除数字、中文、英文或符号，支持范围删除。", kClean},
}};

// result_for copies the current value of each of these fields into its "before" map, so a field
// added here also appears in every result.
constexpr std::array<FieldSpec, 17> kFields{{
    {"filename", "Filename"},
    {"description", "Description"},
    {"fx_name", "FX NAME"},
    {"keywords", "Keywords"},
    {"category", "Category"},
    {"sub_category", "SubCategory"},
    {"library", "Library"},
    {"notes", "Notes"},
    {"user_comments", "User Comments"},
    {"track_title", "TrackTitle"},
    {"artist", "Artist"},
    {"bpm", "BPM"},
    {"mood", "Mood"},
    {"description_tr", "Description_tr"},
    {"filename_tr", "Filename_tr"},
    {"keywords_tr", "Keywords_tr"},
    {"fx_name_tr", "FXName_tr"},
}};

// A missing parameter and an empty one look the same to callers; those that need a default use
// text_param_or.
std::string text_param(const ParamMap& params, std::string_view id) {
  const auto it = params.find(id);
  return it == params.end() ? std::string() : it->second;
}

// The value, or `fallback` when missing or empty.
std::string text_param_or(const ParamMap& params, std::string_view id, std::string_view fallback) {
  std::string value = text_param(params, id);
  return value.empty() ? std::string(fallback) : value;
}

// Returns a pointer into the row, valid only as long as the row is. Null means the key has no
// column of its own, and record_value then searches the row's metadata fields.
const std::optional<std::string>* own_column(const db::AssetRowDto& row, std::string_view key) {
  if (key == "library") return &row.library;
  if (key == "category") return &row.category;
  if (key == "sub_category") return &row.subcategory;
  if (key == "description") return &row.description;
  if (key == "keywords") return &row.keywords;
  if (key == "fx_name") return &row.fx_name;
  if (key == "artist") return &row.artist;
  if (key == "description_tr") return &row.description_tr;
  if (key == "filename_tr") return &row.filename_tr;
  if (key == "keywords_tr") return &row.keywords_tr;
  if (key == "fx_name_tr") return &row.fx_name_tr;
  return nullptr;
}

// Applies `rule` to the value; for "filename" to the stem, keeping the old extension.
template <typename Rule>
std::string edit_value(std::string_view field, const std::string& current, Rule&& rule) {
  if (field != "filename") return rule(current);
  const auto [stem, extension] = asset_list::split_filename_extension(current);
  // The rule sees only the stem, and the extension is put back afterwards: "kick.wav" with the
  // suffix "_01" becomes "kick_01.wav". An extension the rule's result already ends with is
  // stripped first, so that it is not doubled.
  return asset_list::strip_matching_extension(rule(stem), extension) + extension;
}

bool ascii_equal_folded(std::string_view a, std::string_view b) { return text::eq_ignore_ascii_case(a, b); }

// Left to right, never overlapping, the replacement never scanned again. Matching bytes is
// matching characters: a valid UTF-8 `find` cannot match from inside a character.
std::string find_replace(std::string_view value, std::string_view find, std::string_view to, bool case_sensitive) {
  // An empty search text would match at every position and advance by 0, so the loop below would
  // never end.
  if (find.empty()) return std::string(value);
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::string_view here = value.substr(i, find.size());
    // Near the end substr returns fewer bytes than asked for, hence the length check before
    // comparing. Replacing "aa" by "b" in "aaa" gives "ba".
    const bool hit = here.size() == find.size() && (case_sensitive ? here == find : ascii_equal_folded(here, find));
    if (hit) {
      out.append(to);
      i += find.size();
    } else {
      out.push_back(value[i]);
      ++i;
    }
  }
  return out;
}

ChangeList find_replace_changes(const ParamMap& params, const db::AssetRowDto& row) {
  const std::string field = text_param(params, "field");
  const std::string find = text_param(params, "find");
  const std::string to = text_param(params, "to");
  const bool case_sensitive = bool_pref(params, "caseSensitive");
  const std::string next = edit_value(field, record_value(row, field),
                                      [&](const std::string& v) { return find_replace(v, find, to, case_sensitive); });
  return change(field, next);
}

ChangeList migrate_changes(const ParamMap& params, const db::AssetRowDto& row) {
  const std::string source = text_param_or(params, "sourceField", "filename");
  const std::string target = text_param_or(params, "targetField", "fx_name");
  const bool replace = bool_pref(params, "replaceTarget");
  const bool clear = bool_pref(params, "clearSource");
  const auto skip_it = params.find("skipEmptySource");
  // On unless the text is exactly "false", so a missing parameter skips empty sources; bool_pref
  // works the other way and treats missing as off.
  const bool skip_empty = skip_it == params.end() || skip_it->second != "false";
  const std::string value = record_value(row, source);
  if (skip_empty && value.empty()) return {};
  // Without replaceTarget only an empty target is filled. A row that has a file name therefore
  // never gets a new one from a migration unless replacement is on.
  if (!replace && !record_value(row, target).empty()) return {};
  const std::string next = target == "filename" ? asset_list::join_filename_stem(row.filename, value) : value;
  ChangeList out = change(target, next);
  // Moving a field onto itself must not clear it. Clearing "filename" has no effect in the end,
  // because result_for drops an empty file name.
  if (clear && source != target) out.emplace_back(source, std::string());
  return out;
}

ChangeList affix_changes(const ParamMap& params, const db::AssetRowDto& row) {
  const std::string field = text_param(params, "field");
  const std::string prefix = text_param(params, "prefix");
  const std::string suffix = text_param(params, "suffix");
  return change(field, edit_value(field, record_value(row, field),
                                  [&](const std::string& v) { return prefix + v + suffix; }));
}

// Zeros go in front of a minus sign too ("-5" at width 3 is "0-5").
std::string number_text(std::int64_t number, std::size_t width) {
  std::string digits = std::to_string(number);
  // Pads only, never cuts: 7 at width 3 gives "007", and 1234 at width 2 stays "1234".
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

ChangeList number_changes(const ParamMap& params, const db::AssetRowDto& row, std::int64_t number) {
  const std::string field = text_param(params, "field");
  const std::string position = text_param_or(params, "position", "append");
  const std::string separator = text_param(params, "separator");
  const std::string padding = text_param(params, "padding");
  // A missing or empty padding means two digits. With start 1, separator "_" and the append
  // position, the third row's "kick.wav" becomes "kick_03.wav".
  const std::size_t width = padding.empty() ? 2 : utf8::char_count(padding);
  const std::string n = number_text(number, width);
  return change(field, edit_value(field, record_value(row, field), [&](const std::string& v) {
                  return position == "prepend" ? n + separator + v : v + separator + n;
                }));
}

// ---- clean-text, on characters ----

using Chars = std::u32string;

// Works on code points so that the N, X and Y rules count and cut whole characters, not bytes of a
// multi-byte sequence.
Chars decode(std::string_view text) {
  Chars out;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    out.push_back(d.code_point);
    i += d.length;
  }
  return out;
}

std::string encode(const Chars& chars) {
  std::string out;
  for (const char32_t c : chars) utf8::append(out, c);
  return out;
}

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_common_han(char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; }

// Defined by exclusion: whatever is not an ASCII letter or digit, a character in the Han range
// above, an underscore or white space counts. An accented letter such as "é" is therefore a symbol
// here.
bool is_symbol(char32_t c) {
  if (is_ascii_letter(c) || is_ascii_digit(c) || is_common_han(c)) return false;
  if (c == 0x20 || c == 0x5F || (c >= 0x09 && c <= 0x0D)) return false;  // blank, underscore, controls
  return !(c > 0x7F && text::is_unicode_white_space(c));
}

// The clean-text parameters parsed once per row, with the marker and manual texts already decoded
// to characters so that they can be compared with the decoded value.
struct CleanRules {
  std::string position{};
  std::size_t n = 0;
  std::string advanced{};
  Chars x{};
  Chars y{};
  bool include_x = false;
  bool include_y = false;
  bool digits = false;
  bool chinese = false;
  bool english = false;
  bool symbols = false;
  Chars manual{};
};

CleanRules clean_rules(const ParamMap& params) {
  CleanRules r;
  r.position = text_param_or(params, "position", "all");
  // A missing or unreadable N becomes 0, and so does a negative one, which would turn into a huge
  // size when cast. With 0, "head" and "tail" select nothing.
  r.n = static_cast<std::size_t>(std::max<std::int64_t>(num_pref(params, "n", 0), 0));
  r.advanced = text_param_or(params, "advanced", "none");
  r.x = decode(text_param(params, "x"));
  r.y = decode(text_param(params, "y"));
  r.include_x = bool_pref(params, "includeX");
  r.include_y = bool_pref(params, "includeY");
  r.digits = bool_pref(params, "deleteDigits");
  r.chinese = bool_pref(params, "deleteChinese");
  r.english = bool_pref(params, "deleteEnglish");
  r.symbols = bool_pref(params, "deleteSymbols");
  // A set of single characters, not a phrase: "ab" deletes every "a" and every "b" in the selected
  // part.
  r.manual = decode(text_param(params, "manual"));
  return r;
}

// Deletes around the last X of the target, as the advanced choice says.
void delete_by_markers(Chars& target, const CleanRules& r) {
  if (r.x.empty() || r.advanced == "none" || r.x.size() > target.size()) return;
  const std::size_t at = target.rfind(r.x);
  if (at == Chars::npos) return;
  const std::size_t after_x = at + r.x.size();
  if (r.advanced == "after") {
    // With X "-" and the text "a-b-c" the last "-" is used: "after" leaves "a-b-", or "a-b" when X
    // is included. The "before" branch leaves "-c", or "c" when X is included.
    target.erase(r.include_x ? at : after_x);
  } else if (r.advanced == "before") {
    target.erase(0, r.include_x ? after_x : at);
  } else if (r.advanced == "range") {
    if (r.y.empty()) return;
    // Y is searched only behind X, so the end of the range cannot lie before its start and the
    // subtraction below cannot wrap. "a(b)c" with "(" and ")" gives "a()c", or "ac" with both
    // included.
    const std::size_t y_at = target.find(r.y, after_x);
    if (y_at == Chars::npos) return;
    const std::size_t from = r.include_x ? at : after_x;
    const std::size_t to = r.include_y ? y_at + r.y.size() : y_at;
    target.erase(from, to - from);
  }
}

bool removed_by_filter(char32_t c, const CleanRules& r) {
  return (r.digits && is_ascii_digit(c)) || (r.chinese && is_common_han(c)) || (r.english && is_ascii_letter(c)) ||
         (r.symbols && is_symbol(c)) || r.manual.find(c) != Chars::npos;
}

// Splits the value into an untouched front, a target and an untouched back, and edits only the
// target. Deleting digits in the first 3 characters of "12ab34" turns "12a" into "a" and gives
// "ab34".
std::string clean_text(std::string_view value, const CleanRules& r) {
  const Chars all = decode(value);
  std::size_t begin = 0;
  std::size_t end = all.size();
  if (r.position == "head") {
    end = std::min(r.n, all.size());
  } else if (r.position == "tail") {
    // The min keeps the unsigned subtraction from wrapping when N is larger than the text, in
    // which case the whole text is the target.
    begin = all.size() - std::min(r.n, all.size());
  }
  Chars target = all.substr(begin, end - begin);
  // Markers go first, while the target is still complete: the filters below could delete the very
  // characters X and Y are made of.
  delete_by_markers(target, r);
  Chars kept;
  for (const char32_t c : target) {
    if (!removed_by_filter(c, r)) kept.push_back(c);
  }
  return encode(all.substr(0, begin) + kept + all.substr(end));
}

ChangeList clean_changes(const ParamMap& params, const db::AssetRowDto& row) {
  const std::string field = text_param(params, "field");
  const CleanRules rules = clean_rules(params);
  return change(field, edit_value(field, record_value(row, field),
                                  [&](const std::string& v) { return clean_text(v, rules); }));
}

ChangeList changes_for(std::string_view action_id, const ParamMap& params, const db::AssetRowDto& row,
                       std::int64_t number) {
  if (action_id == "find-replace") return find_replace_changes(params, row);
  if (action_id == "metadata-migrate") return migrate_changes(params, row);
  if (action_id == "affix") return affix_changes(params, row);
  if (action_id == "number") return number_changes(params, row, number);
  if (action_id == "clean-text") return clean_changes(params, row);
  // An unknown action id proposes nothing, and the row ends up Unchanged.
  return {};
}

// A new file name whose stem is blank would be stored as a bare extension.
bool empty_stem(std::string_view filename) {
  return text::trim_unicode_white_space(asset_list::split_filename_extension(filename).first).empty();
}

// Turns proposed changes into a result by dropping those that equal the row's current value. A row
// keeps the Changed status only if something remains; a blank new file name stem discards all its
// changes and marks it Skipped.
ActionResult result_for(const db::AssetRowDto& row, const ChangeList& list) {
  ActionResult result;
  result.path = row.path;
  for (const FieldSpec& f : kFields) result.before.emplace(std::string(f.key), record_value(row, f.key));
  for (const auto& [key, value] : list) {
    // An empty file name is never written; the other changes of the row still go through.
    if (key == "filename" && value.empty()) continue;
    if (value == record_value(row, key)) continue;
    if (key == "filename" && empty_stem(value)) {
      // The row is left out of the write altogether and says why.
      result.changes.clear();
      result.error = std::string(kEmptyStemSkip);
      result.status = ActionStatus::Skipped;
      return result;
    }
    result.changes.insert_or_assign(key, value);
  }
  result.status = result.changes.empty() ? ActionStatus::Unchanged : ActionStatus::Changed;
  return result;
}

}  // namespace

std::span<const ActionSpec> workflow_actions() { return kActions; }
std::span<const FieldSpec> workflow_fields() { return kFields; }

ParamMap default_params(std::size_t action_index) {
  ParamMap out;
  // An index past the table gives an empty map instead of reading out of bounds.
  if (action_index >= kActions.size()) return out;
  for (const ParamSpec& p : kActions[action_index].params) out.emplace(std::string(p.id), std::string(p.default_value));
  return out;
}

// Follows what clean_text really uses: N matters only for a head or tail range, X for any advanced
// choice but "none", and Y only for "range". Other actions show all their parameters.
bool param_visible(std::string_view action_id, std::string_view param_id, const ParamMap& params) {
  if (action_id != "clean-text") return true;
  const std::string advanced = text_param_or(params, "advanced", "none");
  const std::string position = text_param_or(params, "position", "all");
  if (param_id == "x" || param_id == "includeX") return advanced != "none";
  if (param_id == "y" || param_id == "includeY") return advanced == "range";
  if (param_id == "n") return position != "all";
  return true;
}

std::string option_label(std::span<const ParamOption> options, std::string_view value) {
  for (const ParamOption& o : options) {
    if (o.value == value) return std::string(o.label);
  }
  // A value that is not in the list is shown as it stands, so an unexpected setting stays visible.
  return std::string(value);
}

std::string field_label(std::string_view field_key) {
  for (const FieldSpec& f : kFields) {
    if (f.key == field_key) return std::string(f.label);
  }
  return "请选择字段";
}

std::string record_value(const db::AssetRowDto& row, std::string_view field_key) {
  if (field_key == "filename") return row.filename;
  // A column that is set wins even when its text is empty; only an unset one falls through to the
  // metadata fields.
  if (const auto* column = own_column(row, field_key); column != nullptr && column->has_value()) return **column;
  for (const auto& f : row.metadata_fields) {
    if (f.key == field_key) return f.value;
  }
  return {};
}

// Reads a whole number with surrounding white space and at most one sign. "+5" gives 5, while
// "++5", "-+5", a lone sign and anything out of range give the fallback.
std::int64_t num_pref(const ParamMap& params, std::string_view id, std::int64_t fallback) {
  const auto it = params.find(id);
  if (it == params.end()) return fallback;
  std::string_view t = text::trim_unicode_white_space(it->second);
  const bool negative = t.starts_with('-');
  if (negative) t.remove_prefix(1);
  if (!negative && t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.starts_with('+')) return fallback;
  const auto magnitude = numbers::parse_unsigned<std::uint64_t>(t);
  if (!magnitude) return fallback;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (*magnitude > kMax + 1) return fallback;
    // The smallest int64 has a magnitude one above the largest positive value, so it cannot be
    // made by negating a cast and is returned directly.
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) return fallback;
  return static_cast<std::int64_t>(*magnitude);
}

bool bool_pref(const ParamMap& params, std::string_view id) {
  const auto it = params.find(id);
  return it != params.end() && it->second == "true";
}

ChangeList change(std::string_view field_key, std::string value) {
  // No field chosen means no change, so an action whose field parameter is empty leaves the row
  // Unchanged.
  if (field_key.empty()) return {};
  return {{std::string(field_key), std::move(value)}};
}

// Gives one result per row, in the order of the rows. Numbers follow the row's place, so a skipped
// or unchanged row still uses up its number: with start 5 the third row gets 7 whatever happened
// to the first two.
std::vector<ActionResult> apply_action(std::string_view action_id, const ParamMap& params,
                                       std::span<const db::AssetRowDto> rows) {
  const std::int64_t start = num_pref(params, "start", 1);
  std::vector<ActionResult> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Wraps instead of overflowing for a start near the top of the range.
    const auto number = static_cast<std::int64_t>(static_cast<std::uint64_t>(start) + i);
    out.push_back(result_for(rows[i], changes_for(action_id, params, rows[i], number)));
  }
  return out;
}

}  // namespace quillmar::workflow_actions
