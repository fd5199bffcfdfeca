#pragma once
// The inspector column of the main window: its tab strip along the top and, below it, the
// content of the current tab (the fast-effects page, the super tags, the artwork browser,
// the plug-in rack panel, else the inspector's metadata page). A click on another tab
// switches the column's flags.
#include <optional>

#include "gui/models/requests.h"
#include "gui/views/inspector/inspector_tabs.h"

namespace quillmar::app {

struct QuillmarApp;

// The tab the column shows: SuperTag, else the built-in effects while their page is open,
// else Images, else none while the plug-in rack is shown, else Metadata.
std::optional<views::inspector::InspectorTab> current_inspector_tab(const QuillmarApp& app);
// A click on `tab`: nothing when it is already the current one (while the rack is shown
// every tab is a change); otherwise the artwork popover closes, the rack hides and the
// column's flags switch to the tab (and the column is shown). The rack's own tab shows or
// hides the rack.
void choose_inspector_tab(QuillmarApp& app, views::inspector::InspectorTab tab);
// Shows or hides the plug-in rack in the column. Showing it closes the fast-effects page,
// turns the SuperTag and Images tabs off and shows the column.
void toggle_dsp_rack(QuillmarApp& app);

// The strip, then the current tab's content inset by 10 on every side.
void draw_inspector_column(QuillmarApp& app, requests::RequestQueue& queue);

}  // namespace quillmar::app
