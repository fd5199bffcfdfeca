/*
 * Ties a write-ahead log to its main file by a text note kept on the log itself. On a write
 * connection a commit hook builds the note from the main file's stat data and the log's header;
 * later `log_is_files_own` builds it again from the files on disk and compares the two texts. Both
 * sides go through `owner_note_text`, so a change to its format makes every stored note fail to
 * match.
 */
#include "core/db/log_owner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/db/files.h"

namespace quillmar::db {
namespace fs = std::filesystem;

namespace {

constexpr const char* kOwnerNoteName = "user.quillmar.log-owner";
// The log's header: magic, format, page size, checkpoint sequence, two salts, checksum.
constexpr size_t kLogHeaderBytes = 32;
using LogHeader = std::array<unsigned char, kLogHeaderBytes>;

// The note for a main file and its log's header; none when the main file cannot be read.
std::optional<std::string> owner_note_text(const char* main_path, const LogHeader& header) {
  struct stat info {};
  // stat follows links and reads no content, so a hard link to the main file gives the same
  // device, inode, size and time, hence the same note.
  if (::stat(main_path, &info) != 0) return std::nullopt;
  // Nanoseconds are padded to nine digits: 5 s and 7 ns reads "5.000000007", which "5.7" could not
  // tell from other times.
  std::string text = fmt::format("1 {} {} {} {}.{:09} ", static_cast<uint64_t>(info.st_dev),
                                 static_cast<uint64_t>(info.st_ino), static_cast<int64_t>(info.st_size),
                                 static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec));
  for (unsigned char byte : header) text += fmt::format("{:02x}", byte);
  return text;
}

std::optional<std::string> stored_owner_note(const char* wal_path) {
  // The longest note stays under 200 bytes. A larger foreign value makes getxattr fail and counts
  // as no note.
  std::array<char, 256> buffer{};
  const ssize_t got = ::getxattr(wal_path, kOwnerNoteName, buffer.data(), buffer.size());
  if (got <= 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(got));
}

void store_owner_note(const char* wal_path, const std::string& note) {
  // Between checkpoints commits leave the main file and the log's header alone, so the attribute
  // is mostly written once per checkpoint.
  if (stored_owner_note(wal_path) == note) return;
  // Best effort: a missing note only costs the next start a full check of the file.
  (void)::setxattr(wal_path, kOwnerNoteName, note.data(), note.size(), 0);
}

// Read through SQLite's own descriptor of the log: a descriptor of ours closed on it
// could drop locks SQLite holds on the bundle.
std::optional<LogHeader> log_header_through_connection(sqlite3* db, const char* schema) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, schema, SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods) {
    return std::nullopt;
  }
  LogHeader header{};
  // A log shorter than the header gives a short-read error, not SQLITE_OK, and so no header.
  if (log->pMethods->xRead(log, header.data(), static_cast<int>(header.size()), 0) != SQLITE_OK) return std::nullopt;
  return header;
}

void note_owner_through_connection(sqlite3* db, const char* schema) {
  const char* main_path = sqlite3_db_filename(db, schema);
  // An in-memory or temporary database has an empty name and gets no note.
  if (!main_path || !*main_path) return;
  // This call accepts only the pointer `sqlite3_db_filename` returned, not a copy of the string.
  const char* wal_path = sqlite3_filename_wal(main_path);
  if (!wal_path || !*wal_path) return;
  auto header = log_header_through_connection(db, schema);
  if (!header) return;
  if (auto note = owner_note_text(main_path, *header)) store_owner_note(wal_path, *note);
}

int note_after_commit(void* frames_arg, sqlite3* db, const char* schema, int frames) {
  const auto threshold = static_cast<int>(reinterpret_cast<intptr_t>(frames_arg));
  // SQLite's automatic checkpoint, which this hook replaces.
  if (threshold > 0 && frames >= threshold) {
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  // Must follow the checkpoint: that may change the main file's size and time, and a note taken
  // before it would no longer match.
  note_owner_through_connection(db, schema);
  return SQLITE_OK;
}

std::optional<LogHeader> log_header_of_file(const fs::path& wal) {
  const int fd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  LogHeader header{};
  const ssize_t got = ::pread(fd, header.data(), header.size(), 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(header.size())) return std::nullopt;
  return header;
}

}  // namespace

void install_log_owner_note(const Connection& conn, int autocheckpoint_frames) {
  // The interval travels as the pointer's value, with nothing to free. A negative one becomes 0,
  // which the hook takes as no checkpoint.
  sqlite3_wal_hook(conn.get(), note_after_commit,
                   reinterpret_cast<void*>(static_cast<intptr_t>(std::max(autocheckpoint_frames, 0))));
}

int log_owner_autocheckpoint_frames(const Connection& conn) {
  // sqlite3_wal_hook hands back the argument it replaces: put the same one back.
  void* frames = sqlite3_wal_hook(conn.get(), note_after_commit, nullptr);
  sqlite3_wal_hook(conn.get(), note_after_commit, frames);
  return static_cast<int>(reinterpret_cast<intptr_t>(frames));
}

void note_log_owner(const Connection& conn) { note_owner_through_connection(conn.get(), "main"); }

bool log_is_files_own(const fs::path& path) {
  const fs::path wal = database_sidecar_path(path, "wal");
  const auto stored = stored_owner_note(wal.c_str());
  if (!stored) return false;
  auto header = log_header_of_file(wal);
  if (!header) return false;
  // `stored` holds a value here, so a main file that cannot be read compares unequal.
  return owner_note_text(path.c_str(), *header) == stored;
}

std::optional<std::string> bundle_identity(const fs::path& path) {
  const fs::path wal = database_sidecar_path(path, "wal");
  auto header = log_header_of_file(wal);
  if (!header) return std::nullopt;
  auto note = owner_note_text(path.c_str(), *header);
  struct stat log {};
  if (!note || ::stat(wal.c_str(), &log) != 0) return std::nullopt;
  // Appended frames leave the note as it was, so the log's own size and time are added to tell
  // such a bundle apart.
  return fmt::format("{} {} {} {}.{:09}", *note, static_cast<uint64_t>(log.st_ino), static_cast<int64_t>(log.st_size),
                     static_cast<int64_t>(log.st_mtim.tv_sec), static_cast<int64_t>(log.st_mtim.tv_nsec));
}

}  // namespace quillmar::db
