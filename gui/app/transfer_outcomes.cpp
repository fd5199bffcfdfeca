/*
 * Each frame the poll takes at most one answer from the transfer's receiver and sends it down one
 * of two paths: the error path when the job as a whole failed or its channel broke, the outcome
 * path when the target reported counts and failures. Both paths rewrite the same two slots, the
 * failure report and the retry request, so nothing of an earlier transfer outlives a new answer.
 * The sent request is moved out of the state once and handed along, because the files still to go
 * are worked out from its paths and the outcome together.
 */
#include "gui/app/transfer_outcomes.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/daw_transfers.h"
#include "gui/app/list_pages.h"
#include "gui/i18n/i18n.h"
#include "platform/window_order.h"

namespace quillmar::app {
namespace {

constexpr std::array<std::string_view, 2> kNoSidebarRefreshTargets{"resolve", "premiere"};
constexpr std::array<std::string_view, 4> kOwnWindowTargets{"logic", "nuendo", "cubase", "protools"};

bool target_listed(std::span<const std::string_view> ids, std::string_view id) { return std::ranges::find(ids, id) != ids.end(); }

void apply_transfer_error(QuillmarApp& app, const std::string& core_error, const std::optional<DawImportRequest>& request) {
  auto& t = app.polls.transfers;
  // The report is read (and pasted) in the interface language, the core's reason with it.
  const std::string error = i18n::translate_filled(core_error);
  // Without the request there are no paths to list or send again, so both slots are emptied.
  if (request) {
    std::string report = i18n::tf("DAW 导入失败报告\n目标：{}\n错误：{}\n", {app.settings.selected_daw.label, error});
    for (const auto& path : request->paths) report += "\n" + path + "\n  " + error;
    t.failure_report = std::move(report);
    t.retry_request = request;
  } else {
    t.failure_report.reset();
    t.retry_request.reset();
  }
  app.status_message = i18n::tf("✕ {}", {error});
  note_transfer_refusal(app);
}

std::string outcome_report(const QuillmarApp& app, const DawImportOutcome& o, const std::vector<std::string>& left) {
  std::string report = i18n::tf("DAW 导入失败报告\n目标：{}\n成功：{}\n失败：{}\n已取消：{}\n",
                                {app.settings.selected_daw.label, std::to_string(o.imported), std::to_string(o.failed),
                                 i18n::translate(o.cancelled ? "是" : "否")});
  for (const auto& path : left) {
    // A path without a failure entry can only be in `left` because the cancel came before its
    // turn, hence the second text.
    const auto failure = std::ranges::find(o.failures, path, &backend::DawImportFailure::path);
    report += "\n" + path + "\n  " + (failure != o.failures.end() ? i18n::translate_filled(failure->message) : i18n::translate("导入取消，尚未处理"));
  }
  return report;
}

void apply_transfer_outcome(QuillmarApp& app, const DawImportOutcome& o, const std::optional<DawImportRequest>& request) {
  auto& t = app.polls.transfers;
  if (o.imported > 0) {
    if (app.backend) app.backend->preview().stop();
    app.player.transport.is_playing = false;
    if (!target_listed(kNoSidebarRefreshTargets, o.daw)) refresh_sidebar_data(app);
    if (target_listed(kOwnWindowTargets, o.daw)) send_main_window_back(app);
  }
  // Without a request the list stays empty even if the outcome has failures; the branch that
  // dereferences `request` is then not entered.
  std::vector<std::string> left = request ? daw_import_items_left(*request, o) : std::vector<std::string>{};
  if (left.empty()) {
    t.failure_report.reset();
    t.retry_request.reset();
  } else {
    t.failure_report = outcome_report(app, o, left);
    // The retry sends the same request again, only with the files still to go.
    DawImportRequest retry = *request;
    retry.paths = std::move(left);
    t.retry_request = std::move(retry);
  }
  // A cancel wins over failures: a cancelled send with two failed files shows the square, not the
  // cross.
  const char* mark = o.cancelled ? "■" : (o.failures.empty() ? "✓" : "✕");
  app.status_message = i18n::tf("{} {}", {std::string(mark), o.message});
  // Nothing taken at all: the target refused the send.
  if (o.imported == 0 && !o.cancelled && !o.failures.empty()) note_transfer_refusal(app);
}

}  // namespace

std::vector<std::string> daw_import_items_left(const DawImportRequest& request, const DawImportOutcome& outcome) {
  std::unordered_set<std::string> failed;
  for (const auto& failure : outcome.failures) failed.insert(failure.path);
  // The counts serve as a position, which relies on the files being handled in request order. With
  // five paths, two imported and one failed before a cancel, `reached` is 3 and indexes 3 and 4
  // were never reached.
  const std::uint64_t reached = outcome.imported + outcome.failed;
  std::vector<std::string> left;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < request.paths.size(); ++i) {
    const std::string& path = request.paths[i];
    const bool never_reached = outcome.cancelled && i >= reached;
    // The insert comes last so that only kept paths are marked. For a, b, a cancelled after two
    // imports, the first a is passed over unmarked and the second is still kept.
    if ((failed.contains(path) || never_reached) && taken.insert(path).second) left.push_back(path);
  }
  return left;
}

void poll_daw_import_outcome(QuillmarApp& app, FrameContext& frame) {
  auto& t = app.polls.transfers;
  if (!t.daw_import_rx) return;
  auto answer = t.daw_import_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) {
    frame.repaint.request_repaint_after(DAW_TRANSFER_REPAINT);
    return;
  }
  // Receiver and request are both cleared before the answer is handled, so it is applied once and
  // the request cannot be paired with a later answer.
  t.daw_import_rx.reset();
  const std::optional<DawImportRequest> request = std::exchange(t.last_request, std::nullopt);
  const Result<DawImportOutcome> result =
      answer ? std::move(*answer) : Result<DawImportOutcome>(err(i18n::translate("DAW 导入后台任务意外中断")));
  if (!result) return apply_transfer_error(app, result.error(), request);
  apply_transfer_outcome(app, *result, request);
}

void send_main_window_back(QuillmarApp& app) {
  auto sent = platform::send_main_window_to_back();
  if (!sent) {
    diagnostic_log_commands::write_stderr("[Quillmar][protools-import] failed to send main window to back: {}",
                                          sent.error());
  } else if (*sent == platform::WindowOrderOutcome::unsupported &&
             !std::exchange(app.polls.transfers.window_order_unsupported_logged, true)) {
    diagnostic_log_commands::write_stderr(
        "[Quillmar][protools-import] this desktop does not let a window send itself back; the window stays in front");
  }
}

}  // namespace quillmar::app
