#pragma once
// Whose write-ahead log lies beside a library file, told without reading the file.
//
// After every commit of a write connection the log's header (its salts and checkpoint
// sequence) is noted on the "-wal" itself, in the extended attribute "user.quillmar.log-
// owner", together with the main file's identity as the commit left it (device, inode,
// size, modification time: a checkpoint changes them). A log a killed run of this program
// left therefore still matches its note; another library's log copied in has another
// header (a note copied along with it names another main file), and a main file copied
// back by hand under a log no longer matches the identity noted. Anything that does not
// match, a file system without extended attributes included, is a stranger's log.
#include <filesystem>
#include <optional>
#include <string>

#include "core/sqlite/sqlite.h"

namespace quillmar::db {

// Takes over the connection's automatic checkpoint (still every `autocheckpoint_frames`
// frames, as "PRAGMA wal_autocheckpoint" does; 0 never) and notes the log's owner after
// each commit. SQLite's own pragma would drop the note: set the interval through here.
void install_log_owner_note(const Connection& conn, int autocheckpoint_frames);
// The interval `install_log_owner_note` set (SQLite's pragma reads 0 while it is in force).
int log_owner_autocheckpoint_frames(const Connection& conn);

// Notes the connection's log as its file's own (a log just found sound, before any commit).
void note_log_owner(const Connection& conn);

// Whether the log beside `path` carries the note of this file, unchanged since it was made.
// Reads only the log's header; never opens the main file.
bool log_is_files_own(const std::filesystem::path& path);

// The bundle at `path` as it stands: the main file's identity, the log's header, size and
// modification time (what a verdict on the file read with its log holds for). None when
// the main file or the log's header cannot be read.
std::optional<std::string> bundle_identity(const std::filesystem::path& path);

}  // namespace quillmar::db
