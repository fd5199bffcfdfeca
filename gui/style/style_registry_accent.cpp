// The registry operations that rebuild the theme-derived tables. They live apart from the
// lookups because the rebuild needs the whole derivation of the defaults from a theme.
#include "gui/style/style_registry.h"

#include "gui/style/class_defaults.h"

namespace quillmar::style {

void StyleRegistry::restore_user_snapshot(OverrideSnapshot snapshot) {
  std::optional<Color32> accent;
  if (snapshot.accent_override) accent = theme::premultiply(*snapshot.accent_override);
  apply_accent_override(accent);

  global_base.clear();
  global_class.clear();
  page_base.clear();
  page_class.clear();
  page_class_state.clear();
  // Inserted as read, empty overrides included, so that a snapshot taken afterwards is the
  // one restored.
  for (auto& [base, value] : snapshot.global_base) global_base.insert_or_assign(base, std::move(value));
  for (auto& [component, value] : snapshot.global_class) global_class.insert_or_assign(component, std::move(value));
  for (auto& [page, base, value] : snapshot.page_base) page_base.insert_or_assign({page, base}, std::move(value));
  for (auto& [page, component, value] : snapshot.page_class) {
    page_class.insert_or_assign({page, component}, std::move(value));
  }
  for (auto& [page, component, state, value] : snapshot.page_class_state) {
    page_class_state.insert_or_assign({page, component, state}, std::move(value));
  }
}

void StyleRegistry::apply_accent_override(std::optional<Color32> accent) {
  if (accent == accent_override) return;
  accent_override = accent;
  const Color32 old_accent = theme.accent;
  const Color32 new_accent = accent.value_or(old_accent);
  theme::Theme tinted = theme;
  // Retints only when the unmultiplied colours differ; the accent token itself is always set.
  tinted.retint_matching_rgb(old_accent, new_accent);
  tinted.accent = new_accent;
  // Only the derived tables are taken over, so the preset layers are not read again.
  StyleRegistry derived;
  class_defaults::derive(tinted, derived);
  base_defaults = std::move(derived.base_defaults);
  control_defaults = std::move(derived.control_defaults);
  class_defaults = std::move(derived.class_defaults);
  effective_accent = new_accent;
}

}  // namespace quillmar::style
