#pragma once
// The style vocabulary: pages, base classes, component classes and interaction states,
// the names they are stored under, and the two relations of component classes (base class
// and parent class). Values are always stored by name, never by position.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/base/result.h"

namespace quillmar::style {

enum class Page : std::uint8_t { Startup, Main, Editor, Translate, AiVoice, Settings, ColorPicker, Import };
inline constexpr std::size_t kPageCount = 8;

enum class BaseClass : std::uint8_t { Panel, Text, Button, Input, Icon, Slider, ListRow, Splitter, ImageBox };
inline constexpr std::size_t kBaseClassCount = 9;

enum class ComponentClass : std::uint8_t {
  ToolbarBackground, SidebarBackground, ListBackground, DetailsBackground, PlayerBackground,
  EmptyStateBadge, EmptyStateTitle, EmptyStateBody, EmptyStateHint,
  ToolbarLogo, ToolbarSearchInput, ToolbarSearchText, ToolbarSearchPlaceholderText, ToolbarSearchHistoryButton,
  ToolbarSearchIcon, ToolbarActionBar, ToolbarActionButton,
  SidebarNavBar, SidebarNavTab, SidebarNavText,
  TreeBodyText, GroupTreeBodyText, UcsTreeBodyText, FavoriteTreeBodyText, ProjectTreeBodyText,
  DirectoryContextMenu, GroupContextMenu, UcsContextMenu, FavoriteContextMenu, ProjectContextMenu,
  ListTabBar, ListTab, ListTabText, ListHeaderBg, ListHeaderText, ListHeaderDivider, ListRowText, ListTagBox,
  ListWaveform,
  DetailsTitle, DetailsFieldLabel, DetailsFieldValue, DetailsArtworkBox,
  SuperTagTitle, SuperTagPillText, SuperTagAddButton, SuperTagModeButton,
  PlayerWaveformBox, PlayerTimecode, PlayerButton, PlayerTransportBg, PlayerRuler, PlayerMeter, PlayerChannelBtn,
  PlayerChannelMode, PlayerTransportIcon, PlayerUtilityBtn, PlayerSlider, PlayerTransportText, PlayerVolumeText,
  PlayerSpeedText, PlayerImportToText, PlayerDawBtn, PlayerDbBtn, PlayerPathText,
  StartupBackdrop, StartupCard, StartupPanel, StartupHeading, StartupBodyText, StartupInput, StartupDropdown,
  StartupButton, StartupTab,
  AiVoiceWindowBg, AiVoiceBrandTitle, AiVoiceModelDropdown, AiVoiceSegment, AiVoiceSettingsBtn, AiVoiceItemCard,
  AiVoiceStageBadge, AiVoicePaneTitle, AiVoiceRefZone, AiVoiceTextInput, AiVoiceOutputBox, AiVoiceGenerateBtn,
  AiVoiceProgressBar, AiVoiceActionBtn, AiVoiceBodyText,
  ImportCard, ImportEyebrow, ImportTitle, ImportCloseBtn, ImportPanel, ImportBodyText,
  WorkflowWindowBg, WorkflowHeaderBg, WorkflowBrandTitle, WorkflowEyebrow, WorkflowScopeChip, WorkflowActionCard,
  WorkflowFieldInput, WorkflowDetailPanel, WorkflowPreviewPanel, WorkflowPreviewRow, WorkflowLogPanel,
  WorkflowPrimaryBtn, WorkflowBodyText,
  SettingsHeaderBg, SettingsNavBg, SettingsContentBg, SettingsTitle, SettingsNavItem, SettingsSectionTitle,
  SettingsBodyText, SettingsMutedText, SettingsButton, SettingsField, SettingsToggle,
};
inline constexpr std::size_t kComponentClassCount = 119;

enum class InteractionState : std::uint8_t { Default, Hover, Pressed, Selected, Focus, Disabled };
inline constexpr std::size_t kInteractionStateCount = 6;

// Stored names, in declaration order.
std::span<const std::string_view> page_names();
std::span<const std::string_view> base_class_names();
std::span<const std::string_view> component_class_names();
std::span<const std::string_view> interaction_state_names();

std::string_view name_of(Page value);
std::string_view name_of(BaseClass value);
std::string_view name_of(ComponentClass value);
std::string_view name_of(InteractionState value);

// Exact, case-sensitive matches of the stored names.
std::optional<Page> page_from_name(std::string_view name);
std::optional<BaseClass> base_class_from_name(std::string_view name);
std::optional<ComponentClass> component_class_from_name(std::string_view name);
std::optional<InteractionState> interaction_state_from_name(std::string_view name);

BaseClass base_class_of(ComponentClass value);
std::optional<ComponentClass> parent_class_of(ComponentClass value);

// The name inside a JSON value: a string, or an object with exactly one member whose value
// is null. Anything else is the reader's error; an unknown name lists the accepted ones
// ("unknown variant `x`, expected one of `a`, `b`").
Result<std::string> variant_name(const nlohmann::json& value);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted);

// Readers of one name from JSON by the rules above.
Result<Page> page_from_json(const nlohmann::json& value);
Result<BaseClass> base_class_from_json(const nlohmann::json& value);
Result<ComponentClass> component_class_from_json(const nlohmann::json& value);
Result<InteractionState> interaction_state_from_json(const nlohmann::json& value);

}  // namespace quillmar::style
