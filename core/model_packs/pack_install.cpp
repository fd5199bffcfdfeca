/*
 * Installs an engine pack in two phases: install_from_archive unpacks into a scratch folder it
 * owns, then install_unpacked finds the engine root there, moves it beside the target and swaps it
 * in by renames. Stages that can fail return a Result or an error_code rather than throwing, and a
 * failing stage clears its own folders before it reports. The order carries the guarantee: slow
 * copying and permission changes happen in staging, and the old installation is deleted last. The
 * remaining helpers choose the root, copy trees across file systems and read a pack's version.
 */
#include "core/model_packs/pack_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/model_packs/archive_extract.h"
#include "core/model_packs/leftovers.h"

namespace quillmar::model_download {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnpackMessage = "正在解压模型包...";
constexpr std::string_view kInstallMessage = "正在复制并安装模型...";
constexpr std::string_view kFinalizeMessage = "正在完成安装...";

// Follows links, so a link to a folder counts as one; an unreadable or missing path is simply
// false.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A name that is empty or not valid UTF-8 would spoil the formatted staging and backup names, so
// both cases fall back to "engine"; "/a/voice" gives "voice".
std::string folder_name_or_engine(const fs::path& installed) {
  const std::string name = installed.filename().string();
  return !name.empty() && utf8::is_valid(name) ? name : std::string("engine");
}

// Best effort: a path that does not exist is no error, and other failures are dropped so that
// callers can report the error that brought them here. Links are removed themselves, never what
// they point to.
void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The interpreters a pack carries, made executable once installed.
constexpr std::string_view kPythonPaths[] = {"runtime/bin/python3", "runtime/python/bin/python3", ".venv/bin/python3",
                                             "runtime/linux-x64/bin/python3"};

// Makes a regular file of the pack executable. Every part of its path is opened without
// following a link, so no link of the pack can lead the change outside it.
void make_executable_inside(const fs::path& pack, std::string_view relative) {
  UniqueFd current(::open(pack.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto parts = text::split_skipping_empty(relative, '/');
  if (!current.valid() || parts.empty()) return;
  // Walks all parts but the last: for "runtime/bin/python3" it opens "runtime", then "bin" inside
  // it, and leaves "python3" for the file open.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string part(parts[i]);
    const int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The paths are candidates for several pack layouts, so a missing one is normal and ends
    // quietly.
    if (fd < 0) return;
    current.reset(fd);
  }
  const std::string name(parts.back());
  // O_NONBLOCK keeps the open from hanging on a FIFO of that name. Type check and mode change both
  // use this descriptor, so they concern the same file even if the name is replaced meanwhile.
  UniqueFd file(::openat(current.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st{};
  if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  (void)::fchmod(file.get(), 0755);
}

// Until the rename to the backup, every failure leaves the installed folder as it was. The unpack
// folder still belongs to the caller, which removes what remains of it.
Result<void> install_unpacked(const fs::path& unpack_dir, const fs::path& installed, const InstallSeams& seams) {
  auto root = find_engine_root(unpack_dir);
  if (!root) return err(root.error());
  if (!*root) return err(std::string("模型包结构无法识别（未找到 manifest.json 引擎目录）。"));

  // A bare name such as "engine" has no parent, and staging and backup both need a place beside
  // the target.
  if (!installed.has_parent_path()) return err(std::string("无法解析模型安装父目录。"));
  const fs::path parent = installed.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return err(fmt::format("创建模型安装目录失败：{}", system_errors::error_text(ec)));

  const std::string name = folder_name_or_engine(installed);
  // As a sibling of the target it normally shares its file system, so the swap is a single rename;
  // any copy across devices is already done by move_path below.
  const fs::path staging = parent / fmt::format(".staging.{}.{}", name, unix_timestamp_millis());
  const ActiveEntry staging_in_use(staging);
  remove_tree(staging);
  if (const auto moved = move_path(**root, staging); moved) {
    remove_tree(staging);
    return err(fmt::format("移动模型到暂存目录失败：{}", system_errors::error_text(moved)));
  }

  // Before the swap, so the installed folder is complete the moment it appears.
  for (const auto relative : kPythonPaths) make_executable_inside(staging, relative);

  std::optional<fs::path> link_target;
  // Must be read before the swap, while the old folder still stands at the installed path.
  // symlink_status also sees a dangling link, so a pack that brings even a broken one keeps its
  // own.
  const fs::path checkpoints = installed / "models/checkpoints";
  if (!fs::exists(fs::symlink_status(staging / "models/checkpoints", ec)) && fs::is_symlink(checkpoints, ec)) {
    link_target = fs::read_symlink(checkpoints, ec);
    if (ec) link_target.reset();
  }

  const fs::path backup = parent / fmt::format("{}.previous.{}", name, unix_timestamp_millis());
  const ActiveEntry backup_in_use(backup);
  remove_tree(backup);
  // Not following links here means an installed path that is itself a link, even a dangling one,
  // is moved aside like a folder. On a first installation there is nothing to back up.
  const bool had_previous = fs::exists(fs::symlink_status(installed, ec));
  if (had_previous) {
    if (const auto renamed = rename_path(installed, backup); renamed) {
      remove_tree(staging);
      return err(fmt::format("备份现有模型目录失败：{}", system_errors::error_text(renamed)));
    }
  }
  // The installed path is vacant between the backup rename and this one, so nothing slow belongs
  // between them.
  if (const auto swapped = seams.final_rename(staging, installed); swapped) {
    if (had_previous) (void)rename_path(backup, installed);
    remove_tree(staging);
    return err(fmt::format("安装模型失败：{}", system_errors::error_text(swapped)));
  }

  if (link_target) restore_model_link(installed, *link_target);
  // Only now is the old version expendable. Its own checkpoints link goes with it, but the models
  // behind that link stay, as the removal does not follow links.
  remove_tree(backup);
  return {};
}

}  // namespace

bool is_engine_root(const fs::path& folder, EngineRootRule rule) {
  std::error_code ec;
  if (fs::is_regular_file(folder / "manifest.json", ec)) return true;
  if (!is_dir(folder / "runtime")) return false;
  return is_dir(folder / "app") || (rule == EngineRootRule::pack && is_dir(folder / "worker"));
}

Result<std::optional<fs::path>> find_engine_root(const fs::path& unpacked) {
  if (is_engine_root(unpacked)) return std::optional<fs::path>(unpacked);
  std::error_code ec;
  fs::directory_iterator it(unpacked, ec);
  if (ec) return err(fmt::format("读取模型包内容失败：{}", system_errors::error_text(ec)));
  std::vector<fs::path> folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return err(fmt::format("读取模型包内容失败：{}", system_errors::error_text(ec)));
    // Links are not followed: the root must be a folder of the pack itself.
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  // Folders come in whatever order the file system lists them, so with two matching folders the
  // first listed wins.
  for (const auto& folder : folders) {
    const fs::path bundled = folder / "Contents/Resources/payload/engine";
    if (is_engine_root(bundled)) return std::optional<fs::path>(bundled);
    if (is_engine_root(folder)) return std::optional<fs::path>(folder);
  }
  // No match is a success with an empty value; install_unpacked words that error itself, apart
  // from read failures.
  return std::optional<fs::path>();
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code move_path(const fs::path& from, const fs::path& to, const RenameCall& rename) {
  const auto renamed = rename(from, to);
  // Success leaves here too, as does every failure other than a cross-device one; only that one is
  // worth a copy.
  if (renamed != std::errc::cross_device_link) return renamed;
  std::error_code ec;
  // A link to a folder is not a folder here, so it is moved as a link in the other branch.
  if (fs::is_directory(fs::symlink_status(from, ec))) {
    if (auto copied = copy_dir_recursive(from, to); !copied) {
      // Drops the partial copy; the source is still whole, because it is removed only after a
      // complete copy.
      remove_tree(to);
      return std::make_error_code(std::errc::io_error);
    }
  } else {
    fs::copy(from, to, fs::copy_options::copy_symlinks, ec);
    if (ec) return ec;
  }
  remove_tree(from);
  return {};
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return err(fmt::format("创建目录失败：{}", system_errors::error_text(ec)));
  fs::directory_iterator it(source, ec);
  if (ec) return err(fmt::format("读取目录失败：{}", system_errors::error_text(ec)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    const auto status = fs::symlink_status(from, ec);
    if (ec) return err(fmt::format("读取文件类型失败：{}", system_errors::error_text(ec)));
    // The status does not follow links, so a link to a parent folder cannot send the recursion
    // round in circles.
    if (fs::is_directory(status)) {
      if (auto copied = copy_dir_recursive(from, to); !copied) return copied;
    } else if (fs::is_symlink(status)) {
      // Links use an error code of their own: one that cannot be re-created does not end the copy,
      // while a failing file does.
      std::error_code link_ec;
      const auto target = fs::read_symlink(from, link_ec);
      if (!link_ec) {
        fs::create_symlink(target, to, link_ec);
      } else {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, link_ec);
      }
    } else {
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return err(fmt::format("拷贝文件失败：{}", system_errors::error_text(ec)));
      std::error_code perm_ec;
      fs::permissions(to, status.permissions(), fs::perm_options::replace, perm_ec);
    }
  }
  return {};
}

void restore_model_link(const fs::path& installed, const fs::path& link_target) {
  std::error_code ec;
  const fs::path link = installed / "models/checkpoints";
  // Anything already there wins, a dangling link included. Errors are dropped, as the installation
  // has succeeded by then.
  if (fs::exists(fs::symlink_status(link, ec))) return;
  fs::create_directories(installed / "models", ec);
  fs::create_directory_symlink(link_target, link, ec);
}

std::optional<std::string> installed_pack_version(const fs::path& pack) {
  // File order outranks key order: a "model_version" in runtime.manifest.json is returned before a
  // "packVersion" in manifest.json. A value that is not a string, such as 3, is passed over.
  for (const char* file : {"runtime.manifest.json", "manifest.json", "model.manifest.json"}) {
    std::ifstream in(pack / file, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, broken JSON yields a discarded value, which is no object, so the next
    // file gets its turn.
    const auto document = nlohmann::json::parse(text.str(), nullptr, false);
    if (!document.is_object()) continue;
    for (const char* key : {"packVersion", "pack_version", "version", "runtime_version", "model_version"}) {
      if (const auto found = document.find(key); found != document.end() && found->is_string()) {
        return found->get<std::string>();
      }
    }
  }
  return std::nullopt;
}

std::uint64_t unix_timestamp_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 would otherwise wrap to a huge number in the unsigned cast.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

Result<void> install_from_archive(const fs::path& archive, const fs::path& ai_engine, const fs::path& installed,
                                  const DownloadProgressReporter& report, std::uint64_t size,
                                  const InstallSeams& seams) {
  // Process id and milliseconds together keep installations of different processes apart.
  const fs::path unpack_dir = ai_engine / fmt::format(".extract.{}.{}", ::getpid(), unix_timestamp_millis());
  const ActiveEntry unpack_in_use(unpack_dir);
  remove_tree(unpack_dir);
  std::error_code ec;
  fs::create_directories(unpack_dir, ec);
  if (ec) return err(fmt::format("创建解压目录失败：{}", system_errors::error_text(ec)));

  report("mount", size, size, 0, kUnpackMessage);
  if (auto unpacked = extract_pack_archive(archive, unpack_dir); !unpacked) {
    remove_tree(unpack_dir);
    return err(unpacked.error());
  }
  report("install", size, size, 0, kInstallMessage);
  // The outcome is held while the scratch tree is removed, so success and failure share one
  // cleanup.
  auto outcome = install_unpacked(unpack_dir, installed, seams);
  report("finalize", size, size, 0, kFinalizeMessage);
  remove_tree(unpack_dir);
  return outcome;
}

}  // namespace quillmar::model_download
