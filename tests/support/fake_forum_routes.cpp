#include "tests/support/fake_forum_routes.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>

namespace quillmar::testing {

using nlohmann::json;

struct FakeForumRoutes::State {
  std::mutex mutex;
  FakeAccountService* service = nullptr;
  std::int64_t next_id = 12;
  std::vector<ForumPostSeen> posts;
  std::map<std::string, std::pair<int, json>> refused_uploads;
  std::vector<json> notifications;
  int mark_read = 0;
  int lists = 0;
  int unauthorised = 0;
};

namespace {

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void succeed(httplib::Response& res, const json& data) { reply(res, 200, {{"success", true}, {"data", data}}); }

std::optional<std::string> decode_base64(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return std::nullopt;
  std::size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && pad < 2; ++it) ++pad;
  out.resize(static_cast<std::size_t>(length) - pad);
  return out;
}

// A bearer token the service issued, or a 401 envelope already written.
bool authorised(FakeForumRoutes::State& s, const httplib::Request& req, httplib::Response& res) {
  const std::string header = req.get_header_value("Authorization");
  const auto issued = s.service->issued_tokens();
  const bool known = header.starts_with("Bearer ") &&
                     std::find(issued.begin(), issued.end(), header.substr(7)) != issued.end();
  if (known) return true;
  std::lock_guard lock(s.mutex);
  ++s.unauthorised;
  reply(res, 401, {{"success", false}, {"code", "UNAUTHORIZED"}, {"message", "not signed in"}});
  return false;
}

std::string text_of(const json& body, const char* key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void upload(FakeForumRoutes::State& s, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
  if (!authorised(s, req, res)) return;
  const json body = json::parse(req.body, nullptr, false);
  ForumAttachmentSeen seen{text_of(body, "filename"), text_of(body, "kind"), text_of(body, "mime"), {}, false};
  if (auto decoded = decode_base64(text_of(body, "content_base64"))) {
    seen.content = std::move(*decoded);
    seen.base64_valid = true;
  }
  std::lock_guard lock(s.mutex);
  if (auto refused = s.refused_uploads.find(seen.filename); refused != s.refused_uploads.end()) {
    return reply(res, refused->second.first, refused->second.second);
  }
  for (auto& post : s.posts) {
    if (post.id == id) post.attachments.push_back(std::move(seen));
  }
  succeed(res, {{"id", 1000 + id}});
}

void create_post(const std::shared_ptr<FakeForumRoutes::State>& s, const httplib::Request& req, httplib::Response& res) {
  if (!authorised(*s, req, res)) return;
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object()) return reply(res, 400, {{"success", false}, {"message", "bad body"}});
  std::int64_t id = 0;
  {
    std::lock_guard lock(s->mutex);
    id = s->next_id++;
    s->posts.push_back({id, text_of(body, "title"), text_of(body, "body"), text_of(body, "category"), {}});
  }
  s->service->on_post(FakeForumRoutes::attachments_path(id),
                      [s, id](const httplib::Request& r, httplib::Response& out) { upload(*s, id, r, out); });
  succeed(res, {{"id", id}});
}

json notification_data(const std::vector<json>& notifications) {
  std::int64_t unread = 0;
  for (const auto& n : notifications) {
    if (!n.contains("read_at") || n["read_at"].is_null()) ++unread;
  }
  return {{"unread_count", unread}, {"notifications", notifications}};
}

}  // namespace

FakeForumRoutes::FakeForumRoutes(FakeAccountService& service) : state_(std::make_shared<State>()) {
  state_->service = &service;
  service.on_post(kForumPostsPath, [s = state_](const httplib::Request& req, httplib::Response& res) {
    create_post(s, req, res);
  });
  service.on_get(kForumNotificationsPath, [s = state_](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(*s, req, res)) return;
    std::lock_guard lock(s->mutex);
    ++s->lists;
    succeed(res, notification_data(s->notifications));
  });
  service.on_post(kForumNotificationsReadPath, [s = state_](const httplib::Request& req, httplib::Response& res) {
    if (!authorised(*s, req, res)) return;
    std::lock_guard lock(s->mutex);
    ++s->mark_read;
    for (auto& n : s->notifications) {
      if (!n.contains("read_at") || n["read_at"].is_null()) n["read_at"] = "2025-03-02T00:00:00Z";
    }
    succeed(res, nullptr);
  });
}

std::string FakeForumRoutes::attachments_path(std::int64_t post_id) {
  return std::string(kForumPostsPath) + "/" + std::to_string(post_id) + "/attachments";
}

void FakeForumRoutes::set_next_post_id(std::int64_t id) {
  std::lock_guard lock(state_->mutex);
  state_->next_id = id;
}

void FakeForumRoutes::refuse_upload(const std::string& filename, int status, const std::string& code,
                                    const std::string& message) {
  std::lock_guard lock(state_->mutex);
  state_->refused_uploads[filename] = {status, {{"success", false}, {"code", code}, {"message", message}}};
}

void FakeForumRoutes::set_vote_and_status_notifications() {
  set_notifications({notification(1, "vote", "Search feels slow", "2025-03-01T08:05:09Z"),
                     notification(2, "status_planned", "Batch tag edits", "2025-02-27T10:00:00Z", "2025-02-28T09:00:00Z")});
}

void FakeForumRoutes::set_notifications(std::vector<json> notifications) {
  std::lock_guard lock(state_->mutex);
  state_->notifications = std::move(notifications);
}

json FakeForumRoutes::notification(std::int64_t id, const std::string& kind, const std::string& title,
                                   const std::string& created_at, std::optional<std::string> read_at) {
  json n = {{"id", id},       {"post_id", id + 100}, {"kind", kind},
            {"title", title}, {"body", "回复内容"},   {"created_at", created_at}};
  n["read_at"] = read_at ? json(*read_at) : json(nullptr);
  return n;
}

std::vector<ForumPostSeen> FakeForumRoutes::posts() const {
  std::lock_guard lock(state_->mutex);
  return state_->posts;
}

int FakeForumRoutes::mark_read_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->mark_read;
}

int FakeForumRoutes::list_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->lists;
}

int FakeForumRoutes::unauthorised_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->unauthorised;
}

}  // namespace quillmar::testing
