#pragma once
// The state of the list road and the library tabs, held by the application state beside
// the list it drives: the road's own bookkeeping (the locked scope, the folder searches,
// pending selections, a refresh that re-reads deep lists), the open tabs with their saved
// forms, and what a library switch started by a tab keeps until it ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/db/upgrade.h"
#include "core/query/asset_rows.h"
#include "gui/backend/channel.h"
#include "gui/models/list_road.h"
#include "gui/models/path_selection.h"
#include "gui/models/saved_library_tabs.h"
#include "gui/models/session_state.h"
#include "gui/models/shared_value.h"
#include "gui/models/supertag_config.h"
#include "gui/models/tab_view_state.h"

namespace quillmar::app {

// A restored selection waiting for the first page of the query it belongs to.
struct PendingSessionRestore {
  PendingImportSelection selection{};
  std::uint64_t request_serial = 0;
  float scroll_offset = 0.0f;
};

// A refresh of a list scrolled past one engine page: the rows are re-read in pages of at
// most 2,000 into `rows` while the old ones stay on screen, then replace them at once.
struct ListRefill {
  std::uint64_t target_rows = 0;
  std::vector<db::AssetRowDto> rows{};
};

// How long a frame that sends a search (Enter, or its debounce over) waits for the first
// page before it draws its list: a page mostly comes within a frame or two, and the frame
// that waits draws its rows, where one that draws at once still shows the rows before and
// leaves them to the frame after.
inline constexpr std::chrono::milliseconds DUE_SEARCH_PAGE_WAIT{33};

// What the list road keeps beside the list's own fields.
struct ListRoadArea {
  std::optional<std::string> scope_locked{};
  // The folder search to start once the first page is in, and the one started last.
  std::optional<PendingSearchDirectories> requested_search_directories{};
  std::optional<PendingSearchDirectories> active_search_directories{};
  // The folder search of a first page waits until the frame that draws the page is on the
  // screen: it runs on several threads, and beside that frame's software rendering and its
  // swap it held the new rows up by a third. The serial of the request that waits (a
  // newer request in its slot is not started by it).
  std::optional<std::uint64_t> search_directories_after_frame{};
  // The search field's deferred search; a new list query cancels it.
  std::optional<std::chrono::steady_clock::time_point> deferred_search_at{};
  // The wait of the frame that reads Enter for the search's first page (tests give one
  // as long as a loaded machine may need: a time-out only).
  std::chrono::milliseconds search_page_wait = DUE_SEARCH_PAGE_WAIT;
  std::uint64_t query_context = 0;
  // The list serial of the last query the user asked for anew (a search, a scope): its first
  // page lets go of a sound the new rows hold no place for; a refresh of the same query
  // (after an import, a render) keeps it.
  std::optional<std::uint64_t> fresh_query_serial{};
  // The search's own last words on the notice line (its summary or count): a refresh of the
  // same search says them again only over its own words, never over a newer notice of another
  // owner (an import's outcome, an artwork load's).
  std::optional<std::string> last_search_notice{};
  // A similarity list shown (path to score) or its query running: reloads leave it alone.
  std::unordered_map<std::string, float> similarity_scores{};
  bool similarity_query_running = false;
  // The chip of the similarity list shown and the one it replaced: the next reload of the
  // list's query gives the query's chip back (its rows are no longer the search's).
  std::optional<std::string> similarity_label{};
  std::optional<std::string> label_before_similarity{};
  // The similarity search's last words on the notice line: they go with its list.
  std::optional<std::string> similarity_notice{};
  std::optional<PendingImportSelection> pending_import_selection{};
  std::optional<PendingSessionRestore> pending_session_restore{};
  std::optional<ListRefill> refill{};
};

// The open library tabs: six lists by tab position, the active position, the saved tabs.
struct TabsArea {
  std::vector<std::string> tab_titles{};
  std::vector<std::string> tab_ids{};
  std::vector<std::string> tab_colors{};
  // The colour of a tab whose own colour text is missing or does not read (chosen from the
  // palette when the session was installed).
  std::string default_tab_color{};
  std::vector<LibraryTabViewState> tab_view_states{};
  // Shared, never changed in place: the session writer takes them without a copy.
  std::vector<SharedValue<session_state::LibraryTabRuntimeState>> tab_runtime_states{};
  std::vector<SharedValue<std::unordered_set<std::string>>> tab_collapsed_dirs{};
  // What the notice line said over each tab left, by tab id: it speaks of that tab's list,
  // so it goes with the tab and comes back with it.
  std::unordered_map<std::string, std::string> tab_notices{};
  std::size_t active_tab = 0;
  std::vector<SavedLibraryTab> saved_library_tabs{};
  // The colours new tabs are given from (the super-tag palette).
  std::vector<std::string> supertag_palette{supertag_config::DEFAULT_COLOR_PALETTE.begin(),
                                            supertag_config::DEFAULT_COLOR_PALETTE.end()};
  // The sidebar page the session remembers.
  session_state::SidebarTabKey sidebar_tab = session_state::SidebarTabKey::library;
};

// What to do with the tabs once a switch to another library has finished.
struct ApplySavedTabAction {
  SavedLibraryTab saved_tab{};
  std::string target_tab_id{};
};
struct ActivateTabAction {
  std::string tab_id{};
};
using PendingLibraryTabDatabaseAction = std::variant<ApplySavedTabAction, ActivateTabAction>;

// A schema upgrade that a switch started, as the overlay draws it.
struct DatabaseSwitchUpgradeRuntime {
  db::DatabaseUpgradePlanDto plan{};
  db::DatabaseUpgradeProgressDto progress{};
  backend::Rx<db::DatabaseUpgradeProgressDto> progress_receiver{};
  std::chrono::steady_clock::time_point started_at{};
  int displayed_percent = 0;
};

struct SwitchArea {
  std::optional<session_state::LibrarySessionState> switch_saved_session{};
  std::optional<PendingLibraryTabDatabaseAction> pending_tab_database_action{};
  std::optional<DatabaseSwitchUpgradeRuntime> db_switch_upgrade{};
  // After a lost switch whose switch back failed, until the open library is read back:
  // actions that need to know the library wait.
  bool current_database_unknown = false;
};

}  // namespace quillmar::app
