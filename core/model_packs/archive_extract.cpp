#include "core/model_packs/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;

// The messages of one kind of archive.
struct Texts {
  std::string_view absolute;
  std::string_view illegal;
  std::string_view create_destination;
  std::string_view open;
  std::string_view list;
  std::string_view entry;
  std::string_view path;
  std::string_view links;
  std::string_view link_outside;
  std::string_view hardlink_unknown;
  std::string_view type;
  std::string_view count;
  std::string_view bytes;
  std::string_view unpack;
};

constexpr Texts kPackTexts = {
    "模型包包含非法绝对路径。",
    "模型包包含非法路径：{}",
    "创建模型包临时目录失败：{}",
    "打开模型包失败：{}",
    "读取模型包目录失败：{}",
    "读取模型包条目失败：{}",
    "读取模型包路径失败：{}",
    "模型包不允许包含符号链接或硬链接。",
    "模型包包含指向包外的链接：{}",
    "模型包的硬链接必须指向包内已解压的文件：{}",
    "模型包包含不支持的文件类型：{}",
    "模型包文件数量超过限制。",
    "模型包解压内容超过限制。",
    "解压模型包失败：{}",
};

constexpr Texts kAddonTexts = {
    "MPS 增量包包含非法绝对路径。",
    "MPS 增量包包含非法路径：{}",
    "创建 MPS 增量临时目录失败：{}",
    "打开 MPS 增量包失败：{}",
    "读取 MPS 增量包目录失败：{}",
    "读取 MPS 增量包条目失败：{}",
    "读取 MPS 增量包路径失败：{}",
    "MPS 增量包不允许包含符号链接或硬链接。",
    "MPS 增量包不允许包含符号链接或硬链接。",
    "MPS 增量包不允许包含符号链接或硬链接。",
    "MPS 增量包包含不支持的文件类型：{}",
    "MPS 增量包文件数量超过限制。",
    "MPS 增量包解压内容超过限制。",
    "解压 MPS 增量包失败：{}",
};

constexpr Texts kAddonZipTexts = {
    kAddonTexts.absolute,
    kAddonTexts.illegal,
    kAddonTexts.create_destination,
    "读取 MPS 增量 zip 失败：{}",
    "读取 MPS 增量 zip 失败：{}",
    "读取 MPS 增量 zip 条目失败：{}",
    "MPS 增量 zip 包含非法路径。",
    "MPS 增量 zip 不允许包含符号链接。",
    "MPS 增量 zip 不允许包含符号链接。",
    "MPS 增量包不允许包含符号链接或硬链接。",
    "MPS 增量 zip 包含不支持的文件类型：{}",
    kAddonTexts.count,
    kAddonTexts.bytes,
    "解压 MPS 增量文件失败：{}",
};

std::string said(std::string_view pattern, std::string_view detail = {}) {
  return fmt::format(fmt::runtime(std::string(pattern)), detail);
}

Result<void> general_path_rule(std::string_view path, const Texts& texts) {
  if (path.empty() || path.starts_with('/')) return err(std::string(texts.absolute));
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
    return err(said(texts.illegal, path));
  }
  for (const auto part : text::split_skipping_empty(path, '/')) {
    if (part == "..") return err(said(texts.illegal, path));
  }
  return {};
}

// The path's parts without "." parts, as the unpacked tree names it.
std::vector<std::string> parts_of(std::string_view path) {
  std::vector<std::string> parts;
  for (const auto part : text::split_skipping_empty(path, '/')) {
    if (part != ".") parts.emplace_back(part);
  }
  return parts;
}

std::string joined(std::span<const std::string> parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string system_text(int code) { return system_errors::errno_text(code); }

// A link's target read from the folder it sits in must stay inside the pack lexically;
// that refuses most bad links early. Whether it really stays inside is decided once the
// whole tree exists (`resolves_inside`), since a later link can change what an earlier
// target's parts lead to.
bool link_stays_inside_lexically(std::string_view entry_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::vector<std::string> at = parts_of(entry_path);
  if (!at.empty()) at.pop_back();
  for (const auto& part : parts_of(target)) {
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else {
      at.push_back(part);
    }
  }
  return true;
}

// The link at `link` (parts under the tree's root), followed through the links of the
// unpacked tree as the system would follow them, never leaves the tree. Missing parts
// are taken lexically; a chain of more than 40 links counts as leaving.
bool resolves_inside(int root, std::vector<std::string> link) {
  std::deque<std::string> todo{std::move(link.back())};
  link.pop_back();
  std::vector<std::string>& at = link;
  int follows = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    // Every part of `at` before this one is a real folder (or missing), so the look-up
    // follows no link of the pack.
    const std::string relative = joined(at);
    struct stat st{};
    if (::fstatat(root, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (++follows > 40) return false;
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(root, relative.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) return false;
    at.pop_back();
    const auto parts = text::split_skipping_empty(target, '/');
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_front(*it);
  }
  return true;
}

// The unpacked tree, written through descriptors: every folder on an entry's way is
// opened without following a link, so nothing is ever written through one, wherever the
// pack's links point.
class Tree {
 public:
  explicit Tree(UniqueFd root) : root_(std::move(root)) {}
  int root() const { return root_.get(); }

  // The folder at `parts`, made where missing (owner access kept so the tree can be
  // filled, moved and removed): its descriptor, or the errno (ELOOP or ENOTDIR where a
  // part is a link or a file).
  int open_folder(std::span<const std::string> parts, UniqueFd& out) {
    if (cached_.valid() && std::ranges::equal(parts, cached_parts_)) {
      out.reset(::fcntl(cached_.get(), F_DUPFD_CLOEXEC, 0));
      return out.valid() ? 0 : errno;
    }
    UniqueFd current(::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) return errno;
    for (const auto& part : parts) {
      int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        if (::mkdirat(current.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }
      if (fd < 0) return errno;
      current.reset(fd);
    }
    cached_parts_.assign(parts.begin(), parts.end());
    cached_.reset(::fcntl(current.get(), F_DUPFD_CLOEXEC, 0));
    out = std::move(current);
    return 0;
  }

  // Makes room for a new entry `name` in `folder`: whatever stands there goes, except a
  // folder when `keep_folder` (a second entry for the same folder). 0, or the errno.
  int clear(int folder, const std::string& name, bool keep_folder) {
    struct stat st{};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISDIR(st.st_mode)) {
      if (keep_folder) return 0;
      forget();
      return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
    }
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
  }

  // A folder may have been replaced: the cached one is no longer trusted.
  void forget() {
    cached_.reset();
    cached_parts_.clear();
  }

 private:
  UniqueFd root_;
  std::vector<std::string> cached_parts_;
  UniqueFd cached_;
};

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

enum class Kind { tar_gz, zip };

// What one entry needs written, the limits aside.
struct EntryWork {
  archive* in;
  archive_entry* entry;
  Kind kind;
  const Texts& texts;
  const ExtractLimits& limits;
  std::uint64_t& written;
};

// The regular file's bytes, each write checked, then its size, mode and time: empty, or
// the failure's text.
std::string write_file_entry(int folder, const std::string& name, const EntryWork& work) {
  UniqueFd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out.valid()) return said(work.texts.unpack, system_text(errno));
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int read = archive_read_data_block(work.in, &block, &size, &offset);
    if (read == ARCHIVE_EOF) break;
    if (read < ARCHIVE_WARN) return said(work.texts.entry, archive_text(work.in));
    work.written += size;
    if (work.written > work.limits.max_bytes) return std::string(work.texts.bytes);
    // A sparse entry's blocks leave holes between them.
    if (::lseek(out.get(), offset, SEEK_SET) < 0) return said(work.texts.unpack, system_text(errno));
    if (const int failed = write_all_fd(out.get(), std::string_view(static_cast<const char*>(block), size)); failed != 0) {
      return said(work.texts.unpack, system_text(failed));
    }
  }
  struct stat st{};
  if (::fstat(out.get(), &st) != 0) return said(work.texts.unpack, system_text(errno));
  if (archive_entry_size_is_set(work.entry)) {
    const auto declared = archive_entry_size(work.entry);
    // A trailing hole has no block of its own.
    if (st.st_size < declared && ::ftruncate(out.get(), declared) != 0) return said(work.texts.unpack, system_text(errno));
    if (st.st_size > declared) return said(work.texts.unpack, "more data than the entry declares");
  }
  // No set-id bits, and the owner keeps the access that moving and removing the tree
  // needs. ZIP entries keep the default mode.
  if (work.kind == Kind::tar_gz && ::fchmod(out.get(), (archive_entry_perm(work.entry) & 0777) | 0600) != 0) {
    return said(work.texts.unpack, system_text(errno));
  }
  if (archive_entry_mtime_is_set(work.entry)) {
    const timespec times[2] = {{0, UTIME_OMIT}, {archive_entry_mtime(work.entry), archive_entry_mtime_nsec(work.entry)}};
    (void)::futimens(out.get(), times);
  }
  if (const int closed = out.close(); closed != 0) return said(work.texts.unpack, system_text(closed));
  return {};
}

// The archive opened for reading with the formats of its kind.
Result<std::unique_ptr<archive, ReadFree>> open_archive(const fs::path& source, Kind kind, const Texts& texts,
                                                         std::size_t block_size) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  if (kind == Kind::zip) {
    archive_read_support_format_zip(in.get());
  } else {
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
  }
  if (archive_read_open_filename(in.get(), source.c_str(), block_size) != ARCHIVE_OK) {
    return err(said(texts.open, archive_text(in.get())));
  }
  return in;
}

// One unpack: the tree written so far, what it holds and the totals the limits count.
struct Unpack {
  archive* in;
  Kind kind;
  const Texts& texts;
  const std::function<Result<void>(std::string_view)>& path_rule;
  bool links_allowed;
  ExtractLimits limits;
  Tree& tree;
  std::set<std::string> unpacked_files{};
  std::vector<std::vector<std::string>> links{};
  std::uint64_t entries = 0;
  std::uint64_t written = 0;
};

// What an entry is, once its path, its kind and the limits allow it.
struct CheckedEntry {
  std::string path;
  bool hardlink = false;
  std::vector<std::string> hardlink_parts{};
  unsigned type = 0;
};

Result<CheckedEntry> check_entry(Unpack& u, archive_entry* entry) {
  const Texts& texts = u.texts;
  const char* raw_path = archive_entry_pathname(entry);
  if (raw_path == nullptr) return err(said(texts.path, archive_text(u.in)));
  CheckedEntry checked{.path = raw_path, .type = static_cast<unsigned>(archive_entry_filetype(entry))};
  if (auto ok = u.path_rule(checked.path); !ok) return err(ok.error());

  const char* hardlink = archive_entry_hardlink(entry);
  if (hardlink != nullptr) {
    if (!u.links_allowed) return err(std::string(texts.links));
    const std::string target(hardlink);
    if (auto ok = u.path_rule(target); !ok) return err(ok.error());
    checked.hardlink = true;
    checked.hardlink_parts = parts_of(target);
    if (!u.unpacked_files.contains(joined(checked.hardlink_parts))) return err(said(texts.hardlink_unknown, checked.path));
  } else if (checked.type == AE_IFLNK) {
    if (!u.links_allowed) return err(std::string(texts.links));
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_stays_inside_lexically(checked.path, target)) {
      return err(said(texts.link_outside, checked.path));
    }
  } else if (checked.type != AE_IFDIR && checked.type != AE_IFREG) {
    return err(said(texts.type, checked.path));
  }
  if (++u.entries > u.limits.max_entries) return err(std::string(texts.count));
  // The declared size only refuses early; the bytes actually read are what count.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
      static_cast<std::uint64_t>(archive_entry_size(entry)) > u.limits.max_bytes - std::min(u.written, u.limits.max_bytes)) {
    return err(std::string(texts.bytes));
  }
  return checked;
}

// The entry made in its folder (which was opened without following a link): empty, or the
// failure's text.
std::string place_entry(Unpack& u, archive_entry* entry, const CheckedEntry& checked) {
  const Texts& texts = u.texts;
  std::vector<std::string> parts = parts_of(checked.path);
  if (parts.empty()) return {};  // the root itself ("./")
  const std::string name = parts.back();
  UniqueFd folder;
  if (const int opened = u.tree.open_folder(std::span(parts).first(parts.size() - 1), folder); opened != 0) {
    if (opened == ELOOP || opened == ENOTDIR) return said(texts.illegal, checked.path);
    return said(texts.unpack, system_text(opened));
  }
  const bool is_folder = !checked.hardlink && checked.type == AE_IFDIR;
  if (const int cleared = u.tree.clear(folder.get(), name, is_folder); cleared != 0) {
    return said(texts.unpack, system_text(cleared));
  }

  if (checked.hardlink) {
    UniqueFd target_folder;
    const std::vector<std::string>& target = checked.hardlink_parts;
    const std::string target_name = target.back();
    struct stat st{};
    if (u.tree.open_folder(std::span(target).first(target.size() - 1), target_folder) != 0 ||
        ::fstatat(target_folder.get(), target_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return said(texts.hardlink_unknown, checked.path);
    }
    if (::linkat(target_folder.get(), target_name.c_str(), folder.get(), name.c_str(), 0) != 0) {
      return said(texts.unpack, system_text(errno));
    }
    u.unpacked_files.insert(joined(parts));
  } else if (checked.type == AE_IFLNK) {
    if (::symlinkat(archive_entry_symlink(entry), folder.get(), name.c_str()) != 0) {
      return said(texts.unpack, system_text(errno));
    }
    u.tree.forget();
    u.unpacked_files.erase(joined(parts));
    u.links.push_back(std::move(parts));
  } else if (checked.type == AE_IFDIR) {
    UniqueFd made;
    if (const int opened = u.tree.open_folder(parts, made); opened != 0) return said(texts.unpack, system_text(opened));
    if (u.kind == Kind::tar_gz && ::fchmod(made.get(), (archive_entry_perm(entry) & 0777) | 0700) != 0) {
      return said(texts.unpack, system_text(errno));
    }
  } else {
    const EntryWork work{u.in, entry, u.kind, texts, u.limits, u.written};
    if (auto failure = write_file_entry(folder.get(), name, work); !failure.empty()) return failure;
    u.unpacked_files.insert(joined(parts));
  }
  return {};
}

Result<fs::path> extract(const fs::path& source, const fs::path& destination, Kind kind, const Texts& texts,
                         const std::function<Result<void>(std::string_view)>& path_rule, bool links_allowed,
                         ExtractLimits limits, std::size_t block_size) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(said(texts.create_destination, system_errors::error_text(ec)));
  UniqueFd root_fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return err(said(texts.create_destination, system_text(errno)));
  Tree tree(std::move(root_fd));
  auto in = open_archive(source, kind, texts, block_size);
  if (!in) return err(in.error());

  Unpack u{.in = in->get(), .kind = kind, .texts = texts, .path_rule = path_rule, .links_allowed = links_allowed,
           .limits = limits, .tree = tree};
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(u.in, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(said(u.entries == 0 ? texts.list : texts.entry, archive_text(u.in)));
    auto checked = check_entry(u, entry);
    if (!checked) return err(checked.error());
    if (auto failure = place_entry(u, entry, *checked); !failure.empty()) return err(std::move(failure));
  }
  // Each link followed through the finished tree, whatever the order its links came in.
  for (const auto& link : u.links) {
    if (!resolves_inside(tree.root(), link)) return err(said(texts.link_outside, joined(link)));
  }
  // Written is not yet stored: a full disk or a failing device can still refuse the data.
  if (::syncfs(tree.root()) != 0) return err(said(texts.unpack, system_text(errno)));
  return destination;
}

}  // namespace

Result<void> validate_pack_relative_path(std::string_view path) { return general_path_rule(path, kPackTexts); }

Result<void> validate_mps_addon_relative_path(std::string_view path) {
  if (auto ok = general_path_rule(path, kAddonTexts); !ok) return ok;
  const auto parts = text::split_skipping_empty(path, '/');
  if (!parts.empty() && parts[0] == "models") return err(std::string("MPS 增量包不能包含模型权重。"));
  if (path == "addon.json" || (!parts.empty() && parts[0] == "payload" && !path.starts_with("./"))) return {};
  return err(fmt::format("MPS 增量包包含未声明路径：{}", path));
}

Result<fs::path> extract_pack_archive(const fs::path& archive, const fs::path& destination, ExtractLimits limits) {
  return extract(archive, destination, Kind::tar_gz, kPackTexts, validate_pack_relative_path, true, limits, 1 << 20);
}

Result<fs::path> extract_mps_addon_archive(const fs::path& archive, const fs::path& destination,
                                           ExtractLimits limits) {
  const bool zip = text::ascii_lowercase(archive.extension().string()) == ".zip";
  return extract(archive, destination, zip ? Kind::zip : Kind::tar_gz, zip ? kAddonZipTexts : kAddonTexts,
                 validate_mps_addon_relative_path, false, limits, 32 * 1024);
}

}  // namespace quillmar::model_download
