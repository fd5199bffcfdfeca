#pragma once
// The list road of the active tab: its fields made into a list query whose first page
// starts on a worker (the old rows stay on screen where that reads better), re-running
// the query for a refresh, sorting, the layout switch, keyboard row navigation, applying
// a tab's view and starting the sidebar's folder search once the first page is in. The
// answers are taken by the frame (frame_database_switch.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/models/tab_view_state.h"

namespace quillmar::app {

inline constexpr std::uint64_t FOLLOWING_PAGE_ROWS = 250;

// Rebuilds the query from the list fields and starts its first page (100 to 2000 rows).
// None without a backend; otherwise the search notice (empty without a text search).
std::optional<std::string> reload_list_with_initial_limit_and_row_preservation(QuillmarApp& app,
                                                                               std::uint64_t initial_limit,
                                                                               bool preserve_rows);
// The same for a list the user asked for anew (a search, a scope, a filter): its first page
// lets go of a sound the new rows hold no place for, and its search words own the notice line.
std::optional<std::string> ask_for_list(QuillmarApp& app, std::uint64_t initial_limit, bool preserve_rows);
// Runs the stored query again; the rows, selection and scroll stay until it answers. A
// list scrolled past one engine page is re-read in pages of at most 2,000 rows.
void reload_current(QuillmarApp& app);
// The refresh command: once the running page is in when one runs.
void refresh_data(QuillmarApp& app);
void toggle_sort(QuillmarApp& app, std::string_view key);
void set_list_layout(QuillmarApp& app, std::string_view layout);
// Moves the focus one row (`step` -1 or +1) and selects that row alone.
void nav_select(QuillmarApp& app, int step);
// Makes `state` the live view and reloads with `initial_limit`.
void apply_library_tab_state_with_initial_limit(QuillmarApp& app, LibraryTabViewState state,
                                                std::uint64_t initial_limit);
void start_pending_search_directories(QuillmarApp& app);
// A new query context: pending selections and the similarity list are dropped.
void advance_query_context(QuillmarApp& app);
// A similarity list is shown or its query runs: reloads leave the list alone.
bool similarity_holds_list(const QuillmarApp& app);
// Shows the similarity list's chip, keeping the chip it replaces for the next reload.
void set_similarity_label(QuillmarApp& app, std::string label);
// Replaces the sidebar's collapsed folders when they differ (marks "library-tree").
void set_collapsed_dirs(QuillmarApp& app, std::unordered_set<std::string> dirs);
// Drops the focus when it points past the rows.
void clear_focus_past_rows(QuillmarApp& app);
// Empties the rows and the selection at the start of a query.
void clear_list_rows(QuillmarApp& app);
// Starts a list that shows given rows rather than pages of a query: a new query context
// and generation, no page in flight or asked for.
void begin_fixed_rows(QuillmarApp& app);
// The list shows exactly `rows` (the selection emptied), with no page after them.
void show_fixed_rows(QuillmarApp& app, std::vector<db::AssetRowDto> rows);

// The translated terms of a search text (at most three), from the word dictionary once
// its background load has finished; before that no terms, so the typed text is searched
// as it is and the search never waits.
std::vector<std::string> translate_search_terms(const QuillmarApp& app, std::string_view text);

}  // namespace quillmar::app
