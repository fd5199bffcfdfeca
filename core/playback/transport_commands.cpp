/*
 * Carries out the transport commands on the playing track: seeking, stopping, pausing and changing
 * live settings. Commands reach the track under active_mutex and mostly store into its atomic
 * fields, which the output side picks up; with nothing playing they leave no track changed and
 * succeed. A seek on a streamed file silences the output, moves the ring to a new generation and
 * starts a fresh decoder. Decoders replaced by a seek or stop are joined on another thread, after
 * the mutex is released, so the command need not wait for them.
 */
#include "core/playback/transport_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/clock.h"
#include "core/playback/playback_manager.h"
#include "core/playback/playback_trace.h"
#include "core/playback/shared_track.h"
#include "core/playback/streaming_pcm.h"
#include "core/playback/standby_threads.h"

namespace quillmar::playback_engine {

namespace {

using Clock = std::chrono::steady_clock;
using streaming_pcm::ProducerHandle;

// Runs `work` on the active track under the lock; succeeds doing nothing when none plays.
template <typename Work>
Result<void> with_active_track(PlaybackManager& manager, Work work) {
  std::lock_guard lock(manager.active_mutex);
  if (manager.active) work(*manager.active->track());
  return ok();
}

// The same for a setting that chooses the renderer: the stream thread makes a speed
// renderer the first time one is asked for, and is woken for it at once, so the plain
// renderer stands in only while it is being made.
template <typename Work>
Result<void> with_active_renderer_setting(PlaybackManager& manager, Work work) {
  std::lock_guard lock(manager.active_mutex);
  if (manager.active) {
    // Stored before the wake, so the woken stream thread finds the new setting.
    work(*manager.active->track());
    manager.active->wake_stream();
  }
  return ok();
}

void transport_event(const SharedTrack& track, std::string_view play_event, std::string_view trace_event,
                     log::Fields fields, const std::string& trace_message) {
  record_play_event(play_event, track.request_id, track.path_hash, std::move(fields));
  track.trace_log(trace_event, trace_message);
}

// The scratch seek's test: the ring still (or already) holds the frame.
bool ring_holds(const streaming_pcm::StreamingPcmBuffer& ring, std::uint64_t frame) {
  // The same window as read_frame uses. With base 1,000, 5,000 frames written and ready and a
  // capacity of 3,000, frame 2,000 has 2,999 newer ones and is held; frame 1,999 is gone. The
  // producer keeps writing, so read_frame tests again for itself.
  if (frame < ring.base_frame() || frame >= ring.ready_frames()) return false;
  const std::uint64_t write_index = ring.write_index();
  const std::uint64_t behind = write_index > frame ? write_index - (frame + 1) : 0;
  return behind < ring.capacity_frames();
}

void clear_seek_fade(SharedTrack& track) {
  track.seek_fade_frames.store(0);
  track.seek_fade_done.store(false);
  track.seek_muted.store(false);
}

// Fades the audible output out over 512 frames, or mutes it when the callback does not
// finish within the wait (a stalled or stopped stream).
void fade_out_for_seek(SharedTrack& track) {
  const auto start = Clock::now();
  // The flag is lowered before the fade is ordered; one left up by an earlier seek would end the
  // wait at once.
  track.seek_fade_done.store(false);
  track.seek_muted.store(false);
  track.seek_fade_frames.store(kFadeFrames);
  bool done = track.seek_fade_done.load();
  // Runs with active_mutex held, so kSeekFadeWait limits how long the fade can hold up other
  // commands. At 48,000 Hz the 512 frames last about 11 ms.
  while (!done && Clock::now() - start < kSeekFadeWait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done = track.seek_fade_done.load();
  }
  if (!done) {
    // Withdraws the fade and silences the output instead; clear_seek_fade lifts the mute once the
    // target is set.
    track.seek_fade_frames.store(0);
    track.seek_muted.store(true);
  }
  track.trace_log(done ? "seek.fade_out_complete" : "seek.fade_out_timeout",
                  fmt::format("elapsed_us={}", clock::elapsed_us(start)));
}

std::uint16_t route_source(std::optional<std::uint32_t> route) {
  // The route must hold a value. Clamping keeps 65,536 from wrapping round to source 0: it becomes
  // 65,535.
  return static_cast<std::uint16_t>(std::min<std::uint32_t>(*route, std::numeric_limits<std::uint16_t>::max()));
}

}  // namespace

void retire_producer(ProducerHandle producer) {
  producer.raise_cancel();
  // Shared so that the closure can be copied although the handle cannot, and so that the handle is
  // still at hand if the reaper fails to start.
  auto slot = std::make_shared<ProducerHandle>(std::move(producer));
  try {
    StandbyThreads::shared().run("quillmar-pcm-reaper", [slot] { slot->join(); });
  } catch (const std::system_error&) {
    slot->join();
  }
}

std::uint64_t channel_mask_of(const std::vector<std::uint32_t>& channels) {
  std::uint64_t mask = 0;
  for (std::uint32_t channel : channels) {
    // Channels 0 and 2 give binary 101, or 5. Duplicates set the same bit again, numbers out of
    // range are skipped, and an empty list gives 0.
    if (channel < kSelectableChannels) mask |= std::uint64_t{1} << channel;
  }
  return mask;
}

void set_loop_region(SharedTrack& track, std::optional<RegionSeconds> region) {
  if (region) {
    const std::uint64_t start = seconds_to_frames(region->first, track.sample_rate);
    const std::uint64_t end = seconds_to_frames(region->second, track.sample_rate);
    // Compared as frames, since two close times can fall on the same one. The bounds go in before
    // the flag, so a loop just switched on finds them.
    if (start < end) {
      track.region_start_frame.store(start);
      track.region_end_frame.store(end);
      track.loop_enabled.store(true);
      return;
    }
  }
  // Only the flag falls; the bounds stay, as they are also the playback region's.
  track.loop_enabled.store(false);
}

void set_playback_region(SharedTrack& track, std::optional<RegionSeconds> region) {
  auto clear = [&] {
    track.region_start_frame.store(0);
    track.region_end_frame.store(0);
  };
  // A missing, non-finite or reversed region removes the bounds but leaves the loop flag as it
  // was.
  if (!region || !std::isfinite(region->first) || !std::isfinite(region->second) || region->first >= region->second) {
    clear();
    return;
  }
  const std::uint64_t start = seconds_to_frames(region->first, track.sample_rate);
  const std::uint64_t end = seconds_to_frames(region->second, track.sample_rate);
  if (start < end) {
    track.region_start_frame.store(start);
    track.region_end_frame.store(end);
  } else {
    // Times in order but on one frame leave nothing to repeat, so the loop goes as well.
    clear();
    track.loop_enabled.store(false);
  }
}

void apply_start_controls(SharedTrack& track, const StartControls& controls) {
  track.volume_permille.store(volume_permille(controls.volume));
  track.speed_permille.store(speed_permille(controls.speed));
  track.channel_mask.store(channel_mask_of(controls.channels));
  // As the window pushes them: the region, then the loop over it (or over the whole file).
  set_playback_region(track, controls.playback_region);
  // Decided after the region, since set_playback_region may lower the flag. Without a region the
  // flag is raised directly, because set_loop_region would switch looping off.
  if (!controls.loop_enabled) {
    set_loop_region(track, std::nullopt);
  } else if (controls.playback_region) {
    set_loop_region(track, controls.playback_region);
  } else {
    track.loop_enabled.store(true);
  }
}

Result<void> seek_active_playback(PlaybackManager& manager, bool scratch, double seconds) {
  // Declared outside the lock's scope so that the old producer is retired after the mutex is
  // released; joining it may take time.
  std::optional<ProducerHandle> retired;
  {
    std::lock_guard lock(manager.active_mutex);
    if (!manager.active) return ok();
    SharedTrack& track = *manager.active->track();
    const std::uint64_t frames = seconds_to_frames(seconds, track.sample_rate);
    // Only a length the producer has confirmed caps the target: a header's estimate may
    // fall short of the file, and a target past the true end stops there when it is found.
    const std::uint64_t target = track.buffer.total_is_final() ? std::min(track.total_frames(), frames) : frames;
    transport_event(track, scratch ? "play.scratch_seek" : "play.seek", scratch ? "command.scratch_seek" : "command.seek",
                    {{"seconds", shortest_decimal(seconds > 0.0 ? seconds : 0.0)}, {"frame", std::to_string(target)}},
                    fmt::format("seconds={:.6f} frame={}", seconds, target));
    streaming_pcm::StreamingPcmBuffer& ring = track.buffer;
    if (scratch) {
      // A scratch never restarts the decoder. A frame the ring lacks is ignored: the position
      // stays and the call still succeeds.
      if (!ring_holds(ring, target)) {
        clear_seek_fade(track);
        return ok();
      }
      ring.set_consumer_frame(target);
    } else {
      // Fades only a track that is active and running; otherwise the wait could go to its time-out
      // for nothing.
      if (track.activated.load() && !track.paused.load() && !track.stopped.load()) fade_out_for_seek(track);
      std::optional<ProducerHandle>& producer = manager.active->producer();
      if (producer) {
        // The order matters: cancel the old decoder, reset the ring so that its writes are
        // refused, then start the new one with the generation the reset returned.
        producer->raise_cancel();
        const std::uint64_t generation = ring.reset_for_seek(target);
        // Moved out before the assignment below, which would otherwise detach the old thread and
        // leave nobody to join it.
        retired = std::move(producer);
        producer = streaming_pcm::spawn_streaming_producer(track.source_path.native(), ring, target, generation);
      } else {
        // With no producer nothing could refill a reset ring, so its indices stay and only the
        // reader's position moves.
        ring.set_consumer_frame(target);
      }
    }
    track.position_frames.store(target);
    track.pending_seek_frame.store(target);
    // Done only now, with the target posted; lifting the mute earlier could let frames from the
    // old position through.
    clear_seek_fade(track);
    if (!scratch) track.boundary_smoothing_remaining.store(kBoundarySmoothingFrames);
  }
  if (retired) retire_producer(std::move(*retired));
  return ok();
}

Result<void> audio_seek(PlaybackManager& manager, double seconds) { return seek_active_playback(manager, false, seconds); }

Result<void> audio_scratch_seek(PlaybackManager& manager, double seconds) {
  return seek_active_playback(manager, true, seconds);
}

Result<void> audio_stop(PlaybackManager& manager) {
  // Raised before the lock, so a play request still being prepared gives up.
  const std::uint64_t generation_now = manager.reserve_play_request();
  std::optional<ProducerHandle> retired;
  {
    std::lock_guard lock(manager.active_mutex);
    if (!manager.active) return ok();
    ActivePlayback playback = std::move(*manager.active);
    manager.active.reset();
    const SharedTrack& track = *playback.track();
    const std::uint64_t frame = track.position_frames.load();
    transport_event(track, "play.stop", "command.stop", {{"frame", std::to_string(frame)}},
                    fmt::format("generation_now={} frame={}", generation_now, frame));
    // Taken out before the shutdown, so that the join can be left to the reaper once the lock is
    // released.
    retired = std::move(playback.producer());
    playback.producer().reset();
    playback.shutdown(manager.timings().fade_out_wait);
  }
  if (retired) retire_producer(std::move(*retired));
  return ok();
}

Result<void> audio_pause(PlaybackManager& manager) {
  return with_active_track(manager, [](SharedTrack& track) {
    const std::uint64_t frame = track.position_frames.load();
    transport_event(track, "play.pause", "command.pause", {{"frame", std::to_string(frame)}},
                    fmt::format("frame={}", frame));
    // A second pause during the fade does not restart it. This only orders the fade; the paused
    // flag is not set here.
    if (!track.paused.load() && track.pause_fade_frames.load() == 0) track.pause_fade_frames.store(kFadeFrames);
  });
}

Result<void> audio_resume(PlaybackManager& manager) {
  std::lock_guard lock(manager.active_mutex);
  if (!manager.active) return ok();
  SharedTrack& track = *manager.active->track();
  const std::uint64_t frame = track.position_frames.load();
  transport_event(track, "play.resume", "command.resume", {{"frame", std::to_string(frame)}},
                  fmt::format("frame={}", frame));
  // Leaving a pause, or cancelling its fade-out, fades back in.
  if (track.paused.load() || track.pause_fade_frames.load() != 0) {
    track.pause_fade_frames.store(0);
    track.boundary_smoothing_remaining.store(kBoundarySmoothingFrames);
  }
  track.paused.store(false);
  // The stream was paused while the track was: its next block comes within a period.
  manager.active->resume_output();
  return ok();
}

std::uint32_t speed_permille(double speed) {
  // NaN and infinities mean normal speed. Other values are held to 50 to 8,000: 1.25 gives 1,250
  // and 0 gives 50.
  if (!std::isfinite(speed)) return kNormalSpeedPermille;
  return static_cast<std::uint32_t>(std::round(std::clamp(speed, 0.05, 8.0) * 1000.0));
}

std::uint32_t volume_permille(double volume) {
  // NaN passes through clamp and has no integer value, so it counts as silence; infinities clamp
  // to 0 or 1,000. Fractions are cut off, not rounded: 0.5559 gives 555.
  if (std::isnan(volume)) return 0;
  return static_cast<std::uint32_t>(std::clamp(volume, 0.0, 1.0) * 1000.0);
}

namespace {

// The plug-in rack's share of a speed change: its pitch compensation follows the speed.
Result<void> set_dsp_rack_speed(const std::shared_ptr<DspRackManager>& dsp_rack, double speed) {
  if (!dsp_rack) return ok();
  return dsp_rack->set_speed(speed);
}

}  // namespace

Result<void> audio_set_speed(PlaybackManager& manager, const std::shared_ptr<DspRackManager>& dsp_rack, double speed) {
  // The rack goes first: if it refuses, the error is returned and the track keeps its speed.
  if (auto rack = set_dsp_rack_speed(dsp_rack, speed); !rack) return rack;
  const std::uint32_t permille = speed_permille(speed);
  return with_active_renderer_setting(manager, [&](SharedTrack& track) { track.speed_permille.store(permille); });
}

Result<void> audio_set_volume(PlaybackManager& manager, double volume) {
  const std::uint32_t permille = volume_permille(volume);
  // Handed to the manager too, so the setting is taken even when nothing plays.
  manager.set_player_volume(volume);
  return with_active_track(manager, [&](SharedTrack& track) { track.volume_permille.store(permille); });
}

Result<void> audio_set_reverse(PlaybackManager& manager, bool reverse) {
  return with_active_track(manager, [&](SharedTrack& track) { track.reverse.store(reverse); });
}

Result<void> audio_set_channels(PlaybackManager& manager, const std::vector<std::uint32_t>& channels) {
  const std::uint64_t mask = channel_mask_of(channels);
  return with_active_track(manager, [&](SharedTrack& track) { track.channel_mask.store(mask); });
}

Result<void> audio_set_channel_routes(PlaybackManager& manager, const std::vector<std::optional<std::uint32_t>>& routes) {
  ChannelRoutes stored;
  // Entry j names the source for output j; an empty entry stays empty, and entries past
  // kMaxRoutedOutputs are dropped.
  for (std::size_t j = 0; j < std::min(routes.size(), kMaxRoutedOutputs); ++j) {
    stored.push_back(routes[j] ? std::optional<std::uint16_t>(route_source(routes[j])) : std::nullopt);
  }
  if (stored.empty()) stored = {std::uint16_t{0}, std::uint16_t{1}};
  manager.set_preferred_channel_routes(stored);
  // Read back so that the track gets what the manager holds. The mono change below touches only
  // this copy, so the preference itself stays as set.
  ChannelRoutes applied = manager.preferred_channel_routes();
  return with_active_track(manager, [&](SharedTrack& track) {
    // A mono source plays on both outputs of the default routing.
    if (track.channels == 1 && applied == ChannelRoutes{std::uint16_t{0}, std::uint16_t{1}}) applied[1] = 0;
    track.channel_routes.store(pack_channel_routes(applied));
  });
}

Result<void> audio_set_loop_region(PlaybackManager& manager, std::optional<RegionSeconds> region) {
  return with_active_track(manager, [&](SharedTrack& track) { set_loop_region(track, region); });
}

Result<void> audio_set_loop_enabled(PlaybackManager& manager, bool enabled) {
  // Changes just the flag, so the bounds stored last stay in force.
  return with_active_track(manager, [&](SharedTrack& track) { track.loop_enabled.store(enabled); });
}

Result<void> audio_set_playback_region(PlaybackManager& manager, std::optional<RegionSeconds> region) {
  return with_active_track(manager, [&](SharedTrack& track) { set_playback_region(track, region); });
}

Result<void> audio_set_stretch_algorithm(PlaybackManager& manager, std::optional<std::string_view> name) {
  auto algorithm = parse_playback_stretch_algorithm(name);
  // A name that does not parse is refused before the lock is taken, leaving the track as it was.
  if (!algorithm) return err(algorithm.error());
  const std::uint32_t code =
      *algorithm == PlaybackStretchAlgorithm::PitchPreserving ? kStretchPitchPreserving : kStretchVarispeed;
  return with_active_renderer_setting(manager, [&](SharedTrack& track) { track.stretch_algorithm.store(code); });
}

Result<void> audio_set_output_device(PlaybackManager& manager, std::optional<std::string_view> name) {
  manager.set_preferred_output_device(name);
  return ok();
}

}  // namespace quillmar::playback_engine
