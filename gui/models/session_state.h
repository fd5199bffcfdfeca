#pragma once
// The library session as stored per library under "library-session-state": the open tabs
// (id, name, colour, view state, selection, scroll position, collapsed folders), the
// active tab, the sidebar page and panels, and the playback history. Reading never fails
// and a damaged part costs only itself: a bad field takes its default, a bad tab is left
// out, and the stored text is then kept aside before the key is written again. A library
// without the document is migrated from the older "library-tabs" and "playback-history".
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gui/models/path_selection.h"
#include "gui/models/shared_value.h"
#include "gui/models/tab_view_state.h"

namespace quillmar::session_state {

inline constexpr std::string_view SESSION_KEY = "library-session-state";
inline constexpr std::string_view LEGACY_TABS_KEY = "library-tabs";
inline constexpr std::string_view LEGACY_HISTORY_KEY = "playback-history";

inline constexpr std::size_t MAX_TABS = 64;
inline constexpr std::size_t MAX_PATHS = 10'000;
inline constexpr std::size_t MAX_HISTORY = 200;
inline constexpr std::size_t MAX_PATH_BYTES = 32'768;
inline constexpr std::size_t MAX_ID_BYTES = 256;
inline constexpr std::size_t MAX_NAME_BYTES = 512;
inline constexpr std::string_view FALLBACK_TAB_NAME = "Library 1";
inline constexpr std::string_view FALLBACK_TAB_COLOR = "#888888";

enum class SidebarTabKey { library, groups, ucs, favorites, projects };
std::string_view sidebar_tab_name(SidebarTabKey key);
std::optional<SidebarTabKey> sidebar_tab_from_name(std::string_view name);

struct LibrarySessionTab {
  std::string id{};
  std::string name{};
  std::string color{};
  app::LibraryTabViewState view_state{};
  std::vector<std::string> selected_paths{};
  std::optional<std::string> primary_path{};  // the focused row, one of the selection
  std::optional<std::string> anchor_path{};   // the fixed end of a range selection
  float scroll_offset = 0.0f;
  std::vector<std::string> collapsed_directory_paths{};  // ascending byte order
  bool operator==(const LibrarySessionTab&) const = default;
};

struct LibrarySessionState {
  std::vector<LibrarySessionTab> tabs{};
  std::string active_tab_id{};
  SidebarTabKey sidebar_tab = SidebarTabKey::library;
  bool sidebar_visible = true;
  bool details_visible = true;
  std::vector<std::string> playback_history{};  // oldest first
  bool operator==(const LibrarySessionState&) const = default;
};

struct LoadedSession {
  LibrarySessionState state{};
  // Not taken from a whole current document (defaults, a migration, a damaged part): the
  // caller stores it once it is installed.
  bool write_back = false;
  // What did not read; empty when the document read whole.
  std::vector<std::string> problems{};
  // The stored text when something did not read, kept aside before the next write.
  std::optional<std::string> unreadable_stored{};
};

// One fresh tab named `name` (trimmed; "Library 1" when blank or too long) and coloured
// `color` ("#888888" when not a hex colour).
LibrarySessionState default_state(std::string_view name, std::string_view color);

// `session_json` is the stored document; the older texts are read only without it.
LoadedSession load(std::optional<std::string_view> session_json, std::optional<std::string_view> legacy_tabs_json,
                   std::optional<std::string_view> legacy_history_json, std::string_view default_name,
                   std::string_view default_color);

// The session of a library that has no session document yet, from the older tabs
// document and playback history (newest first); always to be written back.
LoadedSession migrate_legacy_session(std::optional<std::string_view> legacy_tabs_json,
                                     std::optional<std::string_view> legacy_history_json,
                                     std::string_view default_name, std::string_view default_color);

// The compact document: the first 64 tabs, selections sorted, limits applied.
std::string to_json(const LibrarySessionState& state);

// A stored scroll offset when it is a finite positive 32-bit float, else 0.
float clean_scroll_offset(double value);

// Trimmed, 1 to 32,768 bytes, else none.
std::optional<std::string> normalize_optional_path(const std::optional<std::string>& path);
// Normalised entries, repeats dropped (the first wins), at most `limit` kept, in order.
std::vector<std::string> normalize_paths(const std::vector<std::string>& paths, std::size_t limit);
// normalize_paths with 10,000, in ascending byte order.
std::vector<std::string> normalize_collapsed_directory_paths(const std::vector<std::string>& paths);

// "session-", nanoseconds since the Unix epoch as 32 hex digits, "-", a process-wide
// counter as 16 hex digits.
std::string next_session_tab_id();

// ---- the open tabs while the window runs ----

// The selection and scroll position of one tab.
struct LibraryTabRuntimeState {
  std::vector<std::string> selected_paths{};  // in selection order
  std::optional<std::string> primary_path{};
  std::optional<std::string> anchor_path{};
  float scroll_offset = 0.0f;
  static LibraryTabRuntimeState from(const LibrarySessionTab& tab);
  bool operator==(const LibraryTabRuntimeState&) const = default;
};

using PathSet = std::unordered_set<std::string>;

// The tab model's per-tab lists: index i of each describes tab i (a list may be short).
// The two large members are shared, so a copy of the lists costs a count per tab.
struct OpenTabLists {
  std::vector<std::string> ids{};
  std::vector<std::string> colors{};
  std::vector<app::LibraryTabViewState> view_states{};
  std::vector<app::SharedValue<LibraryTabRuntimeState>> runtime_states{};
  std::vector<app::SharedValue<PathSet>> collapsed_directories{};
};

// The active tab's live state as the list and the sidebar show it.
struct ActiveTabLive {
  std::size_t index = 0;
  app::LibraryTabViewState view_state{};
  app::SharedValue<LibraryTabRuntimeState> runtime_state{};
  app::SharedValue<PathSet> collapsed_directories{};
  // A restored selection is still waiting for its rows: the stored selection stands.
  bool selection_restore_pending = false;
};

// The per-tab lists of a loaded session.
OpenTabLists spread_session(const LibrarySessionState& session);

// Tab i as the session stores it; `fresh_color` colours a tab without a stored colour.
// Nothing is checked or limited here: to_json does that.
LibrarySessionTab gather_session_tab(std::size_t i, std::string_view label, const OpenTabLists& lists,
                                     const ActiveTabLive& active, const std::function<std::string()>& fresh_color);

// The open tabs as the window holds them, taken on the GUI thread at the cost of the active
// tab's live state and a count per tab, and gathered into the session anywhere else.
struct SessionCapture {
  std::vector<std::string> labels{};
  OpenTabLists lists{};
  ActiveTabLive active{};
  std::vector<std::string> palette{};  // the colours a tab without one is given from
  SidebarTabKey sidebar_tab = SidebarTabKey::library;
  bool sidebar_visible = true;
  bool details_visible = true;
  std::vector<std::string> playback_history{};
};

// Every tab through gather_session_tab; the active id is the active tab's stored id, else
// the first tab's, else a fresh one.
LibrarySessionState gather_session(const SessionCapture& capture);

// The paths the captured tabs hold (selections and collapsed folders): what the size of
// their document grows with.
std::size_t captured_path_count(const SessionCapture& capture);

// A session spread over the open-tab lists, with the active tab's collapsed folders and
// selection restore made ready: installing it leaves a few moves per tab to the GUI thread.
struct PreparedSession {
  LibrarySessionState session{};  // without its tabs, which are in `labels` and `lists`
  std::vector<std::string> labels{};
  OpenTabLists lists{};
  std::size_t active_index = 0;  // of the tab with the active id, else 0
  PathSet active_collapsed{};
  float active_scroll_offset = 0.0f;
  app::PendingImportSelection active_restore{};
};
PreparedSession prepare_session(LibrarySessionState session);

}  // namespace quillmar::session_state
