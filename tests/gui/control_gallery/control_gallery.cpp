// A window that shows the widget kit's controls, and saves it: selectable buttons and
// checkboxes in their states (one hovered, with its tooltip), the transport's icon buttons,
// record button and sliders, labels cut to fit, the empty-state badge, our dropdown closed
// and open with its scrolling list, and the theme editor's own chrome controls; once in a
// light and once in a dark preset. Each is read back from the framebuffer into
// <folder>/control-gallery-<light|dark>.png.
//
//   quillmar_control_gallery <folder>       (run under xvfb-run with Mesa's software OpenGL)
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/style/font_atlas.h"
#include "gui/style/fonts.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/widgets/chrome_controls.h"
#include "gui/widgets/dropdown.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/screenshot_window.h"

namespace {

using namespace quillmar;
using style::ComponentClass;
using theme::Color32;
using widgets::Icon;
using widgets::Response;

// Draws the whole picture afresh per frame from a Gallery that show_preset builds for one preset.
// main hands shots to the screenshot runner, shots calls show_preset per preset, and the window's
// shoot calls back into gallery_view with the frame number. Data also flows from one frame to
// another: draw_buttons measures where its last button landed, and the pointer callback in
// show_preset rests the mouse there, so the button can look hovered. The list in draw_dropdowns is
// likewise opened in one frame and drawn open in the later ones.
constexpr int kWidth = 1040;
constexpr int kHeight = 640;
// The card widths and the margins in gallery_view add up to kWidth: 32 + 520 + 36 + 420 = 1008,
// which leaves 32 on the right. Change them together.
constexpr float kLeftCard = 520;
constexpr float kRightCard = 420;

// What the gallery keeps from frame to frame.
struct Gallery {
  // A reference, so the theme has to outlive the Gallery; show_preset declares it first for that.
  const theme::Theme& theme;
  style::StyleCtx main;
  // Same registry as main but resolved for the startup page, where the dropdown's style comes
  // from.
  style::StyleCtx startup;
  // The starting values pick the states on view: a checkbox that is on, one that is off, and one
  // that is on but disabled.
  bool loop = true;
  bool autoplay = false;
  bool locked = true;
  float volume = 0.72f;
  float speed = 0.35f;
  // Must hold at least three names before the first frame, since draw_dropdowns reads entries 0
  // and 2.
  std::vector<std::string> libraries{};
  std::optional<ImVec2> hover_target{};  // where the pointer rests: the hovered button
  int frame = 0;
};

// Text put straight on the draw list takes no room in the layout, so the Dummy reserves its height
// plus 8 px (21 for a 13 px font). Its width is a token 10, so a long heading doesn't widen the
// card.
void heading(Color32 colour, const char* text) {
  const auto f = widgets::font_for(style::FontWeight::Semibold, 13);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(f.font, f.size, at, widgets::to_imgui(colour), text);
  ImGui::Dummy(ImVec2(10, f.size + 8));
}
// Takes the preset's secondary text colour. draw_chrome passes a colour of its own instead,
// because its dock looks the same in both presets.
void heading(const Gallery& g, const char* text) { heading(g.theme.text_secondary, text); }

// A section on a card of the surface its controls are drawn on in the window, `width` wide.
void card(const Gallery& g, Color32 surface, float width, const std::function<void()>& content) {
  style::ResolvedStyle s;
  s.fill = surface;
  s.stroke_color = g.theme.border_subtle;
  s.stroke_width = 1;
  s.corner_radius = 10;
  // Black at alpha 28 of 255 (about 11%) on a light theme and 70 (about 27%) on a dark one, where
  // a faint shadow would not show.
  s.shadow_color = theme::premultiply({0, 0, 0, static_cast<std::uint8_t>(g.theme.is_light ? 28 : 70)});
  s.shadow_blur = 10;
  s.shadow_offset = {0, 3};
  widgets::styled_frame(s, widgets::InnerMargin{18, 18, 14, 16}, [&] {
    // An invisible spacer holds the content at full width even if the controls are narrower. The
    // 36 is the two side margins of 18: a 520 card gets 484 px of content.
    ImGui::Dummy(ImVec2(width - 36, 0));
    content();
  });
  ImGui::Dummy(ImVec2(1, 14));
}

// Keeps the next item on the current row, 10 px on. Called after the last item of a row, it pulls
// whatever follows onto that row too.
void gap() { ImGui::SameLine(0, 10); }

void draw_buttons(Gallery& g) {
  heading(g, "Buttons and toggles");
  widgets::themed_selectable(g.main, ComponentClass::PlayerChannelMode, false, "Stereo");
  gap();
  widgets::themed_selectable(g.main, ComponentClass::PlayerChannelMode, true, "Mono (selected)");
  gap();
  ImGui::BeginDisabled();
  widgets::themed_selectable(g.main, ComponentClass::PlayerChannelMode, false, "Unavailable");
  ImGui::EndDisabled();
  gap();
  // The response carries the button's screen rectangle, which is needed below to aim the pointer.
  const Response hovered =
      widgets::tooltip(widgets::themed_selectable(g.main, ComponentClass::PlayerChannelMode, false, "Hovered"),
                       "Plays both channels of the sound as recorded.");
  // The centre of the rectangle: x from 100 to 180 gives 140. It is measured again on each draw,
  // so the pointer follows the button when the layout above it changes. Until the first draw there
  // is no target and the pointer is kept off the window.
  g.hover_target = ImVec2((hovered.min.x + hovered.max.x) * 0.5f, (hovered.min.y + hovered.max.y) * 0.5f);
  ImGui::Dummy(ImVec2(1, 4));
  const style::ResolvedStyle toggle = g.main.resolve(ComponentClass::SettingsToggle);
  widgets::styled_checkbox(toggle, g.loop, "Loop playback");
  gap();
  widgets::styled_checkbox(toggle, g.autoplay, "Auto-play on select");
  gap();
  ImGui::BeginDisabled();
  widgets::styled_checkbox(toggle, g.locked, "Locked setting");
  ImGui::EndDisabled();
}

void draw_transport(Gallery& g) {
  heading(g, "Transport");
  const ImVec2 icon(22, 22);
  const ImVec2 action(25, 25);
  widgets::themed_icon_no_hover(g.main, ComponentClass::PlayerTransportIcon, Icon::Time, icon);
  gap();
  const style::ResolvedStyle time = g.main.resolve(ComponentClass::PlayerTimecode);
  widgets::styled_label_sized(time, {"00:01:23.456", time.text_color, 13, style::FontWeight::Medium},
                              ImVec2(100, 22));
  gap();
  const Icon actions[] = {Icon::ReverseLeft, Icon::ArrowRepeat, Icon::Random, Icon::SoundMix};
  // The flag is set for odd indexes, so ArrowRepeat and SoundMix are drawn with it and ReverseLeft
  // and Random without. The gap after the last one leads on to the record button.
  for (int i = 0; i < 4; ++i) {
    widgets::themed_player_action_icon_button(g.main, ComponentClass::PlayerButton, actions[i], i % 2 == 1, action);
    gap();
  }
  widgets::themed_rec_button(g.main, ComponentClass::PlayerButton, false);
  gap();
  // Both record buttons are called with the same class and no text; the pushed scope gives the
  // second an ImGui ID of its own. The two sliders below are kept apart the same way.
  ImGui::PushID("recording");
  widgets::themed_rec_button(g.main, ComponentClass::PlayerButton, true);
  ImGui::PopID();
  ImGui::Dummy(ImVec2(1, 4));
  widgets::themed_stateful_icon_button_no_hover(g.main, ComponentClass::PlayerTransportIcon, Icon::VolumeLoud, icon);
  gap();
  ImGui::PushID("volume");
  widgets::themed_slider(g.main, ComponentClass::PlayerSlider, g.volume, 0, 1, 88);
  ImGui::PopID();
  // A wider step than gap() sets the speed pair apart from the volume pair.
  ImGui::SameLine(0, 24);
  widgets::themed_stateful_icon_button_no_hover(g.main, ComponentClass::PlayerTransportIcon, Icon::Speed, icon);
  gap();
  ImGui::PushID("speed");
  widgets::themed_slider(g.main, ComponentClass::PlayerSlider, g.speed, 0, 1, 88);
  ImGui::PopID();
}

void draw_labels_and_empty_state(Gallery& g) {
  heading(g, "Labels");
  widgets::themed_label(g.main, ComponentClass::EmptyStateTitle, "A themed label that wraps at the width it is given.");
  const style::ResolvedStyle body = g.main.resolve(ComponentClass::EmptyStateBody);
  // The path is longer than the 230 px box, so this label shows how text is cut.
  widgets::styled_label_boxed(body, {"Foley / Footsteps / Gravel / walking_slow_close_take3.wav", body.text_color, 13,
                                     style::FontWeight::Regular},
                              ImVec2(230, 20), true);
  ImGui::Dummy(ImVec2(1, 8));
  heading(g, "Empty state");
  widgets::themed_empty_state_badge(g.main, ComponentClass::EmptyStateBadge, "AUD");
  widgets::themed_label(g.main, ComponentClass::EmptyStateTitle, "No sounds here yet");
  widgets::themed_label(g.main, ComponentClass::EmptyStateBody, "Drop a folder on the window or choose Import.");
}

void draw_dropdowns(Gallery& g) {
  heading(g, "Dropdowns");
  widgets::DropdownArgs closed;
  closed.label = g.libraries[0];
  closed.width = 260;
  closed.options = g.libraries;
  closed.selected = 0;
  closed.style = g.startup.resolve(ComponentClass::StartupDropdown);
  widgets::database_dropdown_impl(std::string("closed"), closed);
  ImGui::Dummy(ImVec2(1, 8));
  // Copies width, options and style, so the two dropdowns differ in their label, selected entry
  // and ID.
  widgets::DropdownArgs open = closed;
  open.label = g.libraries[2];
  open.selected = 2;
  // Opened once: ImGui keeps a popup on its open stack until something closes it, and the
  // following frames go on drawing it. The ID is derived from the same "open" string the dropdown
  // below is given; with another string the list would not appear.
  if (g.frame == 1) ImGui::OpenPopupEx(widgets::dropdown_popup_id(widgets::dropdown_id(std::string("open"))));
  widgets::database_dropdown_impl(std::string("open"), open);
  // The open list is a popup window and takes no room in the card. These 244 px leave space for
  // it, so that it doesn't cover the chrome card below.
  ImGui::Dummy(ImVec2(1, 244));
}

void draw_chrome(const Gallery&) {
  heading(Color32{0xAA, 0xB2, 0xBE, 0xFF}, "Theme editor controls");
  const char* names[] = {"Normal", "On", "Primary", "Disabled"};
  // names is indexed by the style kind, so its order has to follow the kinds of
  // chrome_button_style. The button whose kind is kChromeDisabled is passed false as its last
  // argument.
  for (std::uint8_t kind = 0; kind < 4; ++kind) {
    theme_editor::chrome_button(theme_editor::chrome_button_style(kind), names[kind], ImVec2(84, 26),
                                kind != theme_editor::kChromeDisabled);
    gap();
  }
  // The last gap() left the cursor on the button row; this ends the row before the combo.
  ImGui::NewLine();
  ImGui::Dummy(ImVec2(1, 2));
  theme_editor::chrome_combo("te-page").selected_text("Main window").width(200).show([] {
    ImGui::Selectable("Main window", true);
    ImGui::Selectable("Settings");
  });
}

// The theme editor's controls sit on its dark dock.
void chrome_card(const Gallery& g) {
  // Not drawn through card(): the fill and border are fixed rather than taken from the theme, and
  // there is no shadow.
  style::ResolvedStyle dock;
  dock.fill = {0x17, 0x1A, 0x1F, 0xFF};
  dock.stroke_color = {0x2E, 0x34, 0x3D, 0xFF};
  dock.stroke_width = 1;
  dock.corner_radius = 10;
  widgets::styled_frame(dock, widgets::InnerMargin{18, 18, 14, 16}, [&] {
    ImGui::Dummy(ImVec2(kRightCard - 36, 0));
    draw_chrome(g);
  });
}

void gallery_view(Gallery& g) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
  // A transparent window lets the ground colour handed to shoot show between the cards.
  ImGui::SetNextWindowBgAlpha(0);
  ImGui::Begin("control gallery", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // The hovered button is hovered even while the open list has the focus: the left column
  // is drawn as if the gallery had it.
  ImGuiContext& context = *GImGui;
  // The real focus is saved here and put back before the right column, so the dropdowns are drawn
  // with the focus ImGui gave them.
  ImGuiWindow* focused = context.NavWindow;
  context.NavWindow = ImGui::GetCurrentWindow();
  ImGui::SetCursorPos(ImVec2(32, 28));
  // Inside a group new lines start at the group's own x, so the cards stack at 32 and not at the
  // window's edge. The right column relies on the same at 588.
  ImGui::BeginGroup();
  card(g, g.theme.surface_root, kLeftCard, [&] { draw_buttons(g); });
  card(g, g.theme.transport_bar_bg, kLeftCard, [&] { draw_transport(g); });
  card(g, g.theme.surface_root, kLeftCard, [&] { draw_labels_and_empty_state(g); });
  ImGui::EndGroup();
  context.NavWindow = focused;
  ImGui::SetCursorPos(ImVec2(32 + kLeftCard + 36, 28));
  ImGui::BeginGroup();
  card(g, g.theme.surface_root, kRightCard, [&] { draw_dropdowns(g); });
  chrome_card(g);
  ImGui::EndGroup();
  ImGui::End();
}

// Twelve names make the list long enough to scroll. Entry 0 labels the closed dropdown and entry 2
// the open one.
std::vector<std::string> library_names() {
  return {"Main library",      "Field recordings 2025", "Foley — studio B", "Ambiences (archive)",
          "Weapons and impacts", "UI sounds",           "Vehicles",         "Creatures",
          "Water and rain",    "Whooshes and risers",   "Dialogue temp",    "Music stems"};
}

// Returns 0 when the picture was saved and 1 when not, for shots to add up.
int show_preset(testing::ScreenshotWindow& window, const char* preset, const std::filesystem::path& folder) {
  const theme::Theme theme = theme::Theme::load_preset(preset);
  theme.apply_with_accent(window.context(), theme.accent);
  auto registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
  Gallery g{theme, style::StyleCtx{registry, nullptr, style::Page::Main, false},
            style::StyleCtx{registry, nullptr, style::Page::Startup, false}};
  g.libraries = library_names();
  // Named by the theme's brightness, not by the preset: two light presets would write to the same
  // file.
  const auto path = folder / (std::string("control-gallery-") + (theme.is_light ? "light" : "dark") + ".png");
  // The window's ground a step away from the cards, as panels sit in the main window.
  const bool saved = window.shoot(
      path, 4, theme::unmultiply(theme.surface_elevated),
      [&](int frame) {
        // Stored before drawing, because draw_dropdowns opens its list when this is 1.
        g.frame = frame;
        gallery_view(g);
      },
      [&](int) { ImGui::GetIO().MousePos = g.hover_target.value_or(ImVec2(-FLT_MAX, -FLT_MAX)); });
  // The next preset starts with no list open.
  if (GImGui->OpenPopupStack.Size > 0) ImGui::ClosePopupToLevel(0, false);
  return saved ? 0 : 1;
}

// A preset that fails doesn't stop the next one. The count of failures is folded to 0 or 1 at the
// end, so two failures also return 1.
int shots(testing::ScreenshotWindow& window, const std::filesystem::path& folder) {
  int failures = 0;
  for (const char* preset : {"morning-mist", "deep-ink"}) failures += show_preset(window, preset, folder);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  return quillmar::testing::run_screenshot_program(argc, argv, "quillmar_control_gallery",
                                                   "Quillmar control gallery", kWidth, kHeight, shots);
}
