/*
 * Carries a tab's view state to JSON and back. Saving goes through from, to_json_value and
 * to_json; loading goes through read_text, read and into_state. The two loading stages differ: the
 * readers check JSON types and stop at the first value they cannot take, while into_state trims,
 * range-checks and drops values that no longer mean anything. Key names are spelled once in each
 * to_json_value and again in the matching read, so the two must change together. Readers fill a
 * local value and assign it last, so a failed read leaves the caller's target as it was.
 */
#include "gui/models/tab_view_state.h"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "core/base/json_kind.h"
#include "core/base/text.h"
#include "gui/models/stored_json.h"
#include "gui/models/supertag_config.h"

namespace quillmar::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using ui_state::RecordMember;


template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
  // A default-constructed ordered_json is null, so an empty optional is written as an explicit
  // null and its key stays in the record.
  return value ? ordered_json(*value) : ordered_json();
}

// Null means no sort, which is different from an object with no members: that one gives a sort
// with an empty key, and cleaned_sort drops it later.
Result<void> read_sort(const json& value, std::optional<LibraryTabSort>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  // Both members default when missing: a stored sort that lost one keeps the other.
  LibraryTabSort sort;
  auto read = ui_state::read_record(
      value, "a tab sort",
      {{"key", false, [&](const json& v) { return ui_state::read_string(v, sort.key); }},
       {"ascending", false, [&](const json& v) { return stored::read_bool(v, sort.ascending); }}},
      0);
  if (!read) return read;
  // Reached only when both members read well, so a half-read sort never replaces the old one.
  out = std::move(sort);
  return ok();
}

// Null gets no special case here, unlike the optional members: it goes to
// advanced_filter_from_json like any other value, and that function's error is passed up.
Result<void> read_advanced_filter(const json& value, advanced_filter::AdvancedFilter& out) {
  auto filter = advanced_filter::advanced_filter_from_json(value);
  if (!filter) return std::unexpected(filter.error());
  out = std::move(*filter);
  return ok();
}

// The key is trimmed before it is measured, so padding does not count against the limit. The limit
// is in bytes, not characters: 128 bytes pass, 129 drop the whole sort, direction included.
std::optional<LibraryTabSort> cleaned_sort(const std::optional<LibraryTabSort>& sort) {
  if (!sort) return std::nullopt;
  std::string key = text::trimmed(sort->key);
  if (key.empty() || key.size() > MAX_SORT_KEY_BYTES) return std::nullopt;
  return LibraryTabSort{std::move(key), sort->ascending};
}

// Out of range is dropped, not clamped: 6 becomes none rather than 5, while 0 is a kept value.
std::optional<std::int64_t> rating_in_range(const std::optional<std::int64_t>& rating) {
  if (rating && *rating >= 0 && *rating <= 5) return rating;
  return std::nullopt;
}

// Folds a stored false into none. Without this, a scope holding nothing but false flags would
// differ from the default scope and into_scope would return it as a real one.
std::optional<bool> only_true(const std::optional<bool>& flag) {
  if (flag && *flag) return true;
  return std::nullopt;
}

}  // namespace

// ---- stored value readers ----

namespace stored {

// No coercion: 0, 1, "true" and null are all errors. Members that may be null have to test for it
// before calling this.
Result<void> read_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return err(fmt::format("invalid type: {}, expected a boolean", text::json_kind(value)));
  out = value.get<bool>();
  return ok();
}

// An empty or blank string is kept as it stands here; turning it into none is left to
// normalize_saved_optional_text.
Result<void> read_optional_string(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  std::string text;
  if (auto read = ui_state::read_string(value, text); !read) return read;
  out = std::move(text);
  return ok();
}

Result<void> read_strings(const json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(value)));
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    // emplace_back returns a reference to the new element, so the string is read straight into its
    // slot. The first bad element ends the read and the partial list is discarded.
    if (auto read = ui_state::read_string(element, list.emplace_back()); !read) return read;
  }
  out = std::move(list);
  return ok();
}

// Null gives none but [] gives a present, empty list. The difference lasts only until
// normalize_saved_paths, which turns both into none.
Result<void> read_optional_strings(const json& value, std::optional<std::vector<std::string>>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  std::vector<std::string> list;
  if (auto read = read_strings(value, list); !read) return read;
  out = std::move(list);
  return ok();
}

Result<void> read_optional_i64(const json& value, std::optional<std::int64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  // This test must come first: nlohmann reports unsigned numbers as integers too, and get<int64_t>
  // would convert without a range check. 9223372036854775808, one above the maximum, would come
  // out negative instead of being refused.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return err(fmt::format("invalid value: {}, expected i64", text::json_kind(value)));
  }
  // Goes by how the number was parsed, not by its value: 3 is accepted, 3.0 is a float and is
  // refused.
  if (!value.is_number_integer()) return err(fmt::format("invalid type: {}, expected i64", text::json_kind(value)));
  out = value.get<std::int64_t>();
  return ok();
}

// Integers are accepted and converted to double, so those beyond 2^53 may lose their last digits.
Result<void> read_optional_number(const json& value, std::optional<double>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  if (!value.is_number()) return err(fmt::format("invalid type: {}, expected f64", text::json_kind(value)));
  out = value.get<double>();
  return ok();
}

}  // namespace stored

// ---- normalisation ----

std::optional<std::vector<std::string>> normalize_saved_paths(const std::optional<std::vector<std::string>>& paths) {
  // Serves project ids and super tags as well as paths, so entries are compared as plain,
  // case-sensitive text with no path rules. For example {" a ", "b", "a", ""} gives {"a", "b"}.
  if (!paths) return std::nullopt;
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const auto& entry : *paths) {
    std::string path = text::trimmed(entry);
    // Repeats are looked up after trimming, so " a" and "a" count as one. insert stores its own
    // copy, which leaves path free to be moved into the result.
    if (path.empty() || !seen.insert(path).second) continue;
    kept.push_back(std::move(path));
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<std::vector<std::string>> normalize_saved_paths(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  // Wrapping the path in an optional list selects the list overload, so a single path follows the
  // same rules: a blank one gives none.
  return normalize_saved_paths(std::optional<std::vector<std::string>>(std::vector<std::string>{*path}));
}

std::optional<std::string> normalize_saved_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = text::trimmed(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::vector<LibraryTabViewState> view_states_for_kept_tabs(std::span<const std::size_t> kept,
                                                           std::span<const LibraryTabViewState> current) {
  std::vector<LibraryTabViewState> out;
  out.reserve(kept.size());
  // With two current entries, kept {2, 0} gives a default state followed by a copy of entry 0.
  // Entries are copied, so an index listed twice gives two independent states.
  for (const std::size_t index : kept) out.push_back(index < current.size() ? current[index] : LibraryTabViewState{});
  return out;
}

// ---- the quick filter ----

std::optional<db::AssetFilterDto> AssetFilterPersistence::into_filter() const {
  // Positional initialisation: the three values must stay in the order in which AssetFilterDto
  // declares its members.
  db::AssetFilterDto filter{normalize_saved_optional_text(library), normalize_saved_optional_text(category),
                            normalize_saved_optional_text(subcategory)};
  if (!filter.library && !filter.category && !filter.subcategory) return std::nullopt;
  return filter;
}

Result<AssetFilterPersistence> AssetFilterPersistence::read(const json& value) {
  AssetFilterPersistence out;
  // The member readers hold references into out, so it has to outlive this call; it is returned
  // only when the whole record was read.
  auto read = ui_state::read_record(
      value, "a quick filter",
      {{"library", false, [&](const json& v) { return stored::read_optional_string(v, out.library); }},
       {"category", false, [&](const json& v) { return stored::read_optional_string(v, out.category); }},
       {"subcategory", false, [&](const json& v) { return stored::read_optional_string(v, out.subcategory); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return out;
}

ordered_json AssetFilterPersistence::to_json_value() const {
  // ordered_json keeps insertion order, so the order of these statements is the key order of the
  // stored text.
  ordered_json out = ordered_json::object();
  out["library"] = optional_json(library);
  out["category"] = optional_json(category);
  out["subcategory"] = optional_json(subcategory);
  return out;
}

// ---- the scope ----

std::optional<db::AssetQueryScopeDto> AssetQueryScopePersistence::into_scope() const {
  // Starts from a default scope and fills in cleaned values one by one. A member that is not
  // copied here falls back to its default on loading, even if it was stored and read.
  db::AssetQueryScopeDto scope;
  scope.directory_paths = normalize_saved_paths(directory_paths);
  scope.group_directory_paths = normalize_saved_paths(group_directory_paths);
  scope.project_ids = normalize_saved_paths(project_ids);
  scope.history_paths = normalize_saved_paths(history_paths);
  scope.super_tags = normalize_saved_paths(super_tags);
  if (mark_color) scope.mark_color = supertag_config::normalize_hex(*mark_color);
  scope.marked_only = only_true(marked_only);
  // Each bound is judged alone: a stored 2 and 9 keeps the minimum and loses the maximum.
  scope.rating_min = rating_in_range(rating_min);
  scope.rating_max = rating_in_range(rating_max);
  scope.favorite_only = only_true(favorite_only);
  scope.artwork_hash = normalize_saved_optional_text(artwork_hash);
  scope.tagged_only = only_true(tagged_only);
  // Emptiness is tested by comparing with a default scope, which works because every cleaning step
  // above turns a meaningless value into none. A stored marked_only of false with project_ids of
  // [" "] therefore gives no scope.
  if (scope == db::AssetQueryScopeDto{}) return std::nullopt;
  return scope;
}

Result<AssetQueryScopePersistence> AssetQueryScopePersistence::read(const json& value) {
  AssetQueryScopePersistence s;
  // The returned reader keeps a reference to the member of s it was given, not to anything local
  // to this helper, so it stays valid while read_record runs.
  const auto strings = [](std::optional<std::vector<std::string>>& out) {
    return [&out](const json& v) { return stored::read_optional_strings(v, out); };
  };
  // Keeps null, false and true apart while reading; false is folded into none only in into_scope.
  const auto flag = [](std::optional<bool>& out) {
    return [&out](const json& v) -> Result<void> {
      if (v.is_null()) {
        out.reset();
        return ok();
      }
      bool b = false;
      if (auto read = stored::read_bool(v, b); !read) return read;
      out = b;
      return ok();
    };
  };
  auto read = ui_state::read_record(
      value, "a scope",
      {{"directory_paths", false, strings(s.directory_paths)},
       {"group_directory_paths", false, strings(s.group_directory_paths)},
       {"project_ids", false, strings(s.project_ids)},
       {"history_paths", false, strings(s.history_paths)},
       {"super_tags", false, strings(s.super_tags)},
       {"mark_color", false, [&](const json& v) { return stored::read_optional_string(v, s.mark_color); }},
       {"marked_only", false, flag(s.marked_only)},
       {"rating_min", false, [&](const json& v) { return stored::read_optional_i64(v, s.rating_min); }},
       {"rating_max", false, [&](const json& v) { return stored::read_optional_i64(v, s.rating_max); }},
       {"favorite_only", false, flag(s.favorite_only)},
       {"artwork_hash", false, [&](const json& v) { return stored::read_optional_string(v, s.artwork_hash); }},
       {"tagged_only", false, flag(s.tagged_only)}},
      0);
  if (!read) return std::unexpected(read.error());
  return s;
}

ordered_json AssetQueryScopePersistence::to_json_value() const {
  ordered_json out = ordered_json::object();
  out["directory_paths"] = optional_json(directory_paths);
  out["group_directory_paths"] = optional_json(group_directory_paths);
  out["project_ids"] = optional_json(project_ids);
  out["history_paths"] = optional_json(history_paths);
  out["super_tags"] = optional_json(super_tags);
  out["mark_color"] = optional_json(mark_color);
  out["marked_only"] = optional_json(marked_only);
  out["rating_min"] = optional_json(rating_min);
  out["rating_max"] = optional_json(rating_max);
  out["favorite_only"] = optional_json(favorite_only);
  out["artwork_hash"] = optional_json(artwork_hash);
  out["tagged_only"] = optional_json(tagged_only);
  return out;
}

// ---- the view state ----

LibraryTabViewStatePersistence LibraryTabViewStatePersistence::from(const LibraryTabViewState& state) {
  LibraryTabViewStatePersistence out;
  out.database_name = state.database_name;
  out.history_filter_active = state.history_filter_active;
  out.search = state.search;
  if (state.asset_filter) out.asset_filter = AssetFilterPersistence::from(*state.asset_filter);
  if (state.scope) {
    out.scope = AssetQueryScopePersistence::from(*state.scope);
    // Clears the copy only; the live state keeps its paths. If the history was the scope's sole
    // content, the stored scope is all nulls and loads as none, so history_filter_active is what
    // still marks the tab as a history view.
    if (state.history_filter_active) out.scope->history_paths.reset();
  }
  out.scope_label = state.scope_label;
  out.scope_locked = state.scope_locked;
  out.sort = state.sort;
  out.advanced_filter = state.advanced_filter;
  return out;
}

std::optional<LibraryTabViewState> LibraryTabViewStatePersistence::into_state() const {
  // Done first because it is the one step that can reject the whole state; the values below are at
  // worst dropped singly.
  auto filter = advanced_filter.normalized();
  if (!filter) return std::nullopt;
  LibraryTabViewState state;
  state.advanced_filter = std::move(*filter);
  state.scope_label = normalize_saved_optional_text(scope_label);
  const auto locked = normalize_saved_optional_text(scope_locked);
  // A lock is kept only when it names the current label, compared after both were trimmed. A lock
  // with no label, or left over from another scope, is dropped.
  if (locked && locked == state.scope_label) state.scope_locked = locked;
  state.sort = cleaned_sort(sort);
  if (scope) state.scope = scope->into_scope();
  // Has to follow the scope's cleaning, since it looks at the cleaned paths: history paths that
  // survive switch the flag on even if it was stored as false, while a list of blanks does not.
  state.history_filter_active = history_filter_active || (state.scope && state.scope->history_paths);
  state.database_name = text::trimmed(database_name);
  state.search = text::trimmed(search);
  if (asset_filter) state.asset_filter = asset_filter->into_filter();
  return state;
}

Result<LibraryTabViewStatePersistence> LibraryTabViewStatePersistence::read(const json& value) {
  LibraryTabViewStatePersistence p;
  // The readers differ in how they treat null: the flag refuses it, while the quick filter, scope,
  // labels and sort take it as none. The lambdas write into p, so p must live until read_record
  // returns.
  const std::vector<RecordMember> members = {
      {"database_name", false, [&](const json& v) { return ui_state::read_string(v, p.database_name); }},
      {"history_filter_active", false, [&](const json& v) { return stored::read_bool(v, p.history_filter_active); }},
      {"search", false, [&](const json& v) { return ui_state::read_string(v, p.search); }},
      {"asset_filter", false, [&](const json& v) { return stored::read_optional_record(v, p.asset_filter); }},
      {"scope", false, [&](const json& v) { return stored::read_optional_record(v, p.scope); }},
      {"scope_label", false, [&](const json& v) { return stored::read_optional_string(v, p.scope_label); }},
      {"scope_locked", false, [&](const json& v) { return stored::read_optional_string(v, p.scope_locked); }},
      {"sort", false, [&](const json& v) { return read_sort(v, p.sort); }},
      {"advanced_filter", false, [&](const json& v) { return read_advanced_filter(v, p.advanced_filter); }},
  };
  auto read = ui_state::read_record(value, "a tab view state", members, 0);
  if (!read) return std::unexpected(read.error());
  return p;
}

Result<LibraryTabViewStatePersistence> LibraryTabViewStatePersistence::read_text(std::string_view text) {
  // The parser has to mark repeated keys itself, because an ordinary nlohmann parse keeps one
  // value per key and read could no longer tell that there had been two.
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  return read(*parsed);
}

ordered_json LibraryTabViewStatePersistence::to_json_value() const {
  ordered_json out = ordered_json::object();
  out["database_name"] = database_name;
  out["history_filter_active"] = history_filter_active;
  out["search"] = search;
  // No filter is written as null, whereas a present filter with nothing set is written as an
  // object of three nulls; both load as no filter.
  out["asset_filter"] = asset_filter ? asset_filter->to_json_value() : ordered_json();
  out["scope"] = scope ? scope->to_json_value() : ordered_json();
  out["scope_label"] = optional_json(scope_label);
  out["scope_locked"] = optional_json(scope_locked);
  if (sort) {
    ordered_json s = ordered_json::object();
    s["key"] = sort->key;
    s["ascending"] = sort->ascending;
    out["sort"] = std::move(s);
  } else {
    out["sort"] = nullptr;
  }
  out["advanced_filter"] = advanced_filter::to_json(advanced_filter);
  return out;
}

std::string LibraryTabViewStatePersistence::to_json() const {
  try {
    // An indent of -1 puts everything on one line. The replace handler writes U+FFFD for invalid
    // UTF-8, where the default handler would throw, so a badly encoded path or search text does
    // not stop the save.
    return to_json_value().dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const ordered_json::exception&) {
    // An empty string signals failure to the caller; a successful dump holds at least the braces
    // of the object.
    return {};
  }
}

}  // namespace quillmar::app
