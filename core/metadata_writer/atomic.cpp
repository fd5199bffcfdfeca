#include "core/metadata_writer/atomic.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/text.h"
#include "core/base/leftover_files.h"
#include "core/base/log.h"
#include "core/base/utf8.h"

namespace quillmar::metadata_writer::atomic {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t NAME_MAX_BYTES = 255;
// Fresh names tried when one is taken (only another writer of the same nanosecond).
constexpr int NAME_ATTEMPTS = 16;

using text::errno_text;

// A link as target is replaced through the file it points to, so the link survives.
fs::path resolve_target(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
  fs::path real = fs::canonical(target, ec);
  return ec ? target : real;
}

fs::path folder_of(const fs::path& target) {
  fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool has_nul(const fs::path& path) { return path.native().find('\0') != std::string::npos; }

void log_folder_sync_failure(const std::string& error) {
  log::write_stderr(fmt::format("[Quillmar][metadata-write] folder sync after replace failed: {}", error));
}

SourceStamp stamp_from(const struct stat& st) {
  return SourceStamp{.device = static_cast<std::uint64_t>(st.st_dev),
                     .inode = static_cast<std::uint64_t>(st.st_ino),
                     .size = static_cast<std::int64_t>(st.st_size),
                     .mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                                 static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// Unnamed files are named later through /proc/self/fd; without /proc they cannot be.
bool can_name_unnamed_files() { return ::access("/proc/self/fd", X_OK) == 0; }

// The new content on its way to the target's name. Unnamed (O_TMPFILE) while it is being
// written, so a killed write leaves nothing; named only for the rename. Whatever did not
// reach the target is removed when the object goes.
class TemporaryFile {
 public:
  static Result<TemporaryFile> create(const fs::path& target, bool unnamed) {
    if (unnamed && can_name_unnamed_files()) {
      UniqueFd fd(::open(folder_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (fd.valid()) return TemporaryFile(target, std::move(fd), fs::path());
      // No unnamed files on this file system (or kernel): a named one does the same job.
    }
    int error = 0;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
      fs::path name = temporary_output_path(target);
      UniqueFd fd(::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.valid()) return TemporaryFile(target, std::move(fd), std::move(name));
      error = errno;
      if (error != EEXIST) break;
    }
    return err("failed to create tmp file: " + errno_text(error));
  }

  TemporaryFile(TemporaryFile&& other) noexcept
      : target_(std::move(other.target_)), fd_(std::move(other.fd_)), name_(std::exchange(other.name_, {})) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  int fd() const { return fd_.get(); }

  // The hidden name beside the target, linked now for an unnamed file.
  Result<fs::path> name() {
    if (!name_.empty()) return name_;
    const std::string self = fmt::format("/proc/self/fd/{}", fd_.get());
    int error = 0;
    for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
      fs::path name = temporary_output_path(target_);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        name_ = std::move(name);
        return name_;
      }
      error = errno;
      if (error != EEXIST) break;
    }
    return err("failed to name temporary file: " + errno_text(error));
  }

  // The named file has become the target: nothing is left to remove.
  void replaced() { name_.clear(); }

 private:
  TemporaryFile(fs::path target, UniqueFd fd, fs::path name)
      : target_(std::move(target)), fd_(std::move(fd)), name_(std::move(name)) {}

  fs::path target_;
  UniqueFd fd_;
  fs::path name_;  // empty while unnamed, and once replaced
};

// Whether the file at `real` is still the one the write read.
Result<void> check_unchanged(const fs::path& real, const SourceStamp& read) {
  auto now = stamp_of(real);
  if (!now || *now != read) return err(std::string(FILE_CHANGED_DURING_WRITE));
  return ok();
}

// Gives the complete temporary file the original's identity, syncs it, names it and
// renames it over the original, unless the original changed since it was read.
Result<void> replace_with(const fs::path& real, const SourceStamp& read, TemporaryFile& temp, const ReplaceOps& ops) {
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    if (auto kept = ops.copy_attributes(real, temp.fd()); !kept) return kept;
  }
  if (auto synced = ops.sync_file(temp.fd()); !synced) return err("failed to sync temporary file: " + synced.error());
  auto name = temp.name();
  if (!name) return err(name.error());
  if (ops.before_replace) ops.before_replace(*name);
  if (auto same = check_unchanged(real, read); !same) return same;
  if (auto renamed = ops.rename(*name, real); !renamed) return err("failed to replace target file: " + renamed.error());
  temp.replaced();
  // The new file is in place; a failed folder sync only weakens durability across a crash.
  if (auto synced = ops.sync_folder(folder_of(real)); !synced) log_folder_sync_failure(synced.error());
  return ok();
}

Result<void> reflink_into(const fs::path& source, int clone) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err(errno_text(errno));
  if (::ioctl(clone, FICLONE, in.get()) != 0) return err(errno_text(errno));
  return ok();
}

}  // namespace

Result<SourceStamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err("failed to read file: " + errno_text(errno));
  return stamp_from(st);
}

Result<SourceStamp> stamp_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err("failed to read file: " + errno_text(errno));
  return stamp_from(st);
}

Result<void> reflink_clone(const fs::path& source, const fs::path& clone) {
  UniqueFd out(::open(clone.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return err(errno_text(errno));
  return reflink_into(source, out.get());
}

ReplaceOps system_replace_ops() {
  ReplaceOps ops;
  ops.copy_attributes = [](const fs::path& original, int temp) -> Result<void> {
    struct stat st {};
    if (::stat(original.c_str(), &st) != 0) return err("failed to read file mode: " + errno_text(errno));
    // Owner first: a change of owner may clear set-id bits, which the mode then restores.
    // Only root (or a member of the group) may do it; otherwise the new owner is the writer.
    (void)::fchown(temp, st.st_uid, st.st_gid);
    if (::fchmod(temp, st.st_mode & 07777) != 0) return err("failed to keep file mode: " + errno_text(errno));
    // Extended attributes (user tags, ACLs) where the file system and our rights allow.
    ssize_t list_len = ::listxattr(original.c_str(), nullptr, 0);
    if (list_len > 0) {
      std::vector<char> names(static_cast<std::size_t>(list_len));
      list_len = ::listxattr(original.c_str(), names.data(), names.size());
      for (ssize_t at = 0; list_len > 0 && at < list_len;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        ssize_t value_len = ::getxattr(original.c_str(), name, nullptr, 0);
        if (value_len < 0) continue;
        std::vector<char> value(static_cast<std::size_t>(value_len));
        value_len = ::getxattr(original.c_str(), name, value.data(), value.size());
        if (value_len < 0) continue;
        (void)::fsetxattr(temp, name, value.data(), static_cast<std::size_t>(value_len), 0);
      }
    }
    return ok();
  };
  ops.sync_file = [](int file) -> Result<void> {
    if (::fsync(file) != 0) return err(errno_text(errno));
    return ok();
  };
  ops.rename = [](const fs::path& from, const fs::path& to) -> Result<void> {
    if (::rename(from.c_str(), to.c_str()) != 0) return err(errno_text(errno));
    return ok();
  };
  ops.sync_folder = [](const fs::path& folder) -> Result<void> {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return err(errno_text(errno));
    if (::fsync(fd.get()) != 0) return err(errno_text(errno));
    return ok();
  };
  ops.clone = reflink_into;
  return ops;
}

fs::path temporary_output_path_at(const fs::path& target, std::uint32_t pid, std::chrono::system_clock::time_point now) {
  std::string name = target.filename().native();
  if (name.empty() || !utf8::is_valid(name)) name = "output";
  auto since_epoch = now.time_since_epoch();
  std::uint64_t nanos = since_epoch.count() < 0
                            ? 0
                            : static_cast<std::uint64_t>(
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::string suffix = fmt::format("{}{}-{}", TEMPORARY_NAME_MARKER, pid, nanos);
  // A long file name must not make the temporary name too long to create.
  if (1 + name.size() + suffix.size() > NAME_MAX_BYTES) {
    name = std::string(utf8::prefix_within(name, NAME_MAX_BYTES - 1 - suffix.size()));
  }
  return target.parent_path() / ("." + name + suffix);
}

fs::path temporary_output_path(const fs::path& target) {
  return temporary_output_path_at(target, static_cast<std::uint32_t>(::getpid()), std::chrono::system_clock::now());
}

std::optional<std::int64_t> temporary_name_writer_pid(std::string_view name) {
  if (!name.starts_with('.')) return std::nullopt;
  const std::size_t marker = name.rfind(TEMPORARY_NAME_MARKER);
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view rest = name.substr(marker + TEMPORARY_NAME_MARKER.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !leftover_files::parse_pid(rest.substr(dash + 1))) return std::nullopt;
  return leftover_files::parse_pid(rest.substr(0, dash));
}

std::size_t remove_stale_temporaries(const fs::path& target) {
  return leftover_files::remove_files_of_ended_writers(folder_of(target), temporary_name_writer_pid);
}

Result<void> write_temporary_output(const fs::path& target, const SourceStamp& read, const WriteStep& step) {
  return write_temporary_output(target, read, step, system_replace_ops());
}

Result<void> write_temporary_output(const fs::path& target, const SourceStamp& read, const WriteStep& step,
                                    const ReplaceOps& ops) {
  const fs::path real = resolve_target(target);
  remove_stale_temporaries(real);
  auto temp = TemporaryFile::create(real, ops.unnamed_temporary);
  if (!temp) return err(temp.error());
  if (auto written = step(temp->fd()); !written) return written;
  return replace_with(real, read, *temp, ops);
}

Result<CloneOutcome> try_clone_temporary_output(const fs::path& source, const fs::path& target,
                                                const SourceStamp& read, const PatchStep& patch) {
  return try_clone_temporary_output(source, target, read, patch, system_replace_ops());
}

Result<CloneOutcome> try_clone_temporary_output(const fs::path& source, const fs::path& target,
                                                const SourceStamp& read, const PatchStep& patch,
                                                const ReplaceOps& ops) {
  const fs::path real = resolve_target(target);
  if (has_nul(source)) return err("source path contains an embedded NUL");
  if (has_nul(real)) return err("temporary path contains an embedded NUL");
  remove_stale_temporaries(real);
  auto temp = TemporaryFile::create(real, ops.unnamed_temporary);
  Result<void> cloned = temp ? ops.clone(source, temp->fd()) : Result<void>(err(temp.error()));
  if (!cloned) {
    log::write_stderr(
        fmt::format("[Quillmar][metadata-write] clonefile unavailable; using full rewrite: {}", cloned.error()));
    return CloneOutcome::NotApplied;
  }
  if (auto patched = patch(temp->fd()); !patched) {
    log::write_stderr(fmt::format("[Quillmar][metadata-write] cloned metadata patch failed; using full rewrite: {}",
                                  patched.error()));
    return CloneOutcome::NotApplied;
  }
  if (auto replaced = replace_with(real, read, *temp, ops); !replaced) return std::unexpected(replaced.error());
  return CloneOutcome::Applied;
}

}  // namespace quillmar::metadata_writer::atomic
