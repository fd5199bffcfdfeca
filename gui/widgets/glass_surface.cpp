/*
 * Paints translucent cards over a blurred picture of the window, and obtains that picture across
 * frames. prepare_glass_backdrop requests a screenshot; read_back_requested_screenshots, run on
 * the drawn back buffer, delivers it to the thread's inbox, either blurred or merely reduced; a
 * later prepare call stores it as a texture under its name, where the painters look it up. Menu
 * colours travel separately, through a per-thread slot that set_menu_style fills and the card and
 * hover painters read.
 */
#include "gui/widgets/glass_surface.h"

#include <GL/gl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "gui/style/font_atlas.h"
#include "gui/style/style_def.h"
#include "gui/style/theme.h"
#include "gui/widgets/gl_texture.h"
#include "gui/widgets/glass_gpu.h"
#include "gui/widgets/gradient.h"
#include "gui/widgets/repaint_wish.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/toolkit_colour.h"
#include "gui/widgets/window_raise.h"

namespace quillmar::widgets {
namespace {

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// Undoes the premultiplication so that later mixing works on straight channels. The source's alpha
// is dropped; whoever builds the final colour supplies a new one.
Rgb rgb_of(Color32 toolkit) {
  const Color32 c = theme::unmultiply(toolkit);
  return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
}

// The clamp must precede the cast, since converting an out-of-range float to a byte is undefined:
// 254.6 gives 255, 275 gives 255 and -3 gives 0.
std::uint8_t glass_channel(float v) {
  const float rounded = std::round(v);  // halves away from zero
  return static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

ImU32 glass_rgba(Rgb c, int alpha) {
  return IM_COL32(glass_channel(c.r), glass_channel(c.g), glass_channel(c.b), alpha);
}

// Moves each channel by the share k of its distance to white: 100 with k = 0.16 becomes 100 + 155
// × 0.16 = 124.8.
Rgb lighten(Rgb c, float k) { return {c.r + (255 - c.r) * k, c.g + (255 - c.g) * k, c.b + (255 - c.b) * k}; }
Rgb mix(Rgb a, Rgb b, float k) { return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k}; }
Rgb rounded(Rgb c) {
  return {static_cast<float>(glass_channel(c.r)), static_cast<float>(glass_channel(c.g)),
          static_cast<float>(glass_channel(c.b))};
}

Color32 named_or(const theme::Theme& theme, const char* name, Color32 fallback) {
  const auto it = theme.chrome.find(name);
  return it == theme.chrome.end() ? fallback : it->second;
}

std::uint8_t radius_byte(float radius) { return static_cast<std::uint8_t>(std::clamp(std::round(radius), 0.0f, 255.0f)); }

ImU32 straight(Color32 toolkit) { return to_imgui(toolkit); }

// Each thread's slot starts as a snapshot of the toolkit's colours at its first use; later changes
// to the toolkit's style do not reach it.
MenuStyle& menu_style_slot() {
  thread_local MenuStyle style = menu_style_from_toolkit();
  return style;
}

// Preparing, painting and clearing all build their key here, so a card finds a picture only under
// the exact name it was prepared with.
glass::BackdropKey backdrop_key(std::string_view name) {
  // One window, one viewport: its address names it.
  return {reinterpret_cast<std::uintptr_t>(ImGui::GetMainViewport()), std::string(name)};
}

}  // namespace

// Named chrome colours win over the theme's general ones where the theme has them. Every result
// gets a fixed alpha chosen by light or dark, whatever alpha the theme's colour had.
GlassStyle glass_style(const theme::Theme& theme) {
  const Rgb card = rgb_of(named_or(theme, "inputDialogCardBg", theme.surface_elevated));
  const Rgb edge = rgb_of(named_or(theme, "contextMenuBorder", theme.border_default));
  const Rgb sep = rgb_of(named_or(theme, "contextMenuSeparator", theme.border_subtle));
  const Rgb card_bg = rgb_of(theme.surface_elevated);
  const Rgb accent = rgb_of(theme.accent);
  const Rgb text = rgb_of(theme.text_primary);
  const Rgb border = rgb_of(theme.border_default);
  const bool light = theme.is_light;
  // The dark case mixes in 8 % white (20.4 = 0.08 × 255), so 40 becomes 57.2 and 255 stays 255.
  // The base is rounded to whole channels before the accent is mixed in; skipping that step could
  // shift the final tint by one.
  const Rgb base = rounded(light ? Rgb{card_bg.r * 0.95f, card_bg.g * 0.95f, card_bg.b * 0.95f}
                                 : Rgb{card_bg.r * 0.92f + 20.4f, card_bg.g * 0.92f + 20.4f, card_bg.b * 0.92f + 20.4f});
  GlassStyle s;
  s.fill = glass_rgba(lighten(card, light ? 0.16f : 0.06f), light ? 205 : 190);
  s.border = glass_rgba(lighten(edge, light ? 0.48f : 0.22f), light ? 205 : 155);
  s.border_width = 1.0f;
  s.highlight = IM_COL32(255, 255, 255, light ? 150 : 62);
  s.shadow = IM_COL32(0, 0, 0, light ? 52 : 92);
  s.soft_fill = light ? glass_rgba(mix(card, text, 0.035f), 178) : glass_rgba(lighten(card, 0.10f), 142);
  s.tint = glass_rgba(mix(base, accent, light ? 0.06f : 0.10f), light ? 170 : 145);
  s.rim = glass_rgba(mix(border, accent, 0.16f), light ? 165 : 145);
  s.separator = glass_rgba(sep, light ? 145 : 120);
  return s;
}

namespace {

// The font family of a weight, kept for the life of the program (the menu style holds a view).
std::string_view menu_family_of(style::FontWeight weight) {
  // Built once and never changed, so the views handed out stay valid. The weight's numeric value
  // is the index, so this order must match the enum's; a value past the end takes the last entry.
  static const std::array<std::string, 5> families{
      style::family(style::FontWeight::Light), style::family(style::FontWeight::Regular),
      style::family(style::FontWeight::Medium), style::family(style::FontWeight::Semibold),
      style::family(style::FontWeight::Bold)};
  return families[std::min<std::size_t>(static_cast<std::size_t>(weight), families.size() - 1)];
}

}  // namespace

MenuStyle menu_style(const theme::Theme& theme, const style::ResolvedStyle* row) {
  // A theme that was never loaded has no colours at all: the toolkit's stand in.
  if (theme.text_primary.a == 0) return menu_style_from_toolkit();
  // The order of the steps matters: the theme's glass colours come first, a row style may then
  // replace some of them, and the hover colours are worked out last from whichever tint remains.
  const GlassStyle g = glass_style(theme);
  MenuStyle m;
  m.card_fill = g.fill;
  m.border = g.border;
  m.border_width = g.border_width;
  m.glass_tint = g.tint;
  m.separator = g.separator;
  m.text = straight(named_or(theme, "textPrimary", theme.text_primary));
  m.disabled_text = straight(named_or(theme, "contextMenuDisabledText", theme.text_muted));
  // A row style replaces the card's fill, border, tint, separator and its normal and disabled
  // text. The secondary text, rim, highlight, shadow, box and buttons still follow the theme.
  if (row) {
    m.font_family = menu_family_of(row->font_weight);
    m.card_fill = straight(row->fill);
    m.border = straight(row->stroke_color);
    m.border_width = row->stroke_width;
    m.text = straight(row->text_color);
    m.glass_tint = straight(row->fill);
    m.separator = straight(row->stroke_color);
    m.disabled_text = straight(row->disabled_text);
    if (row->fill_gradient) {
      m.card_gradient = true;
      std::tie(m.card_gradient_from, m.card_gradient_to) = gradient_colors(*row->fill_gradient);
      m.card_gradient_angle = row->fill_gradient->angle;
    }
  }
  m.secondary_text = straight(named_or(theme, "textSecondary", theme.text_secondary));
  m.hover_text = straight(theme.settings_button_hover_text);
  m.heading = straight(theme.accent);
  m.glass_rim = g.rim;
  m.highlight = g.highlight;
  m.shadow = g.shadow;
  m.box_fill = g.soft_fill;
  // The hover fill leans slightly toward the glass tint, so it sits in the card.
  const Color32 tint = straight_of(m.glass_tint);
  // Takes 88 % of the hover colour and 12 % of the tint: channels of 100 and 200 give 88 + 24 =
  // 112. The result is fully opaque even when the tint is translucent. The tint is captured above,
  // so it must be final by then.
  auto lean = [&](Color32 toolkit) {
    const Rgb c = rgb_of(toolkit);
    const Rgb t{static_cast<float>(tint.r), static_cast<float>(tint.g), static_cast<float>(tint.b)};
    return glass_rgba({0.88f * c.r + 0.12f * t.r, 0.88f * c.g + 0.12f * t.g, 0.88f * c.b + 0.12f * t.b}, 255);
  };
  m.hover_from = lean(theme.settings_button_hover);
  m.hover_to = lean(theme.list_selected_bg);
  m.hover_angle = 0.0f;
  m.button_fill = straight(theme.button_fill_color);
  m.button_border = straight(theme.button_border_color);
  return m;
}

MenuStyle menu_style_from_toolkit() {
  // Without a context there is no current style, so a default-built one serves. The conditional
  // yields a temporary copy, which the reference keeps alive until the function returns. Fields
  // not assigned below keep MenuStyle's own defaults.
  const ImGuiStyle& st = ImGui::GetCurrentContext() ? ImGui::GetStyle() : ImGuiStyle();
  auto col = [&](ImGuiCol c) { return ImGui::ColorConvertFloat4ToU32(st.Colors[c]); };
  MenuStyle m;
  m.card_fill = col(ImGuiCol_PopupBg);
  m.border = col(ImGuiCol_Border);
  m.text = col(ImGuiCol_Text);
  m.hover_text = col(ImGuiCol_Text);
  m.disabled_text = col(ImGuiCol_TextDisabled);
  m.secondary_text = col(ImGuiCol_TextDisabled);
  m.heading = col(ImGuiCol_CheckMark);
  m.separator = col(ImGuiCol_Separator);
  m.hover_from = m.hover_to = col(ImGuiCol_HeaderHovered);
  m.highlight = IM_COL32(255, 255, 255, 40);
  m.shadow = IM_COL32(0, 0, 0, 70);
  m.box_fill = col(ImGuiCol_FrameBg);
  m.button_fill = col(ImGuiCol_Button);
  m.button_border = col(ImGuiCol_Border);
  return m;
}

void set_menu_style(const MenuStyle& style) { menu_style_slot() = style; }
const MenuStyle& current_menu_style() { return menu_style_slot(); }

MenuFont menu_font(std::string_view family, float size) {
  // When the atlas has no library, or the library has no font for the family, the current font is
  // returned together with the requested size.
  if (const fonts::FontLibrary* library = ImGui::GetCurrentContext() ? fonts::library_of(ImGui::GetIO().Fonts) : nullptr) {
    const fonts::ScaledFont f = library->font(family.empty() ? fonts::kProportional : family, size);
    if (f.font) return {f.font, size};
  }
  return {ImGui::GetFont(), size};
}

void paint_hover_highlight(ImDrawList& draw, ImVec2 min, ImVec2 max, float radius) {
  const MenuStyle& s = current_menu_style();
  // Rounds down, unlike radius_byte: a radius of 7.6 gives 7 here but 8 on a card.
  const auto r = static_cast<std::uint8_t>(std::clamp(std::floor(radius), 0.0f, 255.0f));
  gradient::gradient_rect_with_corners(draw, min, max, r, straight_of(s.hover_from), straight_of(s.hover_to),
                                       s.hover_angle);
}

// `x` is the arrow's left edge, or the right edge of its w-wide box when right-aligned. For size
// 20, w is 11: the downward arrow is 11 wide and 9.9 high, the sideways one 9.35 wide and 11 high,
// so a right-aligned sideways tip ends 1.65 short of `x`.
void paint_menu_arrow(ImDrawList& draw, float x, float cy, float size, ImU32 colour, bool down, bool right_aligned) {
  const float w = size * 0.55f;
  const float left = right_aligned ? x - w : x;
  if (down) {
    draw.AddTriangleFilled(ImVec2(left, cy - w * 0.45f), ImVec2(left + w, cy - w * 0.45f), ImVec2(left + w * 0.5f, cy + w * 0.45f),
                           colour);
  } else {
    draw.AddTriangleFilled(ImVec2(left, cy - w * 0.5f), ImVec2(left + w * 0.85f, cy), ImVec2(left, cy + w * 0.5f), colour);
  }
}

namespace {

// The card's fill: flat, or a sidebar style's gradient.
struct GlassFill {
  ImU32 flat = 0;
  // When set, `from`, `to` and `angle` are painted and `flat` is ignored.
  bool gradient = false;
  Color32 from{}, to{};
  float angle = 0.0f;
};

// Paints from back to front: shadow, blurred picture, fill, border, highlight. Each layer covers
// part of the one before, so the order cannot change without altering the look.
void paint_glass_layers(ImDrawList& draw, ImVec2 min, ImVec2 max, float radius, std::string_view name,
                        const GlassFill& fill, ImU32 border, float border_width, ImU32 highlight, ImU32 shadow) {
  const std::uint8_t r = radius_byte(radius);
  // A soft shadow: a few widening translucent layers stand in for a 24-point blur.
  const ImVec2 smin(min.x - 1, min.y + 6), smax(max.x + 1, max.y + 8);
  const int shadow_alpha = static_cast<int>((shadow >> IM_COL32_A_SHIFT) & 0xFF);
  // Growth runs 2, 6, 10 up to 22 while the alpha falls: a shadow alpha of 92 gives 30, 18, 13,
  // 10, 8 and 7. The layers overlap, so the shadow is darkest near the card and fades outwards.
  for (int i = 0; i < 6; ++i) {
    const float grow = 2.0f + 4.0f * static_cast<float>(i);
    const int a = shadow_alpha / (3 + 2 * i);
    draw.AddRectFilled(ImVec2(smin.x - grow, smin.y - grow * 0.5f), ImVec2(smax.x + grow, smax.y + grow),
                       (shadow & ~IM_COL32_A_MASK) | (static_cast<ImU32>(a) << IM_COL32_A_SHIFT),
                       std::min(255.0f, static_cast<float>(r) + 1.0f + grow));
  }
  paint_blurred_backdrop(draw, min, max, name, radius);
  // With a flat fill of alpha 190, one coat lets about 25 % of the background through and two
  // coats about 6 %.
  auto paint_fill = [&] {
    if (fill.gradient) {
      gradient::gradient_rect_with_corners(draw, min, max, r, fill.from, fill.to, fill.angle);
    } else {
      draw.AddRectFilled(min, max, fill.flat, r);
    }
  };
  // Without a blurred picture behind it the translucent fill would let sharp text through:
  // the plain card takes the fill twice.
  if (!glass::thread_backdrops().texture(backdrop_key(name))) paint_fill();
  paint_fill();
  // The toolkit centres a stroke on its path, so insetting by half the width keeps the whole
  // border inside the card.
  if (border_width > 0)
    draw.AddRect(ImVec2(min.x + border_width * 0.5f, min.y + border_width * 0.5f),
                 ImVec2(max.x - border_width * 0.5f, max.y - border_width * 0.5f), border, r, 0, border_width);
  const float inner = std::max(static_cast<float>(r) - 1.0f, 0.0f);
  draw.AddRect(ImVec2(min.x + 1.35f, min.y + 1.35f), ImVec2(max.x - 1.35f, max.y - 1.35f), highlight, inner, 0, 0.7f);
}

}  // namespace

void paint_glass_card(ImDrawList& draw, ImVec2 min, ImVec2 max, float radius) {
  const MenuStyle& s = current_menu_style();
  // The values are matched to GlassFill's members by position, so reordering that struct would
  // silently mix up the colours.
  const GlassFill fill{s.card_fill, s.card_gradient, s.card_gradient_from, s.card_gradient_to, s.card_gradient_angle};
  paint_glass_layers(draw, min, max, radius, kContextMenuBackdrop, fill, s.border, s.border_width, s.highlight,
                     s.shadow);
}

void paint_glass_surface(ImDrawList& draw, ImVec2 min, ImVec2 max, const GlassStyle& style, std::string_view name,
                         float radius) {
  // Only the flat colour is given; the gradient flag keeps its default of false.
  paint_glass_layers(draw, min, max, radius, name, GlassFill{style.fill}, style.border, style.border_width,
                     style.highlight, style.shadow);
}

GlassPopupStart start_glass_popup(bool glass, std::uint64_t signature, bool opened_this_frame, bool& wants_frame) {
  GlassPopupStart start;
  // Escape is handled before anything else: the backdrop is dropped and the result is marked
  // neither ready nor clicked, so no new screenshot is requested for a popup that is closing.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    clear_glass_backdrop(kContextMenuBackdrop);
    start.escaped = true;
    return start;
  }
  const ImGuiIO& io = ImGui::GetIO();
  // Without glass the popup is ready at once and `wants_frame` is left alone. With it, the picture
  // covers the whole display, so the popup can be placed anywhere on it.
  start.ready = !glass || prepare_glass_backdrop(kContextMenuBackdrop, signature,
                                                 {0, 0, io.DisplaySize.x, io.DisplaySize.y}, wants_frame);
  // The click that opened the popup still counts as clicked during that same frame; without this
  // test it would also act on the popup.
  start.clicked = (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || ImGui::IsMouseClicked(ImGuiMouseButton_Right)) &&
                  !opened_this_frame;
  return start;
}

// Covers the whole display with one undecorated window. end_popup_overlay must follow even when
// this returns false, because the toolkit pairs every Begin with an End.
bool begin_popup_overlay(const char* name) {
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoScrollWithMouse;
  const bool open = ImGui::Begin(name, nullptr, kFlags);
  // The overlay took its padding as it began; the tooltips of its entries keep the toolkit's own.
  ImGui::PopStyleVar(2);
  if (open) widgets::bring_current_window_to_display_front();
  return open;
}

void end_popup_overlay() { ImGui::End(); }

bool prepare_glass_backdrop(std::string_view name, std::uint64_t signature, glass::Rect screen, bool& wants_frame) {
  glass::Backdrops& backdrops = glass::thread_backdrops();
  glass::ScreenshotInbox& inbox = glass::thread_screenshots();
  // Without a window that reads its frames back (headless drawing) there is nothing to wait for.
  if (!inbox.enabled) return true;
  const glass::BackdropKey key = backdrop_key(name);
  const auto frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
  // The tag carries the pending generation, so the screenshot looked up is the one requested for
  // this placement and not for an earlier one.
  if (const auto pending = backdrops.track(key, signature, frame, screen)) {
    if (auto shot = inbox.take({key.viewport, key.name, *pending})) {
      // A screenshot arrives in one of two forms: a finished texture from the GPU, stored as it
      // is, or a reduced picture that is blurred here and uploaded. If the blur yields an empty
      // image, nothing is stored.
      if (shot->blurred) {
        backdrops.store(key, std::move(shot->blurred), signature, *pending);
      } else if (const glass::Image blurred = glass::blur_reduced(std::move(shot->reduced)); blurred.width > 0) {
        const ImTextureID id = upload_clamped_rgba_texture(static_cast<int>(blurred.width),
                                                           static_cast<int>(blurred.height), blurred.pixels.data());
        // The handle carries its own clean-up, which deletes the GL texture, so the window's
        // context must be current when the last holder lets go.
        auto texture = std::make_shared<const glass::Texture>(
            reinterpret_cast<std::uintptr_t>(id),
            [](std::uintptr_t t) { release_texture(reinterpret_cast<ImTextureID>(t)); });
        backdrops.store(key, std::move(texture), signature, *pending);
      }
    }
  }
  // Asked after the store above, so a screenshot that has just arrived can count in this same
  // frame.
  const glass::Readiness readiness = backdrops.ready(key, frame);
  if (readiness.request_generation) inbox.request({key.viewport, key.name, *readiness.request_generation});
  if (!readiness.ready) {
    // The screenshot comes with the next frame: ask for it whatever the caller does.
    wants_frame = true;
    request_repaint();
  }
  return readiness.ready;
}

void paint_blurred_backdrop(ImDrawList& draw, ImVec2 min, ImVec2 max, std::string_view name, float radius) {
  const auto stored = glass::thread_backdrops().texture(backdrop_key(name));
  if (!stored) return;
  const glass::Rect& c = stored->rect;
  const float cw = c.max_x - c.min_x, ch = c.max_y - c.min_y;
  // Written as negated comparisons so that NaN extents leave here as well as zero ones, before the
  // divisions.
  if (!(cw > 0) || !(ch > 0)) return;
  auto uv = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  // Maps the card's corners to its share of the picture: a card from 200 to 400 in a picture 1000
  // wide samples 0.2 to 0.4. Clamping keeps a card that hangs over the edge within the texture.
  const ImVec2 uv0(uv((min.x - c.min_x) / cw), uv((min.y - c.min_y) / ch));
  const ImVec2 uv1(uv((max.x - c.min_x) / cw), uv((max.y - c.min_y) / ch));
  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  // Moves a corner to the nearest physical pixel: at scale 1.5, 10.3 becomes 15.45, then 15, then
  // 10. The lower bound on the divisor avoids dividing by a zero scale.
  auto snap = [&](ImVec2 p) {
    return ImVec2(std::round(p.x * scale.x) / std::max(scale.x, 1e-3f), std::round(p.y * scale.y) / std::max(scale.y, 1e-3f));
  };
  // The draw list samples the texture when the frame is rendered, after this frame's code
  // may have let the backdrop go.
  glass::thread_frame_textures().keep(stored->texture, static_cast<std::uint64_t>(ImGui::GetFrameCount()));
  draw.AddImageRounded(reinterpret_cast<ImTextureID>(stored->texture->id), snap(min), snap(max), uv0, uv1,
                       IM_COL32_WHITE, radius_byte(radius));
}

void clear_glass_backdrop(std::string_view name) { glass::thread_backdrops().forget(backdrop_key(name)); }

namespace {

// The whole back buffer, rows top to bottom, reduced on the CPU: for a driver without
// framebuffer objects.
glass::Image reduce_back_buffer_on_cpu(int width, int height) {
  // Widened before multiplying, so the byte counts of a large window are not computed in int.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> pixels(row * static_cast<std::size_t>(height));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glass::Image image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.resize(pixels.size());
  // GL delivers the bottom row first, so the copy runs reversed: with a height of 600, row 0 comes
  // from row 599.
  for (int y = 0; y < height; ++y)
    std::memcpy(&image.pixels[static_cast<std::size_t>(y) * row], &pixels[static_cast<std::size_t>(height - 1 - y) * row], row);
  return glass::downsample4(image);
}

}  // namespace

// Must run after the frame is drawn and before the buffers are swapped, because every path reads
// the back buffer, whose contents are undefined after a swap.
void read_back_requested_screenshots(int width, int height) {
  glass::ScreenshotInbox& inbox = glass::thread_screenshots();
  if (!inbox.has_requests()) return;
  // The requests leave the inbox before the size is checked, so a window without area drops them.
  // One picture then answers all the tags taken.
  std::vector<glass::ScreenshotTag> tags = inbox.take_requests();
  if (width <= 0 || height <= 0) return;
  // Tries the cheapest route first: an empty handle leads to the reduced read-back, and an empty
  // picture from that leads to reading the whole frame. Only the first route delivers a picture
  // already blurred.
  if (glass::TextureHandle blurred = blur_back_buffer_on_gpu(width, height)) {
    inbox.deliver_blurred(std::move(tags), std::move(blurred));
    return;
  }
  glass::Image image = reduce_back_buffer_on_gpu(width, height);
  if (image.pixels.empty()) image = reduce_back_buffer_on_cpu(width, height);
  // The window is opaque whatever the buffer's alpha says.
  for (std::size_t a = 3; a < image.pixels.size(); a += 4) image.pixels[a] = 255;
  inbox.deliver(std::move(tags), std::move(image));
}

}  // namespace quillmar::widgets
