#pragma once
// The batch metadata editor and the AI metadata translation window: one surface drawn from
// `WorkflowState` (header with the title, the scope and field choices, the translation's
// language pair; the editor's action list and parameter card; the preview panel with its
// buttons, progress bar and two-column table). Everything the user asks for is pushed as a
// `WorkflowRequest`; the application carries it out after the window drew.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/models/workflow_state.h"
#include "gui/style/style_def.h"
#include "gui/style/theme.h"
#include "gui/style/style_ctx.h"
#include "gui/views/workflow/workflow_palette.h"
#include "gui/views/workflow/workflow_style.h"

namespace quillmar::views::workflow {

inline constexpr float kWindowWidth = 1280;
inline constexpr float kWindowHeight = 800;
inline constexpr float kWindowMinWidth = 1020;
inline constexpr float kWindowMinHeight = 620;
inline constexpr float kRowHeight = 30;
inline constexpr std::size_t kHistoryMenuLimit = 12;
// The ids of the window in its two modes (the title before "###" is translated).
inline constexpr const char* kEditorWindowId = "###quillmar-editor-window";
inline constexpr const char* kTranslationWindowId = "###quillmar-translation-window";

struct WorkflowView {
  const quillmar::workflow::WorkflowState* state = nullptr;
  WfPalette palette{};
  WfStyle styles{};
  // Where the theme editor's hit areas go while it inspects this window's page.
  style::StyleCtx style_ctx{};
  // What the count and the scope chip show.
  std::size_t selected_count = 0;
  std::optional<std::string> directory_scope_label{};  // already translated for display
  // The translation write's rules, for the file-name cells (none: the translation shown).
  TranslationWriteFields translation_write_fields{};
  // While the theme editor inspects this page the controls take no action.
  bool inspecting = false;
};

// Reports a painted element to the theme editor while it inspects this page.
void te_hit(const WorkflowView& view, ImVec2 min, ImVec2 max, ComponentClass component);

// The narrow header below 850 points (editor) or 1220 points (translation window).
bool narrow_header(bool translation_mode, float width);
float header_height(bool translation_mode, float width, bool standalone);
// "批量元数据编辑器 - Quillmar" or "AI 元数据翻译 - Quillmar", untranslated.
std::string_view window_title(bool translation_mode);

// The window (an in-app window of the main window) with the surface inside; pushes Close
// when its close button is pressed.
void draw_workflow_window(const WorkflowView& view, quillmar::workflow::WorkflowRequests& requests);
// The surface inside the current window.
void draw_surface(const WorkflowView& view, quillmar::workflow::WorkflowRequests& requests, bool standalone);
// One line of the text in the weight at the size, as the labels of the history drop-down
// and the write-mode selector are measured.
float text_width(std::string_view text, style::FontWeight weight, float size);
// The four write-mode segments in a row 32 points high from the cursor; the mode clicked.
std::optional<std::uint32_t> write_mode_radio(const WorkflowView& view, std::uint32_t write_mode);
float write_mode_radio_width();
// The history drop-down ("历史记录", or "无历史记录" with none) offering the first 12
// histories; the id picked in this frame.
std::optional<std::string> history_dropdown(const WorkflowView& view);
float history_width(std::size_t history_count);
// A labelled drop-down of the header over (key, label) options; the key picked.
struct HeaderOption {
  std::string_view key;
  std::string_view label;
};
std::optional<std::string> header_dropdown(const WorkflowView& view, const char* id, std::string_view title,
                                           std::span<const HeaderOption> options, std::string_view current);
float header_dropdown_width(const WorkflowView& view, std::string_view title, std::span<const HeaderOption> options);

// The right-hand preview panel in the given screen rectangle.
void draw_preview_panel(const WorkflowView& view, quillmar::workflow::WorkflowRequests& requests, float x0, float y0,
                        float x1, float y1);

}  // namespace quillmar::views::workflow
