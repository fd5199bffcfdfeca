#include "core/db/library_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/base/leftover_files.h"
#include "core/base/log.h"
#include "core/base/system_errors.h"
#include "core/base/utf8.h"
#include "core/db/files.h"
#include "core/db/log_owner.h"
#include "core/db/migrations.h"
#include "core/db/operations_in_progress.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

// A "-wal" is its 32-byte header and then its frames.
constexpr uint64_t kWalHeaderBytes = 32;
// The byte of the "-shm" every SQLite connection holding the bundle keeps a read lock on
// (the unix VFS's dead-man switch: 120 + 8 lock bytes).
constexpr off_t kShmDeadManByte = 128;
// A probe waits this long for another program's lock, then calls the library locked.
constexpr int kProbeBusyTimeoutMs = 5000;
constexpr int kMaxSetAsideNumber = 999;
// The start of the failure of a library whose left journal could not be rolled back.
constexpr std::string_view kJournalNotReplayed = "中断的写入留在旁边的 -journal 日志无法回滚";

// The private name of a view's main file; its companions follow SQLite's naming.
constexpr std::string_view kViewLabel = "probe";

void note(std::string_view message) { log::write_stderr(message); }

std::string path_words(const fs::path& path) { return utf8::to_valid(path.native(), utf8::Invalid::replace_byte); }

// Whether a connection holds the bundle: SQLite keeps a read lock on the dead-man byte
// of the "-shm" for as long as it has it mapped. A child process asks: closing any
// descriptor of a file drops every POSIX lock this process holds on it, so opening the
// "-shm" here, even for a moment, would take the locks of this process's own connections
// away and let another program rebuild the shared memory under them. The child holds no
// locks, so its exit drops none of ours, and it sees this process's locks as anyone's.
// Without the "-shm" (stat does not open it) or without a child, the bundle counts as
// free, which only reads it through a private view.
bool bundle_in_use(const fs::path& path) {
  const fs::path shm = database_sidecar_path(path, "shm");
  struct stat info {};
  if (::lstat(shm.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const char* const shm_name = shm.c_str();
  constexpr int kFree = 0;
  constexpr int kHeld = 1;
  // No fork handlers: the child makes system calls only, then ends.
  const pid_t child = ::_Fork();
  if (child < 0) return false;
  if (child == 0) {
    const int fd = ::open(shm_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) ::_exit(kFree);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = kShmDeadManByte;
    probe.l_len = 1;
    if (::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(kFree);
    ::_exit(probe.l_type != F_UNLCK ? kHeld : kFree);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == kHeld;
}

// Hard links to a main file and its "-wal" under a private name beside them: SQLite reads
// the same bytes there, and what it writes for itself (a "-shm", an empty "-wal") lands
// under the private name. The links, and whatever SQLite made beside them, go with it.
class PrivateView {
 public:
  static std::optional<PrivateView> link(const fs::path& path) {
    // Links a killed check left beside the file (never the file's own data) go first.
    leftover_files::remove_files_of_ended_writers(path.parent_path(), [](std::string_view name) {
      static constexpr std::string_view kLabels[] = {kViewLabel};
      return leftover_files::private_file_writer_pid(name, kLabels);
    });
    PrivateView view(path.parent_path() / leftover_files::private_file_name(path.filename().native(), kViewLabel));
    // A kill during the check leaves the links; the next start cleans a recorded folder
    // even when no library operation uses it again (a backup's folder, for one).
    view.record_ = std::make_unique<OperationFolderRecord>(path.parent_path());
    if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, view.path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      note(fmt::format("[Quillmar][db] library check reads in place path={} error={}", path_words(path),
                       system_errors::errno_text(errno)));
      view.path_.clear();
      return std::nullopt;
    }
    // The log and a rollback journal go with the file: without them SQLite would read a
    // killed writer's half-written pages as they stand.
    for (std::string_view suffix : {"wal", "journal"}) {
      const fs::path companion = database_sidecar_path(path, suffix);
      if (database_entry_exists(companion) &&
          ::linkat(AT_FDCWD, companion.c_str(), AT_FDCWD, database_sidecar_path(view.path_, suffix).c_str(), 0) != 0) {
        note(fmt::format("[Quillmar][db] library check reads in place path={} error={}", path_words(companion),
                         system_errors::errno_text(errno)));
        return std::nullopt;  // the destructor removes the links made
      }
    }
    return view;
  }

  PrivateView(PrivateView&& other) noexcept
      : path_(std::exchange(other.path_, fs::path())), record_(std::move(other.record_)) {}
  PrivateView& operator=(PrivateView&&) = delete;
  PrivateView(const PrivateView&) = delete;
  PrivateView& operator=(const PrivateView&) = delete;
  ~PrivateView() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove(path_, ec);
    for (std::string_view suffix : {"wal", "shm", "journal"}) fs::remove(database_sidecar_path(path_, suffix), ec);
  }

  const fs::path& path() const { return path_; }

 private:
  explicit PrivateView(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
  // Declared after the path: the folder stays recorded until the links are gone.
  std::unique_ptr<OperationFolderRecord> record_;
};

// The file SQLite opens for `path`: links followed, as SQLite follows them to find the
// companions.
Result<fs::path> resolved_library_path(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return err(system_errors::error_text(ec));
  return real;
}

// Whether a rollback journal lies beside `real` that SQLite may have to play back: the
// upgrade writes through one, so a kill during it leaves the file half-written until then.
bool journal_beside(const fs::path& real) {
  struct stat info {};
  return ::stat(database_sidecar_path(real, "journal").c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_size > 0;
}

// Lets SQLite roll back what a killed writer left in a journal beside `real`, as the
// opening of any writer would: the only write a check makes, and one that puts back the
// file as it was before the killed transaction. The connection folds no log on close. A
// journal that is not hot (its writer is alive and holds the file) is left alone by
// SQLite itself. Fails with SQLite's words when the journal could not be played back (a
// read-only drive, a writer holding the file); the journal then stays where it is.
Result<void> replay_left_journal(const fs::path& real) {
  if (!journal_beside(real)) return ok();
  auto conn = Connection::open(real.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err(conn.error());
  set_checkpoint_on_close(*conn, false);
  sqlite3_busy_timeout(conn->get(), kProbeBusyTimeoutMs);
  auto read = conn->query_text("SELECT count(*) FROM sqlite_master");
  note(fmt::format("[Quillmar][db] library check rolled back a journal a killed writer left path={} outcome={}",
                   path_words(real), read ? (journal_beside(real) ? "journal kept" : "ok") : read.error()));
  if (!read) return err(read.error());
  return ok();
}

// Runs `read` on `connect(file)`, where `file` is the private view of `real` unless a
// connection holds the bundle or no view can be made (then `real` itself). A journal a
// killed writer left is rolled back first; one that cannot be fails the read (never
// read as a damaged file: the file is whole again once the journal is played back).
template <typename Connect>
Result<void> read_through_view(const fs::path& real, bool in_use, Connect&& connect,
                               const std::function<Result<void>(const Connection&)>& read) {
  if (!in_use) {
    if (auto replayed = replay_left_journal(real); !replayed && journal_beside(real)) {
      return err(fmt::format("{}: {}", kJournalNotReplayed, replayed.error()));
    }
  }
  const std::optional<PrivateView> view = in_use ? std::nullopt : PrivateView::link(real);
  Result<Connection> conn = connect(view ? view->path() : real);
  if (!conn) return err(conn.error());
  // Read-only already; this only makes sure no close ever folds a log.
  set_checkpoint_on_close(*conn, false);
  return read(*conn);
}

Result<Connection> open_probe_connection(const fs::path& file) {
  auto conn = Connection::open(file.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err(conn.error());
  sqlite3_busy_timeout(conn->get(), kProbeBusyTimeoutMs);
  return conn;
}

// quick_check's verdict on the whole tree: "ok", or its first three findings on one line
// (the scan page cache, as for every whole-file read).
Result<std::string> tree_check(const Connection& conn) {
  auto verdict = quick_check_first_row(conn);
  if (!verdict || *verdict == "ok") return verdict;
  std::string findings;
  int kept = 0;
  for (std::string_view rest = *verdict; !rest.empty() && kept < 3;) {
    const auto end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
    ++kept;
  }
  return findings;
}

// The whole-file verdicts of this process, by resolved path, with the bundle each holds
// for: start-up checks a stranger's log on a worker while the window draws, then opens the
// library on the GUI thread, which must not read the whole file again.
struct KeptTreeVerdict {
  std::string bundle;
  std::string tree;
};
std::mutex kept_tree_verdicts_mutex;
std::map<std::string, KeptTreeVerdict>& kept_tree_verdicts() {
  static std::map<std::string, KeptTreeVerdict> verdicts;
  return verdicts;
}

std::optional<std::string> kept_tree_verdict(const fs::path& real, const std::optional<std::string>& bundle) {
  if (!bundle) return std::nullopt;
  std::lock_guard lock(kept_tree_verdicts_mutex);
  const auto& verdicts = kept_tree_verdicts();
  const auto found = verdicts.find(real.native());
  if (found == verdicts.end() || found->second.bundle != *bundle) return std::nullopt;
  return found->second.tree;
}

void keep_tree_verdict(const fs::path& real, const std::optional<std::string>& bundle, const std::string& tree) {
  if (!bundle) return;
  std::lock_guard lock(kept_tree_verdicts_mutex);
  kept_tree_verdicts()[real.native()] = {*bundle, tree};
}

// Whether a log nobody holds lies beside `real` that is not noted as its own: left by a
// run that is gone, or copied in, it may be another file's, whose frames fit no page of
// this one.
bool stray_log_beside(const fs::path& real, bool in_use, uint64_t& log_bytes) {
  log_bytes = in_use ? 0 : wal_file_size(real);
  return log_bytes > kWalHeaderBytes && !log_is_files_own(real);
}

LibraryFileCheck failed(std::string cause) { return {library_failure_state(cause), std::move(cause)}; }

// A library the system would not let us read or write, by the system's cause (a read-only
// drive, a full disk, a refused permission).
constexpr std::string_view kRefusedBySystem = "无法打开数据库「{}」：{}文件未被改动。";

// The free name "<stem>-<unix ms>[-n]<extension>" in "Unreadable Databases" beside `path`,
// the folder made when missing.
Result<fs::path> free_set_aside_name(const fs::path& path, uint64_t unix_millis) {
  const fs::path folder = path.parent_path() / UNREADABLE_DATABASES_FOLDER;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return err(fmt::format("failed to create unreadable database directory: {}", system_errors::error_text(ec)));
  const std::string stem = path.stem().native();
  const std::string extension = path.extension().native();
  for (int n = 1; n <= kMaxSetAsideNumber; ++n) {
    const std::string suffix = n == 1 ? fmt::format("-{}", unix_millis) : fmt::format("-{}-{}", unix_millis, n);
    const fs::path candidate = folder / (stem + suffix + extension);
    if (!database_bundle_exists(candidate)) return candidate;
  }
  return err("no free name to set aside the unreadable database");
}

// A "-journal" with no file beside it belongs to a file moved away (set aside by an older
// run, or by hand), and SQLite deletes such a journal when a library is made under its
// name. It goes aside instead, where the file copied back beside it is rolled back.
void keep_journal_without_its_file(const fs::path& path) {
  const fs::path journal = database_sidecar_path(path, "journal");
  if (database_entry_exists(path) || !database_entry_exists(journal)) return;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  auto target = free_set_aside_name(path, static_cast<uint64_t>(std::max<int64_t>(0, millis.count())));
  std::error_code moved;
  if (target) moved = rename_database_file(journal, database_sidecar_path(*target, "journal"));
  note(fmt::format("[Quillmar][db] journal without its library path={} kept_at={}", path_words(journal),
                   !target ? target.error()
                   : moved ? fmt::format("in place: {}", system_errors::error_text(moved))
                           : path_words(database_sidecar_path(*target, "journal"))));
}

std::string library_name(const fs::path& path) {
  return utf8::to_valid(path.stem().native(), utf8::Invalid::replace_byte);
}

}  // namespace

LibraryFileState library_failure_state(std::string_view error) {
  for (int code : {SQLITE_CORRUPT, SQLITE_NOTADB}) {
    if (error.find(sqlite3_errstr(code)) != std::string_view::npos) return LibraryFileState::unreadable;
  }
  if (error.find("malformed database schema") != std::string_view::npos) return LibraryFileState::unreadable;
  if (is_sqlite_busy_error(error)) return LibraryFileState::locked;
  return LibraryFileState::inaccessible;
}

LibraryFileCheck check_library_file(const fs::path& path) {
  if (is_in_memory_path(path)) return {LibraryFileState::absent, ""};
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) return {LibraryFileState::absent, ""};
  if (ec) return {LibraryFileState::inaccessible, system_errors::error_text(ec)};
  if (!fs::is_regular_file(status)) return {LibraryFileState::inaccessible, "not a regular file"};
  auto real = resolved_library_path(path);
  if (!real) return {LibraryFileState::inaccessible, real.error()};

  const bool in_use = bundle_in_use(*real);
  uint64_t log_bytes = 0;
  const bool stray_log = stray_log_beside(*real, in_use, log_bytes);
  // Taken before the read: a bundle changed meanwhile no longer matches what is kept.
  const std::optional<std::string> bundle = stray_log ? bundle_identity(*real) : std::nullopt;
  const std::optional<std::string> known_tree = stray_log ? kept_tree_verdict(*real, bundle) : std::nullopt;
  if (stray_log && !known_tree) {
    note(fmt::format("[Quillmar][db] library check reads the whole file path={} log_bytes={} reason=log not noted as its own",
                     path_words(*real), log_bytes));
  }
  LibraryFileCheck verdict{LibraryFileState::readable, ""};
  auto read = read_through_view(*real, in_use, open_probe_connection, [&](const Connection& conn) -> Result<void> {
    if (auto schema = conn.exec("SELECT count(*) FROM sqlite_master"); !schema) return schema;
    if (stray_log) {
      std::string tree;
      if (known_tree) {
        tree = *known_tree;
      } else {
        auto checked = tree_check(conn);
        if (!checked) return err(checked.error());
        tree = std::move(*checked);
        keep_tree_verdict(*real, bundle, tree);
      }
      if (tree != "ok") {
        verdict = {LibraryFileState::unreadable, fmt::format("quick_check: {}", tree)};
        return ok();
      }
    }
    auto version = stored_schema_version(conn);
    if (!version) return err(version.error());
    if (*version && **version > SCHEMA_FULL_VERSION) {
      auto refusal = reject_newer_schema(conn);
      verdict = {LibraryFileState::newer_schema, refusal ? std::string() : refusal.error()};
    }
    return ok();
  });
  if (!read) {
    LibraryFileCheck failure = failed(read.error());
    // Damage read before the journal beside the file was played back is not the file's.
    if (failure.state == LibraryFileState::unreadable && read.error().starts_with(kJournalNotReplayed)) {
      failure.state = LibraryFileState::inaccessible;
    }
    return failure;
  }
  return verdict;
}

bool is_unreadable_database_failure(const fs::path& path, std::string_view error) {
  if (library_failure_state(error) == LibraryFileState::unreadable) return true;
  // The error text may have lost SQLite's wording: ask the file itself.
  return check_library_file(path).state == LibraryFileState::unreadable;
}

bool library_needs_whole_file_check(const fs::path& path) {
  if (is_in_memory_path(path)) return false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto real = resolved_library_path(path);
  if (!real) return false;
  uint64_t log_bytes = 0;
  if (!stray_log_beside(*real, bundle_in_use(*real), log_bytes)) return false;
  return !kept_tree_verdict(*real, bundle_identity(*real));
}

std::string library_open_refusal(const fs::path& path, const LibraryFileCheck& check) {
  const std::string name = library_name(path);
  switch (check.state) {
    case LibraryFileState::unreadable:
      return fmt::format(
          "无法打开数据库「{}」：文件已损坏、不是数据库文件，或旁边的 -wal 日志不属于它。文件未被改动，可以从备份恢复。（{}）",
          name, check.cause);
    case LibraryFileState::newer_schema:
      return check.cause;
    case LibraryFileState::locked:
      return fmt::format("数据库「{}」正被其他程序使用，请关闭该程序后重试。（{}）", name, check.cause);
    case LibraryFileState::inaccessible:
      if (const std::string said = system_errors::cause_words_in(check.cause); !said.empty()) {
        return fmt::format(kRefusedBySystem, name, said);
      }
      return fmt::format("无法读取数据库「{}」：请确认文件存在，并且当前用户可以读写它。（{}）", name, check.cause);
    case LibraryFileState::absent:
    case LibraryFileState::readable:
      break;
  }
  return {};
}

Result<void> require_openable_library(const fs::path& path) {
  const LibraryFileCheck check = check_library_file(path);
  if (check.state == LibraryFileState::readable || check.state == LibraryFileState::absent) return ok();
  return err(library_open_refusal(path, check));
}

Result<void> with_library_read_view(const fs::path& path, std::string_view label, MmapPolicy mmap,
                                    const std::function<Result<void>(const Connection&)>& read) {
  auto real = resolved_library_path(path);
  // A file that cannot be resolved is opened as named, for the opening's own error.
  const fs::path file = real ? *real : path;
  return read_through_view(
      file, !real || bundle_in_use(file),
      [&](const fs::path& target) { return open_configured_read_connection(target, label, mmap); }, read);
}

std::expected<Connection, LibraryOpenError> open_checked_library_for_writing(
    const fs::path& path, const LibraryFileCheck& check, std::string_view label, MmapPolicy mmap,
    const std::function<Result<void>(const Connection&)>& prepare) {
  if (check.state != LibraryFileState::readable && check.state != LibraryFileState::absent) {
    return std::unexpected(LibraryOpenError{check.state, library_open_refusal(path, check)});
  }
  auto refused = [&](LibraryFileState state, const std::string& cause) {
    return std::unexpected(LibraryOpenError{state, library_open_refusal(path, {state, cause})});
  };
  if (check.state == LibraryFileState::absent && !is_in_memory_path(path)) keep_journal_without_its_file(path);
  // A read-only opening before may have left companions that would refuse every write.
  restore_companion_write_permission(path);
  auto conn = open_configured_connection(path, label, mmap);
  if (!conn) return refused(library_failure_state(conn.error()), conn.error());
  set_checkpoint_on_close(*conn, false);
  if (prepare) {
    if (auto prepared = prepare(*conn); !prepared) {
      // A newer schema met by the schema step itself (written after the check) is
      // refused with its own words.
      if (auto version = stored_schema_version(*conn); version && *version && **version > SCHEMA_FULL_VERSION) {
        return std::unexpected(LibraryOpenError{LibraryFileState::newer_schema, prepared.error()});
      }
      const LibraryFileState state = library_failure_state(prepared.error());
      if (state != LibraryFileState::inaccessible) return refused(state, prepared.error());
      // The system refused the write (a read-only drive, a full disk): that is the cause,
      // whichever step of the schema met it.
      if (const std::string said = system_errors::cause_words_in(prepared.error()); !said.empty()) {
        return std::unexpected(LibraryOpenError{LibraryFileState::inaccessible,
                                                fmt::format(kRefusedBySystem, library_name(path), said)});
      }
      // The file reads; its schema could not be brought up to date (nothing of that stays).
      return std::unexpected(LibraryOpenError{
          LibraryFileState::readable,
          fmt::format("无法打开数据库「{}」：数据库结构升级失败，文件保持原样。（{}）", library_name(path), prepared.error())});
    }
  }
  set_checkpoint_on_close(*conn, true);
  // The log was found sound: a run killed before its first commit leaves it as its own.
  note_log_owner(*conn);
  return std::move(*conn);
}

std::expected<Connection, LibraryOpenError> open_library_for_writing(
    const fs::path& path, std::string_view label, MmapPolicy mmap,
    const std::function<Result<void>(const Connection&)>& prepare) {
  return open_checked_library_for_writing(path, check_library_file(path), label, mmap, prepare);
}

Result<fs::path> set_aside_unreadable_library(const fs::path& path, uint64_t unix_millis) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() == fs::file_type::symlink) {
    return err("a library reached through a link stays where it is");
  }
  auto candidate = free_set_aside_name(path, unix_millis);
  if (!candidate) return candidate;
  if (auto moved = move_database_bundle_as(path, *candidate, "failed to set aside unreadable database"); !moved) {
    return err(moved.error());
  }
  return candidate;
}

}  // namespace quillmar::db
