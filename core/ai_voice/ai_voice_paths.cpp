/*
 * Path helpers for the voice engines' folders: tests, display text, and the steps that remove,
 * link and write entries. The tests answer false on a filesystem error instead of throwing, and
 * the changing steps return a sentence for the user. Some look through symbolic links and others
 * at the link itself, which matters because model folders may be links.
 */
#include "core/ai_voice/ai_voice_paths.h"

#include <cstdlib>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/user_text.h"
#include "core/base/utf8.h"
#include "core/model_packs/manifest.h"
#include "core/runtime/local_ipc.h"

namespace quillmar::ai_voice_commands {
namespace fs = std::filesystem;
using user_text::fill;

Result<fs::path> quillmar_ai_engine_dir() { return model_download::ai_engine_dir(); }

bool path_is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}
bool path_is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
// Looks at the entry itself, so a link whose target is gone still counts as existing, though
// path_is_file and path_is_dir both deny it.
bool path_entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}
bool path_is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

std::string display_path(const fs::path& path) { return utf8::to_valid(path.native()); }

// Shows where a link really leads; a path that cannot be resolved, such as a missing one, is shown
// as given.
std::string display_model_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return display_path(ec ? path : canonical);
}

fs::path expand_user_path(std::string_view text) {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return fs::path(std::string(text));
  if (text == "~") return fs::path(home);
  // With HOME at /home/me, "~/models" becomes /home/me/models; "~other/models" is left as it
  // stands.
  if (text.starts_with("~/")) return fs::path(home) / std::string(text.substr(2));
  return fs::path(std::string(text));
}

bool same_canonical_path(const fs::path& a, const fs::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  fs::path ca = fs::canonical(a, ec_a);
  fs::path cb = fs::canonical(b, ec_b);
  // Both paths must resolve, so two missing paths are not the same even when spelled alike.
  return !ec_a && !ec_b && ca == cb;
}

Result<void> remove_dir_if_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) {
    // A missing path is already the wanted outcome, whether it shows up as this error or as the
    // status tested below.
    if (ec == std::errc::no_such_file_or_directory) return ok();
    return err(fill("无法读取路径 {}：{}", {display_path(path), system_errors::error_text(ec)}));
  }
  if (!fs::exists(status)) return ok();
  // A link, to a folder too, is removed as an entry of its own; its target stays.
  if (!fs::is_directory(status)) {
    // remove also returns false when the entry has vanished meanwhile; only a set error code is a
    // failure.
    if (!fs::remove(path, ec) && ec) return err(fill("无法删除文件 {}：{}", {display_path(path), system_errors::error_text(ec)}));
    return ok();
  }
  fs::remove_all(path, ec);
  if (ec) return err(fill("无法删除目录 {}：{}", {display_path(path), system_errors::error_text(ec)}));
  return ok();
}

Result<void> link_directory(const fs::path& source, const fs::path& link) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return err(fill("源目录不存在：{}", {display_path(source)}));
  if (link.has_parent_path()) {
    fs::create_directories(link.parent_path(), ec);
    if (ec) return err(fill("无法创建目录 {}：{}", {display_path(link.parent_path()), system_errors::error_text(ec)}));
  }
  // Fails if something already stands at `link`, so the caller clears the place first. The source
  // is stored as given, and a relative one would resolve from the link's own folder.
  fs::create_directory_symlink(source, link, ec);
  if (ec) return err(fill("无法绑定目录 {} -> {}：{}", {display_path(source), display_path(link), system_errors::error_text(ec)}));
  return ok();
}

namespace {
bool file_holds_exactly(const fs::path& file, std::string_view text) {
  std::string content;
  return read_file_to_string(file.c_str(), content) == 0 && content == text;
}
}  // namespace

Result<void> ensure_embedded_worker(const fs::path& file, std::string_view text) {
  std::error_code ec;
  const fs::path parent = file.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return err(fill("无法创建 AI 服务目录 {}：{}", {display_path(parent), system_errors::error_text(ec)}));
  }
  // A matching file is left untouched; one that is missing, unreadable or different is written
  // anew.
  if (file_holds_exactly(file, text)) return ok();
  if (auto written = local_ipc::write_shared_atomic(file, text); !written) {
    return err(fill("无法写入 AI 服务文件 {}：{}", {display_path(file), written.error()}));
  }
  return ok();
}

}  // namespace quillmar::ai_voice_commands
