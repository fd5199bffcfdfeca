/*
 * Copies the files of a library bundle between folders in two stages, so that a target name is
 * only given to a finished copy. Sources are listed first, each is copied to a flushed temporary
 * file, and the temporary is then renamed over its target. Between the stages the list of
 * temporaries is the caller's record: it drives the cleanup after a failure and tells the
 * stale-file removal which names to spare. The same file name rules decide whether a bundle
 * already exists, and discovery picks one database when a sync folder holds several.
 */
#include "core/lifecycle/sync_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/leftover_files.h"
#include "core/base/system_errors.h"
#include "core/db/files.h"
#include "core/waveform_cache/waveform_cache.h"
#include "core/lifecycle/sync_sidecar.h"

namespace quillmar::db {

namespace fs = std::filesystem;

namespace {

// Each copy allocates this once and reuses it for every read, so memory use does not grow with the
// file.
constexpr std::size_t kCopyBufferBytes = 8 * 1024 * 1024;

// Guards the seam below, which a test may replace while a copy runs on another thread.
std::mutex& copy_seam_mutex() {
  static std::mutex mutex;
  return mutex;
}
detail::SyncCopyWriteSeam& copy_seam() {
  static detail::SyncCopyWriteSeam seam;
  return seam;
}

// The seam runs with the mutex held, so it must not call set_sync_copy_write_seam itself: the
// mutex is not recursive and the call would deadlock.
std::optional<std::string> copy_seam_error(uint64_t bytes) {
  std::lock_guard lock(copy_seam_mutex());
  if (!copy_seam()) return std::nullopt;
  return copy_seam()(bytes);
}

// The name is joined to the target folder, so anything that could lead out of it is refused:
// "a/b.db" and ".." fail, "a.db" passes.
bool valid_bundle_file_name(std::string_view name) {
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

// The copy loop after the temporary file exists; the caller removes it on failure.
Result<void> copy_file_contents(int source_fd, int target_fd) {
  std::vector<char> buffer(kCopyBufferBytes, 0);
  for (;;) {
    const ssize_t got = ::read(source_fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return err(fmt::format("failed to read source file: {}", sync_system_error_text(errno)));
    }
    // A read of 0 bytes is the end of the file. The flush comes before success is reported,
    // because the caller may rename the copy over the target right after.
    if (got == 0) {
      if (::fsync(target_fd) != 0) return err(fmt::format("failed to sync target file: {}", sync_system_error_text(errno)));
      return ok();
    }
    // Asked once per filled buffer, not once per write call, and before any byte of that buffer is
    // written.
    if (auto injected = copy_seam_error(static_cast<uint64_t>(got))) {
      return err(fmt::format("failed to write target file: {}", *injected));
    }
    // write may take fewer bytes than offered. With 8388608 bytes read and 4096 taken, the next
    // call starts at offset 4096 and offers 8384512.
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(target_fd, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return err(fmt::format("failed to write target file: {}", sync_system_error_text(errno)));
      }
      written += static_cast<std::size_t>(put);
    }
  }
}

}  // namespace

std::string sync_system_error_text(int error) { return system_errors::errno_text(error); }

// A link to a regular file has the status of a link and gives false, and so does a missing entry
// or one that cannot be inspected.
bool is_regular_sync_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() == fs::file_type::regular;
}

std::set<std::string> expected_sync_bundle_file_names(std::string_view name) {
  return {
      fmt::format("{}.db", name),
      fmt::format("{}.db-{}", name, "wal"),
      fmt::format("{}.db-{}", name, "shm"),
      fmt::format("{}{}", name, WAVEFORM_CACHE_SUFFIX),
      fmt::format("{}{}-{}", name, WAVEFORM_CACHE_SUFFIX, "wal"),
      fmt::format("{}{}-{}", name, WAVEFORM_CACHE_SUFFIX, "shm"),
  };
}

std::vector<SyncBundleSource> sync_bundle_sources_for_name(const fs::path& database_path, std::string_view name) {
  auto clean = sanitize_database_name(name);
  // The sanitized name is used only for the names inside the bundle; the sources are still found
  // from database_path.
  const std::string n = clean ? *clean : std::string(DEFAULT_DATABASE_NAME);
  const fs::path cache = waveform_cache::waveform_cache_path_for_database(database_path);
  // Database first, then its wal and shm, then the cache in the same pattern. This differs from
  // the sorted set above, where "-shm" comes before "-wal".
  const std::pair<std::string, fs::path> candidates[] = {
      {fmt::format("{}.db", n), database_path},
      {fmt::format("{}.db-{}", n, "wal"), database_sidecar_path(database_path, "wal")},
      {fmt::format("{}.db-{}", n, "shm"), database_sidecar_path(database_path, "shm")},
      {fmt::format("{}{}", n, WAVEFORM_CACHE_SUFFIX), cache},
      {fmt::format("{}{}-{}", n, WAVEFORM_CACHE_SUFFIX, "wal"), fs::path(cache.native() + "-wal")},
      {fmt::format("{}{}-{}", n, WAVEFORM_CACHE_SUFFIX, "shm"), fs::path(cache.native() + "-shm")},
  };
  std::vector<SyncBundleSource> sources;
  sources.reserve(6);
  for (const auto& [file_name, source] : candidates) {
    if (is_regular_sync_file(source)) sources.push_back({file_name, source});
  }
  return sources;
}

// One leftover companion is enough: a folder holding only "songs.db-wal" still counts as having
// the bundle "songs".
bool sync_bundle_name_exists(const fs::path& directory, std::string_view name) {
  for (const std::string& file_name : expected_sync_bundle_file_names(name)) {
    if (database_entry_exists(directory / file_name)) return true;
  }
  return false;
}

std::string sync_bundle_temp_file_name(std::string_view file_name, std::string_view label) {
  return leftover_files::private_file_name(file_name, label);
}

// The steps run from checks to side effects: the name and the source are verified, the source is
// opened, and only then is the temporary file created. A failure up to that point therefore leaves
// nothing to remove.
Result<SyncBundleTemp> copy_sync_bundle_file(const fs::path& source, const fs::path& target_directory,
                                             std::string_view file_name, std::string_view label) {
  if (!valid_bundle_file_name(file_name)) return err("同步文件名无效。");
  std::error_code ec;
  const auto status = fs::symlink_status(source, ec);
  if (ec) return err(fmt::format("failed to inspect sync source file: {}", system_errors::error_text(ec)));
  if (status.type() != fs::file_type::regular) return err(fmt::format("同步源文件不是普通文件：{}", file_name));

  const fs::path temp_path = target_directory / sync_bundle_temp_file_name(file_name, label);
  // Taken before the copy as a fallback for the size reported at the end; it is 0 when the source
  // cannot be measured.
  const uint64_t total = [&] {
    const auto size = fs::file_size(source, ec);
    return ec ? uint64_t{0} : static_cast<uint64_t>(size);
  }();

  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err(fmt::format("failed to open source file: {}", sync_system_error_text(errno)));
  UniqueFd out(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.valid()) return err(fmt::format("failed to create target file: {}", sync_system_error_text(errno)));

  auto copied = [&]() -> Result<void> {
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) {
      return err(fmt::format("failed to read source file metadata: {}", sync_system_error_text(errno)));
    }
    (void)::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return copy_file_contents(in.get(), out.get());
  }();
  if (copied) {
    // Some file systems report a failed write only at close, so the copy counts as good only after
    // the close succeeds too.
    if (const int closed = out.close(); closed != 0) {
      copied = err(fmt::format("failed to write target file: {}", sync_system_error_text(closed)));
    }
  }
  // The descriptor is released before the removal. The copy's own error is returned, and a failed
  // removal does not replace it.
  if (!copied) {
    out.reset();
    fs::remove(temp_path, ec);
    return err(copied.error());
  }
  const auto size = fs::file_size(temp_path, ec);
  return SyncBundleTemp{.file_name = std::string(file_name), .temp_path = temp_path,
                        .size = ec ? total : static_cast<uint64_t>(size)};
}

// A plain rename replaces an existing file in one step, so that is tried first; removing the
// target is only the fallback.
Result<void> replace_sync_file(const fs::path& temp_path, const fs::path& target) {
  std::error_code ec;
  fs::rename(temp_path, target, ec);
  if (!ec) return ok();
  // A rename over an existing file fails on some drives (and for a folder in the way).
  if (ec == std::errc::file_exists || ec == std::errc::is_a_directory || ec == std::errc::directory_not_empty) {
    // fs::remove takes a file or an empty folder but refuses a folder with entries, so such a
    // folder stays in place and the call ends with an error here.
    std::error_code removed;
    fs::remove(target, removed);
    if (removed) return err(fmt::format("failed to replace synced file: {}", system_errors::error_text(removed)));
    fs::rename(temp_path, target, ec);
    if (!ec) return ok();
  }
  return err(fmt::format("failed to finalize synced file: {}", system_errors::error_text(ec)));
}

void cleanup_sync_bundle_temps(const std::vector<SyncBundleTemp>& temps) {
  for (const auto& temp : temps) {
    std::error_code ec;
    fs::remove(temp.temp_path, ec);
  }
}

// Matters when the new bundle has fewer files than the old one. If keep holds only "songs.db", an
// old "songs.db-wal" is deleted; otherwise SQLite could find a log beside a database it does not
// belong to.
void remove_stale_sync_bundle_files(const fs::path& directory, std::string_view name,
                                    const std::vector<SyncBundleTemp>& keep) {
  for (const std::string& file_name : expected_sync_bundle_file_names(name)) {
    if (find_sync_bundle_temp(keep, file_name)) continue;
    std::error_code ec;
    fs::remove(directory / file_name, ec);
  }
}

// The pointer refers into temps and is valid only while that vector is alive and unchanged.
const SyncBundleTemp* find_sync_bundle_temp(const std::vector<SyncBundleTemp>& temps, std::string_view file_name) {
  auto it = std::find_if(temps.begin(), temps.end(), [&](const SyncBundleTemp& t) { return t.file_name == file_name; });
  return it == temps.end() ? nullptr : &*it;
}

// Only a folder that cannot be opened is an error of the listing; a read error midway ends the
// loop, and the choice is made among the candidates found so far.
Result<fs::path> discover_sync_database_path(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("failed to read sync folder: {}", system_errors::error_text(ec)));
  std::vector<fs::path> candidates;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_database_file_path(it->path())) candidates.push_back(it->path());
  }
  if (candidates.empty()) return err("同步文件夹里没有可用的数据库文件。");
  if (candidates.size() == 1) return candidates.front();

  // A sidecar that is missing, unreadable or names a file not among the candidates decides
  // nothing, and the modification times are used instead.
  if (auto sidecar = read_sync_sidecar(folder); sidecar && *sidecar) {
    for (const auto& candidate : candidates) {
      if (candidate.filename().native() == (*sidecar)->payload_file) return candidate;
    }
  }
  struct Dated {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Dated> dated;
  for (auto& candidate : candidates) {
    std::error_code time_ec;
    const auto modified = fs::last_write_time(candidate, time_ec);
    // The time is read before the path is moved out of candidates, which is not used again
    // afterwards.
    dated.push_back({std::move(candidate), time_ec ? std::nullopt : std::optional(modified)});
  }
  // Files with a known time come before those without, newer before older, and equal cases go by
  // file name. With a.db from Monday, b.db from Tuesday and c.db without a time, the order is b,
  // a, c.
  std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
    if (a.modified.has_value() != b.modified.has_value()) return a.modified.has_value();
    if (a.modified && *a.modified != *b.modified) return *a.modified > *b.modified;
    return a.path.filename().native() < b.path.filename().native();
  });
  log::write_stderr(fmt::format("[Quillmar][db] sync folder has multiple databases; using newest path={}",
                           database_path_text(dated.front().path)));
  return dated.front().path;
}

namespace detail {
// Passing an empty function switches the seam off again.
void set_sync_copy_write_seam(SyncCopyWriteSeam seam) {
  std::lock_guard lock(copy_seam_mutex());
  copy_seam() = std::move(seam);
}
}  // namespace detail

}  // namespace quillmar::db
