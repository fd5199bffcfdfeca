#pragma once
// The forum routes of the fake account service: post creation (ids from 12 up), one
// attachment route per created post, the notification list and marking it read. Every
// route wants a bearer token the service issued; what arrived is kept with the
// attachments' Base64 decoded. Refusals and raw replies per path go through the service's
// own knobs (reject, malform, hold).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fake_account_service.h"

namespace quillmar::testing {

inline constexpr const char* kForumPostsPath = "/api/forum/posts";
inline constexpr const char* kForumNotificationsPath = "/api/forum/notifications";
inline constexpr const char* kForumNotificationsReadPath = "/api/forum/notifications/read";

struct ForumAttachmentSeen {
  std::string filename;
  std::string kind;
  std::string mime;
  std::string content;  // decoded
  bool base64_valid = false;
};

struct ForumPostSeen {
  std::int64_t id = 0;
  std::string title;
  std::string body;
  std::string category;
  std::vector<ForumAttachmentSeen> attachments;
};

class FakeForumRoutes {
 public:
  explicit FakeForumRoutes(FakeAccountService& service);

  // "/api/forum/posts/{id}/attachments".
  static std::string attachments_path(std::int64_t post_id);
  // The id the next post gets (12 unless set).
  void set_next_post_id(std::int64_t id);
  // Uploads of a file of this name are refused with the envelope given.
  void refuse_upload(const std::string& filename, int status, const std::string& code, const std::string& message);

  // The notification list's data: the notifications given and the unread count worked out
  // from their read_at (the list as the service sends it).
  void set_notifications(std::vector<nlohmann::json> notifications);
  static nlohmann::json notification(std::int64_t id, const std::string& kind, const std::string& title,
                                     const std::string& created_at, std::optional<std::string> read_at = std::nullopt);
  // The window journeys' two: an unread vote on "Search feels slow" and a read status change
  // of "Batch tag edits".
  void set_vote_and_status_notifications();

  std::vector<ForumPostSeen> posts() const;
  int mark_read_count() const;
  int list_count() const;
  // Requests that came without a bearer token the service issued.
  int unauthorised_count() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillmar::testing
