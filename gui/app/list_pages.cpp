/*
 * Takes the answers that arrive on the page channel into the list. The polling and the waiting
 * entry point both hand a message to take_page_message, which drops a stale serial, settles a
 * failure or passes the page on to take_page. A refill collects several pages in road.refill and
 * enters the list as one first page. Except while a refill goes on, each message ends with the
 * channel and the loading flag cleared before the follow-up work runs, because that work may ask
 * for the next load.
 */
#include "gui/app/list_pages.h"

#include <utility>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/base/text.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_transport.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/models/list_columns.h"
#include "gui/models/list_road.h"

namespace quillmar::app {

namespace {

namespace dlc = diagnostic_log_commands;

// The text and terms the search notices quote.
struct NoticeQuery {
  std::string text{};
  std::vector<std::string> terms{};
};
NoticeQuery search_notice_query(const QuillmarApp& app) {
  const auto& road = app.road;
  // A folder search just requested wins over the one already active; with neither, the trimmed
  // text of the search box is quoted without terms.
  const auto& entry = road.requested_search_directories ? road.requested_search_directories
                                                        : road.active_search_directories;
  // The text the user typed, not the query it was widened to ("门 | door | doors").
  if (entry) return {entry->display_text.empty() ? entry->query_text : entry->display_text, entry->expansion_terms};
  return {std::string(text::trim_unicode_white_space(app.list.search_text)), {}};
}

// The next page of a refill: at most 2,000 rows after those read so far.
void request_refill_page(QuillmarApp& app, const std::optional<db::AssetQueryCursorDto>& cursor) {
  const ListRefill& refill = *app.road.refill;
  db::AssetQueryPageDto page;
  // The subtraction is unsigned, so the rows read must stay below the target; continue_refill
  // checks that before it calls. A target of 5,000 is read as 2,000, 2,000 and 1,000 when the
  // pages come back full.
  page.limit = static_cast<std::int64_t>(std::min(refill.target_rows - refill.rows.size(), MAX_FIRST_PAGE_ROWS));
  page.offset = static_cast<std::int64_t>(refill.rows.size());
  page.cursor = cursor;
  page.include_metadata_fields = list_engine::visible_columns_need_metadata_fields(app.list.columns);
  app.jobs.page_rx = app.backend->query().spawn_query_page(app.list.query, page,
                                                           app.settings.advanced_filter.applied.to_dto(),
                                                           app.list.query_serial, backend::PageKind::more);
}

// A page of a refill; whether the refill goes on (the page was kept for later).
bool continue_refill(QuillmarApp& app, db::AssetQueryResultDto& page) {
  auto& refill = app.road.refill;
  if (!refill || !app.backend) return false;
  refill->rows.insert(refill->rows.end(), std::make_move_iterator(page.rows.begin()),
                      std::make_move_iterator(page.rows.end()));
  // An empty page ends the refill even when it claims more, since asking on would bring the refill
  // no nearer to its target.
  if (page.has_more && !page.rows.empty() && refill->rows.size() < refill->target_rows) {
    request_refill_page(app, page.next_cursor);
    return true;
  }
  // Only the rows are swapped for the collected ones. has_more and next_cursor stay those of the
  // last page read, so later pages go on from there.
  page.rows = std::move(refill->rows);
  refill.reset();
  return false;
}

}  // namespace

void say_search_notice(QuillmarApp& app, std::string text) {
  const bool fresh = app.road.fresh_query_serial == app.list.query_serial;
  const auto& line = app.search_notice;
  // Compare before the next line overwrites the last notice. If the line shows "A" and "A" was the
  // last notice, "B" replaces it; if another owner wrote "X", the line keeps "X" while "B" is
  // still remembered as the last notice.
  if (fresh || !line || line->empty() || line == app.road.last_search_notice) app.search_notice = text;
  app.road.last_search_notice = std::move(text);
}

namespace {

void on_first_page_error(QuillmarApp& app, const std::string& error) {
  auto& road = app.road;
  // While refresh passes remain, the selection is kept for the first page of a later load.
  if (app.library.pending_refresh_passes == 0) road.pending_import_selection.reset();
  app.list.reset_scroll_on_first_page = false;
  if (has_text_search(app.list.query)) {
    const NoticeQuery quoted = search_notice_query(app);
    say_search_notice(app, format_search_notice_failed(quoted.text, quoted.terms, error));
  }
  road.requested_search_directories.reset();
  road.pending_session_restore.reset();
  // The pending restore has just been given up, so the save that waited for it is released here.
  if (app.library.resave_session_after_restore) {
    app.library.resave_session_after_restore = false;
    mark_session_dirty(app);
  }
}

void on_first_page(QuillmarApp& app, db::AssetQueryResultDto& page) {
  auto& list = app.list;
  // Must be read before the rows are replaced, because it describes the selection in the old rows.
  const PendingImportSelection captured = current_path_selection(app);
  list.rows = std::move(page.rows);
  list.rows_loaded = list.rows.size();
  if (list.reset_scroll_on_first_page) {
    list.reset_scroll_on_first_page = false;
    list.scroll_offset = 0.0f;
  }
  (void)apply_path_selection(app, captured, true);
  // The pending restores run after the captured selection is back, so whatever they set comes
  // last.
  apply_pending_session_restore(app);
  apply_pending_import_selection(app);
  if (app.road.fresh_query_serial == list.query_serial) let_go_of_unlisted_sound(app);
  if (has_text_search(list.query)) {
    const NoticeQuery quoted = search_notice_query(app);
    say_search_notice(app, page.has_more ? format_search_notice_shown(quoted.text, quoted.terms, list.rows_loaded)
                                         : format_search_notice(quoted.text, quoted.terms, list.rows_loaded));
  }
  if (const auto& requested = app.road.requested_search_directories) {
    // Only the serial is noted. The start compares it with the request in force by then, so a
    // request replaced in the meantime is not started.
    app.road.search_directories_after_frame = requested->request_serial;
  }
}

// A page of the current serial; false when a similarity list holds the rows and the page
// was discarded (no end-of-load bookkeeping then).
bool take_page(QuillmarApp& app, backend::LoadPageMsg& message) {
  auto& list = app.list;
  auto& page = *message.result;
  if (app.road.refill) {
    // The refill's pages add up to one first page.
    if (continue_refill(app, page)) return true;
    // The joined pages replace the rows, whatever the last message said about itself.
    message.is_first = true;
  }
  if (message.is_first) {
    if (similarity_holds_list(app)) {
      app.jobs.page_rx.reset();
      list.page_loading = false;
      // A refresh asked for meanwhile is dropped with the page; only the work due after a library
      // switch still runs.
      list.refresh_pending = false;
      start_pending_db_switch_background_work(app);
      return false;
    }
    on_first_page(app, page);
  } else {
    list.rows.insert(list.rows.end(), std::make_move_iterator(page.rows.begin()),
                     std::make_move_iterator(page.rows.end()));
    list.rows_loaded = list.rows.size();
  }
  list.has_more_pages = page.has_more;
  list.next_cursor = page.next_cursor;
  // Channel and flag are cleared before finish_list_load, which may reload; clearing them
  // afterwards could wipe out the new request.
  app.jobs.page_rx.reset();
  list.page_loading = false;
  finish_list_load(app);
  return true;
}

}  // namespace

void start_search_directories_after_frame(QuillmarApp& app) {
  // The serial is taken out at once, so one first page starts the folder search at most once.
  const auto serial = std::exchange(app.road.search_directories_after_frame, std::nullopt);
  const auto& requested = app.road.requested_search_directories;
  if (serial && requested && requested->request_serial == *serial) start_pending_search_directories(app);
}

void refresh_sidebar_data(QuillmarApp& app) {
  if (app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
}

void start_pending_db_switch_background_work(QuillmarApp& app) {
  auto& library = app.library;
  // With both flags set the full background work starts; with only this one set nothing is
  // spawned; with maintenance alone just the maintenance runs. The flags are cleared even without
  // a backend.
  if (library.post_switch_background_work_due) {
    const bool maintenance = library.post_switch_maintenance_due;
    library.post_switch_background_work_due = false;
    library.post_switch_maintenance_due = false;
    if (maintenance && app.backend) app.backend->library().spawn_post_switch_background_work();
  } else if (library.post_switch_maintenance_due) {
    library.post_switch_maintenance_due = false;
    if (app.backend) app.backend->library().spawn_post_switch_maintenance();
  }
}

void finish_list_load(QuillmarApp& app) {
  if (app.list.refresh_pending) {
    // Cleared before the reload, so a refresh asked for during it is not lost.
    app.list.refresh_pending = false;
    if (app.backend) {
      if (!similarity_holds_list(app)) reload_current(app);
      if (app.backend) app.backend->sidebar().spawn_sidebar_snapshot_refresh();
    }
    clear_focus_past_rows(app);
  }
  start_pending_db_switch_background_work(app);
}

namespace {

void take_page_message(QuillmarApp& app, backend::LoadPageMsg& message) {
  auto& list = app.list;
  list.keep_rows_until_page = false;
  // An answer for serial 7 is dropped once the list is at 8. The two pending flags below stay set,
  // since the rows of the current query have not come yet.
  if (message.list_generation != list.query_serial) {
    app.jobs.page_rx.reset();
    list.page_loading = false;
    list.reset_scroll_on_first_page = false;
    finish_list_load(app);
    return;
  }
  list.scope_rows_pending = false;
  list.first_load_pending = false;
  if (!message.result) {
    dlc::write_stderr("分页查询失败: {}", message.result.error());
    // The rows already listed stay, but no following page is offered; what a refill had collected
    // is thrown away.
    list.has_more_pages = false;
    app.road.refill.reset();
    if (message.is_first) on_first_page_error(app, message.result.error());
    app.jobs.page_rx.reset();
    list.page_loading = false;
    finish_list_load(app);
    return;
  }
  (void)take_page(app, message);
}

}  // namespace

void poll_page_channel(QuillmarApp& app) {
  if (!app.jobs.page_rx) return;
  auto message = app.jobs.page_rx->try_recv();
  if (message) take_page_message(app, *message);
}

void take_page_within(QuillmarApp& app, std::chrono::milliseconds wait) {
  if (!app.jobs.page_rx) return;
  // Blocks the caller for at most this time. On a timeout the channel stays in place, and a later
  // poll can still take the page.
  auto message = app.jobs.page_rx->recv_timeout(wait);
  if (message) take_page_message(app, *message);
}

}  // namespace quillmar::app
