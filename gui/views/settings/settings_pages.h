#pragma once
// The pages of the settings window, each drawn into the content area from the view and
// answering on the settings queue.
#include "gui/views/settings/settings_kit.h"
#include "gui/views/settings/settings_window_view.h"

namespace quillmar::views::settings {

void draw_general_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
void draw_audio_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The bus buttons and the routing card of the audio page's output tab.
void draw_output_routing(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The add-output-bus dialog, while it is open.
void draw_add_bus_dialog(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
void draw_shortcuts_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The red banner of a refused or duplicated shortcut: "快捷键冲突" in bold, then the message.
void shortcut_conflict_banner(const SettingsKit& kit, std::string_view message);
// The key box's look: pressed colours while capturing; the red conflict look wins over it.
ResolvedStyle shortcut_key_box_style(const SettingsKit& kit, bool capturing, bool in_conflict);
// The grid's stripe: 0.72 × the content fill + 0.28 × the button fill, opaque.
Color32 shortcut_stripe_colour(const SettingsKit& kit);
void draw_theme_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The theme save-as or delete dialog over the settings window, while one is open.
void draw_theme_dialogs(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The segmented text-size control (at most 164 wide, buttons 26 high); the option clicked.
std::optional<std::size_t> font_size_selector(const SettingsKit& kit, std::size_t current,
                                              std::span<const std::string> labels);
// The database page: the current library, folder watching, the waveform cache, artwork and
// the data-disk sync.
void draw_database_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The page's red (or, while a sync runs, accent) line of folder changes not yet synced.
void draw_database_folder_watch_banner(const SettingsKit& kit, const SettingsView& view);
// The page's folder-watch rows: the switch, "立即同步" and "管理监听目录…",
// the summary, the sync progress and the status line.
void draw_database_folder_watch_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The page's artwork rows under the "封面" section: the count, load and reload, the progress
// or result line.
void draw_database_artwork_rows(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The folder-watch dialog over the settings window, while it is open.
void draw_folder_watch_dialog(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The VST page: the folder to scan, the scan button and its status line.
void draw_vst_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The similarity page: the index, the CLAP model's state, the build and the search by file.
void draw_similarity_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The amber warning box (stroke and text RGB 230, 176, 60) with `text` wrapped to the width.
void show_similarity_index_warning(const SettingsKit& kit, std::string_view text);
void draw_about_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
void draw_licences_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The AI voice page and the AI translation page.
void draw_ai_voice_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
void draw_ai_translation_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The feedback page: the support card, the community notifications, the feedback form and
// the diagnostic export.
void draw_feedback_page(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// The theme page's last section, "分享到社区".
void draw_theme_share_section(const SettingsKit& kit, const SettingsView& view, SettingsRequests& requests);
// A card in the settings card colours (fill slot 10, a 1-point border in slot 9, corners of
// 8) `width` wide with `margin` inside, around what `content` draws; its rectangle.
struct CardRect {
  ImVec2 min;
  ImVec2 max;
};
CardRect settings_card(const SettingsKit& kit, float width, float margin, const std::function<void()>& content);
// The feedback forms' fields: the settings field look made readable on the page background.
ResolvedStyle feedback_field_style(const SettingsKit& kit);
// As wide as the available width (at least 1); the area `rows` lines high (at least 1).
// `clicked` reports an edit.
Response feedback_text_field(const SettingsKit& kit, std::string_view id, std::string& text);
Response feedback_text_area(const SettingsKit& kit, std::string_view id, std::string& text, int rows);
Response feedback_checkbox(const SettingsKit& kit, bool& value, std::string_view text);

// The routing table's alternate rows from the card fill: × 0.95 on dark themes, × 0.92 + 20.4
// on light ones.
Color32 routing_stripe_colour(Color32 card, bool dark);

}  // namespace quillmar::views::settings
