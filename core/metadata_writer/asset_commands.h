#pragma once
// The commands the GUI runs on asset files: the batch that carries metadata edited in the
// library into the files themselves (renaming a file when its stored name asks for it),
// the confinement of every such file operation to the folders the library knows, showing
// a file in the file manager, and the switch of plural search terms.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/roots/portable_path_resolver.h"
#include "core/base/result.h"
#include "platform/reveal.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::asset_commands {

inline constexpr std::string_view METADATA_WRITE_BUSY_ERROR = "元数据写入正在进行中，请稍候。";
inline constexpr std::string_view OUTSIDE_AUTHORIZED_ERROR = "path is outside authorized asset directories";

// What a write did to one file that it did not refuse.
enum class FileWriteOutcome {
  written,
  nothing_to_write,  // the library holds no field or cover for it: the file is untouched
};

// Set while one metadata write batch runs; only one batch runs in the whole process.
extern std::atomic<bool> METADATA_WRITE_IN_PROGRESS;

// One asset ready to be written.
struct PreparedMetadataWrite {
  std::string requested_path;          // the request text as received (untrimmed)
  std::string asset_path;              // the stored path that keys the asset row
  std::filesystem::path file_path;     // the file to write, after any rename
  std::size_t index = 0;               // position in the batch

  bool operator==(const PreparedMetadataWrite&) const = default;
};

// ---------------------------------------------------------------------------------------
// Metadata write batch

// Renames, writes and re-signs each asset in request order; one result per request. The
// batch error METADATA_WRITE_BUSY_ERROR (nothing done) when another batch is running.
// Blocking, on the caller's thread.
Result<std::vector<Result<FileWriteOutcome>>> write_asset_metadata_to_files_sync(const std::vector<std::string>& paths,
                                                                     const db::AppDb& db,
                                                                     const portable_paths::PortablePathResolver& resolver);

// Validates, authorises and (when the stored file name asks for it) renames one asset's file.
Result<PreparedMetadataWrite> prepare_asset_metadata_write(std::size_t index, std::string_view path,
                                                           const db::AppDb& db,
                                                           const portable_paths::PortablePathResolver& resolver,
                                                           const std::vector<std::filesystem::path>& roots);

// Writes the stored fields and artwork into the prepared file, then stores its new signature.
Result<FileWriteOutcome> write_prepared_asset_metadata_to_file(const PreparedMetadataWrite& prepared, const db::AppDb& db);

// Renames the file at `current_path` to the stored file name of the asset stored at
// `request_path` (extension kept, numbered when taken) and tells the database; moves the
// file back when the database refuses. Nothing when the file keeps its name. `root_uuid`
// is present for a portable asset only.
Result<std::optional<std::filesystem::path>> maybe_rename_asset(std::string_view request_path,
                                                                const std::filesystem::path& current_path,
                                                                const db::AppDb& db,
                                                                const std::optional<std::string>& root_uuid,
                                                                const portable_paths::PortablePathResolver& resolver);

// The desired name with the current file's extension (spelled as on disk) in place of a
// matching one (ASCII case folded) or appended.
Result<std::string> preserve_current_file_extension(const std::filesystem::path& current_path,
                                                    std::string_view desired_name);

// `directory`/`file_name`, or the first free "stem (n).ext" for n = 1..999.
Result<std::filesystem::path> pick_available_rename_target(const std::filesystem::path& directory,
                                                           std::string_view file_name);

// ---------------------------------------------------------------------------------------
// File access

// The folders inside which asset files may be touched: the canonical, existing folders of
// visible assets, then the resolver's current library root locations (as it gives them).
// Folders too broad to ever be a library root (a volume root, the home folder, ...) are
// left out, so one stray asset row cannot open up the whole disk.
Result<std::vector<std::filesystem::path>> authorized_asset_delete_roots(
    const db::AppDb& db, const portable_paths::PortablePathResolver* resolver);

// Whether the file (its canonical path, and its own folder canonicalised) lies under one root.
Result<void> ensure_asset_path_authorized(const std::filesystem::path& path,
                                          const std::filesystem::path& canonical_path,
                                          const std::vector<std::filesystem::path>& roots);

// Selects the file in the file manager, or opens its folder when the file is gone.
Result<void> reveal_file_location(std::string_view path);
// The same with the process launcher given (tests record the command instead).
Result<void> reveal_file_location(std::string_view path, const platform::Launcher& launch);

// Turns the plural expansion of search terms on or off for the next searches.
void set_search_plural_expansion(bool enabled);

}  // namespace quillmar::asset_commands
