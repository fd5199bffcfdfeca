// One frame of the main window: its phases in their order, the repaints its end asks for
// (none when nothing runs), and the five panels where the layout puts them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gui/app/app_state.h"
#include "core/query/asset_list_pages.h"
#include "gui/app/frame.h"
#include "gui/app/frame_steps.h"
#include "gui/app/panel_layout.h"
#include "gui/app/window_shell.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/support/query_fixture.h"
#include "tests/support/test_env.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// A job still running: its worker's end stays open for the test's life.
template <typename T>
backend::Rx<T> running_job() {
  static std::vector<backend::Tx<T>> workers;
  auto [tx, rx] = backend::unbounded<T>();
  workers.push_back(std::move(tx));
  return std::move(rx);
}
backend::Rx<backend::DbSwitchMsg> running_switch() { return running_job<backend::DbSwitchMsg>(); }

struct FrameRepaints final : backend::RepaintHandle {
  void request_repaint() override { asked.push_back(0ms); }
  void request_repaint_after(std::chrono::milliseconds delay) override { asked.push_back(delay); }
  std::vector<std::chrono::milliseconds> asked;
};

std::unique_ptr<app::QuillmarApp> idle_app() {
  auto app = std::make_unique<app::QuillmarApp>();
  app->theme.theme = theme::Theme::load_preset("morning-mist");
  app->theme.style_registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app->theme.theme));
  return app;
}

struct FrameFixture : ::testing::Test {
  // The first frame applies the theme again, which reads the user's style overrides.
  ScopedHome home;
  FrameHarness harness{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
  FrameRepaints repaint;
  std::vector<std::string_view> trace;
  struct Nothing {};

  Drawing frame(app::QuillmarApp& app, const Script& script = {}) {
    return harness.draw<Nothing>(
        [&](const Nothing&, Nothing&) {
          trace.clear();
          repaint.asked.clear();
          app::FrameContext context{repaint, std::chrono::steady_clock::now()};
          context.phase_trace = &trace;
          app::run_frame(app, context);
        },
        Nothing{}, script);
  }
};

TEST_F(FrameFixture, PhasesRunOnceEachInTheirOrder) {
  auto app = idle_app();
  frame(*app);
  const std::vector<std::string_view> expected = {
      "frame set-up", "start-up theme", "theme clock", "backend update drain", "refresh on focus",
      "online ticks", "accessibility prompt", "window handle and drops", "frame time start",
      "preview load results", "background results", "import and integration",
      "library switch, actions and pages", "caches, reads and flush", "automation hooks", "keyboard dispatch",
      "layout, windows and overlays"};
  EXPECT_EQ(trace, expected);
}

TEST_F(FrameFixture, AnIdleWindowAsksForNoFrame) {
  auto app = idle_app();
  frame(*app);
  EXPECT_TRUE(repaint.asked.empty());
}

TEST_F(FrameFixture, RunningWorkRenewsItsRepaintEveryFrame) {
  struct Case {
    const char* name;
    void (*set)(app::QuillmarApp&);
    std::vector<std::chrono::milliseconds> asked;
  };
  const Case cases[] = {
      {"a sound playing",
       [](app::QuillmarApp& a) {
         a.player.transport.loaded_path = "/s/a.wav";
         a.player.transport.is_playing = true;
       },
       {50ms}},
      {"a library switch", [](app::QuillmarApp& a) { a.jobs.db_switch_rx = running_switch(); }, {80ms}},
      {"a database action", [](app::QuillmarApp& a) { a.jobs.tab_database_action_rx = running_job<backend::DatabaseActionResult>(); }, {80ms}},
      {"a folder deletion", [](app::QuillmarApp& a) { a.jobs.db_action_rx = running_job<Result<std::uint64_t>>(); }, {80ms}},
      {"playback beside a switch",
       [](app::QuillmarApp& a) {
         a.player.transport.loaded_path = "/s/a.wav";
         a.player.transport.is_playing = true;
         a.jobs.db_switch_rx = running_switch();
       },
       {50ms, 80ms}},
  };
  for (const Case& c : cases) {
    auto app = idle_app();
    c.set(*app);
    frame(*app);
    EXPECT_EQ(repaint.asked, c.asked) << c.name;
    frame(*app);
    EXPECT_EQ(repaint.asked, c.asked) << c.name << ", next frame";
  }
}

// The window holds an input's second frame briefly for a page of the list asked for and
// not in yet; the frame says when one is.
TEST_F(FrameFixture, TheFrameSaysWhenAPageOfTheListIsStillToCome) {
  auto app = idle_app();
  bool pending = true;
  const auto frame_pending = [&] {
    harness.draw<Nothing>(
        [&](const Nothing&, Nothing&) {
          app::FrameContext context{repaint, std::chrono::steady_clock::now()};
          app::run_frame(*app, context);
          pending = context.list_page_pending;
        },
        Nothing{}, {});
    return pending;
  };
  EXPECT_FALSE(frame_pending());
  app->jobs.page_rx = running_job<backend::LoadPageMsg>();
  EXPECT_TRUE(frame_pending());
}

// The player asks for frames only while something in it moves: a sound playing, or the
// meter's bars falling after it stopped. A paused or ended sound, loaded or restored at
// start, costs no frame at all.
TEST_F(FrameFixture, ThePlayerAsksForFramesOnlyWhileSomethingInItMoves) {
  struct Case {
    const char* name;
    void (*set)(app::PlayerTransportState&);
    std::vector<std::chrono::milliseconds> asked;
  };
  const Case cases[] = {
      {"nothing loaded", [](app::PlayerTransportState&) {}, {}},
      {"a load awaited", [](app::PlayerTransportState& t) { t.pending_load_path = "/s/a.wav"; }, {}},
      {"playing",
       [](app::PlayerTransportState& t) {
         t.loaded_path = "/s/a.wav";
         t.is_playing = true;
         t.duration_seconds = 30;
         t.playhead_seconds = 4;
       },
       {50ms}},
      {"paused",
       [](app::PlayerTransportState& t) {
         t.loaded_path = "/s/a.wav";
         t.duration_seconds = 30;
         t.playhead_seconds = 12;
       },
       {}},
      {"ended",
       [](app::PlayerTransportState& t) {
         t.loaded_path = "/s/a.wav";
         t.duration_seconds = 30;
         t.playhead_seconds = 30;
       },
       {}},
      {"paused with the meter still falling",
       [](app::PlayerTransportState& t) {
         t.loaded_path = "/s/a.wav";
         t.meter_levels = {0.6f, 0.5f, 0, 0, 0, 0};
       },
       {50ms}},
      {"paused with the meter at rest",
       [](app::PlayerTransportState& t) {
         t.loaded_path = "/s/a.wav";
         t.meter_levels = {0.0004f, 0, 0, 0, 0, 0};
       },
       {}},
  };
  for (const Case& c : cases) {
    auto app = idle_app();
    c.set(app->player.transport);
    frame(*app);
    EXPECT_EQ(repaint.asked, c.asked) << c.name;
  }
  // The bars fall to rest within a second of frames, and then the frames stop.
  auto app = idle_app();
  app->player.transport.loaded_path = "/s/a.wav";
  app->player.transport.meter_levels.fill(1.0f);
  int frames = 0;
  for (; frames < 100; ++frames) {
    frame(*app);
    if (repaint.asked.empty()) break;
  }
  EXPECT_LT(frames, 100) << "the meter never came to rest";
}

TEST_F(FrameFixture, TheFivePanelsFillTheWindowInTheirPlaces) {
  auto app = idle_app();
  app->player.player_height = 200;
  const Drawing drawn = frame(*app);
  // Each placeholder names its panel (drawn as "?" by the test's Latin-only font), centred
  // in the panel's place; the toolbar's one text is its search field's hint, the sidebar
  // draws its own page (the folders' empty state), the list its tab strip, header and empty
  // state, the inspector its empty state, and the player its transport bar's three
  // read-outs and its send strip's "导入到" tag, target label and arrow, the meter's seven
  // scale labels, the waveform box's message and the status row's "Channel", two channel
  // buttons, "Mono", "Stereo" and the path's "—".
  const auto texts_within = [&](float left, float top, float right, float bottom) {
    int n = 0;
    for (const DrawnText& t : drawn.texts) {
      const ImVec2 c = t.bounds.centre();
      n += (c.x > left && c.x < right && c.y > top && c.y < bottom) ? 1 : 0;
    }
    return n;
  };
  EXPECT_EQ(texts_within(0, 0, 1400, 110), 1) << "toolbar";
  EXPECT_EQ(texts_within(0, 860 - 200, 1400, 860), 20) << "player";
  EXPECT_GE(texts_within(0, 110, 226, 660), 1) << "sidebar";
  EXPECT_EQ(texts_within(1400 - 262, 110, 1400, 660), 3) << "inspector: its empty state's badge, title and body";
  EXPECT_GE(texts_within(226, 110, 1400 - 262, 660), 3) << "list";
  EXPECT_EQ(static_cast<int>(drawn.texts.size()) - texts_within(226, 110, 1400 - 262, 660) - texts_within(0, 110, 226, 660), 24)
      << drawn.all_text();
  EXPECT_EQ(app->player.player_height, 200);
}

// The window is drawn at whatever size the window system gives it: nothing (minimised, a
// window manager taking it over), a pixel or two, its own minimum. The toolkit aborts on an
// invisible button of no size, so a frame there must give every control at least a pixel.
TEST(FrameSizeTest, ThePanelsDrawAtAnySizeTheWindowSystemGives) {
  ScopedHome home;
  FrameRepaints repaint;
  struct Nothing {};
  const ImVec2 sizes[] = {{0, 0}, {1, 1}, {2, 2}, {0, 600}, {900, 0},
                          {static_cast<float>(app::WINDOW_MIN_WIDTH), static_cast<float>(app::WINDOW_MIN_HEIGHT)}};
  struct Sides {
    const char* name;
    bool sidebar, details, rack;
  };
  const Sides sides[] = {{"both side panels", true, true, false},
                         {"no side panels", false, false, false},
                         {"the rack in the inspector", true, true, true}};
  for (const ImVec2 size : sizes) {
    for (const Sides& s : sides) {
      const std::string what = std::to_string(static_cast<int>(size.x)) + "x" +
                               std::to_string(static_cast<int>(size.y)) + ", " + s.name;
      FrameHarness harness{HarnessOptions{.display_size = size, .add_fonts = {}}};
      auto app = idle_app();
      app->sidebar.sidebar_visible = s.sidebar;
      app->sidebar.details_visible = s.details;
      app->inspector.dsp_rack_open = s.rack;
      Drawing drawn;
      for (int i = 0; i < 2; ++i) {
        drawn = harness.draw<Nothing>(
            [&](const Nothing&, Nothing&) {
              app::FrameContext context{repaint, std::chrono::steady_clock::now()};
              app::run_frame(*app, context);
            },
            Nothing{}, Script().move_to(ImVec2(size.x * 0.5f, size.y * 0.5f)));
      }
      // At its minimum the window shows its panels' controls; below it they are clipped away.
      if (size.x >= app::WINDOW_MIN_WIDTH) {
        EXPECT_GT(drawn.items.size(), 20u) << what;
      }
      for (const DrawnItem& item : drawn.items) {
        if (item.id == 0) continue;  // a spacer or a text, not a control
        EXPECT_GE(item.rect.width(), 1.0f) << what << ": " << item.window << " " << item.id << " " << item.label;
        EXPECT_GE(item.rect.height(), 1.0f) << what << ": " << item.window << " " << item.id << " " << item.label;
      }
    }
  }
}

// The window's two message lines, where the frame draws them: the notice line in the
// toolbar under its search box, the player's message line in the transport bar at the
// player's top. Each shows its text until its writers clear it.
TEST_F(FrameFixture, BothMessageLinesAreDrawnWhereTheyBelong) {
  EnglishInterface english;
  auto app = idle_app();
  app->player.player_height = 200;
  app->search_notice = i18n::translate("已有导入在进行");
  app->status_message = i18n::translate("合并已取消");
  Drawing drawn = frame(*app);
  const DrawnText* notice = drawn.text("An import is already running");
  ASSERT_NE(notice, nullptr) << drawn.all_text();
  EXPECT_GT(notice->bounds.min.y, 55) << "under the search box";
  EXPECT_LT(notice->bounds.max.y, 110) << "inside the toolbar";
  const DrawnText* player = drawn.text("Merge cancelled");
  ASSERT_NE(player, nullptr) << drawn.all_text();
  EXPECT_GT(player->bounds.min.y, 860 - 200) << "in the player";
  EXPECT_LT(player->bounds.max.y, 860 - 200 + 50) << "on its transport bar";

  // A newer message of the player's own replaces the line; cleared, the line goes.
  app->transport_notice = i18n::translate("请先选择或播放一个音频文件");
  drawn = frame(*app);
  EXPECT_EQ(drawn.text("Merge cancelled"), nullptr);
  EXPECT_NE(drawn.text(i18n::translate("请先选择或播放一个音频文件")), nullptr) << drawn.all_text();
  app->transport_notice.reset();
  app->search_notice.reset();
  drawn = frame(*app);
  EXPECT_EQ(drawn.text("Merge cancelled"), nullptr) << "a superseded message does not come back";
  EXPECT_EQ(drawn.text("An import is already running"), nullptr);
}

TEST_F(FrameFixture, HiddenSidePanelsLeaveTheirSpaceToTheList) {
  auto app = idle_app();
  app->sidebar.sidebar_visible = false;
  app->sidebar.details_visible = false;
  const Drawing drawn = frame(*app);
  int centred = 0;
  // Below the toolbar (which draws its own row, not a placeholder).
  for (const DrawnText& t : drawn.texts) {
    centred += t.bounds.centre().y > 110 && std::abs(t.bounds.centre().x - 700) < 2 ? 1 : 0;
  }
  EXPECT_GE(centred, 2) << "the list's empty state and the player are centred in the window";
  // The list's empty state stands in the middle of the whole width.
  const DrawnText* badge = drawn.text("AUD");
  ASSERT_NE(badge, nullptr) << drawn.all_text();
  EXPECT_NEAR(badge->bounds.centre().x, 700, 2);
}

// The folder tree has the arrow keys from a primary click inside the sidebar while it
// shows the folders (its edges count) until a click lands anywhere else; a click where a
// hidden sidebar would be, or on another sidebar page, takes them away.
TEST_F(FrameFixture, AClickInTheSidebarsFolderPageGivesTheFolderTreeTheArrowKeys) {
  auto app = idle_app();
  app->player.player_height = 200;
  app::PanelLayoutInput input;
  input.screen = ImVec2(1400, 860);
  input.player_height = 200;
  const app::PanelLayout layout = app::lay_out_panels(input);
  ASSERT_TRUE(layout.sidebar);
  const ImRect sidebar = *layout.sidebar;
  const ImVec2 inside = sidebar.GetCenter();
  const bool& focused = app->sidebar.directory_tree_focused;
  struct Step {
    const char* name;
    std::function<void()> before;
    std::optional<ImVec2> click;
    bool expected;
  };
  const std::vector<Step> steps = {
      {"a click on the folders", [] {}, inside, true},
      {"a frame without a click", [] {}, std::nullopt, true},
      {"a click in the list", [] {}, layout.list.GetCenter(), false},
      {"a click on the sidebar's right edge", [] {}, ImVec2(sidebar.Max.x, inside.y), true},
      {"a click on the projects page",
       [&] { app->tabs.sidebar_tab = session_state::SidebarTabKey::projects; }, inside, false},
      {"back on the folders", [&] { app->tabs.sidebar_tab = session_state::SidebarTabKey::library; }, inside, true},
      {"the sidebar hidden, a click where it was", [&] { app->sidebar.sidebar_visible = false; }, inside, false},
      {"shown again: nothing until a click", [&] { app->sidebar.sidebar_visible = true; }, std::nullopt, false},
  };
  for (const Step& step : steps) {
    step.before();
    Script script;
    if (step.click) script.click(*step.click);
    frame(*app, script);
    EXPECT_EQ(focused, step.expected) << step.name;
  }
}

// Start-up has completed once a frame was drawn whole; a settings page previewed alone by
// the theme editor is not such a frame.
TEST_F(FrameFixture, TheFirstFullyDrawnFrameCompletesTheStartUp) {
  auto app = idle_app();
  ASSERT_FALSE(app->list.startup_completed);
  app->theme.editor.open = true;
  app->theme.editor.page = style::Page::Settings;
  frame(*app);
  EXPECT_FALSE(app->list.startup_completed);
  app->theme.editor.open = false;
  frame(*app);
  EXPECT_TRUE(app->list.startup_completed);
}

TEST_F(FrameFixture, TheNextPageRequestIsOneFrameLongAndWaitsForABackend) {
  auto app = idle_app();
  app->list.load_more_requested = true;
  app->list.has_more_pages = true;
  frame(*app);
  EXPECT_FALSE(app->list.load_more_requested);
  EXPECT_FALSE(app->list.page_loading) << "without a backend a later request may try again";
  EXPECT_FALSE(app->jobs.page_rx.has_value());
}

// The following page continues exactly where the loaded rows end, whichever way the
// engine pages: by key after the cursor in the default order, by position otherwise.
TEST(NextPageRequest, ContinuesAfterTheLoadedRowsWithOrWithoutACursor) {
  auto fixture = QueryFixture::create();
  ASSERT_TRUE(fixture) << fixture.error();
  const db::AppDb& database = *(*fixture)->db();
  struct Case {
    const char* name;
    std::optional<db::AssetQuerySortDto> sort;
    bool keep_cursor;
  };
  const Case cases[] = {
      {"default order, cursor of the last page", std::nullopt, true},
      {"default order, no cursor", std::nullopt, false},
      {"sorted by file name, cursor ignored", db::AssetQuerySortDto{.key = "filename", .direction = "asc"}, true},
  };
  const auto ids = [](const std::vector<db::AssetRowDto>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  };
  for (const Case& c : cases) {
    auto whole = db::list_assets(database, {.limit = 2000, .sort = c.sort}, {}, {});
    auto first = db::list_assets(database, {.limit = 100, .sort = c.sort}, {}, {});
    ASSERT_TRUE(whole && first) << c.name;
    app::ListArea list;
    list.rows_loaded = first->rows.size();
    if (c.keep_cursor) list.next_cursor = c.sort ? db::AssetQueryCursorDto{.id = "zzz"} : first->next_cursor;
    db::AssetQueryPageDto page = app::next_page_request(list);
    page.sort = c.sort;
    auto next = db::list_assets(database, page, {}, {});
    ASSERT_TRUE(next) << c.name;
    std::vector<std::string> loaded = ids(first->rows);
    for (const auto& id : ids(next->rows)) loaded.push_back(id);
    const std::vector<std::string> expected = ids(whole->rows);
    ASSERT_GT(expected.size(), 150u) << c.name << ": the second page is not empty";
    ASSERT_LT(expected.size(), 350u) << c.name << ": the second page reaches the end";
    EXPECT_EQ(loaded, expected) << c.name;
  }
}

}  // namespace
}  // namespace quillmar::testing
