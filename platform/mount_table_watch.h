#pragma once
// Notice of a change of the mount table: a drive plugged in or pulled out, a share
// mounted or gone. The kernel marks /proc/self/mountinfo with POLLERR | POLLPRI after
// every mount and unmount of the process's mount namespace; a change of the injected
// table (volumes.h) counts as one too, so tests and test builds drive it without
// mounting. What changed is read from the table itself (current_mount_table()).
#include <filesystem>
#include <functional>
#include <memory>

#include "core/base/result.h"

namespace quillmar::platform {

// Held while changes are wanted; released, its thread ends (after a callback in
// progress) and no callback comes any more.
class MountTableWatch {
 public:
  virtual ~MountTableWatch() = default;
};

// `on_change` runs on the watch's own thread, once for each change noticed (changes close
// together may come as one); it must not block.
using MountTableWatchFactory =
    std::function<Result<std::unique_ptr<MountTableWatch>>(std::function<void()> on_change)>;

// Watches /proc/self/mountinfo and the injected table. "failed to watch the mount table:
// ..." when the file cannot be opened.
Result<std::unique_ptr<MountTableWatch>> make_mount_table_watch(std::function<void()> on_change);

// The same over another mountinfo file (another process's, /proc/PID/mountinfo).
Result<std::unique_ptr<MountTableWatch>> make_mount_table_watch_of(const std::filesystem::path& mountinfo,
                                                                   std::function<void()> on_change);

}  // namespace quillmar::platform
