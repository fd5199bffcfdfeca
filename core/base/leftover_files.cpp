#include "core/base/leftover_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>

#include "core/base/numbers.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"

namespace quillmar::leftover_files {

bool process_is_running(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

std::optional<std::int64_t> parse_pid(std::string_view digits) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  auto value = numbers::parse_unsigned<std::uint64_t>(digits);
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

namespace {

// A directory entry's name is at most this long on the file systems we write to.
constexpr std::size_t kNameMaxBytes = 255;
constexpr std::string_view kPrivateSuffix = ".tmp";
constexpr std::string_view kEngineCompanions[] = {"-journal", "-wal", "-shm"};
constexpr std::size_t kLongestCompanion = 8;  // "-journal"
constexpr std::size_t kUuidBytes = 36;

bool is_uuid_text(std::string_view text) {
  if (text.size() != kUuidBytes) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (k == 8 || k == 13 || k == 18 || k == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string private_file_name(std::string_view file_name, std::string_view label) {
  const std::string tail = std::string(".") + std::string(label) + "-" + std::to_string(::getpid()) + "-" +
                           uuid::random_v4() + std::string(kPrivateSuffix);
  const std::size_t room = kNameMaxBytes - kLongestCompanion - 1 - tail.size();
  return "." + std::string(utf8::prefix_within(file_name, room)) + tail;
}

std::optional<std::int64_t> private_file_writer_pid(std::string_view name, std::span<const std::string_view> labels) {
  for (std::string_view companion : kEngineCompanions) {
    if (name.ends_with(companion)) {
      name.remove_suffix(companion.size());
      break;
    }
  }
  if (!name.starts_with('.') || !name.ends_with(kPrivateSuffix)) return std::nullopt;
  name.remove_suffix(kPrivateSuffix.size());
  // "<pid>-<uuid>" at the end, after ".<label>-".
  if (name.size() < kUuidBytes + 1 || !is_uuid_text(name.substr(name.size() - kUuidBytes))) return std::nullopt;
  name.remove_suffix(kUuidBytes);
  if (!name.ends_with('-')) return std::nullopt;
  name.remove_suffix(1);
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto pid = parse_pid(name.substr(dash + 1));
  if (!pid) return std::nullopt;
  name = name.substr(0, dash);
  for (std::string_view label : labels) {
    // At least one byte of the final name between the leading dot and ".<label>".
    if (name.size() >= label.size() + 3 && name.ends_with(label) && name[name.size() - label.size() - 1] == '.') {
      return pid;
    }
  }
  return std::nullopt;
}

std::size_t remove_files_of_ended_writers(const std::filesystem::path& folder, const WriterPidOfName& pid_of) {
  const std::filesystem::path listed = folder.empty() ? std::filesystem::path(".") : folder;
  DIR* dir = ::opendir(listed.c_str());
  if (dir == nullptr) return 0;
  const int dir_fd = ::dirfd(dir);
  const std::int64_t self = ::getpid();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    const auto pid = pid_of(name);
    if (!pid || *pid == self || process_is_running(*pid)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace quillmar::leftover_files
