#pragma once
// The older camel-case form of a tab's view state, still read: from saved tabs stored by
// earlier builds ("savedState") and flattened into the tabs of the older "library-tabs"
// document. It has no sort, no label and only the directory, group and project parts of
// a scope; the label is rebuilt from them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "gui/models/tab_view_state.h"

namespace quillmar::app {

struct LegacyAdvancedFilterPersistence {
  std::string filetype{};
  std::optional<std::int64_t> sample_rate_min{};
  std::optional<std::int64_t> sample_rate_max{};
  std::optional<std::int64_t> channels{};
  std::optional<double> duration_min{};  // seconds
  std::optional<double> duration_max{};
  static Result<LegacyAdvancedFilterPersistence> read(const nlohmann::json& value);
};

// A scope chip the user locked: "action" is "directory", "group" or "project".
struct LegacyFilterChipLock {
  std::string action{};
  std::string value{};
  static Result<LegacyFilterChipLock> read(const nlohmann::json& value);
};

struct LegacyLibraryTabStatePersistence {
  std::string database_name{};          // "databaseName"
  bool history_filter_active = false;   // "historyFilterActive"
  std::string search_query{};           // "searchQuery"
  std::optional<std::string> active_directory_path{};
  std::optional<std::vector<std::string>> active_directory_paths{};
  std::optional<std::string> active_group_directory_path{};
  std::optional<std::vector<std::string>> active_group_directory_paths{};
  std::optional<std::vector<std::string>> active_project_ids{};
  AssetFilterPersistence active_filter{};
  LegacyAdvancedFilterPersistence advanced_search_filter{};
  std::vector<LegacyFilterChipLock> locked_filter_chips{};

  // Keys of other records in the same object are skipped, so a flattened tab object
  // reads as its state.
  static Result<LegacyLibraryTabStatePersistence> read(const nlohmann::json& value);
  // None when the carried-over advanced filter fails its validation.
  std::optional<LibraryTabViewState> into_state() const;
};

}  // namespace quillmar::app
