#pragma once
// How a rewritten audio file replaces its original. The new content goes into an unnamed
// temporary file in the target's own folder (O_TMPFILE; a hidden named file where the
// file system has no unnamed ones), is synced to disk with the original's mode (and owner
// and extended attributes where allowed), gets its hidden name only then and is renamed
// over the target in one step. No reader ever sees a half-written file under the target's
// name, and a write killed before its very end leaves nothing behind; hidden temporary
// files of writers that no longer run are removed before each write.
//
// Just before the rename the source is compared with what the write read of it (size,
// modification time in nanoseconds, inode): an edit another program made meanwhile fails
// the write with "file changed during write" instead of being lost.
//
// A variant for WAV files clones the target copy-on-write (FICLONE) and patches only the
// changed metadata bytes. Every failure removes the temporary file again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::metadata_writer::atomic {

inline constexpr std::string_view FILE_CHANGED_DURING_WRITE = "file changed during write";
// What every temporary file name carries between the target's name and the writer's
// process id.
inline constexpr std::string_view TEMPORARY_NAME_MARKER = ".quillmar-metadata-tmp-";

// What a write read of its source, taken before the source is planned from.
struct SourceStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const SourceStamp&) const = default;
};

// The stamp of the file at `path` (a link is followed). Error: "failed to read file: {}".
Result<SourceStamp> stamp_of(const std::filesystem::path& path);
// The stamp of an open file.
Result<SourceStamp> stamp_of(int fd);

// Writes the whole new content into `output`: the empty temporary file, open for reading
// and writing at offset 0. The step leaves the descriptor open.
using WriteStep = std::function<Result<void>(int output)>;
// Changes the clone in place (it starts as a copy of the source), open for reading and
// writing at offset 0. The step leaves the descriptor open.
using PatchStep = std::function<Result<void>(int clone)>;

// The file-system operations of a replacement. `system_replace_ops` gives the real ones;
// tests swap single members to inject failures or a fake clone. Every member returns the
// system error text on failure.
struct ReplaceOps {
  // Gives the temporary file the mode of `original` (required) and, where allowed, its
  // owner and its extended attributes (best effort).
  std::function<Result<void>(const std::filesystem::path& original, int temp)> copy_attributes;
  // Flushes the file's data to stable storage.
  std::function<Result<void>(int file)> sync_file;
  // Replaces `to` by `from` in one step.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Flushes the folder entry changes (the rename) to stable storage.
  std::function<Result<void>(const std::filesystem::path& folder)> sync_folder;
  // Fills the empty `clone` with a copy-on-write clone of `source`; fails where the file
  // system has no clones.
  std::function<Result<void>(const std::filesystem::path& source, int clone)> clone;
  // Whether the temporary file starts unnamed where the file system allows it; false
  // always makes a named one (tests of leftovers, the kill-loop benchmark).
  bool unnamed_temporary = true;
  // Runs when the temporary file is complete, synced and named, right before the source
  // is compared and the rename: where tests interrupt a write or edit its source.
  std::function<void(const std::filesystem::path& temp)> before_replace;
};

ReplaceOps system_replace_ops();

// The copy-on-write clone of Linux (the FICLONE ioctl): btrfs, XFS with reflink, bcachefs
// and similar. Creates `clone` (mode 0600, refused when something is already there).
Result<void> reflink_clone(const std::filesystem::path& source, const std::filesystem::path& clone);

// ".{file name}.quillmar-metadata-tmp-{pid}-{nanos}" in the target's folder; {file name} is
// "output" when the target has none or it is not valid UTF-8. Reads the clock anew.
std::filesystem::path temporary_output_path(const std::filesystem::path& target);
// The same with the process id and the clock reading given. A file name too long for the
// temporary name to fit in 255 bytes is shortened (at a UTF-8 character boundary).
std::filesystem::path temporary_output_path_at(const std::filesystem::path& target, std::uint32_t pid,
                                               std::chrono::system_clock::time_point now);

// The writer's process id in a temporary file name of the form above; nothing for any
// other name.
std::optional<std::int64_t> temporary_name_writer_pid(std::string_view name);

// Removes the temporary files in the target's folder whose writer no longer runs (named
// as above, regular files only). Never fails; returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& target);

// Runs `step` into a fresh temporary file and renames it over `target`, unless the file
// no longer matches `read` (then FILE_CHANGED_DURING_WRITE). On any failure the
// temporary file is removed and `target` is unchanged; the step's own error text comes
// back unchanged, a failed create gives "failed to create tmp file: {}", a failed rename
// "failed to replace target file: {}". A symbolic link as target is followed: the file it
// points to is replaced, the link stays.
Result<void> write_temporary_output(const std::filesystem::path& target, const SourceStamp& read,
                                    const WriteStep& step);
Result<void> write_temporary_output(const std::filesystem::path& target, const SourceStamp& read,
                                    const WriteStep& step, const ReplaceOps& ops);

enum class CloneOutcome {
  Applied,     // the target has been replaced by the patched clone
  NotApplied,  // nothing changed; the caller does a full rewrite now
};

// Clones `source` into a temporary file beside `target`, runs `patch` on the clone and
// renames it over `target`. No clone support or a failed patch: a diagnostic line and
// NotApplied (the clone removed). Errors: a NUL byte in a path, the source changed since
// `read`, a failed final rename.
Result<CloneOutcome> try_clone_temporary_output(const std::filesystem::path& source,
                                                const std::filesystem::path& target, const SourceStamp& read,
                                                const PatchStep& patch);
Result<CloneOutcome> try_clone_temporary_output(const std::filesystem::path& source,
                                                const std::filesystem::path& target, const SourceStamp& read,
                                                const PatchStep& patch, const ReplaceOps& ops);

}  // namespace quillmar::metadata_writer::atomic
