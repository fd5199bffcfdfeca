#include "gui/app/workflow_window.h"

#include <chrono>

#include "gui/app/app_state.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

void build_workflow_state(QuillmarApp& app) {
  auto& wf = app.workflow;
  wf = workflow::initial_workflow_state(i18n::translate("编辑器已就绪"));
  wf.open = app.debug.workflow_open;
  wf.translation_mode = app.debug.workflow_translation;
  if (app.debug.workflow_action) wf.action = static_cast<std::size_t>(*app.debug.workflow_action);
}

void open_workflow_editor(QuillmarApp& app) {
  app.workflow.open = true;
  app.workflow.translation_mode = false;
}

void open_workflow_translation(QuillmarApp& app) {
  auto& wf = app.workflow;
  wf.open = true;
  wf.translation_mode = true;
  wf.language_pair_loaded = false;
  wf.language_pair_requested = false;
}

void draw_workflow_window(QuillmarApp& app, FrameContext& /*frame*/) {
  if (!app.workflow.open) return;
  (void)app.workflow_jobs.requests.take_all();
}

void wf_log(QuillmarApp& app, std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  workflow::append_log_line(app.workflow, std::chrono::duration_cast<std::chrono::seconds>(now).count(), message);
}

}  // namespace quillmar::app
