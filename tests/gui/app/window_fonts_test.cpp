// The window's fonts switching family between frames: a chosen installed family baked in
// front of the built-in faces with the CJK glyphs kept, one rebuild per choice, and a face
// that does not load falling back to the built-in fonts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <fstream>

#include "gui/app/window_fonts.h"
#include "gui/style/fonts.h"

namespace quillmar::app {
namespace {

constexpr ImWchar kIdeograph = 0x4E2D;  // 中

class WindowFontsSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fonts::cjk_font_definitions().font_data.contains("misans-regular") ||
        !fonts::cjk_font_definitions().font_data.contains("source-han-medium-sc")) {
      GTEST_SKIP() << "the built-in faces are not installed";
    }
    context_ = ImGui::CreateContext();
    window_.install();
    ASSERT_EQ(window_.library().generation(), 1u);
  }
  void TearDown() override {
    if (context_ != nullptr) ImGui::DestroyContext(context_);
  }
  const std::string& body_front() const { return window_.library().face_keys(fonts::kProportional).front(); }
  bool body_has_ideograph() const {
    const ImFont* font = window_.library().font(fonts::kProportional, 13).font;
    return font != nullptr && font->FindGlyphNoFallback(kIdeograph) != nullptr;
  }

  WindowFonts window_;
  ImGuiContext* context_ = nullptr;
};

TEST_F(WindowFontsSwitch, AnInstalledFamilyIsBakedOnceInFrontWithTheCjkGlyphsKept) {
  const auto face = fonts::locate_installed_face("DejaVu Sans", 400);
  if (!face) GTEST_SKIP() << "DejaVu Sans is not installed";
  fonts::SystemFace system;
  system.families = {"DejaVu Sans"};
  system.path = face->path;
  system.index = face->index;
  const auto catalog = fonts::SystemFontCatalog::from_faces({system});
  const auto chosen = fonts::theme_font_definitions(fonts::cjk_font_definitions(), &catalog, "DejaVu Sans");
  ASSERT_FALSE(chosen.registered_keys.empty());

  window_.choose(chosen.definitions);
  EXPECT_EQ(window_.library().generation(), 1u) << "never mid-frame: only before the next frame";
  window_.before_frame();
  window_.before_frame();
  EXPECT_EQ(window_.library().generation(), 2u) << "rebuilt once";
  EXPECT_EQ(body_front(), chosen.registered_keys.front());
  EXPECT_TRUE(body_has_ideograph()) << "DejaVu has no ideographs: the built-in CJK face gives them";
  EXPECT_EQ(ImGui::GetIO().Fonts, window_.library().atlas());
  EXPECT_TRUE(window_.texture_stale());
  ASSERT_TRUE(window_.take_outcome());
  EXPECT_TRUE(window_.take_outcome() == std::nullopt) << "answered once";

  window_.choose(chosen.definitions);  // the same again bakes nothing
  window_.before_frame();
  EXPECT_EQ(window_.library().generation(), 2u);
  ASSERT_TRUE(window_.take_outcome());

  window_.enlarge(1);  // a new text size keeps the chosen family
  window_.before_frame();
  EXPECT_EQ(window_.library().generation(), 3u);
  EXPECT_EQ(body_front(), chosen.registered_keys.front());
}

TEST_F(WindowFontsSwitch, AFaceThatDoesNotLoadLeavesTheBuiltInFontsAndSaysWhy) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "window-fonts-broken.ttf";
  std::ofstream(path, std::ios::binary) << "this is not a font";
  fonts::FontDefinitions broken = fonts::cjk_font_definitions();
  broken.font_data["theme-system-regular"] = fonts::FontData{path, 0, fonts::read_whole_file(path)};
  auto& body = broken.families[std::string(fonts::kProportional)];
  body.insert(body.begin(), "theme-system-regular");

  window_.choose(broken);
  window_.before_frame();
  const auto outcome = window_.take_outcome();
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->installed);
  EXPECT_NE(outcome->error.find("theme-system-regular"), std::string::npos) << outcome->error;
  EXPECT_EQ(window_.library().generation(), 1u) << "the built-in atlas in use stays as it is";
  EXPECT_EQ(body_front(), "misans-regular");
  EXPECT_TRUE(body_has_ideograph());

  // With a chosen font in use, a broken choice goes back to the built-in fonts in one bake.
  fonts::FontDefinitions chosen = fonts::cjk_font_definitions();
  chosen.font_data["theme-system-regular"] = chosen.font_data.at("misans-regular");
  auto& chosen_body = chosen.families[std::string(fonts::kProportional)];
  chosen_body.insert(chosen_body.begin(), "theme-system-regular");
  window_.choose(chosen);
  window_.before_frame();
  ASSERT_EQ(window_.library().generation(), 2u);
  ASSERT_EQ(body_front(), "theme-system-regular");
  window_.choose(broken);
  window_.before_frame();
  const auto again = window_.take_outcome();
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->installed);
  EXPECT_FALSE(window_.take_outcome()) << "answered once";
  EXPECT_EQ(window_.library().generation(), 3u);
  EXPECT_EQ(body_front(), "misans-regular");
}

}  // namespace
}  // namespace quillmar::app
