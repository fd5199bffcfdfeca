#pragma once
// The community client: feedback posts and theme shares with their attachments, and the
// account's community notifications, against the forum routes of the account service.
// Every operation blocks for its exchanges (a new libcurl handle per request, 60 s each) and
// carries the signed-in account's bearer token; the backend runs them on its workers. The
// validators, the content sniffers, the file-name rule and the web addresses are pure and
// cheap, for the settings pages too.
//
// A submission has three phases: local checks and reading (nothing sent), the post (a
// failure ends the call), then one upload per attachment (a failure becomes a warning; the
// post stays). Attachments are held whole in memory, their Base64 inside the JSON body.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/account_transport.h"
#include "core/base/result.h"

namespace quillmar::forum_commands {

inline constexpr std::chrono::milliseconds kForumRequestTimeout{60000};

// Paths under the service's base address.
inline constexpr std::string_view kPostsPath = "/api/forum/posts";
inline constexpr std::string_view kNotificationsPath = "/api/forum/notifications";
inline constexpr std::string_view kNotificationsReadPath = "/api/forum/notifications/read";

// Lengths in characters after trimming; counts of files.
inline constexpr std::size_t kFeedbackTitleMin = 4;
inline constexpr std::size_t kThemeTitleMin = 2;
inline constexpr std::size_t kTitleMax = 120;
inline constexpr std::size_t kBodyMin = 5;
inline constexpr std::size_t kBodyMax = 8000;
inline constexpr std::size_t kMaxImages = 3;
inline constexpr std::size_t kMaxLogs = 2;  // the diagnostic bundle counts as one
inline constexpr std::size_t kSanitizedNameMax = 80;

// Where the client sends its requests: the account service's address and CA file of the
// given settings (in builds with test hooks, QUILLMAR_FORUM_SERVER_URL may replace the
// address, but only with an https one); the time-out is always the forum's 60 s.
using ForumService = auth_commands::AccountSettings;

enum class ForumCategory { bug, suggestion, theme };
std::string_view category_wire_name(ForumCategory category);

enum class AttachmentKind { image, log, theme };
std::string_view kind_wire_name(AttachmentKind kind);
// Bytes; a size equal to the limit passes.
std::uint64_t kind_size_limit(AttachmentKind kind);
// "图片", "日志", "主题文件".
std::string_view kind_label(AttachmentKind kind);

// A file the user chose, by its path.
struct ForumFile {
  std::string path;
  bool operator==(const ForumFile&) const = default;
};

struct ForumSubmitRequest {
  std::string title;
  std::string body;
  std::vector<ForumFile> images;
  std::vector<ForumFile> logs;
  bool include_diagnostic_bundle = false;
  ForumCategory category = ForumCategory::bug;
};

struct ThemeShareRequest {
  std::string title;
  std::string description;
  std::string theme_file_name;
  std::string theme_bytes;  // the theme document as read from the chosen file
  std::vector<ForumFile> screenshots;
};

struct PreparedAttachment {
  std::string file_name;  // sanitised
  std::string mime;
  std::string content;
  AttachmentKind kind = AttachmentKind::image;
};

struct ForumSubmitResult {
  std::string post_url;
  std::vector<std::string> warnings;  // "{file name}：{error}" per failed upload
  std::int64_t post_id = 0;
  std::size_t uploaded = 0;
  bool operator==(const ForumSubmitResult&) const = default;
};

// A notification as the window gets it: post_url filled from post_id when the service sent
// none, read_at trimmed (absent: unread).
struct ForumNotificationItem {
  std::int64_t id = 0;
  std::int64_t post_id = 0;
  std::string kind;
  std::string title;
  std::string body;
  std::string post_url;
  std::string created_at;
  std::optional<std::string> read_at;
  bool operator==(const ForumNotificationItem&) const = default;
};

struct ForumNotificationList {
  std::vector<ForumNotificationItem> notifications;  // in the service's order
  std::int64_t unread_count = 0;                     // never below 0
  bool operator==(const ForumNotificationList&) const = default;
};

// --- The operations of the backend's workers ---

Result<ForumSubmitResult> submit_feedback(const ForumService& service, ForumSubmitRequest request);
Result<ForumSubmitResult> submit_theme_share(const ForumService& service, ThemeShareRequest request);
Result<ForumNotificationList> list_forum_notifications(const ForumService& service);
Result<void> mark_forum_notifications_read(const ForumService& service);

// --- Pure checks, also for the settings pages ---

Result<void> validate_submit_request(const ForumSubmitRequest& request);
Result<void> validate_theme_share_request(const ThemeShareRequest& request);
// "application/json" for a theme document, else nothing.
std::optional<std::string> sniff_theme_mime(std::string_view bytes);
// The theme board's web page: the forum's main page and "?category=theme".
std::string public_forum_themes_url();
// A post's web page: the post page address, "?id=" and the id.
std::string forum_post_url(std::int64_t post_id);
// Whether a notification's post address may be handed to the desktop's opener: only an
// "https://" address is.
bool forum_post_url_openable(std::string_view url);

// --- The steps, exposed for their tests ---

// The base address for this request (trimmed, without trailing "/"), or why there is none
// (a test-hook override that is not https).
Result<std::string> forum_server_url(const ForumService& service);
std::optional<std::string> sniff_image_mime(std::string_view bytes);
std::optional<std::string> sniff_log_mime(std::string_view bytes, std::string_view file_name);
std::string sanitize_filename(std::string_view name);
std::string compose_body(std::string_view body);
// Reads an image or a log, refusing from its metadata a file above the kind's limit.
Result<PreparedAttachment> read_attachment_file(const std::string& path, AttachmentKind kind);
Result<PreparedAttachment> prepare_bytes(AttachmentKind kind, std::string_view file_name, std::string content);
// The id of a post reply's data: a JSON integer above 0, else nothing.
std::optional<std::int64_t> post_id_from_data(const nlohmann::json& data);
// A notification reply turned into the list (duplicate keys refused), or its error text.
Result<ForumNotificationList> notification_list_from_reply(long status, std::string_view body);
// The envelope rule of the POST path: the data, or the path's error text.
Result<nlohmann::json> post_reply_data(long status, std::string_view body);
// The JSON body of one upload (keys in alphabetical order).
std::string upload_body(const PreparedAttachment& attachment);

}  // namespace quillmar::forum_commands
