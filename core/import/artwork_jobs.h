#pragma once
// Artwork jobs: extracting the covers of many library assets at once ("reload-all",
// "load-missing", or the audio a folder-watch import brought in). A job resolves the
// stored paths to the files' current locations, then hands them to the artwork batch.
// One job runs at a time in the process; a second request is skipped, not queued. The
// GUI polls the job's progress.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/import/artwork_store.h"
#include "core/roots/portable_path_resolver.h"
#include "core/base/result.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::app_runtime {
class AppHandle;
}  // namespace quillmar::app_runtime

namespace quillmar::import_commands {

inline constexpr std::string_view ARTWORK_SOURCE_RELOAD_ALL = "reload-all";
inline constexpr std::string_view ARTWORK_SOURCE_LOAD_MISSING = "load-missing";
inline constexpr std::string_view ARTWORK_SOURCE_FOLDER_WATCH = "folder-watch";

// Progress is published after every this many resolved paths or extracted files.
inline constexpr std::uint64_t ARTWORK_PROGRESS_STEP = 64;
inline constexpr std::size_t MAX_ARTWORK_RESOLVE_WORKERS = 24;

// (processed, total) of the running job; absent when no job extracts.
using ArtworkProgress = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Reloads the artwork of every visible asset; the number of images stored.
Result<std::uint64_t> extract_all_artwork(const app_runtime::AppHandle& app);
// Loads the artwork of the visible assets that have none; the number of images stored.
Result<std::uint64_t> extract_missing_artwork(const app_runtime::AppHandle& app);
// The number of visible assets without artwork.
Result<std::uint64_t> count_missing_artwork(const app_runtime::AppHandle& app);

// Whether any of the files an import has just read (by the paths it read them at) carries
// artwork: a picture of its own, a sidecar image, or an image in its folders up to the
// search roots. Looks no further than the first that does.
bool any_artwork_among(const std::vector<std::string>& paths, const std::vector<std::string>& search_roots);
// The same for the open library's search roots.
Result<bool> imported_files_carry_artwork(const app_runtime::AppHandle& app, const std::vector<std::string>& paths);

// A copy of the running job's progress.
ArtworkProgress artwork_extraction_progress();
void set_artwork_progress(ArtworkProgress progress);

// The enabled watched folders, then the root folders of the live assets not already
// listed; a list that cannot be read is left out.
std::vector<std::string> artwork_folder_search_roots(const db::AppDb& db);

// The assets of one job by how each file is found: `resolved` through its row and its
// locator (where the file is now), `just_read` where an import has just read the file
// and written its row, by that same path (resolving it would give back the same file).
struct ArtworkJobPaths {
  std::vector<std::string> just_read;
  std::vector<std::string> resolved;

  std::size_t size() const { return just_read.size() + resolved.size(); }
};

// Runs one job on the calling thread: 0 at once for no paths or when another job runs.
// An error means a worker of the job ended abnormally; the job's lock is released either
// way, so later jobs run.
Result<std::uint64_t> run_artwork_extraction_blocking(const db::AppDb& db,
                                                      const portable_paths::PortablePathResolver& resolver,
                                                      std::vector<std::string> stored_paths,
                                                      const std::vector<std::string>& search_roots,
                                                      std::string_view source);
Result<std::uint64_t> run_artwork_job_blocking(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                               ArtworkJobPaths paths, const std::vector<std::string>& search_roots,
                                               std::string_view source);

// The extraction phase of a job (normally
// `metadata_commands::extract_and_store_artwork_batch_with_progress`).
using ArtworkBatchRunner = std::function<Result<std::uint64_t>(
    const db::AppDb& db, const std::vector<metadata_commands::ResolvedArtworkPath>& pairs,
    const std::vector<std::string>& search_roots, std::uint64_t total)>;

// `run_artwork_extraction_blocking` and `run_artwork_job_blocking` with the extraction
// phase given.
Result<std::uint64_t> run_artwork_extraction_with(const db::AppDb& db,
                                                  const portable_paths::PortablePathResolver& resolver,
                                                  std::vector<std::string> stored_paths,
                                                  const std::vector<std::string>& search_roots,
                                                  std::string_view source, const ArtworkBatchRunner& batch);
Result<std::uint64_t> run_artwork_job_with(const db::AppDb& db, const portable_paths::PortablePathResolver& resolver,
                                           ArtworkJobPaths paths, const std::vector<std::string>& search_roots,
                                           std::string_view source, const ArtworkBatchRunner& batch);

// Progress of the resolve phase after `pairs` resolved paths: up to half of `total`.
std::uint64_t artwork_resolve_progress(std::uint64_t pairs, std::uint64_t total);
// Progress of the extraction phase after `outcomes` of `pair_count` files: from half of
// `total` up to `total`.
std::uint64_t artwork_extraction_phase_progress(std::uint64_t outcomes, std::uint64_t pair_count,
                                                std::uint64_t total);

}  // namespace quillmar::import_commands
