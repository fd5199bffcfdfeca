// The mount-table watch: poll(2) on a mountinfo file, whose POLLPRI the kernel raises
// once per change of the namespace's mounts (a poll itself takes the mark back), and an
// eventfd that the injected table's changes write to.
#include "platform/mount_table_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/base/system_errors.h"
#include "platform/volumes.h"

namespace quillmar::platform {
namespace {

void signal_eventfd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

void drain_eventfd(int fd) {
  std::uint64_t count = 0;
  [[maybe_unused]] const auto read = ::read(fd, &count, sizeof count);
}

class MountInfoWatch final : public MountTableWatch {
 public:
  MountInfoWatch(int mountinfo_fd, int stop_fd, int injected_fd, std::function<void()> on_change)
      : mountinfo_fd_(mountinfo_fd), stop_fd_(stop_fd), injected_fd_(injected_fd), on_change_(std::move(on_change)) {
    subscription_.emplace([fd = injected_fd_] { signal_eventfd(fd); });
    thread_ = std::thread([this] { loop(); });
  }

  ~MountInfoWatch() override {
    // No injected change may write to the eventfd once it is closed.
    subscription_.reset();
    signal_eventfd(stop_fd_);
    thread_.join();
    ::close(mountinfo_fd_);
    ::close(stop_fd_);
    ::close(injected_fd_);
  }

 private:
  void loop() {
    // POLLPRI is asked for; POLLERR comes with it whether asked or not. POLLIN is always
    // set on a mountinfo file, so asking for it would wake the loop at once, every time.
    pollfd fds[3] = {{mountinfo_fd_, POLLPRI, 0}, {stop_fd_, POLLIN, 0}, {injected_fd_, POLLIN, 0}};
    while (true) {
      const int ready = ::poll(fds, 3, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;  // nothing more can be told; the watcher's other checks go on
      }
      if (fds[1].revents != 0) return;
      bool changed = false;
      if ((fds[0].revents & (POLLPRI | POLLERR)) != 0) changed = true;
      if ((fds[0].revents & POLLNVAL) != 0) return;
      if ((fds[2].revents & POLLIN) != 0) {
        drain_eventfd(injected_fd_);
        changed = true;
      }
      if (changed) on_change_();
    }
  }

  int mountinfo_fd_;
  int stop_fd_;
  int injected_fd_;
  std::function<void()> on_change_;
  std::optional<VolumeTableSubscription> subscription_;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<MountTableWatch>> make_mount_table_watch_of(const std::filesystem::path& mountinfo,
                                                                   std::function<void()> on_change) {
  const int fd = ::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(std::string("failed to watch the mount table: ") + system_errors::errno_text(errno));
  const int stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int injected_fd = stop_fd < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd < 0 || injected_fd < 0) {
    const int code = errno;
    ::close(fd);
    if (stop_fd >= 0) ::close(stop_fd);
    return err(std::string("failed to watch the mount table: ") + system_errors::errno_text(code));
  }
  return std::unique_ptr<MountTableWatch>(
      std::make_unique<MountInfoWatch>(fd, stop_fd, injected_fd, std::move(on_change)));
}

Result<std::unique_ptr<MountTableWatch>> make_mount_table_watch(std::function<void()> on_change) {
  return make_mount_table_watch_of("/proc/self/mountinfo", std::move(on_change));
}

}  // namespace quillmar::platform
