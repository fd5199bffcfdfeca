#pragma once
// The settings window, an in-app window of the main window (1180 × 650 at first, at least
// 760 × 520): a header with the title and the close button, the navigation column of the
// twelve pages with their count badges, the page in a scroll area, and a footer with
// "恢复默认". It draws from `SettingsView` and asks for everything on the settings queue; the
// shell carries the requests out after the window drew. The page chosen in a frame shows
// in that same frame.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gui/models/ai_settings.h"
#include "gui/models/app_settings.h"
#include "gui/models/database_page.h"
#include "gui/models/settings_window_state.h"
#include "gui/models/similarity_page.h"
#include "gui/style/style_ctx.h"
#include "gui/style/theme.h"
#include "gui/views/settings/settings_kit.h"

namespace quillmar::views::settings {

using settings_window::SettingsRequests;
using settings_window::SettingsTab;

// The window's id (the title before "###" is translated).
inline constexpr const char* kSettingsWindowId = "###quillmar-settings-window";
inline constexpr float kSettingsWindowWidth = 1180;
inline constexpr float kSettingsWindowHeight = 650;
inline constexpr float kSettingsWindowMinWidth = 760;
inline constexpr float kSettingsWindowMinHeight = 520;
inline constexpr float kSettingsHeaderHeight = 76;
inline constexpr float kSettingsFooterHeight = 56;
inline constexpr float kSettingsNavWidth = 190;
inline constexpr float kSettingsNavItemHeight = 36;
// The about card's logo: a 72-point square with corners of 14.
inline constexpr float kAboutLogoSide = 72;
inline constexpr float kAboutLogoRounding = 14;
// The about card's inner margin, and the space between the logo and the texts beside it.
inline constexpr float kAboutCardMargin = 20;
inline constexpr float kAboutTitleGap = 16;

struct SettingsView {
  const theme::Theme* theme = nullptr;
  style::StyleCtx style{};
  const sidebar_tree::AppSettingsKv* settings = nullptr;
  const settings_window::SettingsWindowArea* window = nullptr;
  std::vector<settings_window::DeviceEntry> devices{};
  // The current device's ports ("Analogue 1", "Analogue 2" for the system default).
  std::vector<std::string> device_ports{};
  std::optional<std::string> daw_drag_directory_status{};
  std::optional<std::string> rec_directory_status{};
  std::optional<std::string> render_directory_status{};
  // The names of the loaded user language packs, in their order.
  std::vector<std::string> user_pack_languages{};
  std::uint64_t unread_notification_count = 0;
  std::uint64_t folder_watch_pending_count = 0;
  settings_window::ThemePageData theme_page{};
  std::string app_version{};  // the about page's "6.1.9"
  // The live shortcut table (the shortcuts page); none draws the defaults.
  const shortcuts::ShortcutSettings* shortcuts = nullptr;
  // The page opens scrolled to its lower section: the audio page to its routing, the database
  // page to its data-disk sync (the screenshot presets).
  bool scroll_to_section = false;
  // The database page's folder-watch rows with the folder-watch dialog, and its artwork rows.
  settings_window::FolderWatchPageData folder_watch_page{};
  settings_window::ArtworkScanPageData artwork_page{};
  // The database page's library name, sync rows and waveform cache rows.
  settings_window::DatabasePageData database_page{};
  // The VST page: a plug-in scan runs (started there or in the plug-in picker) and the
  // page's status line.
  bool vst_scan_running = false;
  std::string vst_folder_text{};  // the folder, or "系统默认 VST3 目录" for a blank setting
  std::optional<std::string> vst_status{};
  std::optional<std::string> vst_helper_missing{};  // where the plug-in host was looked for
  // The about page's product logo texture (0: its space stays empty).
  std::uint64_t product_logo_texture = 0;
  // The about page's credits, the maker's site and the manual, with the build's addresses.
  settings_window::AboutCredits about{};
  // The about page's update button and the notice line above it.
  settings_window::UpdateButtonState update_button = settings_window::UpdateButtonState::idle;
  std::optional<std::string> update_status{};
  // The AI voice and AI translation pages.
  ai_settings::AiVoicePageData ai_voice_page{};
  ai_settings::AiTranslationPageData translation_page{};
  // The similarity page's snapshot, jobs and message line.
  settings_window::SimilarityPageData similarity_page{};
  // The feedback page, and the theme page's sharing section.
  settings_window::FeedbackPageData feedback_page{};
  settings_window::ThemeSharePageData theme_share{};
};

// The window and, while it is open, the add-output-bus dialog.
void draw_settings_window(const SettingsView& view, SettingsRequests& requests);

// The frame's parts, drawn inside the current window.
void draw_settings_frame(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The twelve navigation items; returns the page to show this frame (a click shows at once).
SettingsTab draw_navigation(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The page of `tab`.
void draw_content(const SettingsKit& kit, const SettingsView& view, SettingsTab tab, SettingsRequests& requests);

// The item's background; returns the label's colour and scale.
struct NavItemPaint {
  Color32 label;
  float scale = 1;
};
NavItemPaint paint_settings_nav_item(ImDrawList& draw, ImVec2 min, ImVec2 max, const ResolvedStyle& s,
                                     const Response& response, bool selected);
void paint_pending_count_badge(ImDrawList& draw, ImVec2 item_min, ImVec2 item_max, std::uint64_t count);

}  // namespace quillmar::views::settings
