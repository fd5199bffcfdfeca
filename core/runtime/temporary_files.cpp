/*
 * Moves the program's own folders out of the system temporary folder into one Temp folder, then
 * deletes what has grown old there. Both entry points run the same two steps in that order, so
 * entries that have just been moved in are examined in the same run. One report is passed by
 * reference through both steps and only gathers counts. The file system calls here take an error
 * code, so trouble with one entry becomes a count or a skip and the loop goes on.
 */
#include "core/base/utf8.h"
#include "core/runtime/temporary_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/runtime/path_utils.h"
#include "platform/folders.h"

namespace quillmar::temporary_files {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// The system temporary folder may be shared by every account (/tmp). Only what this user
// made there is moved into the user's own documents folder: another account's folder
// must not be able to plant files (or links) in it.
bool owned_by_current_user(const fs::path& p) {
  // lstat reads the entry itself, so a link is judged by who made it and not by who owns its
  // target. A failed call counts as not owned, which leaves the entry alone.
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// A link to a directory gives false, so job folder links are neither migrated nor handed to
// remove_all.
bool is_real_directory(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory && !ec;
}

std::optional<system_clock::time_point> modification_time(const fs::path& p, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
  if (rc != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch));
}

// At least a day old; a time in the future is never stale.
bool is_stale(system_clock::time_point modified, system_clock::time_point now) {
  // The limit is inclusive: 86,400 seconds old is stale, 86,399 is not.
  return modified <= now && now - modified >= STALE_TEMP_AGE;
}

// Takes the whole listing before returning, so callers can move or delete entries while they loop.
// A folder that is missing or can't be opened gives an empty list, and an error midway keeps the
// entries read so far.
std::vector<fs::directory_entry> list_entries(const fs::path& folder) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  return entries;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const fs::path canonical_a = fs::canonical(a, ec_a);
  const fs::path canonical_b = fs::canonical(b, ec_b);
  // Canonical paths need both folders to exist; otherwise the paths are compared as written.
  if (!ec_a && !ec_b) return canonical_a == canonical_b;
  return a == b;
}

// Moves one old-layout folder into Temp and counts the outcome.
void migrate_one(const fs::path& source, const fs::path& destination, TempCleanupReport& report) {
  ++report.scanned;
  path_utils::migrate_directory_contents(source, destination);
  // Success is read from the disk: a source that is still there counts as failed, even if part of
  // its contents moved.
  if (exists_no_follow(source)) ++report.failed;
  else ++report.migrated;
}

void migrate_from_system_temp(const fs::path& system_temp, const fs::path& temp, TempCleanupReport& report) {
  std::error_code ec;
  fs::create_directories(temp, ec);
  if (ec) {
    report.failed = 1;
    return;
  }
  // With both folders the same, every source would be its own destination.
  if (same_folder(system_temp, temp)) return;
  for (std::string_view name : MANAGED_TEMP_DIRS) {
    const fs::path source = system_temp / name;
    std::error_code exists_ec;
    if (!fs::exists(source, exists_ec) || !owned_by_current_user(source)) continue;
    migrate_one(source, temp / name, report);
  }
  for (const auto& entry : list_entries(system_temp)) {
    const std::string name = entry.path().filename().native();
    if (!is_real_directory(entry) || !is_subtitle_job_dir_name(name)) continue;
    if (!owned_by_current_user(entry.path())) continue;
    migrate_one(entry.path(), temp / name, report);
  }
}

void remove_stale_entries(const fs::path& temp, system_clock::time_point now, TempCleanupReport& report) {
  for (std::string_view name : MANAGED_TEMP_DIRS) {
    for (const auto& entry : list_entries(temp / name)) {
      std::error_code ec;
      const auto type = entry.symlink_status(ec).type();
      // Subfolders of a managed folder are left alone and not counted.
      if (ec || (type != fs::file_type::regular && type != fs::file_type::symlink)) continue;
      // Counted before the age test, so young entries add to scanned too. An entry migrated in
      // this run can be counted a second time here.
      ++report.scanned;
      // A link ages with its target; a link whose target is gone has no time and stays.
      const auto modified = modification_time(entry.path(), /*follow_links=*/true);
      if (!modified || !is_stale(*modified, now)) continue;
      // Removes a link itself, never its target.
      if (fs::remove(entry.path(), ec) && !ec) ++report.removed;
      else ++report.failed;
    }
  }
  for (const auto& entry : list_entries(temp)) {
    if (!is_real_directory(entry) || !is_subtitle_job_dir_name(entry.path().filename().native())) continue;
    ++report.scanned;
    // A folder's own time changes when an entry directly inside it is added, removed or renamed.
    const auto modified = modification_time(entry.path(), /*follow_links=*/false);
    if (!modified || !is_stale(*modified, now)) continue;
    std::error_code ec;
    fs::remove_all(entry.path(), ec);
    if (!ec) ++report.removed;
    else ++report.failed;
  }
}

}  // namespace

bool is_subtitle_job_dir_name(std::string_view name) {
  // The prefix has 18 characters, so "quillmar-subtitle-7" passes, while the bare prefix and the
  // managed folder "quillmar-subtitle" do not.
  return name.size() > SUBTITLE_JOB_DIR_PREFIX.size() && name.starts_with(SUBTITLE_JOB_DIR_PREFIX) &&
         utf8::is_valid(name);
}

TempCleanupReport cleanup_stale_quillmar_temp_files() {
  const fs::path temp = path_utils::default_quillmar_documents_root() / "Temp";
  TempCleanupReport report;
  migrate_from_system_temp(platform::temp_dir(), temp, report);
  // The age rule measures from when the clean-up itself begins.
  remove_stale_entries(temp, system_clock::now(), report);
  return report;
}

TempCleanupReport cleanup_stale_quillmar_temp_files_in(const fs::path& system_temp, const fs::path& quillmar_temp,
                                                       system_clock::time_point now) {
  TempCleanupReport report;
  migrate_from_system_temp(system_temp, quillmar_temp, report);
  remove_stale_entries(quillmar_temp, now, report);
  return report;
}

std::optional<std::string> temp_cleanup_log_line(const TempCleanupReport& report) {
  // Scanned alone gives no line: scanned=4 with the other counts at 0 returns nothing.
  if (report.migrated == 0 && report.removed == 0 && report.failed == 0) return std::nullopt;
  return fmt::format("[Quillmar][temp-cleanup] scanned={} migrated={} removed={} failed={}", report.scanned,
                     report.migrated, report.removed, report.failed);
}

void log_temp_cleanup_report(const TempCleanupReport& report) {
  if (auto line = temp_cleanup_log_line(report)) log::write_stderr(*line);
}

}  // namespace quillmar::temporary_files
