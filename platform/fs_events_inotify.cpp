// The inotify event stream: one kernel watch per folder, new folders watched as they
// appear, rename halves paired by cookie, queue overflow reported as a rescan.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/system_errors.h"
#include "platform/fs_events.h"

namespace quillmar::platform {
namespace fs = std::filesystem;

namespace {

// How long the old half of a rename waits for its new half before it counts as a move out.
constexpr int kRenameHalfWaitMs = 50;


constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                     IN_DONT_FOLLOW | IN_EXCL_UNLINK;

using system_errors::errno_text;

std::string watch_limit_text() {
  const auto limit = inotify_max_user_watches();
  return std::string(WATCH_LIMIT_ERROR_PREFIX) + " (fs.inotify.max_user_watches = " +
         (limit ? std::to_string(*limit) : std::string("?")) +
         "): changes here are found only by rescans; raise the limit to watch this folder";
}

// Whether `path` is `base` or lies below it, by whole components.
bool same_or_below(const fs::path& path, const fs::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// An entry of a folder listing: its path and whether it is a real folder (not a link).
struct Entry {
  fs::path path;
  bool is_dir = false;
};

std::vector<Entry> list_folder(const fs::path& folder) {
  std::vector<Entry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    Entry item{folder / std::string(name), false};
    if (entry->d_type == DT_DIR) {
      item.is_dir = true;
    } else if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      item.is_dir = ::lstat(item.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  return entries;
}

class InotifyStream final : public FsEventStream {
 public:
  InotifyStream(int fd, int wake_fd, FsEventCallback callback)
      : fd_(fd), wake_fd_(wake_fd), callback_(std::move(callback)) {
    thread_ = std::thread([this] { deliver_loop(); });
  }

  ~InotifyStream() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
    thread_.join();
    ::close(fd_);
    ::close(wake_fd_);
  }

  Result<void> watch_recursive(const fs::path& root) override {
    std::lock_guard lock(mutex_);
    std::vector<int> added;
    const int root_wd = ::inotify_add_watch(fd_, root.c_str(), kWatchMask);
    if (root_wd < 0) {
      const int code = errno;
      return err(code == ENOSPC ? watch_limit_text() : errno_text(code));
    }
    if (!wd_paths_.contains(root_wd)) added.push_back(root_wd);
    remember_locked(root_wd, root);
    root_wds_.insert(root_wd);
    std::vector<fs::path> created;  // unused for an initial watch
    if (auto failed = watch_below_locked(root, added, created, false)) {
      for (int wd : added) forget_locked(wd, true);
      return err(*failed);
    }
    return ok();
  }

  std::size_t watch_count() const override {
    std::lock_guard lock(mutex_);
    return wd_paths_.size();
  }

 private:
  // Watches every folder below `folder`. With `report`, every entry found is added to
  // `found` (the contents of a folder that just appeared). The watch limit stops the walk
  // with its text; folders that cannot be read are left out.
  std::optional<std::string> watch_below_locked(const fs::path& folder, std::vector<int>& added,
                                                std::vector<fs::path>& found, bool report) {
    std::vector<fs::path> stack{folder};
    while (!stack.empty()) {
      const fs::path current = std::move(stack.back());
      stack.pop_back();
      for (auto& entry : list_folder(current)) {
        if (report) found.push_back(entry.path);
        if (!entry.is_dir) continue;
        const int wd = ::inotify_add_watch(fd_, entry.path.c_str(), kWatchMask);
        if (wd < 0) {
          if (errno == ENOSPC) return watch_limit_text();
          continue;
        }
        if (!wd_paths_.contains(wd)) added.push_back(wd);
        remember_locked(wd, entry.path);
        stack.push_back(std::move(entry.path));
      }
    }
    return std::nullopt;
  }

  void remember_locked(int wd, const fs::path& path) {
    if (auto old = wd_paths_.find(wd); old != wd_paths_.end()) path_wds_.erase(old->second);
    wd_paths_[wd] = path;
    path_wds_[path] = wd;
  }

  void forget_locked(int wd, bool remove_from_kernel) {
    auto found = wd_paths_.find(wd);
    if (found == wd_paths_.end()) return;
    if (remove_from_kernel) {
      ignoring_.insert(wd);
      ::inotify_rm_watch(fd_, wd);
    }
    path_wds_.erase(found->second);
    wd_paths_.erase(found);
    root_wds_.erase(wd);
  }

  // The watches of `folder` and everything below it.
  std::vector<int> watches_below_locked(const fs::path& folder) const {
    std::vector<int> wds;
    for (auto it = path_wds_.lower_bound(folder); it != path_wds_.end() && same_or_below(it->first, folder); ++it) {
      wds.push_back(it->second);
    }
    return wds;
  }

  void move_subtree_locked(const fs::path& from, const fs::path& to) {
    std::vector<std::pair<int, fs::path>> moved;
    for (int wd : watches_below_locked(from)) {
      const fs::path& old_path = wd_paths_[wd];
      moved.emplace_back(wd, to / old_path.lexically_relative(from));
    }
    for (auto& [wd, path] : moved) {
      // lexically_relative of the folder itself is ".", which must not stay in the path.
      remember_locked(wd, path.filename() == "." ? path.parent_path() : path);
    }
  }

  // A folder appeared: watch it and what lies below, and report its contents.
  void folder_appeared_locked(const fs::path& folder, std::vector<std::expected<FsEvent, std::string>>& out) {
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC) {
        out.emplace_back(std::unexpected(watch_limit_text()));
        out.emplace_back(FsEvent{FsEventKind::Other, {folder}, true});
      }
      return;  // gone again, or unreadable: nothing to report below it
    }
    remember_locked(wd, folder);
    std::vector<int> added;
    std::vector<fs::path> found;
    if (auto failed = watch_below_locked(folder, added, found, true)) {
      out.emplace_back(std::unexpected(*failed));
      out.emplace_back(FsEvent{FsEventKind::Other, {folder}, true});
    }
    for (auto& path : found) out.emplace_back(FsEvent{FsEventKind::Create, {std::move(path)}, false});
  }

  struct PendingMove {
    std::uint32_t cookie = 0;
    fs::path path;
    bool is_dir = false;
  };

  // A rename out of the watched folders: the old name only.
  void flush_move_locked(std::optional<PendingMove>& pending, std::vector<std::expected<FsEvent, std::string>>& out) {
    if (!pending) return;
    if (pending->is_dir) {
      for (int wd : watches_below_locked(pending->path)) forget_locked(wd, true);
    }
    out.emplace_back(FsEvent{FsEventKind::Rename, {pending->path}, false});
    pending.reset();
  }

  void translate_locked(const inotify_event& event, std::optional<PendingMove>& pending,
                        std::vector<std::expected<FsEvent, std::string>>& out) {
    if (event.mask & IN_Q_OVERFLOW) {
      flush_move_locked(pending, out);
      out.emplace_back(FsEvent{FsEventKind::Other, {}, true});
      return;
    }
    const auto watched = wd_paths_.find(event.wd);
    if (event.mask & IN_IGNORED) {
      const bool ours = ignoring_.erase(event.wd) > 0;
      if (watched != wd_paths_.end()) {
        const bool root = root_wds_.contains(event.wd);
        const fs::path path = watched->second;
        forget_locked(event.wd, false);
        if (root && !ours) out.emplace_back(FsEvent{FsEventKind::Unmount, {path}, false});
      }
      return;
    }
    if (watched == wd_paths_.end()) return;
    const fs::path folder = watched->second;
    if (event.mask & IN_UNMOUNT) {
      out.emplace_back(FsEvent{FsEventKind::Unmount, {folder}, false});
      return;
    }
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      // The parent's listing reports a folder below a root; only a root's own loss counts.
      if (root_wds_.contains(event.wd)) out.emplace_back(FsEvent{FsEventKind::Unmount, {folder}, false});
      return;
    }
    if (event.len == 0) return;
    const fs::path path = folder / std::string(event.name);
    const bool is_dir = (event.mask & IN_ISDIR) != 0;

    if (event.mask & IN_MOVED_FROM) {
      flush_move_locked(pending, out);
      pending = PendingMove{event.cookie, path, is_dir};
      return;
    }
    if (event.mask & IN_MOVED_TO) {
      if (pending && pending->cookie == event.cookie) {
        if (is_dir) move_subtree_locked(pending->path, path);
        out.emplace_back(FsEvent{FsEventKind::Rename, {pending->path, path}, false});
        pending.reset();
        return;
      }
      flush_move_locked(pending, out);
      out.emplace_back(FsEvent{FsEventKind::Rename, {path}, false});
      if (is_dir) folder_appeared_locked(path, out);
      return;
    }
    flush_move_locked(pending, out);
    if (event.mask & IN_CREATE) {
      out.emplace_back(FsEvent{FsEventKind::Create, {path}, false});
      if (is_dir) folder_appeared_locked(path, out);
    } else if (event.mask & IN_DELETE) {
      out.emplace_back(FsEvent{FsEventKind::Remove, {path}, false});
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      out.emplace_back(FsEvent{FsEventKind::Modify, {path}, false});
    }
  }

  void deliver_loop() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    // A rename's old half at the end of one read waits a moment for its new half: the kernel
    // queues the two one after the other, and a busy machine can read between them.
    std::optional<PendingMove> pending;
    while (true) {
      const int ready = ::poll(fds, 2, pending ? kRenameHalfWaitMs : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        callback_(std::unexpected("inotify poll failed: " + errno_text(errno)));
        return;
      }
      if (ready > 0 && fds[1].revents != 0) return;
      std::vector<std::expected<FsEvent, std::string>> out;
      if (ready == 0) {
        // No new half came: the file or folder moved out of the watched folders.
        std::lock_guard lock(mutex_);
        flush_move_locked(pending, out);
      } else {
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length <= 0) {
          if (length < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          callback_(std::unexpected("inotify read failed: " + errno_text(errno)));
          return;
        }
        std::lock_guard lock(mutex_);
        for (ssize_t offset = 0; offset < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
          translate_locked(*event, pending, out);
          offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      for (const auto& event : out) callback_(event);
    }
  }

  int fd_;
  int wake_fd_;
  FsEventCallback callback_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::unordered_map<int, fs::path> wd_paths_;
  std::map<fs::path, int> path_wds_;
  std::set<int> root_wds_;
  std::set<int> ignoring_;  // watches we removed ourselves: their IN_IGNORED is no loss
};

}  // namespace

std::optional<std::size_t> inotify_max_user_watches() {
  std::ifstream in("/proc/sys/fs/inotify/max_user_watches");
  std::size_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

Result<std::unique_ptr<FsEventStream>> make_inotify_event_stream(FsEventCallback callback) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return err("failed to start inotify: " + errno_text(errno));
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) {
    const int code = errno;
    ::close(fd);
    return err("failed to start inotify: " + errno_text(code));
  }
  return std::unique_ptr<FsEventStream>(std::make_unique<InotifyStream>(fd, wake_fd, std::move(callback)));
}

}  // namespace quillmar::platform
