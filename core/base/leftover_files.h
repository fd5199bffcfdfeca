#pragma once
// Temporary files that a killed writer leaves beside its target. Writers put their
// process id into a temporary file's name; a later write finds the ones whose writer no
// longer runs and removes them, so an interrupted write never leaves a copy behind for
// good.
//
// The process check is local: on a folder shared over the network, a writer on another
// machine looks ended. Its temporary file then goes, and its rename fails; the target
// itself is never touched.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmar::leftover_files {

// Whether a process with this id runs here. An id this process may not signal counts as
// running; ids of 0 or below, or too large for a process id, count as running too (they
// never name an ended writer).
bool process_is_running(std::int64_t pid);

// The writer's process id that a file name carries, or nothing when the name is not one
// of the caller's temporary names.
using WriterPidOfName = std::function<std::optional<std::int64_t>(std::string_view name)>;

// Removes the regular files (never links or folders) of `folder` whose names give a
// process id other than this process's that no longer runs. Errors are skipped: the next
// write tries again. Returns how many files went.
std::size_t remove_files_of_ended_writers(const std::filesystem::path& folder, const WriterPidOfName& pid_of);

// Decimal digits only (no sign, no space) as a process id; nothing otherwise.
std::optional<std::int64_t> parse_pid(std::string_view digits);

// The hidden name under which a whole file is written beside its final name `file_name`:
// ".<file_name>.<label>-<this process id>-<random uuid>.tmp". `label` names the operation
// (lower-case ASCII letters); a long `file_name` is shortened (at a UTF-8 boundary) so
// that the name, with a database engine's "-journal" after it, still fits a directory
// entry.
std::string private_file_name(std::string_view file_name, std::string_view label);

// The writer's process id of a name `private_file_name` made with one of `labels`, also
// when the "-journal", "-wal" or "-shm" that a database engine keeps beside such a file
// follows it; nothing for every other name.
std::optional<std::int64_t> private_file_writer_pid(std::string_view name, std::span<const std::string_view> labels);

}  // namespace quillmar::leftover_files
