#pragma once
// The inspector's metadata page on the application state: the selected sound's detail read
// (started once per selection, only the newest answer taken), the rows the page shows, and
// its in-place edits carried out through the results list's edit (written on a worker).
#include <cstdint>

#include "gui/models/inspector_rows.h"
#include "gui/models/requests.h"
#include "gui/views/inspector/inspector_view.h"

namespace quillmar::app {

struct QuillmarApp;

// The next read id: one more, skipping 0 on wrap-around.
std::uint64_t next_detail_request_id(std::uint64_t current);

// Takes the answers of the detail reads: only the newest read's, for the path it was
// asked for, while it is still pending.
void accept_inspector_details(QuillmarApp& app);
// Starts the selected sound's detail read unless it is loaded or in flight, or a metadata
// write of that sound is still running (the read then waits for it). Without a selection
// or a backend the rows read so far are dropped.
void request_inspector_details(QuillmarApp& app);
// Drops the rows read so far (and the read in flight), so the next frame reads again.
void clear_inspector_details(QuillmarApp& app);
// Drops the rows and the artwork read so far and the reads in flight: the sounds changed
// under the inspector (an import, another library, a reset view).
void clear_inspector_reads(QuillmarApp& app);

// The page's rows and whether they describe the selected sound.
inspector::InspectorRows current_inspector_rows(const QuillmarApp& app);
views::inspector::InspectorViewState inspector_view_state(const QuillmarApp& app, const inspector::InspectorRows& rows);

// The page's frame: answers taken, the read started, the page drawn and its edits carried
// out; the popover request and other kinds go on to `queue`.
void draw_inspector(QuillmarApp& app, requests::RequestQueue& queue);

}  // namespace quillmar::app
