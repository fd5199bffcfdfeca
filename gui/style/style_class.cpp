/*
 * Turns the four style enums into their stored names and back, and answers the base and the parent
 * of a component class. Each enum has a name array in enumerator order, so a value is an index
 * into its array and a found index is a value. The JSON readers take the name out with
 * variant_name, then look it up; an unmatched name becomes the unknown_variant message. The tables
 * do not change once built, so calls may come in any order.
 */
#include "gui/style/style_class.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base/json_kind.h"

namespace quillmar::style {
namespace {

// Position is the enumerator's value, so a new page needs its name at the same index and
// kPageCount raised. Surplus names fail to compile, but a missing one leaves an empty view at the
// end. The text need not match the enumerator: AiVoice is stored as "ai-voice".
constexpr std::array<std::string_view, kPageCount> kPageNames = {
    "startup", "main", "editor", "translate", "ai-voice", "settings", "color-picker", "import"};

constexpr std::array<std::string_view, kBaseClassCount> kBaseClassNames = {
    "panel", "text", "button", "input", "icon", "slider", "listRow", "splitter", "imageBox"};

constexpr std::array<std::string_view, kInteractionStateCount> kStateNames = {
    "default", "hover", "pressed", "selected", "focus", "disabled"};

// Follows the order of ComponentClass, though the lines break elsewhere than in the enum. Two
// swapped entries would still compile, and each class would then be read and written as the other.
constexpr std::array<std::string_view, kComponentClassCount> kClassNames = {
    "ToolbarBackground", "SidebarBackground", "ListBackground", "DetailsBackground", "PlayerBackground",
    "EmptyStateBadge", "EmptyStateTitle", "EmptyStateBody", "EmptyStateHint",
    "ToolbarLogo", "ToolbarSearchInput", "ToolbarSearchText", "ToolbarSearchPlaceholderText",
    "ToolbarSearchHistoryButton", "ToolbarSearchIcon", "ToolbarActionBar", "ToolbarActionButton",
    "SidebarNavBar", "SidebarNavTab", "SidebarNavText",
    "TreeBodyText", "GroupTreeBodyText", "UcsTreeBodyText", "FavoriteTreeBodyText", "ProjectTreeBodyText",
    "DirectoryContextMenu", "GroupContextMenu", "UcsContextMenu", "FavoriteContextMenu", "ProjectContextMenu",
    "ListTabBar", "ListTab", "ListTabText", "ListHeaderBg", "ListHeaderText", "ListHeaderDivider", "ListRowText",
    "ListTagBox", "ListWaveform",
    "DetailsTitle", "DetailsFieldLabel", "DetailsFieldValue", "DetailsArtworkBox",
    "SuperTagTitle", "SuperTagPillText", "SuperTagAddButton", "SuperTagModeButton",
    "PlayerWaveformBox", "PlayerTimecode", "PlayerButton", "PlayerTransportBg", "PlayerRuler", "PlayerMeter",
    "PlayerChannelBtn", "PlayerChannelMode", "PlayerTransportIcon", "PlayerUtilityBtn", "PlayerSlider",
    "PlayerTransportText", "PlayerVolumeText", "PlayerSpeedText", "PlayerImportToText", "PlayerDawBtn",
    "PlayerDbBtn", "PlayerPathText",
    "StartupBackdrop", "StartupCard", "StartupPanel", "StartupHeading", "StartupBodyText", "StartupInput",
    "StartupDropdown", "StartupButton", "StartupTab",
    "AiVoiceWindowBg", "AiVoiceBrandTitle", "AiVoiceModelDropdown", "AiVoiceSegment", "AiVoiceSettingsBtn",
    "AiVoiceItemCard", "AiVoiceStageBadge", "AiVoicePaneTitle", "AiVoiceRefZone", "AiVoiceTextInput",
    "AiVoiceOutputBox", "AiVoiceGenerateBtn", "AiVoiceProgressBar", "AiVoiceActionBtn", "AiVoiceBodyText",
    "ImportCard", "ImportEyebrow", "ImportTitle", "ImportCloseBtn", "ImportPanel", "ImportBodyText",
    "WorkflowWindowBg", "WorkflowHeaderBg", "WorkflowBrandTitle", "WorkflowEyebrow", "WorkflowScopeChip",
    "WorkflowActionCard", "WorkflowFieldInput", "WorkflowDetailPanel", "WorkflowPreviewPanel",
    "WorkflowPreviewRow", "WorkflowLogPanel", "WorkflowPrimaryBtn", "WorkflowBodyText",
    "SettingsHeaderBg", "SettingsNavBg", "SettingsContentBg", "SettingsTitle", "SettingsNavItem",
    "SettingsSectionTitle", "SettingsBodyText", "SettingsMutedText", "SettingsButton", "SettingsField",
    "SettingsToggle",
};

using CC = ComponentClass;

// Every class not listed under another base is a panel.
struct BaseList {
  BaseClass base;
  // Does not own its elements: the backing arrays live as long as the lists array in base_table,
  // so a BaseList must not be kept beyond it.
  std::initializer_list<CC> members;
};

// Built once, on the first call, under the thread-safe initialisation of function-local statics.
// The same reference is handed out from then on, and finding a base is a plain index.
const std::array<BaseClass, kComponentClassCount>& base_table() {
  static const auto table = [] {
    std::array<BaseClass, kComponentClassCount> t{};
    t.fill(BaseClass::Panel);
    // The base is set here, not derived from the name: WorkflowPreviewRow is text and
    // SettingsToggle a button. No list uses ListRow, so base_class_of never returns it.
    const BaseList lists[] = {
        {BaseClass::Text,
         {CC::EmptyStateTitle, CC::EmptyStateBody, CC::EmptyStateHint, CC::ToolbarLogo, CC::ToolbarSearchText,
          CC::ToolbarSearchPlaceholderText, CC::SidebarNavText, CC::TreeBodyText, CC::GroupTreeBodyText,
          CC::UcsTreeBodyText, CC::FavoriteTreeBodyText, CC::ProjectTreeBodyText, CC::ListTabText,
          CC::ListHeaderText, CC::ListRowText, CC::DetailsTitle, CC::DetailsFieldLabel, CC::DetailsFieldValue,
          CC::SuperTagTitle, CC::SuperTagPillText, CC::PlayerTimecode, CC::PlayerTransportText,
          CC::PlayerVolumeText, CC::PlayerSpeedText, CC::PlayerImportToText, CC::PlayerPathText,
          CC::StartupHeading, CC::StartupBodyText, CC::AiVoiceBrandTitle, CC::AiVoicePaneTitle,
          CC::AiVoiceBodyText, CC::ImportEyebrow, CC::ImportTitle, CC::ImportBodyText, CC::WorkflowBrandTitle,
          CC::WorkflowEyebrow, CC::WorkflowPreviewRow, CC::WorkflowBodyText, CC::SettingsTitle,
          CC::SettingsSectionTitle, CC::SettingsBodyText, CC::SettingsMutedText}},
        {BaseClass::Button,
         {CC::ToolbarSearchHistoryButton, CC::ToolbarActionButton, CC::SidebarNavTab, CC::ListTab,
          CC::SuperTagAddButton, CC::SuperTagModeButton, CC::PlayerButton, CC::PlayerChannelBtn,
          CC::PlayerChannelMode, CC::PlayerUtilityBtn, CC::PlayerDawBtn, CC::PlayerDbBtn, CC::StartupButton,
          CC::AiVoiceGenerateBtn, CC::AiVoiceActionBtn, CC::ImportCloseBtn, CC::WorkflowPrimaryBtn,
          CC::SettingsNavItem, CC::SettingsButton, CC::SettingsToggle}},
        {BaseClass::Input,
         {CC::ToolbarSearchInput, CC::StartupInput, CC::StartupDropdown, CC::AiVoiceModelDropdown,
          CC::AiVoiceTextInput, CC::WorkflowFieldInput, CC::SettingsField}},
        {BaseClass::Icon, {CC::ToolbarSearchIcon, CC::PlayerTransportIcon}},
        {BaseClass::Slider, {CC::PlayerSlider}},
        {BaseClass::Splitter, {CC::ListHeaderDivider}},
        {BaseClass::ImageBox,
         {CC::ListTagBox, CC::ListWaveform, CC::DetailsArtworkBox, CC::PlayerWaveformBox, CC::PlayerMeter,
          CC::AiVoiceRefZone, CC::AiVoiceOutputBox}},
    };
    for (const auto& list : lists) {
      // A later list overwrites an earlier one, so a class must stand in one list only.
      for (CC member : list.members) t[static_cast<std::size_t>(member)] = list.base;
    }
    return t;
  }();
  return table;
}

// Scans linearly and casts the index found to E, which is right only while names follows E's
// enumerator order. In kPageNames, "editor" is found at index 2 and gives Page::Editor.
template <typename E, std::size_t N>
std::optional<E> lookup(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

// A wrong JSON shape returns variant_name's error unchanged; a well-formed but unknown name gets
// the list of accepted ones.
template <typename E, std::size_t N>
Result<E> from_json(const std::array<std::string_view, N>& names, const nlohmann::json& value) {
  auto name = variant_name(value);
  if (!name) return std::unexpected(name.error());
  if (auto found = lookup<E>(names, *name)) return *found;
  return err(unknown_variant(*name, names));
}

}  // namespace

// The spans and their views point at constants with static storage, so callers may keep them.
std::span<const std::string_view> page_names() { return kPageNames; }
std::span<const std::string_view> base_class_names() { return kBaseClassNames; }
std::span<const std::string_view> component_class_names() { return kClassNames; }
std::span<const std::string_view> interaction_state_names() { return kStateNames; }

// Indexing has no bounds check, so the value must be a declared enumerator; a number cast to the
// enum has to be checked against the count first.
std::string_view name_of(Page v) { return kPageNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(BaseClass v) { return kBaseClassNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(ComponentClass v) { return kClassNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(InteractionState v) { return kStateNames[static_cast<std::size_t>(v)]; }

// An unknown name gives nullopt without a message; the JSON readers below turn it into an error.
std::optional<Page> page_from_name(std::string_view n) { return lookup<Page>(kPageNames, n); }
std::optional<BaseClass> base_class_from_name(std::string_view n) { return lookup<BaseClass>(kBaseClassNames, n); }
std::optional<ComponentClass> component_class_from_name(std::string_view n) {
  return lookup<ComponentClass>(kClassNames, n);
}
std::optional<InteractionState> interaction_state_from_name(std::string_view n) {
  return lookup<InteractionState>(kStateNames, n);
}

BaseClass base_class_of(ComponentClass value) { return base_table()[static_cast<std::size_t>(value)]; }

// The relation is one level deep: no returned parent has a parent itself, so GroupTreeBodyText
// leads to TreeBodyText and ends there. Each child also shares its parent's base class, as
// StartupDropdown and StartupInput are both inputs; check a new pair against base_table.
std::optional<ComponentClass> parent_class_of(ComponentClass value) {
  switch (value) {
    case CC::GroupTreeBodyText:
    case CC::UcsTreeBodyText:
    case CC::FavoriteTreeBodyText:
    case CC::ProjectTreeBodyText:
      return CC::TreeBodyText;
    case CC::GroupContextMenu:
    case CC::UcsContextMenu:
    case CC::FavoriteContextMenu:
    case CC::ProjectContextMenu:
      return CC::DirectoryContextMenu;
    case CC::PlayerUtilityBtn:
      return CC::PlayerChannelMode;
    case CC::PlayerVolumeText:
    case CC::PlayerSpeedText:
    case CC::PlayerImportToText:
      return CC::PlayerTransportText;
    case CC::StartupDropdown:
      return CC::StartupInput;
    // Also takes in classes added later, so the compiler will not point out one that needs a
    // parent.
    default:
      return std::nullopt;
  }
}

// Accepts "main" and {"main": null} alike and yields main for both. Only the shape is checked
// here; knowing the name is left to the caller, which lets the font weight reader use this
// function too.
Result<std::string> variant_name(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    // The size is settled before begin() is dereferenced, since an empty object has no first
    // member; it is refused as a map of 0 members.
    if (value.size() != 1) return err("expected a name or an object with one member, found a map of " +
                                      std::to_string(value.size()) + " members");
    const auto entry = value.begin();
    if (!entry.value().is_null()) return err("invalid type: " + text::json_kind(entry.value()) + ", expected unit");
    return entry.key();
  }
  return err("invalid type: " + text::json_kind(value) + ", expected a name");
}

// Lists the names in span order, with the comma put before every entry but the first so that none
// trails.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  std::string list;
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    if (i) list += ", ";
    fmt::format_to(std::back_inserter(list), "`{}`", accepted[i]);
  }
  return fmt::format("unknown variant `{}`, expected one of {}", name, list);
}

Result<Page> page_from_json(const nlohmann::json& v) { return from_json<Page>(kPageNames, v); }
Result<BaseClass> base_class_from_json(const nlohmann::json& v) { return from_json<BaseClass>(kBaseClassNames, v); }
Result<ComponentClass> component_class_from_json(const nlohmann::json& v) {
  return from_json<ComponentClass>(kClassNames, v);
}
Result<InteractionState> interaction_state_from_json(const nlohmann::json& v) {
  return from_json<InteractionState>(kStateNames, v);
}

}  // namespace quillmar::style
