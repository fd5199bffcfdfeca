#pragma once
// Moving a model's folder to a place the user chooses: the model's default folder stays
// where every other part looks for it and becomes a symbolic link to the new place. A
// move within one file system is one rename; across file systems the tree is copied and
// the old place removed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.h"

namespace quillmar::model_location {

std::optional<std::string> model_folder_name(std::string_view key);
// The canonical form of a path that may not exist yet: its deepest existing ancestor's
// canonical form followed by the rest as written.
std::filesystem::path resolved_path(const std::filesystem::path& path);
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool is_nested_path(const std::filesystem::path& path, const std::filesystem::path& base);
Result<bool> dir_is_effectively_empty(const std::filesystem::path& folder);
Result<void> remove_path_if_exists(const std::filesystem::path& path);
Result<void> copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& destination);
Result<void> link_directory(const std::filesystem::path& target, const std::filesystem::path& link);
Result<void> replace_with_symlink(const std::filesystem::path& link, const std::filesystem::path& target);

// Test seam: the rename of the move, so a test can force the copy fallback.
using RenameCall = std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>;
std::error_code system_rename(const std::filesystem::path& from, const std::filesystem::path& to);

Result<std::filesystem::path> relocate_model_directory(const std::filesystem::path& current,
                                                       const std::filesystem::path& default_folder,
                                                       const std::filesystem::path& chosen, std::string_view folder_name,
                                                       const RenameCall& rename = system_rename);

}  // namespace quillmar::model_location
