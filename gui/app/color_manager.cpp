#include "gui/app/color_manager.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "gui/app/session_flush.h"
#include "gui/app/theme_commands.h"
#include "gui/i18n/i18n.h"
#include "gui/widgets/repaint_wish.h"

namespace quillmar::app::color_manager {
namespace {

using quillmar::color_manager::PanelColour;
using style::InteractionState;

constexpr std::string_view kSuperTagKey = "supertag-config";

std::optional<style::ComponentClass> target_class(const QuillmarApp& app) {
  const ColorManagerState& s = app.color_edit.state;
  return s.component ? s.component : app.theme.editor.selected_class;
}

widgets::PickerRgba picker_rgba(theme::Color32 toolkit) {
  const PanelColour p = quillmar::color_manager::to_panel(toolkit);
  return {static_cast<float>(p.r), static_cast<float>(p.g), static_cast<float>(p.b), static_cast<float>(p.a)};
}

theme::Color32 from_picker(const widgets::PickerRgba& rgba) {
  return quillmar::color_manager::from_panel(PanelColour{rgba[0], rgba[1], rgba[2], rgba[3]});
}

std::pair<std::string_view, std::string_view> split_tag_path(std::string_view path) {
  const auto cut = path.find('/');
  if (cut == std::string_view::npos) return {path, {}};
  return {path.substr(0, cut), path.substr(cut + 1)};
}

// The pending save time of the style edits becomes the held one again.
void give_back_held_save_time(QuillmarApp& app) {
  ColorManagerState& s = app.color_edit.state;
  if (s.held_save_time) app.theme.theme_overrides_changed_at = s.held_save_time;
  s.held_save_time.reset();
}

void write_property(style::StyleOverride& o, ColorProperty property, InteractionState state, theme::Color32 value) {
  const bool at_rest = state == InteractionState::Default;
  switch (property) {
    case ColorProperty::Fill:
      o.fill = value;
      o.fill_gradient.reset();
      o.fill_gradient_enabled = false;
      break;
    case ColorProperty::GradientFrom:
      o.fill_gradient->from = value;
      o.fill_gradient_enabled = true;
      break;
    case ColorProperty::GradientTo:
      o.fill_gradient->to = value;
      o.fill_gradient_enabled = true;
      break;
    case ColorProperty::TextColor:
      o.text_color = value;
      break;
    case ColorProperty::StrokeColor:
      o.stroke_color = value;
      break;
    case ColorProperty::SelectedFill:
      (at_rest ? o.selected_fill : o.fill) = value;
      break;
    case ColorProperty::HoverFill:
      (at_rest ? o.hover_fill : o.fill) = value;
      break;
    case ColorProperty::TagColor:
      o.tag_color = value;
      break;
    case ColorProperty::PlayedText:
      o.played_text = value;
      break;
    case ColorProperty::Accent:
      break;
  }
}

}  // namespace

void clear_edit_state(ColorManagerState& s) {
  s.active = false;
  s.component.reset();
  s.palette_slot.reset();
  s.tag_path.reset();
  s.style_snapshot.reset();
  s.held_save_time.reset();
  s.supertag_snapshot.reset();
  s.supertag_was_dirty = false;
  s.edit_stroke_width.reset();
  s.gradient_angle.reset();
}

void start_color_edit(QuillmarApp& app, ColorEditTarget target) {
  confirm_color_edit(app);
  ColorManagerState& s = app.color_edit.state;
  s.property = target.property;
  s.state = target.state;
  s.component = target.component;
  s.color = target.color;
  s.palette_slot = target.palette_slot;
  s.tag_path = std::move(target.tag_path);
  s.supertag_snapshot = std::move(target.supertag_snapshot);
  open_native_panel(app);
}

void open_native_panel(QuillmarApp& app) {
  ColorManagerState& s = app.color_edit.state;
  if (!s.is_supertag_target() && !app.theme.style_registry) {
    clear_edit_state(s);  // no registry (a window without a theme): nothing to edit
    return;
  }
  s.initial_color = s.color;
  s.edit_stroke_width.reset();
  s.gradient_angle.reset();
  const bool gradient = s.property == ColorProperty::GradientFrom || s.property == ColorProperty::GradientTo;
  if (gradient && target_class(app)) {
    const auto registry = app.theme.style_registry->lock();
    const style::ResolvedStyle r = registry->resolve_for_state(app.theme.editor.page, *target_class(app), s.state);
    s.gradient_angle = r.fill_gradient ? r.fill_gradient->angle : 90.0f;
  }
  if (s.is_supertag_target()) {
    s.style_snapshot.reset();
    s.held_save_time.reset();
    if (!s.supertag_snapshot) s.supertag_snapshot = app.supertag;
    // The live colours are not written to the library while the picker is open.
    s.supertag_was_dirty = app.ui_state.dirty_ui_keys.erase(std::string(kSuperTagKey)) > 0;
  } else {
    s.supertag_snapshot.reset();
    s.supertag_was_dirty = false;
    s.style_snapshot = app.theme.style_registry->lock()->snapshot();
    s.held_save_time = std::exchange(app.theme.theme_overrides_changed_at, std::nullopt);
  }
  s.active = true;
  app.color_edit.panel.open(picker_rgba(s.color), !s.is_supertag_target());
  widgets::request_repaint();
}

void poll_native_panel(QuillmarApp& app) {
  ColorManagerState& s = app.color_edit.state;
  if (!s.active) return;
  const widgets::ColorPickerPanel& panel = app.color_edit.panel;
  theme::Color32 colour = from_picker(panel.colour());
  if (s.is_supertag_target()) colour = quillmar::color_manager::opaque(colour);
  if (colour != s.color) {
    s.color = colour;
    const std::string text = quillmar::color_manager::supertag_text(colour);
    if (s.palette_slot) {
      app.supertag.set_palette_color_at(*s.palette_slot, text);
    } else if (s.tag_path) {
      const auto [category, tag] = split_tag_path(*s.tag_path);
      app.supertag.set_tag_color(category, tag, text);
    } else {
      apply_fill(app, colour);
    }
  }
  if (!panel.visible()) confirm_color_edit(app);
}

void apply_fill(QuillmarApp& app, theme::Color32 colour) {
  ColorManagerState& s = app.color_edit.state;
  if (s.property == ColorProperty::Accent) {
    app.theme.style_registry->lock()->apply_accent_override(colour);
    theme_commands(app, nullptr).apply_theme_visuals();
    return;
  }
  const std::optional<style::ComponentClass> component = target_class(app);
  if (!component) return;
  const style::Page page = app.theme.editor.page;
  style::StyleOverride o;
  style::ResolvedStyle r;
  {
    const auto registry = app.theme.style_registry->lock();
    o = registry->page_class_state_override(page, *component, s.state);
    r = registry->resolve_for_state(page, *component, s.state);
  }
  const theme::Color32 value = theme::unmultiply(colour);
  const bool gradient = s.property == ColorProperty::GradientFrom || s.property == ColorProperty::GradientTo;
  if (gradient && !o.fill_gradient) {
    style::Gradient g = r.fill_gradient ? *r.fill_gradient : style::Gradient{value, value, 0};
    g.angle = s.gradient_angle.value_or(90.0f);
    o.fill_gradient = g;
  }
  if (s.property == ColorProperty::StrokeColor && s.state != InteractionState::Default && !o.stroke_width) {
    o.stroke_width = std::max(r.stroke_width, 0.0f);
    s.edit_stroke_width = o.stroke_width;
  }
  write_property(o, s.property, s.state, value);
  app.theme.style_registry->lock()->set_page_class_state(page, *component, s.state, o);
}

void confirm_color_edit(QuillmarApp& app) {
  ColorManagerState& s = app.color_edit.state;
  if (!s.active) return;
  if (s.is_supertag_target()) {
    const std::optional<supertag_config::SuperTagConfig> before = std::exchange(s.supertag_snapshot, std::nullopt);
    const bool was_dirty = std::exchange(s.supertag_was_dirty, false);
    const bool changed = before && before->to_json() != app.supertag.to_json();
    if (changed || was_dirty) mark_ui_key_dirty(app, kSuperTagKey);
  } else {
    std::optional<style::OverrideSnapshot> before = std::exchange(s.style_snapshot, std::nullopt);
    if (s.color != s.initial_color) {
      style::SharedRegistry& registry = *app.theme.style_registry;
      style::ensure_theme_editor_history(app.theme.editor, registry);
      if (before) app.theme.editor.record_history(std::move(*before));
      app.theme.theme_overrides_changed_at = std::chrono::steady_clock::now();
    } else if (before && app.theme.style_registry->lock()->snapshot() == *before) {
      give_back_held_save_time(app);
    } else if (!app.theme.theme_overrides_changed_at) {
      app.theme.theme_overrides_changed_at = std::chrono::steady_clock::now();
    }
  }
  app.color_edit.panel.hide();
  clear_edit_state(s);
}

void draw_color_picker(QuillmarApp& app) {
  if (!app.color_edit.state.active || !app.color_edit.panel.visible()) return;
  // Another frame reads the changed colour (or the close) at its start.
  if (app.color_edit.panel.draw(i18n::translate("颜色"), i18n::translate("完成"))) widgets::request_repaint();
}

}  // namespace quillmar::app::color_manager
