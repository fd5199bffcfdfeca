#pragma once
// The inspector column of the main window: its tab strip along the top and, below it, the
// content of the current tab (the fast-effects page, the super tags, the artwork browser,
// else the inspector's metadata page). A click on another tab switches the column's flags.
#include <optional>

#include "gui/models/requests.h"
#include "gui/views/inspector/inspector_tabs.h"

namespace quillmar::app {

struct QuillmarApp;

// The tab the column shows: SuperTag, else the built-in effects while their page is open,
// else Images, else Metadata.
views::inspector::InspectorTab current_inspector_tab(const QuillmarApp& app);
// A click on `tab`: nothing when it is already the current one; otherwise the artwork
// popover closes and the column's flags switch to the tab (and the column is shown).
void choose_inspector_tab(QuillmarApp& app, views::inspector::InspectorTab tab);

// The strip, then the current tab's content inset by 10 on every side.
void draw_inspector_column(QuillmarApp& app, requests::RequestQueue& queue);

}  // namespace quillmar::app
