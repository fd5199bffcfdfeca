#pragma once
// The update state file the installer leaves for the watchdog: its nineteen members, the
// strict reading (every member required, none repeated, others ignored) and the checks
// that the state names this program, our own files and sane parameters.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::app_update {

struct MacOsUpdateWatchdogState {
  std::uint32_t schema_version = 0;
  std::filesystem::path app_bundle_path;
  std::filesystem::path backup_path;
  std::filesystem::path marker_path;
  std::filesystem::path health_path;
  std::filesystem::path archive_path;
  std::filesystem::path helper_path;
  std::filesystem::path watchdog_path;
  std::filesystem::path state_path;
  std::filesystem::path launch_agent_template_path;
  std::filesystem::path launch_agent_path;
  std::string launch_agent_label;
  std::filesystem::path staging_path;
  std::string bundle_name;
  std::string identifier;
  std::string executable_name;
  std::string target_version;
  std::string target_arch;
  std::uint64_t health_timeout_seconds = 0;
};

inline constexpr std::string_view STATE_IDENTITY_MISMATCH = "更新 watchdog 状态与正式应用身份不匹配。";
inline constexpr std::string_view STATE_UNSAFE_PATH = "更新 watchdog 状态包含不安全路径。";
inline constexpr std::string_view STATE_OUTSIDE_STAGING = "更新 watchdog 控制文件不在暂存目录内。";
inline constexpr std::string_view STATE_BAD_PARAMETERS = "更新 watchdog 的版本、架构或超时参数无效。";
inline constexpr std::uint64_t MAX_HEALTH_TIMEOUT_SECONDS = 600;

// The parser's message on failure ("missing field `x` at line 1 column 2").
Result<MacOsUpdateWatchdogState> parse_watchdog_state(std::string_view text);

// Identity, paths, containment, parameters, in that order; the first failing group's text.
Result<void> validate_watchdog_state(const MacOsUpdateWatchdogState& state, const std::filesystem::path& state_path,
                                     const std::filesystem::path& launch_agent_path,
                                     const std::filesystem::path& staging_root);

// MAJOR.MINOR.PATCH with optional pre-release and build parts, no leading zeros.
bool is_semantic_version(std::string_view text);

}  // namespace quillmar::app_update
