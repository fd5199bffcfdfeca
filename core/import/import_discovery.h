#pragma once
// Import file discovery: which files count as audio, which files and folders are never
// imported, the walk over the requested paths (its result depth first in file-system
// order, symbolic links inside folders never followed; the folders are listed by a few
// threads side by side), and the hand-over of discovered files to the metadata workers
// through the bounded file channel.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/runtime/app_runtime.h"
#include "core/runtime/audio_file_rules.h"
#include "core/base/channel.h"
#include "core/catalogue/asset_delete.h"
#include "core/import/import_commands.h"
#include "core/base/result.h"

namespace quillmar::import_commands {

// The producer's longest wait for room in a full file channel before it looks at the
// cancel flag again.
inline constexpr std::chrono::milliseconds FILE_CHANNEL_FULL_RETRY{50};

enum class ImportFileType { Regular, Directory, Symlink, Other };

// What the walk needs of one entry's file-system metadata.
struct ImportFileMetadata {
  ImportFileType type = ImportFileType::Other;
  std::int64_t size = 0;
  std::optional<std::int64_t> modified;     // whole seconds; empty before the epoch
  std::optional<std::int64_t> modified_ns;  // empty before the epoch or when it overflows
};

// stat (follow_symlinks) or lstat of `path`; the error is the system's text.
Result<ImportFileMetadata> read_import_file_metadata(const std::filesystem::path& path, bool follow_symlinks);

// The walk's shared counters and progress state, owned by the run.
struct ImportScanContext {
  std::atomic<std::uint64_t> filesystem_entries_seen{0};
  std::atomic<std::uint64_t> discovered{0};
  std::chrono::steady_clock::time_point last_scan_progress = std::chrono::steady_clock::now();
  std::uint64_t progress_interval = 20;  // never 0
  std::uint64_t requested_paths = 0;
  std::string source = "command";
  std::optional<app_runtime::AppHandle> app;
  // The clock of the progress timer; empty = steady_clock::now. The walk's threads call it
  // one at a time.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Paths the walk could not reach (a requested path that does not exist, a folder that
  // cannot be listed, an entry that cannot be read, a path too long to open), each with
  // its reason, in the order met. The run counts them as failures.
  std::vector<ImportFailureDto> failures;
  // Audio files the naming rule left out (hidden, or named with a leading "_"), and
  // requested folders the hidden-folder rule left out.
  std::uint64_t skipped = 0;
  // Where tests make a folder unreadable whatever the user's rights: the errno its listing
  // fails with, or nothing for a real listing. Empty = always a real listing. The walk's
  // threads call it side by side.
  std::function<std::optional<int>(const std::filesystem::path& folder)> folder_open_error;
};

// Visits `path` (whose metadata the caller read) and appends the supported audio files
// under it in discovery order. Every file-system error is logged and kept in the
// context's failures; the walk goes on.
void collect_audio_files_with_metadata_into_vec(
    const std::filesystem::path& path, const ImportFileMetadata& metadata, std::vector<ImportAudioFile>& files,
    const std::atomic<bool>& cancel, ImportScanContext& context, const std::vector<db::ManualDeletedPath>& skip_list);

// Scans the requested paths in order (each one's metadata read following links), until
// the cancel flag is set. Returns the discovered files; `cancel_seen` tells whether the
// flag stopped the scan.
std::vector<ImportAudioFile> scan_requested_import_paths(const std::vector<std::string>& requested_paths,
                                                         const std::atomic<bool>& cancel, ImportScanContext& context,
                                                         const std::vector<db::ManualDeletedPath>& skip_list,
                                                         bool& cancel_seen);

// Hands one file to the workers: gives up (true) when the cancel flag is set or no
// worker is left; while the channel is full it waits for room, looking at the cancel
// flag every 50 ms; false once taken.
bool send_import_audio_file_to_channel(const Sender<ImportAudioFile>& sender, ImportAudioFile file,
                                       const std::atomic<bool>& cancel);

// The path as text; byte sequences that are not valid UTF-8 become U+FFFD.
std::string import_path_text(const std::filesystem::path& path);

}  // namespace quillmar::import_commands
