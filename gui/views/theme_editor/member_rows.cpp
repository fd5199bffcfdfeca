// The property rows of one (page, class, state) and how each frame's change becomes one
// override commit.
#include "gui/views/theme_editor/member_rows.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "gui/i18n/i18n.h"
#include "gui/views/theme_editor/editor_parts.h"
#include "gui/views/theme_editor/property_edits.h"
#include "gui/views/theme_editor/theme_editor_view.h"
#include "gui/widgets/chrome_controls.h"
#include "gui/widgets/control_parts.h"
#include "gui/widgets/styled_surface.h"
#include "gui/widgets/themed_controls.h"
#include "gui/widgets/toolkit_colour.h"

namespace quillmar::views::theme_editor {
namespace chrome = ::quillmar::theme_editor;
namespace {

using style::ComponentClass;
using style::FontWeight;
using style::InteractionState;
using P = EditableProp;

constexpr float kValueBoxWidth = 32.0f;

// What one slider did on this frame. draw_member turns these flags into a commit, through
// MemberFrame::take_slider.
struct SliderOutcome {
  bool changed = false;
  bool held = false;      // still being dragged after this frame
  bool released = false;  // let go after an edit on this frame
  float value = 0;
};

// Draws a caption, a slim slider and a box with the value. The label is a localisation key,
// translated here, so callers must not translate it first. With 272 points free and a spacing of
// 8, the slider gets 272 - 32 - 8 = 232 points.
SliderOutcome slider_row(std::string_view label, std::string_view identity, float value, float min, float max) {
  text_line(i18n::translate(label), 11, kTextMuted);
  // The slider's own ID is the same in all rows, so the pushed identity is what tells two sliders
  // apart.
  ImGui::PushID(identity.data(), identity.data() + identity.size());
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float width = std::max(ImGui::GetContentRegionAvail().x - kValueBoxWidth - spacing, 40.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, widgets::to_imgui(kIdleStroke));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, widgets::to_imgui(kIdleStroke));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, widgets::to_imgui(kIdleStroke));
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, widgets::to_imgui(kBlue));
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, widgets::to_imgui(kBlue));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
  ImGui::SetNextItemWidth(width);
  SliderOutcome out;
  // An out-of-range value is clamped for display only; changed stays false until the user moves
  // the slider, so merely showing a row commits nothing.
  out.value = std::clamp(value, min, max);
  {
    // The small font lowers the slider's height, because ImGui derives it from font size and frame
    // padding. The empty format leaves out the number, which the box on the right shows instead.
    widgets::FontScope font(FontWeight::Regular, 8);
    out.changed = ImGui::SliderFloat("##slider", &out.value, min, max, "", ImGuiSliderFlags_AlwaysClamp);
  }
  // Both queries refer to the last submitted item, so they must stay ahead of the Dummy below.
  out.held = ImGui::IsItemActive();
  out.released = ImGui::IsItemDeactivatedAfterEdit();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  ImGui::SameLine();
  const ImVec2 box = ImGui::GetCursorScreenPos();
  const std::string text = slider_value_text(out.value, min, max);
  ImGui::Dummy(ImVec2(kValueBoxWidth, 22));
  centred_text(*ImGui::GetWindowDrawList(), box, ImVec2(box.x + kValueBoxWidth, box.y + 22), text, 11, kTextMuted,
               FontWeight::Regular);
  ImGui::PopID();
  return out;
}

// Flips value in place and returns true only on the frame of the click, so callers can write the
// new state straight into the override.
bool checkbox_row(std::string_view label, bool& value) {
  widgets::FontScope font(FontWeight::Regular, 12);
  ImGui::PushStyleColor(ImGuiCol_Text, widgets::to_imgui(kTextBright));
  ImGui::PushStyleColor(ImGuiCol_CheckMark, widgets::to_imgui(kBlue));
  const std::string text = i18n::translate(label);
  const bool toggled = ImGui::Checkbox(text.c_str(), &value);
  ImGui::PopStyleColor(2);
  return toggled;
}

std::string_view weight_name(FontWeight weight) {
  static constexpr std::array<std::string_view, 5> kNames{"细体", "标准", "中等", "半粗", "粗体"};
  // The enum's number is the index, so the names must stay in the enum's order, from Light to
  // Bold, and a weight added to the enum needs a name here.
  return kNames[static_cast<std::size_t>(weight)];
}

// What one call of draw_member works with.
struct MemberFrame {
  const ThemeEditorView& view;
  style::Page page;
  ComponentClass component;
  InteractionState state;
  const PropList& list;
  style::ResolvedStyle r;
  style::StyleOverride o;
  bool changed = false;
  bool dragging = false;
  bool released = false;
  std::optional<color_manager::ColorEditTarget> colour_request;

  // Only notes that a colour edit should start; the override itself is not changed here. target
  // can differ from component, since fill_row may show the fill of another class.
  void request_colour(ColorProperty property, theme::Color32 colour, ComponentClass target) {
    color_manager::ColorEditTarget t;
    t.property = property;
    t.state = state;
    t.component = target;
    t.color = colour;
    colour_request = std::move(t);  // the last of the frame wins
  }
  void take_slider(const SliderOutcome& s) {
    // A moving slider counts as dragging. On letting go without further movement, changed is false
    // and released true, which leads to the closing commit in draw_member.
    dragging = dragging || (s.changed && s.held);
    released = released || s.released;
  }
};

// Shared by the fill and the logo text. The two colour rows only request an edit, while the angle
// is written at once. The IDs come from the caller so the two uses stay distinct.
void gradient_rows(MemberFrame& m, const style::Gradient& g, std::string_view from_id, std::string_view to_id,
                   std::string_view angle_id) {
  if (color_row(i18n::translate("渐变起点"), from_id, gradient_color(g.from))) {
    m.request_colour(ColorProperty::GradientFrom, gradient_color(g.from), m.component);
  }
  if (color_row(i18n::translate("渐变终点"), to_id, gradient_color(g.to))) {
    m.request_colour(ColorProperty::GradientTo, gradient_color(g.to), m.component);
  }
  const SliderOutcome angle = slider_row("角度", angle_id, g.angle, 0, 360);
  m.take_slider(angle);
  if (angle.changed) {
    m.o.fill_gradient_enabled = true;
    // Writes the whole gradient, not just the angle, because g may come from the resolved style or
    // a seed while the override holds no gradient yet.
    m.o.fill_gradient = style::Gradient{g.from, g.to, angle.value};
    m.changed = true;
  }
}

void fill_row(MemberFrame& m, const PropRow& row, std::string_view label) {
  // The visible fill may belong to another class. Its colour is then resolved for that class, in
  // the state being previewed if the preview is on this page and class, and in the default state
  // otherwise.
  const ComponentClass fc = fill_class(m.component, m.state);
  theme::Color32 shown = m.r.fill;
  if (fc != m.component) {
    const auto registry = m.view.registry->lock();
    const style::PreviewTarget& t = registry->preview_target;
    const InteractionState s = (t.state && t.page == m.page && t.component == fc) ? *t.state : InteractionState::Default;
    shown = registry->resolve_for_state(m.page, fc, s).fill;
  }
  if (color_row(label, row.identity, shown)) m.request_colour(ColorProperty::Fill, shown, fc);
  const auto allowed = allowed_props(m.component);
  // The gradient controls exist only in the default state and only for classes whose own table
  // allows Fill; other callers get just the colour row.
  if (m.state != InteractionState::Default || std::find(allowed.begin(), allowed.end(), P::Fill) == allowed.end()) return;
  const theme::Theme& theme = *m.view.theme;
  bool g = m.r.fill_gradient.has_value();
  if (checkbox_row("使用渐变背景", g)) {
    // Switching off stores an explicit false and drops the gradient, whereas switching on stores a
    // seed so that there are colours to edit straight away.
    m.o.fill_gradient_enabled = g;
    if (g) {
      m.o.fill_gradient = seed_fill_gradient(m.r, theme);
    } else {
      m.o.fill_gradient.reset();
    }
    m.changed = true;
  }
  if (!g) return;
  // The override comes first because r was resolved before this frame's edits: right after the box
  // is ticked, r has no gradient yet but o already holds the seed.
  const style::Gradient gradient = m.o.fill_gradient ? *m.o.fill_gradient
                                   : m.r.fill_gradient ? *m.r.fill_gradient
                                                       : seed_fill_gradient(m.r, theme);
  gradient_rows(m, gradient, "te-gradient-from", "te-gradient-to", "te-gradient-angle");
}

// Handles the logo text, which is either the theme's gold or custom, and if custom either one
// colour or a gradient. Custom is not stored as a flag: it holds when a text colour, a gradient or
// an enabled gradient is present in the layered override.
void logo_text_row(MemberFrame& m) {
  style::StyleOverride layered;
  {
    const auto registry = m.view.registry->lock();
    layered = registry->layered_page_class_override(m.page, ComponentClass::ToolbarLogo);
  }
  const theme::Theme& theme = *m.view.theme;
  if (logo_color_mode_row(layered, theme.brand_gold)) {
    // All three fields are copied together, since the mode is read from them jointly; a leftover
    // gradient would keep the logo custom after gold was chosen.
    m.o.text_color = layered.text_color;
    m.o.fill_gradient = layered.fill_gradient;
    m.o.fill_gradient_enabled = layered.fill_gradient_enabled;
    m.changed = true;
  }
  // Evaluated after the mode row, which may have changed layered, so the custom controls appear or
  // vanish on the same frame as the choice.
  const bool custom = layered.text_color || layered.fill_gradient || layered.fill_gradient_enabled.value_or(false);
  if (!custom) return;
  // Takes this frame's override first, then the layered one, then the resolved style, so a colour
  // just set by the mode row is already shown.
  const theme::Color32 c = m.o.text_color   ? gradient_color(*m.o.text_color)
                           : layered.text_color ? gradient_color(*layered.text_color)
                                                : m.r.text_color;
  // A resolved gradient counts as on unless the override says false. Without one the box starts
  // unticked.
  bool g = m.r.fill_gradient ? m.o.fill_gradient_enabled.value_or(true) : false;
  if (!g && color_row(i18n::translate("自定义颜色"), "te-logo-text", c)) {
    m.request_colour(ColorProperty::TextColor, c, m.component);
  }
  if (checkbox_row("使用渐变配色", g)) {
    m.o.fill_gradient_enabled = g;
    if (g) {
      // Seeds from the current text colour, so the gradient starts out from what the logo already
      // shows.
      m.o.fill_gradient = seed_logo_gradient(c);
    } else {
      m.o.fill_gradient.reset();
    }
    m.changed = true;
  }
  if (!g) return;
  const style::Gradient gradient = m.o.fill_gradient ? *m.o.fill_gradient
                                   : m.r.fill_gradient ? *m.r.fill_gradient
                                                       : seed_logo_gradient(c);
  gradient_rows(m, gradient, "te-logo-gradient-from", "te-logo-gradient-to", "te-logo-gradient-angle");
}

void property_row(MemberFrame& m, EditableProp prop) {
  const PropRow row = prop_row(prop, m.component);
  if (row.kind == RowKind::None) return;
  const std::string label = i18n::translate(prop_label(prop, m.component, m.state, m.list));
  // Fill and the logo text need more than one control and keep their own logic, so they leave
  // before the generic switch by row kind.
  if (prop == P::Fill) {
    fill_row(m, row, label);
    return;
  }
  if (prop == P::Text && m.component == ComponentClass::ToolbarLogo) {
    logo_text_row(m);
    return;
  }
  switch (row.kind) {
    case RowKind::Colour: {
      const theme::Color32 shown = shown_colour(prop, m.component, m.r);
      if (color_row(label, row.identity, shown)) m.request_colour(*row.colour, shown, m.component);
      // Border is one property with two controls: the colour row above and this width slider.
      if (prop == P::Border) {
        const PropRow width = border_width_row();
        const SliderOutcome s =
            slider_row("边框厚度", width.identity, m.r.stroke_width, width.min, width.max);
        m.take_slider(s);
        if (s.changed) {
          m.o.stroke_width = s.value;
          m.changed = true;
        }
      }
      // An edge highlight colour without a width gets a width of 1. This happens when the override
      // has come back from a colour edit; once the width is committed the condition is false and
      // no further commit follows.
      if (prop == P::EdgeHighlight && m.o.stroke_color && !m.o.stroke_width) {
        m.o.stroke_width = 1.0f;
        m.changed = true;
      }
      break;
    }
    case RowKind::Slider: {
      // Passes the label key rather than the translated label, because slider_row translates its
      // caption itself while color_row draws the text it is given.
      const SliderOutcome s = slider_row(prop_label(prop, m.component, m.state, m.list), row.identity,
                                         shown_value(prop, m.r), row.min, row.max);
      m.take_slider(s);
      if (s.changed) {
        float offset = 0;
        // The offset is read only for font sizes. The temporary lock is released at the end of
        // this statement, before apply_slider runs.
        if (prop == P::FontSize) offset = m.view.registry->lock()->font_size_offset;
        apply_slider(m.o, prop, m.component, s.value, offset, *m.view.theme);
        m.changed = true;
      }
      break;
    }
    case RowKind::Weight:
      if (const auto chosen = weight_row(m.r.font_weight)) {
        m.o.font_weight = *chosen;
        m.changed = true;
      }
      break;
    case RowKind::None:
      break;
  }
}

}  // namespace

// Draws a clickable swatch and reports the click; opening a colour edit is left to the caller. The
// label must already be translated. The tooltip gives the channels in hex with alpha last: 27, 30,
// 36, 179 reads as #1B1E24B3.
bool color_row(std::string_view label, std::string_view identity, theme::Color32 colour) {
  text_line(label, 11, kTextMuted);
  const widgets::Response r =
      widgets::allocate_exact(ImVec2(ImGui::GetContentRegionAvail().x, 26), identity, widgets::Sense::Click);
  ImDrawList& draw = *ImGui::GetWindowDrawList();
  draw.AddRectFilled(r.min, r.max, widgets::to_imgui(colour), 5.0f);
  if (r.hovered) draw.AddRect(r.min, r.max, widgets::to_imgui(kBlue), 5.0f, 0, 1.0f);
  widgets::tooltip(r, fmt::format("{} #{:02X}{:02X}{:02X}{:02X}", label, colour.r, colour.g, colour.b, colour.a));
  return r.clicked;
}

std::optional<FontWeight> weight_row(FontWeight weight) {
  text_line(i18n::translate("粗细"), 11, kTextMuted);
  std::optional<FontWeight> chosen;
  // The closed box is written in the current weight, and each entry below opens its own scope to
  // preview the weight it stands for.
  widgets::FontScope font(weight, 13);
  chrome::chrome_combo("te-weight-box")
      .selected_text(weight_name(weight))
      .width(ImGui::GetContentRegionAvail().x)
      .show([&] {
        for (FontWeight w : {FontWeight::Light, FontWeight::Regular, FontWeight::Medium, FontWeight::Semibold,
                             FontWeight::Bold}) {
          widgets::FontScope entry(w, 13);
          const std::string name(weight_name(w));
          if (ImGui::Selectable(name.c_str(), w == weight)) chosen = w;
        }
      });
  // Choosing the weight already in use counts as no choice, so property_row makes no commit for
  // it.
  if (chosen == weight) chosen.reset();
  return chosen;
}

// Lets the user switch between gold and custom and edits layered to match. Returns true only when
// the mode really changed; the caller then copies the fields into its override.
bool logo_color_mode_row(style::StyleOverride& layered, theme::Color32 gold) {
  const bool custom = layered.text_color || layered.fill_gradient || layered.fill_gradient_enabled.value_or(false);
  text_line(i18n::translate("文字色"), 11, kTextMuted);
  std::optional<bool> chosen_custom;
  {
    widgets::FontScope font(FontWeight::Regular, 13);
    const std::string gold_name = i18n::translate("金色");
    const std::string custom_name = i18n::translate("自定义颜色");
    chrome::chrome_combo("te-logo-color-mode")
        .selected_text(custom ? custom_name : gold_name)
        .width(ImGui::GetContentRegionAvail().x)
        .show([&] {
          if (ImGui::Selectable(gold_name.c_str(), !custom)) chosen_custom = false;
          if (ImGui::Selectable(custom_name.c_str(), custom)) chosen_custom = true;
        });
  }
  if (!chosen_custom || *chosen_custom == custom) return false;
  if (*chosen_custom) {
    // Custom mode begins with the gold as an ordinary text colour. Some field has to be set here,
    // or the next frame would read the mode as gold again.
    layered.text_color = unmultiplied(gold);
  } else {
    layered.text_color.reset();
    layered.fill_gradient.reset();
    layered.fill_gradient_enabled.reset();
  }
  return true;
}

// Draws a right-aligned button on a line of its own. Callers show it only when the property has an
// override, and clear that property when it returns true.
bool property_reset_button() {
  const float width = ImGui::GetContentRegionAvail().x;
  const std::string label = i18n::translate("重置");
  // SmallButton drops the vertical frame padding but keeps the horizontal one, so this is its real
  // width. With 272 points free and a 40-point button it starts 232 points in.
  const float button = ImGui::CalcTextSize(label.c_str()).x + ImGui::GetStyle().FramePadding.x * 2;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  // The Dummy reserves the full line first. The button is then placed over it, and the cursor
  // returns to the position after the line, so the button's own height does not affect the layout.
  ImGui::Dummy(ImVec2(width, 20));
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - button, start.y + 1));
  const bool clicked = ImGui::SmallButton(label.c_str());
  widgets::tooltip(widgets::last_item_response(), i18n::translate("只恢复此属性"));
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

// One text colour row for a class that accompanies the picked one, with its own colour request and
// reset. It does not go through draw_member, so it sends its own commit.
void companion_text_row(const ThemeEditorView& view, requests::TeQueue& queue, style::Page page,
                        ComponentClass component, InteractionState state, std::string_view label) {
  theme::Color32 t;
  style::StyleOverride o;
  {
    const auto registry = view.registry->lock();
    t = registry->resolve_for_state(page, component, state).text_color;
  }
  ImGui::PushID("te-companion");
  if (color_row(i18n::translate(label), "te-companion-text", t)) {
    color_manager::ColorEditTarget target;
    target.property = ColorProperty::TextColor;
    target.state = state;
    target.component = component;
    target.color = t;
    queue.push(requests::TeStartColorEdit{std::move(target)});
  }
  {
    const auto registry = view.registry->lock();
    o = registry->page_class_state_override(page, component, state);
  }
  // The button depends on the class's own override, not on the resolved colour. A reset removes
  // just the text colour and commits the rest of the override unchanged.
  if (o.text_color && property_reset_button()) {
    o.text_color.reset();
    queue.push(requests::TeCommitOverride{page, component, state, std::move(o)});
  }
  ImGui::PopID();
}

// Reads the resolved style and the stored override, lets the rows edit the copy, then queues at
// most one commit and one colour request. The registry lock is taken in short blocks, since the
// row helpers lock it again.
void draw_member(const ThemeEditorView& view, requests::TeQueue& queue, style::Page page, ComponentClass component,
                 InteractionState state, const PropList& list) {
  MemberFrame m{.view = view, .page = page, .component = component, .state = state, .list = list, .r = {}, .o = {},
                .changed = false, .dragging = false, .released = false, .colour_request = std::nullopt};
  {
    const auto registry = view.registry->lock();
    m.r = registry->resolve_for_state(page, component, state);
  }
  {
    const auto registry = view.registry->lock();
    m.o = state == InteractionState::Default ? registry->page_class_override(page, component)
                                             : registry->page_class_state_override(page, component, state);
  }
  const std::string scope(class_label(component));
  // Class and state scope the IDs, because the inspector can draw several members in one frame
  // with the same properties, such as the sidebar tab and its text.
  ImGui::PushID(scope.c_str());
  ImGui::PushID(static_cast<int>(state));
  bool rows = true;
  if (state != InteractionState::Default) {
    // An effect counts as enabled when no override exists or when its flag is unset; only a stored
    // false turns it off.
    bool enabled = true;
    {
      const auto registry = view.registry->lock();
      if (const style::StyleOverride* io = registry->interaction_override(page, component, state)) {
        enabled = io->interaction_enabled.value_or(true);
      }
    }
    const std::string_view label = state == InteractionState::Hover      ? "启用鼠标悬停效果"
                                   : state == InteractionState::Selected ? "启用选中效果"
                                                                         : "启用交互效果";
    if (checkbox_row(label, enabled)) {
      m.o.interaction_enabled = enabled;
      m.changed = true;
    }
    gap(4);
    // A disabled effect hides its rows but keeps their values in the override, so enabling it
    // again brings them back.
    rows = enabled;
  }
  if (rows) {
    for (EditableProp prop : list) {
      ImGui::PushID(static_cast<int>(prop));
      property_row(m, prop);
      // Checked after the row, so a value set on this frame gets its reset button at once, and a
      // reset overrides an edit made by the same row.
      if (prop_has_override(m.o, prop, component) && prop_row(prop, component).kind != RowKind::None &&
          property_reset_button()) {
        clear_prop(m.o, prop, component);
        m.changed = true;
      }
      ImGui::PopID();
      gap(4);
    }
  }
  ImGui::PopID();
  ImGui::PopID();
  // An edit is committed with the dragging flag, true while a slider is moving. A release without
  // a change still sends the same override with false, so a drag always ends in a final commit.
  if (m.changed) {
    queue.push(requests::TeCommitOverride{page, component, state, m.o, m.dragging});
  } else if (m.released) {
    queue.push(requests::TeCommitOverride{page, component, state, m.o, false});
  }
  // Pushed after the commit, so that an override changed on the same frame is ahead of the colour
  // edit in the queue.
  if (m.colour_request) queue.push(requests::TeStartColorEdit{std::move(*m.colour_request)});
}

}  // namespace quillmar::views::theme_editor
