// Sounds dragged out of the window with a drag source the test holds: rows of the list
// (one with effects is rendered first, several go as their own files, a row that cannot be
// resolved says so), the player's waveform (its region's render, or the file itself), the
// session's end and its files coming back onto the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/audio/decode.h"
#include "core/daw_staging/daw_commands.h"
#include "core/fast_fx/fast_fx_state.h"
#include "gui/app/drag_renders.h"
#include "gui/app/player_requests.h"
#include "gui/app/native_drag.h"
#include "gui/app/player_panel.h"
#include "gui/app/results_list.h"
#include "gui/app/player_transport.h"
#include "gui/app/settings_setters.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/views/player/player_view.h"
#include "tests/gui/app/player_test_support.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

namespace fs = std::filesystem;

// Runs drags out of the window against a drag source the tests control, so that no platform drag
// starts and each session ends when the test says so. A row or waveform request either hands files
// to the starter at once or starts a render. Polling moves the finished render into drag_renders,
// and a second request then sends that file. While a held session runs, further drag requests are
// ignored, so a test that drags repeatedly must end each session first. Other cases cover
// refusals, dropped files coming back and the folder setting.
class HeldDrag final : public platform::FileDragSession {
 public:
  explicit HeldDrag(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  const std::vector<std::string>& paths() const override { return paths_; }
  bool running() const override { return running_; }
  // An unfinished drag has no end, which lets polling tell a running session from a finished one.
  // Only the outcome is set here; the other fields keep their defaults.
  std::optional<platform::FileDragEnd> end() const override {
    if (running_) return std::nullopt;
    return platform::FileDragEnd{.outcome = platform::FileDragOutcome::dropped};
  }
  // Ignores the timeout and never blocks: while the drag runs it returns nullopt straight away, so
  // a caller cannot hang on a session that only the test can finish.
  std::optional<platform::FileDragEnd> wait_for_end(std::chrono::milliseconds) const override { return end(); }
  void finish() { running_ = false; }

 private:
  std::vector<std::string> paths_;
  // True from construction, so a drag counts as running as soon as it is started. The flag is
  // atomic, so it may be read on another thread while finish() clears it.
  std::atomic<bool> running_{true};
};

// The drags started, each with the files it was given.
struct FakeDragSource {
  // One entry per drag started, so its size counts the drags and an empty list proves that none
  // began.
  std::vector<std::vector<std::string>> started;
  // Shares ownership with the application's session. The application gets a pointer to const,
  // while the test keeps this mutable one in order to call finish().
  std::shared_ptr<HeldDrag> last;
  // The returned function captures this, so the FakeDragSource must neither move nor be destroyed
  // while the starter can still be called.
  FileDragStarter starter() {
    return [this](const std::vector<std::string>& paths) {
      started.push_back(paths);
      last = std::make_shared<HeldDrag>(paths);
      return std::expected<std::shared_ptr<const platform::FileDragSession>, platform::FileDragError>(last);
    };
  }
};

// The drag source receives resolved paths, so expected paths are resolved too; otherwise a home
// reached through a symbolic link would not match. fs::canonical throws when the file does not
// exist, so use this only for files already on disk.
std::string canonical(const std::string& path) { return fs::canonical(path).string(); }

class DragOutTest : public testing::PlayerBackendTest {
 protected:
  // The base's SetUp runs first because this code then changes app_, which belongs to the base.
  // Replacing the starter here keeps every test of the fixture away from the platform's drag.
  void SetUp() override {
    PlayerBackendTest::SetUp();
    app_->polls.native_drag.starter = source_.starter();
    app_->settings.settings.daw_drag_directory = folder_.string();
  }

  void drag_row(std::size_t row) { carry_out_results_request(*app_, requests::DragOutRow{row}); }
  void drag_waveform() { carry_out_player_panel_request(*app_, requests::StartWaveformDragOut{}); }
  // Polls on the calling thread until no render is pending. True does not mean that a render
  // succeeded, nor even that one was started, so callers check drag_renders next and print the
  // notice if it is not as expected.
  bool render_finishes() {
    return quillmar::testing::wait_until([&] {
      poll_drag_render_result(*app_);
      return !app_->polls.drag.drag_render_rx;
    });
  }
  // The session is finished before the poll, since the poll is what notices the end and lets the
  // next drag start. With no files dropped on the window there is nothing to discard, hence false.
  void end_drag() {
    source_.last->finish();
    EXPECT_FALSE(native_drag::poll_drag_session(app_->polls.native_drag, {}));
  }
  // Puts one effect slot straight into the rack state. That is enough for a single row or a
  // waveform region to need a render before it can be dragged.
  void activate_effects() {
    fast_fx_commands::FastFxStateDto state;
    state.slots.push_back(fast_fx_commands::fast_fx_slot(native_fx::NativeFxKind::Gain, false));
    app_->player.fast_fx.rack_state = state;
  }

  FakeDragSource source_;
  fs::path folder_ = home_.home() / "drag";
};

TEST_F(DragOutTest, OneRowWithEffectsIsRenderedFirstAndTheNextDragSendsTheRender) {
  activate_effects();
  drag_row(0);
  EXPECT_EQ(app_->transport_notice, "正在渲染…");
  EXPECT_TRUE(source_.started.empty()) << "no drag before the render";
  ASSERT_TRUE(render_finishes());
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");
  EXPECT_EQ(app_->transport_notice, "渲染完成，请再次拖出") << "the wait it told of is over";
  const std::string rendered = app_->polls.drag.drag_renders[0].path;
  EXPECT_EQ(fs::path(rendered).parent_path(), folder_);
  // The render is not sent by itself when it finishes: the user has to drag again, and this second
  // request finds the prepared file.
  drag_row(0);
  ASSERT_EQ(source_.started.size(), 1u);
  EXPECT_EQ(source_.started[0], std::vector<std::string>{canonical(rendered)});
}

TEST_F(DragOutTest, ThreeSelectedRowsSendTheirOwnFilesEvenWithEffects) {
  activate_effects();
  // The selection is deliberately out of order. The drag starts on row 1, which is selected, so
  // all three files go, in the order of the list's rows and not of the selection.
  app_->list.selected_paths = {files_[2], files_[0], files_[1]};
  drag_row(1);
  ASSERT_EQ(source_.started.size(), 1u);
  EXPECT_EQ(source_.started[0],
            (std::vector<std::string>{canonical(files_[0]), canonical(files_[1]), canonical(files_[2])}));
  EXPECT_FALSE(app_->polls.drag.drag_render_rx) << "several sounds are never rendered";
  // A row outside the selection goes alone, once the running drag has ended.
  drag_row(2);
  EXPECT_EQ(source_.started.size(), 1u) << "ignored while a drag runs";
  end_drag();
  app_->list.selected_paths = {files_[0]};
  // The effects are cleared because a single row with effects would start a render instead of a
  // drag, and the check below expects the file itself.
  app_->player.fast_fx.rack_state.reset();
  drag_row(2);
  ASSERT_EQ(source_.started.size(), 2u);
  EXPECT_EQ(source_.started[1], std::vector<std::string>{canonical(files_[2])});
}

TEST_F(DragOutTest, ARowThatCannotBeDraggedSaysWhy) {
  const std::string missing = (home_.home() / "tones" / "gone.wav").string();
  struct Case {
    std::string stored;
    std::string notice;
  };
  const Case cases[] = {
      // The resolver's refusal names the stored path.
      {" ", "无法拖出素材： : 素材路径不能为空"},
      // Resolved, but no file is there.
      {missing, "无法拖出素材：没有可拖出的有效文件。"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a notice left by the previous one cannot pass for this one's.
    app_->transport_notice.reset();
    app_->list.rows[0].path = c.stored;
    drag_row(0);
    EXPECT_EQ(app_->transport_notice, c.notice) << c.stored;
  }
  EXPECT_TRUE(source_.started.empty());
}

TEST_F(DragOutTest, WithoutAWindowTheDragSaysSo) {
  // An empty starter stands for a window that cannot start drags. It must lead to a notice, not to
  // a call of an empty function.
  app_->polls.native_drag.starter = nullptr;
  drag_row(0);
  EXPECT_EQ(app_->transport_notice, "无法拖出素材：当前窗口还不能把文件拖出到其他应用。");
}

TEST_F(DragOutTest, TheWaveformSendsItsRegionsRenderNamedAfterTheSource) {
  // Empty peaks will do, because the drag depends on the path and not on the picture. The loaded
  // path below names the same file, so the region belongs to the waveform shown.
  app_->player.player_waveform = std::make_pair(files_[0], waveform::WaveformPeaks{});
  app_->player.transport.loaded_path = files_[0];
  app_->player.transport.playback_region = std::make_pair(0.25, 0.5);
  drag_waveform();
  EXPECT_EQ(app_->transport_notice, "正在渲染…");
  ASSERT_TRUE(render_finishes());
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");
  const fs::path rendered = app_->polls.drag.drag_renders[0].path;
  EXPECT_EQ(rendered.parent_path(), folder_);
  EXPECT_EQ(rendered.filename(), fs::path(files_[0]).filename()) << "only the region changed";
  drag_waveform();
  ASSERT_EQ(source_.started.size(), 1u);
  EXPECT_EQ(source_.started[0], std::vector<std::string>{canonical(rendered.string())});
}

// A region heard through effects: the drag folder gets the finished file alone (the region
// cut on the way is no file a user should find there), and every drag sends that one file.
TEST_F(DragOutTest, TheWaveformsRegionWithEffectsLeavesOnlyItsFinishedRenderInTheDragFolder) {
  app_->player.player_waveform = std::make_pair(files_[0], waveform::WaveformPeaks{});
  app_->player.transport.loaded_path = files_[0];
  app_->player.transport.playback_region = std::make_pair(0.25, 0.5);
  activate_effects();
  drag_waveform();
  EXPECT_EQ(app_->transport_notice, "正在渲染…");
  ASSERT_TRUE(render_finishes());
  ASSERT_EQ(app_->polls.drag.drag_renders.size(), 1u) << app_->transport_notice.value_or("");
  const fs::path rendered = app_->polls.drag.drag_renders[0].path;
  const std::string stem = fs::path(files_[0]).stem().string();
  // Effects add "_fx" to the stem, so a source named tone.wav would become tone_fx.wav. A render
  // that only cuts a region keeps the source's name.
  EXPECT_EQ(rendered.filename(), stem + "_fx.wav");
  // The second pass shows that sending a render does not use it up. Each drag is ended before the
  // next, which would otherwise be ignored.
  for (int drag = 1; drag <= 2; ++drag) {
    drag_waveform();
    ASSERT_EQ(source_.started.size(), static_cast<std::size_t>(drag)) << app_->transport_notice.value_or("");
    EXPECT_EQ(source_.started.back(), std::vector<std::string>{canonical(rendered.string())});
    end_drag();
  }
  // Hidden files are listed too, so a temporary file left behind would fail the check as well.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{stem + "_fx.wav"});
}

TEST_F(DragOutTest, TheWaveformWithoutRegionOrEffectsSendsTheFileAndWritesNothing) {
  app_->player.player_waveform = std::make_pair(files_[1], waveform::WaveformPeaks{});
  app_->player.transport.loaded_path = files_[1];
  drag_waveform();
  ASSERT_EQ(source_.started.size(), 1u);
  EXPECT_EQ(source_.started[0], std::vector<std::string>{canonical(files_[1])});
  // Holds both when the folder was never created and when it exists but is empty.
  EXPECT_FALSE(fs::exists(folder_) && !fs::is_empty(folder_));
}

TEST_F(DragOutTest, TheRenderOfNoRegionAndNoEffectsIsTheSourceAndABadRegionIsRefused) {
  auto plain = app_->backend->preview().spawn_waveform_drag_audio(files_[0], std::nullopt, std::nullopt, folder_.string());
  std::optional<Result<std::string>> answer;
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    // Receiving takes the answer out of the channel, so it is kept in a variable outside the loop
    // instead of being asked for again.
    if (auto got = plain.try_recv()) answer = std::move(*got);
    return answer.has_value();
  }));
  ASSERT_TRUE(*answer);
  // The path comes back exactly as it was passed in, neither resolved nor copied into the drag
  // folder.
  EXPECT_EQ(**answer, files_[0]);
  // The region's end is not a number. This is refused before any work is queued, so a single
  // try_recv without waiting must already find the error.
  auto bad = app_->backend->preview().spawn_waveform_drag_audio(files_[0], std::make_pair(0.0, std::nan("")),
                                                                std::nullopt, folder_.string());
  auto refused = bad.try_recv();
  ASSERT_TRUE(refused) << "answered at once";
  ASSERT_FALSE(*refused);
  EXPECT_TRUE(refused->error().starts_with("构造波形选区失败: ")) << refused->error();
}

TEST_F(DragOutTest, ItsOwnFilesDroppedBackAreDiscardedAndTheDragsEndIsLoggedOnceKnown) {
  drag_row(0);
  ASSERT_EQ(source_.started.size(), 1u);
  auto& area = app_->polls.native_drag;
  EXPECT_FALSE(native_drag::poll_drag_session(area, {})) << "still running";
  EXPECT_TRUE(native_drag::drag_session_running(area));
  // The window's own drop can come before the drag has heard that it finished.
  ::testing::internal::CaptureStderr();
  // The dropped set equals the dragged one, so the poll returns true and the window must not
  // import these files. The session leaves the area at once, although the drag has not reported
  // its end yet.
  EXPECT_TRUE(native_drag::poll_drag_session(area, {canonical(files_[0])}));
  EXPECT_FALSE(area.session);
  EXPECT_FALSE(native_drag::poll_drag_session(area, {}));
  source_.last->finish();
  // The first poll after the end writes the log line, and the second must add nothing. Logging any
  // earlier would have recorded the outcome as still running.
  EXPECT_FALSE(native_drag::poll_drag_session(area, {}));
  EXPECT_FALSE(native_drag::poll_drag_session(area, {}));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The outcome comes from HeldDrag, the two false values are fields it leaves at their defaults,
  // and discarded=true records the drop refused above.
  const std::string line = "[Quillmar][drag] ended files=1 outcome=dropped data_sent=false own_window=false discarded=true";
  const auto at = said.find(line);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find("[Quillmar][drag]", at + line.size()), std::string::npos) << "once, with its end: " << said;
  EXPECT_EQ(said.find("outcome=running"), std::string::npos) << said;
}

// The whole gesture on the drawn player panel, as the window's frame draws it and carries
// out its requests: a region selected on the waveform of the player's file, then the
// waveform dragged out from its lower third. The first drag starts the region's render, a
// drag once it is done sends it.
TEST_F(DragOutTest, OnTheDrawnPanelTheWaveformsDragSendsTheRenderOfTheRegionSelectedOnIt) {
  app_->theme.theme = theme::Theme::load_preset("morning-mist");
  app_->theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app_->theme.theme));
  play(*app_, 0);
  ASSERT_TRUE(frames_until_loaded());
  ASSERT_EQ(transport().loaded_path, files_[0]);
  // The file's peaks as its waveform (the picture itself is not what is tested here).
  waveform::WaveformPeaks peaks;
  peaks.peaks.assign(2, std::vector<float>(1024, 0.5f));
  peaks.duration = 1.0;
  peaks.sample_rate = 48000;
  app_->player.player_waveform = std::make_pair(files_[0], peaks);

  quillmar::testing::FrameHarness harness;
  // Repaint requests can be ignored because the test draws each frame itself.
  struct Repaints final : backend::RepaintHandle {
    void request_repaint() override {}
    void request_repaint_after(std::chrono::milliseconds) override {}
  } repaint;
  // One frame of the window: the panel's state is prepared, the panel is drawn with the scripted
  // mouse input, and only then are the queued player requests carried out and the render polled.
  // Requests of other kinds are dropped.
  auto draw = [&](const quillmar::testing::Script& script = {}) {
    auto frame = harness.draw<requests::RequestQueue>(
        [&](const int&, requests::RequestQueue& queue) {
          const style::StyleCtx ctx{app_->theme.style_registry, app_->theme.te_hits, style::Page::Main, false};
          const PlayerPanelState panel = prepare_player_panel_here(*app_, repaint);
          views::player::draw_player_panel({ctx, {}, &panel}, queue);
        },
        0, script);
    for (auto& request : frame.requests.take_all()) {
      if (auto* player = std::get_if<requests::PlayerRequest>(&request)) carry_out_player_request(*app_, std::move(*player));
    }
    poll_drag_render_result(*app_);
    return static_cast<quillmar::testing::Drawing>(frame);
  };
  // The waveform box: the panel's largest control (the box's own button covers it).
  const quillmar::testing::DrawnItem* largest = nullptr;
  // Must stay alive while largest is in use, because that pointer refers to an element of its
  // items.
  const auto shown = draw();
  const auto area = [](const quillmar::testing::Rect& r) { return (r.max.x - r.min.x) * (r.max.y - r.min.y); };
  for (const auto& item : shown.items) {
    if (largest == nullptr || area(item.rect) > area(largest->rect)) largest = &item;
  }
  ASSERT_NE(largest, nullptr);
  const quillmar::testing::Rect r = largest->rect;
  // Turns fractions of the box into screen positions, so the gestures do not depend on the panel's
  // size: (0, 0) is the top left corner and (1, 1) the bottom right.
  const auto at = [&](float x, float y) { return ImVec2(r.min.x + (r.max.x - r.min.x) * x, r.min.y + (r.max.y - r.min.y) * y); };

  // The selection: a drag across the upper part of the box.
  draw(quillmar::testing::Script().press(at(0.2f, 0.3f)).move_to(at(0.3f, 0.3f)).move_to(at(0.6f, 0.3f)).release(at(0.6f, 0.3f)));
  ASSERT_TRUE(transport().playback_region);
  const auto [start, end] = *transport().playback_region;
  // The limits are loose on purpose: the pointer went from 0.2 to 0.6 of the box, and the exact
  // ends depend on how the panel maps positions.
  EXPECT_GT(start, 0.1);
  EXPECT_LT(end, 0.7);
  ASSERT_LT(start, end);
  EXPECT_TRUE(source_.started.empty()) << "a selection is no drag-out";

  // The height decides what the gesture means: at 0.95 of the box it drags the sound out, while
  // the same movement at 0.3 selects a region. The 12 units of travel make the press a drag and
  // not a click.
  const auto drag_out = [&] {
    const ImVec2 from = at(0.5f, 0.95f), to(from.x + 12, from.y);
    draw(quillmar::testing::Script().press(from).move_to(to).release(to));
  };
  drag_out();
  // The frame polls the render: on a quick machine it has finished within that frame.
  EXPECT_THAT(app_->transport_notice, ::testing::AnyOf(::testing::Optional(std::string("正在渲染…")),
                                                       ::testing::Optional(std::string("渲染完成，请再次拖出"))));
  EXPECT_TRUE(source_.started.empty()) << "no drag before the render";
  ASSERT_TRUE(render_finishes());
  EXPECT_EQ(app_->transport_notice, "渲染完成，请再次拖出") << "the player's line no longer says it renders";
  drag_out();
  ASSERT_EQ(source_.started.size(), 1u) << app_->transport_notice.value_or("");
  ASSERT_EQ(source_.started[0].size(), 1u);
  const fs::path sent = source_.started[0][0];
  EXPECT_EQ(sent.parent_path(), fs::canonical(folder_));
  EXPECT_EQ(sent.filename(), fs::path(files_[0]).filename()) << "only the region changed";
  auto audio = audio_convert::decode_to_f32_interleaved(sent);
  ASSERT_TRUE(audio) << audio.error();
  // Samples are interleaved, so dividing by the channel count gives frames: 48000 stereo samples
  // are 24000 frames, or 0.5 s at 48000 Hz. Comparing this with end - start works because the
  // waveform's duration was set to 1.0, where a fraction of the file and a second are the same
  // number.
  const double seconds = static_cast<double>(audio->samples.size() / audio->channels) / audio->sample_rate;
  EXPECT_NEAR(seconds, end - start, 2.0 / audio->sample_rate) << "the region, not the file";
}

TEST(NativeDragDropAction, ComparesTheDroppedAndDraggedSets) {
  struct Case {
    const char* what;
    std::vector<std::string> dragged, dropped;
    bool finished;
    int action;
  };
  // Equal sets give 2 whether or not the drag has finished. Otherwise the answer is 0 while the
  // drag may still be running and 1 once it has finished. Two empty sets do not count as a match,
  // and "/x//a" equals "/x/a" although the strings differ.
  const Case cases[] = {
      {"the same files", {"/a", "/b"}, {"/b", "/a"}, false, 2},
      {"repeats count once", {"/a", "/b"}, {"/a", "/b", "/a"}, true, 2},
      {"a subset is someone's drop", {"/a", "/b"}, {"/a"}, false, 0},
      {"a subset after the end", {"/a", "/b"}, {"/a"}, true, 1},
      {"other files", {"/a"}, {"/c"}, true, 1},
      {"nothing dragged", {}, {}, false, 0},
      {"paths compare by components", {"/x//a"}, {"/x/a"}, false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(native_drag::returned_drop_action(c.dragged, c.dropped, c.finished), c.action) << c.what;
  }
}

TEST_F(DragOutTest, TheDragFolderSettingIsTheTransferCodesFolder) {
  const fs::path chosen = home_.home() / "chosen";
  set_daw_drag_directory_setting(*app_, chosen.string());
  // The setter has to reach the transfer code's own setting as well as the application's, or the
  // two would write to different folders. The reset must reach it too, so that the chosen folder
  // does not linger there.
  EXPECT_EQ(daw_commands::configured_daw_drag_directory(), chosen);
  reset_app_settings(*app_);
  EXPECT_EQ(daw_commands::configured_daw_drag_directory(), fs::path(sidebar_tree::default_daw_drag_directory()));
}

}  // namespace
}  // namespace quillmar::app
