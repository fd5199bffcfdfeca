/*
 * Confirms a healthy start to the update watchdog and, once no update is under way, deletes what
 * earlier updates left behind. Both jobs turn the running program's path into a bundle and look at
 * the backup, marker and health files derived from that bundle's path. Those files are the state
 * shared with the watchdog process, which commits an update when it finds the health file. The
 * cleanup asks first whether an update is in progress, because a backup still awaiting its verdict
 * is what a rollback restores.
 */
#include "core/updates/update_health.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/runtime/process_utils.h"
#include "core/updates/linux_watchdog_system.h"
#include "core/updates/update_files.h"
#include "core/updates/watchdog_state.h"
#include "platform/update_host.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;

// A state file is small; anything larger is not one.
constexpr std::uintmax_t kMaxStateBytes = 64 * 1024;

constexpr std::string_view kBesideBundleMarks[] = {BACKUP_SUFFIX, FAILED_SUFFIX, MARKER_SUFFIX, HEALTH_SUFFIX};

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  for (auto prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

bool staging_leftover(std::string_view name) {
  return starts_with_any(name, {".watchdog", ".install-Quillmar-", ".com.quillmar.app.update-watchdog", ".Quillmar-"}) ||
         name.ends_with(".app.tar.gz") || name.ends_with(".app.tar.gz.part") || name == WATCHDOG_LOG ||
         name == WATCHDOG_ERROR_LOG;
}

bool beside_bundle_leftover(std::string_view name, std::string_view bundle_name) {
  // The size test leaves out the bundle itself, so the installed program is not picked for
  // removal.
  if (!name.starts_with(bundle_name) || name.size() <= bundle_name.size()) return false;
  for (auto mark : kBesideBundleMarks) {
    // The mark may stand anywhere in the name, because quarantine_failed_app_bundle can add a slot
    // number after it, such as ".7" behind the failed suffix.
    if (name.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

// A failed removal is counted and the sweep goes on, so scanned stays the sum of removed and
// failed.
void remove_counted(const fs::path& path, StaleUpdateCleanupReport& report) {
  ++report.scanned;
  if (remove_existing_path(path)) {
    ++report.removed;
  } else {
    ++report.failed;
  }
}

// The entries of a folder whose UTF-8 names `wanted` picks; nothing when it cannot be listed.
std::vector<fs::path> entries_named(const fs::path& folder, const std::function<bool(std::string_view)>& wanted) {
  // Paths are gathered before the caller deletes any, so a sweep does not change the folder while
  // it is being listed. If the listing breaks off half-way, the entries found so far are returned.
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().native();
    if (utf8::is_valid(name) && wanted(name)) found.push_back(it->path());
  }
  return found;
}

// The limit itself still counts as young: with a limit of 90, an age of 90 holds the cleanup back
// although decide_watchdog_action no longer calls it young.
bool young(const fs::path& path, std::uint64_t limit) { return path_age_seconds(path) <= limit; }

bool update_in_progress(const fs::path& bundle, const std::optional<fs::path>& staging) {
  const fs::path backup = backup_path_of(bundle);
  // Without a backup a rollback has nothing to restore, so the marker and health files are not
  // even consulted.
  if (!path_is_real_directory(backup)) return false;
  const std::uint64_t limit = update_in_progress_seconds(bundle);
  const fs::path marker = marker_path_of(bundle);
  const fs::path health = health_path_of(bundle);
  if (path_is_regular_file(marker)) {
    // A fresh health file keeps the update in progress after its marker has aged, which gives the
    // watchdog time to commit a late confirmation.
    return young(marker, limit) || (path_is_regular_file(health) && young(health, limit));
  }
  // A backup without its marker: the installer may be between placing the new bundle and
  // marking it, which a young state file in the staging root shows.
  if (!staging) return false;
  for (const auto& entry : entries_named(*staging, [](std::string_view n) { return n.starts_with(".watchdog"); })) {
    if (path_is_regular_file(entry) && young(entry, limit)) return true;
  }
  return false;
}

void disable_unit_quietly() {
  // The first element is the program and the rest are its arguments, so the command must have at
  // least one element.
  const auto argv = disable_unit_command();
  process_utils::Command command(argv[0]);
  command.args(std::vector<std::string>(argv.begin() + 1, argv.end()));
  (void)process_utils::run_command(command);
}

}  // namespace

std::uint64_t update_in_progress_seconds(const fs::path& bundle) {
  // Zero stands for "no usable state found". Files that cannot be read or parsed, name another
  // bundle or hold a timeout out of range are passed over. If two states name this bundle with 60
  // and 120 seconds, the result is 120, so the cleanup waits for the slower one.
  std::uint64_t timeout = 0;
  if (auto staging = update_staging_root()) {
    for (const auto& entry : entries_named(*staging, [](std::string_view n) { return n.starts_with(".watchdog"); })) {
      std::string text;
      if (read_own_file_noted(entry.c_str(), kMaxStateBytes, text) != 0) continue;
      auto state = parse_watchdog_state(text);
      if (state && same_path(state->app_bundle_path, bundle) && state->health_timeout_seconds >= 1 &&
          state->health_timeout_seconds <= MAX_HEALTH_TIMEOUT_SECONDS) {
        timeout = std::max(timeout, state->health_timeout_seconds);
      }
    }
  }
  return timeout == 0 ? MAX_HEALTH_TIMEOUT_SECONDS : timeout;
}

Result<bool> acknowledge_app_update_health() {
  auto executable = platform::running_executable();
  if (!executable) return err(fmt::format("读取当前程序路径失败：{}", executable.error()));
  return acknowledge_app_update_health_for(*executable);
}

Result<bool> acknowledge_app_update_health_for(const fs::path& executable) {
  auto found = current_app_bundle(executable);
  if (!found) return false;
  if (!path_is_real_directory(backup_path_of(found->bundle))) return false;
  if (!path_is_regular_file(marker_path_of(found->bundle))) return false;
  const fs::path health = health_path_of(found->bundle);
  if (path_is_regular_file(health)) return true;
  // O_EXCL makes the open fail if anything already has this name, a link included, so nothing is
  // followed or overwritten.
  UniqueFd fd(::open(health.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return err(fmt::format("写入更新启动确认失败：{}", text::errno_text(errno)));
  int failure = 0;
  if (::write(fd.get(), HEALTH_CONTENT.data(), HEALTH_CONTENT.size()) != static_cast<ssize_t>(HEALTH_CONTENT.size())) {
    failure = errno != 0 ? errno : EIO;
  }
  // The watchdog deletes the backup on the strength of this file, so success is reported only
  // after the flush and the close have both worked.
  if (failure == 0) failure = platform::full_flush(fd.get());
  if (failure == 0) failure = fd.close();
  if (failure != 0) return err(fmt::format("同步更新启动确认失败：{}", text::errno_text(failure)));
  return true;
}

StaleUpdateCleanupReport cleanup_stale_update_artifacts() {
  auto executable = platform::running_executable();
  if (!executable) return {};
  return cleanup_stale_update_artifacts_for(*executable, disable_unit_quietly);
}

StaleUpdateCleanupReport cleanup_stale_update_artifacts_for(const fs::path& executable,
                                                            const std::function<void()>& disable_unit) {
  auto found = current_app_bundle(executable);
  if (!found) return {};
  std::optional<fs::path> staging;
  if (auto root = update_staging_root()) staging = *root;
  // This must come before any removal: the sweep below also matches the backup, the marker and the
  // watchdog's state files.
  if (update_in_progress(found->bundle, staging)) return {};

  StaleUpdateCleanupReport report;
  const std::string bundle_name = found->bundle.filename().native();
  if (utf8::is_valid(bundle_name)) {
    auto beside = [&bundle_name](std::string_view n) { return beside_bundle_leftover(n, bundle_name); };
    for (const auto& entry : entries_named(found->bundle.parent_path(), beside)) remove_counted(entry, report);
  }
  if (staging) {
    for (const auto& entry : entries_named(*staging, staging_leftover)) remove_counted(entry, report);
  }
  if (auto unit = launch_agent_path()) {
    std::error_code error;
    // An absent unit file leaves the counts unchanged, so a start with nothing to clean reports
    // zeros.
    if (fs::exists(*unit, error)) remove_counted(*unit, report);
    if (disable_unit) disable_unit();
  }
  return report;
}

}  // namespace quillmar::app_update
