#include "core/model_packs/model_location.h"

#include <fmt/format.h>

#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"

namespace quillmar::model_location {
namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& path) { return utf8::to_valid(path.string()); }

bool exists_following(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

bool exists_itself(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace

std::optional<std::string> model_folder_name(std::string_view key) {
  const std::string_view k = text::trim_unicode_white_space(key);
  if (k == "clap") return "clap";
  if (k == "voxcpm" || k == "voxcpm_mps") return "voxcpm-model";
  if (k == "qwen3tts") return "qwen3tts-model";
  if (k == "indextts2") return "indextts2-model";
  if (k == "sensevoice") return "sensevoice-small";
  return std::nullopt;
}

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  if (auto canonical = fs::canonical(path, ec); !ec) return canonical;
  fs::path prefix;
  std::optional<fs::path> best;
  std::size_t best_count = 0;
  std::size_t count = 0;
  for (const auto& part : path) {
    prefix /= part;
    ++count;
    if (auto canonical = fs::canonical(prefix, ec); !ec) {
      best = canonical;
      best_count = count;
    }
  }
  if (!best) {
    if (path.is_absolute()) return path;
    auto cwd = fs::current_path(ec);
    return ec ? path : cwd / path;
  }
  fs::path out = *best;
  std::size_t index = 0;
  for (const auto& part : path) {
    if (++index > best_count) out /= part;
  }
  return out;
}

bool same_canonical_path(const fs::path& a, const fs::path& b) {
  const auto ra = resolved_path(a);
  const auto rb = resolved_path(b);
  return std::equal(ra.begin(), ra.end(), rb.begin(), rb.end());
}

bool is_nested_path(const fs::path& path, const fs::path& base) {
  const auto p = resolved_path(path);
  const auto b = resolved_path(base);
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    if (pi == p.end() || *pi != *bi) return false;
  }
  return pi != p.end();
}

Result<bool> dir_is_effectively_empty(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return err(fmt::format("无法读取目录 {}：{}", shown(folder), system_errors::error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(fmt::format("读取目录项失败：{}", system_errors::error_text(ec)));
    const std::string name = it->path().filename().string();
    if (name == ".DS_Store" || name == "Thumbs.db") continue;
    return false;
  }
  if (ec) return err(fmt::format("读取目录项失败：{}", system_errors::error_text(ec)));
  return true;
}

Result<void> remove_path_if_exists(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return err(fmt::format("无法读取路径 {}：{}", shown(path), system_errors::error_text(ec)));
    }
    return {};
  }
  if (fs::is_regular_file(status) || fs::is_symlink(status)) {
    if (!fs::remove(path, ec) || ec) return err(fmt::format("无法删除路径 {}：{}", shown(path), system_errors::error_text(ec)));
    return {};
  }
  fs::remove_all(path, ec);
  if (ec) return err(fmt::format("无法删除目录 {}：{}", shown(path), system_errors::error_text(ec)));
  return {};
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(fmt::format("无法创建目录 {}：{}", shown(destination), system_errors::error_text(ec)));
  fs::directory_iterator it(source, ec);
  if (ec) return err(fmt::format("无法读取目录 {}：{}", shown(source), system_errors::error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(fmt::format("读取目录项失败：{}", system_errors::error_text(ec)));
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    const auto status = fs::symlink_status(from, ec);
    if (ec) return err(fmt::format("读取文件类型失败：{}", system_errors::error_text(ec)));
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
      continue;
    }
    fs::create_directories(to.parent_path(), ec);
    if (ec) return err(fmt::format("无法创建目录 {}：{}", shown(to.parent_path()), system_errors::error_text(ec)));
    // The content (a link's target file's content) and the permission bits.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return err(fmt::format("无法复制文件 {} -> {}：{}", shown(from), shown(to), system_errors::error_text(ec)));
  }
  return {};
}

Result<void> link_directory(const fs::path& target, const fs::path& link) {
  if (!exists_following(target)) return err(fmt::format("源目录不存在：{}", shown(target)));
  std::error_code ec;
  if (link.has_parent_path()) {
    fs::create_directories(link.parent_path(), ec);
    if (ec) return err(fmt::format("无法创建目录 {}：{}", shown(link.parent_path()), system_errors::error_text(ec)));
  }
  fs::create_directory_symlink(target, link, ec);
  if (ec) return err(fmt::format("无法绑定目录 {} -> {}：{}", shown(target), shown(link), system_errors::error_text(ec)));
  return {};
}

Result<void> replace_with_symlink(const fs::path& link, const fs::path& target) {
  if (same_canonical_path(link, target)) {
    if (exists_itself(link)) return {};
    return link_directory(target, link);
  }
  std::error_code ec;
  if (link.has_parent_path()) {
    fs::create_directories(link.parent_path(), ec);
    if (ec) return err(fmt::format("无法创建模型链接目录 {}：{}", shown(link.parent_path()), system_errors::error_text(ec)));
  }
  if (exists_itself(link)) {
    if (auto removed = remove_path_if_exists(link); !removed) return removed;
  }
  return link_directory(target, link);
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Result<fs::path> relocate_model_directory(const fs::path& current, const fs::path& default_folder,
                                          const fs::path& chosen, std::string_view folder_name,
                                          const RenameCall& rename) {
  if (chosen.empty()) return err(std::string("请选择模型迁移目标目录。"));
  if (!exists_following(current)) return err(std::string("请先安装模型，再自定义位置"));
  const fs::path c = resolved_path(current);
  const fs::path x = resolved_path(chosen);
  const fs::path target = x.filename().string() == folder_name ? x : x / std::string(folder_name);

  if (same_canonical_path(target, c)) {
    if (auto linked = replace_with_symlink(default_folder, c); !linked) return err(linked.error());
    return c;
  }
  if (is_nested_path(target, c)) return err(std::string("不能把模型迁移到当前模型目录内部。"));
  std::error_code ec;
  const auto status = fs::status(target, ec);
  if (!ec && fs::exists(status)) {
    if (!fs::is_directory(status)) return err(fmt::format("目标路径已存在且不是文件夹：{}", shown(target)));
    auto empty = dir_is_effectively_empty(target);
    if (!empty) return err(empty.error());
    if (!*empty) return err(std::string("目标目录不是空文件夹，无法迁移模型。"));
    if (auto removed = remove_path_if_exists(target); !removed) return err(removed.error());
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return err(fmt::format("无法创建模型迁移目录 {}：{}", shown(target.parent_path()), system_errors::error_text(ec)));

  if (const auto renamed = rename(c, target); renamed) {
    if (auto copied = copy_dir_recursive(c, target); !copied) {
      (void)remove_path_if_exists(target);
      return err(fmt::format("{}（原移动失败：{}）", copied.error(), system_errors::error_text(renamed)));
    }
    if (auto removed = remove_path_if_exists(c); !removed) return err(removed.error());
  }
  const fs::path t = resolved_path(target);
  if (auto linked = replace_with_symlink(default_folder, t); !linked) return err(linked.error());
  return t;
}

}  // namespace quillmar::model_location
