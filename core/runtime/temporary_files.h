#pragma once
// Start-up clean-up of the program's temporary folders: moves the folders that older
// versions kept in the system temporary folder into the documents root's "Temp", and
// deletes temporary files and subtitle job folders that are a day old or older.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::temporary_files {

// The managed folders, in the order they are processed.
inline constexpr std::array<std::string_view, 9> MANAGED_TEMP_DIRS = {
    "quillmar-audiosuite", "quillmar_mono_downmix", "quillmar_multichannel",
    "quillmar_daw_drag",   "quillmar_daw_import",   "quillmar_pt_import",
    "quillmar_ptsl_import", "quillmar_nle_import",  "quillmar-subtitle",
};
inline constexpr std::string_view SUBTITLE_JOB_DIR_PREFIX = "quillmar-subtitle-";
inline constexpr std::chrono::seconds STALE_TEMP_AGE{86'400};

struct TempCleanupReport {
  std::uint64_t scanned = 0;
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  std::uint64_t migrated = 0;
  bool operator==(const TempCleanupReport&) const = default;
};

// Whether a folder name is that of a subtitle job folder ("quillmar-subtitle-" and more).
bool is_subtitle_job_dir_name(std::string_view name);

// Runs the migration from the system temporary folder and the clean-up of the default
// documents root's "Temp" now. Never fails and logs nothing.
TempCleanupReport cleanup_stale_quillmar_temp_files();
// The same with the folders and the moment given, so the age rule can be tested exactly.
TempCleanupReport cleanup_stale_quillmar_temp_files_in(const std::filesystem::path& system_temp,
                                                       const std::filesystem::path& quillmar_temp,
                                                       std::chrono::system_clock::time_point now);

// "[Quillmar][temp-cleanup] scanned=.. migrated=.. removed=.. failed=.." when anything was
// migrated, removed or failed; nothing otherwise.
std::optional<std::string> temp_cleanup_log_line(const TempCleanupReport& report);
// Writes that line to the diagnostic output when there is one (for the post-start-up thread).
void log_temp_cleanup_report(const TempCleanupReport& report);

}  // namespace quillmar::temporary_files
