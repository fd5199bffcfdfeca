/*
 * Asks the account service for update information and turns the reply into one result or one
 * user-readable error. The reply body is read twice, first as the general envelope for success and
 * message, then again for its `data` member. The server's own claim of an update is then checked
 * against the running version before it reaches the caller. Nothing is kept between calls.
 */
#include "core/account/update_info.h"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <limits>
#include <iterator>
#include <memory>
#include <vector>

#include "core/base/strict_json.h"
#include "core/base/text.h"
#include "core/runtime/https_client.h"

namespace quillmar::auth_commands {
namespace {

// Far above any real answer; reading stops there.
constexpr std::size_t kMaxUpdateReplyBytes = 1024 * 1024;

std::uint64_t version_piece_number(std::string_view piece) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') continue;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum cannot wrap. With 1844674407370955161 gathered so far,
    // a next digit of 5 still fits exactly, while 6 makes the whole piece 0.
    if (value > (kMax - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Only an absent member takes the default; a null literal is a node of another kind and so a type
// error.
Result<std::string> update_text_member(const strict_json::Node* node) {
  if (node == nullptr) return std::string();
  if (node->kind != strict_json::Node::Kind::String) return err(strict_json::invalid_type(*node, "a string"));
  return node->text;
}

Result<bool> update_flag_member(const strict_json::Node* node) {
  if (node == nullptr) return false;
  if (node->kind != strict_json::Node::Kind::Boolean) return err(strict_json::invalid_type(*node, "a boolean"));
  return node->boolean;
}

// The result points into `root`, which must outlive it. A root that is not an object gives the
// same null pointer as a missing key, and the caller answers both with defaults.
const strict_json::Node* update_data_member(const strict_json::Node& root) {
  if (root.kind != strict_json::Node::Kind::Object) return nullptr;
  for (const auto& member : root.members) {
    if (member.key == "data") return &member.value;
  }
  return nullptr;
}

// One GET without body, user agent or account headers.
Result<HttpsReply> get_update_reply(const AccountSettings& settings, const std::string& url) {
  auto reply = https_exchange(settings, url, {}, std::nullopt, kMaxUpdateReplyBytes);
  if (reply) return std::move(*reply);
  switch (reply.error().kind) {
    case HttpsFailure::Kind::init: return err(fmt::format("更新检查客户端初始化失败：{}", reply.error().described));
    case HttpsFailure::Kind::no_reply: return err(fmt::format("无法连接更新服务器：{}", reply.error().described));
    // Leaves the switch for the return below, whose wording is also used when the envelope cannot
    // be read.
    case HttpsFailure::Kind::broken_reply: break;
  }
  return err(fmt::format("更新服务器响应格式错误：{}", reply.error().described));
}

}  // namespace

UpdateVersion parse_update_version(std::string_view text) {
  std::string_view rest = text::trim_unicode_white_space(text);
  std::uint64_t pieces[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    pieces[i] = version_piece_number(rest.substr(0, dot));
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut off and
    // "2" would read as 2.2.2 instead of 2.0.0.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return UpdateVersion{pieces[0], pieces[1], pieces[2]};
}

bool validated_has_update(bool enabled, bool has_update, std::string_view latest_version,
                          std::string_view current_version) {
  if (!enabled || !has_update) return false;
  if (text::trim_unicode_white_space(latest_version).empty()) return false;
  // Compares numbers, major first, then minor, then patch: 1.10.0 is greater than 1.9.9, and an
  // equal version is no update.
  return parse_update_version(latest_version) > parse_update_version(current_version);
}

Result<ServerAppUpdateInfo> read_update_data(std::string_view body) {
  auto root = strict_json::parse(body);
  if (!root) return err(root.error());
  const strict_json::Node* data = update_data_member(*root);
  if (data == nullptr || data->kind == strict_json::Node::Kind::Null) return ServerAppUpdateInfo{};
  static constexpr std::string_view kKeys[] = {"enabled", "has_update", "latest_version", "title",
                                               "announcement", "notes", "url", "published_at"};
  Result<strict_json::RecordFields> fields;
  if (data->kind == strict_json::Node::Kind::Array && data->items.size() < std::size(kKeys)) {
    // Every member has a default, so a shorter array leaves the rest at theirs.
    strict_json::RecordFields positional{std::vector<const strict_json::Node*>(std::size(kKeys), nullptr), data->end};
    // Elements are matched to kKeys by position, so [true, true, "2.0"] sets the two flags and the
    // latest version. The pointers lead into `root`, which lives until the function returns.
    for (std::size_t i = 0; i < data->items.size(); ++i) positional.fields[i] = &data->items[i];
    fields = std::move(positional);
  } else {
    fields = strict_json::record_fields(*data, kKeys, "ServerAppUpdateInfo");
  }
  if (!fields) return err(fields.error());
  ServerAppUpdateInfo info;
  // Failures are gathered per member instead of returned at once, and first_record_error picks the
  // one to report. The slots, the indexes passed below and the order of kKeys must stay in step.
  std::string errors[8];
  auto take_flag = [&](std::size_t i, bool& out) {
    if (auto v = update_flag_member(fields->fields[i])) out = *v; else errors[i] = v.error();
  };
  auto take_text = [&](std::size_t i, std::string& out) {
    if (auto v = update_text_member(fields->fields[i])) out = std::move(*v); else errors[i] = v.error();
  };
  take_flag(0, info.enabled);
  take_flag(1, info.has_update);
  take_text(2, info.latest_version);
  take_text(3, info.title);
  take_text(4, info.announcement);
  take_text(5, info.notes);
  take_text(6, info.url);
  take_text(7, info.published_at);
  if (auto first = strict_json::first_record_error(*fields, errors)) return err(*first);
  return info;
}

nlohmann::ordered_json update_info_json(const AppUpdateInfoDto& info) {
  // ordered_json keeps the order of insertion, where plain nlohmann::json would sort the keys.
  nlohmann::ordered_json out;
  out["enabled"] = info.enabled;
  out["hasUpdate"] = info.has_update;
  out["currentVersion"] = info.current_version;
  out["latestVersion"] = info.latest_version;
  out["title"] = info.title;
  out["announcement"] = info.announcement;
  out["notes"] = info.notes;
  out["url"] = info.url;
  out["publishedAt"] = info.published_at;
  return out;
}

std::string update_platform() { return "linux"; }

std::string update_arch() {
  utsname names{};
  // A failed uname falls back to a fixed name, so the request always carries a processor; names
  // other than aarch64 pass through as the kernel gives them.
  if (::uname(&names) != 0) return "x86_64";
  const std::string machine = names.machine;
  return machine == "aarch64" ? std::string("arm64") : machine;
}

std::string update_info_path(std::string_view version) {
  return fmt::format("/api/app/update-info?version={}&platform={}&arch={}", query_encode(version),
                     query_encode(update_platform()), query_encode(update_arch()));
}

AccountSettings update_check_settings() {
  AccountSettings settings;
  settings.exchange_timeout = kUpdateCheckTimeout;
  return settings;
}

Result<AppUpdateInfoDto> app_get_update_info(const AccountSettings& settings) {
  const std::string current = app_version();
  auto reply = get_update_reply(settings, fmt::format("{}{}", settings.server_url, update_info_path(current)));
  if (!reply) return err(reply.error());
  auto envelope = parse_envelope(reply->body);
  if (!envelope) return err(fmt::format("更新服务器响应格式错误：{}", envelope.error()));
  // The envelope decides success, not the HTTP status, which is only quoted when the service sent
  // no message of its own.
  if (!envelope->success) {
    if (envelope->message) return err(*envelope->message);
    return err(fmt::format("更新检查失败：HTTP {}", reply->status));
  }
  auto data = read_update_data(reply->body);
  if (!data) return err(fmt::format("更新信息格式错误：{}", data.error()));
  AppUpdateInfoDto info;
  info.enabled = data->enabled;
  // Has to run before latest_version is moved out of `data` below, since it reads that text.
  info.has_update = validated_has_update(data->enabled, data->has_update, data->latest_version, current);
  info.current_version = current;
  info.latest_version = std::move(data->latest_version);
  info.title = std::move(data->title);
  info.announcement = std::move(data->announcement);
  info.notes = std::move(data->notes);
  info.url = std::move(data->url);
  info.published_at = std::move(data->published_at);
  return info;
}

}  // namespace quillmar::auth_commands
