#pragma once
// Unpacking an archive that came from the network, one entry at a time, each tested
// before it is written: no absolute or climbing path, no device, FIFO or socket, at most
// a fixed number of entries and of bytes (the bytes actually written are counted, so a
// header that lies about its size cannot pass the cap). A model pack may hold symbolic
// links that stay inside the pack and hard links to entries already unpacked; the VoxCPM
// MPS add-on holds neither and only "addon.json" and "payload/". Nothing is written
// through a link or outside the destination: every folder on an entry's way is opened
// without following links, and once the tree is complete each link is followed through
// it and must stay inside. Every write is checked and the data is flushed before success
// is reported, so a full disk fails the unpacking instead of leaving holes.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace quillmar::model_download {

// A model pack: a Python runtime with its packages and the model weights.
inline constexpr std::uint64_t kPackMaxEntries = 500'000;
inline constexpr std::uint64_t kPackMaxBytes = 64ull << 30;  // 64 GiB

// The add-on: sources only.
inline constexpr std::uint64_t kMpsAddonMaxEntries = 10'000;
inline constexpr std::uint64_t kMpsAddonMaxBytes = 512ull << 20;  // 512 MiB

struct ExtractLimits {
  std::uint64_t max_entries;
  std::uint64_t max_bytes;
};

// The rule for one entry path of a pack.
Result<void> validate_pack_relative_path(std::string_view path);
// The rule for one entry path of the add-on ("addon.json", "payload" and below it).
Result<void> validate_mps_addon_relative_path(std::string_view path);

// Unpacks a gzip-compressed TAR pack into `destination` (created when missing) and
// returns it. On failure the part unpacked stays; the caller removes the folder.
Result<std::filesystem::path> extract_pack_archive(const std::filesystem::path& archive,
                                                   const std::filesystem::path& destination,
                                                   ExtractLimits limits = {kPackMaxEntries, kPackMaxBytes});

// The add-on's archive: ZIP when its name ends in ".zip" (any case), else gzip TAR.
Result<std::filesystem::path> extract_mps_addon_archive(const std::filesystem::path& archive,
                                                        const std::filesystem::path& destination,
                                                        ExtractLimits limits = {kMpsAddonMaxEntries,
                                                                                kMpsAddonMaxBytes});

}  // namespace quillmar::model_download
