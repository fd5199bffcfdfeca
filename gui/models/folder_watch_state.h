#pragma once
// What the window knows of the folder watcher: the counters its change events keep, the
// sync prompt, the running sync and the last batch's summary, the drives away, and the
// record the player panel's status line draws. The shell (gui/app/folder_watch_prompt) is
// the only writer.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillmar::app {

struct FolderWatchSyncSummary {
  std::uint64_t total = 0;
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::uint64_t unchanged = 0;
  bool operator==(const FolderWatchSyncSummary&) const = default;
};

// A drive that watched folders depend on and that is away, as the window shows it.
struct FolderWatchOfflineDrive {
  std::string path{};                  // where it was mounted
  std::uint64_t sounds = 0;            // the library's sounds on it
  std::string since{};                 // local time, "YYYY-MM-DD HH:MM"; empty when not known
  std::vector<std::string> folders{};  // the watched folders it lies in or holds
  bool operator==(const FolderWatchOfflineDrive&) const = default;
};

struct FolderWatchArea {
  using Instant = std::chrono::steady_clock::time_point;

  // The settings window reads the watched-folder list again when next shown.
  bool watched_folders_stale = false;
  // Said on the player's message line (`note_player_message_line`).
  std::optional<std::string> status_text{};
  std::optional<FolderWatchSyncSummary> sync_summary{};
  // Present while the prompt is shown: the pending count it shows.
  std::optional<std::uint64_t> sync_prompt{};
  std::uint64_t pending_count = 0;
  // The count the user already answered: a prompt is raised again only above it.
  std::uint64_t acknowledged_pending_count = 0;
  std::uint64_t batch_total = 0;
  std::uint64_t retry_count = 0;
  bool syncing = false;
  std::optional<Instant> sync_started_at{};
  std::optional<Instant> last_sync_finished_at{};
  // The drives away as the last status read told them; the watcher's "offline" and
  // "online" changes ask for a read (`drives_stale`).
  std::vector<FolderWatchOfflineDrive> offline_drives{};
  bool drives_stale = false;
};

// The status line's record (the player panel draws it; none: the status text instead).
struct FolderWatchSyncing {
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  float fraction = 0.0f;
  float rate = 0.0f;  // items per second
  bool operator==(const FolderWatchSyncing&) const = default;
};
struct FolderWatchRetryWaiting {
  std::uint64_t count = 0;
  bool operator==(const FolderWatchRetryWaiting&) const = default;
};
struct FolderWatchFinished {
  std::uint64_t pending = 0;
  std::uint64_t total = 0;
  std::uint64_t imported = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool operator==(const FolderWatchFinished&) const = default;
};
// Drives away (shown while nothing of a sync is): the first one's path, how many there
// are and the sounds on them.
struct FolderWatchDrivesOffline {
  std::string first{};
  std::uint64_t drives = 0;
  std::uint64_t sounds = 0;
  bool operator==(const FolderWatchDrivesOffline&) const = default;
};
using FolderWatchTransportStatus = std::variant<std::monostate, FolderWatchSyncing, FolderWatchRetryWaiting,
                                                FolderWatchFinished, FolderWatchDrivesOffline>;

// The status line's text of a record (empty for none).
std::string folder_watch_transport_text(const FolderWatchTransportStatus& status);

}  // namespace quillmar::app
