// The theme commands: switching themes (by name and by the time of day), custom themes
// (save-as, install, import, export, delete), saving style edits into the right store and
// the theme editor's undo history. Everything runs headless in a private home folder.
#include "gui/style/theme_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/style/style_overrides_file.h"
#include "gui/style/theme_selection.h"
#include "platform/folder_chooser.h"
#include "tests/support/test_env.h"

namespace quillmar::theme {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using style::ComponentClass;
using style::InteractionState;
using style::Page;

// An override that sets the font size and leaves its other properties unset.
style::StyleOverride font_size(float size) {
  style::StyleOverride value;
  value.font_size = size;
  return value;
}

// A change of the user layer: the font size of the toolbar background on the main page.
style::RegistryChange set_font(float size) {
  // The size is captured by value, because the change runs later, when the command calls it with
  // the registry.
  return [size](style::StyleRegistry& registry) {
    registry.set_page_class_state(Page::Main, ComponentClass::ToolbarBackground, InteractionState::Default,
                                  font_size(size));
  };
}

// Reads back what set_font wrote. No value means that the layer has no entry for this component,
// or that the entry doesn't set a font size.
std::optional<float> font_of(const style::OverrideSnapshot& snapshot) {
  for (const auto& [page, component, value] : snapshot.page_class) {
    if (page == Page::Main && component == ComponentClass::ToolbarBackground) return value.font_size;
  }
  return std::nullopt;
}

// Runs the commands against a real session in a temporary home, with a host made of counters and a
// clock the tests move by hand. What must last between two commands lives in the session, the
// settings or the files.
class ThemeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds the starting look as a switch would. The settings then take the resolved name, so
    // they and the registry agree before the first command.
    auto look = build_theme_look({}, appearance.theme_preset, appearance.font_size);
    appearance.theme_preset = look.name;
    session.theme = std::move(look.theme);
    session.style_registry = std::make_shared<style::SharedRegistry>(std::move(look.registry));
  }
  // The chooser is registered for the whole process, so one left behind would answer the next
  // test, and its lambda would point at a fixture that is gone.
  void TearDown() override { platform::register_folder_chooser({}); }

  // Each call makes a new command object over the same session and settings. A test that calls it
  // twice therefore also shows that no state is kept in the object itself.
  ThemeCommands commands() {
    ThemeHost host;
    host.apply_visuals = [this](const Theme& theme, Color32 accent) { applied.emplace_back(theme.preset_id, accent); };
    host.request_repaint = [this] { ++repaints; };
    host.mark_app_settings_changed = [this] { ++marks; };
    // Reads the member at call time, so moving "now" in a test also reaches command objects made
    // earlier.
    host.now = [this] { return now; };
    return ThemeCommands(session, appearance, std::move(host));
  }
  std::string_view active_preset() { return session.style_registry->lock()->preset_id; }
  style::OverrideSnapshot user_layer() { return session.style_registry->lock()->snapshot(); }
  fs::path config() const { return home.home() / ".config" / "quillmar"; }
  fs::path catalog_file() const { return *custom_theme_catalog_path(); }
  // The list in memory. Entries without a name show as "?" and so still count in comparisons.
  std::vector<std::string> catalog_names() {
    std::vector<std::string> names;
    for (const auto& document : session.custom_themes.themes) names.push_back(document.name.value_or("?"));
    return names;
  }
  // The list as a fresh read of the file gives it. A file that can't be read also yields an empty
  // list, so an empty result alone doesn't prove that the file exists.
  std::vector<std::string> stored_catalog_names() {
    auto read = theme_io::read_catalog_file(catalog_file());
    std::vector<std::string> names;
    if (read) {
      for (const auto& document : read->catalog.themes) names.push_back(document.name.value_or("?"));
    }
    return names;
  }
  // Makes the configuration folder unusable: a file where the folder should be.
  void break_config_folder() {
    // The folder and its contents must go first, since a plain file can't be written where a
    // directory stands. Afterwards creating the folder or a file inside it fails, whatever the
    // user's rights are.
    fs::remove_all(config());
    quillmar::testing::write_file(config(), "not a folder");
  }

  quillmar::testing::ScopedHome home;
  ThemeSession session;
  GlobalThemeSettings appearance;
  // A fixed start, so the save delay can be tested without sleeping.
  ThemeInstant now = ThemeInstant{} + 1h;
  // One entry for each time a theme was applied: the preset id and the accent, in order.
  std::vector<std::pair<std::string_view, Color32>> applied;
  int repaints = 0;
  // Counts how often a command reported that the application settings need saving.
  int marks = 0;
};

// ---------------------------------------------------------------------------------------
// Switching

TEST_F(ThemeSessionTest, SwitchingSwapsTheRegistryInsideTheSharedHandleAndAppliesTheTheme) {
  // A second owner of the handle, taken before the switch. It must see the new preset too, so the
  // switch has to replace the content behind the pointer and not the pointer.
  const auto handle = session.style_registry;
  commands().set_theme_preset(" deep-ink ");
  EXPECT_EQ(appearance.theme_preset, "石墨蓝");
  EXPECT_EQ(session.theme.preset_id, "deep-ink");
  EXPECT_EQ(handle, session.style_registry);
  EXPECT_EQ(handle->lock()->preset_id, "deep-ink");
  ASSERT_EQ(applied.size(), 1U);
  EXPECT_EQ(applied[0].first, "deep-ink");
  EXPECT_EQ(applied[0].second, handle->lock()->effective_accent);
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(marks, 0);  // the callers mark the settings

  // An unknown name isn't refused. It ends on the default preset, and the settings take that
  // preset's name.
  commands().set_theme_preset("no such theme");
  EXPECT_EQ(appearance.theme_preset, "晨雾");
}

// The stored step counts from 0 with 1 as the normal size, so the offset is step - 1: step 2 gives
// +1.
TEST_F(ThemeSessionTest, TheTextSizeStepMovesTheRegistrysFontOffset) {
  const std::vector<std::pair<std::uint64_t, float>> cases = {{0, -1.0f}, {1, 0.0f}, {2, 1.0f}};
  for (const auto& [step, offset] : cases) {
    appearance.font_size = step;
    commands().set_theme_preset("晨雾");
    EXPECT_EQ(session.style_registry->lock()->font_size_offset, offset) << step;
  }
}

TEST_F(ThemeSessionTest, WaitingEditsAreSavedUnderTheOutgoingPresetAndComeBackWithIt) {
  // Copied into its own string, because the active preset changes below while this name is still
  // needed as the key in the file.
  const std::string outgoing(active_preset());
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(17)));
  commands().set_theme_preset("deep-ink");
  // The switch saved the edits at once instead of waiting out the delay, so nothing is pending any
  // more.
  EXPECT_FALSE(session.theme_overrides_changed_at);
  EXPECT_EQ(font_of(user_layer()), std::nullopt);  // the other preset has its own layer

  auto stored = style::registry::read_user_override_file(*style::registry::overrides_path(), outgoing);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->store.contains(outgoing));
  // Checks the file itself, so the edit can't merely have survived in memory.
  EXPECT_EQ(font_of(stored->store.at(outgoing)), 17.0f);

  commands().set_theme_preset(outgoing);
  EXPECT_EQ(font_of(user_layer()), 17.0f);
}

// The result tells whether a switch took place. Only a real switch marks the settings, so calling
// this again and again within the same half of the day causes no further saves.
TEST_F(ThemeSessionTest, AutomaticSwitchingFollowsTheHourUnlessOffOrForced) {
  appearance.auto_theme_light_preset = "vibrant-orange";
  appearance.auto_theme_dark_preset = "deep-ink";
  const std::int64_t noon = 12 * 3600;
  // 68,400 seconds, the first second for which the dark preset is chosen.
  const std::int64_t night = 19 * 3600;

  EXPECT_FALSE(commands().apply_auto_theme_now(noon, false));  // automatic mode is off
  appearance.auto_theme_enabled = true;
  EXPECT_FALSE(commands().apply_auto_theme_now(noon, true));  // forced from the environment
  EXPECT_EQ(marks, 0);

  EXPECT_TRUE(commands().apply_auto_theme_now(noon, false));
  EXPECT_EQ(appearance.theme_preset, "活力橙");
  EXPECT_EQ(marks, 1);
  // One minute later the same preset is due, so the command returns false and the count of marks
  // stays at 1.
  EXPECT_FALSE(commands().apply_auto_theme_now(noon + 60, false));  // already in force
  EXPECT_TRUE(commands().apply_auto_theme_now(night, false));
  EXPECT_EQ(appearance.theme_preset, "石墨蓝");
  EXPECT_EQ(marks, 2);
}

// ---------------------------------------------------------------------------------------
// Custom themes

TEST_F(ThemeSessionTest, SaveAsNeverTakesABuiltInNameAndTwoSavesGiveTwoThemes) {
  // A name is taken if it matches a built-in name or a saved theme without regard to case, and the
  // new theme then gets " (2)". The rows share one session, so their order matters: "night desk"
  // collides only because "Night Desk" was saved in the row before.
  struct Case {
    std::string asked;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"MORNING-MIST", "MORNING-MIST (2)"}, {" 晨雾 ", "晨雾 (2)"},     {"Professional-Gray", "Professional-Gray (2)"},
      {"Night Desk", "Night Desk"},         {"night desk", "night desk (2)"}, {"tricolor", "tricolor (2)"},
  };
  for (const auto& c : cases) {
    const auto stored = commands().save_current_theme_as(c.asked);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, c.stored) << c.asked;
    EXPECT_EQ(appearance.theme_preset, c.stored);  // the saved theme is the active one
  }
  // The list in memory and the file must hold the same names in the same order after all the
  // saves.
  EXPECT_EQ(catalog_names(), stored_catalog_names());
  EXPECT_EQ(catalog_names().size(), cases.size());
  EXPECT_EQ(marks, static_cast<int>(cases.size()));
}

// The edit is still waiting to be saved when the new theme is made, so the copy has to come from
// the registry and not from a file.
TEST_F(ThemeSessionTest, SaveAsCarriesTheEditsInForceAndTheBasePreset) {
  commands().set_theme_preset("deep-ink");
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(21)));
  ASSERT_TRUE(commands().save_current_theme_as("Dark Desk"));
  // The search ignores case. The check for null below has to stop the test, since the pointer is
  // used right after it.
  const auto* saved = find_custom_theme(session.custom_themes, "dark desk");
  ASSERT_NE(saved, nullptr);
  ASSERT_TRUE(saved->visuals);
  EXPECT_EQ(saved->visuals->base_preset, "deep-ink");
  EXPECT_EQ(font_of(saved->visuals->overrides), 21.0f);
  EXPECT_EQ(active_preset(), "deep-ink");
  // Saving makes the new theme active, which rebuilds the registry. The edit must come back from
  // the payload of the saved theme.
  EXPECT_EQ(font_of(user_layer()), 21.0f);
}

// The name is checked before anything is written: no catalogue file appears and the settings stay
// unmarked.
TEST_F(ThemeSessionTest, ABlankNameIsRefusedAndNothingIsWritten) {
  const auto refused = commands().save_current_theme_as("   ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "主题名称不能为空");
  EXPECT_FALSE(fs::exists(catalog_file()));
  EXPECT_EQ(marks, 0);
}

TEST_F(ThemeSessionTest, DeletingFallsBackToThePresetTheThemeWasBasedOn) {
  commands().set_theme_preset("deep-ink");
  ASSERT_TRUE(commands().save_current_theme_as("Based"));  // carries a payload on deep-ink
  // Without visuals the document records no base preset, unlike "Based", which carries deep-ink.
  theme_io::ThemeDocument bare;
  bare.name = "Bare";
  ASSERT_TRUE(commands().install_custom_theme("Bare", bare));
  // Installing also activates, so from here on "Other" is the active theme and "Bare" is an
  // inactive one.
  ASSERT_TRUE(commands().install_custom_theme("Other", bare));

  // A built-in name and an unknown name get the same answer, since neither is in the catalogue.
  EXPECT_EQ(commands().delete_custom_theme("晨雾").error(), "只能删除本地自定义主题");
  EXPECT_EQ(commands().delete_custom_theme("Nobody").error(), "只能删除本地自定义主题");

  // The name is trimmed and compared without case. The result is the name as stored, "Bare".
  EXPECT_EQ(commands().delete_custom_theme(" bare ").value(), "Bare");  // inactive: the active stays
  EXPECT_EQ(appearance.theme_preset, "Other");
  EXPECT_EQ(commands().delete_custom_theme("Other").value(), "Other");  // active, no payload
  EXPECT_EQ(appearance.theme_preset, "石灰蓝");
  // Made active again first, because the fallback is only used when the active theme is deleted.
  commands().set_theme_preset("Based");
  EXPECT_EQ(commands().delete_custom_theme("based").value(), "Based");
  // The payload named deep-ink as its base, and this is the display name of that preset.
  EXPECT_EQ(appearance.theme_preset, "石墨蓝");
  EXPECT_TRUE(catalog_names().empty());
  EXPECT_TRUE(stored_catalog_names().empty());
}

// Deleting switches away from the theme, and a switch normally saves waiting edits under the
// outgoing one. Here they have to be discarded first, or they would end up in the store of the
// base preset.
TEST_F(ThemeSessionTest, EditsWaitingOnADeletedThemeAreDroppedNotWritten) {
  ASSERT_TRUE(commands().save_current_theme_as("Doomed"));
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(30)));
  // Makes sure that there is something to drop. Without it the check after the delete could pass
  // for the wrong reason.
  ASSERT_TRUE(session.theme_overrides_changed_at);
  ASSERT_TRUE(commands().delete_custom_theme("Doomed"));
  EXPECT_FALSE(session.theme_overrides_changed_at);
  EXPECT_FALSE(fs::exists(*style::registry::overrides_path()));  // nothing went to the preset store
  EXPECT_TRUE(stored_catalog_names().empty());
}

// Edits waiting on the active theme are kept when another theme is deleted or the delete
// fails: they are the active theme's, and would otherwise never be saved.
TEST_F(ThemeSessionTest, OnlyTheDeletedThemesOwnEditsAreDropped) {
  // The document has no name of its own. The name given to the install command is the one it gets
  // in the catalogue.
  theme_io::ThemeDocument other;
  ASSERT_TRUE(commands().install_custom_theme("Other", other));
  ASSERT_TRUE(commands().save_current_theme_as("Active"));
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(26)));
  ASSERT_TRUE(commands().delete_custom_theme("Other"));
  // The deleted theme wasn't the active one, so the edits of "Active" are still waiting.
  EXPECT_TRUE(session.theme_overrides_changed_at);

  // From here the catalogue can't be written, so deleting the active theme fails and must leave
  // its waiting edits in place.
  break_config_folder();
  EXPECT_FALSE(commands().delete_custom_theme("Active"));
  EXPECT_TRUE(session.theme_overrides_changed_at);
  EXPECT_EQ(appearance.theme_preset, "Active");
}

// Save, install and delete each have to write the file before they change the list in memory or
// the active theme. If the list changed first, a failed write would leave the session showing
// themes the disk doesn't have.
TEST_F(ThemeSessionTest, AnUnwritableFolderLeavesTheListAndTheActiveThemeAlone) {
  ASSERT_TRUE(commands().save_current_theme_as("Kept"));
  break_config_folder();
  // Taken after the folder is broken and before the three attempts, so the comparison covers all
  // of them together.
  const auto names = catalog_names();
  EXPECT_FALSE(commands().save_current_theme_as("New"));
  theme_io::ThemeDocument document;
  EXPECT_FALSE(commands().install_custom_theme("Imported", document));
  EXPECT_FALSE(commands().delete_custom_theme("Kept"));
  EXPECT_EQ(catalog_names(), names);
  EXPECT_EQ(appearance.theme_preset, "Kept");
}

TEST_F(ThemeSessionTest, ACatalogueEntryThisBuildCannotReadSurvivesLaterSaves) {
  // The second entry has a version the parser refuses. Reading the catalogue must still succeed
  // and give the first entry.
  quillmar::testing::write_file(catalog_file(), R"({"type": "quillmar-theme-catalog", "version": 1, "themes": [
    {"type": "quillmar-theme", "version": 2, "name": "Good", "theme": {}},
    {"type": "quillmar-theme", "version": 9, "name": "From a newer build", "theme": {}}
  ]})");
  auto read = theme_io::read_catalog_file(catalog_file());
  ASSERT_TRUE(read);
  session.custom_themes = std::move(read->catalog);
  // The unreadable entry isn't offered as a theme, but the catalogue value carries it along for
  // the next write.
  EXPECT_EQ(catalog_names(), std::vector<std::string>{"Good"});

  ASSERT_TRUE(commands().save_current_theme_as("From a newer build"));  // the kept name is taken too
  EXPECT_EQ(appearance.theme_preset, "From a newer build (2)");
  // Deleting writes the file again. This second rewrite is the one that would lose the entry if
  // only the readable themes were written.
  ASSERT_TRUE(commands().delete_custom_theme("Good"));
  const auto text = quillmar::testing::read_file(catalog_file());
  // Searched for in the raw text, because reading the catalogue leaves this entry out of the list.
  // The closing quote right after the name keeps the theme ending in " (2)" from matching.
  EXPECT_NE(text.find("\"From a newer build\""), std::string::npos) << text;
  EXPECT_EQ(stored_catalog_names(), std::vector<std::string>{"From a newer build (2)"});
}

// The edit hasn't been saved anywhere yet, so the text must be built from the registry as it
// stands.
TEST_F(ThemeSessionTest, SharingTextIsTheActiveThemeWithItsEdits) {
  commands().set_theme_preset("quiet-studio");
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(19)));
  const auto shared = commands().current_theme_json();
  ASSERT_TRUE(shared) << shared.error();
  // The first half of the result is a proposed file name made from the display name, the second
  // half is the document text.
  EXPECT_EQ(shared->first, "静谧蓝灰.json");
  const auto document = theme_io::parse_theme_json(shared->second);
  ASSERT_TRUE(document);
  ASSERT_TRUE(document->visuals);
  EXPECT_EQ(document->visuals->base_preset, "quiet-studio");
  EXPECT_EQ(font_of(document->visuals->overrides), 19.0f);
}

// The in-app dialog stands in: it answers each question with the next prepared answer.
class ThemeFileDialogTest : public ThemeSessionTest {
 protected:
  // The chooser answers inside the call, so one poll after the command is enough to finish. It
  // gives the same choice to each request until this is called again.
  void answer_with(platform::FolderChoice choice) {
    platform::register_folder_chooser([this, choice](platform::FolderChooserRequest request) {
      // Keeps a copy of the request, so that a test can check the proposed name, the extensions
      // and the direction afterwards.
      asked.push_back(request);
      request.answer(choice);
    });
  }
  std::vector<platform::FolderChooserRequest> asked;
};

// Export and import use the same path here, because the chooser repeats its answer. The import
// thus reads exactly the file that the export wrote.
TEST_F(ThemeFileDialogTest, ExportWritesTheDocumentWithTheUsersModeAndImportInstallsIt) {
  // Nothing in the test creates the folder "shared", so the export has to.
  const fs::path file = home.home() / "shared" / "theme.json";
  commands().set_theme_preset("forest-green");
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(23)));
  answer_with(std::optional<std::string>(file.string()));
  commands().export_theme_from_dialog();
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_TRUE(asked[0].save);
  EXPECT_EQ(asked[0].proposed_name, "森林幽绿.json");
  EXPECT_EQ(asked[0].file_extensions, std::vector<std::string>{"json"});
  // The mask belongs to the whole process, so it is set just around the poll, where the file is
  // written, and put back before any check can end the test.
  const mode_t previous = ::umask(022);
  commands().poll_theme_file_question();
  ::umask(previous);
  EXPECT_EQ(session.theme_notice, "主题已导出：" + file.string());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // 0666 without the bits of 022 is 0644. A file made through a private temporary file would show
  // 0600 here.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Moves away from forest-green first, so that the preset seen after the import can only come
  // from the file.
  commands().set_theme_preset("晨雾");
  commands().import_theme_from_dialog();
  EXPECT_FALSE(asked[1].save);
  commands().poll_theme_file_question();
  EXPECT_EQ(session.theme_notice, "已导入并应用主题：Quillmar 内置 森林幽绿");  // the document's own name
  EXPECT_EQ(appearance.theme_preset, "Quillmar 内置 森林幽绿");
  EXPECT_EQ(active_preset(), "forest-green");
  // The edit went from the registry into the file and back into the user layer of the imported
  // theme.
  EXPECT_EQ(font_of(user_layer()), 23.0f);

  // The same file again: a second theme beside the first, never a replacement.
  commands().import_theme_from_dialog();
  commands().poll_theme_file_question();
  // The name is taken by the first import, so the second gets the suffix, just as two saves do.
  EXPECT_EQ(appearance.theme_preset, "Quillmar 内置 森林幽绿 (2)");
  EXPECT_EQ(catalog_names().size(), 2U);
}

// Three answers in turn: a document without a name, one the parser refuses, and a cancelled
// dialog.
TEST_F(ThemeFileDialogTest, ImportNamesAndFailures) {
  // The theme takes its name from the file without the extension, hence "Warm Room" below.
  const fs::path nameless = home.home() / "Warm Room.json";
  quillmar::testing::write_file(nameless, R"({"type": "quillmar-theme", "version": 2, "theme": {}})");
  const fs::path broken = home.home() / "broken.json";
  // Well-formed JSON with a version the parser doesn't support, so the failure comes from
  // validation and not from reading.
  quillmar::testing::write_file(broken, R"({"type": "quillmar-theme", "version": 3, "theme": {}})");

  answer_with(std::optional<std::string>(nameless.string()));
  commands().import_theme_from_dialog();
  commands().poll_theme_file_question();
  EXPECT_EQ(session.theme_notice, "已导入并应用主题：Warm Room");

  answer_with(std::optional<std::string>(broken.string()));
  commands().import_theme_from_dialog();
  commands().poll_theme_file_question();
  ASSERT_TRUE(session.theme_notice);
  EXPECT_TRUE(session.theme_notice->starts_with("主题导入失败：theme file is invalid: ")) << *session.theme_notice;
  // The failed import added nothing, and the theme imported before it is still there.
  EXPECT_EQ(catalog_names(), std::vector<std::string>{"Warm Room"});

  // Removes the failure text above. Otherwise the check that cancelling leaves no notice couldn't
  // pass.
  session.theme_notice.reset();
  answer_with(std::optional<std::string>());  // cancelled
  commands().import_theme_from_dialog();
  commands().poll_theme_file_question();
  EXPECT_FALSE(session.theme_notice);
  // Cancelling still ends the question, although it shows nothing to the user.
  EXPECT_FALSE(session.file_question);
}

// No chooser is registered here. The command itself reports nothing; the failure becomes a notice
// at the next poll, with export and import each adding its own prefix.
TEST_F(ThemeFileDialogTest, WithoutAChooserBothCommandsReportIt) {
  commands().export_theme_from_dialog();
  commands().poll_theme_file_question();
  EXPECT_EQ(session.theme_notice, "主题导出失败：打开文件选择器失败：no folder chooser is available (no graphical session)");
  commands().import_theme_from_dialog();
  commands().poll_theme_file_question();
  EXPECT_EQ(session.theme_notice, "主题导入失败：打开文件选择器失败：no folder chooser is available (no graphical session)");
}

TEST_F(ThemeFileDialogTest, TheQuestionWaitsUntilTheDialogAnswers) {
  std::optional<platform::FolderChooserRequest> held;
  // Holds on to the request instead of answering, like a dialog that the user has left open.
  platform::register_folder_chooser([&](platform::FolderChooserRequest request) { held = std::move(request); });
  commands().export_theme_from_dialog();
  // Polling without an answer must neither block nor close the question.
  commands().poll_theme_file_question();
  EXPECT_TRUE(session.file_question);
  ASSERT_TRUE(held);
  // Answering writes nothing by itself: the file is made in the poll that follows.
  held->answer(std::optional<std::string>((home.home() / "later.json").string()));
  commands().poll_theme_file_question();
  EXPECT_FALSE(session.file_question);
  EXPECT_TRUE(fs::exists(home.home() / "later.json"));
}

// ---------------------------------------------------------------------------------------
// Saving edits

TEST_F(ThemeSessionTest, EditsOnACustomThemeGoIntoItsCatalogueEntry) {
  ASSERT_TRUE(commands().save_current_theme_as("Mine"));
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(15)));
  // Saves at once, without waiting for the delay after the last edit.
  commands().flush_theme_overrides_now();
  EXPECT_FALSE(session.theme_overrides_changed_at);
  EXPECT_FALSE(session.theme_notice);
  auto read = theme_io::read_catalog_file(catalog_file());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->catalog.themes.size(), 1U);
  ASSERT_TRUE(read->catalog.themes[0].visuals);
  EXPECT_EQ(font_of(read->catalog.themes[0].visuals->overrides), 15.0f);
  // Memory and file must agree after the flush. A stale entry in memory would undo the edit at the
  // next write of the catalogue.
  EXPECT_EQ(session.custom_themes.themes[0], read->catalog.themes[0]);
  // Edits on a custom theme must not also land in the store for the built-in presets.
  EXPECT_FALSE(fs::exists(*style::registry::overrides_path()));
}

// Tries both stores with a broken folder: first the catalogue for a custom theme, then the
// override file for a built-in preset.
TEST_F(ThemeSessionTest, AFailedSaveIsShownAndKeepsTheEdits) {
  ASSERT_TRUE(commands().save_current_theme_as("Mine"));
  // A full copy of the documents, not just the names, so a payload changed too early would show
  // up.
  const auto before = session.custom_themes.themes;
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(15)));
  break_config_folder();
  commands().flush_theme_overrides_now();
  ASSERT_TRUE(session.theme_notice);
  EXPECT_TRUE(session.theme_notice->starts_with("主题保存失败：")) << *session.theme_notice;
  EXPECT_EQ(session.custom_themes.themes, before);
  // The edit is still in force on screen even though it couldn't be stored.
  EXPECT_EQ(font_of(user_layer()), 15.0f);

  commands().set_theme_preset("晨雾");
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(16)));
  // Cleared so that the notice checked below can only come from the next flush, not from the
  // failure or the switch before it.
  session.theme_notice.reset();
  commands().flush_theme_overrides_now();
  ASSERT_TRUE(session.theme_notice);
  EXPECT_TRUE(session.theme_notice->starts_with("主题保存失败：")) << *session.theme_notice;
}

TEST_F(ThemeSessionTest, TwoEditsAFewHundredMillisecondsApartAreSavedOnce400MsAfterTheSecond) {
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(12)));
  // The second edit restarts the wait. With edits at 0 and 300 ms the save is due at 700 ms, not
  // at 400 ms.
  now += 300ms;
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(13)));
  const ThemeInstant second = now;
  for (const auto after : {0ms, 399ms}) {
    now = second + after;
    EXPECT_FALSE(commands().overrides_flush_due()) << after.count();
  }
  // The elapsed time is cut to whole milliseconds before it is compared, so 399.999 ms counts as
  // 399.
  now = second + 399ms + 999us;
  EXPECT_FALSE(commands().overrides_flush_due());  // 399 whole milliseconds
  now = second + 400ms;
  EXPECT_TRUE(commands().overrides_flush_due());
}

// ---------------------------------------------------------------------------------------
// The editor's history

TEST_F(ThemeSessionTest, ACommitThatChangesNothingRecordsNothing) {
  // A commit followed by an undo leaves one state to redo. A commit that did nothing but still
  // cleared the redo stack would be noticed through it.
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(14)));
  ASSERT_TRUE(commands().undo_theme_change());
  ASSERT_EQ(session.editor.redo_stack.size(), 1U);
  // The undo counts as an edit and started the save delay. Resetting it makes any new stamp
  // visible.
  session.theme_overrides_changed_at.reset();
  const std::vector<std::pair<std::string, style::RegistryChange>> no_ops = {
      {"restore-all on an empty layer",
       [](style::StyleRegistry& registry) { registry.restore_user_snapshot(style::OverrideSnapshot{}); }},
      {"clearing an accent that is not set",
       [](style::StyleRegistry& registry) { registry.apply_accent_override(std::nullopt); }},
      {"clearing a class without overrides",
       [](style::StyleRegistry& registry) { registry.clear_page_class(Page::Main, ComponentClass::ToolbarLogo); }},
  };
  for (const auto& [name, change] : no_ops) {
    EXPECT_FALSE(commands().commit_theme_registry_change(change)) << name;
  }
  // Works only if none of the three calls touched the redo stack.
  ASSERT_TRUE(commands().redo_theme_change());
  session.theme_overrides_changed_at.reset();
  // The change does run, but the layer is the same before and after it, which is what decides.
  EXPECT_FALSE(commands().commit_theme_registry_change(set_font(14)));  // its present value
  EXPECT_EQ(session.editor.undo_stack.size(), 1U);
  EXPECT_FALSE(session.theme_overrides_changed_at);
}

TEST_F(ThemeSessionTest, SixtyOneCommitsKeepTheStatesBeforeTheLastSixty) {
  // Commit i stores the state before it, which is size i - 1, or the empty layer for the first.
  // That makes 61 states for 60 places, so the oldest one is dropped.
  for (int i = 1; i <= 61; ++i) ASSERT_TRUE(commands().commit_theme_registry_change(set_font(static_cast<float>(i))));
  ASSERT_EQ(session.editor.undo_stack.size(), 60U);
  EXPECT_EQ(font_of(session.editor.undo_stack.front()), 1.0f);  // the state before the second commit
  int undone = 0;
  while (commands().undo_theme_change()) ++undone;
  // The loop ends by itself when the stack is empty, since undo then returns false.
  EXPECT_EQ(undone, 60);
  EXPECT_EQ(font_of(user_layer()), 1.0f);  // the empty layer before the first is gone
  // Each undo moved one state to the other stack, so the whole way forward is still there.
  EXPECT_EQ(session.editor.redo_stack.size(), 60U);
  int redone = 0;
  while (commands().redo_theme_change()) ++redone;
  EXPECT_EQ(redone, 60);
  // Sixty steps up from size 1 lead to 61, the last commit.
  EXPECT_EQ(font_of(user_layer()), 61.0f);
}

// An empty stack must not start the save delay or apply the theme again.
TEST_F(ThemeSessionTest, UndoAndRedoOnEmptyStacksChangeNothing) {
  EXPECT_FALSE(commands().undo_theme_change());
  EXPECT_FALSE(commands().redo_theme_change());
  EXPECT_FALSE(session.theme_overrides_changed_at);
  EXPECT_TRUE(applied.empty());
}

TEST_F(ThemeSessionTest, UndoRestoresTheAccentAndAppliesItRedoTakesItBack) {
  // Read before any edit, to compare with the accent that is applied after the undo.
  const Color32 base_accent = session.style_registry->lock()->effective_accent;
  const Color32 violet{120, 60, 200, 255};
  ASSERT_TRUE(commands().commit_theme_registry_change(
      [&](style::StyleRegistry& registry) { registry.apply_accent_override(violet); }));
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(18)));
  // The whole layer with both edits, so the comparison after the redo covers more than the font
  // size.
  const auto edited = user_layer();

  ASSERT_TRUE(commands().undo_theme_change());
  // The first undo takes back the font size and the second the accent, so the layer is empty
  // again.
  ASSERT_TRUE(commands().undo_theme_change());
  EXPECT_EQ(user_layer(), style::OverrideSnapshot{});
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.back().second, base_accent);
  // Undoing changes what should be on disk, so it starts the save delay like any other edit.
  EXPECT_TRUE(session.theme_overrides_changed_at);

  ASSERT_TRUE(commands().redo_theme_change());
  // Redo runs in the order of the commits, so the accent returns first and the font size second.
  EXPECT_EQ(applied.back().second, violet);
  ASSERT_TRUE(commands().redo_theme_change());
  EXPECT_EQ(user_layer(), edited);

  // Puts one state on the redo stack. The commit that follows must clear it, since that state no
  // longer follows from the new one.
  ASSERT_TRUE(commands().undo_theme_change());
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(40)));  // a new branch
  EXPECT_TRUE(session.editor.redo_stack.empty());
}

TEST_F(ThemeSessionTest, AnotherPresetStartsAnEmptyHistory) {
  // Armed by hand to show that a commit disarms it.
  session.editor.reset_all_armed = true;
  ASSERT_TRUE(commands().commit_theme_registry_change(set_font(11)));
  EXPECT_FALSE(session.editor.reset_all_armed);
  // Leaves the undo stack empty and one state on the redo stack, so there is something left for
  // the new preset to clear.
  ASSERT_TRUE(commands().undo_theme_change());
  commands().set_theme_preset("berry-candy");
  // Compares the preset the history belongs to with the active one and starts again if they
  // differ. Otherwise an undo could put a layer of the old preset onto the new one.
  commands().ensure_theme_editor_history();
  EXPECT_EQ(session.editor.history_preset_id, "berry-candy");
  EXPECT_TRUE(session.editor.undo_stack.empty());
  EXPECT_TRUE(session.editor.redo_stack.empty());
}

TEST_F(ThemeSessionTest, HitsAreRecordedOnlyWhileTheEditorIsOpen) {
  const style::HitRect rect{1, 2, 3, 4};
  commands().te_hit(rect, ComponentClass::ToolbarLogo);
  // With the editor closed the call leaves no entry, so the list doesn't grow while nobody is
  // reading it.
  EXPECT_TRUE(session.te_hits->entries().empty());
  session.editor.open = true;
  commands().te_hit(rect, ComponentClass::ToolbarLogo);
  const std::vector<style::HitEntry> expected = {{rect, ComponentClass::ToolbarLogo}};
  EXPECT_EQ(session.te_hits->entries(), expected);
}

}  // namespace
}  // namespace quillmar::theme
