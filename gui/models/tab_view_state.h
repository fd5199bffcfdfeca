#pragma once
// How a library tab's list is viewed (database, search, quick filter, scope with its
// label and lock, sort, advanced filter) and the stored JSON records of it: written with
// every key in a fixed order, read strictly (a repeated key, a wrong type or a null where
// none is allowed makes the record unreadable; unknown keys are skipped; the positional
// array form is accepted), then cleaned value by value on the way back into a view state.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "core/query/filter_clauses.h"
#include "gui/models/advanced_filter.h"

namespace quillmar::app {

inline constexpr std::size_t MAX_SORT_KEY_BYTES = 128;

struct LibraryTabSort {
  std::string key{};
  bool ascending = false;
  bool operator==(const LibraryTabSort&) const = default;
};

struct LibraryTabViewState {
  std::string database_name{};
  bool history_filter_active = false;  // the scope is the playback history
  std::string search{};
  std::optional<db::AssetFilterDto> asset_filter{};
  std::optional<db::AssetQueryScopeDto> scope{};
  std::optional<std::string> scope_label{};
  // The label of the scope the user locked; a new search keeps a locked scope.
  std::optional<std::string> scope_locked{};
  std::optional<LibraryTabSort> sort{};  // none: the query engine's default order
  advanced_filter::AdvancedFilter advanced_filter{};
  bool operator==(const LibraryTabViewState&) const = default;
};

// The stored quick filter: "library", "category", "subcategory" (string or null).
struct AssetFilterPersistence : db::AssetFilterDto {
  static AssetFilterPersistence from(const db::AssetFilterDto& filter) { return {filter}; }
  // Trimmed members, blanks dropped; none when nothing is left.
  std::optional<db::AssetFilterDto> into_filter() const;
  static Result<AssetFilterPersistence> read(const nlohmann::json& value);
  nlohmann::ordered_json to_json_value() const;
};

// The stored scope, member for member the query's scope (the tagged-only condition last);
// every key string-list, string, bool or integer, or null.
struct AssetQueryScopePersistence : db::AssetQueryScopeDto {
  static AssetQueryScopePersistence from(const db::AssetQueryScopeDto& scope) { return {scope}; }
  // Lists cleaned (normalize_saved_paths), colour normalised, flags kept only when true,
  // ratings kept only within 0..5, artwork hash trimmed; none when nothing is left.
  std::optional<db::AssetQueryScopeDto> into_scope() const;
  static Result<AssetQueryScopePersistence> read(const nlohmann::json& value);
  nlohmann::ordered_json to_json_value() const;
};

struct LibraryTabViewStatePersistence {
  std::string database_name{};
  bool history_filter_active = false;
  std::string search{};
  std::optional<AssetFilterPersistence> asset_filter{};
  std::optional<AssetQueryScopePersistence> scope{};
  std::optional<std::string> scope_label{};
  std::optional<std::string> scope_locked{};
  std::optional<LibraryTabSort> sort{};
  advanced_filter::AdvancedFilter advanced_filter{};

  // A copy, except that with the history filter on the scope's history paths are left
  // out: they are rebuilt from the session's playback history.
  static LibraryTabViewStatePersistence from(const LibraryTabViewState& state);
  // The cleaned view state; none when the advanced filter fails its validation.
  std::optional<LibraryTabViewState> into_state() const;

  static Result<LibraryTabViewStatePersistence> read(const nlohmann::json& value);
  static Result<LibraryTabViewStatePersistence> read_text(std::string_view text);
  nlohmann::ordered_json to_json_value() const;
  std::string to_json() const;  // compact
};

// Each entry trimmed, blanks and repeats dropped (the first occurrence wins); none when
// nothing is left.
std::optional<std::vector<std::string>> normalize_saved_paths(const std::optional<std::vector<std::string>>& paths);
std::optional<std::vector<std::string>> normalize_saved_paths(const std::optional<std::string>& path);
// Trimmed; none when blank.
std::optional<std::string> normalize_saved_optional_text(const std::optional<std::string>& text);

// One view state per kept tab index, in the order of `kept`: a copy of the current
// entry, or the default view state for an index past the end.
std::vector<LibraryTabViewState> view_states_for_kept_tabs(std::span<const std::size_t> kept,
                                                           std::span<const LibraryTabViewState> current);

// ---- readers of stored JSON values shared by the tab records ----
namespace stored {
Result<void> read_bool(const nlohmann::json& value, bool& out);
Result<void> read_optional_string(const nlohmann::json& value, std::optional<std::string>& out);
Result<void> read_optional_strings(const nlohmann::json& value, std::optional<std::vector<std::string>>& out);
Result<void> read_strings(const nlohmann::json& value, std::vector<std::string>& out);
// A JSON integer within the signed 64-bit range; null gives none.
Result<void> read_optional_i64(const nlohmann::json& value, std::optional<std::int64_t>& out);
// Any JSON number; null gives none.
Result<void> read_optional_number(const nlohmann::json& value, std::optional<double>& out);
// `value` as a `T` through T::read, null giving none.
template <typename T>
Result<void> read_optional_record(const nlohmann::json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return ok();
  }
  auto read = T::read(value);
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return ok();
}
}  // namespace stored

}  // namespace quillmar::app
