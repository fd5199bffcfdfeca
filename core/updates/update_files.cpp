/*
 * Builds the update paths as text and does the disk work on them. Failures come back as error
 * results with a message, except in the age and type checks, which answer 0 or false instead. The
 * write and the removal go through the entry's own name, so a symbolic link there is replaced or
 * removed and its target stays untouched.
 */
#include "core/updates/update_files.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/base/file_handle.h"
#include "core/base/system_errors.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "platform/folders.h"
#include "platform/update_host.h"

namespace quillmar::app_update {
// Appending to the raw text keeps the result a sibling: "/x/Quillmar.app" plus ".lock" gives
// "/x/Quillmar.app.lock", where operator/ would go inside the bundle. A trailing slash on the
// input would do the same, so pass paths without one.
fs::path path_with_suffix(const fs::path& path, std::string_view suffix) {
  std::string text = path.native();
  text.append(suffix);
  return fs::path(std::move(text));
}

Result<fs::path> update_staging_root() {
  auto state = platform::user_state_dir();
  if (!state) return err(std::string(STAGING_ROOT_UNKNOWN));
  return *state / "quillmar" / "updates";
}

Result<fs::path> launch_agent_path() {
  auto config = platform::user_config_dir();
  if (!config) return err(std::string(UNIT_FOLDER_UNKNOWN));
  return *config / "systemd" / "user" / std::string(LAUNCH_AGENT_UNIT);
}

// Works upward from the text of the path: "/x/Quillmar.app/bin/quillmar" yields bundle
// "/x/Quillmar.app" and executable "quillmar". Links are not resolved.
Result<AppBundle> current_app_bundle(const fs::path& executable_path) {
  const fs::path programs = executable_path.parent_path();
  if (programs.filename() != BUNDLE_PROGRAM_FOLDER) {
    return err("当前程序不在 .app/bin 中，无法原地更新。");
  }
  const fs::path bundle = programs.parent_path();
  std::error_code error;
  if (bundle.extension() != ".app" || bundle.stem().empty() || !fs::exists(bundle, error)) {
    return err("当前程序的 .app 路径无效。");
  }
  const std::string name = executable_path.filename().native();
  if (name.empty() || !utf8::is_valid(name)) return err("当前程序可执行文件名无效。");
  return AppBundle{.bundle = bundle, .executable = name};
}

std::uint64_t path_age_seconds(const fs::path& path) {
  std::error_code error;
  const auto modified = fs::last_write_time(path, error);
  if (error) return 0;
  const auto now = fs::file_time_type::clock::now();
  // Without this, a future time would give a negative count that wraps to a huge unsigned age.
  if (modified >= now) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - modified).count());
}

bool path_is_real_directory(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

bool path_is_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::status(path, error).type() == fs::file_type::regular;
}

Result<void> remove_existing_path(const fs::path& path) {
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  // Tested before the error, since a missing entry can set the error code too.
  if (status.type() == fs::file_type::not_found) return ok();
  if (error) return err(system_errors::error_text(error));
  if (status.type() == fs::file_type::directory) {
    fs::remove_all(path, error);
  } else {
    fs::remove(path, error);
  }
  if (error && error != std::errc::no_such_file_or_directory) return err(system_errors::error_text(error));
  return ok();
}

Result<void> atomic_write_private(const fs::path& path, std::string_view bytes) {
  const fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return err("更新控制文件缺少父目录。");
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return err(fmt::format("创建更新控制目录失败：{}", system_errors::error_text(error)));
  const std::string name = path.filename().native();
  if (!utf8::is_valid(name)) return err("更新控制文件名无效。");

  // The same folder means the same file system, which rename needs to replace the target in one
  // step.
  const fs::path temporary = parent / ("." + name + ".tmp-" + uuid::random_v4());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return err(fmt::format("创建更新控制临时文件失败：{}", text::errno_text(errno)));
  int failure = write_all_fd(fd.get(), bytes);
  // Flushed before the rename, so the final name never points at contents still waiting to be
  // written out.
  if (failure == 0) failure = platform::full_flush(fd.get());
  if (failure == 0) failure = fd.close();
  if (failure != 0) {
    fd.reset();
    fs::remove(temporary, error);
    return err(fmt::format("写入更新控制文件失败：{}", text::errno_text(failure)));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first because the cleanup may overwrite errno.
    const int rename_error = errno;
    fs::remove(temporary, error);
    return err(fmt::format("提交更新控制文件失败：{}", text::errno_text(rename_error)));
  }
  // The rename is a change to the folder, so the folder is flushed after it.
  platform::flush_folder(parent);
  return ok();
}

fs::path lexical_path(const fs::path& path) {
  fs::path normal = path.lexically_normal();
  // "a/b/" and "a/b" name the same entry.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  // "/" has no relative part and stays as it is.
  return normal;
}

// Compares text only: a link and its target count as different.
bool same_path(const fs::path& a, const fs::path& b) { return lexical_path(a) == lexical_path(b); }

}  // namespace quillmar::app_update
