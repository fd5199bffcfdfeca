#include "core/base/utf8.h"
#include "core/roots/import_roots.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/catalogue/library_roots.h"
#include "core/runtime/path_utils.h"

namespace quillmar::portable_paths {
namespace fs = std::filesystem;

using log::write_stderr;

namespace {

bool same_components(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool covered_by(const std::vector<RootCandidate>& candidates, const fs::path& folder) {
  return std::ranges::any_of(candidates, [&](const RootCandidate& candidate) {
    auto below = relative_components(candidate.absolute_root, folder);
    return below && below->has_value();
  });
}

// A portable root: the folder's path below its volume root, and the volume's marker.
Result<db::LibraryRootRegistration> portable_registration(const fs::path& root_folder, const fs::path& volume_root,
                                                          const VolumeMarker& marker, std::string display_name) {
  auto canonical_volume = validate_absolute_root(volume_root);
  if (!canonical_volume) return err(canonical_volume.error());
  auto canonical_root = validate_absolute_root(root_folder);
  if (!canonical_root) return err(canonical_root.error());
  auto components = relative_components(*canonical_volume, *canonical_root);
  if (!components) return err(components.error());
  if (!components->has_value()) return err("library root is outside its storage volume");
  NormalizedRelativePath base;
  if (!(*components)->empty()) {
    std::string joined;
    for (const auto& component : **components) {
      if (!joined.empty()) joined += '/';
      joined += component;
    }
    auto normalized = normalize_relative_path(joined);
    if (!normalized) return err(normalized.error());
    base = std::move(*normalized);
  }
  return db::LibraryRootRegistration{
      .root_uuid = uuid::random_v4(),
      .display_name = std::move(display_name),
      .base_relative_path = std::move(base.relative_path),
      .base_relative_path_key = std::move(base.relative_path_key),
      .portability = "portable",
      .volume_uuid = marker.volume_uuid,
      .volume_display_name = path_display_name(volume_root),
      .marker_version = marker.marker_version,
  };
}

// The bound folders in canonical form, by root UUID: read from the resolver once per
// preparation (canonicalising every binding again for each new root made registering
// many folders quadratic), and extended by the roots this preparation binds.
class BoundFolders {
 public:
  explicit BoundFolders(const PortablePathResolver& resolver) : resolver_(resolver) {}

  // The root UUID bound to `canonical_root`, or an empty text.
  std::string uuid_of(const fs::path& canonical_root) {
    if (!loaded_) load();
    for (const auto& [key, folder] : folders_) {
      if (same_components(folder, canonical_root)) return key;
    }
    return {};
  }

  // A root bound again moves: its old folder no longer names it.
  void add(std::string root_uuid, fs::path canonical_root) {
    if (!loaded_) return;
    std::erase_if(folders_, [&](const auto& entry) { return entry.first == root_uuid; });
    folders_.emplace_back(std::move(root_uuid), std::move(canonical_root));
  }

 private:
  // The bindings are copied out first: their folders are checked on disk without
  // holding the resolver's lock.
  void load() {
    loaded_ = true;
    for (const auto& [key, binding] : resolver_.bindings()) {
      if (auto bound = validate_absolute_root(binding.absolute_root)) folders_.emplace_back(key, std::move(*bound));
    }
  }

  const PortablePathResolver& resolver_;
  bool loaded_ = false;
  std::vector<std::pair<std::string, fs::path>> folders_;
};

// A local root keeps the UUID of a binding that already names its folder, so a folder
// bound earlier under another key is not registered twice.
Result<db::LibraryRootRegistration> local_registration(BoundFolders& bound, const fs::path& root_folder,
                                                       std::string display_name) {
  auto canonical_root = validate_absolute_root(root_folder);
  if (!canonical_root) return err(canonical_root.error());
  std::string root_uuid = bound.uuid_of(*canonical_root);
  if (root_uuid.empty()) root_uuid = uuid::random_v4();
  return db::LibraryRootRegistration{
      .root_uuid = std::move(root_uuid),
      .display_name = std::move(display_name),
      .base_relative_path = "",
      .base_relative_path_key = "",
      .portability = "local",
      .volume_uuid = std::nullopt,
      .volume_display_name = "",
      .marker_version = VOLUME_MARKER_VERSION,
  };
}

}  // namespace

Result<std::vector<RootCandidate>> prepare_import_roots(const db::AppDb& db, PortablePathResolver& resolver,
                                                        const std::vector<std::string>& paths,
                                                        std::string_view label) {
  auto roots = db::list_library_roots(db);
  if (!roots) return err(roots.error());
  auto listed = resolver.candidates_for_roots(*roots);
  if (!listed) return err(listed.error());
  std::vector<RootCandidate> candidates = std::move(*listed);

  BoundFolders bound_folders(resolver);
  // A folder that is a candidate itself is covered without comparing it with every
  // candidate: a second registration of many folders finds them all there.
  std::unordered_set<std::string> candidate_texts;
  for (const RootCandidate& candidate : candidates) candidate_texts.insert(candidate.absolute_root.native());
  // The store is saved once at the end (also when a later root fails).
  bool bound_any = false;
  auto register_root = [&](const std::string& text, std::size_t index, std::size_t total) -> Result<void> {
    write_stderr(fmt::format("[Quillmar][import][portable-root][{}] preparing root {}/{} path={}", label, index + 1,
                             total, utf8::to_valid(text)));
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(text), ec);
    if (ec) {
      write_stderr(fmt::format("[Quillmar][portable-paths] skipping unresolved import root path={} error={}",
                               utf8::to_valid(text), ec.message()));
      return ok();
    }
    fs::path root_folder = canonical;
    if (!fs::is_directory(canonical, ec)) {
      if (!canonical.has_relative_path()) return err("imported file has no parent directory");
      root_folder = canonical.parent_path();
    }
    if (path_utils::is_overly_broad_watch_root(root_folder.native())) {
      write_stderr(fmt::format("[Quillmar][portable-paths] skipping overly broad import root path={}",
                               utf8::to_valid(root_folder.native())));
      return ok();
    }
    if (candidate_texts.contains(root_folder.native()) || covered_by(candidates, root_folder)) return ok();

    auto canonical_root = validate_absolute_root(root_folder);
    if (!canonical_root) return err(canonical_root.error());
    std::string display_name = path_display_name(*canonical_root);
    auto volume_root = volume_root_for_path(*canonical_root);
    if (!volume_root) return err(volume_root.error());

    std::optional<VolumeMarker> marker;
    if (should_create_volume_marker(*volume_root)) {
      // A volume that cannot carry a marker (read-only, broken marker file) still gets
      // a root: a local one.
      if (auto ensured = ensure_volume_marker(*volume_root)) marker = std::move(*ensured);
    }
    auto registration = marker ? portable_registration(root_folder, *volume_root, *marker, std::move(display_name))
                               : local_registration(bound_folders, root_folder, std::move(display_name));
    if (!registration) return err(registration.error());

    auto record = db::register_library_root(db, *registration);
    if (!record) return err(record.error());
    // The database may already hold this root under another UUID: that one counts.
    if (auto bound = resolver.bind_unsaved(record->root_uuid, root_folder); !bound) return err(bound.error());
    bound_any = true;
    bound_folders.add(record->root_uuid, std::move(*canonical_root));
    candidate_texts.insert(root_folder.native());
    candidates.push_back(RootCandidate{record->root_uuid, root_folder});
    return ok();
  };

  Result<void> registered = ok();
  for (std::size_t index = 0; index < paths.size() && registered; ++index) {
    registered = register_root(paths[index], index, paths.size());
  }
  if (bound_any) {
    if (auto saved = resolver.save_bindings(); !saved) return err(saved.error());
  }
  if (!registered) return err(registered.error());

  std::ranges::stable_sort(candidates, {}, &RootCandidate::root_uuid);
  const auto duplicates = std::ranges::unique(candidates, {}, &RootCandidate::root_uuid);
  candidates.erase(duplicates.begin(), duplicates.end());
  return candidates;
}

}  // namespace quillmar::portable_paths
