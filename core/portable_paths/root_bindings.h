#pragma once
// Where each library root was last found on this computer: one JSON file
// ("PortableRoots/root-bindings.json" below the support root), separate from the library
// databases, which hold the roots and the locators themselves.
//
// The store has no lock of its own; its owner guards it. Saving replaces the file by a
// rename, so a reader sees the old or the new content, never a partial one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "core/base/result.h"

namespace quillmar::portable_paths {

// The only store version written or accepted.
inline constexpr std::uint32_t ROOT_BINDING_STORE_VERSION = 1;
// The platform recorded in every binding this program makes.
inline constexpr std::string_view ROOT_BINDING_PLATFORM = "linux";
// The store's folder below the support root, and its file name.
inline constexpr std::string_view ROOT_BINDINGS_DIR_NAME = "PortableRoots";
inline constexpr std::string_view ROOT_BINDINGS_FILE_NAME = "root-bindings.json";

// Where one library root was last bound.
struct RootBinding {
  std::string root_uuid;      // normalised; equal to its key in the store
  std::string absolute_root;  // canonical folder at binding time
  std::string platform;       // "linux" for our bindings; read values are kept as they are
  std::int64_t last_seen_at = 0;  // seconds since the Unix epoch

  friend bool operator==(const RootBinding&, const RootBinding&) = default;
};

// Renames `from` to `to`, replacing `to`; an empty error code is success. Saving takes
// one so tests can make the install step fail.
using RenameFunction =
    std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct RootBindingStore {
  std::uint32_t store_version = ROOT_BINDING_STORE_VERSION;
  std::map<std::string, RootBinding> bindings;  // by root UUID, ascending byte order

  // Loads the file; an empty store when nothing is found at the path. Any fault makes
  // the whole file unusable (the error is given, nothing is loaded).
  static Result<RootBindingStore> load(const std::filesystem::path& store_path);
  // Parses and checks a file's text the way `load` does.
  static Result<RootBindingStore> parse(std::string_view text);

  // Binds the root UUID (any accepted form) to the canonical form of an existing folder,
  // stamped with the current time; replaces an earlier binding. Memory only.
  Result<void> bind(std::string_view root_uuid, const std::filesystem::path& root);
  // The same with the time given (before 1970 counts as 0).
  Result<void> bind(std::string_view root_uuid, const std::filesystem::path& root,
                    std::chrono::system_clock::time_point now);
  // Removes the root's binding; whether there was one. Memory only.
  Result<bool> unbind(std::string_view root_uuid);

  // The file's text, pretty-printed with two blanks per level, without the final line feed.
  Result<std::string> to_json() const;
  // Writes the whole store to the file (parent folders created): exclusive temp file in
  // the same folder, flushed, renamed over the file, folder flushed. A failed save
  // leaves the previous file in place.
  Result<void> save(const std::filesystem::path& store_path) const;
  // The same with the rename step given.
  Result<void> save(const std::filesystem::path& store_path, const RenameFunction& rename) const;

  friend bool operator==(const RootBindingStore&, const RootBindingStore&) = default;
};

}  // namespace quillmar::portable_paths
