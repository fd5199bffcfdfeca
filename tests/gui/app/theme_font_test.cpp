// The theme page's interface font: the choice stored and handed to the window as font
// definitions, the fallback to the built-in fonts said on the theme page, and the choice
// applied when the installed-font catalogue arrives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/theme_font.h"
#include "gui/style/fonts.h"
#include "tests/support/wait.h"
#include "tests/support/test_env.h"

namespace quillmar::app {
namespace {

// A catalogue with one family whose file exists (its bytes are never baked here).
fonts::SystemFontCatalog fake_catalog() {
  // Static, so the folder outlives the call and the path in the returned catalogue still leads to
  // a file. Later calls write the same file again.
  static const quillmar::testing::TempDir folder;  // this run's own, for the whole run
  const auto path = folder.path() / "theme-font-fake-sans.ttf";
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // the catalogue is built.
  std::ofstream(path, std::ios::binary) << "fake font bytes";
  fonts::SystemFace face;
  face.families = {"Fake Sans"};
  face.path = path;
  return fonts::SystemFontCatalog::from_faces({face});
}

// Plays the window's part: it keeps the definitions it is handed and reports success at once,
// until a test replaces the answer. The callbacks hold a pointer to this object, so it must stay
// in place while they can be called.
struct FakeWindowFonts {
  std::vector<fonts::FontDefinitions> installed;
  std::optional<fonts::FontInstallOutcome> answer;
  void attach(QuillmarApp& app) {
    app.polls.theme_font.install_definitions = [this](fonts::FontDefinitions d) {
      installed.push_back(std::move(d));
      answer = fonts::FontInstallOutcome{};
    };
    // Hands the answer over once and leaves nothing behind, so a second poll finds no outcome.
    app.polls.theme_font.take_outcome = [this] { return std::exchange(answer, std::nullopt); };
  }
  // Needs at least one install, since the last element of an empty vector may not be read. The
  // tests assert the number of installs first.
  std::string body_front() const { return installed.back().families.at(std::string(fonts::kProportional)).front(); }
};

TEST(ThemeFont, AnInstalledFamilyGoesInFrontOfTheBuiltInFontsAndIsStored) {
  QuillmarApp app;
  FakeWindowFonts window;
  window.attach(app);
  app.polls.system_fonts = fake_catalog();
  app.theme.theme_notice = "主题已导出：a.json";  // a notice of another kind stays
  // The spaces around the name are trimmed before it is looked up and stored.
  choose_theme_font(app, "  Fake Sans ");
  EXPECT_EQ(app.settings.settings.theme_font, "Fake Sans");
  EXPECT_TRUE(app.ui_state.dirty_ui_keys.contains("app-settings"));
  ASSERT_EQ(window.installed.size(), 1u);
  EXPECT_TRUE(window.body_front().starts_with("theme-system-")) << window.body_front();
  // The built-in CJK faces stay behind it for the glyphs it lacks.
  const auto& body = window.installed.back().families.at(std::string(fonts::kProportional));
  EXPECT_NE(std::ranges::find(body, "source-han-medium-sc"), body.end());
  poll_system_fonts(app);
  EXPECT_FALSE(app.polls.theme_font.installing) << "the window's answer was taken";
  EXPECT_EQ(app.theme.theme_notice, "主题已导出：a.json");
}

TEST(ThemeFont, AMissingFamilyKeepsTheBuiltInFontsAndSaysSoUntilAFoundOneIsChosen) {
  QuillmarApp app;
  FakeWindowFonts window;
  window.attach(app);
  app.polls.system_fonts = fake_catalog();
  choose_theme_font(app, "Gone Sans");
  ASSERT_EQ(window.installed.size(), 1u);
  // The missing family still leads to one install, of exactly the built-in definitions.
  EXPECT_EQ(window.installed.back(), fonts::cjk_font_definitions());
  ASSERT_TRUE(app.theme.theme_notice);
  EXPECT_NE(app.theme.theme_notice->find("Gone Sans"), std::string::npos) << *app.theme.theme_notice;
  choose_theme_font(app, "Fake Sans");
  EXPECT_FALSE(app.theme.theme_notice) << "the font notice goes when a found family is chosen";
  // Installs the same definitions as the fallback did; what differs is that no notice appears.
  choose_theme_font(app, "MiSans（内置）");
  EXPECT_EQ(window.installed.back(), fonts::cjk_font_definitions());
  EXPECT_FALSE(app.theme.theme_notice) << "the built-in choice is no fallback";
}

TEST(ThemeFont, AFontTheWindowCannotLoadIsReportedWithTheReason) {
  QuillmarApp app;
  FakeWindowFonts window;
  window.attach(app);
  app.polls.system_fonts = fake_catalog();
  choose_theme_font(app, "Fake Sans");
  // The fake has already answered with success. Replacing that before the poll makes the poll see
  // a failed load with its reason.
  window.answer = fonts::FontInstallOutcome{false, "not a font FreeType can read"};
  poll_theme_font_install(app);
  ASSERT_TRUE(app.theme.theme_notice);
  EXPECT_NE(app.theme.theme_notice->find("Fake Sans"), std::string::npos);
  EXPECT_NE(app.theme.theme_notice->find("not a font FreeType can read"), std::string::npos);
  poll_theme_font_install(app);  // answered once
  EXPECT_FALSE(app.polls.theme_font.installing);
}

TEST(ThemeFont, WithoutTheCatalogueTheChoiceWaitsForItAndAppliesWhenItArrives) {
  QuillmarApp app;
  FakeWindowFonts window;
  window.attach(app);
  // The catalogue is left unset and can come just from this loader, which choosing a font sets
  // going.
  app.polls.font_loader = fonts::FontCatalogLoader([] { return fake_catalog(); });
  choose_theme_font(app, "Fake Sans");
  EXPECT_TRUE(app.polls.font_loader.requested());
  ASSERT_EQ(window.installed.size(), 1u);
  EXPECT_EQ(window.installed.back(), fonts::cjk_font_definitions()) << "built-in until the catalogue is here";
  EXPECT_FALSE(app.theme.theme_notice) << "not known missing yet";
  // The catalogue reaches the state through the poll, so the wait has to poll on each try and not
  // merely watch the value.
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    poll_system_fonts(app);
    return app.polls.system_fonts.has_value();
  }));
  // The first install was the built-in set used while waiting; the arrival adds the second, with
  // the chosen family in front.
  ASSERT_EQ(window.installed.size(), 2u);
  EXPECT_TRUE(window.body_front().starts_with("theme-system-"));
}

TEST(ThemeFont, HeadlessTheChoiceIsStoredWithNothingToInstall) {
  QuillmarApp app;
  app.polls.system_fonts = fake_catalog();
  // A name of nothing but spaces is trimmed to nothing and stored as the built-in choice.
  choose_theme_font(app, "   ");
  EXPECT_EQ(app.settings.settings.theme_font, "MiSans（内置）");
  EXPECT_FALSE(app.polls.theme_font.installing);
  // No callbacks are attached here, so what is tested is that polling returns without them.
  poll_theme_font_install(app);
}

}  // namespace
}  // namespace quillmar::app
