#include "core/db/library_opening_turn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

// How often a waiting turn looks again: the holder's schema step takes tens of
// milliseconds on a new library.
constexpr std::chrono::milliseconds kLookAgain{10};

// The lock files this thread holds: a second flock of the same file through another
// descriptor would wait for the thread itself.
thread_local std::vector<fs::path> t_held;

fs::path lock_file_for(const fs::path& library) {
  fs::path folder = library.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  fs::path real = fs::weakly_canonical(folder, ec);
  return (ec ? folder : real) / LIBRARY_OPENING_LOCK_NAME;
}

// Takes the lock if it is free; errno says why not.
bool take(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

LibraryOpeningTurn::LibraryOpeningTurn(const fs::path& library, std::chrono::milliseconds patience,
                                       const std::function<void()>& waiting) {
  const fs::path lock = lock_file_for(library);
  if (std::find(t_held.begin(), t_held.end(), lock) != t_held.end()) return;
  UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    // A folder that takes no file takes no library either: that road says why.
    if (errno != ENOENT && errno != EACCES && errno != EPERM && errno != EROFS) {
      log::write_stderr(fmt::format("[Quillmar][db] no opening turn at {}: {}",
                                    utf8::to_valid(lock.native(), utf8::Invalid::replace_byte),
                                    system_errors::errno_text(errno)));
    }
    return;
  }
  if (!take(fd.get())) {
    if (errno != EWOULDBLOCK) return;
    waited_ = true;
    if (waiting) waiting();
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!take(fd.get())) {
      if (errno != EWOULDBLOCK) return;
      if (std::chrono::steady_clock::now() >= until) {
        log::write_stderr(fmt::format("[Quillmar][db] another process held the opening turn at {} for {} ms; going on",
                                      utf8::to_valid(lock.native(), utf8::Invalid::replace_byte), patience.count()));
        return;
      }
      std::this_thread::sleep_for(kLookAgain);
    }
  }
  fd_ = std::move(fd);
  lock_ = lock;
  t_held.push_back(lock_);
}

LibraryOpeningTurn::~LibraryOpeningTurn() {
  if (!fd_.valid()) return;
  if (auto at = std::find(t_held.begin(), t_held.end(), lock_); at != t_held.end()) t_held.erase(at);
  // Closing the descriptor lets the lock go.
  fd_.reset();
}

}  // namespace quillmar::db
