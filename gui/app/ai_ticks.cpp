#include "gui/app/ai_ticks.h"

#include "gui/app/ai_settings_pages.h"
#include "gui/app/model_downloads.h"
#include "gui/app/similarity_driver.h"
#include "gui/app/translation_driver.h"

namespace quillmar::app {

void poll_ai_tasks(QuillmarApp& app) {
  const auto now = std::chrono::steady_clock::now();
  poll_similarity_search(app);
  poll_similarity_embed(app, now);
  poll_clap_job(app, now);
  poll_model_download(app);
  poll_ai_settings_maintenance(app);
  poll_translation_scope_rows(app);
  poll_translation_progress(app);
  poll_translation_result(app);
  poll_translation_write(app);
}

void run_ai_ticks(QuillmarApp& app, FrameContext& frame) {
  poll_ai_tasks(app);
  poll_similarity_file_question(app);
  // The conversion the AI pages share with the player asks for its frames too.
  const bool waiting = app.jobs.downmix_rx.has_value() || translation_job_running(app) ||
                       similarity_job_running(app) || app.similarity.file_question.has_value() ||
                       model_download_busy(app) || app.ai_settings.ai_maintenance_rx.has_value();
  if (waiting) frame.repaint.request_repaint_after(AI_JOB_REPAINT);
}

}  // namespace quillmar::app
