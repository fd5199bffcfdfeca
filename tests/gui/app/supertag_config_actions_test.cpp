// Edits of the super-tag vocabulary with the real backend: deletions and renames of tags
// and categories carried into the sounds' tag lists, adds, reorders and colours marking
// the stored key, the palette's and tags' colour edits, and a library that refuses the
// change leaving the vocabulary as it was.
#include "gui/app/supertag_config_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/db/app_db.h"
#include "gui/app/app_state.h"
#include "gui/app/confirmations.h"
#include "gui/app/list_reload.h"
#include "gui/app/results_list.h"
#include "gui/style/style_registry.h"
#include "gui/app/supertag_actions.h"
#include "gui/i18n/i18n.h"
#include "tests/gui/app/library_app_support.h"
#include "tests/gui/app/message_lines_support.h"

namespace quillmar::app {
namespace {

using supertag_config::SuperTagConfig;

// Works on two sounds, a_ and b_, and on the vocabulary the app starts with, whose categories 音乐,
// 拟音 and 效果 the tests count on. An edit shows in three places: the vocabulary in memory, the mark
// that it needs storing, and the sounds' tag lists in the library.
class SuperTagConfigActionsTest : public testing::LibraryAppTest {
 protected:
  void SetUp() override {
    LibraryAppTest::SetUp();
    make_app();
    (void)reload_list_with_initial_limit_and_row_preservation(app(), 20, true);
    ASSERT_TRUE(frames_until_loaded());
    ASSERT_GE(app().list.rows.size(), 2u);
    // Kept as paths, because the library is asked by path.
    a_ = app().list.rows[0].path;
    b_ = app().list.rows[1].path;
  }

  // Writes to the library alone and leaves the loaded row's text as it was, so the tests check the
  // result with stored().
  void give(const std::string& path, const std::string& value) { ASSERT_TRUE(write_asset_supertags(app(), path, value)); }

  std::string stored(const std::string& path) { return stored_super_tag(path); }

  // The key in dirty_ui_keys shows that the vocabulary changed. Call unmark() before the edit to
  // be tested, or an earlier mark would answer for it.
  bool marked() const { return app_->ui_state.dirty_ui_keys.contains("supertag-config"); }
  void unmark() { app_->ui_state.dirty_ui_keys.clear(); }

  // Needs the exact names of both category and tag; a missing category answers false like a
  // missing tag.
  bool has_tag(std::string_view category, std::string_view tag) const {
    for (const auto& c : app_->supertag.categories) {
      if (c.name != category) continue;
      for (const auto& t : c.tags) {
        if (t.name == tag) return true;
      }
    }
    return false;
  }

  std::string a_, b_;
};

TEST_F(SuperTagConfigActionsTest, DeletionsReachTheSounds) {
  // Carries the tag both with its category and bare, to show that a deletion goes by the whole
  // path.
  give(a_, "音乐/流行,流行,拟音/脚步");
  give(b_, "拟音/木,拟音/杂,x");
  unmark();
  delete_supertag_tag(app(), "音乐/流行");
  EXPECT_FALSE(has_tag("音乐", "流行"));
  EXPECT_TRUE(marked());
  EXPECT_EQ(stored(a_), "流行,拟音/脚步") << "a bare name stays";

  unmark();
  delete_supertag_tag(app(), "音乐/没有");
  EXPECT_FALSE(marked()) << "a missing tag changes nothing";

  // Deleting a category takes each tag below it off the sounds: b_ loses 拟音/木 and 拟音/杂 and keeps
  // x, which has no category.
  delete_supertag_category(app(), "拟音");
  EXPECT_EQ(stored(a_), "流行");
  EXPECT_EQ(stored(b_), "x");
  for (const auto& c : app().supertag.categories) EXPECT_NE(c.name, "拟音");
  EXPECT_TRUE(marked());
}

TEST_F(SuperTagConfigActionsTest, RenamesReachTheSounds) {
  give(a_, "拟音/脚步,音乐/流行");
  give(b_, "拟音/木");
  // The new name is trimmed, and only the part before the slash changes: 拟音/脚步 becomes 动作/脚步.
  rename_supertag_category(app(), "拟音", " 动作 ");
  EXPECT_EQ(stored(a_), "动作/脚步,音乐/流行");
  EXPECT_EQ(stored(b_), "动作/木");
  // A tag that neither sound carries moves along with its category too.
  EXPECT_TRUE(has_tag("动作", "杂"));
  const SuperTagConfig before = app().supertag;
  // 效果 already exists, and the two categories are not merged: vocabulary and sounds both stay.
  rename_supertag_category(app(), "动作", "效果");
  EXPECT_EQ(app().supertag, before) << "the name is taken";
  EXPECT_EQ(stored(b_), "动作/木");

  // The tag is named by its whole path but the new name is given without the category, which stays
  // as it is.
  rename_supertag_tag(app(), "音乐/流行", "流行音乐");
  EXPECT_EQ(stored(a_), "动作/脚步,音乐/流行音乐");
  EXPECT_TRUE(has_tag("音乐", "流行音乐"));
  unmark();
  rename_supertag_tag(app(), "音乐/流行音乐", "   ");
  rename_supertag_tag(app(), "音乐/流行音乐", "流行音乐");
  EXPECT_FALSE(marked()) << "blank or unchanged names do nothing";
}

TEST_F(SuperTagConfigActionsTest, PromptsOpenAndConfirm) {
  give(a_, "拟音/脚步");
  // Opening and confirming are separate steps: the prompt holds the text and what it is for, and
  // confirm_text_prompt carries out the rename with whatever text stands there then.
  prompt_rename_supertag_tag(app(), "拟音/脚步");
  ASSERT_TRUE(app().text_prompt);
  EXPECT_EQ(app().text_prompt->text, "脚步") << "starts from the tag's name";
  // The blanks are trimmed on confirming, so the sound gets 拟音/跑步.
  app().text_prompt->text = " 跑步 ";
  confirm_text_prompt(app());
  EXPECT_FALSE(app().text_prompt);
  EXPECT_TRUE(has_tag("拟音", "跑步"));
  EXPECT_EQ(stored(a_), "拟音/跑步");

  prompt_rename_supertag_category(app(), "拟音");
  EXPECT_EQ(app().text_prompt->text, "拟音");
  app().text_prompt->text = "动作";
  confirm_text_prompt(app());
  EXPECT_EQ(stored(a_), "动作/跑步");

  // Uses the category's new name, since 拟音 is gone after the rename above.
  prompt_add_supertag(app(), "动作");
  EXPECT_TRUE(app().text_prompt->text.empty());
  app().text_prompt->text = "跳";
  confirm_text_prompt(app());
  EXPECT_TRUE(has_tag("动作", "跳"));

  prompt_new_supertag_category(app());
  app().text_prompt->text = "  ";
  const SuperTagConfig before = app().supertag;
  confirm_text_prompt(app());
  EXPECT_FALSE(app().text_prompt) << "an empty text closes the prompt";
  EXPECT_EQ(app().supertag, before);
}

// The add-tag prompt names the category as the panel shows it, in the interface language;
// a category of the user's own has no translation and reads as typed.
TEST(SuperTagPromptTitle, NamesTheCategoryInTheInterfaceLanguage) {
  // The interface language is shared by the whole process, so it is noted here and put back at the
  // end for the tests that follow.
  const std::string previous = i18n::current_language();
  struct Case {
    const char* language;
    const char* category;
    const char* title;
  };
  for (const Case& c : {Case{"en", "效果", "Add a tag to “Effects”"}, Case{"ja", "效果", "「効果音」にタグを追加"},
                        Case{"en", "My Foley", "Add a tag to “My Foley”"}}) {
    i18n::set_language(c.language);
    // A plain app without a library is enough, because opening the prompt only fills in its state.
    QuillmarApp app;
    prompt_add_supertag(app, c.category);
    ASSERT_TRUE(app.text_prompt);
    EXPECT_EQ(app.text_prompt->title, c.title) << c.language;
    EXPECT_EQ(app.text_prompt->target, c.category) << "the tag goes into the category's key";
  }
  i18n::set_language(previous);
}

TEST_F(SuperTagConfigActionsTest, AddsReordersAndColoursMarkTheKey) {
  unmark();
  // Blank names are dropped before anything changes, so the key stays unmarked.
  add_supertag(app(), "音乐", "  ");
  add_supertag_category(app(), "");
  EXPECT_FALSE(marked());
  // Stored without its blanks, which is why "新" below counts as a duplicate.
  add_supertag(app(), "音乐", " 新 ");
  EXPECT_TRUE(has_tag("音乐", "新"));
  EXPECT_TRUE(marked());
  unmark();
  add_supertag(app(), "音乐", "新");
  EXPECT_FALSE(marked()) << "a duplicate";
  add_supertag_category(app(), "新分类");
  EXPECT_TRUE(marked());

  unmark();
  const auto& tags = app().supertag.categories.front().tags;
  // Copied as strings because tags refers into the vocabulary itself: after the reorder, its front
  // is another tag.
  const std::string first = tags.front().name, second = tags[1].name;
  // Moves the second tag in front of the first. The same request again changes nothing and answers
  // false.
  EXPECT_TRUE(reorder_supertag_config_tag(app(), app().supertag.categories.front().name, second, first));
  EXPECT_EQ(app().supertag.categories.front().tags.front().name, second);
  EXPECT_TRUE(marked());
  EXPECT_FALSE(reorder_supertag_config_tag(app(), app().supertag.categories.front().name, second, first)) << "already there";

  unmark();
  set_supertag_color(app(), "音乐/新", "#123456");
  EXPECT_TRUE(marked());
  // Colours are looked up by the tag's whole path; "#123456" reads as the bytes 0x12, 0x34, 0x56
  // with full opacity.
  EXPECT_EQ(app().supertag.color_map().at("音乐/新"), (sidebar_tree::Rgba8{0x12, 0x34, 0x56, 255}));
}

TEST_F(SuperTagConfigActionsTest, ColourEditsOfPaletteAndTags) {
  // An edit belongs either to a palette slot or to a tag, and the other field stays empty. Slots
  // count from 0, so 1 is the second colour.
  change_palette_color_via_panel(app(), "#00d2a9");
  ASSERT_TRUE(app().color_edit.state.active);
  EXPECT_EQ(app().color_edit.state.palette_slot, 1u) << "found in any case";
  EXPECT_FALSE(app().color_edit.state.tag_path);
  change_palette_color_via_panel(app(), "#010101");
  EXPECT_FALSE(app().color_edit.state.active) << "not in the palette: the running edit is confirmed only";

  change_supertag_tag_color_via_panel(app(), "拟音/脚步");
  ASSERT_TRUE(app().color_edit.state.active);
  EXPECT_EQ(app().color_edit.state.tag_path, "拟音/脚步");
  EXPECT_FALSE(app().color_edit.state.palette_slot);
  change_supertag_tag_color_via_panel(app(), "拟音/没有");
  EXPECT_EQ(app().color_edit.state.color, (theme::Color32{0xA0, 0xA0, 0xA0, 255})) << "a missing tag starts grey";

  // 40 lies far past the end of the palette, and the colour is still the grey.
  open_supertag_color_panel(app(), 40);
  EXPECT_EQ(app().color_edit.state.color, (theme::Color32{0xA0, 0xA0, 0xA0, 255}));
}

TEST_F(SuperTagConfigActionsTest, TheDefaultTagColourIsAnUndoableStyleChange) {
  app().theme.theme = theme::Theme::load_preset("morning-mist");
  // The registry is built from the very theme just loaded, so both agree on the colour before it
  // is changed.
  app().theme.style_registry =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(app().theme.theme));
  // A three-digit colour is refused, and no change time is set.
  EXPECT_FALSE(set_default_asset_tag_color(app(), "#abc"));
  EXPECT_FALSE(app().theme.theme_overrides_changed_at);
  EXPECT_TRUE(set_default_asset_tag_color(app(), "#123456"));
  // Noted so that the repeated call can be shown to add no step.
  const auto steps = app().theme.editor.undo_stack.size();
  EXPECT_GE(steps, 1u);
  EXPECT_TRUE(app().theme.theme_overrides_changed_at);
  EXPECT_FALSE(set_default_asset_tag_color(app(), "#123456")) << "already the colour";
  EXPECT_EQ(app().theme.editor.undo_stack.size(), steps) << "no second undo step";
  // The quick mark now puts that colour on sounds.
  app().list.rows[0].mark_color.reset();
  toggle_asset_mark_color(app(), a_);
  EXPECT_EQ(app().list.rows[0].mark_color, "#123456");
}

TEST_F(SuperTagConfigActionsTest, ARefusedChangeLeavesTheVocabulary) {
  // Both tags have to be in the library before the trigger refuses updates. Each of the four edits
  // below touches one of them and so needs a write that will fail.
  give(a_, "拟音/脚步,音乐/流行");
  auto made = fixture_->db()->with_connection([](const db::Connection& conn) -> Result<void> {
    return conn.exec("CREATE TRIGGER refuse_writes BEFORE UPDATE ON assets BEGIN SELECT RAISE(ABORT, 'read-only'); END");
  });
  ASSERT_TRUE(made) << made.error();
  const SuperTagConfig before = app().supertag;
  unmark();
  delete_supertag_tag(app(), "音乐/流行");
  delete_supertag_category(app(), "拟音");
  rename_supertag_category(app(), "拟音", "动作");
  rename_supertag_tag(app(), "音乐/流行", "流行音乐");
  // The vocabulary may change only when the sounds could be updated; otherwise they would carry
  // tags it no longer knows.
  EXPECT_EQ(app().supertag, before);
  EXPECT_FALSE(marked());
  ASSERT_TRUE(app().search_notice);
  EXPECT_NE(app().search_notice->find("read-only"), std::string::npos) << *app().search_notice;
  quillmar::app::testing::expect_notice_drawn(app());
  EXPECT_EQ(stored(a_), "拟音/脚步,音乐/流行");
}

}  // namespace
}  // namespace quillmar::app
