#include "core/db/operations_in_progress.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/file_handle.h"
#include "core/base/leftover_files.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/db/backup.h"
#include "core/db/files.h"
#include "core/runtime/local_ipc.h"
#include "core/runtime/path_utils.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordName = "library-operations-in-progress.txt";
constexpr std::string_view kLockName = "library-operations-in-progress.lock";
// A few lines in use; a file past this is not ours to read and is started afresh.
constexpr std::size_t kMaxRecordBytes = 1 << 20;
// Lines of ended processes whose folder cannot be listed now, kept for a later start.
constexpr std::size_t kMaxUnreachableLines = 32;

struct Line {
  std::int64_t pid = 0;
  fs::path folder;
  bool operator==(const Line&) const = default;
};

// Writes of this process take turns; the file lock orders them with other processes.
std::mutex g_record_mutex;

// Holds the advisory lock of the record while it lives; without a lock file (a support
// root that cannot be written) it holds nothing and the write that follows fails too.
class RecordLock {
 public:
  explicit RecordLock(const fs::path& root)
      : fd_(::open((root / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;
};


// A process id that can name a process here; 0, negative or too large ids would count as
// running for good (leftover_files::process_is_running) and keep their line for ever.
bool usable_pid(std::int64_t pid) { return pid > 0 && pid <= std::numeric_limits<pid_t>::max(); }

std::optional<Line> parse_line(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto pid = leftover_files::parse_pid(text.substr(0, space));
  if (!pid || !usable_pid(*pid)) return std::nullopt;
  const std::string_view folder = text.substr(space + 1);
  // Only absolute paths: a relative one would be taken against whatever the working
  // folder is.
  if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string_view::npos) return std::nullopt;
  return Line{*pid, fs::path(std::string(folder))};
}

// The readable lines of the record; none when there is no record or it cannot be read.
// `whole` says whether every line was readable.
std::vector<Line> read_lines(const fs::path& record, bool& whole) {
  whole = true;
  std::vector<Line> lines;
  std::string content;
  // A link, a named pipe or an oversized file at the record's name is not a record of ours.
  if (const int error = read_own_file_noted(record.c_str(), kMaxRecordBytes, content); error != 0) {
    whole = error == ENOENT;
    return lines;
  }
  std::string_view rest(content);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view text = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (auto line = parse_line(text)) {
      lines.push_back(std::move(*line));
    } else {
      whole = false;
    }
  }
  return lines;
}

// Replaces the record with `lines`; no lines, no file.
void write_lines(const fs::path& record, const std::vector<Line>& lines) {
  if (lines.empty()) {
    if (::unlink(record.c_str()) != 0 && errno != ENOENT) {
      log::write_stderr(fmt::format("[Quillmar][db] operations record remove failed path={} error={}",
                                    database_path_text(record), system_errors::errno_text(errno)));
    }
    return;
  }
  std::string content;
  for (const auto& line : lines) content += fmt::format("{} {}\n", line.pid, line.folder.native());
  if (auto written = local_ipc::write_private_atomic(record, content); !written) {
    log::write_stderr(
        fmt::format("[Quillmar][db] operations record write failed path={} error={}", database_path_text(record), written.error()));
  }
}

// The record's lines, read while this process's other writes and other processes keep off
// the record until this goes; `write` puts `lines` back in its place.
class LockedRecord {
 public:
  explicit LockedRecord(fs::path record)
      : path_(std::move(record)), turn_(g_record_mutex), lock_(path_.parent_path()), lines(read_lines(path_, whole)) {}

  void write() const { write_lines(path_, lines); }

 private:
  fs::path path_;
  std::lock_guard<std::mutex> turn_;
  RecordLock lock_;

 public:
  // Declared after the locks: they are read under them.
  bool whole = true;  // whether every line of the record was readable
  std::vector<Line> lines;
};

// Whether the folder can be listed now.
bool folder_listable(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

}  // namespace

std::optional<fs::path> operations_in_progress_path() {
  auto root = path_utils::quillmar_support_root_from_env();
  if (!root) return std::nullopt;
  return *root / kRecordName;
}

OperationFolderRecord::OperationFolderRecord(const fs::path& folder) {
  try {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder.empty() ? fs::path(".") : folder, ec).lexically_normal();
    // A trailing separator would make the same folder two different lines.
    if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
    // A line end in the name cannot be written as one line: such a folder goes unrecorded.
    if (ec || absolute.native().find('\n') != std::string::npos) return;
    const auto record = operations_in_progress_path();
    if (!record) return;
    LockedRecord locked(*record);
    locked.lines.push_back(Line{::getpid(), absolute});
    locked.write();
    recorded_ = std::move(absolute);
  } catch (const std::exception& e) {
    log::write_stderr(fmt::format("[Quillmar][db] operations record failed: {}", e.what()));
  }
}

OperationFolderRecord::~OperationFolderRecord() {
  if (!recorded_) return;
  try {
    const auto record = operations_in_progress_path();
    if (!record) return;
    LockedRecord locked(*record);
    auto& lines = locked.lines;
    const Line mine{::getpid(), *recorded_};
    if (auto found = std::find(lines.begin(), lines.end(), mine); found != lines.end()) lines.erase(found);
    locked.write();
  } catch (const std::exception& e) {
    log::write_stderr(fmt::format("[Quillmar][db] operations record failed: {}", e.what()));
  }
}

std::size_t remove_leftovers_of_recorded_operations() {
  std::size_t removed = 0;
  try {
    const auto record = operations_in_progress_path();
    if (!record) return 0;
    LockedRecord locked(*record);
    const auto& lines = locked.lines;
    const std::int64_t self = ::getpid();
    enum class Fate { keep, keep_unreachable, forget };
    std::vector<Fate> fates;
    std::vector<fs::path> cleaned;
    std::size_t unreachable = 0;
    for (const auto& line : lines) {
      if (line.pid == self || leftover_files::process_is_running(line.pid)) {
        fates.push_back(Fate::keep);
      } else if (!folder_listable(line.folder)) {
        fates.push_back(Fate::keep_unreachable);
        ++unreachable;
      } else {
        if (std::find(cleaned.begin(), cleaned.end(), line.folder) == cleaned.end()) {
          removed += remove_stale_library_operation_files(line.folder);
          cleaned.push_back(line.folder);
        }
        fates.push_back(Fate::forget);
      }
    }
    // The newest lines of unreachable folders stay (lines are appended in time order).
    std::size_t skip = unreachable > kMaxUnreachableLines ? unreachable - kMaxUnreachableLines : 0;
    std::vector<Line> kept;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      if (fates[k] == Fate::forget) continue;
      if (fates[k] == Fate::keep_unreachable && skip > 0) {
        --skip;
        continue;
      }
      kept.push_back(lines[k]);
    }
    if (!locked.whole || kept != lines) {
      locked.lines = std::move(kept);
      locked.write();
    }
  } catch (const std::exception& e) {
    log::write_stderr(fmt::format("[Quillmar][db] operations record clean-up failed: {}", e.what()));
  }
  return removed;
}

}  // namespace quillmar::db
