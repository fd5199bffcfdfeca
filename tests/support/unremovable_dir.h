#pragma once
// A folder whose entries can be neither moved nor deleted while the guard lives: read-only
// for an ordinary user and, for root (which ignores permissions), also immutable when the
// file system and the process's privileges allow it. Undone on destruction, so the
// temporary home can be removed.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <utility>

namespace quillmar::testing {

class UnremovableDir {
 public:
  explicit UnremovableDir(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                           std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove, ec);
    locked_ = !ec && (::geteuid() != 0 || set_immutable(true));
  }
  ~UnremovableDir() {
    if (immutable_) set_immutable(false);
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
  }
  UnremovableDir(const UnremovableDir&) = delete;
  UnremovableDir& operator=(const UnremovableDir&) = delete;

  // False when this environment cannot lock a folder (the test should skip).
  bool locked() const { return locked_; }

 private:
  bool set_immutable(bool on) {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    if (done) immutable_ = on;
    return done;
  }

  std::filesystem::path dir_;
  bool locked_ = false;
  bool immutable_ = false;
};

}  // namespace quillmar::testing
