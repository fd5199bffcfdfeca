#pragma once
// What the settings window's database page shows besides the folder-watch and artwork rows:
// the open library's name, the data-disk sync (folder, last sync, the running choice or
// sync, a forced sync waiting for confirmation, its line) and the waveform cache (its
// measured size, a running measurement or prune, the prune age, its line); and the size
// text of the cache row.
#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::settings_window {

// The stored waveform data: bytes and entries.
struct WaveformCacheFigures {
  std::uint64_t bytes = 0;
  std::uint64_t entries = 0;
  bool operator==(const WaveformCacheFigures&) const = default;
};

// The ages the prune button offers, in days; the first choice of every run is the middle one.
inline constexpr std::uint32_t kWavePruneDayChoices[] = {7, 30, 90};
inline constexpr std::uint32_t kDefaultWavePruneDays = 30;

struct DatabasePageData {
  std::string database_name{};
  std::string sync_folder{};  // empty: none set
  std::optional<std::string> last_synced_at{};
  std::optional<std::string> sync_message{};
  bool choosing_folder = false;
  bool syncing = false;
  bool force_sync_offered = false;  // a diverged sync waits for "确认强制同步"
  std::optional<WaveformCacheFigures> cache_size{};
  bool measuring_cache = false;
  bool pruning_cache = false;  // a prune or a full clear
  std::uint32_t prune_days = kDefaultWavePruneDays;
  std::optional<std::string> cache_message{};
};


}  // namespace quillmar::settings_window
