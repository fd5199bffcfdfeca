/*
 * Carries an installed update to its end in short, repeatable passes. A pass takes the lock, reads
 * and validates the state file, observes which update files exist and how old they are, picks one
 * action from those facts and performs it. No progress is kept in memory between passes: the files
 * on disk are the record, so the order of removals and renames inside each action decides what the
 * next pass will do after an interruption. Effects outside the update files go through
 * WatchdogSystem.
 */
#include "core/updates/watchdog.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/numbers.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/updates/linux_watchdog_system.h"
#include "core/updates/update_files.h"
#include "platform/update_host.h"

namespace quillmar::app_update {
namespace {

namespace fs = std::filesystem;

// The watchdog's state and its lock's owner are small records of its own.
constexpr std::size_t kRecordMostBytes = 64 * 1024;

// The watchdog's own record: a link, a named pipe or a device at its name is not read.
Result<std::string> read_whole(const fs::path& path) {
  std::string bytes;
  if (const int error = read_own_file_noted(path.c_str(), kRecordMostBytes, bytes); error != 0) {
    return err(text::errno_text(error));
  }
  return bytes;
}

// Exactly the 16 bytes of a pending reopen; a longer file is not one.
bool holds_rollback_reopen(const fs::path& marker) {
  std::string bytes;
  return read_own_file_noted(marker.c_str(), ROLLBACK_REOPEN.size(), bytes) == 0 && bytes == ROLLBACK_REOPEN;
}

// The failure text carries a `{}` that receives the cause, so each caller can say which step
// broke.
Result<void> remove_with(const fs::path& path, std::string_view failure) {
  if (auto removed = remove_existing_path(path); !removed) return err(user_text::fill(failure, {removed.error()}));
  return ok();
}

// The marker goes first. A marker left alone beside the bundle would later be answered with
// finish_reopen, which starts the app again, while a health file left alone only leads to
// clear_unstarted, which removes it.
Result<void> remove_markers(const MacOsUpdateWatchdogState& state, std::string_view failure) {
  if (auto removed = remove_with(state.marker_path, failure); !removed) return removed;
  return remove_with(state.health_path, failure);
}

Result<void> commit(const MacOsUpdateWatchdogState& state, WatchdogSystem& system) {
  // Both copies are proven before anything is deleted: the bundle is about to become the only
  // copy, and the backup is about to be removed as a whole folder.
  if (auto valid = system.validate_bundle_identity(state.app_bundle_path, state); !valid) return valid;
  if (auto valid = system.validate_bundle_identity(state.backup_path, state); !valid) return valid;
  // The backup goes before the markers. If the health file went first and the pass stopped there,
  // the next passes would see an unconfirmed update with a backup and roll back a version that had
  // started well.
  if (auto removed = remove_with(state.backup_path, "提交更新时清理旧应用失败：{}"); !removed) return removed;
  if (auto removed = remove_markers(state, "提交更新时清理健康标记失败：{}"); !removed) return removed;
  return cleanup_watchdog_control_files(state, system);
}

// The new bundle goes: deleted when it is ours, moved aside when it cannot be proven so.
Result<void> set_new_bundle_aside(const MacOsUpdateWatchdogState& state, WatchdogSystem& system) {
  // A failed identity check is not passed on as an error here; it selects the quarantine branch,
  // so a folder that may hold something else is kept.
  if (system.validate_bundle_identity(state.app_bundle_path, state)) {
    return remove_with(state.app_bundle_path, "回滚更新时移除新应用失败：{}");
  }
  if (auto moved = quarantine_failed_app_bundle(state.app_bundle_path); !moved) return err(moved.error());
  return ok();
}

Result<void> roll_back(const MacOsUpdateWatchdogState& state, bool bundle_present, WatchdogSystem& system) {
  // The backup is proven before the new bundle is touched, so a damaged backup ends the pass with
  // the current bundle still in place.
  if (auto valid = system.validate_bundle_identity(state.backup_path, state); !valid) return valid;
  // The bundle may be missing because an earlier pass moved it away and stopped before the rename;
  // the rollback then continues from there.
  if (bundle_present) {
    if (auto aside = set_new_bundle_aside(state, system); !aside) return aside;
  }
  std::error_code error;
  // A rename cannot replace a folder that has contents, which is why the new bundle had to leave
  // this path first.
  fs::rename(state.backup_path, state.app_bundle_path, error);
  if (error) return err(fmt::format("恢复旧版 Quillmar 失败：{}", system_errors::error_text(error)));
  if (auto removed = remove_with(state.health_path, "回滚更新时清理健康标记失败：{}"); !removed) return removed;
  // The reopen note is written before the start is tried. If open_app fails or the process ends
  // here, the next pass finds the note and runs finish_reopen at once; without it the old version
  // would stay closed until the marker had aged, or for good if there was no marker.
  if (auto written = atomic_write_private(state.marker_path, ROLLBACK_REOPEN); !written) return written;
  if (auto opened = system.open_app(state.app_bundle_path); !opened) return opened;
  if (auto removed = remove_with(state.marker_path, "回滚更新时清理重开标记失败：{}"); !removed) return removed;
  return cleanup_watchdog_control_files(state, system);
}

Result<void> finish_reopen(const MacOsUpdateWatchdogState& state, WatchdogSystem& system) {
  // Reached with no backup left, so the bundle is proven before it is started. The markers go only
  // after a successful start, which lets a failed one be tried again by a later pass.
  if (auto valid = system.validate_bundle_identity(state.app_bundle_path, state); !valid) return valid;
  if (auto opened = system.open_app(state.app_bundle_path); !opened) return opened;
  if (auto removed = remove_markers(state, "完成回滚重开时清理标记失败：{}"); !removed) return removed;
  return cleanup_watchdog_control_files(state, system);
}

// Neither the bundle nor the backup is touched; only the markers and control files go.
Result<void> clear_unstarted(const MacOsUpdateWatchdogState& state, WatchdogSystem& system) {
  if (auto removed = remove_markers(state, "清理未开始的更新标记失败：{}"); !removed) return removed;
  return cleanup_watchdog_control_files(state, system);
}

// The recorded owner, when the lock names one above 1 that still answers.
bool owner_answers(const fs::path& lock_dir) {
  // A missing, unreadable or malformed pid file counts as no owner. The trim drops the newline
  // that write_watchdog_lock_owner adds, so "4321\n" reads as 4321. Ids 0 and 1 are refused
  // because 0 names no single process and 1 is the init process, which runs all the time.
  auto text = read_whole(lock_dir / "pid");
  if (!text) return false;
  const auto pid = numbers::parse_unsigned<std::uint32_t>(text::trim_unicode_white_space(*text));
  return pid && *pid > 1 && platform::process_answers(*pid);
}

}  // namespace

Result<WatchdogCommand> run_app_update_watchdog_command(const std::vector<std::string>& arguments) {
  if (arguments.empty() || (arguments[0] != WATCHDOG_FLAG && arguments[0] != WATCHDOG_FORCE_ROLLBACK_FLAG)) {
    return WatchdogCommand::not_watchdog;
  }
  if (arguments.size() != 2) return err(std::string(WATCHDOG_ARGUMENTS_INVALID));
  const bool force = arguments[0] == WATCHDOG_FORCE_ROLLBACK_FLAG;
  if (auto ran = run_macos_update_watchdog(fs::path(arguments[1]), force); !ran) return err(ran.error());
  return WatchdogCommand::completed;
}

Result<void> run_macos_update_watchdog(const fs::path& state_path, bool force_rollback) {
  RealWatchdogSystem system;
  return run_update_watchdog_using(state_path, force_rollback, system);
}

Result<void> run_update_watchdog_using(const fs::path& state_path, bool force_rollback, WatchdogSystem& system) {
  // The lock is held until this function returns, so the state is read and acted on under it. A
  // lock held by another pass is an ordinary outcome and ends this one with success.
  auto lock = acquire_watchdog_lock(state_path);
  if (!lock) return err(lock.error());
  if (!*lock) return ok();
  auto text = read_whole(state_path);
  if (!text) return err(fmt::format("读取更新 watchdog 状态失败：{}", text.error()));
  auto state = parse_watchdog_state(*text);
  if (!state) return err(fmt::format("解析更新 watchdog 状态失败：{}", state.error()));
  auto agent = launch_agent_path();
  if (!agent) return err(agent.error());
  auto staging = update_staging_root();
  if (!staging) return err(staging.error());
  // The state names the paths that will be renamed and deleted, so it must pass here before any
  // action runs.
  if (auto valid = validate_watchdog_state(*state, state_path, *agent, *staging); !valid) return valid;
  return run_macos_update_watchdog_with_system(*state, force_rollback, system);
}

WatchdogFacts observe_watchdog_facts(const MacOsUpdateWatchdogState& state) {
  WatchdogFacts facts;
  facts.bundle = path_is_real_directory(state.app_bundle_path);
  facts.backup = path_is_real_directory(state.backup_path);
  facts.marker = path_is_regular_file(state.marker_path);
  facts.health = path_is_regular_file(state.health_path);
  // The marker has two meanings: an update awaiting confirmation, or, with the reopen text inside,
  // a finished rollback whose app has yet to be started.
  facts.reopen_pending = facts.marker && holds_rollback_reopen(state.marker_path);
  facts.age = path_age_seconds(facts.marker ? state.marker_path : state.state_path);
  return facts;
}

WatchdogAction decide_watchdog_action(const WatchdogFacts& f, std::uint64_t timeout, bool force_rollback) {
  // A forced run ignores age and health: a backup is restored even when the new version has
  // confirmed its start.
  if (force_rollback) {
    if (f.backup) return WatchdogAction::roll_back;
    if (f.bundle && f.marker) return WatchdogAction::finish_reopen;
    return WatchdogAction::clear_unstarted;
  }
  // The limit is exclusive: with a timeout of 120, age 119 is young and age 120 is overdue.
  const bool young = f.age < timeout;
  if (f.backup) {
    // Health is tested before age, so a late confirmation still wins: timeout 120, age 500, health
    // and bundle present gives commit.
    if (f.health && f.bundle) return WatchdogAction::commit;
    // Without a marker the installer may be between placing the new bundle and marking
    // it: the state file's age stands in until the time-out.
    if (!f.health && f.bundle && young) return WatchdogAction::wait;
    // Two cases end here: the confirmation is overdue, or the bundle is gone, in which case age
    // and health make no difference.
    return WatchdogAction::roll_back;
  }
  // With no backup, a commit or a rollback was cut short after its main step. For a timeout of 120
  // and an age of 30, a plain marker means wait, while a marker with the reopen text means
  // finish_reopen straight away.
  if (f.bundle && f.marker) return (!young || f.reopen_pending) ? WatchdogAction::finish_reopen : WatchdogAction::wait;
  // Nothing has been swapped yet, or only the final cleanup is missing, so a young update gets its
  // time and an old one loses its control files.
  return young ? WatchdogAction::wait : WatchdogAction::clear_unstarted;
}

Result<void> run_macos_update_watchdog_with_system(const MacOsUpdateWatchdogState& state, bool force_rollback,
                                                   WatchdogSystem& system) {
  const WatchdogFacts facts = observe_watchdog_facts(state);
  switch (decide_watchdog_action(facts, state.health_timeout_seconds, force_rollback)) {
    case WatchdogAction::commit:
      return commit(state, system);
    case WatchdogAction::roll_back:
      return roll_back(state, facts.bundle, system);
    case WatchdogAction::finish_reopen:
      return finish_reopen(state, system);
    case WatchdogAction::clear_unstarted:
      return clear_unstarted(state, system);
    // Waiting changes no update file, so a later pass judges the same files again at a greater
    // age.
    case WatchdogAction::wait:
      break;
  }
  return ok();
}

WatchdogLock::~WatchdogLock() {
  // A moved-from lock has an empty path and must release nothing; otherwise the temporaries made
  // while returning the lock would delete it under its new holder.
  if (dir_.empty()) return;
  std::error_code error;
  // The pid file goes first because the folder can be removed only once it is empty.
  fs::remove(dir_ / "pid", error);
  fs::remove(dir_, error);  // only when empty
}

Result<std::optional<WatchdogLock>> acquire_watchdog_lock(const fs::path& state_path) {
  const fs::path dir = path_with_suffix(state_path, LOCK_SUFFIX);
  // Creating a folder either succeeds or reports that it exists, in one step, so of several passes
  // starting together one gets the lock.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return err(fmt::format("创建更新 watchdog 锁失败：{}", text::errno_text(errno)));
    const std::uint64_t age = path_age_seconds(dir);
    // An owner that answers keeps the lock up to and including 600 seconds of age; at 601 it is
    // taken over.
    if (owner_answers(dir) && age <= ABANDONED_LOCK_SECONDS) return std::optional<WatchdogLock>();
    // This grace period covers the moment between creating the folder and writing the pid, when a
    // live owner cannot be seen yet. A lock without an owner is left alone at age 30 and replaced
    // at 31.
    if (age < STALE_LOCK_SECONDS) return std::optional<WatchdogLock>();
    if (auto removed = remove_existing_path(dir); !removed) return err(fmt::format("清理失效更新 watchdog 锁失败：{}", removed.error()));
    if (::mkdir(dir.c_str(), 0700) != 0) return err(fmt::format("重新创建更新 watchdog 锁失败：{}", text::errno_text(errno)));
  }
  if (auto owner = write_watchdog_lock_owner(dir); !owner) return err(owner.error());
  return std::optional<WatchdogLock>(WatchdogLock(dir));
}

Result<void> write_watchdog_lock_owner(const fs::path& lock_dir) {
  const fs::path pid_file = lock_dir / "pid";
  // A lock without a readable owner would block other passes until it went stale, so a failed
  // write takes the whole folder away again.
  auto give_up = [&lock_dir](std::string message) -> Result<void> {
    std::error_code error;
    fs::remove_all(lock_dir, error);
    return err(std::move(message));
  };
  UniqueFd fd(::open(pid_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return give_up(fmt::format("写入更新 watchdog 锁所有者失败：{}", text::errno_text(errno)));
  const std::string line = std::to_string(::getpid()) + "\n";
  int failure = 0;
  if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) failure = errno != 0 ? errno : EIO;
  if (failure != 0) {
    fd.reset();
    return give_up(fmt::format("写入更新 watchdog 锁所有者失败：{}", text::errno_text(failure)));
  }
  failure = platform::full_flush(fd.get());
  if (failure == 0) failure = fd.close();
  if (failure != 0) {
    fd.reset();
    return give_up(fmt::format("同步更新 watchdog 锁所有者失败：{}", text::errno_text(failure)));
  }
  return ok();
}

Result<fs::path> quarantine_failed_app_bundle(const fs::path& bundle) {
  if (!path_is_real_directory(bundle)) return err("回滚更新时发现当前应用不是普通目录，已停止替换。");
  const fs::path first = path_with_suffix(bundle, FAILED_SUFFIX);
  std::optional<fs::path> chosen;
  std::error_code failure;
  // Slot 0 is the plain failed suffix and slots 1 to 999 add ".1" to ".999", so 1000 names are
  // tried. The link itself is examined, not its target, so a dangling link counts as taken.
  for (int n = 0; n <= QUARANTINE_SLOTS && !chosen; ++n) {
    fs::path candidate = n == 0 ? first : path_with_suffix(first, "." + std::to_string(n));
    std::error_code error;
    // An error also ends the search, and the check after the loop reports it unless it merely says
    // that the name is free.
    if (fs::symlink_status(candidate, error).type() == fs::file_type::not_found || error) {
      chosen = std::move(candidate);
      failure = error;
    }
  }
  if (!chosen) return err(std::string(QUARANTINE_EXHAUSTED));
  if (failure && failure != std::errc::no_such_file_or_directory) {
    return err(fmt::format("检查失败应用隔离路径 {} 失败：{}", chosen->string(), system_errors::error_text(failure)));
  }
  std::error_code error;
  fs::rename(bundle, *chosen, error);
  if (error) return err(fmt::format("回滚更新时隔离失败应用到 {} 失败：{}", chosen->string(), system_errors::error_text(error)));
  return *chosen;
}

Result<void> cleanup_watchdog_control_files(const MacOsUpdateWatchdogState& state, WatchdogSystem& system) {
  // The unit is unloaded first; if that fails, the control files stay and a later pass can try
  // again.
  if (auto unloaded = system.unload_launch_agent(state); !unloaded) return unloaded;
  for (const fs::path& path : {state.launch_agent_path, state.launch_agent_template_path, state.archive_path,
                               state.helper_path, state.state_path, state.watchdog_path,
                               state.staging_path / std::string(WATCHDOG_LOG),
                               state.staging_path / std::string(WATCHDOG_ERROR_LOG)}) {
    if (auto removed = remove_existing_path(path); !removed) {
      return err(fmt::format("清理更新控制文件 {} 失败：{}", path.string(), removed.error()));
    }
  }
  // The lock sits beside the state file in the staging folder, so it has to go before the folder
  // can be found empty. The lock object's own release then finds nothing to remove, and its errors
  // are ignored.
  if (auto removed = remove_existing_path(path_with_suffix(state.state_path, LOCK_SUFFIX)); !removed) {
    return err(fmt::format("清理更新 watchdog 锁失败：{}", removed.error()));
  }
  std::error_code error;
  if (fs::is_empty(state.staging_path, error) && !error) fs::remove(state.staging_path, error);
  return ok();
}

}  // namespace quillmar::app_update
