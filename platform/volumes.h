#pragma once
// The mounted storage volumes of the user: our stand-in for the entries of macOS's
// "/Volumes". A volume root is a mount point that lies below /media/$USER,
// /run/media/$USER, /mnt or /Volumes. Tests inject the mount list and the folders.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/filesystem_type.h"

namespace quillmar::platform {

// The folders below which removable volumes are mounted: /media/$USER and
// /run/media/$USER (left out when USER is unset or empty), /mnt, /Volumes.
std::vector<std::filesystem::path> volume_mount_parents();

// The mount points strictly below one of the parents, in mount-table order, each once.
std::vector<std::filesystem::path> volume_roots_from_mounts(const std::vector<MountEntry>& mounts,
                                                            const std::vector<std::filesystem::path>& parents);

// The volume roots of this process: from the injected table when one is set, else from
// /proc/self/mountinfo and volume_mount_parents(); empty when the table can't be read.
std::vector<std::filesystem::path> mounted_volume_roots();

// Every mount of this process: the injected table's mounts when one is set, else
// /proc/self/mountinfo; nothing when that cannot be read.
std::optional<std::vector<MountEntry>> current_mount_table();

// What mounted_volume_roots() and current_mount_table() read in place of the live system.
struct VolumeTable {
  std::vector<MountEntry> mounts;
  std::vector<std::filesystem::path> parents;
};

// Process-wide injection for tests; nothing restores the live system.
void set_volume_table_override(std::optional<VolumeTable> table);

// Calls a listener after every change of the injected table (set, replaced or restored),
// on the thread that changed it, until the subscription is released; the mount-table
// watch (mount_table_watch.h) hears an injected table change as it hears the kernel's.
// A listener must not block and must not change the table itself.
class VolumeTableSubscription {
 public:
  VolumeTableSubscription() = default;
  explicit VolumeTableSubscription(std::function<void()> listener);
  ~VolumeTableSubscription();
  VolumeTableSubscription(const VolumeTableSubscription&) = delete;
  VolumeTableSubscription& operator=(const VolumeTableSubscription&) = delete;

 private:
  std::uint64_t id_ = 0;
};

// Injects a table for its lifetime and restores the previous one afterwards.
class ScopedVolumeTable {
 public:
  explicit ScopedVolumeTable(VolumeTable table);
  ~ScopedVolumeTable();
  ScopedVolumeTable(const ScopedVolumeTable&) = delete;
  ScopedVolumeTable& operator=(const ScopedVolumeTable&) = delete;

 private:
  std::optional<VolumeTable> previous_;
};

}  // namespace quillmar::platform
