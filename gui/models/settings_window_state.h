#pragma once
// The settings window as data: its twelve pages and the navigation's order and labels, the
// count badge's text and width, what the window keeps between frames (page, routing tab,
// collapsed buses, the add-bus dialog), what its views ask of the shell (one closed
// request type on a queue of its own, carried out right after the window drew), and the
// output routing editor's pure edits (duplicate, delete, add a bus, assign a port).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gui/models/ai_settings.h"
#include "gui/models/artwork_crop.h"
#include "gui/models/audio_routing.h"
#include "gui/models/community_page.h"
#include "gui/models/folder_watch_settings.h"
#include "gui/models/shortcut_page.h"
#include "gui/models/similarity_page.h"

namespace quillmar::settings_window {

enum class SettingsTab : std::uint8_t {
  Theme = 0,
  Audio = 1,
  Vst = 2,
  AiVoice = 3,
  AiTranslation = 4,
  SimilaritySearch = 5,
  General = 6,
  Shortcuts = 7,
  Database = 8,
  About = 9,
  Feedback = 10,
  Licenses = 11,
};

struct NavEntry {
  std::string_view label;  // Chinese source text
  SettingsTab tab;
};
// The navigation column, top to bottom.
const std::array<NavEntry, 12>& nav_entries();
std::string_view tab_label(SettingsTab tab);

// The badge: the count in decimal below 100, else "99+"; half-width 9, 12 or 15 by length.
std::string badge_text(std::uint64_t count);
float badge_half_width(std::string_view text);

// What the window keeps between frames; nothing of it is saved.
struct SettingsWindowArea {
  SettingsTab tab = SettingsTab::General;
  bool routing_input_tab = false;
  std::set<std::string> collapsed_buses{};
  bool add_bus_dialog_open = false;
  std::string add_bus_configuration = "stereo";
  // The shortcuts page's capture, refusal and status line.
  ShortcutPageState shortcut_page{};
  // The theme page's save-as and delete dialogs (at most one open); the typed name stays
  // until save-as opens again.
  bool theme_save_as_open = false;
  std::string theme_save_as_name{};
  bool theme_delete_open = false;
  std::string theme_delete_name{};
  // The about and licences pages' line: a link that could not be opened.
  std::optional<std::string> link_notice{};
};

// One row of the licences page: the component, its kind and licence (Chinese source texts
// where they are words) and the address of its source.
struct LicenceRow {
  std::string component;
  std::string kind;
  std::string licence;
  std::string source;
};
struct LicenceGroup {
  std::string title;
  std::vector<LicenceRow> rows;
};
// The groups of a licence table document (resources/licences/third_party.json), in its
// order. A row with "shown_with" is kept only when `embedded` says the build carries that
// resource; a row or group missing one of its texts is left out, and a document that cannot
// be read gives no groups.
std::vector<LicenceGroup> parse_licence_groups(std::string_view json_text,
                                               const std::function<bool(std::string_view)>& embedded);
// What the programs link, open, compile in and run, grouped by what it serves, in page
// order: the embedded table.
const std::vector<LicenceGroup>& licence_groups();
// The licence table's columns for the available width: the name column 0.38 of it within
// 190..350, the link column 96, the detail column the rest (at least 1), 20 between them.
struct LicenceColumns {
  float name = 190;
  float detail = 1;
  float link = 96;
};
LicenceColumns licence_columns(float available);

// The about page's credits and the maker's pages. The addresses are the build's; each is a
// reserved ".invalid" name (or empty) until the build is given a real one.
struct AboutAddresses {
  std::string maker_site{};
  std::string manual{};
  std::string sound_director_page{};  // each director at an anchor of it
  // The credited people and firms, as the build lists them: "Name=target|Name=target", a
  // director's target an anchor of the page above, a firm's its own site. Empty until the
  // build is given them: the page never credits anybody it was not told of.
  std::string sound_directors{};
  std::string thanked_firms{};
};
// A credit: the name shown and the address it opens; none while the build has no address.
struct AboutLink {
  std::string name{};
  std::optional<std::string> url{};
  bool operator==(const AboutLink&) const = default;
};
struct AboutCredits {
  std::vector<AboutLink> sound_directors{};
  std::vector<AboutLink> thanked_firms{};
  std::optional<std::string> maker_site{};
  std::optional<std::string> manual{};
};
AboutCredits about_credits(const AboutAddresses& addresses);
// An http or https address with a host that is not a reserved name ("invalid" or below it):
// one a browser can be sent to.
bool is_configured_web_address(std::string_view url);

// What the theme page offers besides the settings record.
struct ThemePageData {
  // The named custom themes, in catalogue order.
  std::vector<std::string> custom_theme_names{};
  // The font choices: the fixed ones, then the installed families (fontconfig).
  std::vector<std::string> font_options{};
  std::optional<std::string> notice{};
  // The "默认图片" row, and whether the page opens scrolled to it (a screenshot preset).
  artwork_crop::DefaultArtworkRow default_artwork{};
  bool scroll_to_default_artwork = false;
};

// The nine built-in presets by display name, in the dropdown's order, and those offered for
// the day and for the night.
const std::vector<std::string>& theme_preset_names();
const std::vector<std::string>& light_theme_preset_names();
const std::vector<std::string>& dark_theme_preset_names();
// The current selection is one of the custom themes: trimmed, ASCII letters without case.
bool is_custom_theme(const std::vector<std::string>& custom_theme_names, std::string_view selection);
// What a font choice shows: the built-in choices translated, installed families as they are.
std::string theme_font_display_name(std::string_view choice);

// One output device as the audio page shows it.
struct DeviceEntry {
  std::string id;
  std::string name;
  std::vector<std::string> ports;
};
// The stored id's device name, or the id itself when no entry has it; `default_label` when
// the id is empty.
std::string shown_device_label(const std::vector<DeviceEntry>& devices, const std::string& stored_id,
                               const std::string& default_label);
// The stored id when a listed device has it, else none (the system default).
std::optional<std::string> test_tone_device(const std::vector<DeviceEntry>& devices, const std::string& stored_id);
// The stored id's device ports when the list has it with ports, else `fallback`.
std::vector<std::string> device_ports(const std::vector<DeviceEntry>& devices, const std::string& stored_id,
                                      const std::vector<std::string>& fallback);

// --- the routing editor's edits ---

// The eleven configurations a new bus may have, in the dialog's order.
const std::array<std::string_view, 11>& output_configurations();
// "output-n" with n from the bus count + 1, the first not taken.
std::string next_bus_id(const audio_routing::AudioRoutingSettings& routing);
// A copy of the current bus appended and made current; none when no bus is current.
std::optional<audio_routing::AudioRoutingSettings> with_current_bus_duplicated(
    const audio_routing::AudioRoutingSettings& routing);
// The current bus removed and the result normalised; none while there is one bus.
std::optional<audio_routing::AudioRoutingSettings> without_current_bus(const audio_routing::AudioRoutingSettings& routing);
// A new bus of the configuration on the device's ports (channel c on port c while the
// device has it), appended, made current and normalised.
audio_routing::AudioRoutingSettings with_new_bus(const audio_routing::AudioRoutingSettings& routing,
                                                 std::string_view configuration,
                                                 const std::vector<std::string>& device_ports);
// The bus's channel given the port (none: unconnected); none when the bus is gone.
std::optional<audio_routing::AudioRoutingSettings> with_port_assignment(
    const audio_routing::AudioRoutingSettings& routing, std::string_view bus_id, std::size_t channel,
    const std::optional<std::string>& port, const std::vector<std::string>& device_ports);
// What a channel's port choice shows: its assigned port when it is one of the choices, else
// the device port at its own position, else `unconnected`.
std::string shown_port(const audio_routing::AudioPathMapping& bus, std::size_t channel,
                       const std::vector<std::string>& device_ports, const std::string& unconnected);

// --- what the views ask ---

enum class SettingsSwitch : std::uint8_t {
  VolumeMemory,
  Autoplay,
  AutoMatchMultichannel,
  ToolbarTooltips,
  RefreshOnFocus,
  PluralExpansion,
  RememberSession,
  ResetPlaybackControls,
  ViewIdentifiedRegions,
  AlwaysAutoIdentify,
  AutoTheme,
  GridHoverAutoplay,
};
enum class SettingsSlider : std::uint8_t { DefaultVolume, AudioLevel, SilenceLevel, AudioDuration, SilenceDuration };
enum class SettingsChoice : std::uint8_t { Language, AmplitudeMode, ImportBehavior, StretchAlgorithm,
                                           AutoLightPreset, AutoDarkPreset, ListLayout, GridColourMode, ThemeFont };
enum class SettingsFolder : std::uint8_t { DawDrag, Rec, Render, Vst };

// The theme page's action buttons, the delete button last.
enum class ThemeAction : std::uint8_t { EnterEditor, Import, Export, SaveAs, Delete };

namespace settings_request {
struct SelectTab {
  SettingsTab tab = SettingsTab::General;
  bool operator==(const SelectTab&) const = default;
};
struct Close {
  bool operator==(const Close&) const = default;
};
// Asks first: the shell shows the destructive confirmation.
struct ResetSettings {
  bool operator==(const ResetSettings&) const = default;
};
struct SetSwitch {
  SettingsSwitch which = SettingsSwitch::Autoplay;
  bool on = false;
  bool operator==(const SetSwitch&) const = default;
};
struct SetSlider {
  SettingsSlider which = SettingsSlider::DefaultVolume;
  float value = 0;
  bool operator==(const SetSlider&) const = default;
};
struct SetChoice {
  SettingsChoice which = SettingsChoice::Language;
  std::string value{};
  bool operator==(const SetChoice&) const = default;
};
struct SetOutputDevice {
  std::optional<std::string> id{};  // none: the system default
  bool operator==(const SetOutputDevice&) const = default;
};
struct PlayTestTone {
  bool operator==(const PlayTestTone&) const = default;
};
struct ChooseFolder {
  SettingsFolder which = SettingsFolder::DawDrag;
  bool operator==(const ChooseFolder&) const = default;
};
struct DefaultFolder {
  SettingsFolder which = SettingsFolder::DawDrag;
  bool operator==(const DefaultFolder&) const = default;
};
struct SetRoutingInputTab {
  bool input = false;
  bool operator==(const SetRoutingInputTab&) const = default;
};
struct OpenAddBusDialog {
  bool operator==(const OpenAddBusDialog&) const = default;
};
struct SetAddBusConfiguration {
  std::string configuration{};
  bool operator==(const SetAddBusConfiguration&) const = default;
};
struct CloseAddBusDialog {
  bool operator==(const CloseAddBusDialog&) const = default;
};
struct ConfirmAddBus {
  bool operator==(const ConfirmAddBus&) const = default;
};
struct DeleteBus {
  bool operator==(const DeleteBus&) const = default;
};
struct DuplicateBus {
  bool operator==(const DuplicateBus&) const = default;
};
struct SelectBus {
  std::string id{};
  bool operator==(const SelectBus&) const = default;
};
struct ToggleBusCollapsed {
  std::string id{};
  bool operator==(const ToggleBusCollapsed&) const = default;
};
struct AssignPort {
  std::string bus_id{};
  std::size_t channel = 0;
  std::optional<std::string> port{};  // none: "未连接"
  bool operator==(const AssignPort&) const = default;
};
// --- the shortcuts page ---
struct ClickShortcutBox {
  shortcuts::ShortcutAction action = shortcuts::ShortcutAction::TogglePlay;
  bool operator==(const ClickShortcutBox&) const = default;
};
// Asks first: the shell shows the destructive confirmation.
struct ResetShortcuts {
  bool operator==(const ResetShortcuts&) const = default;
};
// --- the theme page ---
// A theme picked by hand (automatic switching goes off).
struct PickTheme {
  std::string name{};
  bool operator==(const PickTheme&) const = default;
};
struct SetFontSize {
  std::uint64_t step = 1;
  bool operator==(const SetFontSize&) const = default;
};
struct RunThemeAction {
  ThemeAction action = ThemeAction::EnterEditor;
  bool operator==(const RunThemeAction&) const = default;
};
struct EditThemeSaveAsName {
  std::string text{};
  bool operator==(const EditThemeSaveAsName&) const = default;
};
struct ConfirmThemeDialog {
  bool operator==(const ConfirmThemeDialog&) const = default;
};
struct CloseThemeDialog {
  bool operator==(const CloseThemeDialog&) const = default;
};
// --- the about and licences pages ---
struct OpenLink {
  std::string url{};
  bool operator==(const OpenLink&) const = default;
};
// --- the database page: waveform cache and data-disk sync ---
struct SetWavePruneDays {
  std::uint32_t days = 30;
  bool operator==(const SetWavePruneDays&) const = default;
};
struct PruneWaveformCache {
  bool operator==(const PruneWaveformCache&) const = default;
};
// Asks first: the shell shows the destructive confirmation.
struct ClearWaveformCache {
  bool operator==(const ClearWaveformCache&) const = default;
};
struct ChooseSyncFolder {
  bool operator==(const ChooseSyncFolder&) const = default;
};
// 0 pulls from the data disk to this computer, 1 pushes to the data disk.
struct SyncDatabase {
  std::uint8_t direction = 0;
  bool operator==(const SyncDatabase&) const = default;
};
// The waiting diverged sync, again with force.
struct ForceSyncDatabase {
  bool operator==(const ForceSyncDatabase&) const = default;
};
// --- the theme page's default artwork ---
struct ChangeDefaultArtwork {
  bool operator==(const ChangeDefaultArtwork&) const = default;
};
struct EditDefaultArtworkCrop {
  bool operator==(const EditDefaultArtworkCrop&) const = default;
};
struct ResetDefaultArtwork {
  bool operator==(const ResetDefaultArtwork&) const = default;
};
// --- the VST page ---
struct ScanVstPlugins {
  bool operator==(const ScanVstPlugins&) const = default;
};
// --- the about page ---
// The update button: checks, or opens the download page when an update is known.
struct ClickUpdateButton {
  bool operator==(const ClickUpdateButton&) const = default;
};
}  // namespace settings_request

// The about page's update button: a check running ("处理中", disabled), a newer version
// known ("立即更新"), or neither ("检查更新").
enum class UpdateButtonState : std::uint8_t { idle, busy, update_available };

using SettingsRequest =
    std::variant<settings_request::SelectTab, settings_request::Close, settings_request::ResetSettings,
                 settings_request::SetSwitch, settings_request::SetSlider, settings_request::SetChoice,
                 settings_request::SetOutputDevice, settings_request::PlayTestTone, settings_request::ChooseFolder,
                 settings_request::DefaultFolder, settings_request::SetRoutingInputTab,
                 settings_request::OpenAddBusDialog, settings_request::SetAddBusConfiguration,
                 settings_request::CloseAddBusDialog, settings_request::ConfirmAddBus, settings_request::DeleteBus,
                 settings_request::DuplicateBus, settings_request::SelectBus, settings_request::ToggleBusCollapsed,
                 settings_request::AssignPort, settings_request::ClickShortcutBox, settings_request::ResetShortcuts,
                 settings_request::PickTheme, settings_request::SetFontSize, settings_request::RunThemeAction,
                 settings_request::EditThemeSaveAsName, settings_request::ConfirmThemeDialog,
                 settings_request::CloseThemeDialog, settings_request::OpenLink,
                 // the database page's folder-watch rows and dialog, and its artwork rows
                 FolderWatchCommand, ArtworkCommand,
                 // the similarity page
                 SimilarityCommand,
                 // the database page
                 settings_request::SetWavePruneDays, settings_request::PruneWaveformCache,
                 settings_request::ClearWaveformCache, settings_request::ChooseSyncFolder,
                 settings_request::SyncDatabase, settings_request::ForceSyncDatabase,
                 // the theme page's default artwork
                 settings_request::ChangeDefaultArtwork, settings_request::EditDefaultArtworkCrop,
                 settings_request::ResetDefaultArtwork,
                 // the VST page
                 settings_request::ScanVstPlugins,
                 // the about page
                 settings_request::ClickUpdateButton,
                 // the AI voice and AI translation pages
                 ai_settings::AiCommand,
                 // the feedback page and the theme page's sharing section
                 FeedbackCommand, ThemeShareCommand>;

// The window's requests of one frame, in the order they were made.
class SettingsRequests {
 public:
  void push(SettingsRequest request) { requests_.push_back(std::move(request)); }
  std::vector<SettingsRequest> take_all() { return std::exchange(requests_, {}); }
  const std::vector<SettingsRequest>& all() const { return requests_; }
  bool empty() const { return requests_.empty(); }

 private:
  std::vector<SettingsRequest> requests_;
};

}  // namespace quillmar::settings_window
