#include "core/model_packs/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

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

// The path without "." parts, as the unpacked tree names it.
std::string normalized(std::string_view path) {
  std::string out;
  for (const auto part : text::split_skipping_empty(path, '/')) {
    if (part == ".") continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Whether the path, or one of the folders leading to it, is a link unpacked earlier:
// nothing is written through a link, whatever it points at.
bool passes_through_link(std::string_view path, const std::set<std::string>& links) {
  if (links.empty()) return false;
  std::vector<std::string_view> parts = text::split_skipping_empty(path, '/');
  std::erase(parts, std::string_view("."));
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    if (links.contains(joined(parts, n))) return true;
  }
  return false;
}

// A link's target read from the folder it sits in must stay inside the pack, lexically
// and without passing through another link of the pack (whose own ".." could lead out).
bool link_stays_inside(std::string_view entry_path, std::string_view target, const std::set<std::string>& links) {
  if (target.empty() || target.starts_with('/')) return false;
  std::vector<std::string_view> at = text::split_skipping_empty(entry_path, '/');
  if (!at.empty()) at.pop_back();
  std::erase(at, std::string_view("."));
  for (const auto part : text::split_skipping_empty(target, '/')) {
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else {
      at.push_back(part);
      if (links.contains(joined(at, at.size()))) return false;
    }
  }
  return true;
}

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? std::string(text) : std::string("unknown archive error");
}

enum class Kind { tar_gz, zip };

Result<fs::path> extract(const fs::path& source, const fs::path& destination, Kind kind, const Texts& texts,
                         const std::function<Result<void>(std::string_view)>& path_rule, bool links_allowed,
                         ExtractLimits limits, std::size_t block_size) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(said(texts.create_destination, ec.message()));
  // Entries are written under the destination's canonical form.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return err(said(texts.create_destination, ec.message()));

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
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  // The destination is a fresh folder, so the only links in it are the pack's own, which
  // the entries are checked against below; libarchive's own link check would look at
  // every folder of every absolute path again.
  int flags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_TIME;
  if (kind == Kind::tar_gz) flags |= ARCHIVE_EXTRACT_PERM;
  archive_write_disk_set_options(out.get(), flags);

  std::set<std::string> unpacked_files;
  std::set<std::string> links;
  std::uint64_t entries = 0;
  std::uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return err(said(entries == 0 ? texts.list : texts.entry, archive_text(in.get())));
    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr) return err(said(texts.path, archive_text(in.get())));
    const std::string path(raw_path);
    if (auto ok = path_rule(path); !ok) return err(ok.error());
    if (passes_through_link(path, links)) return err(said(texts.illegal, path));

    const char* hardlink = archive_entry_hardlink(entry);
    const auto type = archive_entry_filetype(entry);
    if (hardlink != nullptr) {
      if (!links_allowed) return err(std::string(texts.links));
      const std::string target(hardlink);
      if (auto ok = path_rule(target); !ok) return err(ok.error());
      if (!unpacked_files.contains(normalized(target))) return err(said(texts.hardlink_unknown, path));
    } else if (type == AE_IFLNK) {
      if (!links_allowed) return err(std::string(texts.links));
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(path, target, links)) return err(said(texts.link_outside, path));
    } else if (type != AE_IFDIR && type != AE_IFREG) {
      return err(said(texts.type, path));
    }
    if (++entries > limits.max_entries) return err(std::string(texts.count));
    // The declared size only refuses early; the bytes actually read are what count.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_bytes - std::min(written, limits.max_bytes)) {
      return err(std::string(texts.bytes));
    }

    archive_entry_set_pathname(entry, (root / path).c_str());
    if (hardlink != nullptr) archive_entry_set_hardlink(entry, (root / hardlink).c_str());
    // No set-id bits, and the owner keeps the access that moving and removing the tree needs.
    archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? 0700 : 0600));
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return err(said(texts.unpack, archive_text(out.get())));
    if (type == AE_IFREG && hardlink == nullptr) {
      for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(in.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read < ARCHIVE_WARN) return err(said(texts.entry, archive_text(in.get())));
        written += size;
        if (written > limits.max_bytes) return err(std::string(texts.bytes));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return err(said(texts.unpack, archive_text(out.get())));
        }
      }
      unpacked_files.insert(normalized(path));
    } else if (type == AE_IFLNK && hardlink == nullptr) {
      links.insert(normalized(path));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return err(said(texts.unpack, archive_text(out.get())));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return err(said(texts.unpack, archive_text(out.get())));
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
