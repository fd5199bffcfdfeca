#pragma once
// The theme editor's pieces, each drawn from `ThemeEditorView` and pushing `TeRequest`s
// (gui/models/theme_editor_requests.h): the dock across the top (title, page, accent,
// actions), the inspector column at the right with the picked element's property rows,
// and the overlay over the content that hovers and picks recorded elements.
#include <span>
#include <string_view>

#include "gui/models/theme_editor_requests.h"
#include "gui/style/style_class.h"
#include "gui/views/theme_editor/editor_tables.h"

namespace quillmar::views::theme_editor {

inline constexpr float kDockHeight = 48.0f;
inline constexpr float kInspectorWidth = 200.0f;

// The 48-point bar at the top of the window.
void draw_dock(const ThemeEditorView& view, requests::TeQueue& queue);
// The 200-point column at the right edge holding `draw_inspector`; only while something
// is picked.
void draw_inspector_window(const ThemeEditorView& view, requests::TeQueue& queue);
// The inspector's contents for the pick; nothing without one.
void draw_inspector(const ThemeEditorView& view, requests::TeQueue& queue);
// The rows of the properties of (page, class, state), committing each frame's change.
void draw_member(const ThemeEditorView& view, requests::TeQueue& queue, style::Page page,
                 style::ComponentClass component, style::InteractionState state, const PropList& list);
// The layer over the content below the dock (and left of the inspector): hover and pick
// outlines, picking on a click unless the user operates the interface.
void draw_overlay(const ThemeEditorView& view, requests::TeQueue& queue);

// The label of a page in the page selector (a localisation key).
std::string_view page_label(style::Page page);
// The pages the selector offers, in its order.
std::span<const style::Page> selector_pages();

}  // namespace quillmar::views::theme_editor
