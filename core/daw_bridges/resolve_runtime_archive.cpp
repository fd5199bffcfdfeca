// The runtime archive's two passes (every entry checked, then unpacked) and the move of
// the unpacked runtime into its version folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <limits>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/daw_bridges/resolve_runtime.h"

namespace quillmar::resolve_runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIllegalPath = "runtime 压缩包包含非法路径。";
constexpr std::string_view kLinkEscapes = "runtime 压缩包符号链接跳出解压根目录。";
constexpr std::string_view kThroughLink = "runtime 压缩包条目不允许经由符号链接。";

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadFree>;

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

bool has_drive_prefix(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

bool is_rooted(std::string_view path) { return path.starts_with('/') || has_drive_prefix(path); }

std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// The name components of a path without its "." parts.
std::vector<std::string_view> names(std::string_view path) {
  auto parts = text::split_skipping_empty(path, '/');
  std::erase(parts, std::string_view("."));
  return parts;
}

// The archive file open for reading, and libarchive's gzip TAR reader over it.
struct OpenArchive {
  int fd = -1;
  Reader in;
  ~OpenArchive() {
    in.reset();
    if (fd >= 0) ::close(fd);
  }
};

// The file's own open failure is "打开…"; the reader's failure to start (not gzip, no TAR
// header) is `start_failure` (a pattern) with the reader's text.
Result<void> open_archive(const fs::path& path, OpenArchive& open, std::string_view start_failure) {
  open.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (open.fd < 0) return err(fmt::format("打开 runtime 压缩包失败：{}", system_errors::errno_text(errno)));
  open.in.reset(archive_read_new());
  archive_read_support_filter_gzip(open.in.get());
  archive_read_support_format_tar(open.in.get());
  if (archive_read_open_fd(open.in.get(), open.fd, ARCHIVE_READ_BLOCK_BYTES) != ARCHIVE_OK) {
    return err(fmt::format(fmt::runtime(start_failure), archive_text(open.in.get())));
  }
  return ok();
}

// What the first pass carries from entry to entry.
struct Walk {
  std::uint64_t entries = 0;
  std::uint64_t total_bytes = 0;
  // The links met so far: no later entry, nor a later link's target, may pass through
  // one, since the kernel would follow it where the lexical check cannot see.
  std::set<std::string> links;
};

Result<void> check_entry_path(const std::string& path, const Walk& walk) {
  if (is_rooted(path)) return err(std::string(kIllegalPath));
  for (const auto part : text::split_skipping_empty(path, '/')) {
    if (part == "..") return err(std::string(kIllegalPath));
  }
  const auto parts = names(path);
  for (std::size_t n = 1; n < parts.size(); ++n) {
    if (walk.links.contains(joined(parts, n))) return err(std::string(kThroughLink));
  }
  return ok();
}

Result<void> check_sizes(archive_entry* entry, Walk& walk) {
  const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
  const std::uint64_t size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
  if (size > MAX_ENTRY_BYTES) return err(std::string("runtime 压缩包单个文件过大。"));
  if (size > std::numeric_limits<std::uint64_t>::max() - walk.total_bytes) {
    return err(std::string("runtime 压缩包解压大小溢出。"));
  }
  walk.total_bytes += size;
  if (walk.total_bytes > MAX_TOTAL_BYTES) return err(std::string("runtime 压缩包解压总大小异常。"));
  return ok();
}

// A link's target followed from the link's folder must stay at or below the root.
Result<void> check_link(const std::string& path, archive_entry* entry, Walk& walk) {
  const char* raw = archive_entry_symlink(entry);
  if (raw == nullptr || raw[0] == '\0') return err(std::string("runtime 压缩包符号链接缺少目标。"));
  const std::string_view target(raw);
  if (is_rooted(target)) return err(std::string("runtime 压缩包符号链接不允许指向绝对路径。"));
  auto at = names(path);
  if (!at.empty()) at.pop_back();
  for (const auto part : text::split_skipping_empty(target, '/')) {
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return err(std::string(kLinkEscapes));
      at.pop_back();
    } else {
      at.push_back(part);
      if (walk.links.contains(joined(at, at.size()))) return err(std::string(kLinkEscapes));
    }
  }
  walk.links.insert(joined(names(path), names(path).size()));
  return ok();
}

Result<void> check_entry(archive_entry* entry, Walk& walk) {
  const char* raw_path = archive_entry_pathname(entry);
  if (raw_path == nullptr) return err(fmt::format("读取 runtime 压缩包路径失败：{}", "invalid path encoding"));
  const std::string path(raw_path);
  if (auto good = check_entry_path(path, walk); !good) return good;
  if (archive_entry_hardlink(entry) != nullptr) return err(std::string("runtime 压缩包不允许包含硬链接。"));
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return check_sizes(entry, walk);
    case AE_IFLNK:
      return check_link(path, entry, walk);
    default:
      return err(std::string("runtime 压缩包只允许普通文件、目录和符号链接。"));
  }
}

// The mode an unpacked entry gets: the stored bits without set-id, sticky and group or
// other write bits; a folder keeps its owner's access so the tree can be moved and removed.
mode_t unpacked_mode(archive_entry* entry) {
  mode_t mode = archive_entry_perm(entry) & ~static_cast<mode_t>(S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH);
  if (archive_entry_filetype(entry) == AE_IFDIR) mode |= S_IRWXU;
  return mode;
}

// `relative`: the calling thread's working folder is `root`, and the entries keep their
// own relative paths; else they are made absolute under `root`.
Result<void> unpack(const fs::path& archive_path, const fs::path& root, bool relative) {
  OpenArchive open;
  if (auto opened = open_archive(archive_path, open, "解压 runtime 失败：{}"); !opened) return opened;
  archive* in = open.in.get();
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  // Modes in full (less the bits above), no times, owners, ACLs or extended attributes;
  // never ".." and never through a link, nor (relative) an absolute path. Absolute paths
  // are made under the staging folder's canonical form, after the first pass refused
  // rooted ones; libarchive then checks every folder from "/" down for links.
  int flags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
  if (relative) flags |= ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS;
  archive_write_disk_set_options(out.get(), flags);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(fmt::format("解压 runtime 失败：{}", archive_text(in)));
    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr || is_rooted(raw_path)) return err(fmt::format("解压 runtime 失败：{}", std::string(kIllegalPath)));
    if (!relative) archive_entry_set_pathname(entry, (root / raw_path).c_str());
    archive_entry_set_perm(entry, unpacked_mode(entry));
    if (archive_read_extract2(in, entry, out.get()) < ARCHIVE_WARN) {
      const std::string why = archive_text(out.get());
      return err(fmt::format("解压 runtime 失败：{}", (why == "unknown archive error" ? archive_text(in) : why)));
    }
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return err(fmt::format("解压 runtime 失败：{}", archive_text(out.get())));
  return ok();
}

}  // namespace

Result<void> validate_targz_archive(const fs::path& archive_path) {
  OpenArchive open;
  if (auto opened = open_archive(archive_path, open, "读取 runtime 压缩包目录失败：{}"); !opened) return opened;
  archive* in = open.in.get();
  Walk walk;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      return err(walk.entries == 0 ? fmt::format("读取 runtime 压缩包目录失败：{}", archive_text(in))
                                   : fmt::format("读取 runtime 压缩包条目失败：{}", archive_text(in)));
    }
    if (walk.entries >= MAX_ARCHIVE_ENTRIES) return err(std::string("runtime 压缩包条目数量异常。"));
    ++walk.entries;
    if (auto good = check_entry(entry, walk); !good) return good;
    // Reading on checks the body's gzip stream, so a damaged body fails here too.
    if (archive_read_data_skip(in) < ARCHIVE_WARN) return err(fmt::format("读取 runtime 压缩包条目失败：{}", archive_text(in)));
  }
  return ok();
}

Result<void> extract_archive(const fs::path& archive_path, const fs::path& destination) {
  if (auto good = validate_targz_archive(archive_path); !good) return good;
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return err(fmt::format("解压 runtime 失败：{}", system_errors::error_text(ec)));
  // On a thread with a working folder and umask of its own (unshare(CLONE_FS)): the entries
  // are written relative to the staging folder, so libarchive's link check walks only
  // their own folders, and the umask it sets never reaches the program's other threads.
  // Where the kernel refuses, the caller's thread writes absolute paths.
  const fs::path source = fs::absolute(archive_path, ec);
  if (ec) return err(fmt::format("打开 runtime 压缩包失败：{}", system_errors::error_text(ec)));
  Result<void> outcome = ok();
  bool own_folder = false;
  try {
    std::thread worker([&] {
      if (::unshare(CLONE_FS) != 0 || ::chdir(root.c_str()) != 0) return;
      own_folder = true;
      outcome = unpack(source, root, true);
    });
    worker.join();
  } catch (const std::system_error&) {
  }
  if (!own_folder) return unpack(archive_path, root, false);
  return outcome;
}

Result<fs::path> find_runtime_root_in(const fs::path& staging) {
  if (runtime_ready(staging)) return staging;
  std::error_code ec;
  fs::directory_iterator it(staging, ec);
  if (ec) return err(fmt::format("读取 runtime 解压目录失败：{}", system_errors::error_text(ec)));
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) folders.push_back(it->path());
  }
  if (folders.size() == 1 && runtime_ready(folders.front())) return folders.front();
  return err(std::string(NO_RUNTIME_ROOT_IN_ARCHIVE));
}

Result<void> replace_directory_atomically(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (to.has_parent_path()) {
    fs::create_directories(to.parent_path(), ec);
    if (ec) return err(fmt::format("创建 runtime 目录失败：{}", system_errors::error_text(ec)));
  }
  if (!fs::exists(fs::symlink_status(to, ec))) {
    fs::rename(from, to, ec);
    if (ec) return err(fmt::format("移动新 runtime 失败：{}", system_errors::error_text(ec)));
    return ok();
  }
  const std::string name = to.has_filename() && utf8::is_valid(to.filename().native()) ? to.filename().native()
                                                                                         : std::string("resolve-runtime");
  const fs::path backup = to.parent_path() / fmt::format("{}.previous.{}", name, ::getpid());
  fs::remove_all(backup, ec);
  fs::rename(to, backup, ec);
  if (ec) return err(fmt::format("备份旧 runtime 失败：{}", system_errors::error_text(ec)));
  fs::rename(from, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::rename(backup, to, ignored);
    return err(fmt::format("移动新 runtime 失败：{}", system_errors::error_text(ec)));
  }
  fs::remove_all(backup, ec);
  return ok();
}

}  // namespace quillmar::resolve_runtime
