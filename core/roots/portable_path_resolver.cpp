/*
 * Keeps the root bindings in memory and answers path questions from them. Discovery reads the
 * volume markers, matches them to the roots by volume UUID, updates the bindings under the binding
 * mutex and then replaces the set of ambiguous roots under the conflict mutex. Lookups that start
 * from a root UUID go through bound_root, which refuses ambiguous and unbound roots and hands back
 * copies, so that the disk is touched with no lock held. Explicit binds change the same store and
 * clear the ambiguity of their root.
 */
#include "core/base/utf8.h"
#include "core/base/text.h"
#include "core/roots/portable_path_resolver.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/runtime/path_utils.h"
#include "platform/volumes.h"

namespace quillmar::portable_paths {
namespace fs = std::filesystem;

using log::write_stderr;

namespace {

std::string not_connected(std::string_view root_uuid) {
  return fmt::format("素材根未连接或尚未重定位：{}", root_uuid);
}

// The mounted volumes that carry a readable marker, in listing order. A marker file that
// cannot be read is reported and its volume counts as unmarked.
std::vector<std::pair<VolumeMarker, fs::path>> marked_volumes() {
  std::vector<std::pair<VolumeMarker, fs::path>> marked;
  for (const auto& volume : platform::mounted_volume_roots()) {
    std::error_code ec;
    // The error-code overloads answer false for a volume that has vanished or cannot be read, so
    // it is skipped instead of throwing.
    if (!fs::is_directory(volume, ec)) continue;
    if (!fs::is_regular_file(volume / VOLUME_MARKER_FILE_NAME, ec)) continue;
    auto marker = read_volume_marker(volume);
    if (!marker) {
      write_stderr(fmt::format("[Quillmar][portable-paths] ignored invalid volume marker root={} error={}",
                               utf8::to_valid(volume.native()), marker.error()));
      continue;
    }
    marked.emplace_back(std::move(*marker), volume);
  }
  return marked;
}

}  // namespace

PortablePathResolver::PortablePathResolver(Passkey, fs::path bindings_path, RootBindingStore store)
    : bindings_path_(std::move(bindings_path)), store_(std::move(store)) {}

Result<std::shared_ptr<PortablePathResolver>> PortablePathResolver::open_default() {
  auto support_root = path_utils::quillmar_support_root_from_env();
  if (!support_root) return err(support_root.error());
  return open_at(*support_root / ROOT_BINDINGS_DIR_NAME / ROOT_BINDINGS_FILE_NAME);
}

Result<std::shared_ptr<PortablePathResolver>> PortablePathResolver::open_at(const fs::path& bindings_path) {
  auto store = RootBindingStore::load(bindings_path);
  if (!store) return err(store.error());
  // make_shared needs a public constructor; the private Passkey keeps outside code from calling it
  // directly.
  return std::make_shared<PortablePathResolver>(Passkey{}, bindings_path, std::move(*store));
}

Result<uint64_t> PortablePathResolver::discover_for_database(const db::AppDb& db) {
  auto roots = db::list_library_roots(db);
  if (!roots) return err(roots.error());
  return discover_mounted_roots(*roots);
}

Result<uint64_t> PortablePathResolver::discover_mounted_roots(const std::vector<db::LibraryRootRecord>& roots) {
  // Grouping by marker UUID shows up copies: if two mounted volumes both carry marker A, A's list
  // has two folders, and each root with volume UUID A becomes ambiguous below. With one folder in
  // the list, those roots are looked up on it instead.
  std::map<std::string, std::vector<fs::path>> volumes_by_uuid;
  for (auto& [marker, volume] : marked_volumes()) volumes_by_uuid[marker.volume_uuid].push_back(std::move(volume));

  std::set<std::string> ambiguous;
  for (const auto& [volume_uuid, folders] : volumes_by_uuid) {
    if (folders.size() < 2) continue;
    for (const auto& root : roots) {
      if (root.volume_uuid == volume_uuid) ambiguous.insert(root.root_uuid);
    }
  }

  // The folders of the roots on a volume mounted exactly once, looked up before the
  // binding mutex is taken so that the disk work holds up no lookup.
  struct Found {
    const db::LibraryRootRecord* root;
    Result<fs::path> folder;
  };
  std::vector<Found> found;
  for (const auto& root : roots) {
    // A root without a volume UUID never enters the found list, so discovery leaves its binding
    // alone.
    if (!root.volume_uuid) continue;
    const auto volume = volumes_by_uuid.find(*root.volume_uuid);
    if (volume == volumes_by_uuid.end() || volume->second.size() != 1) continue;
    // A failed look-up is kept as a result and dealt with under the lock. The pointer refers into
    // the caller's vector, which outlives this list.
    found.push_back(Found{&root, library_root_on_volume(volume->second.front(), root.base_relative_path)});
  }

  uint64_t bound = 0;
  {
    std::lock_guard lock(binding_mutex_);
    bool changed = false;
    for (const auto& root_uuid : ambiguous) {
      // The result tells whether a binding was there to remove, so unbinding a root that has none
      // does not by itself cause a save.
      auto removed = store_.unbind(root_uuid);
      if (!removed) return err(removed.error());
      changed = changed || *removed;
    }
    for (const auto& [root, folder] : found) {
      if (folder) {
        // A successful bind counts as a change even when the folder is the same as before.
        if (auto done = store_.bind(root->root_uuid, *folder); !done) return err(done.error());
        ++bound;
        changed = true;
        continue;
      }
      // A folder not found on its mounted volume is logged rather than returned as an error, so
      // one lost root does not keep the others from being bound.
      auto removed = store_.unbind(root->root_uuid);
      if (!removed) return err(removed.error());
      changed = changed || *removed;
      write_stderr(fmt::format("[Quillmar][portable-paths] library root unavailable root_uuid={} error={}",
                               root->root_uuid, folder.error()));
    }
    if (changed) {
      if (auto saved = store_.save(bindings_path_); !saved) return err(saved.error());
    }
  }
  // The binding mutex is already released here. The ambiguous roots were unbound first, so this
  // pass leaves no binding that picks one of the duplicate volumes. Replacing the whole set also
  // frees roots whose duplicate volume is gone.
  std::lock_guard lock(conflict_mutex_);
  conflicted_roots_ = std::move(ambiguous);
  return bound;
}

Result<std::vector<RootCandidate>> PortablePathResolver::candidates_for_roots(
    const std::vector<db::LibraryRootRecord>& roots) const {
  // The views point into the strings of the caller's records, which stay alive for the whole call.
  std::set<std::string_view> wanted;
  for (const auto& root : roots) wanted.insert(root.root_uuid);
  std::vector<RootCandidate> candidates;
  {
    std::lock_guard lock(binding_mutex_);
    // Walking the bindings map instead of the given roots yields UUID order and gives a root
    // listed twice only one candidate.
    for (const auto& [root_uuid, binding] : store_.bindings) {
      if (wanted.contains(root_uuid)) candidates.push_back(RootCandidate{root_uuid, fs::path(binding.absolute_root)});
    }
  }
  // Checked after the lock is released: a root whose folder is gone is left out.
  std::erase_if(candidates, [](const RootCandidate& candidate) {
    return !validate_absolute_root(candidate.absolute_root).has_value();
  });
  return candidates;
}

Result<void> PortablePathResolver::bind(std::string_view root_uuid, const fs::path& root) {
  return bind_inner(root_uuid, root, true);
}

Result<void> PortablePathResolver::bind_unsaved(std::string_view root_uuid, const fs::path& root) {
  return bind_inner(root_uuid, root, false);
}

Result<void> PortablePathResolver::bind_inner(std::string_view root_uuid, const fs::path& root, bool save) {
  std::lock_guard binding_lock(binding_mutex_);
  if (auto done = store_.bind(root_uuid, root); !done) return err(done.error());
  if (save) {
    if (auto saved = store_.save(bindings_path_); !saved) return err(saved.error());
  }
  // Cleared last, with the binding mutex still held: when the bind or the requested save fails, an
  // ambiguous root stays ambiguous and lookups keep refusing it.
  std::lock_guard conflict_lock(conflict_mutex_);
  auto normalized = normalize_uuid(root_uuid);
  if (!normalized) return err(normalized.error());
  conflicted_roots_.erase(*normalized);
  return ok();
}

Result<void> PortablePathResolver::save_bindings() {
  std::lock_guard binding_lock(binding_mutex_);
  // The lock is held through the write, so no bind can change the store while it is being saved.
  return store_.save(bindings_path_);
}

Result<PortablePathResolver::BoundRoot> PortablePathResolver::bound_root(std::string_view root_uuid) const {
  auto normalized = normalize_uuid(root_uuid);
  if (!normalized) return err(normalized.error());
  {
    // Checked before the binding, so an ambiguous root, which discovery has unbound, gets the
    // message about duplicate markers and not the one about a missing connection. This lock is
    // released before the binding mutex is taken; nesting them in this order would go against
    // bind_inner and could deadlock.
    std::lock_guard lock(conflict_mutex_);
    if (conflicted_roots_.contains(*normalized)) {
      return err(fmt::format("检测到多个素材卷使用同一标记，无法自动选择素材根：{}", *normalized));
    }
  }
  std::lock_guard lock(binding_mutex_);
  const auto binding = store_.bindings.find(*normalized);
  if (binding == store_.bindings.end()) return err(not_connected(*normalized));
  return BoundRoot{*normalized, binding->second.absolute_root};
}

Result<fs::path> PortablePathResolver::resolve(const PortableLocator& locator) const {
  auto bound = bound_root(locator.root_uuid);
  if (!bound) return err(bound.error());
  std::error_code ec;
  // A binding can outlast its disk, so the folder is checked again at each lookup; a vanished one
  // gives the same message as a root that was never bound.
  if (!fs::is_directory(bound->absolute_root, ec)) return err(not_connected(bound->root_uuid));
  return resolve_bound_path(bound->absolute_root, locator.relative_path);
}

Result<fs::path> PortablePathResolver::resolve_library_relative_path(std::string_view root_uuid,
                                                                     std::string_view relative_path) const {
  auto bound = bound_root(root_uuid);
  if (!bound) return err(bound.error());
  // A relative path of spaces alone gives the validated root, while "a/b.png" goes on to be
  // resolved below it.
  if (text::trim_unicode_white_space(relative_path).empty()) return validate_absolute_root(bound->absolute_root);
  return resolve_bound_path(bound->absolute_root, relative_path);
}

Result<PortableLocator> PortablePathResolver::locator_for_bound_root_path(std::string_view root_uuid,
                                                                          const fs::path& path) const {
  auto bound = bound_root(root_uuid);
  if (!bound) return err(bound.error());
  // With a single candidate on offer, the locator cannot name another root, even one bound to a
  // nested folder.
  return locate_path_inner({RootCandidate{bound->root_uuid, fs::path(bound->absolute_root)}}, path, false);
}

std::map<std::string, RootBinding> PortablePathResolver::bindings() const {
  std::lock_guard lock(binding_mutex_);
  return store_.bindings;
}

std::set<std::string> PortablePathResolver::conflicted_roots() const {
  // Only the conflict mutex is taken, so a call to this and one to bindings() may show the state
  // on either side of a discovery.
  std::lock_guard lock(conflict_mutex_);
  return conflicted_roots_;
}

}  // namespace quillmar::portable_paths
