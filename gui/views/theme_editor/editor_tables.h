#pragma once
// The theme editor's constant tables: what each component class is called in the
// inspector and which of its properties may be edited, the semantic objects (classes that
// together make one visible thing), the interaction states offered per class, and the rules
// that turn a class's allowed properties into the rows the inspector shows.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gui/style/style_class.h"

namespace quillmar::views::theme_editor {

using style::ComponentClass;
using style::InteractionState;

// One editable property of an inspector row.
enum class EditableProp : std::uint8_t {
  Fill, Text, IconColor, FontSize, FontWeight, Radius, Border, TagColor, Selected, Hover, PlayedText, Line,
  RowHeight, HoverBorder, Waveform, PlayheadColor, PlayheadWidth, Indicator, Secondary, MeterUnlit, Opacity,
  EdgeHighlight, SoftShadow,
};
inline constexpr std::size_t kEditablePropCount = 23;
using PropList = std::vector<EditableProp>;

// The inspector's label of the class (a localisation key).
std::string_view class_label(ComponentClass component);
// The properties the class allows, in row order.
std::span<const EditableProp> allowed_props(ComponentClass component);

struct SemanticObject {
  std::string_view name;  // never shown
  std::span<const ComponentClass> members;  // in display order
};
std::span<const SemanticObject> semantic_objects();
// The first object whose members hold the class; null for a class in none.
const SemanticObject* semantic_object_of(ComponentClass component);

// The interaction states the inspector offers for the class (none: no interaction section).
std::span<const InteractionState> interaction_states(ComponentClass component);
// The tab label of a state (a localisation key).
std::string_view state_label(InteractionState state);

bool is_context_menu_class(ComponentClass component);
bool is_border_class(ComponentClass component);

// The rows of the basic appearance section (default state).
PropList base_list(ComponentClass component);
// The rows of the interaction section in a state other than default.
PropList interaction_list(ComponentClass component, InteractionState state);

}  // namespace quillmar::views::theme_editor
