/*
 * Turns a file path into two pictures, the waveform and the spectral strip, by handing decode
 * requests to workers and taking their answers from channels. A request records its path as in
 * flight and raises a generation number; the apply functions drop answers whose number is no
 * longer current, so raising it is how running work is abandoned. The waveform also has a memory
 * cache, made of a map plus a recency order that must change together. Failed and missing paths
 * are remembered in the shared request state, which keeps ensure_waveform from asking for them
 * again on its next call.
 */
#include "gui/app/player_waveform.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "core/base/text.h"
#include "core/diagnostics/diagnostic_log_commands.h"
#include "core/folder_watch/offline_drives.h"
#include "core/folder_watch/watch_roots.h"
#include "gui/i18n/i18n.h"
#include "gui/models/player_rules.h"

namespace quillmar::app {
namespace {

// The list's decodes wait this long whenever the player starts one, so the player's file
// goes first.
constexpr auto kPlayerDecodeHold = std::chrono::milliseconds(120);

// Only the variable's presence counts, so a value of 0 also turns the lines on.
bool perf_lines() { return std::getenv("QUILLMAR_PERF") != nullptr; }

bool belongs_to(const auto& shown, const std::string& path) { return shown && shown->first == path; }

bool non_blank(const std::string& text) { return !text::trim_unicode_white_space(text).empty(); }

// Drops the least recently used entries until the cache fits its budget; an entry that
// alone exceeds the budget goes too.
void evict_to_budget(PlayerArea& player) {
  // The sum is taken afresh from the map, so no running size has to be kept in step elsewhere.
  // With three entries of 30 MiB, 90 exceeds 64, the oldest goes, and the loop stops at 60.
  std::uint64_t total = 0;
  for (const auto& [path, peaks] : player.waveform_mem) total += peaks_memory_bytes(peaks);
  while (total > WAVEFORM_MEMORY_BUDGET && !player.waveform_mem_order.empty()) {
    const std::string oldest = std::move(player.waveform_mem_order.front());
    player.waveform_mem_order.pop_front();
    const auto found = player.waveform_mem.find(oldest);
    // A key in the order without a map entry frees nothing and is just dropped.
    if (found == player.waveform_mem.end()) continue;
    // The total is unsigned; the min keeps the subtraction from wrapping to a huge value, which
    // would empty the whole cache.
    total -= std::min(total, peaks_memory_bytes(found->second));
    player.waveform_mem.erase(found);
  }
}

// Touching before evicting puts the new entry last in line, so older ones go first. The peaks are
// copied in, so a waveform too large for the cache can still be shown by the caller.
void apply_finished_waveform(PlayerArea& player, const std::string& path, const waveform::WaveformPeaks& peaks) {
  player.pictures.waveform_in_flight.reset();
  player.pictures.waveform_min_progress_columns = 0;
  player.waveform_mem[path] = peaks;
  touch_waveform_mem(player, path);
  evict_to_budget(player);
}

}  // namespace

void touch_waveform_mem(PlayerArea& player, const std::string& path) {
  auto& order = player.waveform_mem_order;
  // Removing the old position first keeps a path in the order at most once; a second one would let
  // eviction drop a recently used entry early.
  if (const auto found = std::find(order.begin(), order.end(), path); found != order.end()) order.erase(found);
  order.push_back(path);
}

void forget_waveform_mem(PlayerArea& player, const std::string& path) {
  player.waveform_mem.erase(path);
  std::erase(player.waveform_mem_order, path);
}

void ensure_waveform(QuillmarApp& app, const std::string& path) {
  const auto& player = app.player;
  const auto& requests = player.pictures;
  const bool missing = requests.missing_file_path == path;
  // The failed path is part of the test because a failed decode leaves nothing shown or in flight,
  // and the request would otherwise be repeated on every call. The strip is judged separately, so
  // one picture can be asked for while the other is settled.
  if (!belongs_to(player.player_waveform, path) && requests.waveform_in_flight != path && !missing &&
      requests.waveform_failed_path != path) {
    dispatch_waveform(app, path, false);
  }
  if (!belongs_to(player.player_xray, path) && requests.xray_in_flight != path && requests.xray_failed_path != path &&
      !missing) {
    dispatch_xray(app, path);
  }
}

void dispatch_waveform(QuillmarApp& app, const std::string& path, bool bust) {
  auto& player = app.player;
  auto& requests = player.pictures;
  if (requests.missing_file_path == path) requests.missing_file_path.reset();
  requests.waveform_failed_path.reset();
  if (!player.player_waveform_tx || !app.backend || !requests.workers.spawn_waveform) return;
  // Raised before the cache lookup, so that a decode still running for an earlier request cannot
  // replace a picture served from memory.
  ++requests.waveform_generation;
  if (!bust && !player.waveform_mem.empty()) {
    if (const auto cached = player.waveform_mem.find(path); cached != player.waveform_mem.end()) {
      touch_waveform_mem(player, path);
      requests.waveform_in_flight.reset();
      requests.waveform_min_progress_columns = 0;
      player.player_waveform = std::pair{path, cached->second};
      if (perf_lines()) diagnostic_log_commands::write_stderr("[PERF] dispatch_waveform mem_cache_hit path={}", path);
      return;
    }
  }
  requests.waveform_in_flight = path;
  requests.waveform_min_progress_columns = MIN_PROGRESS_COLUMNS;
  if (perf_lines()) diagnostic_log_commands::write_stderr("[PERF] dispatch_waveform miss_decode path={}", path);
  player.player_waveform.reset();
  // Asks for a frame once the hold is over, so that waiting list decodes need no user input to get
  // going.
  if (const auto& repaint = app.backend->core().repaint) repaint->request_repaint_after(kPlayerDecodeHold);
  requests.workers.spawn_waveform(requests.waveform_generation, path,
                                  waveform_target_width(requests.waveform_view_width), bust,
                                  *player.player_waveform_tx);
}

void dispatch_xray(QuillmarApp& app, const std::string& path) {
  auto& player = app.player;
  auto& requests = player.pictures;
  if (!player.player_xray_tx || !app.backend || !requests.workers.spawn_xray) return;
  requests.xray_generation = next_nonzero_id(requests.xray_generation);
  requests.xray_in_flight = path;
  requests.xray_failed_path.reset();
  player.player_xray.reset();
  requests.workers.spawn_xray(requests.xray_generation, path, waveform_target_width(requests.waveform_view_width),
                              *player.player_xray_tx);
}

void rebuild_waveform(QuillmarApp& app, const std::string& path) {
  // The forced dispatch skips the cache anyway; forgetting the entry matters if the new decode
  // fails, as a later ordinary request would then bring the old peaks back.
  forget_waveform_mem(app.player, path);
  dispatch_waveform(app, path, true);
  dispatch_xray(app, path);
}

void mark_missing_file(QuillmarApp& app, const std::string& path, std::optional<std::string> drive) {
  auto& player = app.player;
  auto& requests = player.pictures;
  requests.missing_file_path = path;
  requests.missing_file_drive = std::move(drive);
  // Answers already queued carry the old number and are dropped, so a late one cannot bring the
  // picture back.
  ++requests.waveform_generation;
  if (requests.waveform_in_flight == path) {
    requests.waveform_in_flight.reset();
    requests.waveform_min_progress_columns = 0;
  }
  if (belongs_to(player.player_waveform, path)) player.player_waveform.reset();
  // The strip's state is cleared only when it concerns this path; another file's strip stays.
  if (requests.xray_in_flight == path || requests.xray_failed_path == path || belongs_to(player.player_xray, path)) {
    clear_xray_runtime(app);
  }
  forget_waveform_mem(player, path);
}

bool mark_unplayable_file(QuillmarApp& app, const std::string& path, std::string_view error) {
  std::optional<std::string> drive = folder_watch::offline_drive_in_refusal(error);
  if (!drive && !is_missing_file_error(error)) return false;
  // The error names no drive here, only a file that is not there, so the watcher is asked whether
  // the path lies on a drive it knows to be away.
  if (!drive && app.backend) {
    if (auto away = folder_watch::offline_drive_holding(app.backend->core().app, path)) {
      drive = folder_watch::normalize_path(*away);
    }
  }
  mark_missing_file(app, path, std::move(drive));
  return true;
}

void clear_xray_runtime(QuillmarApp& app) {
  auto& requests = app.player.pictures;
  // A new number makes the running worker's answer stale; clearing the fields alone would not mark
  // it so.
  requests.xray_generation = next_nonzero_id(requests.xray_generation);
  app.player.player_xray.reset();
  requests.xray_in_flight.reset();
  requests.xray_failed_path.reset();
}

void apply_waveform_results(QuillmarApp& app) {
  auto& player = app.player;
  if (!player.player_waveform_rx) return;
  auto& requests = player.pictures;
  const std::optional<std::string> in_flight = requests.waveform_in_flight;
  std::optional<PlayerResultMsg<waveform::WaveformPeaks>> latest;
  while (auto message = player.player_waveform_rx->try_recv()) {
    auto& [generation, path, result] = *message;
    if (generation != requests.waveform_generation) continue;
    const bool snapshot = result && result->ready_bins.has_value();
    // A snapshot is a result with ready_bins set; a finished waveform has none and is never held
    // back here. With the minimum at 64, a snapshot of 63 columns is skipped and one of 64 is
    // kept.
    if (snapshot && requests.waveform_min_progress_columns != 0 && in_flight && *in_flight == path &&
        non_blank(path) && *result->ready_bins < requests.waveform_min_progress_columns) {
      continue;
    }
    // Later messages overwrite earlier ones, so a frame applies one result however many snapshots
    // have queued up.
    latest = std::move(*message);
  }
  if (!latest) return;
  auto& [generation, path, result] = *latest;
  if (!result) {
    requests.waveform_in_flight.reset();
    requests.waveform_min_progress_columns = 0;
    // Set for missing files too. The path refers into the local message, not the request state, so
    // it stays valid while mark_unplayable_file changes that state.
    requests.waveform_failed_path = path;
    if (!mark_unplayable_file(app, path, result.error())) {
      app.player.transport.player_status_text = i18n::tf("载入失败: {}", {i18n::translate_filled(result.error())});
    }
    return;
  }
  if (requests.missing_file_path == path) requests.missing_file_path.reset();
  // Must run before the next line moves the path and peaks away. A snapshot skips it, so the
  // request stays in flight and partial peaks never enter the cache.
  if (!result->ready_bins) apply_finished_waveform(player, path, *result);
  player.player_waveform = std::pair{std::move(path), std::move(*result)};
}

void apply_xray_results(QuillmarApp& app) {
  auto& player = app.player;
  if (!player.player_xray_rx) return;
  auto& requests = player.pictures;
  std::optional<PlayerResultMsg<xray::XRayWaveform>> latest;
  while (auto message = player.player_xray_rx->try_recv()) {
    const auto& [generation, path, result] = *message;
    if (generation == requests.xray_generation && requests.xray_in_flight == path) latest = std::move(*message);
  }
  if (!latest) return;
  auto& [generation, path, result] = *latest;
  requests.xray_in_flight.reset();
  if (result) {
    player.player_xray = std::pair{path, std::move(*result)};
    requests.xray_failed_path.reset();
  } else {
    // A strip failure shows no message; the remembered path stops further requests until a new
    // dispatch or clear_xray_runtime resets it.
    requests.xray_failed_path = path;
  }
}

}  // namespace quillmar::app
