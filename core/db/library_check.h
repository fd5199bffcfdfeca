#pragma once
// What a library file holds, found before anything opens it for writing, and the write
// opening that depends on it.
//
// SQLite folds a "-wal" into its main file when the last write connection closes, also a
// log that is not the file's own (left by a killed run of the file a hand copy replaced,
// or copied in beside it): a log that does not fit ruins the file for good. So the roads
// that open a library (start-up, switch, restore, pull, maintenance, upgrade) first read
// it read-only through a private view that writes no file of the bundle, and open it for
// writing only when that view is a sound library this program reads.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/db/connection.h"
#include "core/sqlite/sqlite.h"

namespace quillmar::db {

enum class LibraryFileState {
  absent,        // nothing at the path: a road may create the library there
  readable,      // reads, with its log, as a library this program supports
  unreadable,    // no database, a damaged one, or one whose log is not its own
  newer_schema,  // written by a newer program
  locked,        // another program holds it
  inaccessible,  // not a regular file, not permitted, or the system failed to read it
};

struct LibraryFileCheck {
  LibraryFileState state = LibraryFileState::absent;
  // The engine's or the system's words; for a newer schema the user's refusal itself.
  std::string cause;
};

// Reads the bundle at `path` (links followed) read-only; no file of it is written. A hot
// "-journal" a killed writer left (an upgrade writes through one) is played back on a
// copy, which takes the file's place only when it reads whole and the journal fits the
// file (or the file does not read as it is); a journal that does not fit a file that
// reads is set aside with a copy of the file (`take_left_journal_outcomes`): only then is
// the file judged. A journal that cannot be rolled
// back (a read-only drive) leaves the file neither readable nor unreadable but as the
// failure says, never set aside as damaged.
// The main file, its "-wal" and its "-journal" are read through hard links under a
// private name beside them, with a "-shm" of their own; where links cannot be made, they are read in place
// read-only, which may rebuild the "-shm". A "-wal" with frames that no connection holds
// (a killed run's, or one copied in) may belong to another file: unless it carries this
// file's note (`log_owner.h`: a killed run of this program's), the whole tree is checked
// (quick_check, which reads the whole file). A bundle a connection holds (of this
// process or another) is read in place as it stands.
// A whole-file verdict is kept for the bundle as it stood (main file and log unchanged),
// so a check run on a worker spares the opening after it the same read.
LibraryFileCheck check_library_file(const std::filesystem::path& path);

// Whether `check_library_file` would read the whole file at `path` (a log nobody holds
// that is not noted as its own, with no verdict kept for the bundle as it stands). Reads
// only the log's header and its note: cheap enough for the GUI thread.
bool library_needs_whole_file_check(const std::filesystem::path& path);

// How a failure to read a library reads: `unreadable` for no database or a damaged one
// (SQLite's "file is not a database", "database disk image is malformed", "malformed
// database schema"), `locked` for a busy or locked one, `inaccessible` for any other.
LibraryFileState library_failure_state(std::string_view error);

// Whether a failure to open a database file means the file itself is unreadable (corrupt
// or not a SQLite database): the only case in which a library file is set aside, or a
// cache file deleted and made anew. A locked file, a full disk, missing rights, a newer
// schema or a failed migration is not such a case. When the text does not tell, the file
// is read (`check_library_file`).
bool is_unreadable_database_failure(const std::filesystem::path& path, std::string_view error);

// The user's words for a library found neither readable nor absent: what happened and
// what to do, then the cause in parentheses (a newer schema: its refusal as it is).
std::string library_open_refusal(const std::filesystem::path& path, const LibraryFileCheck& check);

// Ok for a readable or absent library; otherwise its refusal.
Result<void> require_openable_library(const std::filesystem::path& path);

// Runs `read` on a read-only connection (`open_configured_read_connection` with `label`)
// to the bundle at `path` seen through the private view `check_library_file` reads, so a
// check or a copy of a library never writes any file of its bundle.
Result<void> with_library_read_view(const std::filesystem::path& path, std::string_view label, MmapPolicy mmap,
                                    const std::function<Result<void>(const Connection&)>& read);

// Why opening a library for writing failed: the state found (`readable` for a failure of
// the schema step that is neither damage nor a lock) and the user's words.
struct LibraryOpenError {
  LibraryFileState state = LibraryFileState::inaccessible;
  std::string message;
};

// A write connection (`open_configured_connection` with `label`) to the library at `path`,
// opened only when `check` found it readable or absent; `prepare` (the schema step) runs
// on it. Until `prepare` succeeded, closing the connection folds nothing into the file, so
// any failure leaves the bundle as it was.
std::expected<Connection, LibraryOpenError> open_checked_library_for_writing(
    const std::filesystem::path& path, const LibraryFileCheck& check, std::string_view label, MmapPolicy mmap,
    const std::function<Result<void>(const Connection&)>& prepare);
// The same after its own `check_library_file`.
std::expected<Connection, LibraryOpenError> open_library_for_writing(
    const std::filesystem::path& path, std::string_view label, MmapPolicy mmap,
    const std::function<Result<void>(const Connection&)>& prepare);

// A rollback journal a killed writer left beside a library that was set aside rather than
// kept played back in the library: one that does not fit the file (another library's, or
// one left from before a copy was put in the file's place). The library file is never
// written by a playback: it is played back on a copy first (`check_library_file`).
struct LeftJournalOutcome {
  std::filesystem::path library;           // the library file the journal lay beside
  std::filesystem::path journal_kept_at;   // where the journal is now
  std::filesystem::path original_kept_at;  // a copy of the library's bytes before any playback
  // The library now holds the playback (its file did not read as it was); otherwise it
  // stays as it was.
  bool played_back = false;
  std::string cause;  // the engine's words on the side that was not kept
};
// The journals this process set aside since the last call, oldest first, for the window to
// tell.
std::vector<LeftJournalOutcome> take_left_journal_outcomes();

// The folder of the database folder where start-up keeps a current library it could not
// open: beside "Deleted Databases", never listed as a library.
inline constexpr std::string_view UNREADABLE_DATABASES_FOLDER = "Unreadable Databases";

// Moves the bundle at `path` (the main file with its "-journal", "-wal" and "-shm") and
// together, into "Unreadable Databases" of its folder as "<stem>-<unix ms><extension>"
// ("-<n>" added, n = 2 to 999, when that name is taken): where the main file went. A
// library reached through a link is not moved (its files are not in this folder).
Result<std::filesystem::path> set_aside_unreadable_library(const std::filesystem::path& path, uint64_t unix_millis);

}  // namespace quillmar::db
