#pragma once
// What the window keeps of the community: the feedback form with its running submission
// and file questions, the notification list with its two requests and its once-a-minute
// clock, the theme page's sharing form, and the diagnostic export's line. Nothing of it is
// saved; it lives as long as the application state.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "gui/backend/backend_community.h"
#include "gui/backend/channel.h"
#include "gui/models/community_page.h"
#include "platform/folder_chooser.h"

namespace quillmar::app {

struct FeedbackFormState {
  std::optional<backend::Rx<Result<backend::ForumSubmitResult>>> submit_rx{};
  std::string summary{};
  std::string details{};
  std::vector<settings_window::FeedbackAttachedFile> images{};
  std::vector<settings_window::FeedbackAttachedFile> logs{};
  std::optional<std::string> status{};
  std::optional<std::string> last_post_url{};
  bool include_diagnostics = false;
  settings_window::FeedbackCategory category = settings_window::FeedbackCategory::none;
  // The open file questions of "选择图片" and "选择日志".
  std::optional<Receiver<platform::FolderChoices>> images_question{};
  std::optional<Receiver<platform::FolderChoice>> log_question{};
};

struct ForumNotificationState {
  std::optional<backend::Rx<Result<backend::ForumNotificationList>>> list_rx{};
  std::optional<backend::Rx<Result<void>>> mark_rx{};
  std::vector<backend::ForumNotificationItem> items{};
  std::optional<std::string> status{};
  // When the last list request finished; none: fetch in this frame.
  std::optional<std::chrono::steady_clock::time_point> last_fetch{};
  std::uint64_t unread_count = 0;
};

struct ThemeShareState {
  std::optional<backend::Rx<Result<backend::ForumSubmitResult>>> submit_rx{};
  std::string name{};
  std::string description{};
  std::vector<settings_window::FeedbackAttachedFile> screenshots{};
  std::optional<settings_window::FeedbackAttachedFile> theme_file{};
  std::optional<std::string> status{};
  std::optional<std::string> last_post_url{};
  std::optional<Receiver<platform::FolderChoice>> file_question{};
  std::optional<Receiver<platform::FolderChoice>> screenshot_question{};
};

struct CommunityArea {
  FeedbackFormState feedback{};
  ForumNotificationState notifications{};
  ThemeShareState theme_share{};
  std::optional<std::string> diagnostics_export_status{};
  // The support contact's image (support_contact_image.cpp).
  std::uint64_t support_texture = 0;
  bool support_texture_failed = false;
};

}  // namespace quillmar::app
