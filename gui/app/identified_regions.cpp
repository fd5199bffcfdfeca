/*
 * Keeps the list of regions found in the player's waveform current and lets the user walk or
 * capture them as the edit region. A refresh fingerprints the waveform and settings, and a
 * mismatch sends a copy of both to a worker, whose answer comes back over a channel that the poll
 * reads. The stepping and capturing calls refresh first, then set the IN and OUT points from the
 * chosen region. The state lives in app.player.regions, where current_region indexes
 * identified_regions, not the captured subset.
 */
#include "gui/app/identified_regions.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <thread>
#include <utility>

#include "gui/app/player_transport.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using identify_regions::IdentifyRegionSettings;

// Sanitized here, once, so the fingerprint and the detection see the same four values.
IdentifyRegionSettings settings_of(const QuillmarApp& app) {
  const auto& s = app.settings.settings;
  return IdentifyRegionSettings{s.ident_audio_level_db, s.ident_silence_level_db, s.ident_audio_duration,
                                s.ident_silence_duration}
      .sanitized();
}

// Copies the value's raw bytes, so T must be trivially copyable and free of padding, or equal
// values could give different bytes.
template <typename T>
void append_bytes(std::string& out, const T& value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

// A snapshot counts only its filled columns, over the part of the duration they cover.
std::vector<IdentifiedRegion> detect(waveform::WaveformPeaks peaks, IdentifyRegionSettings settings) {
  double duration = peaks.duration;
  // With 400 of 1000 columns filled in a 60 s file, the duration becomes 24 s and each channel is
  // cut to at most 400 columns. Without ready_bins the peaks are taken whole.
  if (peaks.ready_bins && !peaks.peaks.empty()) {
    const std::size_t columns = peaks.peaks.front().size();
    const std::size_t filled = std::min<std::size_t>(*peaks.ready_bins, columns);
    if (columns > 0) duration = duration * static_cast<double>(filled) / static_cast<double>(columns);
    for (auto& channel : peaks.peaks) channel.resize(std::min(channel.size(), filled));
  }
  return identify_regions::identify_regions_from_peaks(peaks.peaks, std::nullopt, settings, peaks.peak_max, duration);
}

// Fingerprint 0 stands for no regions, which works because region_fingerprint never returns 0. A
// pending detection is left running; clear_identified_regions drops that too.
void forget_regions(IdentifiedRegionState& regions) {
  regions.identified_regions.clear();
  regions.captured_regions.reset();
  regions.identified_regions_path.reset();
  regions.identified_regions_fingerprint = 0;
  regions.current_region.reset();
}

void start_detection(IdentifiedRegionState& regions, const std::string& path, std::uint64_t fingerprint,
                     const waveform::WaveformPeaks& peaks, IdentifyRegionSettings settings) {
  auto [tx, rx] = unbounded_channel<RegionDetection>();
  regions.pending_fingerprint = fingerprint;
  // Replacing the receiver discards the one of an older detection, so its late answer is never
  // applied.
  regions.pending_rx = std::move(rx);
  // The job owns copies of the path and the peaks and touches no app state from its thread. It
  // moves them out as it runs, so it can run only once.
  std::function<void()> job = [tx = std::move(tx), path, fingerprint, peaks, settings]() mutable {
    tx.send(RegionDetection{std::move(path), fingerprint, detect(std::move(peaks), settings)});
  };
  if (regions.run_job) {
    regions.run_job(std::move(job));
  } else {
    std::thread(std::move(job)).detach();
  }
}

std::optional<std::size_t> index_of(const std::vector<IdentifiedRegion>& regions, const IdentifiedRegion& region) {
  const auto found = std::find(regions.begin(), regions.end(), region);
  if (found == regions.end()) return std::nullopt;
  return static_cast<std::size_t>(found - regions.begin());
}

// The region becomes the edit region (IN/OUT and the playback region).
void make_edit_region(QuillmarApp& app, const IdentifiedRegion& region) {
  app.player.regions.current_region = index_of(app.player.regions.identified_regions, region);
  app.player.transport.in_point = region.first;
  app.player.transport.out_point = region.second;
  // Runs after both points are set, since it derives the playback region from them.
  sync_region_from_edit_points(app);
}

std::optional<double> shown_waveform_duration(const QuillmarApp& app) {
  if (!app.player.player_waveform) return std::nullopt;
  return app.player.player_waveform->second.duration;
}

}  // namespace

std::uint64_t region_fingerprint(const std::string& path, const waveform::WaveformPeaks& peaks,
                                 const IdentifyRegionSettings& settings) {
  std::string bytes = path;
  // The byte 0xFF cannot occur in UTF-8 text, so the path's end never blends into the count that
  // follows.
  bytes += '\xFF';
  append_bytes(bytes, static_cast<std::uint64_t>(peaks.peaks.size()));
  if (peaks.peaks.empty()) {
    bytes += 'n';
  } else {
    append_bytes(bytes, static_cast<std::uint64_t>(peaks.peaks.front().size()));
  }
  // The fill progress is part of the key, so a waveform still being filled is detected again as
  // ready_bins grows.
  if (peaks.ready_bins) {
    append_bytes(bytes, *peaks.ready_bins);
  } else {
    bytes += 'f';
  }
  append_bytes(bytes, peaks.duration);
  append_bytes(bytes, peaks.peak_max);
  append_bytes(bytes, settings.audio_level_db);
  append_bytes(bytes, settings.silence_level_db);
  append_bytes(bytes, settings.audio_duration);
  append_bytes(bytes, settings.silence_duration);
  const std::uint64_t hash = std::hash<std::string_view>{}(bytes);
  return hash == 0 ? 1 : hash;
}

void poll_identified_regions(QuillmarApp& app) {
  auto& regions = app.player.regions;
  if (!regions.pending_rx) return;
  auto answer = regions.pending_rx->try_recv();
  // An empty channel means still working, so the pending state stays. A closed one means the
  // worker ended without an answer; clearing both fields lets the next refresh start again.
  if (!answer) {
    if (answer.error() == RecvError::Disconnected) {
      regions.pending_rx.reset();
      regions.pending_fingerprint.reset();
    }
    return;
  }
  regions.pending_rx.reset();
  regions.pending_fingerprint.reset();
  regions.identified_regions = std::move(answer->regions);
  regions.identified_regions_path = std::move(answer->path);
  regions.identified_regions_fingerprint = answer->fingerprint;
  // Captured regions and the current index refer to the list just replaced.
  regions.captured_regions.reset();
  regions.current_region.reset();
}

void refresh_identified_regions(QuillmarApp& app) {
  auto& regions = app.player.regions;
  const auto& shown = app.player.player_waveform;
  if (!shown) {
    clear_identified_regions(app);
    return;
  }
  // Polled before comparing, so an answer that has just arrived is not computed a second time.
  poll_identified_regions(app);
  const auto settings = settings_of(app);
  const std::uint64_t fingerprint = region_fingerprint(shown->first, shown->second, settings);
  if (regions.identified_regions_path == shown->first && regions.identified_regions_fingerprint == fingerprint) return;
  if (regions.pending_fingerprint == fingerprint) return;
  // Regions of another file are never shown over this one while its detection runs.
  if (regions.identified_regions_path && *regions.identified_regions_path != shown->first) forget_regions(regions);
  start_detection(regions, shown->first, fingerprint, shown->second, settings);
  // A run_job that works in place has answered by now, and its regions are usable in this same
  // call.
  poll_identified_regions(app);
}

void clear_identified_regions(QuillmarApp& app) {
  auto& regions = app.player.regions;
  forget_regions(regions);
  regions.pending_rx.reset();
  regions.pending_fingerprint.reset();
}

void step_identified_region(QuillmarApp& app, std::int32_t delta) {
  refresh_identified_regions(app);
  const auto& regions = app.player.regions;
  const bool captured = regions.captured_regions && !regions.captured_regions->empty();
  const std::vector<IdentifiedRegion> walk = captured ? *regions.captured_regions : regions.identified_regions;
  std::optional<std::size_t> position;
  // current_region counts in the full list, so it is translated: with regions A B C D, captured B
  // C and current 2 (C), the position in the walk is 1.
  if (regions.current_region && *regions.current_region < regions.identified_regions.size() && !walk.empty()) {
    position = index_of(walk, regions.identified_regions[*regions.current_region]);
  }
  const auto next = identify_regions::step_region_index(walk.size(), position, delta);
  if (!next) return;
  const IdentifiedRegion region = walk[*next];
  make_edit_region(app, region);
  jump_to_edit_point(app, region.first);
}

void step_identified_region_or_nudge(QuillmarApp& app, std::int32_t delta) {
  refresh_identified_regions(app);
  const auto& regions = app.player.regions;
  if ((regions.captured_regions && !regions.captured_regions->empty()) || !regions.identified_regions.empty()) {
    step_identified_region(app, delta);
    return;
  }
  const auto& t = app.player.transport;
  if (!t.loaded_path) return;
  jump_to_edit_point(app, nudge_target(t.playhead_seconds, t.duration_seconds, shown_waveform_duration(app), delta));
}

void capture_identified_regions(QuillmarApp& app) {
  refresh_identified_regions(app);
  const auto& all = app.player.regions.identified_regions;
  const auto window = identify_regions::capture_window_for_identified_regions(all, app.player.transport.playback_region);
  auto captured = identify_regions::regions_overlapping_window(all, window);
  // An empty result leaves the earlier capture and edit region as they were.
  if (captured.empty()) {
    app.transport_notice = i18n::translate("没有可捕捉的识别区域");
    return;
  }
  // Read before the vector is moved into the state below.
  const IdentifiedRegion first = captured.front();
  const std::size_t count = captured.size();
  app.player.regions.captured_regions = std::move(captured);
  make_edit_region(app, first);
  jump_to_edit_point(app, first.first);
  app.transport_notice = i18n::tf("已捕捉 {} 个识别区域", {std::to_string(count)});
}

void capture_current_identified_region(QuillmarApp& app) {
  refresh_identified_regions(app);
  const auto& t = app.player.transport;
  const double time = clamped_playhead(t.playhead_seconds, playhead_limit(t.duration_seconds, shown_waveform_duration(app)));
  const auto& all = app.player.regions.identified_regions;
  const auto found = identify_regions::region_index_containing(all, time);
  if (!found) {
    app.transport_notice = i18n::translate("播放头不在识别区域内");
    return;
  }
  make_edit_region(app, all[*found]);
}

}  // namespace quillmar::app
