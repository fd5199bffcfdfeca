/*
 * Edits and looks up the user's per-page style layers and picks the override that applies to an
 * element in a given state. The setters keep empty overrides out of the tables, and the queries
 * for existing edits rely on that, because they test for presence and not content. State lookups
 * go through `state_layers`, which tries the user table before the preset's and, in each, the
 * class before its parent. The pointers they return lead into table storage, so an insertion or
 * erasure in that table can invalidate them.
 */
#include "gui/style/style_registry.h"

namespace quillmar::style {

using CC = ComponentClass;

// Both false and true mean a control; only the empty optional means none, so callers asking "is it
// a control" must use `has_value()`. The grouping does not follow names: `PlayerDbBtn` counts as
// field-like.
std::optional<bool> control_kind_of(ComponentClass value) {
  switch (value) {
    case CC::SuperTagAddButton:
    case CC::SuperTagModeButton:
    case CC::PlayerButton:
    case CC::PlayerChannelBtn:
    case CC::PlayerChannelMode:
    case CC::PlayerTransportIcon:
    case CC::PlayerUtilityBtn:
    case CC::PlayerDawBtn:
    case CC::StartupButton:
    case CC::StartupTab:
    case CC::AiVoiceSegment:
    case CC::AiVoiceSettingsBtn:
    case CC::AiVoiceGenerateBtn:
    case CC::AiVoiceActionBtn:
    case CC::ImportCloseBtn:
    case CC::WorkflowActionCard:
    case CC::WorkflowPrimaryBtn:
    case CC::SettingsNavItem:
    case CC::SettingsButton:
    case CC::SettingsToggle:
      return false;
    case CC::PlayerDbBtn:
    case CC::StartupDropdown:
    case CC::AiVoiceModelDropdown:
    case CC::WorkflowFieldInput:
    case CC::SettingsField:
      return true;
    // A class newly added to the enumeration lands here without a compiler warning and is treated
    // as no control, so preset state entries reach its visual lookup until it is listed above.
    default:
      return std::nullopt;
  }
}

void StyleRegistry::set_page_class(Page page, ComponentClass component, const StyleOverride& value) {
  // A stored empty override would change no style, yet `has_user_overrides` and
  // `has_page_class_overrides` would report an edit.
  if (value.is_empty()) {
    page_class.erase({page, component});
  } else {
    page_class.insert_or_assign({page, component}, value);
  }
}

void StyleRegistry::clear_page_class(Page page, ComponentClass component) {
  page_class.erase({page, component});
  for (std::size_t s = 1; s < kInteractionStateCount; ++s) {
    page_class_state.erase({page, component, static_cast<InteractionState>(s)});
  }
}

void StyleRegistry::set_page_class_state(Page page, ComponentClass component, InteractionState state,
                                         const StyleOverride& value) {
  // The default state belongs in `page_class`, where `layered_page_class_override` looks for it;
  // an entry in the state table would not be seen there.
  if (state == InteractionState::Default) return set_page_class(page, component, value);
  if (value.is_empty()) {
    page_class_state.erase({page, component, state});
  } else {
    page_class_state.insert_or_assign({page, component, state}, value);
  }
}

StyleOverride StyleRegistry::page_class_override(Page page, ComponentClass component) const {
  const StyleOverride* found = page_class.find({page, component});
  // Returns a copy, so the result outlives later table changes; an absent entry and an empty one
  // look the same to the caller.
  return found ? *found : StyleOverride{};
}

StyleOverride StyleRegistry::page_class_state_override(Page page, ComponentClass component,
                                                       InteractionState state) const {
  if (state == InteractionState::Default) return page_class_override(page, component);
  const StyleOverride* found = page_class_state.find({page, component, state});
  return found ? *found : StyleOverride{};
}

StyleOverride StyleRegistry::layered_page_class_override(Page page, ComponentClass component) const {
  const StyleOverride* preset = preset_page_class.find({page, component});
  // Works on a copy because `merge` changes its target, and the preset tables must stay as built.
  // The user's entry is merged last so that its settings win.
  StyleOverride layered = preset ? *preset : StyleOverride{};
  if (const StyleOverride* user = page_class.find({page, component})) layered.merge(*user);
  return layered;
}

bool StyleRegistry::has_page_class_overrides(Page page, ComponentClass component) const {
  if (page_class.contains({page, component})) return true;
  // The default state never lives in the state table, but a restored snapshot may hold it.
  for (std::size_t s = 0; s < kInteractionStateCount; ++s) {
    if (page_class_state.contains({page, component, static_cast<InteractionState>(s)})) return true;
  }
  return false;
}

bool StyleRegistry::has_user_overrides() const {
  return accent_override.has_value() || !global_base.empty() || !global_class.empty() || !page_base.empty() ||
         !page_class.empty() || !page_class_state.empty();
}

const StyleOverride* StyleRegistry::user_interaction_override(Page page, ComponentClass component,
                                                              InteractionState state) const {
  // The nearest entry is taken whole, not merged: a class entry that sets a single property still
  // hides everything in the parent's entry.
  if (const StyleOverride* own = page_class_state.find({page, component, state})) return own;
  if (const auto parent = parent_class_of(component)) return page_class_state.find({page, *parent, state});
  return nullptr;
}

StyleRegistry::StateLayers StyleRegistry::state_layers(Page page, ComponentClass component,
                                                      InteractionState state) const {
  // Within this call a user entry on the parent beats a preset entry on the class itself, as the
  // user table is searched fully first.
  return state_layers(page, component, parent_class_of(component), control_kind_of(component).has_value(), state);
}

const StyleOverride* StyleRegistry::interaction_override(Page page, ComponentClass component,
                                                         InteractionState state) const {
  return state_layers(page, component, state).interaction;
}

const StyleOverride* StyleRegistry::visual_interaction_override(Page page, ComponentClass component,
                                                                InteractionState state) const {
  // Example: `PlayerButton` with only a preset entry for a state gets null here but that entry
  // from `interaction_override`. Once the user has an entry for the state, both return the user's.
  return state_layers(page, component, state).visual;
}

InteractionState StyleRegistry::previewed_state(Page page, ComponentClass component) const {
  // Page, class and a set state must all match, so previewing a class on one page leaves the same
  // class on other pages in `Default`.
  if (preview_target.state && preview_target.page == page && preview_target.component == component) {
    return *preview_target.state;
  }
  return InteractionState::Default;
}

}  // namespace quillmar::style
