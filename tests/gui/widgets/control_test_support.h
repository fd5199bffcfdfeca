#pragma once
// What the widget kit's frame tests share: drawing any body in the frame harness, a style
// context over a preset's registry with a class made distinct in every state, an icon
// cache that uploads nothing, and the icon images a frame drew.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/style/style_ctx.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/widgets/icons.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::testing::widget_kit {

using quillmar::testing::NoRequests;
using Body = std::function<void()>;

// Draws `body` as a view; what it captures is what the last frame saw.
inline Frame<NoRequests> draw(FrameHarness& harness, const Body& body, const Script& script = {}) {
  return harness.draw<NoRequests>([](const Body& b, NoRequests&) { b(); }, body, script);
}

inline ImU32 imgui(theme::Color32 premultiplied) { return widgets::to_imgui(premultiplied); }

// A context on the main page over the light preset, recording, whose class has a fill,
// text, stroke, hover and selected colours all of its own.
inline style::StyleCtx distinct_context(style::ComponentClass component, bool recording = true) {
  auto registry = std::make_shared<style::SharedRegistry>(
      style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  style::StyleOverride o;
  o.fill = theme::Color32{200, 40, 40, 255};
  o.text_color = theme::Color32{250, 250, 210, 255};
  o.stroke_color = theme::Color32{10, 10, 120, 255};
  o.hover_fill = theme::Color32{40, 200, 40, 255};
  o.hover_text = theme::Color32{5, 60, 5, 255};
  o.selected_fill = theme::Color32{40, 40, 200, 255};
  o.selected_text = theme::Color32{230, 230, 255, 255};
  o.font_size = 14;
  registry->lock()->set_page_class(style::Page::Main, component, o);
  return style::StyleCtx{registry, std::make_shared<style::HitList>(), style::Page::Main, recording};
}

// Icons drawn through a cache whose textures are numbers, so a frame's images can be found.
class FakeIcons {
 public:
  explicit FakeIcons(const FrameHarness& harness) : context_(harness.context()) {
    icons::attach_icon_cache(context_, &cache_);
  }
  ~FakeIcons() { icons::attach_icon_cache(context_, nullptr); }
  FakeIcons(const FakeIcons&) = delete;
  FakeIcons& operator=(const FakeIcons&) = delete;
  bool is_icon(ImTextureID texture) const {
    const auto n = reinterpret_cast<std::uintptr_t>(texture);
    return n >= kFirst && n < next_;
  }

 private:
  static constexpr std::uintptr_t kFirst = 0x1000;
  const ImGuiContext* context_;
  std::uintptr_t next_ = kFirst;
  icons::IconCache cache_{[this](const icons::RgbaImage&) { return reinterpret_cast<ImTextureID>(next_++); }};
};

struct DrawnImage {
  Rect rect;
  ImU32 tint = 0;
};
// The icon images in the current window's draw list so far; called from inside a body.
inline std::vector<DrawnImage> icon_images(const FakeIcons& fake) {
  std::vector<DrawnImage> out;
  const ImDrawList& list = *ImGui::GetWindowDrawList();
  for (const ImDrawCmd& cmd : list.CmdBuffer) {
    if (!fake.is_icon(cmd.TextureId) || cmd.ElemCount == 0) continue;
    for (unsigned i = 0; i + 5 < cmd.ElemCount; i += 6) {
      Rect box{{FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX}};
      ImU32 tint = 0;
      for (unsigned k = 0; k < 6; ++k) {
        const ImDrawVert& v = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + k)])];
        box.min = ImMin(box.min, v.pos);
        box.max = ImMax(box.max, v.pos);
        tint = v.col;
      }
      out.push_back({box, tint});
    }
  }
  return out;
}

// The filled shapes of one colour, in drawing order.
inline std::vector<Rect> rects_of(const Drawing& drawing, ImU32 colour) {
  std::vector<Rect> out;
  for (const FilledRect& r : drawing.rects) {
    if (r.colour == colour) out.push_back(r.rect);
  }
  return out;
}

}  // namespace quillmar::testing::widget_kit
