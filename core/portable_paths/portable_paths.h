#pragma once
// Portable locations of library files on removable volumes: a library file is named by
// the UUID of its library root and its path below that root, so the library survives the
// drive being mounted somewhere else. A volume is recognised by a small marker file in
// its root folder that carries a random volume UUID.
//
// Linux: the volumes a Mac keeps under "/Volumes" are the user's removable mounts (see
// platform/volumes.h); everything outside them belongs to the start-up volume "/".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/result.h"

namespace quillmar::portable_paths {

// A library file's portable location: its library root, the path relative to that root,
// the normalised key of that path and the locator hash of root and key. Written with
// locator version 1.
struct PortableLocator {
  std::string root_uuid;
  std::string relative_path;
  std::string relative_path_key;
  std::string locator_hash;

  friend bool operator==(const PortableLocator&, const PortableLocator&) = default;
};

// The only locator version; the database stores it beside every locator.
inline constexpr std::uint32_t LOCATOR_VERSION = 1;
// The only volume marker version written or accepted.
inline constexpr std::uint32_t VOLUME_MARKER_VERSION = 1;
// The marker file, directly in a volume's root folder.
inline constexpr std::string_view VOLUME_MARKER_FILE_NAME = ".quillmar-volume";

// A storage volume's identity as kept in its marker file.
struct VolumeMarker {
  std::uint32_t marker_version = VOLUME_MARKER_VERSION;
  std::string volume_uuid;  // normalised

  friend bool operator==(const VolumeMarker&, const VolumeMarker&) = default;
};

// One currently bound library root: its normalised UUID and the bound folder.
struct RootCandidate {
  std::string root_uuid;
  std::filesystem::path absolute_root;

  friend bool operator==(const RootCandidate&, const RootCandidate&) = default;
};

// A relative path in normalised form (NFC components joined by "/") and its comparison
// key (full lowercase per character, NFC).
struct NormalizedRelativePath {
  std::string relative_path;
  std::string relative_path_key;

  friend bool operator==(const NormalizedRelativePath&, const NormalizedRelativePath&) = default;
};

// A UUID in any accepted form (32 digits, hyphenated, in braces, "urn:uuid:"; Unicode
// white space around it ignored) as 36 lowercase characters 8-4-4-4-12.
// Error: "invalid portable UUID: {}".
Result<std::string> normalize_uuid(std::string_view text);

// SHA-256 over the length-prefixed (u64 big-endian) parts "quillmar-portable-locator-v1",
// the normalised root UUID and the key as given; 64 lowercase hexadecimal digits.
Result<std::string> locator_hash(std::string_view root_uuid, std::string_view relative_path_key);

// Checks a path below a library root (portable on every platform: no empty, ".", "..",
// reserved or Windows-incompatible components) and gives its normalised form and key.
Result<NormalizedRelativePath> normalize_relative_path(std::string_view text);

// The components of `path` below `root`, compared byte-wise without touching the disk;
// nothing when the path is not under the root, an empty list when it is the root.
// Error: "portable path contains a non-UTF-8 component".
Result<std::optional<std::vector<std::string>>> relative_components(const std::filesystem::path& root,
                                                                    const std::filesystem::path& path);

// Absolute and valid UTF-8, nothing more (no disk access).
Result<void> validate_binding_path_syntax(const std::filesystem::path& path);

// The canonical form of an existing folder given by an absolute UTF-8 path.
Result<std::filesystem::path> validate_absolute_root(const std::filesystem::path& path);

// The last component when it is valid UTF-8 and not blank, else "Library". Never fails.
std::string path_display_name(const std::filesystem::path& path);

// The root of the volume that holds the path: the deepest of the mounted volume roots
// (platform::mounted_volume_roots) that holds its canonical form, else "/".
Result<std::filesystem::path> volume_root_for_path(const std::filesystem::path& path);
// The same against the given volume roots.
Result<std::filesystem::path> volume_root_for_path(const std::filesystem::path& path,
                                                   const std::vector<std::filesystem::path>& volume_roots);

// The library root folder on a volume, from the root's path below the volume root (as
// the library roots table stores it; empty for the volume root itself).
Result<std::filesystem::path> library_root_on_volume(const std::filesystem::path& volume_root,
                                                     std::string_view base_relative_path);

// The current absolute path of a file below a bound root. A missing file is not an
// error (the joined path is given); a symbolic link out of the root is.
Result<std::filesystem::path> resolve_bound_path(const std::filesystem::path& root,
                                                 std::string_view relative_path);

// The locator of an absolute path under the deepest root of the list (first of equally
// deep ones), without disk access; the path must not be a root itself.
Result<PortableLocator> locate_lexical_path(const std::vector<RootCandidate>& roots,
                                            const std::filesystem::path& path);

// locate_lexical_path for many paths under the same roots: the deepest root of a path's
// folder is found once per folder, so a path costs one root's comparison instead of one
// per root (a library may hold a root per imported folder). Same answers; not shared
// between threads.
class FolderRootLocator {
 public:
  explicit FolderRootLocator(std::vector<RootCandidate> roots);
  Result<PortableLocator> locate(const std::filesystem::path& path);

 private:
  std::vector<RootCandidate> roots_;
  std::vector<std::string> normalized_uuids_;  // by root, when no root fails
  std::optional<std::string> roots_error_;     // what every path fails with
  std::unordered_set<std::string> root_texts_;
  std::unordered_map<std::string, std::optional<std::size_t>> deepest_by_folder_;
};

// The locator of an existing path under the deepest root of the list, all resolved to
// canonical form; every root must be an existing folder. `allow_root` lets the path be
// a root itself (empty relative path and key).
Result<PortableLocator> locate_path_inner(const std::vector<RootCandidate>& roots,
                                          const std::filesystem::path& path, bool allow_root);

// locate_path_inner for many paths under the same roots: each root is checked and
// resolved once, not once per path. Same answers while the roots' folders stay put.
class CanonicalRootLocator {
 public:
  explicit CanonicalRootLocator(const std::vector<RootCandidate>& roots);
  Result<PortableLocator> locate(const std::filesystem::path& path, bool allow_root) const;

 private:
  struct Root {
    std::string uuid;
    std::filesystem::path canonical;
    std::size_t depth = 0;
  };
  std::vector<Root> roots_;
  std::optional<std::string> roots_error_;  // what every path fails with
};

// The marker in the volume's root folder (UUID normalised).
Result<VolumeMarker> read_volume_marker(const std::filesystem::path& volume_root);

// The volume's marker, created with a new random UUID when it has none. Safe to call
// concurrently for the same volume (also from several processes): all callers get the
// one marker that was installed first, and readers never see a half-written marker.
Result<VolumeMarker> ensure_volume_marker(const std::filesystem::path& volume_root);

// Whether a marker may be created in this folder: everywhere but the file-system root.
bool should_create_volume_marker(const std::filesystem::path& volume_root);

// The marker file's text, pretty-printed, without the final line feed.
std::string volume_marker_json(const VolumeMarker& marker);

}  // namespace quillmar::portable_paths
