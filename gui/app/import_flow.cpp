/*
 * Runs an import from the choice of folders to the closing of its card. Chosen folders are queued
 * in polls.pending_import; do_import records the selection and query context, empties the progress
 * slot and starts the worker. From then on poll_import reads the newest progress record on each
 * call, fills app.import for the card and handles the end of the run once: caches are dropped, the
 * search index phase may begin, the selection or view is settled and the list refreshed. The index
 * phase and the artwork check are polled even after the card is closed.
 */
#include "gui/app/import_flow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/annotations/ui_tree_state.h"
#include "core/base/numbers.h"
#include "core/base/text.h"
#include "core/query/asset_query.h"
#include "gui/app/action_notices.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/library_tabs.h"
#include "gui/app/list_reload.h"
#include "gui/app/player_transport.h"
#include "gui/app/player_waveform.h"
#include "gui/app/selection.h"
#include "gui/app/session_flush.h"
#include "gui/app/inspector_panel.h"
#include "gui/backend/backend_messages.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
namespace msg = backend::messages;
using backend::ImportProgress;

// A finished card closes after ten seconds; frames requested every 200 ms meanwhile keep the
// closing from waiting for user input.
constexpr auto kAutoClose = 10s;
constexpr auto kAutoCloseRepaint = 200ms;
constexpr auto kIndexStatusEvery = 500ms;
constexpr std::uint32_t kRefreshPasses = 3;
constexpr std::string_view kArtworkScanKey = "artwork-missing-scan";

std::uint64_t whole_secs(Instant from, Instant to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

double fractional_secs(Instant from, Instant to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double>(to - from).count();
}

std::string last_component(std::string_view path) {
  // Accepts both separators whatever the platform. A path without one is returned whole, and one
  // that ends in a separator gives an empty name.
  const auto cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}


// The selection gives way to the import's: the player keeps no sound of it but one that plays
// (a ruler and a clock without the waveform they belong to would speak of nothing shown).
void clear_list_selection(QuillmarApp& app) {
  auto& list = app.list;
  list.selected_index.reset();
  list.selected_paths.clear();
  list.selection_order.clear();
  list.anchor_path.reset();
  list.scroll_to_selection = false;
  const auto& t = app.player.transport;
  // A sound still loading counts as playing when it is to start on arrival. A paused or merely
  // loaded one is emptied from the player.
  if (!t.is_playing && !(t.pending_load_path && t.play_when_loaded)) {
    empty_player(app);
  } else {
    app.player.player_waveform.reset();
  }
  clear_xray_runtime(app);
}

// The remaining time outside the index phase: elapsed ÷ processed × what is left.
void update_processing_remaining(ImportState& state, const std::optional<ImportProgress>& progress, Instant now) {
  // Cleared first, so that each early return below leaves no outdated estimate on the card.
  state.remaining_text.clear();
  if (!progress || progress->phase != "processing" || !state.started_at) return;
  // Guards the division and the unsigned subtraction. Past it, 200 of 1000 files in 30 s give 30 /
  // 200 * 800 = 120 s.
  if (progress->processed == 0 || progress->processed >= progress->discovered) return;
  const float elapsed = static_cast<float>(fractional_secs(*state.started_at, now));
  const float estimate = elapsed / static_cast<float>(progress->processed) *
                         static_cast<float>(progress->discovered - progress->processed);
  const auto secs = estimate > 0.0f && std::isfinite(estimate) ? static_cast<std::uint64_t>(estimate) : 0;
  state.remaining_text = import_remaining_text(secs);
}

// The rows the index phase will cover: what the index holds plus what was imported, else
// the current library's count, else what was imported.
std::uint64_t index_rows_for(const QuillmarApp& app, std::uint64_t imported) {
  const std::uint64_t in_index = app.backend ? app.backend->library().asset_index_row_count() : 0;
  // An index with 12000 rows and 300 imported files gives 12300; the sum stops at the type's
  // maximum instead of wrapping.
  if (in_index != 0) return numbers::saturating_add(imported, in_index);
  for (const auto& info : app.library.databases) {
    if (info.is_current && info.asset_count >= 1) return static_cast<std::uint64_t>(info.asset_count);
  }
  return imported;
}

void start_index_phase_or_not(QuillmarApp& app, const ImportProgress& progress, Instant now) {
  ImportState& state = app.import;
  const bool ready = app.backend && app.backend->library().asset_index_ready();
  // No phase follows when the index is already ready, nothing came in, or files failed. Resetting
  // started_at then stops the card's clock, which poll_import advances only while it is set.
  if (ready || progress.imported == 0 || state.had_failures) {
    state.started_at.reset();
    state.index_started_at.reset();
    state.remaining_text.clear();
    return;
  }
  app.index_ready = false;
  // Counts as a check just made, so poll_index_status first asks about 500 ms from now.
  app.index_checked_at = now;
  const std::uint64_t rows = index_rows_for(app, progress.imported);
  state.index_estimate_secs = import_search_index_estimated_secs(rows, app.index_build_history);
  state.index_estimate_rows = rows;
  state.index_started_at = now;
  // Must be set, like index_started_at, before update_index_remaining, which otherwise returns
  // without writing a text.
  state.indexing = true;
  update_index_remaining(state, now);
  state.progress_text = i18n::translate("正在建立搜索索引…");
}

void apply_post_import_behavior(QuillmarApp& app, const ImportProgress& progress) {
  const ImportState& state = app.import;
  // The result is none when the query context changed during the import, so a view the user has
  // since moved to is left alone.
  switch (import_post_behavior_for_progress(app.settings.settings.import_behavior, progress, state.query_context_at_start,
                                            app.road.query_context)) {
    case ImportPostBehavior::none:
      return;
    case ImportPostBehavior::select_first: {
      // An older pending selection is dropped even when no first path is known; the list selection
      // is cleared in either case.
      app.road.pending_import_selection.reset();
      if (const auto& first = progress.first_imported_path) {
        PendingImportSelection pending;
        pending.paths = {*first};
        pending.primary_path = *first;
        pending.anchor_path = *first;
        pending.path_set = {*first};
        pending.activate_primary = true;
        app.road.pending_import_selection = std::move(pending);
      }
      clear_list_selection(app);
      return;
    }
    case ImportPostBehavior::keep_selection: {
      PendingImportSelection pending;
      // These come from the snapshot do_import took at the start, not from the selection as it
      // stands now.
      pending.paths = state.selection_paths;
      pending.primary_path = state.selection_primary;
      pending.anchor_path = state.selection_anchor;
      pending.path_set = {state.selection_set.begin(), state.selection_set.end()};
      pending.activate_primary = false;
      // The focused file may itself have been imported again, in which case what is shown of it
      // has to be read anew.
      pending.reload_primary = state.selection_primary && may_include_path(progress, *state.selection_primary);
      app.road.pending_import_selection = std::move(pending);
      return;
    }
    case ImportPostBehavior::show_all:
      clear_view_for_post_import_show_all(app);
      return;
  }
}

// The user's import, ended: what the notice line says in place of "正在导入…".
std::string import_outcome_notice(const ImportProgress& p) {
  if (p.phase == msg::IMPORT_PHASE_CANCELED) return i18n::translate("导入已取消");
  if (p.phase != msg::IMPORT_PHASE_FINISHED) return "✕ " + i18n::translate("导入失败");
  // One failure is enough for the cross: 8 imported and 2 failed reads as a failure mark with both
  // counts.
  return (p.failed > 0 ? "✕ " : "✓ ") +
         i18n::tf("完成：成功 {}，失败 {}", {std::to_string(p.imported), std::to_string(p.failed)});
}

dialogs::ConfirmationDialog missing_artwork_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("封面还没导入");
  dialog.message = i18n::translate("封面还没导入，是否立即导入？稍后也可在“设置 - 数据库 - 封面”中加载。");
  dialog.confirm_label = i18n::translate("立即导入");
  dialog.cancel_label = i18n::translate("稍后");
  dialog.action = dialogs::confirmation_action::ExtractMissingArtwork{};
  return dialog;
}

// The end of a run, handled once.
void handle_terminal(QuillmarApp& app, const ImportProgress& progress, Instant now) {
  ImportState& state = app.import;
  // Set before anything else, as poll_import tests it to run this function once per run.
  state.terminal_handled = true;
  state.terminal_phase = progress.phase;
  if (progress.source == msg::IMPORT_SOURCE_COMMAND) app.search_notice = import_outcome_notice(progress);
  // Runs before the refresh at the end, so rows read again no longer find cached pictures of the
  // imported files.
  invalidate_imported_path_caches(app, progress);
  // The inspector reads the selected sound again: the import may have changed it.
  if (progress.imported > 0) clear_inspector_reads(app);
  start_index_phase_or_not(app, progress, now);
  if (progress.phase == msg::IMPORT_PHASE_FINISHED && progress.imported > 0) {
    // The new files may hold artwork: the next scan for missing artwork starts afresh,
    // remembered at once (a failed quick write is left to the debounced writer).
    app.inspector.artwork_missing_scan = {};
    // Taken after the scan state was reset above, so the text written is the fresh one. With no
    // backend, text or database, or after a failed write, the key is marked dirty instead.
    const auto text = ui_key_text(app, kArtworkScanKey);
    const bool written = app.backend && text && app.backend->core().db &&
                         db::try_set_ui_tree_state(*app.backend->core().db, kArtworkScanKey, *text).has_value();
    if (!written) mark_ui_key_dirty(app, kArtworkScanKey);
    // After an import the user started, the artwork is offered once it is known that the
    // files carry some (a question whose "Load Now" can find nothing is noise); the
    // watcher's imports ask nothing. A list cut short cannot tell: the question comes.
    if (progress.source == msg::IMPORT_SOURCE_COMMAND) {
      if (progress.imported_paths.empty() || progress.imported_paths_truncated || !app.backend) {
        app.modals.confirmation = missing_artwork_confirmation();
      } else {
        app.jobs.imported_artwork_check = app.backend->artwork().spawn_imported_artwork_check(progress.imported_paths);
      }
    }
  }
  // Settled before the refresh, so that the list is read with the final query and the pending
  // selection is already in place.
  apply_post_import_behavior(app, progress);
  if (import_terminal_should_refresh(progress)) {
    app.library.pending_refresh_passes = kRefreshPasses;
    // A page already loading is not interrupted; only the pass count is left behind. After
    // show-all page_loading is false, so the refresh starts at once.
    if (!app.list.page_loading) refresh_data(app);
  }
}

// The answer of the check above: the question comes only when some file carries artwork
// (and no other question is open by then).
void poll_imported_artwork_check(QuillmarApp& app) {
  auto& check = app.jobs.imported_artwork_check;
  if (!check) return;
  auto answer = check->try_recv();
  // Only an empty channel is worth waiting for; an answer or a closed channel ends the check.
  if (!answer && answer.error() == RecvError::Empty) return;
  check.reset();
  // A worker that ended without answering asks nothing, unlike an answer without a value.
  const bool carries = answer && (!*answer || **answer);  // a check that failed cannot tell: ask
  if (carries && !app.modals.confirmation) app.modals.confirmation = missing_artwork_confirmation();
}

void close_overlay(QuillmarApp& app) {
  app.import.close_at.reset();
  app.import.active = false;
  app.import.cancel_requested = false;
  if (app.backend) app.backend->import().clear_import_progress();
  // Comes after active is cleared, because the folder-watch prompt is not drawn while an import
  // card is active.
  maybe_open_folder_watch_prompt(app);
}

void run_auto_close(QuillmarApp& app, FrameContext& frame, const std::optional<ImportProgress>& progress) {
  ImportState& state = app.import;
  if (!state.terminal_handled) return;
  const bool finished = progress && progress->phase == msg::IMPORT_PHASE_FINISHED;
  // The overlay waits while a question is open or may come (the artwork's, after this import).
  if (!(state.active && finished && !state.indexing && !app.modals.confirmation && !app.jobs.imported_artwork_check)) {
    // The countdown starts over after an interruption: a question opened at 6 s and answered at 9
    // s moves the closing from 10 s to 19 s.
    state.close_at.reset();
    return;
  }
  if (!state.close_at) state.close_at = frame.now + kAutoClose;
  if (frame.now < *state.close_at) {
    frame.repaint.request_repaint_after(kAutoCloseRepaint);
    return;
  }
  close_overlay(app);
}

// The index phase's end, looked at every 500 ms while it runs.
void poll_index_status(QuillmarApp& app, FrameContext& frame) {
  ImportState& state = app.import;
  if (!state.indexing || !app.backend) return;
  // Keeps frames coming while the user is idle; without it the end of indexing could go unnoticed.
  frame.repaint.request_repaint_after(kIndexStatusEvery);
  if (app.index_checked_at && frame.now - *app.index_checked_at < kIndexStatusEvery) return;
  app.index_checked_at = frame.now;
  app.index_ready = app.backend->library().asset_index_ready();
  if (!app.index_ready) return;
  if (state.index_started_at) {
    const auto elapsed_ms = static_cast<std::uint64_t>(
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(frame.now - *state.index_started_at).count()));
    // Remembers rows and milliseconds, say 12300 rows in 41000 ms, as the basis of the next
    // estimate. A zero in either would give no usable rate.
    if (state.index_estimate_rows != 0 && elapsed_ms != 0) {
      app.index_build_history = std::pair{state.index_estimate_rows, elapsed_ms};
    }
  }
  state.indexing = false;
  state.started_at.reset();
  state.index_started_at.reset();
  state.remaining_text.clear();
  if (state.active) {
    if (!state.had_failures) close_overlay(app);
  } else {
    app.search_notice = i18n::translate("搜索索引已就绪。");
  }
}

}  // namespace

// The busy phase is not among them: no run took place, and poll_import deals with it separately.
bool is_terminal_import_phase(std::string_view phase) {
  return phase == msg::IMPORT_PHASE_FINISHED || phase == msg::IMPORT_PHASE_CANCELED || phase == msg::IMPORT_PHASE_FAILED;
}

ImportPostBehavior import_post_behavior_for_progress(std::string_view setting, const ImportProgress& progress,
                                                     std::uint64_t context_at_start, std::uint64_t context_now) {
  if (progress.phase != msg::IMPORT_PHASE_FINISHED || progress.imported == 0 || context_now != context_at_start) {
    return ImportPostBehavior::none;
  }
  const std::string_view trimmed = text::trim_unicode_white_space(setting);
  if (trimmed == "show-all") return ImportPostBehavior::show_all;
  if (trimmed == "keep-selection") return ImportPostBehavior::keep_selection;
  // Unrecognized settings end here as well, so select-first is the default.
  return ImportPostBehavior::select_first;
}

// A cancelled run counts too, since it may have brought in files before it stopped.
bool import_terminal_should_refresh(const ImportProgress& progress) {
  return (progress.phase == msg::IMPORT_PHASE_FINISHED || progress.phase == msg::IMPORT_PHASE_CANCELED) &&
         progress.imported > 0;
}

// Answers whether the path could be among the imported ones, and says yes whenever the record
// cannot rule it out. With 5 imported and 3 listed an unlisted path gives true; with all 5 listed
// it gives false.
bool may_include_path(const ImportProgress& progress, std::string_view path) {
  if (std::find(progress.imported_paths.begin(), progress.imported_paths.end(), path) != progress.imported_paths.end()) {
    return true;
  }
  if (progress.first_imported_path && *progress.first_imported_path == path) return true;
  if (progress.imported_paths_truncated) return true;
  const std::uint64_t listed = !progress.imported_paths.empty() ? progress.imported_paths.size()
                               : progress.first_imported_path ? 1
                                                              : 0;
  return listed < progress.imported;
}

std::string import_phase_text(const ImportProgress& p, std::uint64_t elapsed_secs) {
  const auto n = [](std::uint64_t v) { return std::to_string(v); };
  if (p.phase == "scanning") return import_scanning_phase_text(p.discovered, elapsed_secs);
  if (p.phase == "preparing-roots") return i18n::tf("正在登记素材根…{}/{}", {n(p.processed), n(p.discovered)});
  if (p.phase == "processing") {
    return i18n::tf("导入中…{}/{}（成功 {}，失败 {}）", {n(p.processed), n(p.discovered), n(p.imported), n(p.failed)});
  }
  if (p.phase == "finalizing") return i18n::translate("正在完成数据库写入…");
  if (p.phase == msg::IMPORT_PHASE_FINISHED) return i18n::tf("完成：成功 {}，失败 {}", {n(p.imported), n(p.failed)});
  if (p.phase == msg::IMPORT_PHASE_CANCELED) return i18n::translate("已取消");
  if (p.phase == msg::IMPORT_PHASE_FAILED) return i18n::translate("导入失败");
  return p.phase;
}

void update_index_remaining(ImportState& state, Instant now) {
  if (!state.indexing || !state.index_started_at) return;
  const std::uint64_t spent = whole_secs(*state.index_started_at, now);
  // Avoids unsigned underflow once the estimate is overrun. With 40 s estimated and 55 s spent, 0
  // is left and the text is made from 1 s, because the end is known only from poll_index_status.
  const std::uint64_t left = state.index_estimate_secs > spent ? state.index_estimate_secs - spent : 0;
  state.remaining_text = import_remaining_text(std::max<std::uint64_t>(left, 1));
}

// Returns true once the import has been taken on, even without a backend, and false when it was
// refused.
bool do_import(QuillmarApp& app, std::vector<std::string> paths, Instant now) {
  if (paths.empty()) return false;
  // Nothing goes into a library the user did not choose, nor into none.
  if (refuse_import_now(app)) return false;
  // A run whose end was handled does not block a new one, even while its card is open or its index
  // is being built.
  if (app.import.active && !app.import.terminal_handled) {
    app.search_notice = i18n::translate("已有导入在进行");
    return false;
  }
  app.folder_watch.sync_prompt.reset();

  // Built aside and moved in whole, so nothing of the previous run's state survives.
  ImportState next = default_import_state();
  const auto& list = app.list;
  std::optional<std::string> focused;
  if (list.selected_index && *list.selected_index < list.rows.size()) focused = list.rows[*list.selected_index].path;
  next.selection_set = {list.selected_paths.begin(), list.selected_paths.end()};
  if (focused) next.selection_set.insert(*focused);
  next.selection_paths = ordered_selected_paths(app);
  // The focused row need not be among the selected paths. It is added to both the set and the
  // ordered list so that they agree.
  if (focused && std::find(next.selection_paths.begin(), next.selection_paths.end(), *focused) == next.selection_paths.end()) {
    next.selection_paths.push_back(*focused);
  }
  next.selection_primary = focused;
  if (list.anchor_path && !list.anchor_path->empty() && next.selection_set.contains(*list.anchor_path)) {
    next.selection_anchor = list.anchor_path;
  }
  app.road.pending_import_selection.reset();

  next.progress_text = i18n::translate("扫描中…");
  next.started_at = now;
  next.query_context_at_start = app.road.query_context;
  next.active = true;
  next.worker_running = app.backend != nullptr;
  app.import = std::move(next);
  // A check left from an earlier import would otherwise raise its artwork question during this
  // one.
  app.jobs.imported_artwork_check.reset();
  // The import owns the notice line from now on: whatever it said before is past.
  app.search_notice = i18n::translate("正在导入…");
  if (!app.backend) return true;
  // Must precede the start: poll_import takes a user's record found in the slot to be this run's.
  app.backend->import().clear_import_progress();
  app.backend->import().import_with_progress(std::move(paths));
  return true;
}

void queue_import(QuillmarApp& app, std::vector<std::string> paths) {
  if (paths.empty()) return;
  auto& pending = app.polls.pending_import;
  if (!pending) pending.emplace();
  for (auto& path : paths) {
    if (std::find(pending->begin(), pending->end(), path) == pending->end()) pending->push_back(std::move(path));
  }
  // Queued after the frame's hand-over (from a view's request), it waits for the next frame.
  if (app.backend && app.backend->core().repaint) app.backend->core().repaint->request_repaint();
}

void choose_folders_to_import(QuillmarApp& app) {
  // Without a library (the window has a backend only with one open), or while a notice
  // holds imports back, the refusal says why before any folder is chosen.
  if (refuse_import_now(app)) return;
  if (app.polls.import_folder_question) return;
  app.polls.import_folder_question = platform::post_folders_question(i18n::translate("选择要导入的文件夹"));
}

void poll_import_folder_choice(QuillmarApp& app, FrameContext& /*frame*/) {
  auto& question = app.polls.import_folder_question;
  if (!question) return;
  std::optional<platform::FolderChoices> answer = platform::poll_folders_answer(*question);
  if (!answer) return;
  // Reset before the answer is used, so an error or an empty choice also allows asking again.
  question.reset();
  if (!*answer) {
    app.search_notice = "✕ " + i18n::translate_filled(answer->error());
    return;
  }
  queue_import(app, std::move(**answer));
}

void poll_import(QuillmarApp& app, FrameContext& frame) {
  // Both run ahead of the active check because indexing and the artwork check outlive a dismissed
  // card.
  poll_index_status(app, frame);
  poll_imported_artwork_check(app);
  ImportState& state = app.import;
  if (!state.active || !app.backend) return;
  const Instant now = frame.now;
  const std::optional<ImportProgress> progress = app.backend->import().import_progress();

  if (state.started_at) {
    state.elapsed_text = import_clock_text(whole_secs(*state.started_at, now));
    if (state.indexing && state.index_started_at) {
      update_index_remaining(state, now);
    } else {
      update_processing_remaining(state, progress, now);
    }
  }
  if (!progress) return;
  if (progress->phase == msg::IMPORT_PHASE_BUSY) {
    // This request found another import holding the library (the folder watcher's, or the
    // last one's tail) and never began: the card closes and says so instead of scanning
    // forever.
    if (!state.run_started && progress->source == msg::IMPORT_SOURCE_COMMAND) {
      state = default_import_state();
      app.search_notice = i18n::translate("已有导入在进行");
      app.backend->import().clear_import_progress();
    }
    return;
  }
  const ImportProgress& p = *progress;
  const bool working = backend::is_active_import_phase(p.phase);
  const bool terminal = is_terminal_import_phase(p.phase);

  // A new run can begin while the last one's card is still open. Clearing the flag lets its end be
  // handled in turn.
  if (state.terminal_handled && working) {
    state.terminal_handled = false;
    state.indexing = false;
    state.close_at.reset();
    state.terminal_phase.clear();
  }
  if (working) {
    state.run_started = true;
    state.worker_running = true;
    if (p.operation_id != 0) state.operation_id = p.operation_id;
  }
  if (terminal) {
    // The slot only keeps the newest record, so a short import may end between two frames
    // with no working phase ever seen. The slot was emptied when this import started: a
    // user's record in it is this run's; only the folder watcher's is another run's.
    if (!state.run_started && p.source != msg::IMPORT_SOURCE_COMMAND) return;
    // An id of 0 is treated as unknown and never counts as different.
    const bool ids_differ = p.operation_id != 0 && state.operation_id != 0 && p.operation_id != state.operation_id;
    if (!state.terminal_handled && ids_differ) return;
  }

  state.discovered = p.discovered;
  state.processed = p.processed;
  state.current_file_name = p.current_path ? last_component(*p.current_path) : std::string();
  // Must be set before handle_terminal, which skips the index phase when files failed.
  state.had_failures = p.failed > 0;
  if (p.discovered == 0) {
    state.fraction = 0.0f;
  } else if (p.phase == msg::IMPORT_PHASE_FINISHED) {
    state.fraction = 1.0f;
  } else {
    // Held at 0.99 until the finished phase: 1000 of 1000 processed while the database is still
    // being finalized does not show as done.
    state.fraction = std::min(static_cast<float>(static_cast<double>(p.processed) / static_cast<double>(p.discovered)), 0.99f);
  }
  // While a stop the user asked for takes effect, the line says so.
  if (!state.terminal_handled && !(state.cancel_requested && !terminal)) {
    state.progress_text = import_phase_text(p, state.started_at ? whole_secs(*state.started_at, now) : 0);
  }

  if (terminal && !state.terminal_handled) {
    // The worker ends with its last record: the list's importing state ends here.
    state.worker_running = false;
    state.run_started = true;
    handle_terminal(app, p, now);
    if (state.cancel_requested) {
      // The stop the user asked for has taken effect: the card goes with it.
      dismiss_import_dialog(app);
      return;
    }
  }
  run_auto_close(app, frame, progress);
}

void dismiss_import_dialog(QuillmarApp& app) {
  // Indexing itself goes on: poll_index_status keeps asking and puts the ready notice on the line
  // later.
  if (app.import.indexing) app.search_notice = i18n::translate("正在后台建立搜索索引…");
  app.import.active = false;
  app.import.close_at.reset();
  app.import.cancel_requested = false;
  if (app.backend) app.backend->import().clear_import_progress();
  maybe_open_folder_watch_prompt(app);
}

void cancel_or_dismiss_import(QuillmarApp& app) {
  ImportState& state = app.import;
  // The first request only asks the worker to stop, and the card stays until poll_import sees the
  // run end. After that, or during the index phase, the call just closes the card.
  if (state.worker_running && !state.terminal_handled && app.backend) {
    state.cancel_requested = true;
    state.progress_text = i18n::translate("正在取消导入…");
    app.backend->import().cancel_import();
    return;
  }
  dismiss_import_dialog(app);
}

void open_import_failure_report(QuillmarApp& app) {
  ImportState& state = app.import;
  const Result<std::string> opened = app.backend ? app.backend->import().open_import_failure_report()
                                                 : Result<std::string>(err(i18n::translate("导入后端不可用")));
  if (opened) {
    state.notice = "✓ " + i18n::tf("已打开错误报告：{}", {*opened});
    state.notice_is_error = false;
  } else {
    state.notice = "✕ " + i18n::tf("打开错误报告失败：{}", {i18n::translate_filled(opened.error())});
    state.notice_is_error = true;
  }
}

void invalidate_imported_path_caches(QuillmarApp& app, const ImportProgress& progress) {
  if (progress.imported == 0) return;
  PlayerArea& player = app.player;
  list_engine::WaveformCache* row_waveforms = app.list_pictures.waveforms.get();
  // Single paths are dropped only when the list names every imported file. With 300 imported and
  // 200 listed the rest are unknown, so the caches are emptied whole.
  if (!progress.imported_paths_truncated && progress.imported_paths.size() >= progress.imported) {
    for (const auto& path : progress.imported_paths) {
      forget_waveform_mem(player, path);
      if (row_waveforms != nullptr) row_waveforms->invalidate(path);
    }
  } else {
    player.waveform_mem.clear();
    player.xray_mem.clear();
    player.waveform_mem_order.clear();
    if (row_waveforms != nullptr) row_waveforms->invalidate_all();
  }
  // An import may have brought covers that failed before.
  if (app.list_pictures.covers) app.list_pictures.covers->invalidate_all();
  if (player.player_waveform && may_include_path(progress, player.player_waveform->first)) {
    player.player_waveform.reset();
    player.player_xray.reset();
    player.pictures.waveform_in_flight.reset();
    ++player.pictures.waveform_generation;
    clear_xray_runtime(app);
  }
  const auto& t = player.transport;
  // A load under way takes precedence over the file already loaded, since it is what the player
  // will hold.
  const std::optional<std::string> in_player = t.pending_load_path ? t.pending_load_path : t.loaded_path;
  if (in_player && may_include_path(progress, *in_player)) {
    const std::string path = *in_player;
    queue_audio_path_load_at(app, path, row_of_path(app, path), false, false, 0.0, false);
  }
}

void clear_view_for_post_import_show_all(QuillmarApp& app) {
  if (app.backend) (void)db::advance_asset_query_generation();
  auto& list = app.list;
  list.search_text.clear();
  list.search_input.clear();
  list.scope.reset();
  list.scope_label.reset();
  app.road.scope_locked.reset();
  list.asset_filter.reset();
  (void)app.settings.advanced_filter.clear_applied();
  list.search_directory_results.reset();
  list.search_directories_changed = true;
  clear_list_selection(app);
  app.road.pending_import_selection.reset();
  // The sort order is the one thing kept from the old query, so it is taken out before the query
  // is replaced.
  auto sort = std::visit([](const auto& q) { return q.sort; }, list.query);
  list.query = backend::ListQueryAssets{{}, std::move(sort)};
  list.rows_loaded = 0;
  list.has_more_pages = false;
  list.next_cursor.reset();
  list.scroll_offset = 0.0f;
  // Dropping the receivers keeps pages and directories requested for the old view from reaching
  // the new one.
  app.jobs.page_rx.reset();
  app.jobs.search_directories_rx.reset();
  app.road.requested_search_directories.reset();
  app.road.active_search_directories.reset();
  // handle_terminal refreshes at once only when this is false; left true, with its receiver gone,
  // it would hold that refresh back.
  list.page_loading = false;
  if (app.settings.settings.remember_session_state && !app.library.database_change_pending) {
    // While a session restore is waiting, the tab keeps its saved state; the session key is marked
    // dirty regardless.
    if (!app.road.pending_session_restore) save_library_tab_state_at(app, app.tabs.active_tab);
    mark_ui_key_dirty(app, "library-session-state");
  }
}

}  // namespace quillmar::app
