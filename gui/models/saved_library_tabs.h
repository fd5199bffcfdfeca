#pragma once
// Saved library tabs: a tab's view saved under a name and a colour, stored for each
// library under "saved-library-tags" as {"tags":[…]}. Reading never fails: an unreadable
// document gives no saved tabs, a saved tab that does not read or convert is left out
// alone, and either way the stored text is kept aside before the key is written again.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "gui/models/legacy_tab_state.h"
#include "gui/models/tab_view_state.h"

namespace quillmar::app {

inline constexpr std::string_view SAVED_LIBRARY_TABS_KEY = "saved-library-tags";

struct SavedLibraryTab {
  LibraryTabViewState view_state{};
  std::string id{};
  std::string name{};
  std::string color{};  // "#" and six upper-case hex digits once read back
  bool operator==(const SavedLibraryTab&) const = default;
};

struct SavedLibraryTabPersistence {
  std::string id{};
  std::string name{};
  std::string color{};
  std::optional<LibraryTabViewStatePersistence> saved_state{};
  // Read only: the view state as earlier builds stored it.
  std::optional<LegacyLibraryTabStatePersistence> saved_state_legacy{};  // "savedState"

  static SavedLibraryTabPersistence from(const SavedLibraryTab& tab);
  static Result<SavedLibraryTabPersistence> read(const nlohmann::json& value);
  // "id", "name", "color", and "saved_state" when present.
  nlohmann::ordered_json to_json_value() const;
};

struct SavedLibraryTabsRead {
  std::vector<SavedLibraryTab> tabs{};
  // What was left out; empty when the text read whole.
  std::vector<std::string> problems{};
  // The stored text when something was left out, kept aside before the next write.
  std::optional<std::string> unreadable_stored{};
};

// Reads the stored document (logging once what was left out).
SavedLibraryTabsRead read_saved_library_tabs(std::optional<std::string_view> text);
// The saved tabs of the stored document, in its order.
std::vector<SavedLibraryTab> saved_library_tabs_from_json(std::optional<std::string_view> text);
// The compact document of `tabs` in list order.
std::string saved_library_tabs_to_json(const std::vector<SavedLibraryTab>& tabs);

}  // namespace quillmar::app
