#pragma once
// Installing a pack archive into its engine folder. The archive is unpacked into
// ".extract.{pid}.{ms}" in AIEngine, the engine root found in the unpacked tree is moved
// into ".staging.{name}.{ms}" beside the installed folder, the installed folder is moved
// aside to "{name}.previous.{ms}" and the staging folder renamed into place; a failed
// swap puts the previous folder back. The installed folder changes only at those two
// renames. A relocated "models/checkpoints" link of the old installation is kept when the
// new pack brings none.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "core/base/result.h"
#include "core/model_packs/download.h"

namespace quillmar::model_download {

// Which layout marks an engine root: a pack's ("manifest.json", or "runtime" with "app"
// or "worker") or the voice inspection's (without "worker").
enum class EngineRootRule { pack, voice_inspection };
bool is_engine_root(const std::filesystem::path& folder, EngineRootRule rule = EngineRootRule::pack);

// The engine root of an unpacked tree: its top, else for each top-level folder its
// "Contents/Resources/payload/engine", else that folder itself; none when nothing matches.
Result<std::optional<std::filesystem::path>> find_engine_root(const std::filesystem::path& unpacked);

// Renames; across file systems a copy of the tree followed by removing the source.
using RenameCall = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);
std::error_code move_path(const std::filesystem::path& from, const std::filesystem::path& to,
                          const RenameCall& rename = rename_path);

// The tree copy of installations: folders recursively, links re-created with their
// target text, files with their permission bits.
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);

void restore_model_link(const std::filesystem::path& installed, const std::filesystem::path& link_target);
std::optional<std::string> installed_pack_version(const std::filesystem::path& pack);
std::uint64_t unix_timestamp_millis();

// Test seam for the swap's final rename (staging to the installed folder).
struct InstallSeams {
  RenameCall final_rename = rename_path;
};

Result<void> install_from_archive(const std::filesystem::path& archive, const std::filesystem::path& ai_engine,
                                  const std::filesystem::path& installed, const DownloadProgressReporter& report,
                                  std::uint64_t size, const InstallSeams& seams = {});

}  // namespace quillmar::model_download
