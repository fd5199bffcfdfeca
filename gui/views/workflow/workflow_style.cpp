/*
 * Resolves the twelve workflow component classes into a WfStyle, using one table, member_of, for
 * both filling it in resolve and reading it in of. The page passed to the registry depends on
 * which of the two windows is drawn, so the same class can look different in each.
 */
#include "gui/views/workflow/workflow_style.h"

#include "gui/style/style_registry.h"
#include "gui/widgets/styled_surface.h"

namespace quillmar::views::workflow {

namespace {

using Member = ResolvedStyle WfStyle::*;

// Each class in kWfStyleClasses needs a case here, because resolve dereferences the result without
// a null check.
Member member_of(ComponentClass component) {
  switch (component) {
    case ComponentClass::WorkflowWindowBg: return &WfStyle::window_bg;
    case ComponentClass::WorkflowHeaderBg: return &WfStyle::header_bg;
    case ComponentClass::WorkflowBrandTitle: return &WfStyle::brand_title;
    case ComponentClass::WorkflowEyebrow: return &WfStyle::eyebrow;
    case ComponentClass::WorkflowScopeChip: return &WfStyle::scope_chip;
    case ComponentClass::WorkflowActionCard: return &WfStyle::action_card;
    case ComponentClass::WorkflowFieldInput: return &WfStyle::field_input;
    case ComponentClass::WorkflowDetailPanel: return &WfStyle::detail_panel;
    case ComponentClass::WorkflowPreviewPanel: return &WfStyle::preview_panel;
    case ComponentClass::WorkflowPreviewRow: return &WfStyle::preview_row;
    case ComponentClass::WorkflowPrimaryBtn: return &WfStyle::primary_btn;
    case ComponentClass::WorkflowBodyText: return &WfStyle::body_text;
    default: return nullptr;
  }
}

}  // namespace

style::Page workflow_page(bool translation_mode) {
  return translation_mode ? style::Page::Translate : style::Page::Editor;
}

WfStyle WfStyle::resolve(bool translation_mode, const style::SharedStyleRegistry& registry) {
  WfStyle out;
  if (!registry) return out;
  const style::Page page = workflow_page(translation_mode);
  // Held until the return, so all classes are read from one state of the registry and cannot mix
  // two edits.
  const auto guard = registry->lock();
  for (ComponentClass c : kWfStyleClasses) out.*member_of(c) = guard->resolve_for_state(page, c, guard->previewed_state(page, c));
  return out;
}

const ResolvedStyle& WfStyle::of(ComponentClass component) const {
  const Member m = member_of(component);
  // A class without a member here falls back to the body text style, so callers always get a valid
  // reference into this object.
  return m != nullptr ? this->*m : body_text;
}

void panel(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s) { widgets::paint_style_frame(draw, min, max, s); }

}  // namespace quillmar::views::workflow
