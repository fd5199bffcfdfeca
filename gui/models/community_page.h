#pragma once
// The feedback page and the theme page's sharing section as data: the files a form holds,
// the feedback category, how a picked set of images joins the attached ones, the words and
// time a notification card shows, the test that refuses a built-in theme by its document
// name or its file name, and the records the two views draw from. Nothing here reads a
// file or talks to the network; the shell does both and fills these records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::settings_window {

// A file picked for a forum post: its path and the name shown (the last component as
// text, invalid UTF-8 replaced).
struct FeedbackAttachedFile {
  std::filesystem::path path;
  std::string name;
  bool operator==(const FeedbackAttachedFile&) const = default;
};
// None when the path has no last component or it is blank.
std::optional<FeedbackAttachedFile> feedback_attached_file(const std::filesystem::path& path);

enum class FeedbackCategory : std::uint8_t { none, bug, suggestion };

inline constexpr std::size_t kFeedbackImageLimit = 3;
// The picked paths that join `attached`: of the first (3 − attached) picked, in order, those
// with a usable name whose path is not attached yet (a skipped one still uses its place).
std::vector<FeedbackAttachedFile> with_picked_images(std::vector<FeedbackAttachedFile> attached,
                                                     const std::vector<std::string>& picked);

// What a notification card says for its kind, the post title trimmed ("未命名帖子" when
// blank) filling the kind's template; another kind shows its body, or "有新动态".
std::string notification_message(std::string_view kind, std::string_view title, std::string_view body);
// An ISO date-time "YYYY-MM-DDTHH:MM…" as "YYYY-MM-DD HH:MM"; anything else trimmed only.
std::string notification_time_text(std::string_view created_at);

// The document names a built-in preset (or "Quillmar 内置 " and a preset), else the file
// name's stem does.
bool theme_share_json_is_builtin(std::string_view json_text, std::string_view file_name);
inline constexpr std::uintmax_t kThemeShareFileLimit = 2 * 1024 * 1024;

// One card of the "社区通知" section.
struct NotificationCard {
  std::string message;
  std::string time;
  bool unread = false;
  std::string post_url;
  bool operator==(const NotificationCard&) const = default;
};

// What the feedback page draws.
struct FeedbackPageData {
  bool signed_in = false;
  bool backend_available = false;
  std::vector<NotificationCard> notifications{};
  std::optional<std::string> notifications_notice{};
  FeedbackCategory category = FeedbackCategory::none;
  std::string summary{};
  std::string details{};
  std::vector<std::string> image_names{};
  std::vector<std::string> log_names{};
  bool include_diagnostics = false;
  std::optional<std::string> status{};
  bool submitting = false;
  std::optional<std::string> diagnostics_export_status{};
  std::string support_email{};
  // The support contact's image (0: its space stays empty).
  std::uint64_t support_image_texture = 0;
};

// What the theme page's "分享到社区" section draws.
struct ThemeSharePageData {
  std::string name{};
  std::string description{};
  std::optional<std::string> file_name{};
  std::vector<std::string> screenshot_names{};
  std::optional<std::string> status{};
  bool uploading = false;
  bool current_is_custom = false;
  std::string current_theme_name{};
};

// What the two views ask.
enum class FeedbackCommandKind : std::uint8_t {
  SetCategory,
  EditSummary,
  EditDetails,
  PickImages,
  ClearImages,
  PickLog,
  ClearLogs,
  SetIncludeDiagnostics,
  Submit,
  OpenPosts,  // "查看社区反馈"
  OpenSupportMail,
  ExportDiagnostics,
  OpenNotification,
};
struct FeedbackCommand {
  FeedbackCommandKind kind = FeedbackCommandKind::Submit;
  std::string text{};  // the edited text, or the notification's address
  FeedbackCategory category = FeedbackCategory::none;
  bool on = false;
  bool operator==(const FeedbackCommand&) const = default;
};

enum class ThemeShareCommandKind : std::uint8_t {
  EditName,
  EditDescription,
  PickFile,
  UseCurrent,
  PickScreenshot,
  ClearScreenshots,
  Submit,
  OpenThemes,  // "查看社区主题"
};
struct ThemeShareCommand {
  ThemeShareCommandKind kind = ThemeShareCommandKind::Submit;
  std::string text{};
  bool operator==(const ThemeShareCommand&) const = default;
};

}  // namespace quillmar::settings_window
