#include "core/db/early_writeback.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/sqlite/sqlite.h"

namespace quillmar::db {
namespace {

// Often enough that the writes keep pace with the migration, rarely enough to cost
// nothing: each call only hands the system the pages changed since the last one.
constexpr auto kInterval = std::chrono::milliseconds(200);

// The descriptor SQLite holds on `path`, found by comparing the open descriptors' files
// with it. The file is never opened here: closing a descriptor of our own would drop
// the locks SQLite holds on it.
std::optional<int> open_descriptor_of(const char* path) {
#ifdef __linux__
  struct stat wanted {};
  if (path == nullptr || *path == '\0' || ::stat(path, &wanted) != 0) return std::nullopt;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    struct stat seen {};
    if (::fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode)) continue;
    if (seen.st_dev == wanted.st_dev && seen.st_ino == wanted.st_ino) return fd;
  }
#else
  (void)path;
#endif
  return std::nullopt;
}

}  // namespace

EarlyWriteback::EarlyWriteback(const Connection& conn) {
  const auto fd = open_descriptor_of(sqlite3_db_filename(conn.get(), "main"));
  if (!fd) return;
  thread_ = std::thread([this, fd = *fd] { run(fd); });
}

EarlyWriteback::~EarlyWriteback() { stop(); }

void EarlyWriteback::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void EarlyWriteback::run(int fd) {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
    lock.unlock();
#ifdef __linux__
    // Only starts the writes; a failure shows up again at the COMMIT's own sync.
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
    lock.lock();
  }
}

}  // namespace quillmar::db
