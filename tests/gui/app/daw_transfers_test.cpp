// The window's transfer commands on the application state: which files a transfer sends,
// the request it builds, a cancelled job's retry and report, copying the report, retrying
// without a backend; the send strip's target choice, export settings and session probe;
// and the Resolve progress slot of an install. The jobs run on a real backend whose
// routes, installers and detectors are fakes.
#include "gui/app/daw_transfers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gui/app/background_job_polls.h"
#include "gui/app/drag_renders.h"
#include "gui/app/transfer_outcomes.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

db::AssetRowDto row(std::string path) {
  db::AssetRowDto r;
  r.path = std::move(path);
  return r;
}

// A latch a fake waits on until the test opens it.
class Gate {
 public:
  // The predicate covers wakeups without a cause and a gate opened before the wait began: in that
  // case the call returns at once. Nothing closes a gate again, so later waits pass as well.
  void wait() {
    std::unique_lock lock(mutex_);
    opened_cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    {
      // The flag changes under the mutex. Otherwise a waiter could read it as false, miss the
      // notification and sleep on.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    // Called after the lock is released, so a woken thread does not run straight into a mutex that
    // is still held.
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool open_ = false;
};

// The cases go down the order of precedence: several selected files, the loaded downmix, the
// loaded file, the preview of the focused asset, the focused row, nothing. Each runs on a fresh
// application, so no state carries over.
TEST(DawTransferPaths, TheFilesATransferSends) {
  struct Case {
    const char* what;
    std::function<void(QuillmarApp&)> set_up;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"several selected: list order, then those off the list sorted",
       [](QuillmarApp& a) {
         a.list.rows = {row("/a"), row("/b"), row("/c")};
         // "/a" and "/c" come out in row order whatever order they were selected in; "/yy" and
         // "/zz" have no row and follow sorted. The loaded "/b" is left out, because a selection
         // of several files outranks the player.
         a.list.selected_paths = {"/c", "/zz", "/a", "/yy"};
         a.player.transport.loaded_path = "/b";
       },
       {"/a", "/c", "/yy", "/zz"}},
      {"the downmix render in the player",
       [](QuillmarApp& a) {
         a.list.rows = {row("/a")};
         a.list.selected_index = 0;
         // The render counts because its output path is the one loaded in the player. The rendered
         // file is sent, not its source "/a".
         a.player.previews.active_downmix = {"/a", "/tmp/a-mono.wav", DOWNMIX_MONO, {}};
         a.player.transport.loaded_path = "/tmp/a-mono.wav";
       },
       {"/tmp/a-mono.wav"}},
      {"the player's file",
       [](QuillmarApp& a) {
         a.list.rows = {row("/a")};
         a.list.selected_index = 0;
         // This path is not in the list at all and still goes before the focused row "/a".
         a.player.transport.loaded_path = "/p.wav";
       },
       {"/p.wav"}},
      {"the conversion preview of the focused asset",
       [](QuillmarApp& a) {
         a.list.rows = {row("/a"), row("/b")};
         a.list.selected_index = 1;
         // The first member is the asset the preview was made from. It matches the focused row 1,
         // and nothing is loaded in the player, so the converted file goes out in place of "/b".
         a.player.previews.dual_mono_preview = {"/b", "/tmp/b-dual.wav", true, {}};
       },
       {"/tmp/b-dual.wav"}},
      {"a preview of another asset: the focused row",
       [](QuillmarApp& a) {
         a.list.rows = {row("/a"), row("/b")};
         a.list.selected_index = 0;
         // The same preview with row 0 focused: its source "/b" is not the focused "/a", so
         // sending it would transfer the wrong sound.
         a.player.previews.dual_mono_preview = {"/b", "/tmp/b-dual.wav", true, {}};
       },
       {"/a"}},
      {"nothing", [](QuillmarApp&) {}, {}},
  };
  for (const Case& c : cases) {
    QuillmarApp app;
    c.set_up(app);
    EXPECT_EQ(daw_transfer_paths(app), c.paths) << c.what;
  }
}

TEST(DawTransferRequest, TheRegionTrackStretchAndExportSettings) {
  QuillmarApp app;
  auto& t = app.player.transport;
  t.loaded_path = "/a.wav";
  // The region belongs to the loaded "/a.wav". It goes into a request only when that file is the
  // single path: "/b.wav" alone gets none, and neither does "/a.wav" together with "/b.wav".
  t.playback_region = SecondsRange{1.5, 2.5};
  t.selected_channels = {0, 3};
  // 0.5 is exact in binary, so the float can be compared with the request's double without a
  // tolerance.
  t.playback_speed = 0.5f;
  t.reverse_playback = true;
  // One track number is set for every case, but only the Premiere and Resolve requests carry it;
  // the Audition and Reaper requests leave the field empty.
  app.polls.transfers.track_number = 4;
  app.polls.transfers.export_settings["premiere"] = {48000, std::nullopt, std::nullopt};

  struct Case {
    const char* daw;
    std::vector<std::string> paths;
    bool region;
    std::optional<std::uint64_t> track;
  };
  const Case cases[] = {
      {"premiere", {"/a.wav"}, true, 4},
      {"resolve", {"/b.wav"}, false, 4},
      {"audition", {"/a.wav", "/b.wav"}, false, std::nullopt},
      {"reaper", {"/a.wav"}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    // The request takes its target from the settings, not from an argument, so each case selects
    // its own first.
    app.settings.selected_daw.id = c.daw;
    auto request = build_daw_import_request(app, c.paths);
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->daw, c.daw);
    EXPECT_EQ(request->paths, c.paths);
    EXPECT_EQ(request->region.has_value(), c.region) << c.daw;
    EXPECT_EQ(request->resolve_track_index, c.track) << c.daw;
    EXPECT_EQ(request->channel_indices, (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ(request->playback_rate, 0.5);
    EXPECT_TRUE(request->reverse);
    // The test sets neither fades nor a stretch algorithm, so these are the values a request gets
    // from untouched settings.
    EXPECT_EQ(request->fade_curve, "linear");
    EXPECT_EQ(request->fade_in_ms, 3.0);
    EXPECT_EQ(request->stretch_algorithm, "pitch-preserving");
    // Only "premiere" has an entry in export_settings; the other targets get no settings instead
    // of an empty set.
    EXPECT_EQ(request->export_settings.has_value(), std::string(c.daw) == "premiere") << c.daw;
    EXPECT_FALSE(request->fast_fx);
  }
  EXPECT_EQ(build_daw_import_request(app, {"/a.wav"})->region, (std::pair<double, double>{1.5, 2.5}));

  // An unknown algorithm refuses the whole request, with its name in the message, and is not
  // replaced by the default.
  app.settings.settings.playback_stretch_algorithm = "granular";
  const auto refused = build_daw_import_request(app, {"/a.wav"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "DAW 导入失败：不支持的拉伸算法：granular");
}

TEST(DawTransferCommands, WithoutABackendNothingIsSentAndTheRetryStays) {
  QuillmarApp app;
  // The files are looked at before the backend. With neither present the user is told to choose a
  // file, and only the second call, with a file loaded, reports the backend.
  start_daw_import(app);
  EXPECT_EQ(app.status_message, "请先选择或播放一个音频文件");
  app.player.transport.loaded_path = "/a.wav";
  start_daw_import(app);
  EXPECT_EQ(app.status_message, "DAW 导入后端不可用");

  retry_failed_daw_import(app);
  EXPECT_EQ(app.status_message, "没有可重试的 DAW 导入失败项");
  // The retry must put its request back, or never take it, when it cannot be sent. With a backend
  // the request is gone as soon as the retry starts.
  app.polls.transfers.retry_request = DawImportRequest{.daw = "reaper", .paths = {"/b.wav"}};
  retry_failed_daw_import(app);
  EXPECT_EQ(app.status_message, "DAW 导入后端不可用");
  ASSERT_TRUE(app.polls.transfers.retry_request) << "kept for a later attempt";
  EXPECT_EQ(app.polls.transfers.retry_request->paths, std::vector<std::string>{"/b.wav"});

  std::vector<std::string> copied;
  app.toolbar.clipboard_writer = [&](const std::string& text) { copied.push_back(text); };
  copy_daw_import_failure_report(app);
  EXPECT_EQ(app.status_message, "没有可复制的 DAW 导入失败报告");
  app.polls.transfers.failure_report = "DAW 导入失败报告\n…";
  copy_daw_import_failure_report(app);
  EXPECT_EQ(app.status_message, "已复制 DAW 导入失败报告");
  EXPECT_EQ(copied, std::vector<std::string>{"DAW 导入失败报告\n…"});
  EXPECT_TRUE(app.polls.transfers.failure_report) << "the report stays";

  // Every target is greyed without the routes: choosing one only says why.
  choose_daw_target(app, "logic", "Logic Pro");
  // A refused choice leaves the selection alone: "reaper" is what a new application starts with.
  EXPECT_EQ(app.settings.selected_daw.id, "reaper");
  EXPECT_EQ(app.status_message, "✕ DAW 传输尚未就绪");
}

TEST(DawExportSettingsStore, AnEditThatChangesNothingRemovesTheEntry) {
  QuillmarApp app;
  // The settings are stored under the selected target, which is "reaper" here, and the change
  // marks its key among the dirty ones.
  store_daw_export_settings(app, {48000, std::nullopt, std::nullopt});
  EXPECT_EQ(app.polls.transfers.export_settings.at("reaper").sample_rate, 48000u);
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.contains("daw-export-settings"));
  // This entry has no transfer path, so the directory comes from the general setting, or from the
  // sidebar's default when that setting is blank after trimming.
  EXPECT_EQ(current_daw_drag_output_directory(app), text::trimmed(app.settings.settings.daw_drag_directory).empty()
                                                        ? sidebar_tree::default_daw_drag_directory()
                                                        : text::trimmed(app.settings.settings.daw_drag_directory));
  store_daw_export_settings(app, {std::nullopt, std::nullopt, " /Sessions/Audio "});
  EXPECT_EQ(current_daw_drag_output_directory(app), "/Sessions/Audio") << "the target's transfer path first";
  // A sample rate of 0 and a path of blanks count as unset. With the bit depth unset as well
  // nothing is left to change, so the whole entry goes.
  store_daw_export_settings(app, {0, std::nullopt, "  "});
  EXPECT_FALSE(app.polls.transfers.export_settings.contains("reaper")) << "a no-op is not kept";

  app.polls.transfers.export_settings["premiere"] = {96000, 24, "/P"};
  const std::string stored = daw_export_settings_json(app.polls.transfers.export_settings);
  // The comparison is on the exact text, so the names and the order of the keys are part of what
  // is checked.
  EXPECT_EQ(stored, R"({"premiere":{"sampleRate":96000,"bitDepth":24,"transferPath":"/P"}})");
  const auto read = daw_export_settings_from_text(
      R"({"premiere":{"sampleRate":96000,"bitDepth":24,"transferPath":"/P"},"logic":"nonsense","reaper":{}})");
  ASSERT_EQ(read.size(), 1u) << "an entry that does not read and one that changes nothing are left out";
  EXPECT_EQ(read.at("premiere"), (daw_export::DawExportSettingsDto{96000, 24, "/P"}));
  bool damaged = false;
  EXPECT_TRUE(daw_export_settings_from_text("[1,2]", &damaged).empty());
  EXPECT_TRUE(damaged);
  (void)daw_export_settings_from_text(R"({"reaper":{}})", &damaged);
  // The flag is still true from the call before, so this passes only if the reader writes false
  // itself on text it can read.
  EXPECT_FALSE(damaged) << "an entry that changes nothing is not damage";
  install_daw_export_settings(app, R"({"logic":"nonsense"})");
  // The raw text is held as it came, so an entry that cannot be read is not lost when the settings
  // are installed.
  EXPECT_EQ(app.polls.transfers.export_settings_unreadable, R"({"logic":"nonsense"})") << "kept aside";
  EXPECT_TRUE(daw_export_settings_from_text(std::nullopt).empty());
}

// The backend's own route table: every target has its route and is offered.
class DawTargetsOfTheRealRoutesTest : public testing::EventAppTest {};

TEST_F(DawTargetsOfTheRealRoutesTest, EveryTargetIsOffered) {
  const DawSendView view = daw_send_view(*app_);
  const auto rows = daw_target_rows();
  // The view's flags have no ids of their own: unavailable[i] belongs to the target at the same
  // index of daw_target_rows().
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_FALSE(view.unavailable[i]) << rows[i].id << " is offered";
  choose_daw_target(*app_, "premiere", "Premiere Pro");
  EXPECT_EQ(app_->settings.selected_daw.id, "premiere");
}

// The routes, installers and detectors of the backend are fakes; every target is ready.
class DawTransferAppTest : public testing::EventAppTest {
 protected:
  // The fakes must be in the options before build_app, which hands them to the backend. They
  // capture this fixture, so its gates and counters have to outlive the jobs that use them.
  void SetUp() override {
    auto options = default_options();
    backend::DawRouteTable routes;
    for (const auto& target : daw_target_rows()) {
      routes.push_back({std::string(target.id), std::string(target.label),
                        [this](backend::DawRouteContext& context) { return route(context); }, true});
    }
    options.daw_routes = std::move(routes);
    backend::DawIntegrations integrations = backend::default_daw_integrations();
    // No host program counts as having its integration, which is why choosing Premiere leads to an
    // offer to install it.
    integrations.nle_installed = [](std::string_view) { return Result<bool>(false); };
    integrations.install_resolve = [this](const app_runtime::AppHandle&) {
      // Holds the install open until the test has sent its progress and looked at it.
      install_gate_.wait();
      return Result<nlohmann::json>(nlohmann::json{{"ok", true}, {"message", "Resolve 集成已安装"}});
    };
    options.daw_integrations = std::move(integrations);
    backend::DawDetectors detectors;
    detectors.premiere = [this]() -> Result<nlohmann::json> {
      // Counted before the wait, so a question shows in the count even while its answer is held
      // back.
      detector_calls_.fetch_add(1);
      detector_gate_.wait();
      // The blanks around the directory and the count of two tracks are there for the probe test,
      // which expects the path trimmed and track 5 brought down to 2.
      return nlohmann::json{{"companion_connected", true}, {"audio_dir", " /p/Audio "}, {"audio_track_count", 2}};
    };
    options.daw_detectors = std::move(detectors);
    build_app(std::move(options));
    // An empty optional means there is no reason to grey the target, so all of them can be chosen.
    app_->polls.transfers.route_unavailable = [](std::string_view) { return std::optional<std::string>(); };
  }
  // The gates open before the base class tears down. A test that stopped early may leave a job
  // waiting in a fake, and that job could never end while its gate is shut.
  void TearDown() override {
    route_gate_.open();
    install_gate_.open();
    detector_gate_.open();
    EventAppTest::TearDown();
  }

  // Runs on a job's thread. It notes the paths and reads hold_route_ under the lock, then lets the
  // lock go before waiting, so the test can still take the mutex. The answer is read last, after
  // the gate.
  Result<backend::DawImportOutcome> route(backend::DawRouteContext& context) {
    bool hold = false;
    {
      std::lock_guard lock(mutex_);
      sent_.push_back(context.requested_paths);
      hold = hold_route_;
    }
    if (hold) route_gate_.wait();
    std::lock_guard lock(mutex_);
    return answer_;
  }

  // Polls the transfer until its answer is taken.
  void until_answered() {
    // Each try polls with a fresh context. The poll empties the receiver when it takes the answer,
    // so an empty receiver is the sign that the outcome has been applied.
    ASSERT_TRUE(quillmar::testing::wait_until([&] {
      FrameContext ctx = context();
      poll_daw_import_outcome(*app_, ctx);
      return !app_->polls.transfers.daw_import_rx;
    }));
  }

  std::mutex mutex_;
  std::vector<std::vector<std::string>> sent_;
  backend::DawImportOutcome answer_{};
  bool hold_route_ = false;
  Gate route_gate_;
  Gate install_gate_;
  Gate detector_gate_;
  // Atomic because the detector counts on a job's thread while the test reads without taking the
  // mutex.
  std::atomic<int> detector_calls_{0};
};

TEST_F(DawTransferAppTest, ACancelledJobKeepsTheFailedAndTheUnprocessedFilesForTheRetry) {
  auto& a = *app_;
  a.list.rows = {row("/lib/a.wav"), row("/lib/b.wav"), row("/lib/c.wav"), row("/lib/d.wav")};
  a.list.selected_paths = {"/lib/a.wav", "/lib/b.wav", "/lib/c.wav", "/lib/d.wav"};
  a.player.transport.playback_speed = 2.0f;
  // One file imported and one failed out of four sent. "/lib/b.wav" is named as the failure, so
  // the two files after it were never reached and have to be worked out from the request.
  answer_ = {.daw = "reaper", .message = "Reaper 导入完成：成功 1，失败 1（已取消）",
             .failures = {{"/lib/b.wav", "坏的文件头"}}, .imported = 1, .failed = 1, .cancelled = true};
  start_daw_import(a);
  EXPECT_EQ(a.status_message, "正在导入到 Reaper…");
  ASSERT_TRUE(a.polls.transfers.daw_import_rx);
  until_answered();

  // A reference, so the checks after the retry read the new state and not a copy of this one.
  const auto& t = a.polls.transfers;
  testing::expect_player_line(a, "■ Reaper 导入完成：成功 1，失败 1（已取消）");
  ASSERT_TRUE(t.retry_request);
  EXPECT_EQ(t.retry_request->paths, (std::vector<std::string>{"/lib/b.wav", "/lib/c.wav", "/lib/d.wav"}));
  EXPECT_EQ(t.retry_request->playback_rate, 2.0) << "the rest of the request is kept";
  // The header repeats the outcome's counts, so it says one failure although three files are
  // listed. The two that were never reached carry a reason of their own.
  EXPECT_EQ(t.failure_report,
            "DAW 导入失败报告\n目标：Reaper\n成功：1\n失败：1\n已取消：是\n"
            "\n/lib/b.wav\n  坏的文件头"
            "\n/lib/c.wav\n  导入取消，尚未处理"
            "\n/lib/d.wav\n  导入取消，尚未处理");

  std::string copied;
  a.toolbar.clipboard_writer = [&](const std::string& text) { copied = text; };
  copy_daw_import_failure_report(a);
  EXPECT_EQ(copied, *t.failure_report);

  // Set before the retry starts, because the route may run and read it at once on its own thread.
  answer_ = {.daw = "reaper", .message = "Reaper 导入完成：成功 3，失败 0", .imported = 3};
  retry_failed_daw_import(a);
  // The retry takes the request and the old report when it starts, not when its answer comes, so
  // neither can be used a second time while the job runs.
  EXPECT_FALSE(t.retry_request);
  EXPECT_FALSE(t.failure_report);
  until_answered();
  testing::expect_player_line(a, "✓ Reaper 导入完成：成功 3，失败 0");
  std::lock_guard lock(mutex_);
  ASSERT_EQ(sent_.size(), 2u);
  // What the route itself received the second time: the three files left over, without the
  // imported "/lib/a.wav".
  EXPECT_EQ(sent_[1], (std::vector<std::string>{"/lib/b.wav", "/lib/c.wav", "/lib/d.wav"}));
}

TEST_F(DawTransferAppTest, ACancelAsksTheRunningJobToStopAndASecondStartOnlySaysItRuns) {
  auto& a = *app_;
  a.list.rows = {row("/lib/a.wav")};
  a.list.selected_index = 0;
  cancel_daw_import(a);
  EXPECT_FALSE(a.status_message) << "nothing runs: nothing to cancel";
  answer_ = {.daw = "reaper", .message = "done", .imported = 1};
  {
    std::lock_guard lock(mutex_);
    // Has to be set before the start. The route reads it once on entry and would otherwise answer
    // before the cancel.
    hold_route_ = true;
  }
  start_daw_import(a);
  ASSERT_TRUE(a.polls.transfers.daw_import_rx);
  // Cleared so that the message below can only come from the second start.
  a.status_message.reset();
  start_daw_import(a);
  EXPECT_EQ(a.status_message, "正在导入到 Reaper…") << "one transfer at a time";
  cancel_daw_import(a);
  EXPECT_EQ(a.status_message, "正在取消导入，当前文件处理完成后会停止...");
  // A cancel only raises the backend's flag. The receiver stays, because the job still reports
  // what it did up to the stop.
  EXPECT_TRUE(a.backend->daw_transfer_cancel()->load());
  EXPECT_TRUE(a.polls.transfers.daw_import_rx) << "the answer still comes";
  route_gate_.open();
  until_answered();
  // The fake route does not look at the flag and returns an outcome not marked as cancelled, so
  // the line carries "✓". The mark follows the outcome, not the fact that a cancel was asked for.
  testing::expect_player_line(a, "✓ done");
}

TEST_F(DawTransferAppTest, AChosenTargetIsRememberedAndAnIntegrationIsCheckedThenOffered) {
  auto& a = *app_;
  // An answer left over from Reaper. Kept after the change, it would show that session's directory
  // and tracks under Premiere.
  a.polls.transfers.probe.answer = DawDetection{"/old", true, true, 3, ""};
  a.polls.transfers.probe.target_id = "reaper";
  choose_daw_target(a, "premiere", "Premiere");
  EXPECT_EQ(a.settings.selected_daw, (DawTarget{"premiere", "Premiere"}));
  EXPECT_TRUE(a.ui_state.dirty_ui_keys.contains("selected-daw"));
  EXPECT_FALSE(a.polls.transfers.probe.answer) << "the probe starts over";
  ASSERT_TRUE(a.polls.transfers.integration_check_rx);
  EXPECT_EQ(a.polls.transfers.integration_check_target, "premiere");
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    FrameContext ctx = context();
    poll_daw_integration_check(a, ctx);
    return !a.polls.transfers.integration_check_rx;
  }));
  // The check runs as a job, so the confirmation appears only once a poll has taken its negative
  // answer, not when the target is chosen.
  ASSERT_TRUE(a.modals.confirmation) << "not installed: the install is offered";
  EXPECT_EQ(a.modals.confirmation->confirm_label, "安装集成");

  choose_daw_target(a, "protools", "Pro Tools");
  // A target without an integration must also leave no check behind under the previous target's
  // name.
  EXPECT_FALSE(a.polls.transfers.integration_check_rx) << "no integration to check";
  EXPECT_FALSE(a.polls.transfers.integration_check_target);
  start_daw_integration_install(a, "protools");
  EXPECT_FALSE(a.polls.transfers.integration_install_rx) << "Pro Tools has nothing to install";
}

TEST_F(DawTransferAppTest, TheProbeAsksEveryTwoSecondsAndClampsTheTrack) {
  auto& a = *app_;
  auto& t = a.polls.transfers;
  a.settings.selected_daw = DawTarget{"reaper", "Reaper"};
  FrameContext first = context();
  run_daw_session_probe(a, first);
  EXPECT_FALSE(t.probe.rx) << "Reaper is asked only while the popup is open";

  a.settings.selected_daw = DawTarget{"premiere", "Premiere"};
  // Out of range on purpose: the detector will report two tracks.
  t.track_number = 5;
  FrameContext asked = context();
  run_daw_session_probe(a, asked);
  ASSERT_TRUE(t.probe.rx);
  // While the answer is awaited the frame asks for a repaint in 100 ms; once it has been taken the
  // delay grows to 600 ms.
  EXPECT_EQ(frame_repaint_->last_delay_ms.load(), 100) << "waiting: asked again soon";
  detector_gate_.open();
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    FrameContext ctx = context();
    run_daw_session_probe(a, ctx);
    return !t.probe.rx;
  }));
  EXPECT_EQ(frame_repaint_->last_delay_ms.load(), 600);
  ASSERT_TRUE(t.probe.answer);
  EXPECT_EQ(t.probe.answer->project_dir, "/p/Audio");
  EXPECT_TRUE(t.probe.answer->connected);
  EXPECT_EQ(t.track_number, 2u) << "held to the two tracks the timeline has";
  EXPECT_EQ(daw_send_view(a).tracks, (std::vector<std::uint64_t>{1, 2}));

  // The detector now answers at once: whether a frame asked is read from the question's
  // time and the detector's count, never from the answer still being awaited.
  const auto first_asked = t.probe.asked_at;
  // The test's own clock makes the limit exact: 1999 ms after the question nothing is sent, and
  // one more millisecond makes 2000, which is already enough.
  clock_->advance(std::chrono::milliseconds(1999));
  FrameContext early = context();
  run_daw_session_probe(a, early);
  EXPECT_EQ(t.probe.asked_at, first_asked) << "not within 2 s of the last question";
  EXPECT_FALSE(t.probe.rx);
  clock_->advance(std::chrono::milliseconds(1));
  FrameContext due = context();
  run_daw_session_probe(a, due);
  EXPECT_EQ(t.probe.asked_at, std::optional(now())) << "asked again 2 s after";
  // The question runs as a job, so the count may lag behind the frame that asked and has to be
  // waited for.
  EXPECT_TRUE(quillmar::testing::wait_until([&] { return detector_calls_.load() == 2; }))
      << "the question reached the detector";
  // Exactly two: the first question and the one at 2000 ms. The early frame added none.
  EXPECT_EQ(detector_calls_.load(), 2);
}

TEST_F(DawTransferAppTest, TheResolveProgressLabelsTheInstallUntilItsAnswer) {
  auto& a = *app_;
  a.settings.selected_daw = DawTarget{"resolve", "Resolve"};
  // The fake install waits at its gate, so this job is sure to be running still when the second
  // one is asked for and refused.
  start_daw_integration_install(a, "resolve");
  EXPECT_EQ(a.status_message, "正在安装 Resolve 集成…");
  ASSERT_TRUE(a.polls.transfers.integration_install_rx);
  start_daw_integration_install(a, "resolve");
  EXPECT_EQ(a.status_message, "已有 DAW 集成安装任务正在执行");

  emit("quillmar-resolve-runtime-progress",
       {{"phase", "download"}, {"downloaded", 1024}, {"total", 4096}, {"percent", 25}, {"message", ""}});
  // The event alone does not reach the view; a frame runs before the progress is read.
  frame();
  const DawSendView during = daw_send_view(a);
  ASSERT_TRUE(during.install_progress);
  EXPECT_EQ(during.install_progress->phase, "download");
  EXPECT_EQ(during.install_progress->percent, 25u);

  // Opened only after the progress was checked, because the answer clears the slot the view reads
  // it from.
  install_gate_.open();
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    FrameContext ctx = context();
    poll_daw_integration_install(a, ctx);
    return !a.polls.transfers.integration_install_rx;
  }));
  // The text is the message of the installer's own JSON answer with the success mark put before
  // it.
  EXPECT_EQ(a.status_message, "✓ Resolve 集成已安装");
  EXPECT_FALSE(a.backend->resolve_runtime_progress()) << "the install's answer empties the slot";
  EXPECT_FALSE(daw_send_view(a).install_progress);
}

}  // namespace
}  // namespace quillmar::app
