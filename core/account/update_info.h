#pragma once
// The update-information check: one GET to the account service asking whether a newer
// Quillmar is published for this platform, and the version rule that decides "newer". It
// only informs: nothing is downloaded, installed or written. The check sends no account
// token, device header or user agent, and runs the same whether or not anyone signed in.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/account/account_transport.h"
#include "core/base/result.h"

namespace quillmar::auth_commands {

// The whole exchange (connect, send, wait, read the body) gets at most this.
inline constexpr std::chrono::milliseconds kUpdateCheckTimeout{8000};

// The reply's `data`: every key optional, absent ones at their default.
struct ServerAppUpdateInfo {
  bool enabled = false;
  bool has_update = false;
  std::string latest_version;
  std::string title;
  std::string announcement;
  std::string notes;
  std::string url;
  std::string published_at;
  bool operator==(const ServerAppUpdateInfo&) const = default;
};

// The result of a successful check.
struct AppUpdateInfoDto {
  bool enabled = false;
  bool has_update = false;  // decided by validated_has_update, not the server's flag alone
  std::string current_version;
  std::string latest_version;
  std::string title;
  std::string announcement;
  std::string notes;
  std::string url;
  std::string published_at;
  bool operator==(const AppUpdateInfoDto&) const = default;
};

struct UpdateVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const UpdateVersion&) const = default;
};

// Trimmed, split at "."; of each of the first three pieces only its ASCII digits count
// ("rc2" is 2, "3-rc1" is 31); a missing piece, one without digits or one beyond 64 bits
// is 0; pieces after the third are ignored. Never fails.
UpdateVersion parse_update_version(std::string_view text);
// True only when both flags are set, the latest version is not blank and it reads greater
// than the running one.
bool validated_has_update(bool enabled, bool has_update, std::string_view latest_version,
                          std::string_view current_version);

// The `data` member of a reply body whose envelope already read, as ServerAppUpdateInfo
// (absent or null: every default); the reader's description when it is unreadable (a wrong
// type, null for a member, a repeated key, too many array elements).
Result<ServerAppUpdateInfo> read_update_data(std::string_view body);
// The result's JSON form: camelCase keys in the record's order.
nlohmann::ordered_json update_info_json(const AppUpdateInfoDto& info);

// "linux", and the processor as the service names it ("x86_64", "arm64" for aarch64).
std::string update_platform();
std::string update_arch();
// "/api/app/update-info?version=…&platform=…&arch=…", each value query-encoded.
std::string update_info_path(std::string_view version);

// The built-in service with the check's 8-second limit.
AccountSettings update_check_settings();

// The check itself (blocking; callers run it on a worker). The error is a text for the user.
Result<AppUpdateInfoDto> app_get_update_info(const AccountSettings& settings = update_check_settings());

}  // namespace quillmar::auth_commands
