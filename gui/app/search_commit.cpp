/*
 * Moves text from the search field to the committed search and from there to the list query.
 * Typing commits on each change but delays the query through a deadline that the frame check later
 * consumes; Enter, history entries, clearing and cutting query without that delay. While the field
 * shows a translation, the committed text is the stored source, so edits drop the translation pair
 * before they commit. The history scope shares the list's scope with the text search.
 */
#include "gui/app/search_commit.h"

#include <SDL.h>

#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "gui/app/list_pages.h"
#include "gui/app/list_reload.h"
#include "gui/app/list_scopes.h"
#include "gui/app/search_translation.h"
#include "gui/i18n/i18n.h"
#include "gui/models/scope_labels.h"

namespace quillmar::app {

namespace {

constexpr std::uint64_t kSearchRows = 100;

bool blank(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

void drop_translation_texts(QuillmarApp& app) {
  app.toolbar.search_translation_source.reset();
  app.toolbar.search_translation_display.reset();
}

void to_clipboard(QuillmarApp& app, const std::string& text) {
  if (app.toolbar.clipboard_writer) {
    app.toolbar.clipboard_writer(text);
    return;
  }
  (void)SDL_SetClipboardText(text.c_str());
}

void ask_repaint(QuillmarApp& app) {
  if (app.backend) app.backend->core().repaint->request_repaint();
}

}  // namespace

// The text is copied before the list is rebuilt, so it may view an entry of the history itself.
// With [a, b, c], searching "b " gives [b, a, c].
void remember_search_history(std::vector<std::string>& history, std::string_view text) {
  const std::string t(text::trim_unicode_white_space(text));
  if (t.empty()) return;
  std::vector<std::string> next{t};
  for (const std::string& entry : history) {
    if (next.size() >= toolbar::kSearchHistoryLimit) break;
    if (entry != t) next.push_back(entry);
  }
  if (next != history) history = std::move(next);
}

bool commit_search_input(QuillmarApp& app, bool remember) {
  auto& list = app.list;
  const auto& source = app.toolbar.search_translation_source;
  const auto& display = app.toolbar.search_translation_display;
  // With source "rain" and the field showing its display "rain | pluie", the committed search is
  // "rain"; once the field differs from the display, the field's own text counts.
  const std::string& text = (source && display && list.search_input == *display) ? *source : list.search_input;
  const bool changed = text != list.search_text;
  if (changed) list.search_text = text;
  if (remember) remember_search_history(list.search_history, list.search_text);
  return changed;
}

void run_search(QuillmarApp& app) {
  auto& list = app.list;
  // The scope must go before the list is asked for, or the query would still be limited to it. A
  // blank search leaves the scope alone, and so does a locked one.
  if (!blank(list.search_text) && !app.road.scope_locked && list.scope) {
    list.scope.reset();
    list.scope_label = list.asset_filter ? asset_filter_scope_label(*list.asset_filter) : std::nullopt;
  }
  auto message = ask_for_list(app, kSearchRows, true);
  // No message leaves both notices as they were; an empty one clears them; any other is shown and
  // also kept as the last search notice.
  if (!message) return;
  if (message->empty()) {
    app.search_notice.reset();
    app.road.last_search_notice.reset();
  } else {
    app.search_notice = *message;
    app.road.last_search_notice = std::move(*message);
  }
}

bool on_search_typed(QuillmarApp& app, std::string text, Instant now) {
  app.list.search_input = std::move(text);
  const auto& display = app.toolbar.search_translation_display;
  // The field reporting the translated display is not typing: dropping the pair here would make
  // the whole display the search.
  if (display && *display == app.list.search_input) return false;
  drop_translation_texts(app);
  if (!commit_search_input(app, false)) return false;
  // Each committed change replaces the deadline: changes at 0 ms and 50 ms with a 120 ms delay
  // give one run at 170 ms. Text equal to the committed search returns earlier and leaves a
  // waiting deadline in place.
  app.road.deferred_search_at = now + std::chrono::milliseconds(toolbar::kSearchDebounceMs);
  return true;
}

void on_search_enter(QuillmarApp& app) {
  const auto& display = app.toolbar.search_translation_display;
  // Translation comes before the commit, which needs the source and display it sets; a display
  // already in the field is not translated again.
  if (app.list.translate_search && (!display || *display != app.list.search_input)) translate_search_draft_now(app);
  // Typing has already committed the text, so the commit below often reports no change; the
  // waiting deadline is what shows that its query has not run yet.
  const bool was_due = app.road.deferred_search_at.has_value();
  app.road.deferred_search_at.reset();
  const bool changed = commit_search_input(app, true);
  if (changed || was_due) run_search(app);
}

void run_due_search(QuillmarApp& app, Instant now, backend::RepaintHandle& repaint,
                    std::chrono::milliseconds page_wait) {
  auto& deadline = app.road.deferred_search_at;
  if (!deadline) return;
  if (now < *deadline) {
    repaint.request_repaint_at(*deadline);
    return;
  }
  deadline.reset();
  run_search(app);
  // This frame's list is drawn after the library polls: with the page taken here it draws
  // the search's rows.
  take_page_within(app, page_wait);
}

void apply_search_history_entry(QuillmarApp& app, const std::string& entry) {
  app.list.search_text = entry;
  app.list.search_input = entry;
  drop_translation_texts(app);
  // `entry` may refer into the history that this call replaces, so it is not read afterwards.
  remember_search_history(app.list.search_history, entry);
  app.toolbar.search_history_open = false;
  run_search(app);
}

void clear_search(QuillmarApp& app) {
  app.list.search_text.clear();
  app.list.search_input.clear();
  drop_translation_texts(app);
  run_search(app);
}

std::optional<toolbar::CharRange> search_selection_char_range(const QuillmarApp& app) {
  const auto& selection = app.toolbar.search_selection;
  if (!selection || selection->start == selection->end) return std::nullopt;
  // A selection made backwards, from 7 to 3, comes out as 3 to 7.
  return toolbar::CharRange{std::min(selection->start, selection->end), std::max(selection->start, selection->end)};
}

void set_search_cursor_range(QuillmarApp& app, std::size_t start, std::size_t end) {
  app.toolbar.search_cursor_request = toolbar::CharRange{start, end};
  // The selection is written along with the request, so an action that comes before the field
  // takes the request already sees the new range.
  app.toolbar.search_selection = toolbar::CharRange{start, end};
}

void apply_search_edit_action(QuillmarApp& app, toolbar::SearchEditAction action) {
  using toolbar::SearchEditAction;
  app.toolbar.search_focus_requested = true;
  // This refers to the live field text, so Cut must fill the clipboard before it assigns the
  // shortened text.
  const std::string& input = app.list.search_input;
  const auto range = toolbar::edit_range(input, search_selection_char_range(app));
  switch (action) {
    case SearchEditAction::Cut: {
      if (!range) break;
      to_clipboard(app, toolbar::chars_of(input, *range));
      app.list.search_input = toolbar::without_chars(input, *range);
      drop_translation_texts(app);
      if (commit_search_input(app, false)) {
        // The search runs now, so a deadline left from typing is dropped to avoid a second run.
        app.road.deferred_search_at.reset();
        run_search(app);
      }
      set_search_cursor_range(app, range->start, range->start);
      break;
    }
    case SearchEditAction::Copy:
      if (range) to_clipboard(app, toolbar::chars_of(input, *range));
      break;
    case SearchEditAction::Paste:
      app.toolbar.search_paste_requested = true;
      break;
    case SearchEditAction::SelectAll:
      set_search_cursor_range(app, 0, toolbar::char_count(input));
      break;
  }
  ask_repaint(app);
}

// The history scope's labels are stored untranslated, as restored tabs store them; the
// chip translates them when drawn.
constexpr std::string_view kHistoryScopeKey = "播放历史";
// Begins with the plain history label, so the prefix test in history_scope_active matches both
// labels.
constexpr std::string_view kEmptyHistoryScopeKey = "播放历史（本会话暂无）";

// Either sign is enough: the scope's history paths, or just the label when no such paths are set.
bool history_scope_active(const QuillmarApp& app) {
  const auto& list = app.list;
  if (list.scope && list.scope->history_paths) return true;
  return list.scope_label && list.scope_label->starts_with(kHistoryScopeKey);
}

void toggle_history_scope(QuillmarApp& app) {
  const bool active = history_scope_active(app);
  auto& list = app.list;
  list.asset_filter.reset();
  app.road.scope_locked.reset();
  if (active) {
    clear_scope(app);
    return;
  }
  // An empty history is still the history scope: it lists nothing, not the rows before it.
  db::AssetQueryScopeDto scope;
  scope.history_paths = app.player.playback_history;
  list.scope = std::move(scope);
  list.scope_label = std::string(app.player.playback_history.empty() ? kEmptyHistoryScopeKey : kHistoryScopeKey);
  (void)ask_for_list(app, kSearchRows, false);
}

}  // namespace quillmar::app
