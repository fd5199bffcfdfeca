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
#include <vector>

#include <fmt/format.h>

#include "core/base/file_handle.h"
#include "core/base/log.h"
#include "core/base/utf8.h"

namespace quillmar::metadata_writer::atomic {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t NAME_MAX_BYTES = 255;

std::string errno_text(int error) { return std::strerror(error); }

// Deleting a temporary file never fails the caller: usually there is nothing there.
void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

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

// Gives `temp` the identity of `original` before it takes its place.
Result<void> finish_temporary(const fs::path& original, const fs::path& temp, const ReplaceOps& ops) {
  struct stat st {};
  if (::stat(original.c_str(), &st) == 0) {
    if (auto kept = ops.copy_attributes(original, temp); !kept) return kept;
  }
  if (auto synced = ops.sync_file(temp); !synced) return err("failed to sync temporary file: " + synced.error());
  return ok();
}

}  // namespace

Result<void> reflink_clone(const fs::path& source, const fs::path& clone) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return err(errno_text(errno));
  UniqueFd out(::open(clone.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return err(errno_text(errno));
  if (::ioctl(out.get(), FICLONE, in.get()) != 0) return err(errno_text(errno));
  return ok();
}

ReplaceOps system_replace_ops() {
  ReplaceOps ops;
  ops.copy_attributes = [](const fs::path& original, const fs::path& temp) -> Result<void> {
    struct stat st {};
    if (::stat(original.c_str(), &st) != 0) return err("failed to read file mode: " + errno_text(errno));
    UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return err("failed to open temporary file: " + errno_text(errno));
    // Owner first: a change of owner may clear set-id bits, which the mode then restores.
    // Only root (or a member of the group) may do it; otherwise the new owner is the writer.
    (void)::fchown(fd.get(), st.st_uid, st.st_gid);
    if (::fchmod(fd.get(), st.st_mode & 07777) != 0) return err("failed to keep file mode: " + errno_text(errno));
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
        (void)::fsetxattr(fd.get(), name, value.data(), static_cast<std::size_t>(value_len), 0);
      }
    }
    return ok();
  };
  ops.sync_file = [](const fs::path& file) -> Result<void> {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return err(errno_text(errno));
    if (::fsync(fd.get()) != 0) return err(errno_text(errno));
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
  ops.clone = reflink_clone;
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
  std::string suffix = fmt::format(".quillmar-metadata-tmp-{}-{}", pid, nanos);
  // A long file name must not make the temporary name too long to create.
  if (1 + name.size() + suffix.size() > NAME_MAX_BYTES) {
    name = std::string(utf8::prefix_within(name, NAME_MAX_BYTES - 1 - suffix.size()));
  }
  return target.parent_path() / ("." + name + suffix);
}

fs::path temporary_output_path(const fs::path& target) {
  return temporary_output_path_at(target, static_cast<std::uint32_t>(::getpid()), std::chrono::system_clock::now());
}

Result<void> write_temporary_output(const fs::path& target, const WriteStep& step) {
  return write_temporary_output(target, step, system_replace_ops());
}

Result<void> write_temporary_output(const fs::path& target, const WriteStep& step, const ReplaceOps& ops) {
  fs::path real = resolve_target(target);
  fs::path temp = temporary_output_path(real);
  remove_quietly(temp);
  if (auto written = step(temp); !written) {
    remove_quietly(temp);
    return written;
  }
  if (auto finished = finish_temporary(real, temp, ops); !finished) {
    remove_quietly(temp);
    return finished;
  }
  if (auto renamed = ops.rename(temp, real); !renamed) {
    remove_quietly(temp);
    return err("failed to replace target file: " + renamed.error());
  }
  // The new file is in place; a failed folder sync only weakens durability across a crash.
  if (auto synced = ops.sync_folder(folder_of(real)); !synced) log_folder_sync_failure(synced.error());
  return ok();
}

Result<CloneOutcome> try_clone_temporary_output(const fs::path& source, const fs::path& target,
                                                const PatchStep& patch) {
  return try_clone_temporary_output(source, target, patch, system_replace_ops());
}

Result<CloneOutcome> try_clone_temporary_output(const fs::path& source, const fs::path& target,
                                                const PatchStep& patch, const ReplaceOps& ops) {
  fs::path real = resolve_target(target);
  fs::path temp = temporary_output_path(real);
  remove_quietly(temp);
  if (has_nul(source)) return err("source path contains an embedded NUL");
  if (has_nul(temp)) return err("temporary path contains an embedded NUL");
  if (auto cloned = ops.clone(source, temp); !cloned) {
    remove_quietly(temp);
    log::write_stderr(
        fmt::format("[Quillmar][metadata-write] clonefile unavailable; using full rewrite: {}", cloned.error()));
    return CloneOutcome::NotApplied;
  }
  if (auto patched = patch(temp); !patched) {
    remove_quietly(temp);
    log::write_stderr(fmt::format("[Quillmar][metadata-write] cloned metadata patch failed; using full rewrite: {}",
                                  patched.error()));
    return CloneOutcome::NotApplied;
  }
  if (auto finished = finish_temporary(real, temp, ops); !finished) {
    remove_quietly(temp);
    return std::unexpected(finished.error());
  }
  if (auto renamed = ops.rename(temp, real); !renamed) {
    remove_quietly(temp);
    return err("failed to replace target file: " + renamed.error());
  }
  if (auto synced = ops.sync_folder(folder_of(real)); !synced) log_folder_sync_failure(synced.error());
  return CloneOutcome::Applied;
}

}  // namespace quillmar::metadata_writer::atomic
