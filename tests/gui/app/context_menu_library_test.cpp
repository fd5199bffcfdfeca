// The sidebar menus' entries that open a prompt, on a generated library with the real
// backend: the menu is opened as the sidebar asks for it, its entry clicked on the drawn
// card, the prompt answered with Enter on the drawn dialog, and the library read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/annotations/projects.h"
#include "gui/app/confirmations.h"
#include "gui/app/context_menu_actions.h"
#include "gui/app/frame_dialogs.h"
#include "gui/app/sidebar_actions.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::app {
namespace {

using quillmar::testing::Drawing;
using quillmar::testing::Script;

constexpr std::string_view kProject = "/Projects/Harbour Night";

class ContextMenuLibraryTest : public testing::LibraryAppTest {
 protected:
  QuillmarApp& ready_app() {
    QuillmarApp& a = make_app();
    give_window_look_and_one_tab();
    return a;
  }

  // The project with `imports` transfers of the library's first sounds.
  void record_project(int imports) {
    for (int i = 0; i < imports; ++i) {
      db::ProjectImportEntry entry;
      entry.name = "Harbour Night";
      entry.project_dir = std::string(kProject);
      entry.source = fixture_->assets()[static_cast<std::size_t>(i)].path;
      entry.imported = entry.project_dir + "/Audio/take_0" + std::to_string(i) + ".wav";
      ASSERT_TRUE(db::record_project_import(*fixture_->db(), entry));
    }
    refresh_sidebar_data_now(app());
    ASSERT_EQ(app().sidebar.projects.size(), 1u);
  }
  std::vector<db::ProjectRecordDto> stored_projects() {
    auto projects = db::list_projects(*fixture_->db());
    EXPECT_TRUE(projects) << projects.error();
    return projects ? *projects : std::vector<db::ProjectRecordDto>{};
  }

  // Opens the menu the sidebar asks for and clicks its entry `label` (as drawn in English).
  void choose(requests::OpenSidebarMenu menu, std::string_view label) {
    app().sidebar.pending_menu = std::move(menu);
    const Drawing card = draw_menu();
    ASSERT_TRUE(app().context_menu.has_value());
    const auto* entry = card.item(i18n::translate(label));
    ASSERT_TRUE(entry) << label << " in:\n" << card.all_text();
    draw_menu(Script().click(entry->rect.centre()));
    EXPECT_FALSE(app().context_menu.has_value()) << "a choice closes the menu";
  }
  // The open prompt's text replaced by `text` typed into its field, then Enter.
  void answer_prompt(std::string_view text) {
    ASSERT_TRUE(app().text_prompt.has_value());
    draw_prompt();
    draw_prompt(Script().key(ImGuiKey_A, ImGuiKeyModFlags_Ctrl).type(text));
    ASSERT_TRUE(app().text_prompt.has_value());
    EXPECT_EQ(app().text_prompt->text, text);
    draw_prompt(Script().key(ImGuiKey_Enter));
    EXPECT_FALSE(app().text_prompt.has_value()) << "Enter confirms the prompt";
  }

  Drawing draw_menu(const Script& script = {}) {
    return harness_.draw<int>([&](const int&, int&) { draw_context_menu_step(app()); }, 0, script);
  }
  Drawing draw_prompt(const Script& script = {}) {
    return harness_.draw<int>(
        [&](const int&, int&) {
          FrameContext context{*repaint_, clock_->now()};
          draw_text_prompt_step(app(), context);
        },
        0, script);
  }

  quillmar::testing::EnglishInterface english_;
  quillmar::testing::FrameHarness harness_;
};

TEST_F(ContextMenuLibraryTest, SearchFoldersOpensItsPromptAndItsAnswerFiltersTheFolderTree) {
  QuillmarApp& a = ready_app();
  a.sidebar.pages.dir_search_text = "rain";
  choose({"directory", "/Library/Rain", {}, {}, 200, 150}, "搜索目录");
  ASSERT_TRUE(a.text_prompt.has_value());
  EXPECT_EQ(a.text_prompt->kind, TextPromptKind::SetDirectorySearch);
  EXPECT_EQ(a.text_prompt->title, i18n::translate("搜索目录"));
  EXPECT_EQ(a.text_prompt->text, "rain") << "the filter in force";
  a.sidebar.pages.dir_rows_dirty = false;
  answer_prompt("  door ");
  EXPECT_EQ(a.sidebar.pages.dir_search_text, "door");
  EXPECT_TRUE(a.sidebar.pages.dir_rows_dirty);

  // Emptied, the filter shows the whole tree again; the menu of the tree's empty area
  // offers the entry too.
  choose({"directory", "", {}, {}, 200, 150}, "搜索目录");
  answer_prompt("   ");
  EXPECT_TRUE(a.sidebar.pages.dir_search_text.empty());
}

TEST_F(ContextMenuLibraryTest, RenameProjectOpensItsPromptAndItsAnswerRenamesTheProjectInTheLibrary) {
  QuillmarApp& a = ready_app();
  record_project(1);
  choose({"project", std::string(kProject), {}, {}, 200, 150}, "重命名项目");
  ASSERT_TRUE(a.text_prompt.has_value());
  EXPECT_EQ(a.text_prompt->kind, TextPromptKind::RenameProject);
  EXPECT_EQ(a.text_prompt->text, "Harbour Night") << "the project's name as listed";
  answer_prompt(" Harbour Night (final) ");
  const auto stored = stored_projects();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Harbour Night (final)");
  ASSERT_EQ(a.sidebar.projects.size(), 1u);
  EXPECT_EQ(a.sidebar.projects[0].name, "Harbour Night (final)") << "the projects page shows it at once";

  // A project the library no longer holds: the rename says why.
  TextPrompt gone;
  gone.kind = TextPromptKind::RenameProject;
  gone.text = "Gone";
  gone.target = "/Projects/Elsewhere";
  a.text_prompt = gone;
  confirm_text_prompt(a);
  EXPECT_TRUE(a.search_notice.value_or("").starts_with(i18n::tf("重命名项目失败：{}", {""})))
      << a.search_notice.value_or("(none)");
}

TEST_F(ContextMenuLibraryTest, RemoveFromProjectRecordsDeletesTheTransferInTheLibrary) {
  QuillmarApp& a = ready_app();
  record_project(2);
  const auto before = stored_projects();
  ASSERT_EQ(before[0].files.size(), 2u);
  const db::ProjectFileRecordDto removed = before[0].files[0];
  const requests::OpenSidebarMenu menu{"project_import", std::string(kProject), removed.imported, removed.source, 200, 150};
  choose(menu, "从项目记录移除");
  const auto after = stored_projects();
  ASSERT_EQ(after.size(), 1u);
  ASSERT_EQ(after[0].files.size(), 1u);
  EXPECT_NE(after[0].files[0].imported, removed.imported);
  EXPECT_EQ(a.search_notice, i18n::translate("已从项目记录移除"));
  ASSERT_EQ(a.sidebar.projects.size(), 1u);
  EXPECT_EQ(a.sidebar.projects[0].files.size(), 1u) << "the projects page shows it at once";

  // The same transfer again: the library has none such, and the notice says so.
  choose(menu, "从项目记录移除");
  EXPECT_TRUE(a.search_notice.value_or("").starts_with(i18n::tf("从项目记录移除失败：{}", {""})))
      << a.search_notice.value_or("(none)");
}

}  // namespace
}  // namespace quillmar::app
