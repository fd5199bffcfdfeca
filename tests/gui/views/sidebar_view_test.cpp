// The sidebar drawn headless: the tab strip switching pages, the empty states, a folder
// click scoping the list, a disclosure click, a search typed into a page, the projects'
// merge footer; and the shell carrying the sidebar's requests out on the state.
#include <gtest/gtest.h>

#include <variant>

#include "core/query/asset_rows.h"
#include "gui/app/app_state.h"
#include "gui/app/session_flush.h"
#include "gui/app/sidebar_actions.h"
#include "gui/app/stored_ui_values.h"
#include "gui/models/supertag_config.h"
#include "gui/style/legibility.h"
#include "gui/views/sidebar/sidebar_pages.h"
#include "gui/views/sidebar/sidebar_view.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::sidebar {
namespace {

using testing::FrameHarness;
using testing::Script;
namespace rq = requests;

// gtest builds a new fixture for each test, so changes to the theme, names or page state don't
// carry over from one test to the next. Within a test they do, because the members are reused by
// every draw.
struct SidebarFixture : ::testing::Test {
  style::SharedStyleRegistry registry = std::make_shared<style::SharedRegistry>(
      style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  theme::Theme theme = theme::Theme::load_preset("morning-mist");
  // Just the two leaf folders are listed. The tree builder supplies their ancestors, so the drawn
  // rows also include lib and Foley, each with its own path.
  std::vector<sidebar_tree::DirNode> tree = sidebar_tree::build_directory_tree(
      std::vector<db::AssetDirectoryDto>{{"/lib/Ambience/Rain", 2}, {"/lib/Foley/Steps", 3}});
  sidebar_tree::DisplayNames names{};
  sidebar_tree::PathSet collapsed{};
  // State that outlives a frame: the search text, the merge mode and the dirty flags that make
  // cached rows be built again. A test that edits data behind a cached page has to raise the
  // matching flag itself.
  sidebar_tree::SidebarPages pages{};
  FrameHarness harness{};

  // Fills what the pages share and leaves groups, favourites and projects unset, so those pages
  // draw without data. The theme, display names and collapsed set are passed as pointers to
  // fixture members: a later edit to one of them reaches the panel through an input made earlier.
  SidebarInput input(session_state::SidebarTabKey tab) {
    SidebarInput in;
    in.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
    in.theme = &theme;
    in.tab = tab;
    in.dir_tree = tree;
    in.has_directories = !tree.empty();
    in.display_names = &names;
    in.collapsed_dirs = &collapsed;
    return in;
  }

  // Runs one frame of the panel. The input is const and comes back unchanged, even when a click
  // asks for another tab; the effect of a click shows in the frame's drawing and its queued
  // requests. With the default empty script nothing is clicked.
  testing::Frame<rq::RequestQueue> draw(const SidebarInput& in, const Script& script = {}) {
    return harness.draw<rq::RequestQueue>(
        [&](const SidebarInput& state, rq::RequestQueue& queue) { draw_sidebar_panel(state, pages, queue); }, in,
        script);
  }

  // Drains the queue and keeps the sidebar's requests in their order. Other kinds are dropped, so
  // an empty result means that no sidebar request was made, not that the queue was empty.
  static std::vector<rq::SidebarRequest> sidebar_requests(rq::RequestQueue&& queue) {
    std::vector<rq::SidebarRequest> out;
    for (auto& r : queue.take_all()) {
      if (auto* s = std::get_if<rq::SidebarRequest>(&r)) out.push_back(*s);
    }
    return out;
  }
};

TEST_F(SidebarFixture, TabStripSwitchesPagesAndShowsEmptyStates) {
  auto in = input(session_state::SidebarTabKey::groups);
  auto frame = draw(in);
  EXPECT_NE(frame.text("GRP"), nullptr);
  in.tab = session_state::SidebarTabKey::favorites;
  EXPECT_NE(draw(in).text("FAV"), nullptr);
  in.tab = session_state::SidebarTabKey::projects;
  EXPECT_NE(draw(in).text("PRTO"), nullptr);
  // A click on the first tab (folders) asks for it and shows the folders in the same frame.
  const ImVec2 display = harness.io().DisplaySize;
  auto clicked = draw(in, Script().click(ImVec2(display.x * 0.1f, display.y - 30)));
  auto asked = sidebar_requests(std::move(clicked.requests));
  // Stops the test here if the count is wrong, as the lines below index the first element.
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<rq::SelectSidebarTab>(asked[0]));
  EXPECT_EQ(std::get<rq::SelectSidebarTab>(asked[0]).tab, session_state::SidebarTabKey::library);
  EXPECT_NE(clicked.text("lib"), nullptr);
  // The shown tab asks for nothing again.
  auto again = draw(in, Script().click(ImVec2(display.x * 0.9f, display.y - 30)));
  // The input's tab is still projects, since the earlier click changed nothing in it. A click at
  // nine tenths of the width therefore lands on the tab already shown.
  EXPECT_TRUE(sidebar_requests(std::move(again.requests)).empty());
}

TEST_F(SidebarFixture, TheSelectedLookCanBeSwitchedOff) {
  auto in = input(session_state::SidebarTabKey::library);
  // Theme colours are held premultiplied, while drawn rectangles carry straight colours, so the
  // accent is converted before the two are compared for equality.
  const ImU32 accent = [&] {
    const theme::Color32 c = theme::unmultiply(theme.accent);
    return IM_COL32(c.r, c.g, c.b, c.a);
  }();
  // Counts the thin accent bars. The height limit of 3.5 keeps out taller shapes filled with the
  // same accent.
  const auto bars = [&](const testing::Frame<rq::RequestQueue>& frame) {
    int n = 0;
    for (const auto& r : frame.rects) n += (r.colour == accent && r.rect.height() <= 3.5f) ? 1 : 0;
    return n;
  };
  // One bar for the whole strip: the shown tab has it and the other tabs have none.
  EXPECT_EQ(bars(draw(in)), 1);
  style::StyleOverride off;
  off.interaction_enabled = false;
  // The input made above refers to this same shared registry, so the next draw sees the override
  // without a new input.
  registry->lock()->set_page_class_state(style::Page::Main, style::ComponentClass::SidebarNavTab,
                                         style::InteractionState::Selected, off);
  EXPECT_EQ(bars(draw(in)), 0);
}

TEST_F(SidebarFixture, TabsTakeTheirDisabledColoursWhenThePanelIsDisabled) {
  // The expected colour is resolved from the registry rather than written out, so the test follows
  // the preset if its colours change.
  const ImU32 disabled_text = widgets::to_imgui(
      registry->lock()->resolve_for_state(style::Page::Main, style::ComponentClass::SidebarNavText, style::InteractionState::Default)
          .disabled_text);
  // Yields 0 when no UCS label was drawn, which avoids reading through a null pointer.
  const auto ucs_colour = [](const testing::Frame<rq::RequestQueue>& frame) {
    const auto* t = frame.text("UCS");
    return t != nullptr ? t->colour : 0u;
  };
  auto in = input(session_state::SidebarTabKey::library);
  EXPECT_NE(ucs_colour(draw(in)), disabled_text);
  // Told so, and inside a disabled scope of the window, alike; neither sends a tab click.
  in.disabled = true;
  EXPECT_EQ(ucs_colour(draw(in)), disabled_text);
  in.disabled = false;
  const ImVec2 display = harness.io().DisplaySize;
  // The scope has to be opened inside the frame callback around the panel, so this goes to the
  // harness directly instead of through draw. The input says enabled here, leaving ImGui's own
  // state as the one sign that the panel is disabled.
  auto frame = harness.draw<rq::RequestQueue>(
      [&](const SidebarInput& state, rq::RequestQueue& queue) {
        ImGui::BeginDisabled();
        draw_sidebar_panel(state, pages, queue);
        ImGui::EndDisabled();
      },
      in, Script().click(ImVec2(display.x * 0.9f, display.y - 30)));
  EXPECT_EQ(ucs_colour(frame), disabled_text);
  // The click falls on the projects tab while library is shown, so an enabled strip would have
  // queued a tab request.
  EXPECT_TRUE(sidebar_requests(std::move(frame.requests)).empty());
}

TEST_F(SidebarFixture, FolderRowsScopeToggleAndFilter) {
  auto in = input(session_state::SidebarTabKey::library);
  // This first frame supplies the label positions for the clicks below. They stay right as long as
  // neither the input nor the page state changes the rows.
  auto frame = draw(in);
  const testing::DrawnText* foley = frame.text("Foley");
  ASSERT_NE(foley, nullptr);
  // Aims 20 pixels past the end of the label, which shows that the row takes clicks beyond its
  // text.
  auto clicked = draw(in, Script().click(ImVec2(foley->bounds.max.x + 20, foley->bounds.centre().y)));
  auto asked = sidebar_requests(std::move(clicked.requests));
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<rq::ScopeByDirectory>(asked[0]));
  EXPECT_EQ(std::get<rq::ScopeByDirectory>(asked[0]).path, "/lib/Foley");

  // A secondary click opens the folder's menu; below the rows, the blank area's.
  auto menu = draw(in, Script().click(foley->bounds.centre(), ImGuiMouseButton_Right));
  asked = sidebar_requests(std::move(menu.requests));
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<rq::OpenSidebarMenu>(asked[0]));
  EXPECT_EQ(std::get<rq::OpenSidebarMenu>(asked[0]).kind, "directory");
  EXPECT_EQ(std::get<rq::OpenSidebarMenu>(asked[0]).key, "/lib/Foley");
  // A height of 500 is below the last of the five rows, so the click meets the blank area.
  auto blank = draw(in, Script().click(ImVec2(foley->bounds.centre().x, 500), ImGuiMouseButton_Right));
  asked = sidebar_requests(std::move(blank.requests));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<rq::OpenSidebarMenu>(asked[0]).key, "");

  // The disclosure sits left of the count and label.
  const testing::DrawnText* lib = frame.text("lib");
  ASSERT_NE(lib, nullptr);
  // The arrow is hit by an offset from the label, 24 pixels to the left of its edge; a change to
  // the row's indent or spacing can move it away from there.
  auto toggled = draw(in, Script().click(ImVec2(lib->bounds.min.x - 24, lib->bounds.centre().y)));
  asked = sidebar_requests(std::move(toggled.requests));
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<rq::ToggleDirectory>(asked[0]));
  EXPECT_EQ(std::get<rq::ToggleDirectory>(asked[0]).path, "/lib");
  EXPECT_FALSE(std::get<rq::ToggleDirectory>(asked[0]).whole_subtree);
  // Ctrl with the click opens or closes the whole subtree.
  auto whole = draw(in, Script().click(ImVec2(lib->bounds.min.x - 24, lib->bounds.centre().y), ImGuiMouseButton_Left,
                                       ImGuiKeyModFlags_Ctrl));
  asked = sidebar_requests(std::move(whole.requests));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(std::get<rq::ToggleDirectory>(asked[0]).whole_subtree);

  // Typing into the search field keeps only the matches and their ancestors.
  pages.dir_search_text = "rain";
  // No dirty flag is raised here: the page notices a changed search text by itself. The lower-case
  // text also matches Rain, so case is ignored.
  frame = draw(in);
  EXPECT_NE(frame.text("Rain"), nullptr);
  EXPECT_EQ(frame.text("Steps"), nullptr);
  pages.dir_search_text.clear();
  // A display name marks the rows and shows at once.
  names["/lib/Foley"] = "Footsteps";
  // The rows are cached, and a name changed from outside isn't noticed without this flag. The same
  // holds for the collapsed set below.
  pages.dir_rows_dirty = true;
  frame = draw(in);
  EXPECT_NE(frame.text("Footsteps"), nullptr);
  EXPECT_EQ(frame.text("Foley"), nullptr);
  collapsed.insert("/lib");
  pages.dir_rows_dirty = true;
  frame = draw(in);
  // Footsteps is a child of /lib, so collapsing /lib takes its row away.
  EXPECT_EQ(frame.text("Footsteps"), nullptr);
}

TEST_F(SidebarFixture, ProjectsFooterStartsMergeOnlyWithTwoProjects) {
  std::vector<db::ProjectRecordDto> projects(1);
  projects[0].id = "p1";
  projects[0].name = "Alpha";
  auto in = input(session_state::SidebarTabKey::projects);
  in.projects = projects;
  auto frame = draw(in);
  const testing::DrawnItem* start = nullptr;
  for (const auto& item : frame.items) {
    // The merge button is picked out by a question mark in its label and a width of exactly 88. If
    // several items fit, the last one is taken.
    if (item.label.find("?") != std::string::npos && item.rect.width() == 88) start = &item;
  }
  ASSERT_NE(start, nullptr);
  // With one project there is nothing to merge it with, so the click queues nothing.
  EXPECT_TRUE(sidebar_requests(draw(in, Script().click(start->rect.centre())).requests).empty());
  projects.push_back(projects[0]);
  // The copy keeps the name Alpha and differs by its id alone.
  projects[1].id = "p2";
  // Assigned again because the list has grown since the first assignment.
  in.projects = projects;
  pages.project_rows_dirty = true;
  // Reuses the rectangle from the first frame, which relies on the footer staying in place when a
  // second row appears.
  auto asked = sidebar_requests(draw(in, Script().click(start->rect.centre())).requests);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::StartProjectMerge>(asked[0]));
}

// The selected favourite's name, and a colour-marked one beside it, read on what is drawn
// under them in every built-in preset: the selection laid over the sidebar's fill, or the
// fill alone. (In one preset the selection text was a dark red on a crimson selection.)
TEST(SidebarLegibility, TreeLabelsReadOnTheSelectionAndThePanelInEveryPresetWithEveryMarkColour) {
  namespace lg = style::legible;
  // Turns a drawn straight colour into the premultiplied form that the blending and contrast
  // helpers work on.
  auto drawn = [](ImU32 c) { return theme::premultiply(widgets::straight_of(c)); };
  FrameHarness harness;
  sidebar_tree::SidebarPages pages;
  const std::vector<sidebar_tree::FavNode> favourites{
      {"f1", "Keepers", {}, {"/lib/Beta.wav", "/lib/Gamma.wav", "/lib/Delta.wav"}}};
  // The empty entry stands for a favourite without a colour mark, so each preset is also checked
  // with its plain text colours.
  std::vector<std::string> marks{""};
  for (std::string_view colour : supertag_config::DEFAULT_COLOR_PALETTE) marks.emplace_back(colour);
  marks.emplace_back("#8B1A3A");  // the dark red of a selection text
  marks.emplace_back("#FFF4A0");  // a pale yellow
  for (const theme::BuiltinPreset& preset : theme::builtin_presets()) {
    const theme::Theme theme = theme::Theme::load_preset(preset.id);
    auto registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
    for (const std::string& mark : marks) {
      SCOPED_TRACE(std::string(preset.id) + " mark " + (mark.empty() ? "none" : mark));
      sidebar_tree::ColorMarks colour_marks;
      if (!mark.empty()) {
        // The parse result is dereferenced unchecked, so each entry in the list of marks has to be
        // a valid colour.
        const theme::Color32 c = theme::unmultiply(*theme::parse_color(mark));
        for (std::string_view path : {"/lib/Beta.wav", "/lib/Gamma.wav"}) {
          // The key joins kind, group and path with NUL characters, as in favorite, Keepers,
          // /lib/Beta.wav. The NUL is added as a single char; inside a string literal it would end
          // the text early.
          colour_marks[std::string("favorite") + '\0' + "Keepers" + '\0' + std::string(path)] = {c.r, c.g, c.b, c.a};
        }
      }
      SidebarInput in;
      in.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
      in.theme = &theme;
      in.tab = session_state::SidebarTabKey::favorites;
      in.favorite_tree = favourites;
      in.current_asset_path = "/lib/Beta.wav";
      in.color_marks = &colour_marks;
      // The page state is shared by all presets and marks, so without this the rows cached for the
      // previous mark would be drawn again.
      pages.fav_rows_dirty = true;
      const auto frame = harness.draw<rq::RequestQueue>(
          [&](const SidebarInput& state, rq::RequestQueue& queue) { draw_sidebar_panel(state, pages, queue); }, in);
      // Beta is selected; Gamma is marked and not; Delta neither.
      for (const char* name : {"Beta.wav", "Gamma.wav", "Delta.wav"}) {
        const testing::DrawnText* label = frame.text(name);
        ASSERT_NE(label, nullptr) << frame.all_text();
        // Rebuilds the background behind the label. It starts with the panel's surface over opaque
        // black, so the result is opaque, and then lays on each rectangle that covers the label's
        // centre. For Beta that includes the selection; an unselected row has just the fill.
        theme::Color32 shown = lg::over(row_surface(in), theme::Color32{0, 0, 0, 255});
        for (const auto& r : frame.rects) {
          if (r.rect.contains(label->bounds.centre())) shown = lg::over(drawn(r.colour), shown);
        }
        EXPECT_GE(lg::contrast_over(drawn(label->colour), shown), lg::kBodyText)
            << name << " text " << std::hex << label->colour;
      }
    }
  }
}

// ---- The shell's side ----

TEST(SidebarActionsTest, TogglesMarkTheirStoredKeysAndTabsLogTheirSwitch) {
  app::QuillmarApp app;
  // These tests hand requests straight to the shell without drawing a frame. Toggling a path that
  // isn't in the set adds it, which means collapsed.
  app::carry_out_sidebar_request(app, rq::ToggleTreeNode{"group", "A/B"});
  EXPECT_TRUE(app.sidebar.collapsed_group_paths.contains("A/B"));
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.contains("ui-chrome-state"));
  app::carry_out_sidebar_request(app, rq::ToggleTreeNode{"project", "p"});
  EXPECT_TRUE(app.sidebar.collapsed_project_ids.contains("p"));
  EXPECT_TRUE(app.sidebar.pages.project_rows_dirty);
  // Cleared so that the next check sees just what the folder toggle marks. Folders are stored
  // under a different key from groups.
  app.ui_state.dirty_ui_keys.clear();
  app::carry_out_sidebar_request(app, rq::ToggleDirectory{"/x", false});
  EXPECT_TRUE(app.sidebar.collapsed_dirs.contains("/x"));
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.contains("library-tree"));

  app.settings.settings.remember_session_state = false;
  app.ui_state.dirty_ui_keys.clear();
  app::carry_out_sidebar_request(app, rq::SelectSidebarTab{session_state::SidebarTabKey::favorites});
  EXPECT_EQ(app.tabs.sidebar_tab, session_state::SidebarTabKey::favorites);
  // With remembering switched off the tab still changes, but its key isn't marked for storing.
  EXPECT_FALSE(app.ui_state.dirty_ui_keys.contains("library-session-state"));

  app.settings.settings.remember_session_state = true;
  app.library.database_change_pending = true;  // a switch running: the page changes, nothing is stored
  app::carry_out_sidebar_request(app, rq::SelectSidebarTab{session_state::SidebarTabKey::ucs});
  EXPECT_EQ(app.tabs.sidebar_tab, session_state::SidebarTabKey::ucs);
  EXPECT_FALSE(app.ui_state.dirty_ui_keys.contains("library-session-state"));
  app.library.database_change_pending = false;
  app::carry_out_sidebar_request(app, rq::SelectSidebarTab{session_state::SidebarTabKey::projects});
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.contains("library-session-state"));
  // Without this the mark left by the previous switch would still be there and hide the result of
  // the repeated one.
  app.ui_state.dirty_ui_keys.clear();
  app::carry_out_sidebar_request(app, rq::SelectSidebarTab{session_state::SidebarTabKey::projects});
  EXPECT_FALSE(app.ui_state.dirty_ui_keys.contains("library-session-state")) << "the shown page again";
}

TEST(SidebarActionsTest, DefaultCollapseIsSkippedAboveHalfAMillionFolders) {
  // One entry over the half million. Filling the list with copies of one path is enough, as no
  // distinct folders are needed to reach the limit.
  std::vector<db::AssetDirectoryDto> many(500'001, db::AssetDirectoryDto{"/a/b", 1});
  EXPECT_TRUE(app::default_directory_collapsed_paths(many).empty());
  many.resize(3);
  many[1].path = "/a/c";
  many[2].path = "/d/e";
  EXPECT_FALSE(app::default_directory_collapsed_paths(many).empty());
}

TEST(SidebarActionsTest, DeleteConfirmationsKeepWhatIsNotBlank) {
  namespace ca = ::quillmar::dialogs::confirmation_action;
  app::QuillmarApp app;
  // The blank entry is dropped before the question is built: four paths go in, three remain in
  // their order, and the message gives the count as 3.
  app::confirm_delete_assets(app, {"/a.wav", "   ", "/b.wav", "/c.wav"}, false);
  ASSERT_TRUE(app.modals.confirmation);
  const auto& assets = std::get<ca::DeleteAssets>(app.modals.confirmation->action);
  EXPECT_EQ(assets.paths, (std::vector<std::string>{"/a.wav", "/b.wav", "/c.wav"}));
  EXPECT_NE(app.modals.confirmation->message.find('3'), std::string::npos);
  EXPECT_TRUE(app.modals.confirmation->destructive);
  // The reference taken above points into the confirmation that this call replaces, so it must not
  // be read from here on. The spaces around the path are trimmed.
  app::confirm_delete_asset_directory(app, "  /lib/Foley  ");  // replaces the open question
  const auto& dir = std::get<ca::DeleteAssetDirectory>(app.modals.confirmation->action);
  EXPECT_EQ(dir.path, "/lib/Foley");
  EXPECT_NE(app.modals.confirmation->message.find("/lib/Foley"), std::string::npos);
  // Emptied first, so that a confirmation found afterwards could come from the next call alone.
  app.modals.confirmation.reset();
  app::confirm_delete_assets(app, {"  "}, true);
  EXPECT_FALSE(app.modals.confirmation) << "nothing left to delete asks nothing";
  app::confirm_delete_project(app, "p1");
  ASSERT_TRUE(app.modals.confirmation);
  EXPECT_EQ(std::get<ca::DeleteProject>(app.modals.confirmation->action).project_id, "p1");
}

TEST(SidebarActionsTest, MergeAsksFirstAndNamesItsTarget) {
  app::QuillmarApp app;
  app.sidebar.projects.resize(3);
  for (int i = 0; i < 3; ++i) {
    app.sidebar.projects[i].id = "p" + std::to_string(i);
    app.sidebar.projects[i].name = "Project " + std::to_string(i);
    // Gives p0 two files, p1 five and p2 none, so that the projects differ in size when a target
    // is chosen.
    app.sidebar.projects[i].files.resize(i == 1 ? 5 : i == 0 ? 2 : 0);
  }
  app::carry_out_sidebar_request(app, rq::StartProjectMerge{});
  EXPECT_TRUE(app.sidebar.pages.project_merge_mode);
  // A single selected project has no partner, so confirming opens no question.
  app.sidebar.pages.project_merge_selection = {"p2"};
  app::carry_out_sidebar_request(app, rq::ConfirmProjectMerge{});
  EXPECT_FALSE(app.modals.confirmation);
  app.sidebar.pages.project_merge_selection = {"p0", "p2", "p1"};
  app::carry_out_sidebar_request(app, rq::ConfirmProjectMerge{});
  ASSERT_TRUE(app.modals.confirmation);
  const auto& merge = std::get<::quillmar::dialogs::confirmation_action::MergeProjects>(app.modals.confirmation->action);
  // The target is p1, the project with five files, although the selection names it last. The other
  // two become the sources.
  EXPECT_EQ(merge.plan.target_id, "p1");
  EXPECT_EQ(merge.plan.source_ids, (std::vector<std::string>{"p0", "p2"}));
  // The message shows the target's name, not its id.
  EXPECT_NE(app.modals.confirmation->message.find("Project 1"), std::string::npos);
  EXPECT_TRUE(app.modals.confirmation->destructive);
}

}  // namespace
}  // namespace quillmar::views::sidebar
