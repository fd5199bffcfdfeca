/*
 * Turns the search text, filter, scope and sort into a query and runs its first page on a worker,
 * with a folder search for the same text. A reload from the list fields starts a new query
 * context, raises query_serial, stores the query, settles the old rows and only then asks for the
 * page. A refresh runs the stored query again and leaves rows and context alone. Folder searches
 * are only parked in road.requested_search_directories here; start_pending_search_directories
 * takes them out and launches them. Lists of given rows bypass paging through begin_fixed_rows
 * followed by show_fixed_rows.
 */
#include "gui/app/list_reload.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/base/text.h"
#include "core/query/asset_query.h"
#include "core/translate/search_translation.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/backend/request.h"
#include "gui/models/app_settings.h"
#include "gui/models/list_columns.h"
#include "gui/models/list_road.h"
#include "gui/models/row_sort.h"
#include "gui/models/search_tokens.h"

namespace quillmar::app {

namespace {

// The stored label doubles as the translation key: translate_scope_label hands it whole to
// i18n::translate, so a new wording here needs the same key there.
constexpr std::string_view kHistoryLabel = "播放历史";
constexpr std::string_view kEmptyHistoryLabel = "播放历史（本会话暂无）";


// Metadata fields are requested only when a visible column needs them, so the column set at the
// moment of the call decides what the page's rows carry.
db::AssetQueryPageDto first_page(const QuillmarApp& app, std::uint64_t limit) {
  db::AssetQueryPageDto page;
  page.limit = static_cast<std::int64_t>(limit);
  page.offset = 0;
  page.include_metadata_fields = list_engine::visible_columns_need_metadata_fields(app.list.columns);
  return page;
}

// Callers raise query_serial and store list.query before this call, because both are read here.
// The old receiver goes first, so an earlier page can no longer be taken as the answer to this
// query.
void spawn_first_page(QuillmarApp& app, std::uint64_t limit) {
  app.jobs.page_rx.reset();
  app.jobs.page_rx = app.backend->query().spawn_query_page(app.list.query, first_page(app, limit),
                                                           app.settings.advanced_filter.applied.to_dto(),
                                                           app.list.query_serial, backend::PageKind::first);
}

// Adds up the match counts of the folders: counts of 3 and 4 give 7. The 64-bit start value keeps
// the whole sum in 64 bits.
std::uint64_t matches_in(const std::vector<std::pair<std::string, std::uint64_t>>& results) {
  return std::accumulate(results.begin(), results.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const auto& entry) { return sum + entry.second; });
}

// Steps 5 to 7: whether the last folder search answers the new query; both slots and the
// running search are dropped either way, the results too when it does not.
bool settle_folder_search(QuillmarApp& app, const PendingSearchDirectories& next,
                          std::optional<PendingSearchDirectories>& candidate) {
  auto& road = app.road;
  // The candidate and the busy flag are read before the resets below, which empty the slots they
  // come from. The caller gets the candidate back so that it can make it the active search again
  // when it stays valid.
  candidate = road.active_search_directories;
  const bool busy = road.requested_search_directories.has_value() || app.jobs.search_directories_rx.has_value();
  const bool stays = folder_search_stays_valid(candidate, busy, app.list.search_directory_results.has_value(), next);
  app.jobs.search_directories_rx.reset();
  road.requested_search_directories.reset();
  road.active_search_directories.reset();
  // The change flag is raised only when results were really dropped, so a reload that had none to
  // lose signals nothing.
  if (!stays && app.list.search_directory_results) {
    app.list.search_directory_results.reset();
    app.list.search_directories_changed = true;
  }
  return stays;
}

// Step 12: the rows go at once, or stay until the first page replaces them.
void settle_rows(QuillmarApp& app, bool preserve_rows) {
  // Rows are cleared when there are none, or when neither flag asks to keep them and the new query
  // has no text. The caller must have stored the new list.query already, since has_text_search
  // reads it. Cleared rows have their scroll at 0 at once; kept rows still use the old offset, so
  // its reset waits for the first page.
  auto& list = app.list;
  if (list.rows.empty() || (!list.keep_rows_until_page && !preserve_rows && !has_text_search(list.query))) {
    clear_list_rows(app);
    list.reset_scroll_on_first_page = false;
  } else {
    list.reset_scroll_on_first_page = true;
  }
  list.page_loading = true;
  list.load_more_requested = false;
}

// When the search text holds nothing but scope tokens, tokens.text is empty and the typed text is
// shown instead.
std::string display_text_of(const ListArea& list) {
  const SearchTokens tokens = parse_search_tokens(text::trim_unicode_white_space(list.search_text));
  return tokens.text.empty() ? text::trimmed(list.search_text) : tokens.text;
}

}  // namespace

std::vector<std::string> translate_search_terms(const QuillmarApp& /*app*/, std::string_view text) {
  return translate_commands::translate_search_terms(text);
}

bool similarity_holds_list(const QuillmarApp& app) {
  return !app.road.similarity_scores.empty() || app.road.similarity_query_running;
}

// The replaced chip is saved only when it is not itself the similarity chip. With chip A, a first
// search showing S1 and a second showing S2, the saved chip stays A, so the next reload brings
// back A and not S1.
void set_similarity_label(QuillmarApp& app, std::string label) {
  auto& road = app.road;
  if (!road.similarity_label || app.list.scope_label != road.similarity_label) {
    road.label_before_similarity = app.list.scope_label;
  }
  road.similarity_label = label;
  app.list.scope_label = std::move(label);
}

namespace {

// A reload of the list's query after a similarity list: the chip is the query's again,
// unless the step that started the reload has set a chip of its own, and the similarity
// search's words leave the notice line with its rows.
void drop_similarity_label(QuillmarApp& app) {
  // The notice line is emptied only while it still shows the similarity search's words; a newer
  // message stays.
  auto& road = app.road;
  if (road.similarity_notice && app.search_notice == road.similarity_notice) app.search_notice.reset();
  road.similarity_notice.reset();
  if (!road.similarity_label) return;
  app.sidebar.folder_tree_dirty = true;
  // Compared before similarity_label is reset. A chip set by the step that started the reload
  // differs from the similarity label and is therefore left in place, and the saved one is
  // dropped.
  if (app.list.scope_label == road.similarity_label) app.list.scope_label = std::move(road.label_before_similarity);
  road.similarity_label.reset();
  road.label_before_similarity.reset();
}

}  // namespace

// Since this drops pending_import_selection, a caller that wants a row selected after its reload
// has to set the selection afterwards, as scope_by_favorite_selecting does.
void advance_query_context(QuillmarApp& app) {
  auto& road = app.road;
  ++road.query_context;
  road.pending_import_selection.reset();
  road.pending_session_restore.reset();
  app.library.resave_session_after_restore = false;
  road.similarity_query_running = false;
  road.similarity_scores.clear();
}

// The selection lives in the index, the path set, the order and the anchor; all four go together
// with the rows, so none of them names a row that is gone.
void clear_list_rows(QuillmarApp& app) {
  auto& list = app.list;
  list.rows.clear();
  list.selected_index.reset();
  list.selected_paths.clear();
  list.selection_order.clear();
  list.anchor_path.reset();
  app.player.player_xray.reset();
  list.scroll_offset = 0.0f;
  list.rows_loaded = 0;
}

// Call it before show_fixed_rows: with the receiver dropped and the serial raised, a page still
// under way cannot replace the given rows.
void begin_fixed_rows(QuillmarApp& app) {
  auto& list = app.list;
  advance_query_context(app);
  ++list.query_serial;
  app.jobs.page_rx.reset();
  list.page_loading = false;
  list.load_more_requested = false;
  list.keep_rows_until_page = false;
}

void show_fixed_rows(QuillmarApp& app, std::vector<db::AssetRowDto> rows) {
  auto& list = app.list;
  clear_list_rows(app);
  list.rows = std::move(rows);
  // rows_loaded is kept equal to the row count because reload_current reads it to decide how many
  // rows to fetch again.
  list.rows_loaded = list.rows.size();
  list.has_more_pages = false;
  list.next_cursor.reset();
}

void clear_focus_past_rows(QuillmarApp& app) {
  // An index equal to the row count is already past the end: with 3 rows, 2 stays and 3 is
  // dropped, along with the player's waveform and xray.
  if (!app.list.selected_index || *app.list.selected_index < app.list.rows.size()) return;
  app.list.selected_index.reset();
  app.player.player_waveform.reset();
  app.player.player_xray.reset();
}

// The old folder search is judged first, then the context and the serial move on, and the rows are
// settled once the new query is stored. The page starts last, because it reads that query and
// serial.
std::optional<std::string> reload_list_with_initial_limit_and_row_preservation(QuillmarApp& app,
                                                                               std::uint64_t initial_limit,
                                                                               bool preserve_rows) {
  if (!app.backend) return std::nullopt;
  auto& list = app.list;
  auto& road = app.road;
  list.startup_completed = true;
  road.deferred_search_at.reset();
  const SearchTokens tokens = parse_search_tokens(text::trim_unicode_white_space(list.search_text));
  // Only the text left after the scope tokens are taken out is translated. Without translation the
  // query text is the typed text and there are no expansion terms.
  ExpandedSearch expanded{tokens.text, {}};
  if (list.translate_search && !tokens.text.empty()) {
    expanded = expand_search_terms(tokens.text, translate_search_terms(app, tokens.text));
  }
  // The two zeros are the request serial and the query generation. The serial has not been raised
  // yet at this point, so both are filled in below, and only if a new folder search is needed.
  PendingSearchDirectories next{app.settings.advanced_filter.applied.to_dto(), tokens.scope, expanded.query_text,
                                tokens.text, expanded.expansion_terms, list.asset_filter, 0, 0};
  std::optional<PendingSearchDirectories> candidate;
  const bool stays = settle_folder_search(app, next, candidate);
  // The scope from the search tokens is merged into the query alone. list.scope keeps the user's
  // own scope, so removing a token from the text removes its effect at the next reload.
  auto query = build_list_query(expanded.query_text, list.asset_filter, merge_token_scope(list.scope, tokens.scope),
                                list_sort(list.sort_key, list.sort_ascending));
  advance_query_context(app);
  drop_similarity_label(app);
  ++list.query_serial;
  list.query = std::move(query);
  // A half-filled refill buffer belongs to the previous query and must not be swapped in over the
  // new one.
  road.refill.reset();
  settle_rows(app, preserve_rows);
  spawn_first_page(app, clamp_first_page_limit(initial_limit));
  mark_session_dirty(app);
  // An empty string means there is no text to search folders for; it differs from the missing
  // value returned without a backend.
  if (expanded.query_text.empty()) return std::string();
  if (!stays) {
    next.request_serial = list.query_serial;
    next.query_generation = db::asset_query_generation();
    // The search is kept twice: the requested copy is used up when it starts, while the active
    // copy stays so later reloads can compare against it or repeat it.
    road.requested_search_directories = next;
    road.active_search_directories = std::move(next);
    return format_search_searching(tokens.text, expanded.expansion_terms);
  }
  // The results on hand still answer the query, so they are kept under the new serial and counted
  // for the notice. This relies on folder_search_stays_valid agreeing only when a candidate and
  // results both exist.
  candidate->request_serial = list.query_serial;
  road.active_search_directories = candidate;
  return format_search_notice(tokens.text, expanded.expansion_terms, matches_in(*list.search_directory_results));
}

std::optional<std::string> ask_for_list(QuillmarApp& app, std::uint64_t initial_limit, bool preserve_rows) {
  auto message = reload_list_with_initial_limit_and_row_preservation(app, initial_limit, preserve_rows);
  // Read after the reload, which raises the serial; taken earlier it would name the previous
  // query.
  app.road.fresh_query_serial = app.list.query_serial;
  // A list asked for anew is another moment: a send refused before it is no longer about it.
  end_transfer_refusal(app);
  return message;
}

// Works from list.query and not from the list fields, so search text changed since the last reload
// is not picked up. The query context stays the same, so pending selections survive the refresh.
void reload_current(QuillmarApp& app) {
  if (!app.backend || similarity_holds_list(app)) return;
  drop_similarity_label(app);
  auto& list = app.list;
  auto& road = app.road;
  app.jobs.search_directories_rx.reset();
  road.requested_search_directories.reset();
  ++list.query_serial;
  const auto& active = road.active_search_directories;
  // The active search is preferred because it still holds the display text and the translated
  // terms. Without one, a search is rebuilt from the stored query with no expansion terms.
  if (active && !text::trimmed(active->query_text).empty()) {
    road.requested_search_directories = *active;
    road.requested_search_directories->request_serial = list.query_serial;
  } else if (has_text_search(list.query)) {
    road.requested_search_directories = PendingSearchDirectories{
        app.settings.advanced_filter.applied.to_dto(), list_query_scope(list.query), std::string(list_query_text(list.query)),
        display_text_of(list), {}, list_query_filter(list.query), list.query_serial, 0};
  }
  list.page_loading = true;
  list.load_more_requested = false;
  // A deep list is read back in engine pages into a buffer and swapped in whole, so the
  // rows, the selection and the scroll position hold until then.
  const std::uint64_t target = std::max(MIN_FIRST_PAGE_ROWS, list.rows_loaded);
  // With the 100 and 2,000 row limits, 50 loaded rows ask for 100 and need no refill, while 5,000
  // loaded rows set a refill target of 5,000 and start with a page of 2,000.
  road.refill.reset();
  if (target > MAX_FIRST_PAGE_ROWS) road.refill = ListRefill{target, {}};
  spawn_first_page(app, std::min(target, MAX_FIRST_PAGE_ROWS));
  // Read once, so that the requested and the active search carry the same generation.
  const std::uint64_t generation = db::asset_query_generation();
  if (road.requested_search_directories) road.requested_search_directories->query_generation = generation;
  if (road.active_search_directories) road.active_search_directories->query_generation = generation;
}

void refresh_data(QuillmarApp& app) {
  if (!app.backend) return;
  // A refresh during a page load is only noted in refresh_pending, so the running page is not
  // thrown away by a new one.
  if (app.list.page_loading) {
    app.list.refresh_pending = true;
    return;
  }
  app.list.refresh_pending = false;
  // A shown similarity list keeps its rows, yet the sidebar snapshot is refreshed all the same.
  if (app.road.similarity_scores.empty()) reload_current(app);
  if (app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
  clear_focus_past_rows(app);
}

void toggle_sort(QuillmarApp& app, std::string_view key) {
  auto& list = app.list;
  const ListSortChoice choice = toggled_sort(list.sort_key, list.sort_ascending, key);
  list.sort_key = choice.key;
  list.sort_ascending = choice.ascending;
  // Running the query again would replace a similarity list with the query's rows, so that list is
  // sorted in place instead.
  if (!similarity_holds_list(app)) {
    (void)reload_list_with_initial_limit_and_row_preservation(app, MIN_FIRST_PAGE_ROWS, false);
    return;
  }
  sort_list_rows(list.rows, *list.sort_key, list.sort_ascending);
}

void set_list_layout(QuillmarApp& app, std::string_view layout) {
  const std::string normalized = sidebar_tree::normalize_list_layout(layout);
  auto& settings = app.settings.settings;
  // Compared after normalizing, so choosing the current layout again neither moves the scroll nor
  // marks the settings for saving.
  if (normalized == settings.list_layout) return;
  settings.list_layout = normalized;
  app.list.scroll_offset = 0.0f;
  mark_ui_key_dirty(app, sidebar_tree::APP_SETTINGS_KEY);
}

void nav_select(QuillmarApp& app, int step) {
  auto& list = app.list;
  if (list.rows.empty()) return;
  const auto next = list_engine::next_adjacent(list.rows, list.selected_index, step);
  if (!next) return;
  list.selected_index = next;
  if (*next < list.rows.size()) {
    const std::string& path = list.rows[*next].path;
    // The path becomes the whole selection and also the anchor, so a later range selection starts
    // from the row reached by keyboard.
    list.selected_paths = {path};
    list.selection_order = {path};
    list.anchor_path = path;
  }
  select_asset_keeping_playback(app, *next);
  list.scroll_to_selection = true;
}

void apply_library_tab_state_with_initial_limit(QuillmarApp& app, LibraryTabViewState state,
                                                std::uint64_t initial_limit) {
  // A history tab takes its paths from the player's history as it is now, not from the saved
  // state. Other fields of a saved scope are kept, and the scope is set even when the history is
  // empty.
  if (state.history_filter_active) {
    if (!state.scope) state.scope.emplace();
    state.scope->history_paths = app.player.playback_history;
    state.scope_label = std::string(app.player.playback_history.empty() ? kEmptyHistoryLabel : kHistoryLabel);
    state.scope_locked.reset();
  }
  auto& list = app.list;
  // Copied into search_text first, because the next line moves the string away.
  list.search_text = state.search;
  list.search_input = std::move(state.search);
  list.asset_filter = std::move(state.asset_filter);
  list.scope = std::move(state.scope);
  list.scope_label = std::move(state.scope_label);
  app.road.scope_locked = std::move(state.scope_locked);
  list.sort_key = state.sort ? std::optional(state.sort->key) : std::nullopt;
  list.sort_ascending = state.sort && state.sort->ascending;
  // The filter has to be applied before the reload below, which reads it for both the page and the
  // folder search.
  app.settings.advanced_filter.set_applied_snapshot(std::move(state.advanced_filter));
  (void)reload_list_with_initial_limit_and_row_preservation(app, initial_limit, false);
}

void start_pending_search_directories(QuillmarApp& app) {
  // Taken out of its slot before anything else, so one request starts at most one search; without
  // a backend it is dropped.
  auto requested = std::move(app.road.requested_search_directories);
  app.road.requested_search_directories.reset();
  if (!requested || !app.backend) return;
  app.jobs.search_directories_rx = app.backend->query().spawn_search_directories(
      requested->query_text, requested->asset_filter.value_or(db::AssetFilterDto{}), requested->advanced,
      requested->scope, requested->query_generation, requested->request_serial, requested->display_text,
      requested->expansion_terms, app.backend->core().repaint);
}

void set_collapsed_dirs(QuillmarApp& app, std::unordered_set<std::string> dirs) {
  // The set let go (the one given, or the one replaced) is freed on a worker when large.
  const auto let_go = [](std::unordered_set<std::string> set) {
    if (set.size() > backend::LARGE_RELEASE_ELEMENTS) backend::release_on_worker(std::move(set));
  };
  // Equal sets change nothing and mark nothing dirty; the given copy is simply let go. Otherwise
  // the new set is put in place first and the replaced one is released.
  if (dirs == app.sidebar.collapsed_dirs) return let_go(std::move(dirs));
  let_go(std::exchange(app.sidebar.collapsed_dirs, std::move(dirs)));
  app.sidebar.pages.dir_rows_dirty = true;
  mark_ui_key_dirty(app, sidebar_tree::kLibraryTreeKey);
}

}  // namespace quillmar::app
