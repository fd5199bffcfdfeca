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
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/file_handle.h"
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
// The private name of the copy a left journal is played back on.
constexpr std::string_view kReplayLabel = "replay";
// SQLite's rollback journal: its header and, per record, the page number and checksum.
constexpr unsigned char kJournalMagic[] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr std::size_t kJournalHeaderBytes = 28;
constexpr std::size_t kJournalRecordExtraBytes = 8;
// Where the main file's header keeps its page size and its change counter.
constexpr off_t kPageSizeOffset = 16;
constexpr off_t kChangeCounterOffset = 24;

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
      static constexpr std::string_view kLabels[] = {kViewLabel, kReplayLabel};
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

// Copies `from` into the new file `to` (with its mode, flushed) in a child process:
// closing a descriptor of a library file here would drop every lock this process's own
// connections hold on it. The child makes system calls only, then ends.
Result<void> copy_file_in_child(const fs::path& from, const fs::path& to) {
  const char* const source = from.c_str();
  const char* const target = to.c_str();
  const pid_t child = ::_Fork();
  if (child < 0) return err(system_errors::errno_text(errno));
  if (child == 0) {
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || ::fstat(in, &info) != 0) ::_exit(errno);
    const int out = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777);
    if (out < 0) ::_exit(errno);
    char buffer[1 << 16];
    for (;;) {
      const ssize_t got = ::read(in, buffer, sizeof buffer);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        ::_exit(errno);
      }
      for (ssize_t put = 0; put < got;) {
        const ssize_t wrote = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
        if (wrote < 0) {
          if (errno == EINTR) continue;
          ::_exit(errno);
        }
        put += wrote;
      }
    }
    ::_exit(::fsync(out) == 0 ? 0 : errno);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return err(system_errors::errno_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
  std::error_code ec;
  fs::remove(to, ec);
  return err(WIFEXITED(status) ? system_errors::errno_text(WEXITSTATUS(status)) : "the copying process ended early");
}

// A big-endian number of `bytes` bytes at `offset` of the file `fd`.
std::optional<uint64_t> read_big_endian(int fd, off_t offset, std::size_t bytes) {
  unsigned char raw[8] = {};
  if (bytes > sizeof raw || ::pread(fd, raw, bytes, offset) != static_cast<ssize_t>(bytes)) return std::nullopt;
  uint64_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = value << 8 | raw[i];
  return value;
}

// Whether `journal` may be the own journal of the file whose bytes `copy` holds: its pages
// have the file's size, and its first page, when it holds it, has the file's change
// counter or the one before it (a killed writer's commit bumps it once). A journal of
// another file, or one left from before a copy replaced the file, seldom agrees.
bool journal_fits_file(const fs::path& journal, const fs::path& copy) {
  const UniqueFd log(::open(journal.c_str(), O_RDONLY | O_CLOEXEC));
  const UniqueFd file(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
  if (!log.valid() || !file.valid()) return false;
  unsigned char magic[sizeof kJournalMagic] = {};
  if (::pread(log.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
      !std::equal(std::begin(magic), std::end(magic), std::begin(kJournalMagic))) {
    return false;
  }
  const auto records = read_big_endian(log.get(), 8, 4);
  const auto sector = read_big_endian(log.get(), 20, 4);
  const auto journal_page = read_big_endian(log.get(), 24, 4);
  auto file_page = read_big_endian(file.get(), kPageSizeOffset, 2);
  const auto counter = read_big_endian(file.get(), kChangeCounterOffset, 4);
  if (!records || !sector || !journal_page || !file_page || !counter) return false;
  if (*file_page == 1) file_page = 65536;
  if (*journal_page != *file_page || *sector < kJournalHeaderBytes) return false;
  struct stat info {};
  if (::fstat(log.get(), &info) != 0) return false;
  const uint64_t record_bytes = *journal_page + kJournalRecordExtraBytes;
  for (uint64_t i = 0, at = *sector; i < *records && at + record_bytes <= static_cast<uint64_t>(info.st_size);
       ++i, at += record_bytes) {
    const auto page = read_big_endian(log.get(), static_cast<off_t>(at), 4);
    if (!page) return false;
    if (*page != 1) continue;
    const auto before = read_big_endian(log.get(), static_cast<off_t>(at + 4 + kChangeCounterOffset), 4);
    return before && (*before == *counter || *before + 1 == (*counter & 0xffffffffu));
  }
  return true;
}

// Whether the journal beside `real` is hot: no writer holds the file, so SQLite would play
// it back. A read-only connection says so instead of playing it back.
Result<bool> journal_is_hot(const fs::path& real) {
  auto conn = Connection::open(real.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return err(conn.error());
  sqlite3_busy_timeout(conn->get(), kProbeBusyTimeoutMs);
  if (conn->query_text("SELECT count(*) FROM sqlite_master")) return false;
  if (sqlite3_extended_errcode(conn->get()) == SQLITE_READONLY_ROLLBACK) return true;
  // Any other failure is the view's to tell.
  return false;
}

// "ok", or why the library file at `path` does not read whole: its schema, then its tree.
std::string whole_file_verdict(const Connection& conn) {
  if (auto schema = conn.query_text("SELECT count(*) FROM sqlite_master"); !schema) return schema.error();
  auto tree = tree_check(conn);
  if (!tree) return tree.error();
  return *tree;
}

// The private copy a left journal is played back on, with the journal's copy beside it;
// removed with whatever SQLite made beside it unless it became the library.
class ReplayCopy {
 public:
  explicit ReplayCopy(const fs::path& real)
      : path_(real.parent_path() / leftover_files::private_file_name(real.filename().native(), kReplayLabel)),
        record_(std::make_unique<OperationFolderRecord>(real.parent_path())) {}
  ReplayCopy(const ReplayCopy&) = delete;
  ReplayCopy& operator=(const ReplayCopy&) = delete;
  ~ReplayCopy() {
    std::error_code ec;
    if (!installed_) fs::remove(path_, ec);
    fs::remove(database_sidecar_path(path_, "journal"), ec);
  }
  const fs::path& path() const { return path_; }
  void installed() { installed_ = true; }

 private:
  fs::path path_;
  std::unique_ptr<OperationFolderRecord> record_;
  bool installed_ = false;
};

std::mutex left_journals_mutex;
std::vector<LeftJournalOutcome>& left_journals() {
  static std::vector<LeftJournalOutcome> outcomes;
  return outcomes;
}

// The free name "<stem>-<unix ms>[-n]<extension>" in "Unreadable Databases" beside `path`.
Result<fs::path> free_set_aside_name(const fs::path& path, uint64_t unix_millis);

uint64_t now_unix_millis() {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<uint64_t>(std::max<int64_t>(0, millis.count()));
}

// Where a journal set aside beside the copy `copy` of its library goes: under the copy's
// stem with ".journal", so no engine plays it back into the copy by itself.
fs::path set_aside_journal_name(const fs::path& copy) {
  fs::path journal = copy;
  journal.replace_extension(".journal");
  return journal;
}

// Copies the library `real` as it is into "Unreadable Databases" and moves its journal
// beside the copy: where each went.
Result<LeftJournalOutcome> set_aside_left_journal(const fs::path& real) {
  auto copy = free_set_aside_name(real, now_unix_millis());
  if (!copy) return err(copy.error());
  const fs::path kept_journal = set_aside_journal_name(*copy);
  if (database_entry_exists(kept_journal)) return err("no free name to set aside the journal");
  if (auto copied = copy_file_in_child(real, *copy); !copied) return err(copied.error());
  if (auto moved = rename_database_file(database_sidecar_path(real, "journal"), kept_journal)) {
    std::error_code ec;
    fs::remove(*copy, ec);
    return err(system_errors::error_text(moved));
  }
  LeftJournalOutcome outcome;
  outcome.library = real;
  outcome.journal_kept_at = kept_journal;
  outcome.original_kept_at = *copy;
  return outcome;
}

// Puts the played-back copy in the library's place (flushed first) and removes the journal
// played back. A kill in between leaves the played-back file with the same journal, whose
// playback again gives the same file.
Result<void> install_played_back_copy(ReplayCopy& replay, const fs::path& real) {
  {
    const UniqueFd file(::open(replay.path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid() || ::fsync(file.get()) != 0) return err(system_errors::errno_text(errno));
  }
  // The one rename that replaces a library file: with its own rollback, made on a copy.
  if (::rename(replay.path().c_str(), real.c_str()) != 0) return err(system_errors::errno_text(errno));
  replay.installed();
  std::error_code ec;
  fs::remove(database_sidecar_path(real, "journal"), ec);
  return ok();
}

// Lets SQLite roll back what a killed writer left in a journal beside `real`, on a copy:
// the library file itself is never written by a playback, since a journal may not be its
// own (another library's, or one left from before a backup was put in the file's place)
// and its playback would ruin the only copy. The copy is read before and after the
// playback; then
// - the playback reads whole and the journal fits the file, or the file does not read
//   whole as it is: the played-back copy takes the file's place (the ordinary recovery
//   of a killed writer);
// - otherwise, when the file reads whole as it is, it stays as it was, and the journal is
//   set aside in "Unreadable Databases" beside a copy of the file's bytes;
// - when the played-back copy reads whole though the journal does not fit a file that
//   does not read whole either, the copy takes the file's place and the file's bytes go
//   aside with the journal;
// - when neither reads, nothing is written and the file counts as damaged.
// Every setting aside is kept for `take_left_journal_outcomes`. A journal that is not hot
// (its writer is alive and holds the file) is left alone. Fails with a text starting with
// `kJournalNotReplayed` when the copies could not be made or moved (a read-only drive, a
// full disk); the journal then stays where it is.
Result<void> replay_left_journal(const fs::path& real) {
  if (!journal_beside(real)) return ok();
  auto hot = journal_is_hot(real);
  if (!hot) return err(hot.error());
  if (!*hot) return ok();
  const fs::path journal = database_sidecar_path(real, "journal");
  auto not_replayed = [&](std::string_view cause) {
    note(fmt::format("[Quillmar][db] library check could not play back a journal a killed writer left path={} error={}",
                     path_words(real), cause));
    return err(fmt::format("{}: {}", kJournalNotReplayed, cause));
  };
  ReplayCopy replay(real);
  if (auto copied = copy_file_in_child(real, replay.path()); !copied) return not_replayed(copied.error());
  const bool fits = journal_fits_file(journal, replay.path());
  std::string as_it_is;
  {
    auto conn = open_probe_connection(replay.path());
    as_it_is = conn ? whole_file_verdict(*conn) : conn.error();
  }
  if (auto copied = copy_file_in_child(journal, database_sidecar_path(replay.path(), "journal")); !copied) {
    return not_replayed(copied.error());
  }
  std::string played_back;
  {
    auto conn = Connection::open(replay.path().native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!conn) return not_replayed(conn.error());
    set_checkpoint_on_close(*conn, false);
    played_back = whole_file_verdict(*conn);
    if (journal_beside(replay.path())) return not_replayed(played_back == "ok" ? "journal kept" : played_back);
  }
  note(fmt::format("[Quillmar][db] library check played back a journal a killed writer left on a copy path={} "
                   "journal_fits={} as_it_is={} played_back={}",
                   path_words(real), fits, as_it_is, played_back));
  const bool whole_as_it_is = as_it_is == "ok";
  const bool whole_played_back = played_back == "ok";
  if (whole_played_back && (fits || !whole_as_it_is)) {
    std::optional<LeftJournalOutcome> kept;
    if (!fits) {
      // The playback may be another file's pages over this one: the bytes as they were go aside.
      auto set_aside = set_aside_left_journal(real);
      if (!set_aside) return not_replayed(set_aside.error());
      kept = std::move(*set_aside);
      kept->played_back = true;
      kept->cause = as_it_is;
    }
    if (auto installed = install_played_back_copy(replay, real); !installed) return not_replayed(installed.error());
    if (kept) {
      std::lock_guard lock(left_journals_mutex);
      left_journals().push_back(std::move(*kept));
    }
    return ok();
  }
  if (!whole_as_it_is) {
    // Nothing read: the file stays as it is, with its journal, for the road to set aside.
    return err(fmt::format("{}: the file as it is: {}; with the journal beside it played back: {}",
                           sqlite3_errstr(SQLITE_CORRUPT), as_it_is, played_back));
  }
  auto set_aside = set_aside_left_journal(real);
  if (!set_aside) return not_replayed(set_aside.error());
  set_aside->cause = played_back;
  note(fmt::format("[Quillmar][db] library check set aside a journal that does not fit its library path={} "
                   "journal_kept_at={} copy_kept_at={}",
                   path_words(real), path_words(set_aside->journal_kept_at), path_words(set_aside->original_kept_at)));
  std::lock_guard lock(left_journals_mutex);
  left_journals().push_back(std::move(*set_aside));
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

std::vector<LeftJournalOutcome> take_left_journal_outcomes() {
  std::lock_guard lock(left_journals_mutex);
  return std::exchange(left_journals(), {});
}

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
