/*
 * Lets a drag on the radar play the track like a record under the hand. begin_radar_scratch saves
 * the transport's state and starts the engine slowly, each update turns the movement since the
 * last one into speed and direction, and end_radar_scratch restores what was saved. last_instant
 * is set exactly while a scratch is under way. Without an engine only the playhead moves.
 */
#include "gui/app/radar_scratch.h"

#include <algorithm>
#include <chrono>

#include "core/playback/transport_commands.h"
#include "gui/app/engine_settings.h"
#include "gui/app/player_transport.h"

namespace quillmar::app {
namespace {

// A turntable: speed changes move the pitch too.
constexpr std::string_view kScratchStretch = "varispeed";

void set_speed(QuillmarApp& app, double speed) {
  (void)playback_engine::audio_set_speed(*app.backend->core().playback, app.backend->core().dsp_rack, speed);
}

void move_playhead(QuillmarApp& app, double seconds, Instant now) {
  auto& t = app.player.transport;
  t.playhead_seconds = seconds;
  // The anchor pairs the position with its time and has to change together with the position.
  t.playhead_anchor = PlayheadAnchor{seconds, now};
}

bool has_engine(const QuillmarApp& app) { return app.backend && app.backend->core().playback; }

}  // namespace

void begin_radar_scratch(QuillmarApp& app, double seconds) {
  auto& scratch = app.player.radar_scratch;
  // A second begin counts as a movement, so the saved state is not overwritten with the scratch's
  // own. An update without a begin goes the other way.
  if (scratch.last_instant) {
    update_radar_scratch(app, seconds);
    return;
  }
  const Instant now = app.player.clock->now();
  const auto& t = app.player.transport;
  scratch.saved_speed = t.playback_speed;
  // Saved before is_playing is forced to true below; otherwise a paused track would go on playing
  // after the scratch.
  scratch.saved_playing = t.is_playing;
  scratch.saved_reverse = t.reverse_playback;
  scratch.last_seconds = seconds;
  scratch.last_instant = now;
  move_playhead(app, seconds, now);
  if (!has_engine(app)) return;
  auto& playback = *app.backend->core().playback;
  (void)app.backend->preview().set_stretch_algorithm(kScratchStretch);
  (void)playback_engine::audio_scratch_seek(playback, seconds);
  // The first touch has no movement to measure yet, so playback starts at the lowest scratch
  // speed.
  set_speed(app, SCRATCH_MIN_SPEED);
  (void)playback_engine::audio_set_reverse(playback, false);
  (void)playback_engine::audio_resume(playback);
  app.player.transport.is_playing = true;
}

void update_radar_scratch(QuillmarApp& app, double seconds) {
  auto& scratch = app.player.radar_scratch;
  if (!scratch.last_instant) {
    begin_radar_scratch(app, seconds);
    return;
  }
  const Instant now = app.player.clock->now();
  // Never negative, even if the clock's reading were earlier than the last one.
  const double elapsed = std::max(std::chrono::duration<double>(now - *scratch.last_instant).count(), 0.0);
  const auto motion =
      scratch_motion(scratch.last_seconds, seconds, app.player.transport.duration_seconds, elapsed);
  scratch.last_seconds = seconds;
  scratch.last_instant = now;
  move_playhead(app, seconds, now);
  if (!has_engine(app)) return;
  auto& playback = *app.backend->core().playback;
  // Small moves let the engine play on from where it is instead of jumping.
  if (std::abs(motion.delta) >= SCRATCH_SEEK_THRESHOLD) (void)playback_engine::audio_scratch_seek(playback, seconds);
  set_speed(app, motion.speed);
  (void)playback_engine::audio_set_reverse(playback, motion.reverse);
  (void)playback_engine::audio_resume(playback);
  app.player.transport.is_playing = true;
}

void end_radar_scratch(QuillmarApp& app) {
  auto& scratch = app.player.radar_scratch;
  if (!scratch.last_instant) return;
  // Reset before the engine check, so the scratch ends without an engine too.
  scratch.last_instant.reset();
  if (!has_engine(app)) return;
  auto& playback = *app.backend->core().playback;
  (void)playback_engine::audio_set_reverse(playback, scratch.saved_reverse);
  // The saved speed is brought into the normal playback range before it reaches the engine.
  set_speed(app, std::clamp(static_cast<double>(scratch.saved_speed), MIN_PLAYBACK_SPEED, MAX_PLAYBACK_SPEED));
  (void)push_stretch_algorithm(app.backend.get(), app.settings.settings.playback_stretch_algorithm);
  // The engine has been running since the scratch began, so only a track that was paused needs a
  // change. The playhead stays where the scratch left it.
  if (!scratch.saved_playing) {
    (void)playback_engine::audio_pause(playback);
    app.player.transport.is_playing = false;
  }
}

}  // namespace quillmar::app
