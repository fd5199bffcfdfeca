/*
 * Reads folder metadata at a fixed period while recent user activity is on record, so the disks
 * behind the library keep getting reads. The detached thread repeats one iteration and a pause.
 * Each iteration compares LAST_ACTIVITY_MS, the one value shared with other threads, with the
 * clock and, when a pass is due, builds the target list afresh from the database and pokes the
 * targets one after another. The loop reaches clocks, poke, network test and pause through
 * KeepaliveHooks.
 */
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/folder_watch/disk_keepalive.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/catalogue/library_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/runtime/network_filesystem.h"
#include "core/portable_paths/portable_paths.h"
#include "platform/thread_name.h"

namespace quillmar::disk_keepalive {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Follows links, so a link whose target is gone counts as unreadable. It is also the default poke,
// where only the read matters and the answer is dropped.
bool metadata_readable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The predicate is constantly false, so a spurious wake-up does not end the wait: only the timeout
// or a stop request does. Nothing notifies the local condition variable; the stop token wakes it.
void sleep_unless_stopped(milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, pause, [] { return false; });
}

// Every failure is absorbed: a list that cannot be read contributes nothing.
std::vector<fs::path> candidate_paths(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver) {
  std::vector<fs::path> candidates;
  if (auto folders = db::list_enabled_watched_folder_records(db)) {
    for (const auto& folder : *folders) candidates.emplace_back(folder.path);
  }
  if (auto roots = db::list_library_roots(db)) {
    if (auto bound = resolver.candidates_for_roots(*roots)) {
      for (const auto& root : *bound) candidates.push_back(root.absolute_root);
    }
  }
  // A bare file name passes this check but has an empty parent, which target_for drops.
  if (auto database = db.current_path(); database.has_relative_path()) {
    candidates.push_back(database.parent_path());
  }
  return candidates;
}

// The folder to poke for one candidate, or nothing.
std::optional<fs::path> target_for(fs::path path, const KeepaliveHooks& hooks) {
  // The network test comes before the first stat, so a folder it recognises is not read here.
  if (path.empty() || hooks.is_network(path.native())) return std::nullopt;
  if (!metadata_readable(path)) {
    // Gone, or its disk is: its parent shows which (an unplugged volume's parent is gone too).
    if (!path.has_relative_path()) return std::nullopt;
    // One level up only: for a missing /Volumes/Disk/Music the parent /Volumes/Disk is tried, and
    // if that is gone too there is no target.
    path = path.parent_path();
    if (path.empty() || !metadata_readable(path) || hooks.is_network(path.native())) return std::nullopt;
  }
  // One poke per external volume; folders on the start-up volume are poked one by one.
  if (auto volume = portable_paths::volume_root_for_path(path);
      volume && *volume != fs::path("/") && metadata_readable(*volume)) {
    return std::move(*volume);
  }
  return path;
}

}  // namespace

// The cast truncates, so 1.9996 s after the epoch gives 1999. Negative counts are caught before
// the conversion to unsigned, which would turn -1 into a huge number.
uint64_t unix_millis(system_clock::time_point time) {
  const auto millis = duration_cast<milliseconds>(time.time_since_epoch()).count();
  return millis < 0 ? 0 : static_cast<uint64_t>(millis);
}

void note_activity() { LAST_ACTIVITY_MS.store(unix_millis(system_clock::now()), std::memory_order_relaxed); }

KeepaliveHooks::KeepaliveHooks()
    : poke([](const fs::path& path) { metadata_readable(path); }),
      is_network([](std::string_view path_bytes) { return network_filesystem::path_is_network_filesystem(path_bytes); }),
      sleep(sleep_unless_stopped) {}

// With the last activity at 1,000,000 a pass is due at 2,799,999 (idle 1,799,999) but not at
// 2,800,000, where the idle time equals the limit.
bool pass_is_due(uint64_t last_activity_ms, system_clock::time_point now) {
  if (last_activity_ms == 0) return false;
  const auto now_ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  if (now_ms < 0) return true;
  const auto now_unsigned = static_cast<uint64_t>(now_ms);
  // Unsigned subtraction would wrap when the clock has been set back and look like an endless idle
  // time, hence the comparison first.
  const uint64_t idle = now_unsigned > last_activity_ms ? now_unsigned - last_activity_ms : 0;
  return idle < IDLE_LIMIT_MS;
}

std::vector<fs::path> keepalive_targets(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                        const KeepaliveHooks& hooks) {
  std::vector<fs::path> targets;
  for (auto& candidate : candidate_paths(db, resolver)) {
    // Duplicates are removed after this mapping, so two folders collapsed to the same volume root
    // give one target.
    auto target = target_for(std::move(candidate), hooks);
    // path == compares component by component.
    if (target && std::ranges::find(targets, *target) == targets.end()) targets.push_back(std::move(*target));
  }
  return targets;
}

void run_keepalive_pass(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                        const KeepaliveHooks& hooks) {
  for (const auto& target : keepalive_targets(db, resolver, hooks)) {
    // Timed with the steady clock, which adjustments of the system time do not disturb.
    const auto started = hooks.steady_now();
    hooks.poke(target);
    const auto elapsed = duration_cast<milliseconds>(hooks.steady_now() - started);
    if (elapsed >= SLOW_POKE_THRESHOLD) {
      diagnostic_log_commands::write_stderr(
          "[Quillmar][disk-keepalive] poke slow path={} elapsed_ms={}",
          diagnostic_log_commands::hash_sensitive_value(utf8::to_valid(target.native())), elapsed.count());
    }
  }
}

bool run_keepalive_iteration(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                             const KeepaliveHooks& hooks) {
  // Returning here while the user is idle leaves both the database and the disks untouched.
  if (!pass_is_due(LAST_ACTIVITY_MS.load(std::memory_order_relaxed), hooks.now())) return false;
  run_keepalive_pass(db, resolver, hooks);
  return true;
}

void run_library_disk_keepalive_until(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                      const KeepaliveHooks& hooks, std::stop_token stop) {
  while (!stop.stop_requested()) {
    // An exception leaving the thread function would terminate the process.
    try {
      run_keepalive_iteration(db, resolver, hooks);
    } catch (...) {
      // A failed pass is ignored like a failed poke; the next period tries again.
    }
    // The pause starts after the pass, so a pass of 2 s puts 17 s between two starts.
    hooks.sleep(duration_cast<milliseconds>(KEEPALIVE_PERIOD), stop);
  }
}

void run_library_disk_keepalive(std::shared_ptr<db::AppDb> db,
                                std::shared_ptr<portable_paths::PortablePathResolver> resolver) {
  const KeepaliveHooks hooks;
  // A token that can never be stopped: the loop ends only with the process.
  run_library_disk_keepalive_until(*db, *resolver, hooks, std::stop_token{});
}

void spawn_library_disk_keepalive(std::shared_ptr<db::AppDb> db,
                                  std::shared_ptr<portable_paths::PortablePathResolver> resolver) {
  // Must precede the thread start: with the timestamp still 0 the first iteration would find no
  // pass due.
  note_activity();
  try {
    std::thread([db = std::move(db), resolver = std::move(resolver)]() mutable {
      platform::set_current_thread_name(std::string(KEEPALIVE_THREAD_NAME));
      run_library_disk_keepalive(std::move(db), std::move(resolver));
    }).detach();
  } catch (...) {
    // No thread: the program runs without the keep-alive.
  }
}

}  // namespace quillmar::disk_keepalive
