// Applying each built-in preset to a Dear ImGui context without a backend.
#include <imgui.h>

#include <gtest/gtest.h>

#include "gui/style/theme.h"

namespace quillmar::theme {
namespace {

// Theme colours carry premultiplied alpha while ImGui takes straight alpha, so the channels are
// divided back before scaling to 0..1. Opaque red {255, 0, 0, 255} becomes (1, 0, 0, 1).
ImVec4 expected(Color32 premultiplied) {
  const Color32 c = unmultiply(premultiplied);
  return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f);
}

// Compares without a tolerance, so the applied floats must equal those from expected() exactly.
// The index is printed to tell which colour slot failed.
void expect_color(ImGuiCol index, ImVec4 want) {
  const ImVec4 got = ImGui::GetStyle().Colors[index];
  EXPECT_EQ(got.x, want.x) << index;
  EXPECT_EQ(got.y, want.y) << index;
  EXPECT_EQ(got.z, want.z) << index;
  EXPECT_EQ(got.w, want.w) << index;
}

// Gives each test its own context, so no style carries over between tests. With no other context
// current, CreateContext makes the new one current, which is what lets GetStyle() work in the
// checks. The fixture owns the pointer and destroys it.
class ThemeApplyTest : public ::testing::Test {
 protected:
  ThemeApplyTest() : context_(ImGui::CreateContext()) {}
  ~ThemeApplyTest() override { ImGui::DestroyContext(context_); }
  ImGuiContext* context_;
};

TEST_F(ThemeApplyTest, EveryPresetSetsTheMappedColoursOverStockOnes) {
  for (const auto& preset : builtin_presets()) {
    SCOPED_TRACE(preset.id);
    const Theme theme = Theme::load_preset(preset.id);
    ImGui::GetStyle().FrameBorderSize = 3.0f;  // left over from elsewhere: cleared
    theme.apply_with_accent(context_, theme.accent);
    ImGuiStyle stock;
    // Given a pointer, these calls fill the local style and leave the context's alone, which keeps
    // an untouched reference for the unmapped roles.
    theme.is_light ? ImGui::StyleColorsLight(&stock) : ImGui::StyleColorsDark(&stock);
    expect_color(ImGuiCol_Text, expected(theme.text_primary));
    expect_color(ImGuiCol_WindowBg, expected(theme.surface_root));
    expect_color(ImGuiCol_ChildBg, expected(theme.surface_root));
    expect_color(ImGuiCol_FrameBg, expected(theme.advanced_list_bg));
    expect_color(ImGuiCol_TextSelectedBg, expected(theme.list_selected_bg));
    expect_color(ImGuiCol_NavHighlight, expected(theme.accent));
    expect_color(ImGuiCol_Button, expected(theme.chrome.at("thumb")));
    expect_color(ImGuiCol_ScrollbarGrab, expected(theme.chrome.at("thumb")));
    expect_color(ImGuiCol_ButtonHovered, expected(theme.chrome.at("thumbHover")));
    expect_color(ImGuiCol_ButtonActive, expected(theme.chrome.at("thumbHover")));
    expect_color(ImGuiCol_ScrollbarGrabActive, expected(theme.chrome.at("thumbHover")));
    // Separators are hidden by full transparency, whatever the preset.
    expect_color(ImGuiCol_Separator, ImVec4(0, 0, 0, 0));
    // Roles the theme does not map keep the stock light or dark value.
    expect_color(ImGuiCol_PlotLines, stock.Colors[ImGuiCol_PlotLines]);
    expect_color(ImGuiCol_TitleBg, stock.Colors[ImGuiCol_TitleBg]);
    EXPECT_EQ(ImGui::GetStyle().FrameBorderSize, 0.0f);
  }
}

TEST_F(ThemeApplyTest, WithoutScrollbarChromeStockFillsStayAndPressedLooksHovered) {
  Theme theme = Theme::load_preset("deep-ink");
  // Removes the thumb and thumbHover entries that the button and scrollbar colours come from in
  // the test above.
  theme.chrome.clear();
  const Color32 red{255, 0, 0, 255};
  Theme::load_preset("morning-mist").apply_with_accent(context_, red);  // an earlier theme leaves nothing
  theme.apply_with_accent(context_, red);
  ImGuiStyle stock;
  ImGui::StyleColorsDark(&stock);
  expect_color(ImGuiCol_Button, stock.Colors[ImGuiCol_Button]);
  // The pressed colour is compared with the stock hovered one, not with the stock active one.
  expect_color(ImGuiCol_ButtonActive, stock.Colors[ImGuiCol_ButtonHovered]);
  expect_color(ImGuiCol_FrameBgActive, stock.Colors[ImGuiCol_FrameBgHovered]);
  // The highlight follows the accent passed in, not the theme's own.
  expect_color(ImGuiCol_NavHighlight, ImVec4(1, 0, 0, 1));
}

}  // namespace
}  // namespace quillmar::theme
