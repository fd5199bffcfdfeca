/*
 * Sends the community calls and file questions of the window on their way without blocking it. A
 * forum call becomes a job that owns a copy of the account service handle and its request, and
 * spawn_community_request runs it on a detached worker. A file question is only filled in by
 * file_question and posted, and the dialog's own receiver goes back to the caller.
 */
#include "gui/backend/backend_community.h"

#include <utility>

#include "gui/backend/backend.h"
#include "gui/backend/request.h"
#include "gui/i18n/i18n.h"

namespace quillmar::backend {
namespace {

// One detached worker for one community call; the frame is asked for only when the answer
// reached a receiver.
template <typename T, typename Job>
Rx<Result<T>> spawn_community_request(Repaint repaint, Job job) {
  auto [tx, rx] = answer_once<Result<T>>();
  // The lambda is mutable because the two submit jobs move the request out of their capture. Such
  // a job can run only once, so it must not be called again, for example to retry.
  spawn_detached([tx = std::move(tx), repaint = std::move(repaint), job = std::move(job)]() mutable {
    Result<T> result = job();
    // The answer is in the channel before the frame is requested, so that frame can already find
    // it. A null `repaint` is allowed and means no frame.
    if (tx.send(std::move(result)) && repaint) repaint->request_repaint();
  });
  return std::move(rx);
}

platform::FolderChooserRequest file_question(std::string prompt, std::string filter_name,
                                             std::vector<std::string> extensions) {
  platform::FolderChooserRequest request;
  request.prompt = std::move(prompt);
  request.filter_name = std::move(filter_name);
  // Extensions are given without the dot. Fields of the request not set here keep their defaults.
  request.file_extensions = std::move(extensions);
  return request;
}

}  // namespace

Rx<Result<ForumSubmitResult>> Backend::spawn_submit_feedback(ForumSubmitRequest request, Repaint repaint) const {
  return spawn_community_request<ForumSubmitResult>(
      std::move(repaint), [service = account_service_, request = std::move(request)]() mutable {
        return forum_commands::submit_feedback(service, std::move(request));
      });
}

Rx<Result<ForumSubmitResult>> Backend::spawn_submit_theme_share(ThemeShareRequest request, Repaint repaint) const {
  return spawn_community_request<ForumSubmitResult>(
      std::move(repaint), [service = account_service_, request = std::move(request)]() mutable {
        return forum_commands::submit_theme_share(service, std::move(request));
      });
}

Rx<Result<ForumNotificationList>> Backend::spawn_list_forum_notifications(Repaint repaint) const {
  return spawn_community_request<ForumNotificationList>(
      std::move(repaint), [service = account_service_] { return forum_commands::list_forum_notifications(service); });
}

Rx<Result<void>> Backend::spawn_mark_forum_notifications_read(Repaint repaint) const {
  // With T as void the answer carries no value, only success or the error.
  return spawn_community_request<void>(
      std::move(repaint), [service = account_service_] { return forum_commands::mark_forum_notifications_read(service); });
}

Receiver<platform::FolderChoice> Backend::pick_feedback_log() const {
  return platform::post_file_question(file_question({}, "日志", {"txt", "log", "zip"}));
}

Receiver<platform::FolderChoices> Backend::pick_feedback_images() const {
  return platform::post_files_question(
      file_question(i18n::translate("选择反馈截图"), "图片", {"png", "jpg", "jpeg", "webp", "gif"}));
}

Receiver<platform::FolderChoice> Backend::pick_theme_share_file() const {
  return platform::post_file_question(file_question(i18n::translate("选择主题文件"), "Quillmar 主题 JSON", {"json"}));
}

Receiver<platform::FolderChoice> Backend::pick_theme_share_screenshot() const {
  return platform::post_file_question(
      file_question(i18n::translate("选择主题截图"), "图片", {"png", "jpg", "jpeg", "webp", "gif"}));
}

}  // namespace quillmar::backend
