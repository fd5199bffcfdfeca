#pragma once
// The player's picture requests and the waveform cache's administration, each on a
// detached worker that answers on a channel and asks for a repaint: the shown file's
// waveform (the cache database's stored tiers first, else computed with progress
// snapshots; computed peaks are written back by one process-wide store thread behind a
// queue of 16 jobs), its spectral strip, and the cache's size, prune and clear.
//
// A player waveform request writes the events "waveform.request", "waveform.cache_hit",
// "waveform.cache_miss", "waveform.finish" and "waveform.error" (paths only as hashes).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/annotations/waveform_cache_rows.h"
#include "core/base/channel.h"
#include "core/base/result.h"
#include "core/waveform/waveform.h"
#include "core/waveform/xray.h"
#include "gui/backend/channel.h"
#include "gui/backend/core_handles.h"

namespace quillmar::backend {

// (request id or generation, path, result or error text): the player's channel element.
template <typename T>
using PictureMsg = std::tuple<std::uint64_t, std::string, Result<T>>;

inline constexpr std::size_t PLAYER_WAVEFORM_STORE_CAPACITY = 16;
inline constexpr std::int64_t PLAYER_WAVEFORM_TIER_LARGE = 32768;
inline constexpr std::int64_t PLAYER_WAVEFORM_TIER_HUGE = 131072;

// The stored resolutions asked for, in order, without repeats: the target (when
// positive), 32768, 131072.
std::vector<std::int64_t> player_waveform_lookup_tiers(std::int64_t target_width);
// "cancelled" when the message holds "cancel" in any case or "取消" (or is the
// generator's cancellation text), else "generation".
std::string_view waveform_error_kind(std::string_view message);

// One pending write of computed player peaks.
struct WaveformCacheStoreJob {
  std::shared_ptr<db::AppDb> db;
  std::shared_ptr<portable_paths::PortablePathResolver> resolver;
  std::string path;
  std::optional<std::filesystem::path> database_path;  // the open library when the request began
  waveform::WaveformPeaks peaks;
  std::int64_t target_width = 0;
};
// Writes the job's peaks at its target width when its library is still the open one.
void store_player_waveform_job(const WaveformCacheStoreJob& job);
// Offers the job to the process-wide store thread (started on first use); false when its
// queue of 16 is full and the job was dropped.
bool offer_waveform_cache_store_job(WaveformCacheStoreJob job);

// The open library's file; none for an in-memory library.
std::optional<std::filesystem::path> current_database_path(const db::AppDb& db);

// The shown file's waveform and its spectral strip. Each answer asks for a frame at once;
// the waveform's progress snapshots ask for one within 80 ms.
void spawn_player_waveform(const CoreHandles& core, Sender<PictureMsg<waveform::WaveformPeaks>> results,
                           std::string path, std::uint64_t request_id, std::int64_t target_width, bool force_refresh);
void spawn_player_xray(const CoreHandles& core, Sender<PictureMsg<xray::XRayWaveform>> results, std::string path,
                       std::size_t columns, std::uint64_t generation);

// The AI voice window's peaks of one file: the cached ones when the file's size and time
// still match, else computed (not interactive, never cancelled) and cached. One answer,
// followed by a repaint within 80 ms on success.
Rx<Result<waveform::WaveformPeaks>> spawn_ai_voice_waveform(const CoreHandles& core, std::string path,
                                                            std::uint32_t target_width);

// The open library's waveform cache when it could not be opened: the library, the cache
// file and the reason (the store's text for the user). Quick: reads what the open left.
struct WaveformCacheTrouble {
  std::filesystem::path library{};
  std::filesystem::path cache{};
  std::string reason{};
  bool operator==(const WaveformCacheTrouble&) const = default;
};
std::optional<WaveformCacheTrouble> waveform_cache_trouble(const CoreHandles& core);

// The administration requests on the backend's library; each repaints at once. The size
// answers the stored bytes and the number of entries; prune and clear the entries removed.
Rx<Result<db::WaveformCacheSize>> spawn_waveform_cache_size(const CoreHandles& core);
Rx<Result<std::uint64_t>> spawn_prune_waveform_cache(const CoreHandles& core, std::uint32_t days);
Rx<Result<std::uint64_t>> spawn_clear_all_waveform_cache(const CoreHandles& core);

}  // namespace quillmar::backend
