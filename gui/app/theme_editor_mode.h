#pragma once
// The theme editor in the frame: entering and leaving the mode, its keys, drawing its dock
// and inspector before the panels and its overlay after them, and carrying out what those
// pieces ask for (gui/models/theme_editor_requests.h) right after each has drawn.
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app/app_state.h"
#include "gui/app/frame_context.h"
#include "gui/app/keyboard_dispatch.h"
#include "gui/app/panel_layout.h"
#include "gui/models/theme_editor_requests.h"

namespace quillmar::app {

// The entering steps (the settings window's "进入高级模式" calls this after closing
// itself): open, picking, the main page, nothing picked.
void enter_theme_editor(QuillmarApp& app);
// Confirms a running colour edit and leaves the mode; every style change stays.
void finish_theme_editor(QuillmarApp& app);
// Drops the pick, the state preview and a waiting restore-all.
void clear_theme_editor_pick(QuillmarApp& app);

// While the editor is open its keys replace the window's shortcuts: Ctrl+Z undo,
// Ctrl+Shift+Z redo, Escape one step back (leave operating, else drop the pick, else
// finish). The keys are the dispatch's (the layout's keys), whether or not a text field
// holds the keyboard.
void handle_theme_editor_shortcuts(QuillmarApp& app, FrameContext& frame, const KeyboardInput& input);

// Before the panels: the dock and, with a pick, the inspector (reading the elements the
// last frame recorded); then the hit list is emptied for this frame's views.
void draw_theme_editor_panels(QuillmarApp& app, FrameContext& frame);
// After the panels: the overlay over what they recorded, then the colour picker window.
void draw_theme_editor_overlay_and_picker(QuillmarApp& app, FrameContext& frame);

// What the dock (top) and the inspector (right) take from the window while open.
struct EditorInsets {
  float top = 0;
  float right = 0;
};
EditorInsets theme_editor_insets(const QuillmarApp& app);
// Begins the borderless window a page previewed under the editor is drawn in: the whole
// window below the dock and left of the inspector. The caller ends it with ImGui::End().
void begin_theme_editor_preview_area(const QuillmarApp& app, const char* id, ImGuiWindowFlags extra_flags = 0);
// Moves the laid-out panels down by `top` points.
void shift_layout(PanelLayout& layout, float top);
// Records an element painted for the page, while the editor is open on that page (an
// element of another page must not be edited under the shown one).
void te_hit(QuillmarApp& app, style::Page page, const ImRect& rect, style::ComponentClass component);
// Whether the views of `page` record what they paint (the editor is open on that page); the
// style context a view draws with takes it.
bool te_recording(const QuillmarApp& app, style::Page page);

// Carries out the requests in order (each asks for another frame).
void carry_out_theme_editor_requests(QuillmarApp& app, FrameContext& frame, requests::TeQueue& queue);

}  // namespace quillmar::app
