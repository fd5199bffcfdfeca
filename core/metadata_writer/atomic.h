#pragma once
// How a rewritten audio file replaces its original: the new content goes to a hidden
// temporary file in the target's own folder, is synced to disk with the original's mode
// (and owner and extended attributes where allowed), and is then renamed over the target
// in one step, so no reader ever sees a half-written file under the target's name. A
// variant for WAV files clones the target copy-on-write (FICLONE) and patches only the
// changed metadata bytes. Every failure removes the temporary file again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/base/result.h"

namespace quillmar::metadata_writer::atomic {

// Creates (or truncates) the file at the given path and writes the whole new content.
using WriteStep = std::function<Result<void>(const std::filesystem::path& output)>;
// Changes the clone at the given path in place (it starts as a copy of the source).
using PatchStep = std::function<Result<void>(const std::filesystem::path& clone)>;

// The file-system operations of a replacement. `system_replace_ops` gives the real ones;
// tests swap single members to inject failures or a fake clone. Every member returns the
// system error text on failure.
struct ReplaceOps {
  // Gives `temp` the mode of `original` (required) and, where allowed, its owner and its
  // extended attributes (best effort).
  std::function<Result<void>(const std::filesystem::path& original, const std::filesystem::path& temp)>
      copy_attributes;
  // Flushes the file's data to stable storage.
  std::function<Result<void>(const std::filesystem::path& file)> sync_file;
  // Replaces `to` by `from` in one step.
  std::function<Result<void>(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Flushes the folder entry changes (the rename) to stable storage.
  std::function<Result<void>(const std::filesystem::path& folder)> sync_folder;
  // Creates `clone` as a copy-on-write clone of `source`; fails where the file system
  // has no clones. `clone` does not exist before the call.
  std::function<Result<void>(const std::filesystem::path& source, const std::filesystem::path& clone)> clone;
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

// Runs `step` into a fresh temporary path and renames the result over `target`. On any
// failure the temporary file is removed and `target` is unchanged; the step's own error
// text comes back unchanged, a failed rename gives "failed to replace target file: {}".
// A symbolic link as target is followed: the file it points to is replaced, the link stays.
Result<void> write_temporary_output(const std::filesystem::path& target, const WriteStep& step);
Result<void> write_temporary_output(const std::filesystem::path& target, const WriteStep& step,
                                    const ReplaceOps& ops);

enum class CloneOutcome {
  Applied,     // the target has been replaced by the patched clone
  NotApplied,  // nothing changed; the caller does a full rewrite now
};

// Clones `source` to a temporary path beside `target`, runs `patch` on the clone and
// renames it over `target`. No clone support or a failed patch: a diagnostic line and
// NotApplied (the clone removed). Errors: a NUL byte in a path, a failed final rename.
Result<CloneOutcome> try_clone_temporary_output(const std::filesystem::path& source,
                                                const std::filesystem::path& target, const PatchStep& patch);
Result<CloneOutcome> try_clone_temporary_output(const std::filesystem::path& source,
                                                const std::filesystem::path& target, const PatchStep& patch,
                                                const ReplaceOps& ops);

}  // namespace quillmar::metadata_writer::atomic
