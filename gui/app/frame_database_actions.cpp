// Phase 13: outcomes of database actions and folder deletions, the library sync, and the
// search field's deferred search.
#include <utility>

#include "gui/app/app_state.h"
#include "gui/app/database_actions.h"
#include "gui/app/frame_steps.h"
#include "gui/app/search_commit.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

// The receiver's answer, or the job's own text when its worker ended without one; none
// while it runs. The receiver goes with the answer.
template <typename T>
std::optional<T> take_job_answer(std::optional<backend::Rx<T>>& rx, std::string_view lost_text) {
  if (!rx) return std::nullopt;
  auto answer = rx->try_recv();
  if (!answer) {
    if (answer.error() != RecvError::Disconnected) return std::nullopt;
    rx.reset();
    return T(std::unexpected(i18n::translate(lost_text)));
  }
  rx.reset();
  return std::move(*answer);
}

}  // namespace

void poll_database_actions(QuillmarApp& app, FrameContext& frame) {
  if (auto result = take_job_answer(app.jobs.tab_database_action_rx, "数据库后台任务意外中断。")) {
    apply_database_action_result(app, std::move(*result));
  }
  if (auto result = take_job_answer(app.jobs.db_action_rx, "删除文件夹后台任务意外中断。")) {
    apply_folder_deletion_result(app, std::move(*result));
  }
  poll_database_sync(app);
  // Before this frame's list page is taken: a page of the list the search replaces is
  // then never shown.
  run_due_search(app, frame.now, frame.repaint);
}

}  // namespace quillmar::app
