// The feedback form: its submission and poll, its file questions, the support links and
// the diagnostic export.
#include <fmt/format.h>

#include <utility>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "gui/app/community_page.h"
#include "gui/app/forum_links.h"
#include "gui/backend/backend_passthrough.h"
#include "gui/i18n/i18n.h"

#ifndef QUILLMAR_SUPPORT_EMAIL
#define QUILLMAR_SUPPORT_EMAIL "support@quillmar.invalid"
#endif

namespace quillmar::app {

namespace {

namespace sw = settings_window;
using FeedbackKind = sw::FeedbackCommandKind;

void open_feedback_link(std::string_view url) {
  if (auto opened = backend::open_url_external(url); !opened) {
    diagnostic_log_commands::write_stderr(fmt::format("[Quillmar][feedback] 打开链接失败：{}", opened.error()));
  }
}

std::vector<forum_commands::ForumFile> forum_files(const std::vector<sw::FeedbackAttachedFile>& files) {
  std::vector<forum_commands::ForumFile> out;
  for (const auto& f : files) out.push_back({f.path.string()});
  return out;
}

forum_commands::ForumSubmitRequest feedback_request(const FeedbackFormState& form) {
  forum_commands::ForumSubmitRequest request;
  request.title = form.summary;
  request.body = form.details;
  request.images = forum_files(form.images);
  request.logs = forum_files(form.logs);
  request.include_diagnostic_bundle = form.include_diagnostics;
  request.category = form.category == sw::FeedbackCategory::suggestion ? forum_commands::ForumCategory::suggestion
                                                                        : forum_commands::ForumCategory::bug;
  return request;
}

std::string success_notice(std::string_view template_text, const backend::ForumSubmitResult& r) {
  std::string notice = i18n::tf(template_text, {std::to_string(r.post_id)});
  if (!r.warnings.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < r.warnings.size(); ++i) joined += (i ? "；" : "") + r.warnings[i];
    notice += " " + i18n::tf("部分附件未上传：{}", {joined});
  }
  return notice;
}

void pick_images(QuillmarApp& app) {
  FeedbackFormState& form = app.community.feedback;
  if (!app.backend || form.images_question) return;
  if (form.images.size() >= sw::kFeedbackImageLimit) {
    form.status = i18n::tf("图片最多上传 {} 张", {std::to_string(sw::kFeedbackImageLimit)});
    return;
  }
  form.images_question = app.backend->pick_feedback_images();
}

void pick_log(QuillmarApp& app) {
  FeedbackFormState& form = app.community.feedback;
  if (!app.backend || form.log_question) return;
  form.log_question = app.backend->pick_feedback_log();
}

void export_diagnostics(QuillmarApp& app) {
  if (!app.backend) return;
  Result<std::string> exported = app.backend->export_diagnostic_logs();
  app.community.diagnostics_export_status =
      exported ? i18n::tf("日志已导出到：{}", {*exported}) : i18n::tf("导出失败：{}", {i18n::translate_filled(exported.error())});
}

void open_feedback_posts(const QuillmarApp& app) {
  if (!app.backend) return;
  const auto& last = app.community.feedback.last_post_url;
  open_feedback_link(last ? *last : forum_main_page_url());
}

void open_notification(const QuillmarApp& app, const std::string& url) {
  const std::string_view address = text::trim_unicode_white_space(url);
  if (!app.backend || address.empty()) return;
  // Only an https address from the service reaches the desktop's opener (the refusal is logged).
  if (auto opened = open_forum_post(address); !opened) {
    diagnostic_log_commands::write_stderr(fmt::format("[Quillmar][feedback] {}", opened.error()));
  }
}

}  // namespace

std::string support_email_address() { return QUILLMAR_SUPPORT_EMAIL; }

std::string forum_main_page_url() {
  // The theme board is the main page with its category query.
  std::string themes = forum_commands::public_forum_themes_url();
  const std::string_view query = "?category=theme";
  if (themes.ends_with(query)) themes.resize(themes.size() - query.size());
  return themes;
}

bool feedback_page_open(const QuillmarApp& app) {
  return app.toolbar.settings_window_open && app.settings_window.window.tab == sw::SettingsTab::Feedback;
}

void start_feedback_submit(QuillmarApp& app) {
  FeedbackFormState& form = app.community.feedback;
  if (form.submit_rx) return;
  if (!account_signed_in(app)) {
    form.status = i18n::translate("请先登录后再提交反馈");
    return;
  }
  if (form.category == sw::FeedbackCategory::none) {
    form.status = i18n::translate("请先选择反馈类型");
    return;
  }
  forum_commands::ForumSubmitRequest request = feedback_request(form);
  if (auto valid = forum_commands::validate_submit_request(request); !valid) {
    form.status = i18n::translate_filled(valid.error());
    return;
  }
  if (!app.backend) {
    form.status = i18n::translate("当前无法连接反馈服务");
    return;
  }
  form.status = i18n::translate("正在上传…");
  form.submit_rx = app.backend->spawn_submit_feedback(std::move(request), app.backend->core().repaint);
}

void tick_feedback_submit(QuillmarApp& app) {
  FeedbackFormState& form = app.community.feedback;
  if (!form.submit_rx) return;
  auto answer = form.submit_rx->try_recv();
  if (!answer && answer.error() == RecvError::Empty) return;
  form.submit_rx.reset();
  Result<backend::ForumSubmitResult> result =
      answer ? std::move(*answer) : Result<backend::ForumSubmitResult>(err(i18n::translate("反馈提交任务意外结束")));
  if (!result) {
    form.status = i18n::tf("提交失败：{}", {i18n::translate_filled(result.error())});
    return;
  }
  form.status = success_notice("反馈已提交，可在网页社区查看。编号 {}", *result);
  form.last_post_url = result->post_url;
  form.summary.clear();
  form.details.clear();
  form.images.clear();
  form.logs.clear();
  form.include_diagnostics = false;
}

void run_feedback_command(QuillmarApp& app, FrameContext& frame, const sw::FeedbackCommand& command) {
  FeedbackFormState& form = app.community.feedback;
  switch (command.kind) {
    case FeedbackKind::SetCategory: form.category = command.category; break;
    case FeedbackKind::EditSummary: form.summary = command.text; break;
    case FeedbackKind::EditDetails: form.details = command.text; break;
    case FeedbackKind::PickImages: pick_images(app); break;
    case FeedbackKind::ClearImages: form.images.clear(); break;
    case FeedbackKind::PickLog: pick_log(app); break;
    case FeedbackKind::ClearLogs:
      form.logs.clear();
      form.include_diagnostics = false;
      break;
    case FeedbackKind::SetIncludeDiagnostics: form.include_diagnostics = command.on; break;
    case FeedbackKind::Submit: start_feedback_submit(app); break;
    case FeedbackKind::OpenPosts: open_feedback_posts(app); break;
    case FeedbackKind::OpenSupportMail:
      if (app.backend) open_feedback_link("mailto:" + support_email_address());
      break;
    case FeedbackKind::ExportDiagnostics: export_diagnostics(app); break;
    case FeedbackKind::OpenNotification: open_notification(app, command.text); break;
  }
  frame.repaint.request_repaint();
}

void poll_feedback_questions(QuillmarApp& app, FrameContext& frame) {
  FeedbackFormState& form = app.community.feedback;
  if (form.images_question) {
    if (auto answer = platform::poll_folders_answer(*form.images_question)) {
      form.images_question.reset();
      if (*answer) form.images = sw::with_picked_images(std::move(form.images), **answer);
    } else {
      frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    }
  }
  if (form.log_question) {
    if (auto answer = platform::poll_file_answer(*form.log_question)) {
      form.log_question.reset();
      if (const platform::FolderChoice& choice = *answer; choice && choice->has_value()) {
        if (auto file = sw::feedback_attached_file(**choice)) form.logs = {std::move(*file)};
      }
    } else {
      frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    }
  }
}

sw::FeedbackPageData feedback_page_data(const QuillmarApp& app) {
  const FeedbackFormState& form = app.community.feedback;
  const ForumNotificationState& n = app.community.notifications;
  sw::FeedbackPageData data;
  data.signed_in = account_signed_in(app);
  data.backend_available = app.backend != nullptr;
  for (const auto& item : n.items) {
    data.notifications.push_back({sw::notification_message(item.kind, item.title, item.body),
                                  sw::notification_time_text(item.created_at), !item.read_at.has_value(),
                                  item.post_url});
  }
  data.notifications_notice = n.status;
  data.category = form.category;
  data.summary = form.summary;
  data.details = form.details;
  for (const auto& f : form.images) data.image_names.push_back(f.name);
  for (const auto& f : form.logs) data.log_names.push_back(f.name);
  data.include_diagnostics = form.include_diagnostics;
  data.status = form.status;
  data.submitting = form.submit_rx.has_value();
  data.diagnostics_export_status = app.community.diagnostics_export_status;
  data.support_email = support_email_address();
  return data;
}

}  // namespace quillmar::app
