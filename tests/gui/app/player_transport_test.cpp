// Loading and playing in the player with the real engine on the fake device: a load is a
// request that only its newest answer ends, play commands reuse or replace it, the edit
// region and the loop reach the engine, and plays are counted into the history.
#include "gui/app/player_transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/playback/position_events.h"
#include "core/playback/transport_commands.h"
#include "gui/app/frame_context.h"
#include "gui/app/keyboard_dispatch.h"
#include "gui/i18n/i18n.h"
#include "gui/models/session_state.h"
#include "tests/gui/app/player_test_support.h"

namespace quillmar::app {
namespace {

using quillmar::testing::wait_until;
using testing::PlayerBackendTest;

constexpr double kRate = 48000.0;

bool sound_reached_device(platform::FakeAudioHost& host) {
  (void)host.render(8);
  for (const float sample : host.recorded().samples) {
    if (std::abs(sample) > 1e-4f) return true;
  }
  return false;
}

TEST_F(PlayerBackendTest, LoadPlaySeekEditRegionAndLoop) {
  play(*app_, 0);
  EXPECT_EQ(transport().pending_load_path, files_[0]);
  EXPECT_EQ(transport().load_request_id, 1u);
  EXPECT_TRUE(transport().play_when_loaded);
  EXPECT_EQ(app_->list.selected_index, 0u);
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.contains(std::string(session_state::SESSION_KEY)));
  EXPECT_EQ(transport().duration_seconds, 0.0);

  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[0]);
  EXPECT_TRUE(transport().is_playing);
  EXPECT_NEAR(transport().duration_seconds, 1.0, 1e-6);
  EXPECT_TRUE(transport().played_paths.contains(files_[0]));
  EXPECT_EQ(app_->player.playback_history, std::vector<std::string>{files_[0]});
  EXPECT_EQ(app_->list.rows[0].play_count, 1);
  auto loaded = track();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->paused.load());
  EXPECT_TRUE(wait_until([&] { return sound_reached_device(*audio_host_); }));

  // A seek within the loaded file moves the playhead at once and the engine after it.
  play_at_seconds(*app_, 0, 0.5);
  EXPECT_EQ(transport().playhead_seconds, 0.5);
  EXPECT_EQ(transport().playhead_anchor, (PlayheadAnchor{0.5, clock_->now()}));
  EXPECT_FALSE(transport().pending_load_path) << "the loaded file is not loaded again";
  EXPECT_EQ(app_->list.rows[0].play_count, 2) << "a play of a row always counts";
  EXPECT_EQ(app_->player.playback_history.size(), 1u);
  EXPECT_TRUE(wait_until([&] {
    (void)audio_host_->render(1);
    return loaded->position_frames.load() >= static_cast<std::uint64_t>(0.5 * kRate);
  }));

  // IN after OUT gives the region (OUT, IN); the loop then loops it.
  transport().in_point = 0.6;
  transport().out_point = 0.2;
  transport().loop_enabled = true;
  sync_region_from_edit_points(*app_);
  EXPECT_EQ(transport().playback_region, (SecondsRange{0.2, 0.6}));
  EXPECT_EQ(loaded->region_start_frame.load(), static_cast<std::uint64_t>(0.2 * kRate));
  EXPECT_EQ(loaded->region_end_frame.load(), static_cast<std::uint64_t>(0.6 * kRate));
  EXPECT_TRUE(loaded->loop_enabled.load());

  // Pause and resume: the resume of a file played before is not counted again.
  toggle_play(*app_);
  EXPECT_FALSE(transport().is_playing);
  EXPECT_TRUE(renders_until_paused(loaded));
  toggle_play(*app_);
  EXPECT_TRUE(transport().is_playing);
  EXPECT_FALSE(loaded->paused.load());
  EXPECT_EQ(app_->list.rows[0].play_count, 2);

  // Replay starts at the region; a jump beyond the end stops at the duration.
  replay_from_start_or_region(*app_);
  EXPECT_EQ(transport().playhead_seconds, 0.2);
  jump_to_edit_point(*app_, 7.0);
  EXPECT_NEAR(transport().playhead_seconds, 1.0, 1e-6);
  EXPECT_TRUE(transport().is_playing) << "a jump keeps playing or paused as it was";
}

// A sound that has played to its end: play (Space, the play button) starts it again from
// its start, and the window asks to hear the engine's next report whatever it repeats.
TEST_F(PlayerBackendTest, PlayAtTheSoundsEndPlaysItAgainFromItsStart) {
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());
  auto loaded = track();
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(wait_until([&] {
    (void)audio_host_->render(4);
    return loaded->paused.load() && loaded->position_frames.load() >= static_cast<std::uint64_t>(testing::kToneFrames);
  })) << "the engine pauses at the end";
  // What the end's position report leaves in the window.
  transport().is_playing = false;
  transport().playhead_seconds = transport().duration_seconds;
  const auto wanted = app_->backend->core().position_report_wanted->load();

  toggle_play(*app_);
  EXPECT_TRUE(transport().is_playing);
  EXPECT_EQ(transport().playhead_seconds, 0.0);
  EXPECT_EQ(transport().playhead_anchor, (PlayheadAnchor{0.0, clock_->now()}));
  EXPECT_GT(app_->backend->core().position_report_wanted->load(), wanted);
  EXPECT_TRUE(wait_until([&] {
    (void)audio_host_->render(1);
    return !loaded->paused.load() && loaded->position_frames.load() > 0 &&
           loaded->position_frames.load() < static_cast<std::uint64_t>(testing::kToneFrames);
  })) << "the engine plays it from its start";
}

// A row played while its controls are set sounds before any frame of the window: the
// backend starts it as it becomes audible, with the speed, channels and loop already on
// the track. The frame that takes the outcome writes the state and counts the play, once.
TEST_F(PlayerBackendTest, APlayedRowSoundsBeforeAnyFrameWithItsControlsAndCountsOnce) {
  transport().playback_speed = 1.5f;
  transport().selected_channels = {1};
  transport().loop_enabled = true;
  play(*app_, 0);
  ASSERT_TRUE(wait_until([&] {
    auto t = track();
    return t && t->source_path == files_[0] && !t->paused.load();
  }));
  auto started = track();
  EXPECT_EQ(started->speed_permille.load(), 1500u);
  EXPECT_EQ(started->channel_mask.load(), 2u);
  EXPECT_TRUE(started->loop_enabled.load());
  EXPECT_TRUE(wait_until([&] { return sound_reached_device(*audio_host_); }));
  EXPECT_FALSE(transport().is_playing) << "only the window's frame writes its state";
  EXPECT_EQ(app_->list.rows[0].play_count, 0);

  ASSERT_TRUE(frames_until_loaded());
  EXPECT_TRUE(transport().is_playing);
  EXPECT_EQ(track(), started) << "the frame does not start it again";
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ(app_->list.rows[0].play_count, 1);
  EXPECT_EQ(app_->player.playback_history, std::vector<std::string>{files_[0]});
}

TEST_F(PlayerBackendTest, ANewerLoadSupersedesAnOlderOneAtEveryStage) {
  // Both queued before any frame: only the newer one's outcome ends the load.
  play(*app_, 0);
  play(*app_, 1);
  EXPECT_EQ(transport().load_request_id, 2u);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[1]);
  EXPECT_EQ(track()->source_path, files_[1]);
  EXPECT_EQ(app_->player.playback_history, std::vector<std::string>{files_[1]});

  // Play on the row whose load is in flight reuses it; an outcome of an older id or of
  // another path is dropped.
  jump_to_edit_point(*app_, 0.25);  // loaded: a seek, no load
  EXPECT_FALSE(transport().pending_load_path);
  play(*app_, 2);
  const auto id = transport().load_request_id;
  play(*app_, 2);
  EXPECT_EQ(transport().load_request_id, id) << "no second load of the same file";
  apply_load_outcome(*app_, {.request_id = id - 1, .path = files_[2], .start_seconds = {}, .duration_seconds = 9.0, .error = {}});
  apply_load_outcome(*app_, {.request_id = id, .path = files_[0], .start_seconds = {}, .duration_seconds = 9.0, .error = {}});
  EXPECT_EQ(transport().pending_load_path, files_[2]);
  EXPECT_FALSE(transport().loaded_path);
  // The newest load replaces a file that was already playing.
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[0]);
  EXPECT_TRUE(transport().is_playing);
  EXPECT_EQ(track()->source_path, files_[0]);
  EXPECT_EQ(app_->player.playback_history, (std::vector<std::string>{files_[1], files_[0]}));

  // The request id after the largest value is 1.
  transport().load_request_id = std::numeric_limits<std::uint64_t>::max();
  play(*app_, 1);
  EXPECT_EQ(transport().load_request_id, 1u);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[1]);
}

// The arrow keys with the autoplay setting off: a quiet player stays quiet on the next
// row, a sounding one goes on sounding with it, also when the key comes while the next
// row's load is still on its way.
TEST_F(PlayerBackendTest, TheArrowKeysKeepASoundingPlayerSoundingOnTheNextRow) {
  ASSERT_FALSE(app_->settings.settings.autoplay);
  backend::testing::FakeRepaint repaint;
  const auto press = [&](shortcuts::Key key) {
    FrameContext frame{repaint, clock_->now()};
    dispatch_key_presses(*app_, frame, KeyboardInput{.pressed = {key}});
  };
  press(shortcuts::Key::Down);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[0]);
  EXPECT_FALSE(transport().is_playing) << "nothing sounded: the selection only loads";

  toggle_play(*app_);
  ASSERT_TRUE(transport().is_playing);
  press(shortcuts::Key::Down);
  EXPECT_EQ(app_->list.selected_index, 1u);
  EXPECT_EQ(transport().pending_load_path, files_[1]);
  EXPECT_TRUE(transport().play_when_loaded);
  press(shortcuts::Key::Down);  // before the load is in
  EXPECT_EQ(transport().pending_load_path, files_[2]);
  EXPECT_TRUE(transport().play_when_loaded);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[2]);
  EXPECT_TRUE(transport().is_playing);
  ASSERT_TRUE(track());
  EXPECT_EQ(track()->source_path, files_[2]);
  EXPECT_FALSE(track()->paused.load());

  press(shortcuts::Key::Up);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[1]);
  EXPECT_TRUE(transport().is_playing) << "up goes on sounding too";
}

TEST_F(PlayerBackendTest, PerFileControlsSurviveAReloadAndResetOnAnotherFileWhenAsked) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset on file change" : "kept on file change");
    app_->settings.settings.reset_playback_controls_on_file_change = reset;
    play(*app_, 0);
    ASSERT_TRUE(frames_until_loaded());
    auto& t = transport();
    t.playback_speed = 2.0f;
    t.reverse_playback = true;
    t.loop_enabled = true;
    t.selected_channels = {1};
    t.in_point = 0.1;
    t.out_point = 0.3;
    sync_region_from_edit_points(*app_);
    play(*app_, 0);  // the same file again, from its start
    ASSERT_TRUE(frames_until_loaded());
    EXPECT_EQ(t.playback_region, (SecondsRange{0.1, 0.3}));
    EXPECT_EQ(t.in_point, 0.1);
    EXPECT_EQ(t.playback_speed, 2.0f);
    EXPECT_EQ(track()->speed_permille.load(), 2000u);
    EXPECT_EQ(track()->region_start_frame.load(), static_cast<std::uint64_t>(0.1 * kRate));
    play(*app_, 1);
    EXPECT_FALSE(t.playback_region);
    EXPECT_FALSE(t.in_point);
    EXPECT_FALSE(t.out_point);
    EXPECT_EQ(t.playback_speed, reset ? 1.0f : 2.0f);
    EXPECT_EQ(t.reverse_playback, !reset);
    EXPECT_EQ(t.loop_enabled, !reset);
    EXPECT_EQ(t.selected_channels.empty(), reset);
    ASSERT_TRUE(frames_until_loaded());
    EXPECT_EQ(track()->speed_permille.load(), reset ? 1000u : 2000u);
    transport().reverse_playback = false;
  }
}

TEST_F(PlayerBackendTest, HoverPauseDuringALoadEndsPausedAndTogglePlayWhileLoadingNeverPauses) {
  play_at_seconds(*app_, 1, 0.0);
  pause_hover_playback(*app_);
  EXPECT_FALSE(transport().play_when_loaded);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_EQ(transport().loaded_path, files_[1]);
  EXPECT_FALSE(transport().is_playing);
  EXPECT_TRUE(renders_until_paused(track()));
  EXPECT_TRUE(app_->player.playback_history.empty());

  // A jump with nothing loaded loads the selected row paused at the point.
  transport().loaded_path.reset();
  app_->list.selected_index = 2;
  jump_to_edit_point(*app_, 0.5);  // not loaded: loads paused at 0.5
  EXPECT_EQ(transport().pending_load_path, files_[2]);
  EXPECT_FALSE(transport().play_when_loaded);
  toggle_play(*app_);
  EXPECT_TRUE(transport().play_when_loaded) << "play while loading only asks to play when ready";
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_TRUE(transport().is_playing);
  EXPECT_EQ(transport().playhead_seconds, 0.5);
  EXPECT_EQ(app_->list.rows[2].play_count, 1) << "a first play ever counts";
}

TEST_F(PlayerBackendTest, JumpsAndReplaysIgnoreUnusablePositions) {
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());
  transport().playhead_seconds = 0.3;
  for (const double bad : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    jump_to_edit_point(*app_, bad);
    EXPECT_EQ(transport().playhead_seconds, 0.3) << bad;
  }
  transport().playback_region = SecondsRange{-1.0, 0.5};
  replay_from_start_or_region(*app_);
  EXPECT_EQ(transport().playhead_seconds, 0.0);
}

TEST_F(PlayerBackendTest, AFileThatIsGoneIsMarkedMissingWithoutAMessage) {
  const std::string gone = (home_.home() / "gone.wav").string();
  app_->list.rows.push_back(db::AssetRowDto{});
  app_->list.rows.back().path = gone;
  play(*app_, 3);
  ASSERT_TRUE(frames_until_loaded());
  EXPECT_FALSE(transport().loaded_path);
  EXPECT_EQ(app_->player.pictures.missing_file_path, gone) << transport().player_status_text.value_or("");
  EXPECT_FALSE(transport().player_status_text);
  // A new load of the file clears the mark.
  play(*app_, 3);
  EXPECT_FALSE(app_->player.pictures.missing_file_path);
}

// An output that does not open is named on the player's message line, in the user's
// language, and never taken for a missing file: ALSA's "No such file or directory" is the
// device's, not the sound's.
TEST_F(PlayerBackendTest, AnOutputThatDoesNotOpenIsNamedNotTakenForAMissingFile) {
  i18n::set_language("en");
  struct Case {
    const char* device_error;
    const char* message;
  };
  const Case cases[] = {
      {"ALSA: Couldn't open audio device: No such file or directory",
       "Could not open the audio output: ALSA: Couldn't open audio device: No such file or directory"},
      {"输出设备已以 48000 Hz 打开，无法再以 44100 Hz 打开：Audio device already open",
       "Could not open the audio output: The output device is open at 48000 Hz and cannot open again at 44100 Hz: "
       "Audio device already open"},
  };
  for (const Case& c : cases) {
    audio_host_->fail_build(c.device_error);
    play(*app_, 0);
    ASSERT_TRUE(frames_until_loaded());
    EXPECT_FALSE(app_->player.pictures.missing_file_path) << c.device_error;
    EXPECT_EQ(transport().player_status_text, c.message);
  }
  EXPECT_EQ(load_failure_text("没有可用的音频输出设备"), "No audio output device");
  // The decoder's reason, filled and nested, in the user's language; a text no table knows as it came.
  EXPECT_EQ(load_failure_text("解码音频失败：音频数据已损坏或格式无效。"),
            "Loading failed: Decoding the audio failed: The audio data is damaged or its format is invalid.");
  EXPECT_EQ(load_failure_text("解码失败"), "Loading failed: 解码失败");
  i18n::set_language("zh");
}

// Another library opened: the sound stops, the player is empty, and neither the stopped
// play's last position reports (which carry its length) nor a load still under way land in
// it afterwards.
TEST_F(PlayerBackendTest, AnotherLibraryStopsTheSoundAndNothingOfItLandsAfterwards) {
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_TRUE(track());
  transport().in_point = 0.2;
  play(*app_, 1);
  empty_player(*app_);
  EXPECT_FALSE(track()) << "the sound stopped";
  ASSERT_TRUE(wait_until([&] {
    (void)audio_host_->render(1);
    return playback_engine::running_position_emitters() == 0 &&
           backend::live_worker_count() <= backend::kStandingBackendWorkers;
  }));
  EXPECT_TRUE(app_->backend->poll_updates().empty()) << "the stopped play's reports are dropped";
  frame();
  EXPECT_FALSE(track()) << "the load under way did not start";
  const PlayerTransportState& t = transport();
  EXPECT_FALSE(t.pending_load_path);
  EXPECT_FALSE(t.loaded_path);
  EXPECT_FALSE(t.requested_path);
  EXPECT_FALSE(t.is_playing);
  EXPECT_EQ(t.duration_seconds, 0.0);
  EXPECT_EQ(t.playhead_seconds, 0.0);
  EXPECT_FALSE(t.in_point);
  EXPECT_FALSE(app_->player.player_waveform);
}

// "Reset on another file" compares with the last file asked for, whatever emptied the
// player between (a search the sound left, a deletion): the next file is another file.
TEST_F(PlayerBackendTest, AnotherFileAfterAnEmptiedPlayerStillResetsTheControls) {
  app_->settings.settings.reset_playback_controls_on_file_change = true;
  struct Case {
    const char* name;
    std::size_t next_row;
    float speed_after;
  };
  for (const Case& c : {Case{"another file", 1, 1.0f}, Case{"the same file", 0, 1.18f}}) {
    SCOPED_TRACE(c.name);
    play(*app_, 0);
    ASSERT_TRUE(frames_until_loaded());
    transport().playback_speed = 1.18f;
    empty_player(*app_);
    play(*app_, c.next_row);
    EXPECT_EQ(transport().playback_speed, c.speed_after);
    ASSERT_TRUE(frames_until_loaded());
    EXPECT_EQ(track()->speed_permille.load(), static_cast<std::uint32_t>(std::lround(c.speed_after * 1000.0f)));
    empty_player(*app_);
  }
}

TEST(PlayerWithoutBackendTest, OnlyTheStateChanges) {
  QuillmarApp app;
  app.list.rows = testing::rows_of({"/a.wav", "/b.wav"});
  app.player.pictures.missing_file_path = "/a.wav";
  queue_audio_path_load_at(app, "/a.wav", 1, true, true, 0.0, false);
  EXPECT_EQ(app.player.transport.requested_path, "/a.wav");
  EXPECT_FALSE(app.player.transport.pending_load_path);
  EXPECT_EQ(app.player.transport.load_request_id, 0u);
  EXPECT_FALSE(app.list.selected_index) << "the selection stays";
  EXPECT_FALSE(app.player.pictures.missing_file_path);
  app.player.transport.loaded_path = "/a.wav";
  toggle_play(app);
  EXPECT_FALSE(app.player.transport.is_playing);
  app.player.transport.is_playing = true;
  toggle_play(app);
  EXPECT_TRUE(app.player.transport.is_playing) << "without a backend a pause changes nothing";
  play_at_seconds(app, 0, 0.75);
  EXPECT_EQ(app.player.transport.playhead_seconds, 0.75);
  EXPECT_TRUE(app.player.transport.played_paths.empty());
}

}  // namespace
}  // namespace quillmar::app
