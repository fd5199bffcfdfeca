/*
 * Runs the account service's update check on a worker and turns its answer into the plain
 * UpdateInfo the window shows. The check's result is written out as JSON text, parsed back and
 * read field by field, so update_info_from_value is the one place that knows the keys. A failed
 * check or conversion travels back as error text, while a missing or mistyped key becomes an empty
 * or false field.
 */
#include "gui/backend/backend_update_info.h"

#include <fmt/format.h>

#include "core/account/update_info.h"
#include "gui/backend/backend.h"

namespace quillmar::backend {
namespace {

// A flag counts when it is a JSON boolean: the number 1 or the text "true" gives false.
bool json_flag(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  return found != value.end() && found->is_boolean() && found->get<bool>();
}

std::string json_text(const nlohmann::json& value, const char* key) {
  auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

Result<UpdateInfo> run_update_check(const auth_commands::AccountSettings& service) {
  auto checked = auth_commands::app_get_update_info(service);
  if (!checked) return err(checked.error());
  nlohmann::json value;
  // An exception must not leave the job, since a job that throws sends no answer and the receiver
  // would never see a reason.
  try {
    value = nlohmann::json::parse(auth_commands::update_info_json(*checked).dump());
  } catch (const std::exception& error) {
    return err(fmt::format("更新信息解析失败：{}", error.what()));
  }
  return update_info_from_value(value);
}

}  // namespace

UpdateInfo update_info_from_value(const nlohmann::json& value) {
  if (!value.is_object()) return {};
  UpdateInfo info;
  info.enabled = json_flag(value, "enabled");
  info.has_update = json_flag(value, "hasUpdate");
  info.current_version = json_text(value, "currentVersion");
  info.latest_version = json_text(value, "latestVersion");
  info.title = json_text(value, "title");
  info.announcement = json_text(value, "announcement");
  info.notes = json_text(value, "notes");
  info.url = json_text(value, "url");
  info.published_at = json_text(value, "publishedAt");
  return info;
}

Rx<Result<UpdateInfo>> spawn_update_info_request(Repaint repaint, auth_commands::AccountSettings service) {
  // The job owns its settings, so the caller's may change or go away while the check runs.
  return spawn_runtime_request<UpdateInfo>(std::move(repaint),
                                           [service = std::move(service)] { return run_update_check(service); });
}

Rx<Result<UpdateInfo>> Backend::spawn_get_update_info(Repaint repaint) const {
  return spawn_update_info_request(std::move(repaint), update_service_);
}

}  // namespace quillmar::backend
