#pragma once
// The workflow windows' resolved styles: one per component class they paint with, on the
// page of the window ("editor" or "translate"), resolved once per frame under one lock of
// the registry; and the styled box every card and band of the windows is painted as.
#include <imgui.h>

#include <array>

#include "gui/style/style_class.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_def.h"

namespace quillmar::views::workflow {

using style::ComponentClass;
using style::ResolvedStyle;

inline constexpr std::array<ComponentClass, 12> kWfStyleClasses{
    ComponentClass::WorkflowWindowBg,     ComponentClass::WorkflowHeaderBg,     ComponentClass::WorkflowBrandTitle,
    ComponentClass::WorkflowEyebrow,      ComponentClass::WorkflowScopeChip,    ComponentClass::WorkflowActionCard,
    ComponentClass::WorkflowFieldInput,   ComponentClass::WorkflowDetailPanel,  ComponentClass::WorkflowPreviewPanel,
    ComponentClass::WorkflowPreviewRow,   ComponentClass::WorkflowPrimaryBtn,   ComponentClass::WorkflowBodyText,
};

struct WfStyle {
  ResolvedStyle window_bg{};
  ResolvedStyle header_bg{};
  ResolvedStyle brand_title{};
  ResolvedStyle eyebrow{};
  ResolvedStyle scope_chip{};
  ResolvedStyle action_card{};
  ResolvedStyle field_input{};
  ResolvedStyle detail_panel{};
  ResolvedStyle preview_panel{};
  ResolvedStyle preview_row{};
  ResolvedStyle primary_btn{};
  ResolvedStyle body_text{};

  // Each class in the state the theme editor previews it in when it previews exactly that
  // page and class, else at rest. Without a registry every style keeps its built-in value.
  static WfStyle resolve(bool translation_mode, const style::SharedStyleRegistry& registry);
  const ResolvedStyle& of(ComponentClass component) const;
};

style::Page workflow_page(bool translation_mode);

// Shadow, then the gradient or the fill, then the border when its width is above 0.
void panel(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s);

}  // namespace quillmar::views::workflow
