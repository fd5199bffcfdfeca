/*
 * Decides which mount points count as user volumes by filtering a mount table against a list of
 * parent folders. The table comes from a process-wide override slot when that holds one, else from
 * the live system, and both readers look in the slot first, under its mutex. Writers change the
 * slot under the same mutex, release it, and only then call the listeners, which sit in a registry
 * with a mutex of its own.
 */
#include "platform/volumes.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quillmar::platform {
namespace {

std::mutex& override_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<VolumeTable>& override_slot() {
  static std::optional<VolumeTable> table;
  return table;
}

struct Listeners {
  std::mutex mutex;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::function<void()>> by_id;
};

Listeners& listeners() {
  static Listeners registry;
  return registry;
}

// Called after the override mutex is released, so a listener may read the table.
void notify_listeners() {
  Listeners& registry = listeners();
  std::lock_guard lock(registry.mutex);
  // The registry stays locked during the calls, so a listener must not create or destroy a
  // subscription: that would lock the same mutex twice on one thread. In return, a subscription
  // destroyed on another thread waits until the running round of calls is over.
  for (const auto& [id, listener] : registry.by_id) listener();
}

// Whether `path` lies strictly below `parent`, comparing whole components.
bool strictly_below(const std::filesystem::path& path, const std::filesystem::path& parent) {
  // Normalising resolves "." and ".." by text alone, without touching the disk, so /mnt/../etc
  // counts as /etc. Below /mnt, /mnt/usb passes with "usb" left over, /mnt itself has nothing left
  // over, and /mnt2 already differs at its second component.
  const auto normal_path = path.lexically_normal();
  const auto normal_parent = parent.lexically_normal();
  auto p = normal_path.begin();
  for (auto q = normal_parent.begin(); q != normal_parent.end(); ++q) {
    if (q->empty()) continue;  // the empty last element of a parent written with a trailing "/"
    if (p == normal_path.end() || *p != *q) return false;
    ++p;
  }
  // At least one more component that is not the trailing empty one.
  for (; p != normal_path.end(); ++p) {
    if (!p->empty()) return true;
  }
  return false;
}

}  // namespace

std::vector<std::filesystem::path> volume_mount_parents() {
  std::vector<std::filesystem::path> parents;
  const char* user = std::getenv("USER");
  // A slash in the name would add more than one component, or, leading, replace /media altogether,
  // so such a name adds no parents.
  if (user != nullptr && *user != '\0' && std::string(user).find('/') == std::string::npos) {
    parents.push_back(std::filesystem::path("/media") / user);
    parents.push_back(std::filesystem::path("/run/media") / user);
  }
  parents.emplace_back("/mnt");
  parents.emplace_back("/Volumes");
  return parents;
}

std::vector<std::filesystem::path> volume_roots_from_mounts(const std::vector<MountEntry>& mounts,
                                                            const std::vector<std::filesystem::path>& parents) {
  std::vector<std::filesystem::path> roots;
  for (const auto& mount : mounts) {
    if (!mount.mount_point.is_absolute()) continue;
    const bool below = std::any_of(parents.begin(), parents.end(),
                                   [&](const auto& parent) { return strictly_below(mount.mount_point, parent); });
    if (!below) continue;
    // A mount point mounted over again is listed twice by the kernel; it is one volume.
    if (std::find(roots.begin(), roots.end(), mount.mount_point) != roots.end()) continue;
    roots.push_back(mount.mount_point);
  }
  return roots;
}

std::vector<std::filesystem::path> mounted_volume_roots() {
  {
    std::lock_guard lock(override_mutex());
    // `table` refers to the shared slot itself, so the filtering has to finish before the lock is
    // released.
    if (const auto& table = override_slot()) return volume_roots_from_mounts(table->mounts, table->parents);
  }
  const auto mounts = read_mount_table();
  if (!mounts) return {};
  return volume_roots_from_mounts(*mounts, volume_mount_parents());
}

std::optional<std::vector<MountEntry>> current_mount_table() {
  {
    std::lock_guard lock(override_mutex());
    if (const auto& table = override_slot()) return table->mounts;
  }
  return read_mount_table();
}

void set_volume_table_override(std::optional<VolumeTable> table) {
  {
    std::lock_guard lock(override_mutex());
    override_slot() = std::move(table);
  }
  notify_listeners();
}

VolumeTableSubscription::VolumeTableSubscription(std::function<void()> listener) {
  Listeners& registry = listeners();
  std::lock_guard lock(registry.mutex);
  // Ids start at 1, which leaves 0 to mark a default-constructed subscription with nothing to
  // erase.
  id_ = ++registry.next_id;
  registry.by_id.emplace(id_, std::move(listener));
}

VolumeTableSubscription::~VolumeTableSubscription() {
  if (id_ == 0) return;
  Listeners& registry = listeners();
  std::lock_guard lock(registry.mutex);
  registry.by_id.erase(id_);
}

ScopedVolumeTable::ScopedVolumeTable(VolumeTable table) {
  {
    std::lock_guard lock(override_mutex());
    // Nested scopes form a chain, each holding the table it displaced, so they must end in reverse
    // order of creation. If the outer one ended first, the inner one would later put the outer's
    // table back with no scope left to remove it.
    previous_ = std::exchange(override_slot(), std::move(table));
  }
  notify_listeners();
}

ScopedVolumeTable::~ScopedVolumeTable() {
  {
    std::lock_guard lock(override_mutex());
    override_slot() = std::move(previous_);
  }
  notify_listeners();
}

}  // namespace quillmar::platform
