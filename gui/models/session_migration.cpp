// The session of a library stored by earlier builds: the tabs of "library-tabs", whose
// list state is flattened into each tab object in camel case, and "playback-history",
// newest first. The older keys themselves are left as they are.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"
#include "core/base/text.h"
#include "gui/models/legacy_tab_state.h"
#include "gui/models/session_state.h"
#include "gui/models/stored_json.h"
#include "gui/models/supertag_config.h"

namespace quillmar::session_state {
namespace {

using nlohmann::json;


bool fits(std::string_view text, std::size_t max_bytes) { return !text.empty() && text.size() <= max_bytes; }

// A text that does not parse, or a list that does not read, gives an empty history without a
// report.
std::vector<std::string> legacy_history(std::optional<std::string_view> text) {
  if (!text) return {};
  auto parsed = ui_state::parse_marking_duplicates(*text);
  std::vector<std::string> paths;
  if (!parsed || !app::stored::read_strings(*parsed, paths)) return {};
  // The older list starts with the newest path, so the limit is applied before the reversal and
  // keeps the newest entries; the other way round it would keep the oldest. Stored as c, b, c, a,
  // the list becomes c, b, a and is returned as a, b, c, oldest first, the order the session uses.
  auto newest = normalize_paths(paths, MAX_HISTORY);
  std::reverse(newest.begin(), newest.end());
  return newest;
}

// The tabs stay raw JSON here, so that each can fail on its own later.
struct LegacyTabs {
  std::vector<json> tabs;
  std::string active_tab_id;
};

Result<LegacyTabs> read_legacy_tabs(std::string_view text) {
  auto parsed = ui_state::parse_marking_duplicates(text);
  if (!parsed) return std::unexpected(parsed.error());
  LegacyTabs out;
  auto read = ui_state::read_record(
      *parsed, "the older tabs",
      {{"tabs", false,
        [&](const json& v) -> Result<void> {
          if (!v.is_array()) return err(fmt::format("invalid type: {}, expected a sequence", text::json_kind(v)));
          out.tabs.assign(v.begin(), v.end());
          return ok();
        }},
       {"activeTabId", false, [&](const json& v) { return ui_state::read_string(v, out.active_tab_id); }}},
      0);
  if (!read) return std::unexpected(read.error());
  return out;
}

// The older tab's own members; the rest of its object is its list state.
struct LegacyTab {
  std::string id, name, color, selected_path;
  double scroll_top = 0.0;
  app::LegacyLibraryTabStatePersistence state;
};

// The same object is read twice, first for the tab's own members and then as a whole for its list
// state. Both reads must succeed, or the tab is dropped.
Result<LegacyTab> read_legacy_tab(const json& value) {
  if (!value.is_object()) return err("not an object");
  LegacyTab t;
  auto read = ui_state::read_record(
      value, "an older tab",
      {{"id", false, [&](const json& v) { return ui_state::read_string(v, t.id); }},
       {"name", false, [&](const json& v) { return ui_state::read_string(v, t.name); }},
       {"color", false, [&](const json& v) { return ui_state::read_string(v, t.color); }},
       {"selectedPath", false, [&](const json& v) { return ui_state::read_string(v, t.selected_path); }},
       {"scrollTop", false,
        [&](const json& v) -> Result<void> {
          // Any JSON number is accepted at this point; negative and oversized values are dealt
          // with by clean_scroll_offset during conversion.
          if (!v.is_number()) return err(fmt::format("invalid type: {}, expected f32", text::json_kind(v)));
          t.scroll_top = v.get<double>();
          return ok();
        }}},
      0);
  if (!read) return std::unexpected(read.error());
  auto state = app::LegacyLibraryTabStatePersistence::read(value);
  if (!state) return std::unexpected(state.error());
  t.state = std::move(*state);
  return t;
}

// The converted tab, or none when rejected. Every id counts as seen, accepted or not.
std::optional<LibrarySessionTab> convert_legacy_tab(const LegacyTab& stored, std::string_view default_name,
                                                    std::string_view default_color,
                                                    std::unordered_set<std::string>& seen_ids) {
  LibrarySessionTab tab;
  tab.id = text::trimmed(stored.id);
  // An older tab is repaired where a current one would be rejected. A blank or over-long id gets a
  // fresh one, so several tabs without an id do not count as repeats of each other.
  if (!fits(tab.id, MAX_ID_BYTES)) tab.id = next_session_tab_id();
  tab.name = text::trimmed(stored.name);
  // The stored name comes first, then the caller's default, then the fixed fallback. The second
  // check is needed because the default can itself be blank or too long.
  if (!fits(tab.name, MAX_NAME_BYTES)) tab.name = text::trimmed(default_name);
  if (!fits(tab.name, MAX_NAME_BYTES)) tab.name = std::string(FALLBACK_TAB_NAME);
  // The colour falls back in the same order, and the default is only normalised when the stored
  // colour is invalid.
  tab.color = supertag_config::normalize_hex(stored.color)
                  .or_else([&] { return supertag_config::normalize_hex(default_color); })
                  .value_or(std::string(FALLBACK_TAB_COLOR));
  if (!seen_ids.insert(tab.id).second) return std::nullopt;
  auto view_state = stored.state.into_state();
  if (!view_state) return std::nullopt;
  tab.view_state = std::move(*view_state);
  // The older form knows a single selected path, which becomes both the primary path and the whole
  // selection. The anchor stays unset.
  tab.primary_path = normalize_optional_path(stored.selected_path);
  if (tab.primary_path) tab.selected_paths.push_back(*tab.primary_path);
  tab.scroll_offset = clean_scroll_offset(stored.scroll_top);
  return tab;
}

}  // namespace

LoadedSession migrate_legacy_session(std::optional<std::string_view> legacy_tabs_json,
                                     std::optional<std::string_view> legacy_history_json,
                                     std::string_view default_name, std::string_view default_color) {
  LoadedSession out;
  // Set whatever is found, since ids made during the migration differ from one run to the next
  // until the session is stored.
  out.write_back = true;
  auto history = legacy_history(legacy_history_json);
  // A missing key becomes an error with an empty text, so it takes the same way as an unreadable
  // document. Neither is reported in `problems`.
  auto document = legacy_tabs_json ? read_legacy_tabs(*legacy_tabs_json) : Result<LegacyTabs>(std::unexpected(""));
  if (document) {
    std::unordered_set<std::string> seen_ids;
    // Only the first 64 elements are looked at, whatever becomes of them.
    const std::size_t looked_at = std::min(document->tabs.size(), MAX_TABS);
    for (std::size_t i = 0; i < looked_at; ++i) {
      auto stored = read_legacy_tab(document->tabs[i]);
      // A tab that fails to read has not reached the id check, so its id stays free for a later
      // one.
      if (!stored) continue;
      if (auto tab = convert_legacy_tab(*stored, default_name, default_color, seen_ids)) {
        out.state.tabs.push_back(std::move(*tab));
      }
    }
  }
  // Missing, unreadable and empty lists, and lists with no convertible tab, all end here. In the
  // other branch `document` surely holds a value, because the tabs came from it.
  if (out.state.tabs.empty()) {
    out.state = default_state(default_name, default_color);
  } else {
    const std::string active = text::trimmed(document->active_tab_id);
    const auto& tabs = out.state.tabs;
    // The search covers accepted tabs under their final ids. If the active tab was dropped or was
    // given a fresh id, the first tab becomes active.
    const bool found = std::any_of(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab.id == active; });
    out.state.active_tab_id = found ? active : tabs.front().id;
  }
  // Set last, because default_state above replaces the whole state and would wipe the history.
  out.state.playback_history = std::move(history);
  return out;
}

}  // namespace quillmar::session_state
