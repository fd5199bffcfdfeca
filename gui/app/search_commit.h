#pragma once
// The search behind the toolbar's field: when typed text becomes the committed search
// (debounced, or at once on Enter), the history of searches, running the search (an
// unlocked scope gives way to a text search), the field's cut, copy, paste and select-all
// on characters, and the playback-history scope button. The list query itself is the
// list road's (list_reload.h).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/models/toolbar_state.h"

namespace quillmar::app {

// Puts the trimmed text at the head of the history: the others that differ from it
// follow in their order, 20 entries at most; a blank text changes nothing.
void remember_search_history(std::vector<std::string>& history, std::string_view text);

// Makes the field's text (or, while translation shows its text, the text typed before it)
// the committed search; true when the committed search changed. With `remember` the
// committed search enters the history either way.
bool commit_search_input(QuillmarApp& app, bool remember);
// Runs the committed search: a non-blank search drops an unlocked scope (the quick
// filter's label takes the chip), then the list reloads keeping the selected row.
void run_search(QuillmarApp& app);

// The field's text changed at `now`: the search runs 120 ms later unless more typing moves
// the deadline. Returns whether a deadline was set.
bool on_search_typed(QuillmarApp& app, std::string text, Instant now);
// Enter: the search commits into the history and runs at once when it changed or its
// debounced run was still due.
void on_search_enter(QuillmarApp& app);
// The frame's check of the deadline: runs the search once it has passed (and waits up to
// `page_wait` for its first page); otherwise asks for the frame that ends the wait.
void run_due_search(QuillmarApp& app, Instant now, backend::RepaintHandle& repaint,
                    std::chrono::milliseconds page_wait = DUE_SEARCH_PAGE_WAIT);

// The history menu's entry: it becomes the search, moves to the head and runs.
void apply_search_history_entry(QuillmarApp& app, const std::string& entry);
// The search chip's ✕: an empty search runs; the history stays.
void clear_search(QuillmarApp& app);

// The field's context-menu actions on characters (0 cut, 1 copy, 2 paste, 3 select all).
void apply_search_edit_action(QuillmarApp& app, toolbar::SearchEditAction action);
// Selects characters start..end with the cursor at end (taken by the field next frame).
void set_search_cursor_range(QuillmarApp& app, std::size_t start, std::size_t end);
// The field's selection as a sorted character range; none without one or when empty.
std::optional<toolbar::CharRange> search_selection_char_range(const QuillmarApp& app);

// Whether the playback-history scope is the one shown.
bool history_scope_active(const QuillmarApp& app);
// The history button: the playback-history scope on or off.
void toggle_history_scope(QuillmarApp& app);

}  // namespace quillmar::app
