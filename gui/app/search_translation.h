#pragma once
// The search field's translation of a single term: the toggle in the search box, the
// translation at Enter (the field shows "term | t1 | t2" while the committed search stays
// the term), and putting the typed term back. The list query's own expansion of the
// committed search is the list road's (list_reload.h `translate_search_terms`).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"

namespace quillmar::app {

// The field's text for a term and its translations: the term, "| " and the translations
// that differ from it (ASCII case aside) joined by " | "; none when none differs.
std::optional<std::string> translated_search_display(std::string_view source, const std::vector<std::string>& terms);

// Switches the search's translation on or off; true when the search must run again
// (switching off with a search that was expanded).
bool toggle_translate_search(QuillmarApp& app);
// Enter with translation on: a single plain term is translated and shown with its
// translations; anything else drops an earlier display.
void translate_search_draft_now(QuillmarApp& app);
// The typed term back into the field while it still shows the display; both texts dropped.
void restore_search_translation_source(QuillmarApp& app);
void clear_search_translation_display(QuillmarApp& app);

}  // namespace quillmar::app
