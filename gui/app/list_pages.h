#pragma once
// The answers of the list's page requests taken into the list: stale serials dropped, a
// first page replacing the rows (the selection captured before and applied again after,
// then the pending restores, the notice and the folder search), following pages appended,
// and the bookkeeping at the end of every load (a refresh asked meanwhile, the work due
// after a library switch).
#include <chrono>

#include "gui/app/app_state.h"

namespace quillmar::app {

// Takes the page that arrived, if any.
void poll_page_channel(QuillmarApp& app);
// The same, waiting up to `wait` for the page asked for.
void take_page_within(QuillmarApp& app, std::chrono::milliseconds wait);
// The folder search a first page asked for, started once the frame that drew the page is
// on the screen (the window calls it after the swap; without a window the next list poll
// does).
void start_search_directories_after_frame(QuillmarApp& app);
// What ends every load, taken or dropped.
void finish_list_load(QuillmarApp& app);
// The work due after a library switch, once its first list load ended.
void start_pending_db_switch_background_work(QuillmarApp& app);
// The sidebar's lists read again for the library open now.
void refresh_sidebar_data(QuillmarApp& app);
// The search's words on the notice line: written for a query asked for anew, or over the
// line's empty or the search's own last words; kept aside otherwise (another owner spoke since).
void say_search_notice(QuillmarApp& app, std::string text);

}  // namespace quillmar::app
