// A window that shows what the painting layer draws, and saves it: every kind of styled
// surface, gradient fills and gradient text, all icons, the editing applications'
// stand-ins, and Latin with CJK text at the three text sizes; once in a light and once in
// a dark theme. Each is read back from the framebuffer into
// <folder>/painting_demo_<theme>.png.
//
//   quillmar_painting_demo <folder>       (run under xvfb-run with Mesa's software OpenGL)
#include <imgui.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/style/font_atlas.h"
#include "gui/style/fonts.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/widgets/gradient.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/screenshot_window.h"

namespace {

using namespace quillmar;
using style::ComponentClass;
using theme::Color32;
using widgets::Response;

// The size is used twice: main opens the screenshot window with it and demo_view makes its one
// ImGui window just as large, so that window fills the picture. The sections place their drawings
// at fixed offsets, so a smaller size cuts them off: the last button of the state row ends at x =
// 24 + 520 + 400 + 88 = 1032.
constexpr int kWidth = 1280;
constexpr int kHeight = 860;

// Text added to a draw list does not move ImGui's layout cursor, so the Dummy reserves the line's
// height plus 6 pixels. Without it the next section would be drawn over the heading.
void heading(const char* text, Color32 colour) {
  const auto f = widgets::font_for(style::FontWeight::Bold, 14);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, at, widgets::to_imgui(colour), text);
  ImGui::Dummy(ImVec2(10, f.size + 6));
}

// The theme and the icon cache are borrowed and must outlive the Demo; shots keeps both alive for
// the length of a pass. The cache can still be filled through a const Demo, because const does not
// reach through a reference member.
struct Demo {
  const theme::Theme& theme;
  style::StyleCtx ctx;
  icons::IconCache& icons;
};

// The three titles share one starting point and are set 0, 200 and 600 pixels to its right; only
// the Dummy at the end moves the layout on.
void draw_titles(const Demo& d) {
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const auto logo = widgets::font_for(style::FontWeight::Bold, 30);
  const std::array<gradient::GradientStop, 4> stops{{{0, {255, 214, 102, 255}}, {0.35f, {255, 159, 67, 255}},
                                                     {0.7f, {238, 82, 83, 255}}, {1, {142, 68, 173, 255}}}};
  // The logo painter is used in two ways: here with colour stops and an empty colour, and for
  // "Solid" with the accent and no stops. The boolean changes along with them.
  gradient::paint_toolbar_logo_text(draw, logo.font, logo.size, "Quillmar", std::nullopt, at, false, {}, stops);
  gradient::gradient_text_at(draw, logo.font, logo.size, "Gradient text 渐变文字", theme::premultiply({0, 180, 216, 255}),
                             ImVec2(at.x + 200, at.y), 0, theme::premultiply({255, 0, 110, 255}));
  gradient::paint_toolbar_logo_text(draw, logo.font, logo.size, "Solid", std::nullopt, ImVec2(at.x + 600, at.y), true,
                                    d.theme.accent, {});
  ImGui::Dummy(ImVec2(10, logo.size + 10));
}

void draw_text_sizes(const Demo& d) {
  heading("Text at the three text sizes", d.theme.text_primary);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  // One line mixes accented Latin, Chinese, kana, full-width brackets and an en dash, so a glyph
  // missing from any of these ranges shows up at each size and weight.
  const char* line = "Rain on a tin roof, close  雨打铁皮屋顶（近距离）  雨の音・カタカナ  Café 0–9 dB";
  for (float size : {12.0f, 13.0f, 14.0f}) {
    for (style::FontWeight weight : {style::FontWeight::Regular, style::FontWeight::Bold}) {
      // The font is looked up again for every size and weight instead of scaling one font, so each
      // row shows what font_for returns for that pair.
      const auto f = widgets::font_for(weight, size);
      const ImVec2 at = ImGui::GetCursorScreenPos();
      char label[16];
      std::snprintf(label, sizeof label, "%.0f pt", size);
      draw.AddText(f.font, f.size, at, widgets::to_imgui(d.theme.text_muted), label);
      draw.AddText(f.font, f.size, ImVec2(at.x + 50, at.y), widgets::to_imgui(d.theme.text_primary), line);
      ImGui::Dummy(ImVec2(10, size + 5));
    }
  }
}

// The fill still comes from the resolved ImportCard style; shadow, stroke and corners are
// overwritten. The result is a copy, so a caller can change it further without touching the
// registry.
style::ResolvedStyle card_style(const Demo& d) {
  style::ResolvedStyle s = d.ctx.resolve(ComponentClass::ImportCard);
  s.shadow_color = theme::premultiply({0, 0, 0, 90});
  s.shadow_blur = 12;
  s.shadow_offset = {0, 4};
  s.stroke_width = 1;
  s.stroke_color = d.theme.border_default;
  s.corner_radius = 8;
  return s;
}

// The first half paints at computed positions and reserves its room afterwards; the second half
// submits real ImGui items that take part in the layout.
void draw_surfaces(const Demo& d) {
  heading("Styled surfaces", d.theme.text_primary);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  style::ResolvedStyle s = card_style(d);
  widgets::paint_style_frame(draw, at, ImVec2(at.x + 150, at.y + 70), s);
  style::ResolvedStyle g = s;
  g.fill_gradient = style::Gradient{{79, 172, 254, 255}, {0, 242, 254, 255}, 45};
  widgets::paint_style_frame(draw, ImVec2(at.x + 170, at.y), ImVec2(at.x + 320, at.y + 70), g);
  // The same gradient card with its fill multiplied by 0.7, beside the unchanged one for
  // comparison.
  widgets::paint_style_frame(draw, ImVec2(at.x + 340, at.y), ImVec2(at.x + 490, at.y + 70),
                             widgets::multiply_style_fill(g, 0.7f));
  // A custom widget in each of its states.
  style::ResolvedStyle button = d.ctx.resolve(ComponentClass::SettingsButton);
  button.hover_scale = 1.06f;
  button.selected_fill = d.theme.accent;
  button.stroke_width = 1;
  button.focus_stroke = d.theme.accent;
  const char* names[] = {"Rest", "Hovered", "Selected", "Focused", "Disabled"};
  // These responses are written by hand, with no ImGui item behind them, so the mouse cannot
  // change the picture. "Selected" has the same response as "Rest": selection is a separate
  // argument, true only for i == 2.
  const Response states[] = {{{}, {}, true, false, false, false}, {{}, {}, true, true, false, false},
                             {{}, {}, true, false, false, false}, {{}, {}, true, false, true, false},
                             {{}, {}, false, false, false, false}};
  for (int i = 0; i < 5; ++i) {
    const ImVec2 min{at.x + 520 + i * 100.0f, at.y + 18};
    const ImVec2 max{min.x + 88, min.y + 32};
    // The surface is painted before its label, both because the label must lie on top and because
    // the call returns the text colour that fits the state.
    const Color32 text = widgets::paint_response_surface(draw, min, max, button, states[i], i == 2);
    const auto f = widgets::font_for(style::FontWeight::Medium, 13);
    // A maximum width of FLT_MAX and a wrap width of 0 measure the label on a single line; half
    // the leftover room on each side then centres it.
    const ImVec2 size = f.font->CalcTextSizeA(f.size, FLT_MAX, 0, names[i]);
    draw.AddText(f.font, f.size, ImVec2((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2),
                 widgets::to_imgui(text), names[i]);
  }
  // Covers the 70 pixel high cards and 14 more; the buttons end higher, at 18 + 32 = 50.
  ImGui::Dummy(ImVec2(10, 84));

  // Toolkit widgets wearing styles, and a styled frame around content.
  style::ResolvedStyle primary = d.ctx.resolve(ComponentClass::StartupButton);
  primary.fill_gradient = style::Gradient{{255, 126, 95, 255}, {254, 180, 123, 255}, 0};
  primary.shadow_color = theme::premultiply({0, 0, 0, 70});
  primary.shadow_blur = 8;
  primary.shadow_offset = {0, 3};
  primary.corner_radius = 6;
  // The callback reads the response directly after its widget, since ImGui's item queries refer to
  // the item submitted last.
  widgets::styled_scope(primary, [] {
    ImGui::Button("Gradient button 渐变按钮", ImVec2(200, 32));
    return widgets::last_item_response();
  });
  ImGui::SameLine(0, 20);
  widgets::styled_scope(d.ctx.resolve(ComponentClass::SettingsField), [] {
    // The buffer is static because InputText edits it in place and this callback runs anew for
    // each frame drawn.
    static char text[64] = "Search sounds 搜索";
    ImGui::SetNextItemWidth(220);
    ImGui::InputText("##field", text, sizeof text);
    return widgets::last_item_response();
  });
  ImGui::Dummy(ImVec2(10, 6));
  // The card's caption takes the width it is given: a child region of a card's width, with
  // room around it for the shadow.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(4, 4));
  // A child without a border ignores WindowPadding unless AlwaysUseWindowPadding is set. The
  // padding of 4 leaves 92 - 8 = 84 pixels of height, exactly that of the inner child.
  ImGui::BeginChild("card", ImVec2(480, 92), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  // ImGui takes a window's padding when the window begins, so this second push affects the inner
  // child alone. It leaves the card 470 - 32 = 438 pixels of width.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 6));
  ImGui::BeginChild("card-inner", ImVec2(470, 84), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
  widgets::styled_frame(card_style(d), widgets::InnerMargin{10, 10, 10, 10}, [&] {
    widgets::caption_line(d.ctx.resolve(ComponentClass::ImportTitle), "Importing Foley — footsteps on gravel, 脚步声（碎石）.wav");
    widgets::progress_header(12, style::FontWeight::Regular, d.theme.text_secondary, d.theme.accent, 0.625f);
  });
  // The pops mirror the pushes from the inside out, and EndChild is due whatever BeginChild
  // returned.
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void draw_icons(const Demo& d) {
  heading("Icons", d.theme.text_primary);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  for (std::size_t i = 0; i < icons::kIconCount; ++i) {
    // Icons fill rows of 21 in steps of 40 pixels: index 25 lands in column 4 of row 1, at (160,
    // 40).
    const ImVec2 min{at.x + static_cast<float>(i % 21) * 40, at.y + static_cast<float>(i / 21) * 40};
    // As 21 is a multiple of 7, the accented icons line up in columns 0, 7 and 14.
    const Color32 tint = i % 7 == 0 ? d.theme.accent : d.theme.text_primary;
    icons::paint_icon(draw, d.icons, static_cast<icons::Icon>(i), min, 24, tint);
  }
  // Room for two rows, that is 42 icons. A third row would start at y = 80 and reach 104, into the
  // next heading, so this height has to grow with the icon set.
  ImGui::Dummy(ImVec2(10, 84));
  heading("Editing applications (stand-ins)", d.theme.text_primary);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const char* ids[] = {"logic", "studioone", "resolve", "audition", "protools", "premiere", "reaper", "nuendo", "cubase"};
  for (int i = 0; i < 9; ++i) {
    const ImVec2 min{row.x + i * 56.0f, row.y};
    icons::paint_daw_app_icon(draw, ids[i], min, ImVec2(min.x + 48, min.y + 48));
  }
  ImGui::Dummy(ImVec2(10, 56));
}

// Called anew for each frame. Each section starts at the layout cursor and leaves it below its own
// drawing, so the order of the calls is the order in the picture.
void demo_view(const Demo& d) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
  ImGui::Begin("painting demo", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::SetCursorPos(ImVec2(24, 18));
  // Inside a group new lines start at the group's left edge. Without it only the first item would
  // keep the 24 pixel margin set by SetCursorPos.
  ImGui::BeginGroup();
  draw_titles(d);
  draw_surfaces(d);
  ImGui::Dummy(ImVec2(10, 10));
  draw_icons(d);
  draw_text_sizes(d);
  ImGui::EndGroup();
  ImGui::End();
}

// A failed picture is counted and the other theme is still shot; the result is an exit status, 0
// only if both succeeded.
int shots(testing::ScreenshotWindow& window, const std::filesystem::path& folder) {
  int failures = 0;
  for (const char* preset : {"morning-mist", "deep-ink"}) {
    const theme::Theme theme = theme::Theme::load_preset(preset);
    theme.apply_with_accent(window.context(), theme.accent);
    // A fresh registry for each theme, so no style resolved from the light preset carries over
    // into the dark picture.
    auto registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
    const Demo demo{theme, style::StyleCtx{registry, nullptr, style::Page::Main, false}, window.icon_cache()};
    // The name follows the theme's lightness, not the preset, so two presets of the same lightness
    // would write to the same path.
    const auto path = folder / (std::string("painting_demo_") + (theme.is_light ? "light" : "dark") + ".png");
    // The callback refers to this pass's demo and ignores its argument, so every call draws the
    // same content.
    if (!window.shoot(path, 3, theme::unmultiply(theme.surface_root), [&](int) { demo_view(demo); })) ++failures;
  }
  // One window serves both themes, so these figures are read after the loop and cover the whole
  // run.
  const auto& stats = window.font_stats();
  std::printf("atlas %dx%d, %zu glyphs, built in %.0f ms; %zu icon rasterisations\n", stats.texture_width,
              stats.texture_height, stats.glyphs, stats.build_ms, window.icon_cache().rasterisations());
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return quillmar::testing::run_screenshot_program(argc, argv, "quillmar_painting_demo", "Quillmar painting demo",
                                                   kWidth, kHeight, shots);
}
