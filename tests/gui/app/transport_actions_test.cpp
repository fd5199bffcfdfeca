// The transport bar, the channel previews, the output recorder and the fast-effects panel's
// changes, with the real engine on the fake device: each gesture reaches the engine, each
// preview file is loaded and removed again when nobody needs it, and every recording that
// is saved is announced and imported.
#include "gui/app/transport_actions.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/audio/decode.h"
#include "core/fast_fx/fast_fx_commands.h"
#include "gui/app/channel_previews.h"
#include "gui/app/fast_fx_panel_actions.h"
#include "gui/app/output_recording.h"
#include "tests/gui/app/player_test_support.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;
using quillmar::testing::wait_until;
using testing::PlayerBackendTest;

// The fixture's tests make the calls the player's controls make, then run frames until the
// asynchronous part has ended, and compare the application's state with the engine's track, the
// rack or the files on disk. Downmix, decode, merge, render and recording share one pattern: the
// call starts a job and leaves its receiver in app_, and the matching poll function takes the
// answer, sets a notice and, for previews, loads the produced file. Such a load is pending for
// some frames, so a preview is ready only when its receiver and pending_load_path are both gone. A
// few tests need no engine and feed channels or files to a bare application.
class TransportActionsTest : public PlayerBackendTest {
 protected:
  bool load_first() {
    play(*app_, 0);
    return frames_until_loaded();
  }

  // Frames until the downmix answered and its load (if any) ended.
  bool frames_until_downmix_done() {
    // Both conditions are needed. The poll that takes the answer clears the receiver and may start
    // a load in the same pass, so waiting for the receiver alone would return before the file is
    // loaded.
    return wait_until([&] {
      frame();
      poll_downmix_result(*app_);
      return !app_->jobs.downmix_rx && !transport().pending_load_path;
    });
  }
};

TEST_F(TransportActionsTest, VolumeSpeedLoopReverseAndShuffleActOnTheEngine) {
  ASSERT_TRUE(load_first());
  auto playing = track();
  ASSERT_TRUE(playing);

  // 59.6 is rounded to 60 before use; the gain is then 0.6 × 0.6 = 0.36, which the engine holds as
  // 360 thousandths.
  apply_playback_volume_percent(*app_, 59.6f);
  EXPECT_EQ(app_->player.volume_percent, 60.0f);
  EXPECT_EQ(playing->volume_permille.load(), 360u) << "the gain is the square of the fraction";
  EXPECT_TRUE(app_->ui_state.dirty_ui_keys.contains("app-settings")) << "volume memory stores the default";
  EXPECT_EQ(app_->settings.settings.default_volume, 60.0f);

  // Speed is held twice, as a factor in the transport and in thousandths on the track: 1.5 becomes
  // 1500.
  set_playback_speed(*app_, 1.5f);
  EXPECT_EQ(transport().playback_speed, 1.5f);
  EXPECT_EQ(playing->speed_permille.load(), 1500u);
  // A speed of 9 is beyond the range and is cut to 4, not refused.
  set_playback_speed(*app_, 9.0f);
  EXPECT_EQ(transport().playback_speed, 4.0f);

  toggle_loop(*app_);
  EXPECT_TRUE(transport().loop_enabled);
  // `playing` is the track the engine works with, so this checks that the switch arrived there and
  // not only in the transport's own flag.
  EXPECT_TRUE(playing->loop_enabled.load());
  toggle_loop(*app_);
  EXPECT_FALSE(playing->loop_enabled.load());

  // Reverse at the very start restarts from the end of the one-second tone.
  transport().playhead_seconds = 0.0;
  // Played backwards from position 0 there would be nothing left to hear, so the playhead jumps to
  // 1.0, the length of the tone.
  toggle_reverse(*app_);
  EXPECT_TRUE(transport().reverse_playback);
  EXPECT_NEAR(transport().playhead_seconds, 1.0, 1e-9);
  // The track is asked for again because the restart may have replaced the one held in `playing`.
  auto reversed = track();
  ASSERT_TRUE(reversed);
  EXPECT_TRUE(reversed->reverse.load());
  EXPECT_TRUE(app_->backend->preview().handles().reverse->load());

  // Shuffle never picks the loaded row among three.
  for (std::uint64_t random : {0u, 3u, 6u}) {
    // The loaded row is row 0, and 0, 3 and 6 all leave no remainder when divided by three. A
    // plain remainder over all rows would pick row 0 each time, so these numbers expose a choice
    // that does not leave the loaded row out.
    shuffle_play(*app_, random);
    ASSERT_TRUE(transport().pending_load_path);
    EXPECT_NE(*transport().pending_load_path, files_[0]);
    EXPECT_TRUE(app_->list.scroll_to_selection);
    ASSERT_TRUE(frames_until_loaded());
    // Back to row 0, so that the next number is tried from the same starting point.
    play(*app_, 0);
    ASSERT_TRUE(frames_until_loaded());
  }
}

TEST_F(TransportActionsTest, RenderWritesTheSoundAsHeardIntoTheRenderFolder) {
  // Nothing is loaded yet. This refusal and the one below come straight from the call, without a
  // job or a poll.
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, "请先选择或播放一个音频文件");
  ASSERT_TRUE(load_first());
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, "当前没有需要渲染的效果或编辑");
  EXPECT_FALSE(app_->player.render_job);
  // The refusal spoke of the sound then in the player: another sound ends it.
  play(*app_, 1);
  EXPECT_EQ(app_->transport_notice, std::nullopt);
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());

  // The blanks around the folder are deliberate: the rendered file must land in the trimmed path,
  // as its parent folder shows below.
  app_->settings.settings.render_directory = " " + (home_.home() / "renders").string() + " ";
  // The changed speed gives the render something to do; at normal speed without edits it was
  // refused above.
  set_playback_speed(*app_, 2.0f);
  app_->settings.settings.playback_stretch_algorithm = "varispeed";
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, "正在渲染…");
  ASSERT_TRUE(app_->player.render_job);
  EXPECT_TRUE(transport_bar_view(*app_).render_running);
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, "正在渲染…") << "a second press only says so";
  ASSERT_TRUE(wait_until([&] {
    // The render does its work elsewhere and needs no frames; this poll only collects the answer
    // and frees render_job.
    poll_render_result(*app_);
    return !app_->player.render_job;
  }));
  ASSERT_TRUE(app_->transport_notice);
  const std::string prefix = "渲染完成：";
  ASSERT_EQ(app_->transport_notice->rfind(prefix, 0), 0u) << *app_->transport_notice;
  // The notice is the only place the test learns the file's name from, so the path is cut out
  // behind the prefix.
  const fs::path rendered(app_->transport_notice->substr(prefix.size()));
  EXPECT_EQ(rendered.parent_path(), home_.home() / "renders");
  EXPECT_NE(rendered.filename().string().find("tone 0_render_"), std::string::npos) << rendered;
  auto decoded = audio_convert::decode_to_f32_interleaved(rendered);
  ASSERT_TRUE(decoded) << decoded.error();
  // Interleaved samples are divided by the channel count to get frames, which makes the comparison
  // independent of how many channels were written.
  EXPECT_EQ(decoded->samples.size() / decoded->channels, static_cast<std::size_t>(testing::kToneFrames / 2))
      << "twice the speed, half the length";

  app_->settings.settings.playback_stretch_algorithm = "quillmar-pv";
  // An unknown algorithm fails within this call, so the notice can be checked without waiting for
  // a job.
  render_playback(*app_);
  EXPECT_EQ(app_->transport_notice, "渲染失败：不支持的拉伸算法：quillmar-pv");
  play(*app_, 1);
  EXPECT_EQ(app_->transport_notice, "渲染失败：不支持的拉伸算法：quillmar-pv") << "an outcome stays";
}

TEST_F(TransportActionsTest, RecordingStartsPlaybackAndTheSavedFileIsAnnounced) {
  app_->settings.settings.rec_directory = "  " + (home_.home() / "rec").string() + " ";
  app_->list.selected_index = 0;
  // With nothing loaded the press does two things: recording is marked as on at once, and the
  // selected row starts to load. The notice is therefore checked before the load has ended.
  toggle_output_recording(*app_);
  EXPECT_TRUE(app_->player.recording.recording_output);
  EXPECT_EQ(app_->transport_notice, "正在内录经过插件的声音");
  ASSERT_TRUE(frames_until_loaded()) << "recording with nothing loaded plays the selected row";
  EXPECT_TRUE(transport().is_playing);
  ASSERT_TRUE(wait_until([&] {
    (void)audio_host_->render(4);
    return true;
  }));
  (void)audio_host_->render(32);

  // The second press ends the recording but only hands the file over to be saved; the notice
  // speaks of saving until a poll finds the answer.
  toggle_output_recording(*app_);
  EXPECT_FALSE(app_->player.recording.recording_output);
  EXPECT_FALSE(transport().is_playing) << "stopping pauses";
  EXPECT_EQ(app_->transport_notice, "正在保存内录…");
  ASSERT_TRUE(wait_until([&] {
    poll_recording_saves(*app_);
    return app_->player.recording.recording_save_jobs.empty();
  }));
  ASSERT_TRUE(app_->transport_notice);
  const std::string prefix = "内录已保存：";
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  ASSERT_EQ(app_->transport_notice->rfind(prefix, 0), 0u) << *app_->transport_notice;
  const fs::path saved(app_->transport_notice->substr(prefix.size()));
  EXPECT_TRUE(fs::exists(saved));
  EXPECT_EQ(saved.parent_path(), home_.home() / "rec");
  EXPECT_NE(saved.filename().string().find("_fx_"), std::string::npos);

  // Stopping while the engine records nothing returns to idle at once.
  app_->player.recording.recording_output = true;
  stop_output_recording(*app_);
  EXPECT_FALSE(app_->player.recording.recording_output);
  EXPECT_TRUE(app_->player.recording.recording_save_jobs.empty());
}

TEST(OutputRecordingSaves, EverySaveIsAnnouncedEvenWhenAnotherRecordingStarted) {
  QuillmarApp app;
  auto [first_tx, first_rx] = make_channel<playback_engine::CaptureResult>(1);
  auto [second_tx, second_rx] = make_channel<playback_engine::CaptureResult>(1);
  auto [lost_tx, lost_rx] = make_channel<playback_engine::CaptureResult>(1);
  auto& jobs = app.player.recording.recording_save_jobs;
  // Saves are kept in a list, not a single slot, so a recording that ends while an earlier one is
  // still being written does not push out its receiver.
  jobs.push_back(std::move(first_rx));
  jobs.push_back(std::move(second_rx));
  poll_recording_saves(app);
  EXPECT_EQ(jobs.size(), 2u) << "no answer yet";
  // try_send returns something that tests false on success, hence ASSERT_FALSE around a send that
  // has to work.
  ASSERT_FALSE(first_tx.try_send(playback_engine::CaptureFinish{"/rec/a_fx_1.wav", 10}));
  poll_recording_saves(app);
  EXPECT_EQ(app.transport_notice, "内录已保存：/rec/a_fx_1.wav");
  // Only the answered job leaves the list; the second one waits for its own answer.
  EXPECT_EQ(jobs.size(), 1u);
  ASSERT_FALSE(second_tx.try_send(err(std::string("disk full"))));
  poll_recording_saves(app);
  EXPECT_EQ(app.transport_notice, "保存内录失败：disk full");
  // This sender is destroyed below without an answer. The poll has to report the interruption and
  // drop the job, since a closed channel will never deliver one.
  jobs.push_back(std::move(lost_rx));
  { auto gone = std::move(lost_tx); }
  poll_recording_saves(app);
  EXPECT_EQ(app.transport_notice, "内录保存任务意外中断");
  EXPECT_TRUE(jobs.empty());
}

// A save that failed in the engine says the engine's reason in the window's language.
TEST(OutputRecordingSaves, TheEnginesReasonReadsInTheInterfaceLanguage) {
  quillmar::testing::EnglishInterface english;
  QuillmarApp app;
  auto [tx, rx] = make_channel<playback_engine::CaptureResult>(1);
  app.player.recording.recording_save_jobs.push_back(std::move(rx));
  // The engine's reason arrives in Chinese. The poll has to translate it before placing it in the
  // English sentence; otherwise the notice would mix two languages.
  ASSERT_FALSE(tx.try_send(err(std::string("没有录到声音"))));
  poll_recording_saves(app);
  EXPECT_EQ(app.transport_notice, "Could not save the recording: Nothing was recorded");
}

TEST_F(TransportActionsTest, MonoDownmixTogglesBackAndRemovesItsFile) {
  // Set to two channels so that the selection below has one index inside the count and one
  // outside: 1 stays and 5 is dropped.
  app_->list.rows[0].channels = 2;
  ASSERT_TRUE(load_first());
  transport().selected_channels = {1, 5};
  toggle_channel_downmix(*app_, DOWNMIX_MONO);
  EXPECT_EQ(app_->transport_notice, "正在转换音频…");
  EXPECT_EQ(app_->player.previews.downmix_pending.channels, (std::vector<std::uint64_t>{1}))
      << "channels beyond the file's count are left out";
  ASSERT_TRUE(frames_until_downmix_done());
  // A copy, because the second press empties active_downmix and the path is still needed to check
  // that the file is gone.
  const auto output = app_->player.previews.active_downmix.output;
  ASSERT_TRUE(output);
  EXPECT_EQ(transport().loaded_path, output);
  EXPECT_EQ(app_->player.previews.active_downmix.source, files_[0]);
  EXPECT_TRUE(is_inside_temp_folder(*output, preview_temp_root()));
  EXPECT_TRUE(fs::exists(*output));
  // The selection referred to the source's channels and does not carry over to the mixed file; it
  // is kept aside until the toggle goes back.
  EXPECT_TRUE(transport().selected_channels.empty());

  // The same mode again means back to the source: the source starts to load, the selection returns
  // as {1} without the dropped 5, and the preview file is removed.
  toggle_channel_downmix(*app_, DOWNMIX_MONO);
  EXPECT_EQ(transport().pending_load_path, files_[0]);
  EXPECT_EQ(transport().selected_channels, (std::vector<std::uint32_t>{1})) << "the selection comes back";
  EXPECT_FALSE(app_->player.previews.active_downmix.output);
  EXPECT_FALSE(fs::exists(*output));
  EXPECT_TRUE(fs::exists(files_[0]));
}

TEST_F(TransportActionsTest, ADownmixAnswerForAFileLeftBehindIsDeleted) {
  ASSERT_TRUE(load_first());
  toggle_channel_downmix(*app_, DOWNMIX_STEREO);
  ASSERT_TRUE(app_->jobs.downmix_rx);
  // The file changes while the downmix is still being computed. Its answer then no longer fits
  // what is loaded, so it must neither load nor become the active downmix, and its file has to be
  // deleted.
  play(*app_, 1);
  ASSERT_TRUE(frames_until_downmix_done());
  EXPECT_FALSE(app_->player.previews.active_downmix.output);
  EXPECT_EQ(transport().loaded_path, files_[1]);
  const fs::path folder = preview_temp_root() / "quillmar_mono_downmix";
  // The folder may be absent or empty; both mean that nothing was left behind.
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << "the late answer's file is gone";
}

TEST_F(TransportActionsTest, DualMonoAndMidSideLoadAndPlayTheirFiles) {
  app_->list.rows[0].channels = 2;
  ASSERT_TRUE(load_first());
  transport().selected_channels = {1};
  toggle_channel_downmix(*app_, DOWNMIX_DUAL_MONO);
  ASSERT_TRUE(frames_until_downmix_done());
  // A reference into the application, so it follows later changes; the check after the next play()
  // reads the field afresh.
  const auto& dual = app_->player.previews.dual_mono_preview;
  ASSERT_TRUE(dual.active);
  EXPECT_EQ(dual.source, files_[0]);
  // Dual mono also puts the channel selection aside, but in its own record instead of the toggled
  // downmix's.
  EXPECT_EQ(dual.saved_selection, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(transport().loaded_path, dual.output);
  EXPECT_TRUE(transport().is_playing);
  EXPECT_FALSE(app_->player.previews.active_downmix.output) << "dual mono is not a toggled downmix";

  play(*app_, 1);
  EXPECT_FALSE(app_->player.previews.dual_mono_preview.active) << "another file clears it";
  // The decode below starts while that load is still pending.

  play_ms_decode(*app_, files_[0]);
  ASSERT_TRUE(app_->jobs.ms_decode_rx);
  ASSERT_TRUE(wait_until([&] {
    frame();
    poll_ms_decode_result(*app_);
    return !app_->jobs.ms_decode_rx;
  }));
  ASSERT_TRUE(transport().loaded_path);
  EXPECT_NE(*transport().loaded_path, files_[0]);
  EXPECT_TRUE(is_inside_temp_folder(*transport().loaded_path, preview_temp_root()));
  EXPECT_TRUE(transport().is_playing);
  EXPECT_FALSE(transport().player_status_text)
      << "the load the decode replaced is not a failure: " << transport().player_status_text.value_or("");

  // A source that does not exist fails in the background, so its message too appears only once the
  // poll has taken the answer.
  play_ms_decode(*app_, (home_.home() / "missing.wav").string());
  ASSERT_TRUE(wait_until([&] {
    poll_ms_decode_result(*app_);
    return !app_->jobs.ms_decode_rx;
  }));
  EXPECT_EQ(transport().player_status_text, "MS 解码失败");
}

TEST(ChannelPreviewFiles, OnlyFilesInsideTheTemporaryFolderAreDeleted) {
  quillmar::testing::ScopedHome home;
  const fs::path temp = preview_temp_root();
  // A real preview folder and a library file side by side: the same delete call has to remove the
  // one and refuse the other.
  fs::create_directories(temp / "quillmar_mono_downmix");
  const fs::path inside = temp / "quillmar_mono_downmix" / "a Downmix Mono.wav";
  const fs::path library_file = home.home() / "library" / "a.wav";
  quillmar::testing::write_file(inside, "x");
  quillmar::testing::write_file(library_file, "x");
  EXPECT_TRUE(is_inside_temp_folder(inside, temp));
  // The root does not count as inside itself, so it can never be taken for a preview file and
  // deleted.
  EXPECT_FALSE(is_inside_temp_folder(temp, temp));
  EXPECT_FALSE(is_inside_temp_folder(library_file, temp));
  // The text of this path begins with the temporary folder, but ".." leads out of it again;
  // comparing prefixes without resolving the path would accept it.
  EXPECT_FALSE(is_inside_temp_folder(temp / ".." / "library" / "a.wav", temp));
  const fs::path escape = temp / "quillmar_mono_downmix" / "escape";
  // Here no ".." gives the path away. Only following the link shows that escape / "a.wav" is the
  // library's own file.
  fs::create_directory_symlink(library_file.parent_path(), escape);
  EXPECT_FALSE(is_inside_temp_folder(escape / "a.wav", temp)) << "a link out of the folder is followed";

  QuillmarApp app;
  delete_preview_file(app, library_file.string());
  // The dangerous case: both paths name the same library file, and deleting through the link would
  // remove the user's sound.
  delete_preview_file(app, (escape / "a.wav").string());
  EXPECT_TRUE(fs::exists(library_file)) << "a library source is never removed";
  delete_preview_file(app, inside.string());
  EXPECT_FALSE(fs::exists(inside));
}

TEST_F(TransportActionsTest, MultichannelMergeIsReusedForTheSameSelection) {
  // The function given last returns one channel for each file, so the two files are mono and can
  // become the channels of one merged file.
  const auto monos = backend::testing::write_tone_folder(home_.home() / "monos", 2, testing::kToneFrames,
                                                         [](int) -> std::uint16_t { return 1; });
  app_->list.rows = testing::rows_of(monos);
  app_->list.selected_index = 0;
  app_->list.selected_paths = PathSet{monos[0], monos[1]};
  // The selection is given both as a set and as a sequence; the set alone would not say which file
  // comes first.
  app_->list.selection_order = std::vector<std::string>{monos[0], monos[1]};
  merge_selected_as_multichannel(*app_, monos[0]);
  EXPECT_EQ(app_->transport_notice, "正在生成多声道预览…");
  ASSERT_TRUE(app_->jobs.multichannel_rx);
  // The first job is still running for the same sources, so no second one is started; the repeated
  // press just marks the result to be played when ready.
  merge_selected_as_multichannel(*app_, monos[0]);
  EXPECT_TRUE(app_->player.previews.multichannel_autoplay) << "the same sources only upgrade the wish";
  ASSERT_TRUE(wait_until([&] {
    frame();
    poll_multichannel_result(*app_);
    return !app_->jobs.multichannel_rx && !transport().pending_load_path;
  }));
  // A copy, since loading another file below clears the field while the path is still needed to
  // look at the disk.
  const auto output = app_->player.previews.multichannel_output;
  ASSERT_TRUE(output);
  EXPECT_EQ(transport().loaded_path, output);
  EXPECT_TRUE(transport().is_playing);

  // Stopped by hand, so that the playback checked after the next call must come from reusing the
  // file.
  transport().is_playing = false;
  start_multichannel_source(*app_, monos[0], {monos[0], monos[1]}, true);
  EXPECT_FALSE(app_->jobs.multichannel_rx) << "the ready file is reused";
  EXPECT_TRUE(transport().is_playing);
  EXPECT_TRUE(fs::exists(*output));

  // Loading another file forgets the preview but keeps its file.
  play(*app_, 1);
  EXPECT_FALSE(app_->player.previews.multichannel_output);
  EXPECT_TRUE(fs::exists(*output));
}

TEST_F(TransportActionsTest, FastEffectsChangesReachTheRackAndTheCachedCopy) {
  app_->player.fast_fx_page_shown = true;
  load_fast_fx_page(*app_);
  ASSERT_TRUE(app_->player.fast_fx.rack_state);
  const auto& manager = app_->backend->core().fast_fx;
  auto& cached = *app_->player.fast_fx.rack_state;
  // Slots are named by id and the ids are copied, because a move changes the positions: after it,
  // `first` is found at index 2.
  const std::string first = cached.slots[0].id;
  const std::string second = cached.slots[1].id;

  apply_fast_fx_action(*app_, fast_fx_action::SetActive{first, true});
  // Each change is read from the rack and from the panel's cached copy, as an update to only one
  // of them would let the panel show a wrong state. Active is stored as its opposite, bypassed.
  EXPECT_FALSE(fast_fx_commands::fast_fx_get_state(manager)->slots[0].bypassed);
  EXPECT_FALSE(cached.slots[0].bypassed);
  ASSERT_TRUE(active_fast_fx_drag_state(*app_));

  const std::uint32_t id = cached.slots[1].parameters[0].id;
  const auto* row = native_fx::find_param(cached.slots[1].kind, id);
  ASSERT_NE(row, nullptr);
  // Two different values inside the parameter's range, half and a quarter of the way up: for a
  // range of 0 to 10 they would be 5 and 2.5. The value found later thus tells which write took
  // effect.
  const float a = row->min + (row->max - row->min) * 0.5f;
  const float b = row->min + (row->max - row->min) * 0.25f;
  // The second slot is switched on and given its value by a single action.
  apply_fast_fx_action(*app_, fast_fx_action::ActivateAndSetParameter{second, id, a});
  EXPECT_FALSE(cached.slots[1].bypassed);
  EXPECT_EQ(cached.slots[1].parameters[0].value, a);
  EXPECT_EQ(fast_fx_commands::fast_fx_get_state(manager)->slots[1].parameters[0].value, a);

  // Refused part-way: the first pair stays applied and the panel shows what the rack holds.
  apply_fast_fx_action(*app_, fast_fx_action::SetParameters{second, {{id, b}, {999, 1.0f}, {id, a}}});
  EXPECT_EQ(app_->player.fast_fx.error_text, fast_fx_commands::kParameterNotFound);
  // The whole state is compared, since after a partial change the cached copy has to match what
  // the rack kept, not what was asked for.
  EXPECT_EQ(*app_->player.fast_fx.rack_state, *fast_fx_commands::fast_fx_get_state(manager));
  EXPECT_EQ(app_->player.fast_fx.rack_state->slots[1].parameters[0].value, b);

  apply_fast_fx_action(*app_, fast_fx_action::MoveSlot{first, 2});
  EXPECT_EQ(app_->player.fast_fx.rack_state->slots[2].id, first);
  EXPECT_EQ(fast_fx_commands::fast_fx_get_state(manager)->slots[2].id, first);

  // An id without a slot changes nothing and leaves its own error, which replaces the one about
  // the parameter.
  apply_fast_fx_action(*app_, fast_fx_action::SetActive{"no such slot", true});
  EXPECT_EQ(app_->player.fast_fx.error_text, fast_fx_commands::kSlotNotFound);
}

}  // namespace
}  // namespace quillmar::app
