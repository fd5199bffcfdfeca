/*
 * Reads an older JSON form of a tab's state and converts it into the current view state. Reading
 * and conversion are separate steps: the read functions check the JSON and fill plain records,
 * passing the first error up, and into_state then validates the filter, rebuilds the scope and
 * composes a label from it. The lock is settled last, because it copies that finished label.
 */
#include "gui/models/legacy_tab_state.h"

#include <fmt/format.h>

#include "core/base/text.h"
#include "gui/models/scope_labels.h"
#include "gui/models/stored_json.h"

namespace quillmar::app {
namespace {

using nlohmann::json;

// The text after the last slash or backslash.
std::string_view last_component(std::string_view path) {
  // Text without a separator comes back whole. The result is a view into the argument, so it must
  // be used while that string lives.
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

template <typename T>
Result<void> read_into(const json& value, T& out) {
  // The target is assigned only after a successful read, so a failed one leaves its former value
  // in place.
  auto read = T::read(value);
  if (!read) return std::unexpected(read.error());
  out = std::move(*read);
  return ok();
}

Result<void> read_chips(const json& value, std::vector<LegacyFilterChipLock>& out) {
  if (!value.is_array()) return err("invalid type, expected a sequence");
  // Chips gather in a local list that replaces the output only once every element has been read;
  // one bad element fails the whole list.
  std::vector<LegacyFilterChipLock> chips;
  for (const auto& element : value) {
    if (auto read = read_into(element, chips.emplace_back()); !read) return read;
  }
  out = std::move(chips);
  return ok();
}

// The locked label: a copy of the label when the scope has exactly one kind of part and
// a non-blank chip of that kind was locked.
std::optional<std::string> locked_label(const std::vector<LegacyFilterChipLock>& chips,
                                        const std::optional<std::string>& label, bool directories, bool groups,
                                        bool projects) {
  // Exactly one kind may be present: directories with groups add up to 2 and give no lock, and a
  // scope with none of the three adds up to 0.
  if (!label || int{directories} + int{groups} + int{projects} != 1) return std::nullopt;
  const std::string_view kind = directories ? "directory" : groups ? "group" : "project";
  for (const auto& chip : chips) {
    // The chip's value only has to be non-blank; it is not compared with the paths in the scope.
    // What gets locked is the whole label, including any asset filter part.
    if (chip.action == kind && !text::trim_unicode_white_space(chip.value).empty()) return label;
  }
  return std::nullopt;
}

}  // namespace

Result<LegacyAdvancedFilterPersistence> LegacyAdvancedFilterPersistence::read(const json& value) {
  LegacyAdvancedFilterPersistence f;
  // The callbacks write straight into the local record by reference. After an error that
  // half-filled record is dropped and only the error is returned.
  auto read = ui_state::read_record(
      value, "an older advanced filter",
      {{"filetype", false, [&](const json& v) { return ui_state::read_string(v, f.filetype); }},
       {"sampleRateMin", false, [&](const json& v) { return stored::read_optional_i64(v, f.sample_rate_min); }},
       {"sampleRateMax", false, [&](const json& v) { return stored::read_optional_i64(v, f.sample_rate_max); }},
       {"channels", false, [&](const json& v) { return stored::read_optional_i64(v, f.channels); }},
       {"durationMin", false, [&](const json& v) { return stored::read_optional_number(v, f.duration_min); }},
       {"durationMax", false, [&](const json& v) { return stored::read_optional_number(v, f.duration_max); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return f;
}

Result<LegacyFilterChipLock> LegacyFilterChipLock::read(const json& value) {
  LegacyFilterChipLock chip;
  auto read = ui_state::read_record(value, "a locked filter chip",
                                    {{"action", false, [&](const json& v) { return ui_state::read_string(v, chip.action); }},
                                     {"value", false, [&](const json& v) { return ui_state::read_string(v, chip.value); }}},
                                    0);
  if (!read) return std::unexpected(read.error());
  return chip;
}

Result<LegacyLibraryTabStatePersistence> LegacyLibraryTabStatePersistence::read(const json& value) {
  LegacyLibraryTabStatePersistence s;
  // The path and id members accept null (as absent); the others do not.
  auto read = ui_state::read_record(
      value, "an older tab state",
      {{"databaseName", false, [&](const json& v) { return ui_state::read_string(v, s.database_name); }},
       {"historyFilterActive", false, [&](const json& v) { return stored::read_bool(v, s.history_filter_active); }},
       {"searchQuery", false, [&](const json& v) { return ui_state::read_string(v, s.search_query); }},
       {"activeDirectoryPath", false,
        [&](const json& v) { return stored::read_optional_string(v, s.active_directory_path); }},
       {"activeDirectoryPaths", false,
        [&](const json& v) { return stored::read_optional_strings(v, s.active_directory_paths); }},
       {"activeGroupDirectoryPath", false,
        [&](const json& v) { return stored::read_optional_string(v, s.active_group_directory_path); }},
       {"activeGroupDirectoryPaths", false,
        [&](const json& v) { return stored::read_optional_strings(v, s.active_group_directory_paths); }},
       {"activeProjectIds", false, [&](const json& v) { return stored::read_optional_strings(v, s.active_project_ids); }},
       {"activeFilter", false, [&](const json& v) { return read_into(v, s.active_filter); }},
       {"advancedSearchFilter", false, [&](const json& v) { return read_into(v, s.advanced_search_filter); }},
       {"lockedFilterChips", false, [&](const json& v) { return read_chips(v, s.locked_filter_chips); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return s;
}

std::optional<LibraryTabViewState> LegacyLibraryTabStatePersistence::into_state() const {
  advanced_filter::AdvancedFilter carried;
  carried.filetype = advanced_search_filter.filetype;
  carried.sample_rate_min = advanced_search_filter.sample_rate_min;
  carried.sample_rate_max = advanced_search_filter.sample_rate_max;
  carried.channels = advanced_search_filter.channels;
  carried.duration_min = advanced_search_filter.duration_min;
  carried.duration_max = advanced_search_filter.duration_max;
  // Validation comes first: a rejected filter discards the entire state, not just the filter.
  auto filter = carried.normalized();
  if (!filter) return std::nullopt;

  LibraryTabViewState state;
  state.advanced_filter = std::move(*filter);
  state.asset_filter = active_filter.into_filter();
  // The list form wins; the single path is consulted only when normalizing the list yields
  // nothing. Groups follow the same rule, while projects have only a list.
  auto directories = normalize_saved_paths(active_directory_paths);
  if (!directories) directories = normalize_saved_paths(active_directory_path);
  auto groups = normalize_saved_paths(active_group_directory_paths);
  if (!groups) groups = normalize_saved_paths(active_group_directory_path);
  const auto projects = normalize_saved_paths(active_project_ids);
  AssetQueryScopePersistence scope;
  // These are copies, because the three lists are needed again below for the label and the lock.
  scope.directory_paths = directories;
  scope.group_directory_paths = groups;
  scope.project_ids = projects;
  state.scope = scope.into_scope();

  // These templates are filled in as they are, untranslated.
  std::vector<std::string> parts;
  // Only the first entry of each kind is named, so directories "/fx/Rain" and "/fx/Wind" give "目录:
  // Rain". front() relies on a present list having at least one entry.
  if (directories) parts.push_back(fmt::format("目录: {}", last_component(directories->front())));
  if (groups) parts.push_back(fmt::format("群组: {}", last_component(groups->front())));
  // A project is shown by its stored id, uncut, since it is not treated as a path here.
  if (projects) parts.push_back(fmt::format("项目: {}", projects->front()));
  if (state.asset_filter) {
    if (auto label = asset_filter_scope_label(*state.asset_filter)) parts.push_back(std::move(*label));
  }
  // The order is directory, group, project, asset filter. With no parts the label stays unset
  // instead of becoming an empty string.
  if (!parts.empty()) state.scope_label = fmt::format("{}", fmt::join(parts, " · "));
  // Must follow the label's assignment, as it hands back a copy of it. The flags come from the
  // normalized lists, so a list that normalized to nothing does not count as a kind.
  state.scope_locked = locked_label(locked_filter_chips, state.scope_label, directories.has_value(),
                                    groups.has_value(), projects.has_value());
  state.database_name = std::string(text::trim_unicode_white_space(database_name));
  state.search = std::string(text::trim_unicode_white_space(search_query));
  state.history_filter_active = history_filter_active;
  return state;
}

}  // namespace quillmar::app
