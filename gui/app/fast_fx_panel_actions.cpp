#include "gui/app/fast_fx_panel_actions.h"

#include <chrono>
#include <string>
#include <variant>

#include "core/fast_fx/fast_fx_commands.h"
#include "gui/i18n/i18n.h"
#include "gui/style/style_class.h"

namespace quillmar::app {
namespace {

namespace act = fast_fx_action;

std::string backend_missing_text() { return i18n::tf("{}后端不可用", {i18n::translate("内置效果器")}); }

// After a change the rack refused part-way, the panel shows what the rack really holds.
void read_back(QuillmarApp& app) {
  auto& ui = app.player.fast_fx;
  if (!app.backend) return;
  if (auto state = fast_fx_commands::fast_fx_get_state(app.backend->core().fast_fx)) ui.rack_state = std::move(*state);
}

struct Apply {
  QuillmarApp& app;
  FastFxUiState& ui;
  backend::PreviewService& preview;

  void patch_active(const std::string& slot, bool active) const {
    if (ui.rack_state) app::patch_active(*ui.rack_state, slot, active);
  }
  void patch_parameter(const std::string& slot, std::uint32_t id, float value) const {
    if (ui.rack_state) app::patch_parameter(*ui.rack_state, slot, id, value);
  }
  bool fail(const std::string& error) const {
    ui.error_text = error;
    read_back(app);
    return false;
  }
  bool set_bypass(const std::string& slot, bool active) const {
    auto done = preview.fast_fx_set_bypass(slot, active ? backend::Switch::off : backend::Switch::on);
    if (!done) return fail(done.error());
    patch_active(slot, active);
    return true;
  }
  bool set_parameter(const std::string& slot, std::uint32_t id, float value) const {
    auto done = preview.fast_fx_set_parameter(slot, id, value);
    if (!done) return fail(done.error());
    patch_parameter(slot, id, value);
    return true;
  }

  void operator()(const act::SetActive& a) const { (void)set_bypass(a.slot_id, a.active); }
  void operator()(const act::SetParameter& a) const { (void)set_parameter(a.slot_id, a.parameter_id, a.value); }
  void operator()(const act::ActivateAndSetParameter& a) const {
    if (set_bypass(a.slot_id, true)) (void)set_parameter(a.slot_id, a.parameter_id, a.value);
  }
  void operator()(const act::SetParameters& a) const {
    for (const auto& [id, value] : a.values) {
      auto done = fast_fx_commands::fast_fx_set_parameter(a.slot_id, id, app.backend->core().fast_fx, value);
      if (!done) {
        (void)fail(done.error());
        return;
      }
      patch_parameter(a.slot_id, id, value);
    }
  }
  void operator()(const act::MoveSlot& a) const {
    auto moved = preview.fast_fx_move_slot(a.slot_id, a.to_index);
    if (!moved) {
      (void)fail(moved.error());
      return;
    }
    ui.rack_state = std::move(*moved);
  }
};

}  // namespace

void apply_fast_fx_action(QuillmarApp& app, const FastFxPanelAction& action) {
  auto& ui = app.player.fast_fx;
  if (!app.backend) {
    ui.error_text = backend_missing_text();
    return;
  }
  std::visit(Apply{app, ui, app.backend->preview()}, action);
}

void load_fast_fx_page(QuillmarApp& app) {
  auto& ui = app.player.fast_fx;
  if (!app.backend) {
    if (!ui.rack_state) ui.error_text = backend_missing_text();
    return;
  }
  const auto& manager = app.backend->core().fast_fx;
  if (!ui.rack_state) {
    auto state = fast_fx_commands::fast_fx_get_state(manager);
    if (state) {
      ui.rack_state = std::move(*state);
      ui.error_text.clear();
    } else {
      ui.error_text = state.error();
    }
  }
  ui.realtime_status = fast_fx_commands::fast_fx_get_status(manager);
  if (app.backend->core().repaint) app.backend->core().repaint->request_repaint_after(std::chrono::milliseconds(250));
}

std::optional<FastFxStateDto> active_fast_fx_drag_state(const QuillmarApp& app) {
  const auto& state = app.player.fast_fx.rack_state;
  if (state && fast_fx_commands::fast_fx_state_has_active_effects(*state)) return state;
  return std::nullopt;
}

FastFxPalette fast_fx_palette(const QuillmarApp& app) {
  const auto& theme = app.theme.theme;
  FastFxPalette palette;
  palette.is_light = theme.is_light;
  palette.details_bg = theme.advanced_details_bg;
  palette.field_border = theme.details_field_border_color;
  palette.text_primary = theme.text_primary;
  palette.text_muted = theme.text_muted;
  palette.accent_teal_seed = theme.accent_teal_seed;
  palette.accent_blue_seed = theme.accent_blue_seed;
  // No word of the panel is drawn smaller than the list's column titles.
  palette.least_text_size = theme.list_header_font_size;
  if (app.theme.style_registry) {
    palette.least_text_size = app.theme.style_registry->lock()
                                  ->resolve_for_state(style::Page::Main, style::ComponentClass::ListHeaderText,
                                                      style::InteractionState::Default)
                                  .font_size;
  }
  return palette;
}

}  // namespace quillmar::app
