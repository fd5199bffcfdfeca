#pragma once
// Keeps the library's disks spinning while the user works: a background thread reads the
// file-system metadata of the library's folders (one read per external volume) every 15
// seconds, as long as the user was active within the last 30 minutes. Nothing is written
// to any disk.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/roots/portable_path_resolver.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::disk_keepalive {

inline constexpr uint64_t IDLE_LIMIT_MS = 1'800'000;
inline constexpr std::chrono::seconds KEEPALIVE_PERIOD{15};
inline constexpr std::chrono::milliseconds SLOW_POKE_THRESHOLD{250};
inline constexpr std::string_view KEEPALIVE_THREAD_NAME = "quillmar-disk-keepalive";

// The time of the last user activity in milliseconds since the Unix epoch; 0: none.
// Plain relaxed accesses: a late update shifts a pass by one period at most.
inline std::atomic<uint64_t> LAST_ACTIVITY_MS{0};

// Milliseconds since the Unix epoch; 0 for a time before it.
uint64_t unix_millis(std::chrono::system_clock::time_point time);

// Records user activity now. Cheap; any thread.
void note_activity();

// What the keep-alive reads from the system; tests replace the clocks, the poke, the
// network test and the pause.
struct KeepaliveHooks {
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // Measures each poke.
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] {
    return std::chrono::steady_clock::now();
  };
  // Reads the metadata of a target (following links); the result is of no interest.
  std::function<void(const std::filesystem::path&)> poke;
  std::function<bool(std::string_view path_bytes)> is_network;
  // Waits between passes; returns early when `stop` is requested.
  std::function<void(std::chrono::milliseconds, std::stop_token stop)> sleep;

  KeepaliveHooks();
};

// Whether a pass is due: there was activity, and less than the idle limit ago (a clock
// earlier than the activity, or than the epoch, counts as active).
bool pass_is_due(uint64_t last_activity_ms, std::chrono::system_clock::time_point now);

// The folders to poke, in order, each once: enabled watched folders, the bound folders of
// the library roots, the database's folder; missing ones replaced by their parent,
// network ones left out, and folders on an external volume collapsed to its root.
std::vector<std::filesystem::path> keepalive_targets(const db::AppDb& db,
                                                     const portable_paths::PortablePathResolver& resolver,
                                                     const KeepaliveHooks& hooks);

// One pass: pokes every target and reports the slow ones.
void run_keepalive_pass(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                        const KeepaliveHooks& hooks);

// One wake-up of the thread, without the pause: a pass when one is due. Whether a pass ran.
bool run_keepalive_iteration(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                             const KeepaliveHooks& hooks);

// The thread's loop (first check at once, then one per period) until `stop` is requested.
void run_library_disk_keepalive_until(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                      const KeepaliveHooks& hooks, std::stop_token stop);

// The thread's body; never returns.
void run_library_disk_keepalive(std::shared_ptr<db::AppDb> db,
                                std::shared_ptr<portable_paths::PortablePathResolver> resolver);

// Counts as activity, then starts the detached thread "quillmar-disk-keepalive", which
// holds both references for the life of the process. A thread that cannot be started is
// not reported: the program runs without the keep-alive.
void spawn_library_disk_keepalive(std::shared_ptr<db::AppDb> db,
                                  std::shared_ptr<portable_paths::PortablePathResolver> resolver);

}  // namespace quillmar::disk_keepalive
