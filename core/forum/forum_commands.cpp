// The community client's requests: its own blocking libcurl layer (a new handle per
// request, https only, no redirects, 60 s), the reply envelope rule of its two paths, the
// notification list's strict decoding, and the feedback and theme-share submissions.
#include "core/forum/forum_commands.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "core/account/auth_session.h"
#include "core/base/log.h"
#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "core/diagnostics/diagnostic_export.h"
#include "core/runtime/https_client.h"

namespace quillmar::forum_commands {
namespace {

constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;

// The messages of one request path.
struct PathTexts {
  const char* client_init;
  const char* connect;
  const char* format;
  const char* fallback;
};
constexpr PathTexts kListTexts{"社区客户端初始化失败：{}", "无法连接社区服务器：{}", "社区服务器响应格式错误：{}",
                               "请求失败：HTTP {}"};
constexpr PathTexts kPostTexts{"反馈客户端初始化失败：{}", "无法连接反馈服务器：{}", "反馈服务器响应格式错误：{}",
                               "提交失败：HTTP {}"};

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct ReplyBuffer {
  std::string body;
  bool too_large = false;
};

std::size_t collect_reply(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<ReplyBuffer*>(user);
  const std::size_t n = size * count;
  if (reply->body.size() + n > kMaxReplyBytes) {
    reply->too_large = true;
    return 0;
  }
  reply->body.append(data, n);
  return n;
}

struct Reply {
  long status = 0;
  std::string body;
};

using Headers = std::vector<std::string>;

Result<Headers> request_headers(std::string_view token, bool json_body) {
  const std::string authorization = fmt::format("Bearer {}", token);
  if (auto invalid = auth_commands::invalid_header_value(authorization)) return err(fmt::format("授权头无效：{}", *invalid));
  Headers headers{"Accept:", "Expect:", fmt::format("User-Agent: {}", auth_commands::kUserAgent),
                  "Authorization: " + authorization};
  if (json_body) headers.emplace_back("Content-Type: application/json");
  return headers;
}

void apply_options(CURL* curl, const ForumService& service, const std::string& url, curl_slist* headers,
                   std::optional<std::string_view> body) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kForumRequestTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_reply);
  if (service.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, service.ca_file->c_str());
}

// One request with a new handle; the error is already the path's text.
Result<Reply> exchange(const ForumService& service, std::string_view path, const Headers& headers,
                       std::optional<std::string_view> body, const PathTexts& texts) {
  auto base = forum_server_url(service);
  if (!base) return err(fmt::format(fmt::runtime(texts.connect), base.error()));
  if (auto init = https_client::global_init(); !init) return err(fmt::format(fmt::runtime(texts.client_init), init.error()));
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return err(fmt::format(fmt::runtime(texts.client_init), "failed to create the HTTP client"));
  std::unique_ptr<curl_slist, SlistDeleter> list;
  for (const auto& line : headers) list.reset(curl_slist_append(list.release(), line.c_str()));
  ReplyBuffer reply;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  const std::string url = *base + std::string(path);
  apply_options(handle.get(), service, url, list.get(), body);
  curl_easy_setopt(handle.get(), CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode code = curl_easy_perform(handle.get());
  long status = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    std::vector<std::string> causes;
    if (reply.too_large) causes.push_back(fmt::format("reply body larger than {} MiB", kMaxReplyBytes / (1024 * 1024)));
    if (error_buffer[0] != '\0') causes.emplace_back(error_buffer);
    return err(fmt::format(fmt::runtime(texts.connect), auth_commands::curl_failure_text(code, curl_easy_strerror(code), causes)));
  }
  return Reply{status, std::move(reply.body)};
}

// The envelope rule of both paths: the data (null when absent), or the path's error text.
Result<nlohmann::json> envelope_data(long status, std::string_view body, const PathTexts& texts) {
  auto envelope = auth_commands::parse_envelope(body);
  if (!envelope) return err(fmt::format(fmt::runtime(texts.format), envelope.error()));
  if (envelope->success) return envelope->data.value_or(nullptr);
  std::string message;
  if (envelope->message && !text::trim_unicode_white_space(*envelope->message).empty()) {
    message = *envelope->message;
  } else {
    message = fmt::format(fmt::runtime(texts.fallback), status);
  }
  if (envelope->code && !text::trim_unicode_white_space(*envelope->code).empty()) {
    return err(fmt::format("{}: {}", *envelope->code, message));
  }
  return err(message);
}

Result<nlohmann::json> post_json_bytes(const ForumService& service, std::string_view path, std::string_view body,
                                       std::string_view token) {
  auto headers = request_headers(token, true);
  if (!headers) return err(headers.error());
  auto reply = exchange(service, path, *headers, body, kPostTexts);
  if (!reply) return err(reply.error());
  return envelope_data(reply->status, reply->body, kPostTexts);
}

Result<nlohmann::json> post_json(const ForumService& service, std::string_view path, const nlohmann::json& body,
                                 std::string_view token) {
  std::string bytes;
  try {
    bytes = body.dump();
  } catch (const std::exception& error) {
    return err(fmt::format("反馈请求序列化失败：{}", error.what()));
  }
  return post_json_bytes(service, path, bytes, token);
}

// --- The notification list, read strictly from the reply text ---

Result<std::int64_t> node_i64(const strict_json::Node& node) {
  using Kind = strict_json::Node::Kind;
  if (node.kind == Kind::Signed) return node.signed_value;
  if (node.kind == Kind::Unsigned && node.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(node.unsigned_value);
  }
  return err(strict_json::invalid_type(node, "i64"));
}

Result<std::int64_t> i64_field(const strict_json::RecordFields& record, std::size_t index) {
  const auto* node = record.fields[index];
  if (node == nullptr) return 0;
  return node_i64(*node);
}

Result<std::string> string_field(const strict_json::RecordFields& record, std::size_t index) {
  const auto* node = record.fields[index];
  if (node == nullptr) return std::string();
  if (node->kind != strict_json::Node::Kind::String) return err(strict_json::invalid_type(*node, "a string"));
  return node->text;
}

Result<ForumNotificationItem> notification_item(const strict_json::Node& node) {
  static constexpr std::string_view kKeys[] = {"id",       "post_id",    "kind",   "title",
                                               "body",     "post_url",   "created_at", "read_at"};
  auto record = strict_json::record_fields(node, kKeys, "ForumNotificationDto");
  if (!record) return err(record.error());
  ForumNotificationItem item;
  auto id = i64_field(*record, 0);
  auto post_id = i64_field(*record, 1);
  if (!id) return err(id.error());
  if (!post_id) return err(post_id.error());
  item.id = *id;
  item.post_id = *post_id;
  std::string* texts[] = {&item.kind, &item.title, &item.body, &item.post_url, &item.created_at};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    auto value = string_field(*record, 2 + i);
    if (!value) return err(value.error());
    *texts[i] = std::move(*value);
  }
  auto read_at = strict_json::optional_string(*record, 7);
  if (!read_at) return err(read_at.error());
  if (*read_at) {
    std::string trimmed = text::trimmed(**read_at);
    if (!trimmed.empty()) item.read_at = std::move(trimmed);
  }
  if (text::trim_unicode_white_space(item.post_url).empty() && item.post_id > 0) item.post_url = forum_post_url(item.post_id);
  return item;
}

Result<ForumNotificationList> notification_list(const strict_json::Node& data) {
  static constexpr std::string_view kKeys[] = {"unread_count", "notifications"};
  auto record = strict_json::record_fields(data, kKeys, "ForumNotificationListDto");
  if (!record) return err(record.error());
  ForumNotificationList list;
  auto unread = i64_field(*record, 0);
  if (!unread) return err(unread.error());
  list.unread_count = std::max<std::int64_t>(*unread, 0);
  if (const auto* items = record->fields[1]) {
    if (items->kind != strict_json::Node::Kind::Array) return err(strict_json::invalid_type(*items, "a sequence"));
    for (const auto& node : items->items) {
      auto item = notification_item(node);
      if (!item) return err(item.error());
      list.notifications.push_back(std::move(*item));
    }
  }
  return list;
}

// --- Submissions ---

Result<std::int64_t> created_post_id(const Result<nlohmann::json>& data, const char* missing) {
  if (!data) return err(data.error());
  auto id = post_id_from_data(*data);
  if (!id) return err(missing);
  return *id;
}

Result<void> upload_attachment(const ForumService& service, std::int64_t post_id, const PreparedAttachment& attachment,
                               std::string_view token) {
  const std::string path = fmt::format("{}/{}/attachments", kPostsPath, post_id);
  auto uploaded = post_json_bytes(service, path, upload_body(attachment), token);
  if (!uploaded) return err(uploaded.error());
  return ok();
}

// Uploads in order, each attachment let go once sent, so the peak stays near one body.
ForumSubmitResult upload_all(const ForumService& service, std::int64_t post_id,
                             std::vector<PreparedAttachment> attachments, std::string_view token) {
  ForumSubmitResult result;
  result.post_id = post_id;
  result.post_url = forum_post_url(post_id);
  for (auto& attachment : attachments) {
    auto sent = upload_attachment(service, post_id, attachment, token);
    if (sent) {
      ++result.uploaded;
    } else {
      result.warnings.push_back(fmt::format("{}：{}", attachment.file_name, sent.error()));
    }
    std::string().swap(attachment.content);
  }
  return result;
}

Result<std::vector<PreparedAttachment>> read_feedback_attachments(const ForumSubmitRequest& request) {
  std::vector<PreparedAttachment> attachments;
  for (const auto& image : request.images) {
    auto read = read_attachment_file(image.path, AttachmentKind::image);
    if (!read) return err(read.error());
    attachments.push_back(std::move(*read));
  }
  for (const auto& log : request.logs) {
    auto read = read_attachment_file(log.path, AttachmentKind::log);
    if (!read) return err(read.error());
    attachments.push_back(std::move(*read));
  }
  if (request.include_diagnostic_bundle) {
    auto bundle = diagnostic_log_commands::diagnostic_log_attachment_bytes();
    if (!bundle) return err(bundle.error());
    std::string content(bundle->bytes.begin(), bundle->bytes.end());
    auto prepared = prepare_bytes(AttachmentKind::log, bundle->file_name, std::move(content));
    if (!prepared) return err(prepared.error());
    attachments.push_back(std::move(*prepared));
  }
  return attachments;
}

nlohmann::json post_body(ForumCategory category, std::string_view title, std::string_view body) {
  return nlohmann::json{{"body", compose_body(body)},
                        {"category", std::string(category_wire_name(category))},
                        {"title", text::trimmed(title)}};
}

}  // namespace

Result<std::string> forum_server_url(const ForumService& service) {
#ifdef QUILLMAR_TEST_HOOKS
  // Test builds may point the forum elsewhere, but never at a non-TLS address: the bearer
  // token goes wherever this says.
  if (const char* override_url = std::getenv("QUILLMAR_FORUM_SERVER_URL")) {
    std::string chosen = auth_commands::normalize_server_url(override_url);
    if (!chosen.starts_with("https://")) {
      return err("QUILLMAR_FORUM_SERVER_URL is not an https:// address; the request was not sent");
    }
    return chosen;
  }
#endif
  return auth_commands::normalize_server_url(service.server_url);
}

std::optional<std::int64_t> post_id_from_data(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  auto id = data.find("id");
  if (id == data.end() || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  const auto value = id->get<std::int64_t>();
  if (value <= 0) return std::nullopt;
  return value;
}

Result<nlohmann::json> post_reply_data(long status, std::string_view body) {
  return envelope_data(status, body, kPostTexts);
}

Result<ForumNotificationList> notification_list_from_reply(long status, std::string_view body) {
  auto data = envelope_data(status, body, kListTexts);
  if (!data) return err(data.error());
  // The envelope read it already; read again keeping repeats, which the list refuses.
  auto root = strict_json::parse(body);
  if (!root) return err(fmt::format("社区服务器响应格式错误：{}", root.error()));
  const strict_json::Node null_node;
  const strict_json::Node* data_node = &null_node;
  for (const auto& member : root->members) {
    if (member.key == "data") data_node = &member.value;
  }
  auto list = notification_list(*data_node);
  if (!list) return err(fmt::format("社区通知格式错误：{}", list.error()));
  return list;
}

std::string upload_body(const PreparedAttachment& attachment) {
  const std::string tail = nlohmann::json{{"filename", attachment.file_name},
                                          {"kind", std::string(kind_wire_name(attachment.kind))},
                                          {"mime", attachment.mime}}
                               .dump();
  std::string body;
  const std::size_t encoded = 4 * ((attachment.content.size() + 2) / 3);
  body.reserve(encoded + tail.size() + 24);
  body += "{\"content_base64\":\"";
  const std::size_t start = body.size();
  body.resize(start + encoded);
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(body.data() + start),
                  reinterpret_cast<const unsigned char*>(attachment.content.data()),
                  static_cast<int>(attachment.content.size()));
  body += "\",";
  body.append(tail, 1);  // the other members, alphabetically after content_base64
  return body;
}

Result<ForumSubmitResult> submit_feedback(const ForumService& service, ForumSubmitRequest request) {
  if (auto valid = validate_submit_request(request); !valid) return err(valid.error());
  auto token = auth_commands::current_software_access_token();
  if (!token) return err(token.error());
  auto attachments = read_feedback_attachments(request);
  if (!attachments) return err(attachments.error());
  auto id = created_post_id(post_json(service, kPostsPath, post_body(request.category, request.title, request.body), *token),
                            "服务器未返回反馈编号");
  if (!id) return err(id.error());
  return upload_all(service, *id, std::move(*attachments), *token);
}

Result<ForumSubmitResult> submit_theme_share(const ForumService& service, ThemeShareRequest request) {
  if (auto valid = validate_theme_share_request(request); !valid) return err(valid.error());
  auto token = auth_commands::current_software_access_token();
  if (!token) return err(token.error());
  std::vector<PreparedAttachment> attachments;
  auto theme = prepare_bytes(AttachmentKind::theme, request.theme_file_name, std::move(request.theme_bytes));
  if (!theme) return err(theme.error());
  attachments.push_back(std::move(*theme));
  auto screenshot = read_attachment_file(request.screenshots.front().path, AttachmentKind::image);
  if (!screenshot) return err(screenshot.error());
  attachments.push_back(std::move(*screenshot));
  auto id = created_post_id(
      post_json(service, kPostsPath, post_body(ForumCategory::theme, request.title, request.description), *token),
      "服务器未返回主题编号");
  if (!id) return err(id.error());
  return upload_all(service, *id, std::move(attachments), *token);
}

Result<ForumNotificationList> list_forum_notifications(const ForumService& service) {
  auto token = auth_commands::current_software_access_token();
  if (!token) return err(token.error());
  auto headers = request_headers(*token, false);
  if (!headers) return err(headers.error());
  auto reply = exchange(service, kNotificationsPath, *headers, std::nullopt, kListTexts);
  if (!reply) return err(reply.error());
  return notification_list_from_reply(reply->status, reply->body);
}

Result<void> mark_forum_notifications_read(const ForumService& service) {
  auto token = auth_commands::current_software_access_token();
  if (!token) return err(token.error());
  auto marked = post_json(service, kNotificationsReadPath, nlohmann::json::object(), *token);
  if (!marked) return err(marked.error());
  return ok();
}

}  // namespace quillmar::forum_commands
