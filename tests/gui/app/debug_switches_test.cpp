// The developer's start-up presets: each variable's words, and the reading order of the
// theme editor's group.
#include "gui/app/debug_switches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/gui/app/env_lookup.h"
namespace quillmar::app {
namespace {

using style::ComponentClass;

using ::quillmar::testing::env_of;

// Hands the start-up switch readers a lookup built from literal name and value pairs, and checks
// what they leave in a DebugSwitches. The single-word parsers are called directly with a value,
// while the page reader and the two group readers fill a struct passed by reference. Each read
// goes into a fresh DebugSwitches, so nothing left by one case can satisfy the next. The checks
// keep apart three states that are easy to merge: a variable that is unset, one set to an empty
// value, and one set to an unknown word.
TEST(DebugSwitches, SettingsWordsOpenTheirPageAnythingElsePageZero) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"audio", 1},  {"vst", 2},   {"aivoice", 3},   {"aisubtitle", 3}, {"aitrans", 4}, {"general", 6},
      {"shortcuts", 7}, {"database", 8}, {"database-sync", 8}, {"about", 9}, {"feedback", 10}, {"Audio", 0},  {"", 0}, {" audio", 0},
  };
  for (const auto& [word, page] : cases) {
    DebugSwitches read;
    read_debug_settings_page(env_of({{"QUILLMAR_DEBUG_SETTINGS", word}}), read);
    EXPECT_EQ(read.settings_page, page) << word;
    // "database" and "database-sync" both open page 8, so this flag is the only thing that tells
    // them apart.
    EXPECT_EQ(read.settings_lower_section, word == "database-sync") << word;
  }
  // Without the variable the page stays nullopt. That differs from an unknown word, which gives a
  // real page 0.
  DebugSwitches unset;
  read_debug_settings_page(env_of({}), unset);
  EXPECT_EQ(unset.settings_page, std::nullopt);
}

// Words match exactly: "tags" is not taken for "tag". Unknown words yield nullopt here, not a
// fallback page as the settings and sidebar words do.
TEST(DebugSwitches, MenuWordsOpenTheirMenuOtherWordsNone) {
  EXPECT_EQ(debug_menu_kind("tag"), DebugMenuKind::tag);
  EXPECT_EQ(debug_menu_kind("database"), DebugMenuKind::database);
  EXPECT_EQ(debug_menu_kind("fav"), DebugMenuKind::fav);
  EXPECT_EQ(debug_menu_kind("tags"), std::nullopt);
  EXPECT_EQ(debug_menu_kind("Dir"), std::nullopt);
}

// The accepted range is the whole of uint64: 18446744073709551615 is read, and one more gives
// nullopt instead of wrapping to 0. One plus is allowed, so "++3" fails, and a number followed by
// other characters is refused whole.
TEST(DebugSwitches, WorkflowActionIsDigitsWithAnOptionalPlus) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"+3", 3}, {"3", 3}, {"0", 0}, {"3a", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt},
      {"-3", std::nullopt}, {"", std::nullopt}, {" 3", std::nullopt}, {"++3", std::nullopt},
      {"18446744073709551615", 18446744073709551615ULL}, {"18446744073709551616", std::nullopt},
  };
  // Optionals are compared, so "0" must give a present 0 while "+" must give no value at all.
  for (const auto& [value, index] : cases) EXPECT_EQ(debug_action_index(value), index) << value;
}

TEST(DebugSwitches, SidebarWordsChooseTheirPageOthersTheLibrary) {
  EXPECT_EQ(debug_sidebar_page("groups"), DebugSidebarPage::groups);
  EXPECT_EQ(debug_sidebar_page("ucs"), DebugSidebarPage::ucs);
  EXPECT_EQ(debug_sidebar_page("fav"), DebugSidebarPage::favorites);
  EXPECT_EQ(debug_sidebar_page("projects"), DebugSidebarPage::projects);
  // Case matters, and an unmatched word still yields a page, so the caller has no missing value to
  // handle.
  EXPECT_EQ(debug_sidebar_page("Groups"), DebugSidebarPage::library);
}

TEST(DebugSwitches, ImportPathsSplitAtEverySemicolon) {
  EXPECT_TRUE(debug_import_paths("").empty());
  EXPECT_THAT(debug_import_paths("/a;/b"), ::testing::ElementsAre("/a", "/b"));
  // Empty pieces are kept: three semicolons give four entries, the last one empty. Only a wholly
  // empty value gives an empty list.
  EXPECT_THAT(debug_import_paths("/a;;/b;"), ::testing::ElementsAre("/a", "", "/b", ""));
}

TEST(DebugSwitches, SelectionArmsOnlyOverAListAndThemeEditFillsBothSearchTexts) {
  const auto env = env_of({{"QUILLMAR_DEBUG_SELECT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT", "1"}});
  DebugSwitches empty_list;
  std::optional<std::string> search;
  // The second argument says the list is empty. Selection is requested in the environment, but it
  // must not be armed with no rows to select.
  read_first_debug_group(env, true, empty_list, search);
  EXPECT_FALSE(empty_list.select_armed);
  EXPECT_EQ(search, "高级搜索模式");
  DebugSwitches with_rows;
  read_first_debug_group(env, false, with_rows, search);
  // The same environment arms the selection once there are rows, and its value is "", so being set
  // is enough.
  EXPECT_TRUE(with_rows.select_armed);
}

TEST(DebugSwitches, AValueThatIsNotTextCountsAsUnset) {
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so that value is not text and merge stays off.
  // The empty value is valid text, so it still switches AI voice on.
  const auto env = env_of({{"QUILLMAR_DEBUG_MERGE", std::string("\xff\xfe")}, {"QUILLMAR_DEBUG_AIVOICE", ""}});
  DebugSwitches first;
  std::optional<std::string> search;
  read_first_debug_group(env, false, first, search);
  EXPECT_FALSE(first.merge);
  DebugSwitches second;
  read_second_debug_group(env, second);
  EXPECT_TRUE(second.ai_voice_open);
}

TEST(DebugSwitches, ThemeEditorGroupIsReadOnlyWithTheEditorAndLaterChoicesWin) {
  struct Case {
    std::map<std::string, std::string> env;
    bool open;
    std::optional<ComponentClass> component;
    std::optional<DebugThemeEditorPage> page;
  };
  // The cases fix the precedence. SEL "aigen" beats STARTUP for the page, and IMPORT beats
  // AIVOICE. "lrow" picks a class without a page, "settings" picks both, and an unknown word picks
  // neither but leaves the editor open. Without QUILLMAR_DEBUG_THEMEEDIT the other variables have
  // no effect.
  const std::vector<Case> cases = {
      {{{"QUILLMAR_DEBUG_THEMEEDIT_SEL", "list"}, {"QUILLMAR_DEBUG_THEMEEDIT_IMPORT", ""}}, false, std::nullopt,
       std::nullopt},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "lrow"}}, true, ComponentClass::ListRowText,
       std::nullopt},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "nothing"}}, true, std::nullopt,
       std::nullopt},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "aigen"}, {"QUILLMAR_DEBUG_THEMEEDIT_STARTUP", ""}},
       true, ComponentClass::AiVoiceGenerateBtn, DebugThemeEditorPage::ai_voice},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_STARTUP", ""}}, true, std::nullopt,
       DebugThemeEditorPage::main_window},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_AIVOICE", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_IMPORT", ""}},
       true, std::nullopt, DebugThemeEditorPage::import},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_SEL", "settings"}}, true,
       ComponentClass::SettingsContentBg, DebugThemeEditorPage::settings},
      {{{"QUILLMAR_DEBUG_THEMEEDIT", ""}, {"QUILLMAR_DEBUG_THEMEEDIT_SETTINGS", ""}}, true, std::nullopt,
       DebugThemeEditorPage::settings},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    DebugSwitches read;
    read_second_debug_group(env_of(cases[i].env), read);
    EXPECT_EQ(read.theme_editor_open, cases[i].open) << i;
    EXPECT_EQ(read.theme_editor_class, cases[i].component) << i;
    EXPECT_EQ(read.theme_editor_page, cases[i].page) << i;
  }
}

TEST(DebugSwitches, SecondGroupPreparesItsWindows) {
  DebugSwitches read;
  read_second_debug_group(env_of({{"QUILLMAR_DEBUG_WORKFLOW", "translation"},
                                  {"QUILLMAR_DEBUG_WF_ACTION", "+3"},
                                  {"QUILLMAR_DEBUG_MENU", "tags"},
                                  {"QUILLMAR_DEBUG_FILTERS", ""},
                                  {"QUILLMAR_DEBUG_DSP_RACK", ""},
                                  {"QUILLMAR_DEBUG_IMPORT_PATH", "/a;/b"}}),
                          read);
  EXPECT_TRUE(read.workflow_open);
  EXPECT_TRUE(read.workflow_translation);
  EXPECT_EQ(read.workflow_action, 3U);
  EXPECT_EQ(read.menu, std::nullopt);
  // The size is asserted first because the loop below would pass on an empty list without checking
  // anything.
  ASSERT_EQ(read.filter_chips.size(), 3U);
  for (const auto& chip : read.filter_chips) {
    EXPECT_TRUE(chip.starts_with("目标: ")) << chip;
    EXPECT_TRUE(chip.ends_with("…")) << chip;
  }
  EXPECT_TRUE(read.dsp_rack_visible);
  // Import paths are filled in without opening the import window; the two are separate switches.
  EXPECT_FALSE(read.import_open);
  EXPECT_THAT(read.import_paths, ::testing::ElementsAre("/a", "/b"));
  DebugSwitches other;
  // Any value opens the workflow window here, but only the exact word turns translation on. "3a"
  // leaves the action unset instead of being cut to 3.
  read_second_debug_group(env_of({{"QUILLMAR_DEBUG_WORKFLOW", "Translation"}, {"QUILLMAR_DEBUG_WF_ACTION", "3a"}}),
                          other);
  EXPECT_TRUE(other.workflow_open);
  EXPECT_FALSE(other.workflow_translation);
  EXPECT_EQ(other.workflow_action, std::nullopt);
}

}  // namespace
}  // namespace quillmar::app
