#pragma once
// The results list on the application state: the frame's view state built from the list,
// tabs, player and settings; the list panel drawn (tab strip, then rows or tiles) with its
// requests carried out at once; and the operations behind them: clicks and the selection,
// the header's delayed sort, widths and fits, drag drops of tabs, columns and pills, mark
// colours, and the inline metadata edit, written on a worker.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/models/requests.h"
#include "gui/models/results_view_state.h"

namespace quillmar::app {

struct QuillmarApp;

// An import worker is running (the user's import, not the folder watcher's finished one).
bool import_running(const QuillmarApp& app);

asset_list::ResultsViewState results_view_state(const QuillmarApp& app);

// The list panel's body: the waiting header sort, the tab strip and the results list, and
// the requests they pushed carried out. Requests of other kinds go on to `queue`; `seen`,
// when given, gets a copy of each results request carried out (tests, benchmarks).
void draw_results_list(QuillmarApp& app, requests::RequestQueue& queue,
                       std::vector<requests::ResultsRequest>* seen = nullptr);

void carry_out_results_request(QuillmarApp& app, requests::ResultsRequest request);

// Selection: command toggles, shift extends from the anchor; then plays from the seek
// position or selects with autoplay.
void apply_asset_click(QuillmarApp& app, std::size_t index, bool command, bool shift, std::optional<double> seek);

// The header click waiting for the double-click interval: sorted once due (`now_seconds`
// on the input clock), dropped when another tab is active. The seconds still to wait.
std::optional<double> apply_pending_header_sort(QuillmarApp& app, double now_seconds);
// A click-to-sort of the active tab, due after the double-click interval (none without an
// active tab id).
void request_header_sort(QuillmarApp& app, std::string sort_key, double now_seconds, double interval_seconds);

// The header's keys, which the keyboard dispatch gives it while a header cell holds the
// keyboard in the list layout: the arrows move the keyboard between the shown columns
// (stopping at either end), an activation asks a sortable column's click-to-sort.
bool header_holds_keyboard(const QuillmarApp& app);
void move_header_keyboard(QuillmarApp& app, int step);
void activate_header_keyboard(QuillmarApp& app, double now_seconds, double interval_seconds);

// The asset's tags with `tag` moved before `before`; whether they changed.
bool reorder_asset_supertag(QuillmarApp& app, std::string_view path, std::string_view tag,
                            const std::optional<std::string>& before);
// A dropped pill: reordered, then gliding into place; the drag ends when nothing changed.
void finish_super_tag_pill_drag(QuillmarApp& app, const asset_list::PendingSuperTagPillReorder& drop);
// Clears the row's mark colour, or sets the tag box's selected colour.
void toggle_asset_mark_color(QuillmarApp& app, std::string_view path);

// The `OpenMetadataEditor` shortcut over the hovered cell (the pointer at `pointer`).
void begin_hovered_metadata_edit(QuillmarApp& app, std::optional<std::pair<float, float>> pointer);
// Commits the edit: refused file names and failed writes keep the stored value and show
// the reason on the notice line; the row shows the new value once the library took it.
void commit_inline_edit(QuillmarApp& app, const std::string& path, const std::string& field_key, const std::string& text);
// Takes the answers of the metadata writes in flight.
void poll_metadata_writes(QuillmarApp& app);

}  // namespace quillmar::app
