/*
 * Small file helpers that report failures as values: checks for files and folders, reading of
 * whole texts, creation of folders and two ways of writing. replace_file builds on
 * write_file_in_place by filling a temporary file first and then renaming it over the target.
 */
#include "core/translate/translate_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/base/clock.h"
#include "core/base/file_handle.h"
#include "core/base/system_errors.h"

namespace quillmar::translate_commands {
namespace fs = std::filesystem;

// A missing path or a failed query counts as false; links are followed.
bool is_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string errno_text(int error) { return system_errors::errno_text(error); }

Result<std::string> read_text_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return err(errno_text(errno));
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is repeated and not treated as a failure.
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

Result<std::string> read_own_text_file(const fs::path& path, std::size_t most_bytes) {
  std::string text;
  if (const int error = read_own_file_noted(path.c_str(), most_bytes, text); error != 0) return err(errno_text(error));
  return text;
}

std::error_code create_private_folders(const fs::path& folder) {
  if (const int error = create_private_directories(folder); error != 0) return {error, std::generic_category()};
  return {};
}

Result<void> write_file_in_place(const fs::path& path, std::string_view bytes) {
  // Truncation comes first, so a failed write can leave the file short. A link as the last path
  // component is refused, and the mode applies only to a newly created file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return err(errno_text(errno));
  if (const int error = write_all_fd(fd.get(), bytes); error != 0) return err(errno_text(error));
  // Closed explicitly because some write errors surface only then.
  if (const int error = fd.close(); error != 0) return err(errno_text(error));
  return ok();
}

std::expected<void, ReplaceFailure> replace_file(const fs::path& path, const fs::path& temp, std::string_view bytes) {
  if (auto written = write_file_in_place(temp, bytes); !written) {
    return std::unexpected(ReplaceFailure{"write", written.error()});
  }
  // Rename swaps the file in one step but needs both paths on the same file system.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved at once, before another call can change errno.
    const int error = errno;
    return std::unexpected(ReplaceFailure{"rename", errno_text(error)});
  }
  return {};
}

std::uint64_t unix_ms_now() {
  const auto since = clock::since_unix_epoch();
  return since ? clock::whole_ms(*since) : 0;
}

}  // namespace quillmar::translate_commands
