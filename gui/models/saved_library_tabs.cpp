/*
 * Converts the list of saved tabs between its stored JSON text and memory. On reading, the raw
 * elements of the list are taken out first, then each goes through the record struct and a
 * conversion that checks it against the ids taken so far. A failure of the whole document gives
 * one problem and no tabs, while a failure of one element gives a problem with its index and the
 * loop goes on. Writing runs the opposite way through the same record struct.
 */
#include "gui/models/saved_library_tabs.h"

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


// The raw elements of "tags": each is read on its own, so one bad saved tab costs only
// itself.
Result<std::vector<json>> tag_elements(std::string_view text) {
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<json> elements;
  auto read = ui_state::read_record(*parsed, "the saved tabs",
                                    {{"tags", false,
                                      [&](const json& v) -> Result<void> {
                                        if (!v.is_array()) {
                                          return err(fmt::format("invalid type: {}, expected a sequence",
                                                                 text::json_kind(v)));
                                        }
                                        // The elements are copied out because `parsed` is local
                                        // and is gone when the function returns.
                                        elements.assign(v.begin(), v.end());
                                        return ok();
                                      }}},
                                    0);
  if (!read) return std::unexpected(read.error());
  return elements;
}

// The saved tab an element stands for, or why it is left out. `used_ids` takes the id
// as soon as it is found free, even when the view state then fails.
Result<SavedLibraryTab> convert(const SavedLibraryTabPersistence& stored, std::unordered_set<std::string>& used_ids) {
  SavedLibraryTab tab;
  tab.id = text::trimmed(stored.id);
  tab.name = text::trimmed(stored.name);
  // The colour is checked before the id is taken, so a tab with an invalid colour does not block a
  // later tab that has the same id.
  auto color = supertag_config::normalize_hex(stored.color);
  if (!color) return err(fmt::format("invalid colour \"{}\"", stored.color));
  tab.color = std::move(*color);
  if (tab.id.empty() || tab.name.empty()) return err("blank id or name");
  // The trimmed id is what counts: " a" and "a" are a repeat, and the first of them keeps the id.
  if (!used_ids.insert(tab.id).second) return err(fmt::format("repeated id \"{}\"", tab.id));
  std::optional<LibraryTabViewState> state;
  // The current key wins when both are present. If its state then fails to convert, the older one
  // is not tried.
  if (stored.saved_state) {
    state = stored.saved_state->into_state();
  } else if (stored.saved_state_legacy) {
    state = stored.saved_state_legacy->into_state();
  } else {
    return err("no view state");
  }
  if (!state) return err("the view state's advanced filter is invalid");
  tab.view_state = std::move(*state);
  return tab;
}

}  // namespace

SavedLibraryTabPersistence SavedLibraryTabPersistence::from(const SavedLibraryTab& tab) {
  // The last member stays empty, so a tab that was read from "savedState" is written back under
  // "saved_state".
  return {tab.id, tab.name, tab.color, LibraryTabViewStatePersistence::from(tab.view_state), std::nullopt};
}

Result<SavedLibraryTabPersistence> SavedLibraryTabPersistence::read(const json& value) {
  SavedLibraryTabPersistence p;
  auto read = ui_state::read_record(
      value, "a saved tab",
      {{"id", false, [&](const json& v) { return ui_state::read_string(v, p.id); }},
       {"name", false, [&](const json& v) { return ui_state::read_string(v, p.name); }},
       {"color", false, [&](const json& v) { return ui_state::read_string(v, p.color); }},
       {"saved_state", false, [&](const json& v) { return stored::read_optional_record(v, p.saved_state); }},
       {"savedState", false, [&](const json& v) { return stored::read_optional_record(v, p.saved_state_legacy); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return p;
}

ordered_json SavedLibraryTabPersistence::to_json_value() const {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["name"] = name;
  out["color"] = color;
  if (saved_state) out["saved_state"] = saved_state->to_json_value();
  return out;
}

SavedLibraryTabsRead read_saved_library_tabs(std::optional<std::string_view> text) {
  SavedLibraryTabsRead out;
  // An absent text is no problem: the result has no tabs, reports nothing and keeps nothing aside.
  if (!text) return out;
  auto elements = tag_elements(*text);
  if (!elements) {
    out.problems.push_back(elements.error());
  } else {
    std::unordered_set<std::string> used_ids;
    for (std::size_t i = 0; i < elements->size(); ++i) {
      auto stored = SavedLibraryTabPersistence::read((*elements)[i]);
      auto tab = stored ? convert(*stored, used_ids) : Result<SavedLibraryTab>(std::unexpected(stored.error()));
      if (!tab) {
        // The index counts the stored elements, including those left out: when the first of three
        // fails, the last is still tags[2].
        out.problems.push_back(fmt::format("tags[{}]: {}", i, tab.error()));
        continue;
      }
      out.tabs.push_back(std::move(*tab));
    }
  }
  if (!out.problems.empty()) {
    // The whole text is kept, not just the failed elements, because the next write holds only the
    // tabs that were accepted.
    out.unreadable_stored = std::string(*text);
    ui_state::log_unreadable(SAVED_LIBRARY_TABS_KEY, out.problems);
  }
  return out;
}

std::vector<SavedLibraryTab> saved_library_tabs_from_json(std::optional<std::string_view> text) {
  return read_saved_library_tabs(text).tabs;
}

std::string saved_library_tabs_to_json(const std::vector<SavedLibraryTab>& tabs) {
  ordered_json list = ordered_json::array();
  for (const auto& tab : tabs) list.push_back(SavedLibraryTabPersistence::from(tab).to_json_value());
  ordered_json out = ordered_json::object();
  out["tags"] = std::move(list);
  try {
    // An indent of -1 gives a single line, and the replace handler puts U+FFFD in place of invalid
    // UTF-8, which would otherwise throw. If the dump still throws, the caller gets an empty
    // string.
    return out.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  } catch (const ordered_json::exception&) {
    return {};
  }
}

}  // namespace quillmar::app
