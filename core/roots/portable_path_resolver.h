#pragma once
// Where each library root is on this computer now. The library database holds the roots
// and the portable locators; the root binding store remembers the folder each root was
// last found in. The resolver keeps that store in memory, refreshes it from the mounted
// volumes, and turns locators into paths and paths into locators.
//
// One resolver is shared by every thread (a state object of the application handle). It
// has two locks, always taken in this order when both are held: the binding mutex
// (the store) and the conflict mutex (the roots whose volume is mounted twice). Lookups
// copy what they need under the locks and do their file-system work after releasing
// them, so a slow or sleeping disk never holds up other lookups.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalogue/library_roots.h"
#include "core/portable_paths/portable_paths.h"
#include "core/base/result.h"
#include "core/portable_paths/root_bindings.h"

namespace quillmar::db {
class AppDb;
}

namespace quillmar::portable_paths {

class PortablePathResolver {
  struct Passkey {};

 public:
  // The store "PortableRoots/root-bindings.json" of the support root. Creates nothing but
  // the support root; the store's folder is made by the first save.
  static Result<std::shared_ptr<PortablePathResolver>> open_default();
  // The store at `bindings_path` (an empty store when there is no file). A store file that
  // breaks a loading rule gives its error and no resolver.
  static Result<std::shared_ptr<PortablePathResolver>> open_at(const std::filesystem::path& bindings_path);

  PortablePathResolver(Passkey, std::filesystem::path bindings_path, RootBindingStore store);
  PortablePathResolver(const PortablePathResolver&) = delete;
  PortablePathResolver& operator=(const PortablePathResolver&) = delete;

  const std::filesystem::path& bindings_path() const { return bindings_path_; }

  // `discover_mounted_roots` for every library root of the database.
  Result<uint64_t> discover_for_database(const db::AppDb& db);
  // Binds every portable root whose volume is mounted once, unbinds roots whose volume is
  // mounted more than once (they become ambiguous) or whose folder is gone from their
  // mounted volume, saves the store when anything changed, and replaces the ambiguity
  // set. Roots on unmounted volumes and local roots keep their bindings. Gives the number
  // of roots bound in this pass.
  Result<uint64_t> discover_mounted_roots(const std::vector<db::LibraryRootRecord>& roots);

  // The bound roots among `roots` whose bound folder still exists, by root UUID, with the
  // folder as stored.
  Result<std::vector<RootCandidate>> candidates_for_roots(const std::vector<db::LibraryRootRecord>& roots) const;

  // Binds the root to the folder and saves the store; the root stops being ambiguous
  // until the next discovery.
  Result<void> bind(std::string_view root_uuid, const std::filesystem::path& root);
  // `bind` without the save, and the save: registering many folders at once must not
  // rewrite and flush the store once per folder.
  Result<void> bind_unsaved(std::string_view root_uuid, const std::filesystem::path& root);
  Result<void> save_bindings();

  // The current path of a located file. A missing file below a connected root is not an
  // error; an ambiguous or unconnected root is.
  Result<std::filesystem::path> resolve(const PortableLocator& locator) const;
  // The current path of `relative_path` below the root; a blank relative path gives the
  // root folder itself (canonical).
  Result<std::filesystem::path> resolve_library_relative_path(std::string_view root_uuid,
                                                              std::string_view relative_path) const;
  // The locator of an existing path strictly below the root's bound folder.
  Result<PortableLocator> locator_for_bound_root_path(std::string_view root_uuid,
                                                      const std::filesystem::path& path) const;

  // A copy of the store's bindings, by root UUID.
  std::map<std::string, RootBinding> bindings() const;
  // A copy of the roots the last discovery found ambiguous (less those bound since).
  std::set<std::string> conflicted_roots() const;

 private:
  // The normalised UUID and the bound folder, after the ambiguity check.
  struct BoundRoot {
    std::string root_uuid;
    std::string absolute_root;
  };
  Result<BoundRoot> bound_root(std::string_view root_uuid) const;
  Result<void> bind_inner(std::string_view root_uuid, const std::filesystem::path& root, bool save);

  const std::filesystem::path bindings_path_;
  mutable std::mutex binding_mutex_;
  RootBindingStore store_;
  mutable std::mutex conflict_mutex_;
  std::set<std::string> conflicted_roots_;
};

}  // namespace quillmar::portable_paths
