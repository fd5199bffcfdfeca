// The backend drain with the real backend: playback positions under the seek guard, the
// end of play, the assets-changed signal with its refresh passes and sidebar snapshot,
// the folder watcher's counters and prompt, and a burst of events spread over frames.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "core/runtime/app_runtime.h"
#include "gui/app/backend_drain.h"
#include "gui/app/frame.h"
#include "gui/app/folder_watch_prompt.h"
#include "gui/app/plugin_editor_events.h"
#include "tests/gui/app/event_app_support.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace ev = app_runtime;

TEST(SeekGuardTest, APositionNearTheTargetOrLateEnoughEndsTheGuard) {
  const Instant seek_at{std::chrono::seconds(100)};
  struct Case {
    const char* what;
    double position;
    std::chrono::milliseconds after;
    bool accepted;
  };
  const Case cases[] = {
      {"a stale position right after the seek", 12.0, 50ms, false},
      {"a stale position just before the timeout", 12.0, 299ms, false},
      {"a stale position at the timeout", 12.0, 300ms, true},
      {"the target within 0.12 s", 30.1, 10ms, true},
      {"the target just outside 0.12 s", 30.13, 10ms, false},
  };
  for (const Case& c : cases) {
    PlayerTransportState t;
    t.playhead_anchor = PlayheadAnchor{30.0, seek_at};
    EXPECT_EQ(accept_playback_position(t, c.position, seek_at + c.after), c.accepted) << c.what;
    EXPECT_EQ(t.playhead_anchor.at.has_value(), !c.accepted) << c.what << ": an accepted position drops the guard";
  }
  PlayerTransportState unguarded;
  EXPECT_TRUE(accept_playback_position(unguarded, 3.0, seek_at));
}

TEST(EndOfPlayTest, TheFileOrTheRegionBoundsInEitherDirection) {
  struct Case {
    const char* what;
    double position;
    bool reverse;
    bool loop;
    std::optional<SecondsRange> region;
    bool ended;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"forwards before the end", 9.99, false, false, std::nullopt, false},
      {"forwards at the end", 10.0, false, false, std::nullopt, true},
      {"reverse at 0", 0.0, true, false, std::nullopt, true},
      {"reverse above 0", 0.5, true, false, std::nullopt, false},
      {"the region's end", 4.0, false, false, SecondsRange{2.0, 4.0}, true},
      {"the region's start in reverse", 2.0, true, false, SecondsRange{2.0, 4.0}, true},
      {"a looping region ends only with the file", 4.0, false, true, SecondsRange{2.0, 4.0}, false},
      {"a looping region at the file's end", 10.0, false, true, SecondsRange{2.0, 4.0}, true},
      {"an empty region falls back to the file", 4.0, false, false, SecondsRange{4.0, 4.0}, false},
      {"a region without a number falls back to the file", 10.0, false, false, SecondsRange{nan, 4.0}, true},
  };
  for (const Case& c : cases) {
    PlayerTransportState t;
    t.reverse_playback = c.reverse;
    t.loop_enabled = c.loop;
    t.playback_region = c.region;
    EXPECT_EQ(playback_end_reached(t, c.position, 10.0), c.ended) << c.what;
  }
}

class BackendDrainTest : public testing::EventAppTest {
 protected:
  json position(double seconds, std::string state = "playing", double duration = 10.0) {
    return json{{"requestId", 0}, {"state", std::move(state)}, {"position", seconds}, {"duration", duration}};
  }
  json watch(std::string kind, std::uint64_t pending, std::uint64_t affected = 0) {
    return json{{"path", "/Sounds"}, {"kind", std::move(kind)}, {"pending_count", pending}, {"affected", affected}};
  }
};

TEST_F(BackendDrainTest, PositionsMoveThePlayheadPastASeekAndAPausedEndStopsPlay) {
  auto& t = app_->player.transport;
  t.loaded_path = "/Sounds/door.wav";
  t.is_playing = true;
  t.playhead_anchor = PlayheadAnchor{8.0, now()};

  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(1.0));
  frame();
  EXPECT_EQ(t.playhead_seconds, 0.0) << "a stale position right after the seek is not shown";
  EXPECT_EQ(t.duration_seconds, 10.0);

  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(8.05));
  frame();
  EXPECT_DOUBLE_EQ(t.playhead_seconds, 8.05);
  EXPECT_FALSE(t.playhead_anchor.at);

  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(10.0, "paused"));
  frame();
  EXPECT_FALSE(t.is_playing) << "a paused report at the end is the end of play";
  EXPECT_TRUE(t.loaded_path) << "the file stays loaded";

  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(0.0, "stopped"));
  frame();
  EXPECT_FALSE(t.loaded_path);
}

// The frame that takes the positions draws them: a second frame for them would double a
// playing sound's frames.
TEST_F(BackendDrainTest, TheFrameThatTakesPositionsDrawsThemWithoutAskingForAnother) {
  app_->player.transport.loaded_path = "/Sounds/door.wav";
  app_->player.transport.is_playing = true;
  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(1.0));
  frame();
  EXPECT_DOUBLE_EQ(app_->player.transport.playhead_seconds, 1.0);
  EXPECT_EQ(frame_repaint_->immediate.load(), 0U);
  EXPECT_EQ(frame_repaint_->delayed.load(), 0U);
}

// A minimised window draws no frame, and the sound it plays goes on reporting: each
// wake-up takes the positions in without the toolkit (there is no toolkit context here),
// so they do not pile up and the end of play is seen.
TEST_F(BackendDrainTest, AHiddenWindowStillTakesInTheCoresEvents) {
  struct NoToolkit {
    ImGuiContext* kept = ImGui::GetCurrentContext();
    NoToolkit() { ImGui::SetCurrentContext(nullptr); }
    ~NoToolkit() { ImGui::SetCurrentContext(kept); }
  } no_toolkit;
  auto& t = app_->player.transport;
  t.loaded_path = "/Sounds/door.wav";
  t.is_playing = true;
  std::vector<std::pair<std::string, json>> positions;
  for (int i = 1; i <= 50; ++i) positions.emplace_back(std::string(ev::EVENT_PLAYBACK_POSITION), position(i * 0.1));
  emit_all(positions);
  std::vector<std::string_view> trace;
  FrameContext ctx = context();
  ctx.phase_trace = &trace;
  run_hidden_steps(*app_, ctx);
  EXPECT_EQ(trace, (std::vector<std::string_view>{"backend update drain", "preview load results", "player pictures"}));
  // On a busy machine the drain's time budget may leave some for the next wake-up.
  for (int wake = 0; app_->drain_carried_over && wake < 1000; ++wake) {
    FrameContext next = context();
    run_hidden_steps(*app_, next);
  }
  EXPECT_DOUBLE_EQ(t.playhead_seconds, 5.0);
  EXPECT_TRUE(t.is_playing);

  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(10.0, "paused"));
  FrameContext later = context();
  run_hidden_steps(*app_, later);
  EXPECT_FALSE(t.is_playing) << "the end of play is seen while hidden";
}

TEST_F(BackendDrainTest, AQuietFrameAsksForNoFrame) {
  frame();
  frame();
  EXPECT_EQ(frame_repaint_->immediate.load(), 0U);
  EXPECT_EQ(frame_repaint_->delayed.load(), 0U);
}

TEST_F(BackendDrainTest, AssetsChangedRunsOneReloadThreeRefreshPassesAndTheSidebarSnapshot) {
  emit_all({{std::string(ev::EVENT_ASSETS_CHANGED), json::object()}, {std::string(ev::EVENT_ARTWORK_CHANGED), json::object()}});
  FrameContext ctx = context();
  drain_updates(*app_, ctx);
  EXPECT_EQ(app_->library.pending_refresh_passes, 3U);
  EXPECT_TRUE(app_->list.page_loading) << "the list is read again once";
  EXPECT_EQ(frame_repaint_->last_delay_ms.load(), 100);

  // The passes wait for the running page, then run about 600 ms apart; the sidebar's
  // snapshot (800 ms after the request on the backend's clock) replaces its lists.
  ASSERT_TRUE(frames_until([&] {
    if (app_->jobs.page_rx) poll_list_pages(*app_, ctx);
    return app_->library.pending_refresh_passes == 0 && app_->sidebar.projects_loaded;
  }, 100ms));
  EXPECT_TRUE(app_->sidebar.directories.has_value());
  EXPECT_TRUE(app_->sidebar.folder_rows_dirty);
}

// A snapshot keeps the user's order of the folders and lays out every page's rows again.
TEST(SidebarSnapshotInstallTest, TheTreeKeepsTheUsersOrderAndThePagesAreLaidOutAgain) {
  QuillmarApp app;
  app.sidebar.directory_order[""] = {"Zeta", "Alpha"};
  app.sidebar.pages.project_rows_dirty = false;
  backend::SidebarSnapshotData snapshot;
  snapshot.directories = std::vector<db::AssetDirectoryDto>{{"Alpha", 2}, {"Zeta", 1}};
  apply_sidebar_snapshot(app, std::move(snapshot));
  ASSERT_EQ(app.sidebar.dir_nodes.size(), 2u);
  EXPECT_EQ(app.sidebar.dir_nodes[0].name, "Zeta");
  EXPECT_EQ(app.sidebar.dir_nodes[1].name, "Alpha");
  EXPECT_TRUE(app.sidebar.pages.project_rows_dirty);
  EXPECT_TRUE(app.sidebar.pages.dir_index_dirty);
}

TEST_F(BackendDrainTest, ASimilarityListIsLeftAloneWhenAssetsChange) {
  app_->road.similarity_scores = {{"/Sounds/door.wav", 0.9f}};
  emit(std::string(ev::EVENT_ASSETS_CHANGED), json::object());
  FrameContext ctx = context();
  drain_updates(*app_, ctx);
  EXPECT_EQ(app_->library.pending_refresh_passes, 3U);
  EXPECT_FALSE(app_->list.page_loading);
}

TEST_F(BackendDrainTest, TheFolderWatchPromptFollowsTheAcknowledgedCount) {
  auto& fw = app_->folder_watch;
  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("synced", 0));
  frame();
  EXPECT_EQ(fw.status_text, "文件夹变化同步完成");

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("pending", 5));
  frame();
  EXPECT_EQ(fw.sync_prompt, 5U) << "0 acknowledged < 5 pending";
  EXPECT_EQ(fw.status_text, "检测到 5 项文件夹变化，等待用户确认同步。");

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("pending", 3));
  frame();
  EXPECT_EQ(fw.sync_prompt, 3U) << "a shown prompt takes the new count";

  ignore_folder_watch_changes(*app_);
  EXPECT_FALSE(fw.sync_prompt);
  EXPECT_EQ(fw.acknowledged_pending_count, 3U);
  EXPECT_EQ(fw.status_text, "已忽略本次提示，3 项变化仍保留在待同步队列中。");

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("pending", 3));
  frame();
  EXPECT_FALSE(fw.sync_prompt) << "the answered count raises nothing";

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("pending", 4));
  frame();
  EXPECT_EQ(fw.sync_prompt, 4U) << "more changes raise it again";
}

TEST_F(BackendDrainTest, ASyncRunsRetriesAndEndsWithItsSummaryLine) {
  auto& fw = app_->folder_watch;
  fw.pending_count = 4;
  fw.sync_prompt = 4U;
  FrameContext ctx = context();
  sync_pending_folder_watch_changes(*app_, *frame_repaint_, now());
  sync_pending_folder_watch_changes(*app_, *frame_repaint_, now());
  EXPECT_TRUE(fw.syncing);
  EXPECT_FALSE(fw.sync_prompt);
  EXPECT_EQ(fw.acknowledged_pending_count, 4U);
  EXPECT_EQ(frame_repaint_->last_delay_ms.load(), 80);
  EXPECT_TRUE(std::holds_alternative<FolderWatchSyncing>(folder_watch_transport_status(*app_, now())));
  // The watcher of this test home has nothing queued: its answer and events come and go.
  ASSERT_TRUE(frames_until([&] { return !app_->folder_watch_sync_rx; }));
  frame();

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("syncing", 4, 4));
  frame();
  EXPECT_TRUE(fw.syncing);
  EXPECT_EQ(fw.batch_total, 4U);

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("retrying", 2, 4));
  frame();
  EXPECT_EQ(folder_watch_transport_status(*app_, now()), FolderWatchTransportStatus(FolderWatchRetryWaiting{2}));
  EXPECT_EQ(fw.status_text, "本轮同步未完成，仍有 2 项变化等待自动重试。");

  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("synced", 1, 4));
  frame();
  EXPECT_FALSE(fw.syncing);
  EXPECT_EQ(fw.sync_summary, (FolderWatchSyncSummary{4, 0, 0, 4}));
  EXPECT_EQ(fw.sync_prompt, 1U) << "a new batch asks at once";
  EXPECT_EQ(fw.status_text, "上一批变化已同步，另有 1 项新变化等待确认。");
  const auto finished = folder_watch_transport_status(*app_, now() + 12s);
  EXPECT_EQ(finished, FolderWatchTransportStatus(FolderWatchFinished{1, 4, 0, 0, 4}));
  EXPECT_EQ(folder_watch_transport_text(finished), "文件夹同步完成：共 4 项，导入 0，失败 0，跳过 4；仍有 1 项等待确认");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(folder_watch_transport_status(*app_, now() + 12001ms)));
  (void)ctx;
}

TEST_F(BackendDrainTest, NoPromptWhileAnImportIsOnScreenUntilItCloses) {
  app_->import.active = true;
  emit(std::string(ev::EVENT_FOLDER_WATCH_CHANGED), watch("pending", 2));
  frame();
  EXPECT_FALSE(app_->folder_watch.sync_prompt);
  dismiss_import_dialog(*app_);
  EXPECT_EQ(app_->folder_watch.sync_prompt, 2U);
}

TEST_F(BackendDrainTest, ABurstIsSpreadOverFramesWithinTheBudget) {
  std::vector<std::pair<std::string, json>> burst;
  for (int i = 0; i < 20000; ++i) {
    burst.emplace_back(std::string(ev::EVENT_IMPORT_PROGRESS),
                       json{{"phase", "processing"}, {"discovered", 20000}, {"processed", i}, {"source", "command"}});
  }
  emit_all(burst);
  FrameContext ctx = context();
  drain_updates(*app_, ctx, 1ms);
  ASSERT_TRUE(app_->drain_carried_over) << "20,000 import records do not fit in a millisecond";
  EXPECT_GE(frame_repaint_->immediate.load(), 1U) << "the rest is taken on the next frame, asked for at once";
  int frames = 1;
  while (app_->drain_carried_over && frames < 10000) {
    drain_updates(*app_, ctx, 1ms);
    ++frames;
  }
  EXPECT_FALSE(app_->drain_carried_over);
  EXPECT_GT(frames, 1);
  const auto last = live_backend().import().import_progress();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->processed, 19999U) << "every event was handled, in order";
}

backend::VstEditorUpdate editor_event(std::string action, std::string status, std::string plugin_id,
                                      std::optional<std::string> slot = std::nullopt) {
  backend::VstEditorUpdate u;
  u.action = std::move(action);
  u.status = std::move(status);
  u.plugin_id = std::move(plugin_id);
  u.plugin_name = "Verb";
  u.slot_id = std::move(slot);
  return u;
}

TEST(PluginEditorEventsTest, OpensClosesAndOperationsByPluginAndSlot) {
  QuillmarApp app;
  auto& p = app.plugin_editor;
  // An error without text for a catalogue open: the translated default in the notice.
  p.vst_editor_opening = VstEditorOpeningState{"verb", "Verb", std::nullopt, false, true};
  p.plugin_activity = true;
  apply_vst_editor_update(app, editor_event("open", "error", "other"));
  EXPECT_TRUE(p.vst_editor_opening) << "another plug-in's event leaves the open in place";
  apply_vst_editor_update(app, editor_event("open", "error", "verb"));
  EXPECT_FALSE(p.vst_editor_opening);
  EXPECT_FALSE(p.plugin_activity);
  EXPECT_EQ(p.plugin_notice, "打开 VST 插件失败：插件编辑器打开失败");

  // Nothing pending and no rack editor: an error changes nothing.
  p.plugin_notice.reset();
  apply_vst_editor_update(app, editor_event("open", "error", "verb"));
  EXPECT_FALSE(p.plugin_notice);

  // A rack slot's open with the vendor-preset hint, then its close.
  p.vst_editor_opening = VstEditorOpeningState{"verb", "Verb", "slot-2", true, true};
  p.rack_editor_plugin_id = "verb";
  p.rack_editor_slot_id = "slot-2";
  p.plugin_activity = true;
  apply_vst_editor_update(app, editor_event("open", "success", "verb", "slot-1"));
  EXPECT_TRUE(p.vst_editor_opening) << "another slot";
  apply_vst_editor_update(app, editor_event("open", "success", "verb", "slot-2"));
  EXPECT_FALSE(p.vst_editor_opening);
  EXPECT_EQ(p.rack_status_text, "在插件原生窗口中选择厂商预设");
  apply_vst_editor_update(app, editor_event("close", "success", "verb", "slot-2"));
  EXPECT_FALSE(p.rack_editor_slot_id);
  EXPECT_FALSE(p.plugin_activity);

  // Operations: running, a failure without error text, a render whose output is blank.
  apply_vst_editor_update(app, editor_event("preview", "running", "verb"));
  EXPECT_EQ(p.plugin_notice, "Verb：正在启动插件…") << "the sound waits for the plug-in's first block";
  EXPECT_EQ(app.status_message, "Verb：正在启动插件…") << "said where the user looks once the picker has closed";
  EXPECT_TRUE(p.plugin_activity);
  apply_vst_editor_update(app, editor_event("preview", "success", "verb"));
  EXPECT_EQ(app.status_message, "正在预览：Verb");
  apply_vst_editor_update(app, editor_event("render", "failed", "verb"));
  EXPECT_EQ(p.plugin_notice, "VST 操作失败：Verb");
  auto blank = editor_event("render", "success", "verb");
  blank.output_path = "   ";
  apply_vst_editor_update(app, blank);
  EXPECT_EQ(p.plugin_notice, "VST 渲染完成：   ");
  EXPECT_FALSE(app.player.transport.loaded_path) << "a blank output loads nothing";
}

// The core's refusals arrive in Chinese; the window says them in its language, an open's
// and an operation's alike.
TEST(PluginEditorEventsTest, TheCoresReasonReadsInTheInterfaceLanguage) {
  quillmar::testing::EnglishInterface english;
  QuillmarApp app;
  PluginEditorArea& p = app.plugin_editor;
  auto refused = editor_event("render", "error", "verb");
  refused.error = "请先在素材列表中选择一个音频文件";
  apply_vst_editor_update(app, refused);
  EXPECT_EQ(p.plugin_notice, "VST operation failed: Select an audio file in the sound list first");
  p.vst_editor_opening = VstEditorOpeningState{"verb", "Verb", std::nullopt, false, true};
  auto unopened = editor_event("open", "error", "verb");
  unopened.error = "无法打开 VST 编辑器命令通道";
  apply_vst_editor_update(app, unopened);
  EXPECT_EQ(p.plugin_notice, "Could not open the VST plug-in: Could not open the VST editor's command channel");
}

TEST_F(BackendDrainTest, EditorEventsArriveThroughTheDrain) {
  app_->plugin_editor.vst_editor_opening = VstEditorOpeningState{"verb", "Verb", std::nullopt, false, true};
  emit(std::string(ev::EVENT_VST_EDITOR_EVENT),
       json{{"action", "open"}, {"status", "success"}, {"pluginId", "verb"}, {"pluginName", "Verb"}});
  frame();
  EXPECT_FALSE(app_->plugin_editor.vst_editor_opening);
  EXPECT_EQ(app_->plugin_editor.plugin_notice, "已打开：Verb");
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

// A plug-in window's preview says so on the player's line while its sound plays; once that
// sound has been heard and stops or pauses, the line no longer says it. Reports from before
// the preview began (a stop of the sound before) end nothing.
TEST_F(BackendDrainTest, APreviewsNoticeLastsWhileItsSoundPlays) {
  apply_vst_editor_update(*app_, editor_event("preview", "running", "verb"));
  apply_vst_editor_update(*app_, editor_event("preview", "success", "verb"));
  ASSERT_EQ(app_->status_message, "正在预览：Verb");
  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(0.0, "stopped"));
  frame();
  EXPECT_EQ(app_->status_message, "正在预览：Verb") << "not heard yet: a report of the sound before";
  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(0.5));
  frame();
  EXPECT_EQ(app_->status_message, "正在预览：Verb");
  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(10.0, "paused"));
  frame();
  EXPECT_FALSE(app_->status_message) << "the preview's sound has ended";
  EXPECT_FALSE(app_->plugin_editor.preview_notice);

  // A newer text on the line is not the preview's to clear.
  apply_vst_editor_update(*app_, editor_event("preview", "success", "verb"));
  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(0.5));
  frame();
  app_->status_message = "同步输出设备失败: x";
  emit(std::string(ev::EVENT_PLAYBACK_POSITION), position(0.0, "stopped"));
  frame();
  EXPECT_EQ(app_->status_message, "同步输出设备失败: x");
}

}  // namespace
}  // namespace quillmar::app
