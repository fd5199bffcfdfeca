/*
 * Decides which folders the library watches and keeps their rows few. Imported paths, asset roots
 * and library roots are turned into folders to watch and stored; then folders below another
 * watched folder are removed and groups of siblings are replaced by their parent. Coverage and
 * grouping compare paths by watch_path_key, not by their raw text. Registering an import respects
 * the folder-watch switch and has the watcher rebuilt after a change, whereas the two functions
 * that derive folders from the catalogue change rows and do neither.
 */
#include "core/base/utf8.h"
#include "core/db/app_db.h"
#include "core/folder_watch/root_registration.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/runtime/app_runtime.h"
#include "core/catalogue/library_roots.h"
#include "core/runtime/watch_paths.h"
#include "core/folder_watch/watch_roots.h"
#include "core/folder_watch/watched_folders.h"
#include "core/runtime/path_utils.h"
#include "core/roots/portable_path_resolver.h"
#include "core/folder_watch/watch_manager.h"

namespace quillmar::folder_watch {
namespace fs = std::filesystem;

using log::write_stderr;

namespace {

// Collapsing cascades upwards; this bounds it however the count keeps falling.
constexpr int kMaxCollapsePasses = 64;
// A group of siblings collapses into its parent from this size on...
constexpr std::size_t kCollapseGroupSize = 8;
// ...or, once this many folders are watched, from two siblings on.
constexpr std::size_t kCollapseManyRoots = 33;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view first_segment(std::string_view text) {
  const std::size_t slash = text.find('/');
  return slash == std::string_view::npos ? text : text.substr(0, slash);
}

bool is_drive_segment(std::string_view segment) {
  return segment.size() == 2 && is_ascii_letter(segment[0]) && segment[1] == ':';
}

// Text made of slashes alone becomes empty, so a caller that must keep "/" has to test for it
// first, as watch_path_key does.
std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string lossy(const fs::path& path) { return utf8::to_valid(path.native()); }

// The root counts as an element of its own: "/a/b" gives 3 here but 2 in
// watch_path_component_count, so the two counts must not be mixed.
std::size_t component_count(const fs::path& path) {
  return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

// Paths on removable volumes, network shares and drives are watched at the volume's (or
// share's) first-level folder, as the catalogue names it. Besides /Volumes, Linux mounts
// volumes below /mnt, /media and /run/media.
bool names_volume_or_share(std::string_view text) {
  // The prefixes end in a slash, so "/mnt" itself and "/mntx" do not match, while "/mnt/disk"
  // does.
  return text.starts_with("/Volumes/") || text.starts_with("/mnt/") || text.starts_with("/media/") ||
         text.starts_with("/run/media/") || text.starts_with("//") || is_drive_segment(first_segment(text));
}

Result<std::vector<portable_paths::RootCandidate>> library_root_candidates(const app_runtime::AppHandle& app,
                                                                           const db::AppDb& db) {
  auto resolver = app.try_state<portable_paths::PortablePathResolver>();
  // No resolver means no candidates rather than an error, so callers go on with their other rules.
  if (!resolver) return std::vector<portable_paths::RootCandidate>{};
  auto roots = db::list_library_roots(db);
  if (!roots) return err(roots.error());
  return resolver->candidates_for_roots(*roots);
}

// The folder to watch for one imported path, or nothing.
std::optional<fs::path> choose_import_watch_root(const std::string& text,
                                                 const std::vector<portable_paths::RootCandidate>& candidates) {
  // Three rules are tried in turn, each only when the one before chose nothing: the volume's or
  // share's folder, the shallowest library root that holds the path, and last the imported folder
  // itself or the folder of the imported file.
  std::error_code ec;
  // Resolves links and needs the path to exist, so a file that has gone in the meantime yields no
  // folder instead of an error.
  const fs::path canonical = fs::canonical(fs::path(text), ec);
  if (ec) return std::nullopt;
  const bool is_dir = fs::is_directory(canonical, ec);
  std::optional<fs::path> choice;

  const std::string& native = canonical.native();
  if (utf8::is_valid(native) && names_volume_or_share(path_utils::strip_windows_extended_path_prefix(native))) {
    // The lookup takes the path of a file, so a folder is given a made-up file name inside it. The
    // name is text only; nothing is created on disk.
    const std::string file_path =
        is_dir ? strip_trailing_slashes(native) + "/.quillmar-watch-root-placeholder" : native;
    auto root = db::watch_root_path_from_asset_path(file_path, "");
    if (root && path_utils::should_auto_register_watch_root(*root)) choice = fs::path(*root);
  }

  if (!choice) {
    const portable_paths::RootCandidate* best = nullptr;
    std::size_t best_depth = 0;
    for (const auto& candidate : candidates) {
      auto below = portable_paths::relative_components(candidate.absolute_root, canonical);
      if (!below || !below->has_value()) continue;
      if (!path_utils::should_auto_register_watch_root(candidate.absolute_root.native())) continue;
      const std::size_t depth = component_count(candidate.absolute_root);
      // The shallowest root wins, and the first of equally deep ones: for a file below both
      // "/data/music" (depth 3) and "/data/music/kits" (depth 4), "/data/music" is chosen, which
      // covers the other as well.
      if (best == nullptr || depth < best_depth) {
        best = &candidate;
        best_depth = depth;
      }
    }
    if (best != nullptr) choice = best->absolute_root;
  }

  if (!choice) {
    if (is_dir) {
      choice = canonical;
    } else {
      if (!canonical.has_relative_path()) return std::nullopt;
      choice = canonical.parent_path();
    }
  }

  // Applies to the result of every rule: a root taken from the catalogue or derived from text has
  // not been looked up on disk until here.
  if (!fs::is_directory(*choice, ec) || !path_utils::should_auto_register_watch_root(choice->native())) {
    return std::nullopt;
  }
  return choice;
}

Result<std::size_t> count_enabled_watched_folders(const db::AppDb& db) {
  auto rows = db::list_enabled_watched_folders(db);
  if (!rows) return err(rows.error());
  return rows->size();
}

// Watch-path order: shallowest first, then by key bytes.
void sort_in_watch_path_order(std::vector<std::string>& paths) {
  // An ancestor has fewer components than anything below it, so it comes first.
  // remove_redundant_watched_descendants relies on this, as it compares a path only with those
  // before it.
  std::ranges::stable_sort(paths, [](const std::string& a, const std::string& b) {
    const std::size_t ca = watch_path_component_count(a);
    const std::size_t cb = watch_path_component_count(b);
    if (ca != cb) return ca < cb;
    return watch_path_key(a) < watch_path_key(b);
  });
}

}  // namespace

// The form in which paths are compared, not stored. "/a/b/" becomes "/a/b"; drive and share paths
// also lose their case, so "C:/Kits" and "c:/kits" are equal, while "/Kits" and "/kits" stay
// different.
std::string watch_path_key(std::string_view path) {
  std::string key = path_utils::strip_windows_extended_path_prefix(path);
  // Tested before stripping, which would leave "/" empty, and path_is_same_or_descendant matches
  // an empty key with nothing.
  const bool only_slashes = !key.empty() && key.find_first_not_of('/') == std::string::npos;
  key = only_slashes ? std::string("/") : strip_trailing_slashes(std::move(key));
  if (key.starts_with("//") || is_drive_segment(first_segment(key))) {
    std::ranges::transform(key, key.begin(), text::ascii_lower);
  }
  return key;
}

// The file-system root is not given as a parent: "/a/b" gives "/a", but "/a" gives nothing. A
// share keeps its two leading slashes: "//srv/share/x" gives "//srv/share", that gives "//srv",
// and "//srv" gives nothing because its last slash is one of the leading two.
std::optional<std::string> watch_parent_path(std::string_view path) {
  const std::string text = strip_trailing_slashes(path_utils::strip_windows_extended_path_prefix(path));
  if (text.empty()) return std::nullopt;
  if (text.starts_with("//") && text.size() > 1) {
    const std::size_t last = text.rfind('/');
    if (last == std::string::npos || last <= 2) return std::nullopt;
    return "//" + text.substr(2, last - 2);
  }
  const std::size_t last = text.rfind('/');
  if (last == std::string::npos || last == 0) return std::nullopt;
  return text.substr(0, last);
}

std::size_t watch_path_component_count(std::string_view path) {
  const std::string key = watch_path_key(path);
  std::size_t count = 0;
  std::size_t start = 0;
  // Empty pieces are not counted, so "/a/b" gives 2 and "/" gives 0. After the last piece, start
  // is one past the end of the key, which ends the loop.
  while (start <= key.size()) {
    std::size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    if (end > start) ++count;
    start = end + 1;
  }
  return count;
}

bool path_is_same_or_descendant(std::string_view path, std::string_view base) {
  const std::string path_key = watch_path_key(path);
  const std::string base_key = watch_path_key(base);
  if (path_key.empty() || base_key.empty()) return false;
  if (path_key == base_key) return true;
  // The slash after the base keeps neighbours apart: "/a/bc" starts with "/a/b" but does not lie
  // below it.
  return path_key.size() > base_key.size() && path_key.starts_with(base_key) && path_key[base_key.size()] == '/';
}

Result<bool> remove_overly_broad_watched_folders(const db::AppDb& db) {
  // Reads disabled rows too, unlike the functions below, so a folder that is too broad does not
  // stay behind switched off.
  auto rows = db::list_watched_folders(db);
  if (!rows) return err(rows.error());
  bool removed = false;
  for (const auto& row : *rows) {
    if (!path_utils::is_overly_broad_watch_root(row.path)) continue;
    write_stderr(fmt::format("[Quillmar][folder-watch] removing overly broad watch root path={}",
                             utf8::to_valid(row.path)));
    auto done = db::remove_watched_folder(db, row.path);
    if (!done) return err(done.error());
    removed = removed || *done;
  }
  return removed;
}

Result<bool> remove_redundant_watched_descendants(const db::AppDb& db) {
  // Only enabled folders count, so a disabled parent does not make an enabled child redundant.
  auto rows = db::list_enabled_watched_folders(db);
  if (!rows) return err(rows.error());
  std::vector<std::string> paths = std::move(*rows);
  sort_in_watch_path_order(paths);
  std::vector<std::string> retained;
  std::vector<std::string> redundant;
  for (auto& path : paths) {
    // Comparing with the retained folders is enough, since whatever lies below a dropped folder
    // also lies below the one that covered it. Of "/a", "/a/b" and "/c", only "/a/b" goes.
    const bool covered = std::ranges::any_of(
        retained, [&](const std::string& kept) { return path_is_same_or_descendant(path, kept); });
    (covered ? redundant : retained).push_back(std::move(path));
  }
  bool removed = false;
  for (const auto& path : redundant) {
    auto done = db::remove_watched_folder(db, path);
    if (!done) return err(done.error());
    removed = removed || *done;
  }
  return removed;
}

// Each pass groups the enabled folders by parent, stores the parent of every group that is large
// enough and then removes the children it covers. The rows are read again for the next pass,
// because parents just added can be siblings themselves and collapse one level further up. Returns
// whether rows changed, which can be so even if the count did not fall.
Result<bool> collapse_sibling_watched_folders(const app_runtime::AppHandle& app, const db::AppDb& db) {
  auto initial = count_enabled_watched_folders(db);
  if (!initial) return err(initial.error());
  if (*initial == 0) return false;

  bool changed = false;
  for (int pass = 1; pass <= kMaxCollapsePasses; ++pass) {
    auto rows = db::list_enabled_watched_folders(db);
    if (!rows) return err(rows.error());
    if (rows->empty()) break;
    const std::size_t pass_count = rows->size();

    // Parent key → (parent text of the group's first row, number of rows).
    std::map<std::string, std::pair<std::string, std::size_t>> groups;
    for (const auto& row : *rows) {
      auto parent = watch_parent_path(db::normalize_watch_path(row));
      if (!parent) continue;
      auto [entry, inserted] = groups.try_emplace(watch_path_key(*parent), *parent, 0);
      ++entry->second.second;
    }

    bool stored = false;
    for (const auto& [key, group] : groups) {
      const auto& [parent, size] = group;
      // With 20 folders watched, a group of 7 stays and a group of 8 collapses; with 33 watched, 2
      // siblings are enough. A single folder is not replaced by its parent.
      if (size < 2 || (pass_count < kCollapseManyRoots && size < kCollapseGroupSize)) continue;
      std::error_code ec;
      if (!fs::is_directory(fs::path(parent), ec) || !path_utils::should_auto_register_watch_root(parent)) continue;
      // Collapsing still helps without a locator; the parent is then stored plain.
      auto locator = watch_locator_for_path(app, db, fs::path(parent));
      // The parent is stored before its children are removed, so a failure in between leaves
      // surplus rows rather than folders nobody watches.
      auto added = db::add_watched_folder_with_locator(
          db, parent, locator ? watched_locator(*locator) : std::optional<db::WatchedFolderLocator>{});
      if (!added) return err(added.error());
      stored = true;
      changed = true;
    }
    if (!stored) break;

    auto redundant = remove_redundant_watched_descendants(db);
    if (!redundant) return err(redundant.error());
    changed = changed || *redundant;
    auto after = count_enabled_watched_folders(db);
    if (!after) return err(after.error());
    // Without a smaller count the pass gained nothing, and the next one could store the same
    // parents again.
    if (*after >= pass_count) break;
  }

  auto final_count = count_enabled_watched_folders(db);
  if (!final_count) return err(final_count.error());
  if (*final_count < *initial) {
    write_stderr(fmt::format("[Quillmar][folder-watch] collapsed watch roots from={} to={}", *initial, *final_count));
    log::record_app_event("folder_watch.roots.collapsed",
                          {{"from", std::to_string(*initial)}, {"to", std::to_string(*final_count)}});
  }
  return changed;
}

std::optional<db::WatchedFolderLocator> watched_locator(const std::optional<portable_paths::PortableLocator>& locator) {
  if (!locator) return std::nullopt;
  return db::WatchedFolderLocator{locator->root_uuid, locator->relative_path, locator->relative_path_key,
                                  locator->locator_hash};
}

namespace {

// The folder's locator under the given library roots, or nothing.
std::optional<portable_paths::PortableLocator> locator_among(const portable_paths::CanonicalRootLocator& roots,
                                                             const fs::path& folder) {
  // A failed lookup counts as no locator: the folder can still be watched and is stored by its
  // path alone.
  auto located = roots.locate(folder, true);
  if (!located) return std::nullopt;
  return std::optional<portable_paths::PortableLocator>(std::move(*located));
}

}  // namespace

Result<std::optional<portable_paths::PortableLocator>> watch_locator_for_path(const app_runtime::AppHandle& app,
                                                                               const db::AppDb& db,
                                                                               const fs::path& folder) {
  if (!app.try_state<portable_paths::PortablePathResolver>()) return std::optional<portable_paths::PortableLocator>{};
  // Reads the library roots anew on each call. For many folders, build one CanonicalRootLocator
  // and use locator_among, as register_import_roots does.
  auto candidates = library_root_candidates(app, db);
  if (!candidates) return err(candidates.error());
  return locator_among(portable_paths::CanonicalRootLocator(*candidates), folder);
}

Result<void> register_import_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                   const std::vector<std::string>& paths) {
  auto enabled = db::folder_watch_enabled(db);
  if (!enabled) return err(enabled.error());
  if (!*enabled) return ok();

  bool changed = false;
  auto broad = remove_overly_broad_watched_folders(db);
  if (!broad) return err(broad.error());
  changed = *broad;

  // Read once: the loop below adds watched folders, never library roots, and reading
  // the roots again for every added folder made a registration of many folders slow.
  auto all_candidates = library_root_candidates(app, db);
  if (!all_candidates) return err(all_candidates.error());
  // A copy, because the filter below must not touch the full list: a folder can have its locator
  // under a library root that may not be watched itself.
  auto candidates = all_candidates;
  // Only roots that may be watched without asking can be chosen: judged once each, not
  // once per imported path (a library may hold a root per imported folder).
  std::erase_if(*candidates, [](const portable_paths::RootCandidate& candidate) {
    return !path_utils::should_auto_register_watch_root(candidate.absolute_root.native());
  });

  // Watched folders that are links: what is imported through them is watched there
  // already, and the resolved form of its path would watch the same files a second time
  // under another name.
  auto watched = db::list_enabled_watched_folders(db);
  if (!watched) return err(watched.error());
  std::vector<std::string> linked;
  for (const auto& folder : *watched) {
    if (link_target_of_root(fs::path(folder)) != fs::path(folder)) linked.push_back(folder);
  }

  // An ordered set, so an import of several files in one folder chooses it once.
  std::set<fs::path> chosen;
  for (const auto& path : paths) {
    // Compares the path as it was imported, since resolving it would lose the link's name. If
    // "/data/link" is watched and leads to "/srv/kits", importing "/data/link/a.wav" is skipped
    // here; otherwise "/srv/kits" could be added beside it.
    if (std::ranges::any_of(linked, [&](const std::string& link) { return path_is_same_or_descendant(path, link); })) {
      continue;
    }
    if (auto root = choose_import_watch_root(path, *candidates)) chosen.insert(std::move(*root));
  }
  std::vector<fs::path> ordered(chosen.begin(), chosen.end());
  std::ranges::stable_sort(ordered, [](const fs::path& a, const fs::path& b) {
    const std::size_t ca = watch_path_component_count(lossy(a));
    const std::size_t cb = watch_path_component_count(lossy(b));
    if (ca != cb) return ca < cb;
    return a.compare(b) < 0;
  });
  std::vector<fs::path> roots;
  for (auto& root : ordered) {
    const std::string text = lossy(root);
    const bool covered = std::ranges::any_of(
        roots, [&](const fs::path& kept) { return path_is_same_or_descendant(text, lossy(kept)); });
    // Looks only at the folders chosen now. Those below a folder that was already watched are
    // stored and then removed again by the clean-up further down.
    if (!covered) roots.push_back(std::move(root));
  }

  std::vector<db::WatchedFolderAdd> adds;
  const portable_paths::CanonicalRootLocator root_locator(*all_candidates);
  for (const auto& root : roots) {
    if (!path_utils::should_auto_register_watch_root(root.native())) {
      write_stderr(fmt::format("[Quillmar][folder-watch] skipped overly broad import watch root path={}", lossy(root)));
      continue;
    }
    adds.push_back({lossy(root), watched_locator(locator_among(root_locator, root))});
  }
  auto added = db::add_watched_folders_with_locators(db, adds);
  if (!added) return err(added.error());
  changed = changed || *added;

  // Runs even when no folder was added, so an import also tidies older rows. Descendants go first,
  // so that the group sizes and the total used for collapsing count only folders that do not cover
  // each other.
  auto redundant = remove_redundant_watched_descendants(db);
  if (!redundant) return err(redundant.error());
  changed = changed || *redundant;
  auto collapsed = collapse_sibling_watched_folders(app, db);
  if (!collapsed) return err(collapsed.error());
  changed = changed || *collapsed;

  if (!changed) return ok();
  // The watcher follows the new rows. A program without a watcher (tools, tests of the
  // import alone) reads the rows when one starts.
  auto manager = app.try_state<FolderWatchManager>();
  if (!manager) return ok();
  return manager->rebuild_following(app, db, false);
}

namespace {

// Common end of the two functions below. An error returns at once and the candidates stored before
// it stay, without the clean-up at the end. Unlike in collapsing, a failed locator lookup is an
// error here.
Result<void> store_discovered_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db,
                                          const std::vector<std::string>& candidates) {
  if (auto removed = remove_overly_broad_watched_folders(db); !removed) return err(removed.error());
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // A candidate that is not on disk now, such as one on an unplugged drive, is passed over
    // without an error.
    if (!fs::is_directory(fs::path(candidate), ec) || !path_utils::should_auto_register_watch_root(candidate)) continue;
    auto locator = watch_locator_for_path(app, db, fs::path(candidate));
    if (!locator) return err(locator.error());
    if (auto added = db::add_watched_folder_with_locator(db, candidate, watched_locator(*locator)); !added) {
      return err(added.error());
    }
  }
  if (auto redundant = remove_redundant_watched_descendants(db); !redundant) return err(redundant.error());
  if (auto collapsed = collapse_sibling_watched_folders(app, db); !collapsed) return err(collapsed.error());
  return ok();
}

}  // namespace

Result<void> ensure_database_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db) {
  auto candidates = db::list_active_asset_root_paths(db);
  if (!candidates) return err(candidates.error());
  // With no candidates at all, the removal of broad and redundant rows and the collapsing still
  // take place.
  return store_discovered_watch_roots(app, db, *candidates);
}

Result<void> ensure_library_root_watch_roots(const app_runtime::AppHandle& app, const db::AppDb& db) {
  // Without a resolver this list is empty, and the call then does no more than tidy the existing
  // rows.
  auto roots = library_root_candidates(app, db);
  if (!roots) return err(roots.error());
  std::vector<std::string> candidates;
  for (const auto& root : *roots) candidates.push_back(lossy(root.absolute_root));
  return store_discovered_watch_roots(app, db, candidates);
}

}  // namespace quillmar::folder_watch
