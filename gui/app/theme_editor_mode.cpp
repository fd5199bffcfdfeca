/*
 * Runs the theme editor mode: entering and leaving it, its keys, its panels and the hit list it
 * picks from. The views answer with queued requests, and `carry_out` turns these into changes to
 * the editor state, the style registry or the colour edit. Drawing code records its rectangles
 * through `te_hit`, and the panels' step clears that list at its end. Override commits go through
 * the theme commands, except for a slider drag, which records its own single undo step.
 */
#include "gui/app/theme_editor_mode.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "gui/app/color_manager.h"
#include "gui/app/theme_commands.h"
#include "gui/views/theme_editor/theme_editor_view.h"
#include "gui/widgets/item_size.h"

namespace quillmar::app {
namespace {

using style::InteractionState;

void clear_preview(QuillmarApp& app) { app.theme.style_registry->lock()->preview_target = style::PreviewTarget{}; }

views::theme_editor::ThemeEditorView view_of(QuillmarApp& app) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  return views::theme_editor::ThemeEditorView{.editor = &app.theme.editor,
                                              .registry = app.theme.style_registry,
                                              .hits = app.theme.te_hits,
                                              .theme = &app.theme.theme,
                                              .content = style::HitRect{0, 0, display.x, display.y}};
}

// Nothing hovered: the whole item, so the overlay's next "nothing" compares equal.
void forget_hover(style::ThemeEditorState& e) {
  e.hover_class.reset();
  e.hovered = style::PickChainItem{};
}

// The override commit of the inspector's rows. A slider drag shows every step at once but
// becomes one undo step: the user layer from before it is kept until the pointer lets go.
void commit_override(QuillmarApp& app, FrameContext& frame, const requests::TeCommitOverride& r) {
  auto store = [&r](style::StyleRegistry& registry) {
    registry.set_page_class_state(r.page, r.component, r.state, r.value);
  };
  std::optional<style::OverrideSnapshot>& before = app.color_edit.slider_drag_before;
  style::SharedRegistry& registry = *app.theme.style_registry;
  if (r.dragging) {
    // Only the first step of a drag takes the snapshot, before its value is stored; later steps
    // find it set and so keep the state from before the drag.
    if (!before) {
      style::ensure_theme_editor_history(app.theme.editor, registry);
      before = registry.lock()->snapshot();
    }
    store(*registry.lock());
    return;
  }
  if (!before) {
    theme_commands(app, &frame.repaint).commit_theme_registry_change(store);
    return;
  }
  // The release may carry a value that no drag step had, so it is stored before the comparison.
  store(*registry.lock());
  style::OverrideSnapshot start = std::move(*before);
  before.reset();
  // A drag from an override of 4 to 9 and back to 4 leaves equal snapshots, so no undo step is
  // recorded and no save is scheduled.
  if (registry.lock()->snapshot() == start) return;
  style::ensure_theme_editor_history(app.theme.editor, registry);
  app.theme.editor.record_history(std::move(start));
  // Starts the wait after which the overrides are saved; this path does not go through the
  // commands' commit, so the time is set here.
  app.theme.theme_overrides_changed_at = frame.now;
}

void carry_out(QuillmarApp& app, FrameContext& frame, requests::TeRequest& request) {
  style::ThemeEditorState& e = app.theme.editor;
  auto commands = [&] { return theme_commands(app, &frame.repaint); };
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, requests::TeSetHover>) {
          e.hovered = r.item;
          e.hover_class = r.item.component;
        } else if constexpr (std::is_same_v<R, requests::TePick>) {
          // An empty chain leaves the earlier pick as it is.
          if (r.chain.empty()) return;
          e.selected = r.chain.front();
          e.selected_class = e.selected.component;
          e.chain = std::move(r.chain);
          e.chain_index = 0;
          e.edit_state = InteractionState::Default;
          e.reset_all_armed = false;
          clear_preview(app);
        } else if constexpr (std::is_same_v<R, requests::TeClearPick>) {
          clear_theme_editor_pick(app);
        } else if constexpr (std::is_same_v<R, requests::TeChoosePage>) {
          e.page = r.page;
          clear_theme_editor_pick(app);
        } else if constexpr (std::is_same_v<R, requests::TeToggleOperate>) {
          e.operate_mode = !e.operate_mode;
          forget_hover(e);
        } else if constexpr (std::is_same_v<R, requests::TeUndo>) {
          commands().undo_theme_change();
        } else if constexpr (std::is_same_v<R, requests::TeRedo>) {
          commands().redo_theme_change();
        } else if constexpr (std::is_same_v<R, requests::TeArmRestoreAll>) {
          e.reset_all_armed = true;
        } else if constexpr (std::is_same_v<R, requests::TeRestoreAll>) {
          // One commit with an empty snapshot drops all user overrides together; the visuals are
          // applied afterwards, from the changed registry.
          auto c = commands();
          c.commit_theme_registry_change(
              [](style::StyleRegistry& registry) { registry.restore_user_snapshot(style::OverrideSnapshot{}); });
          c.apply_theme_visuals();
          clear_theme_editor_pick(app);
        } else if constexpr (std::is_same_v<R, requests::TeFinish>) {
          finish_theme_editor(app);
        } else if constexpr (std::is_same_v<R, requests::TeRemoveAccent>) {
          auto c = commands();
          c.commit_theme_registry_change(
              [](style::StyleRegistry& registry) { registry.apply_accent_override(std::nullopt); });
          c.apply_theme_visuals();
        } else if constexpr (std::is_same_v<R, requests::TeSetEditState>) {
          e.edit_state = r.state;
        } else if constexpr (std::is_same_v<R, requests::TeSetPreview>) {
          // The lock is held to the end of this branch, so the target is emptied directly here;
          // `clear_preview` would take the lock a second time.
          auto registry = app.theme.style_registry->lock();
          // A preview needs both a state and a picked class; with either one absent the target is
          // emptied.
          if (r.state && e.selected_class) {
            registry->preview_target = style::PreviewTarget{e.page, *e.selected_class, r.state};
          } else {
            registry->preview_target = style::PreviewTarget{};
          }
        } else if constexpr (std::is_same_v<R, requests::TeCommitOverride>) {
          commit_override(app, frame, r);
        } else if constexpr (std::is_same_v<R, requests::TeClearPageClass>) {
          commands().commit_theme_registry_change(
              [&r](style::StyleRegistry& registry) { registry.clear_page_class(r.page, r.component); });
        } else if constexpr (std::is_same_v<R, requests::TeStartColorEdit>) {
          color_manager::start_color_edit(app, std::move(r.target));
        }
      },
      request);
}

// The developer's start in the editor (QUILLMAR_DEBUG_THEMEEDIT): the mode on the first
// frame; the requested class picked once the frame before has recorded it; then, when
// asked, its fill in the colour picker.
void apply_debug_start(QuillmarApp& app, FrameContext& frame) {
  DebugSwitches& debug = app.debug;
  if (debug.theme_editor_open) {
    debug.theme_editor_open = false;
    enter_theme_editor(app);
    if (debug.theme_editor_page == DebugThemeEditorPage::settings) app.theme.editor.page = style::Page::Settings;
    if (debug.theme_editor_class) frame.repaint.request_repaint();
    return;
  }
  if (!debug.theme_editor_class || !app.theme.editor.open || !app.theme.te_hits) return;
  const style::ComponentClass wanted = *debug.theme_editor_class;
  std::vector<style::HitEntry> of_class;
  for (const style::HitEntry& hit : app.theme.te_hits->entries()) {
    if (hit.component == wanted) of_class.push_back(hit);
  }
  // The class stays requested until some frame records it.
  if (of_class.empty()) return;
  debug.theme_editor_class.reset();
  // Goes through the same request as a pick from the views, so the same fields are reset. The
  // first rectangle stands for the class and the count covers all that were found: five hits give
  // occurrence 0 of 5.
  requests::TeRequest pick = requests::TePick{{style::PickChainItem{
      .rect = of_class.front().rect, .occurrence = 0, .occurrence_count = of_class.size(), .component = wanted}}};
  carry_out(app, frame, pick);
  if (debug.theme_editor_colour) {
    debug.theme_editor_colour = false;
    color_manager::ColorEditTarget target;
    target.property = color_manager::ColorProperty::Fill;
    target.component = wanted;
    // Read for the page being edited, so the picker opens with the fill now in effect.
    target.color = app.theme.style_registry->lock()->resolve_for_state(app.theme.editor.page, wanted,
                                                                       InteractionState::Default).fill;
    color_manager::start_color_edit(app, std::move(target));
  }
  frame.repaint.request_repaint();
}

}  // namespace

// Sets the mode to a known start: main page, nothing hovered or picked, operate mode off. The
// preview is not touched here; the panels' step clears it while no class is selected.
void enter_theme_editor(QuillmarApp& app) {
  style::ThemeEditorState& e = app.theme.editor;
  e.open = true;
  e.operate_mode = false;
  e.reset_all_armed = false;
  e.edit_state = InteractionState::Default;
  e.page = style::Page::Main;
  forget_hover(e);
  e.selected_class.reset();
  e.selected.component.reset();
  e.chain.clear();
  e.chain_index = 0;
}

// Leaves `open`, the page and operate mode alone, so a page change can set its page first and then
// call this.
void clear_theme_editor_pick(QuillmarApp& app) {
  style::ThemeEditorState& e = app.theme.editor;
  forget_hover(e);
  e.selected_class.reset();
  e.selected.component.reset();
  e.chain.clear();
  e.chain_index = 0;
  e.reset_all_armed = false;
  e.edit_state = InteractionState::Default;
  clear_preview(app);
}

void finish_theme_editor(QuillmarApp& app) {
  // Confirmed first, while the editor is still open and its pick is in place.
  color_manager::confirm_color_edit(app);
  style::ThemeEditorState& e = app.theme.editor;
  e.open = false;
  e.history_ready = false;
  e.reset_all_armed = false;
  e.edit_state = InteractionState::Default;
  forget_hover(e);
  e.selected_class.reset();
  e.selected.component.reset();
  e.chain.clear();
  e.chain_index = 0;
  // A snapshot left from an unfinished drag would make the next single edit look like the end of
  // that drag.
  app.color_edit.slider_drag_before.reset();
  clear_preview(app);
}

void handle_theme_editor_shortcuts(QuillmarApp& app, FrameContext& frame, const KeyboardInput& input) {
  if (!app.theme.editor.open) return;
  const auto pressed = [&](shortcuts::Key key) {
    return std::find(input.pressed.begin(), input.pressed.end(), key) != input.pressed.end();
  };
  if (pressed(shortcuts::Key::Z) && input.modifiers.command) {
    auto commands = theme_commands(app, &frame.repaint);
    if (input.modifiers.shift) {
      commands.redo_theme_change();
    } else {
      commands.undo_theme_change();
    }
    frame.repaint.request_repaint();
  }
  // The colour picker over the editor takes its Escape itself (it closes, as its close
  // button does): the editor keeps its pick and stays open.
  const bool picker_shown = app.color_edit.state.active && app.color_edit.panel.visible();
  if (pressed(shortcuts::Key::Escape) && !picker_shown) {
    style::ThemeEditorState& e = app.theme.editor;
    // Escape goes back one level at a time. With operate mode on and a class picked, the first
    // press leaves operate mode, the second clears the pick and the third closes the editor.
    if (e.operate_mode) {
      e.operate_mode = false;
    } else if (!e.selected_class) {
      finish_theme_editor(app);
    } else {
      clear_theme_editor_pick(app);
    }
    frame.repaint.request_repaint();
  }
}

void carry_out_theme_editor_requests(QuillmarApp& app, FrameContext& frame, requests::TeQueue& queue) {
  // Taken out of the queue first, so the caller can use the same queue for its next view.
  std::vector<requests::TeRequest> requests = queue.take_all();
  for (requests::TeRequest& request : requests) carry_out(app, frame, request);
  if (!requests.empty()) frame.repaint.request_repaint();
}

void draw_theme_editor_panels(QuillmarApp& app, FrameContext& frame) {
  apply_debug_start(app, frame);
  if (app.theme.editor.open && app.theme.style_registry) {
    theme_commands(app, &frame.repaint).ensure_theme_editor_history();
    if (!app.theme.editor.selected_class) clear_preview(app);
    requests::TeQueue queue;
    views::theme_editor::draw_dock(view_of(app), queue);
    carry_out_theme_editor_requests(app, frame, queue);
    // Asked again because the dock's requests may have closed the editor or dropped the pick.
    if (app.theme.editor.open && app.theme.editor.selected_class) {
      views::theme_editor::draw_inspector_window(view_of(app), queue);
      carry_out_theme_editor_requests(app, frame, queue);
    }
  }
  // Cleared even when the editor is closed, and only after the steps above have used the earlier
  // hits; what is recorded from here on serves the overlay and the next call.
  if (app.theme.te_hits) app.theme.te_hits->clear();
}

void draw_theme_editor_overlay_and_picker(QuillmarApp& app, FrameContext& frame) {
  if (app.theme.editor.open && app.theme.style_registry) {
    requests::TeQueue queue;
    views::theme_editor::draw_overlay(view_of(app), queue);
    carry_out_theme_editor_requests(app, frame, queue);
  }
  color_manager::draw_color_picker(app);
}

EditorInsets theme_editor_insets(const QuillmarApp& app) {
  const style::ThemeEditorState& e = app.theme.editor;
  if (!e.open) return {};
  // The inspector takes its width only while a class is picked, the same condition under which its
  // window is drawn.
  return {views::theme_editor::kDockHeight, e.selected_class ? views::theme_editor::kInspectorWidth : 0.0f};
}

void begin_theme_editor_preview_area(const QuillmarApp& app, const char* id, ImGuiWindowFlags extra_flags) {
  const EditorInsets insets = theme_editor_insets(app);
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, insets.top));
  // The window starts at x 0, so taking the right inset off the width leaves that strip free; the
  // size is held to at least one pixel for a display smaller than the insets.
  ImGui::SetNextWindowSize(widgets::at_least_one_pixel(ImVec2(display.x - insets.right, display.y - insets.top)));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  constexpr ImGuiWindowFlags kArea = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                     ImGuiWindowFlags_NoFocusOnAppearing;
  ImGui::Begin(id, nullptr, kArea | extra_flags);
  // Begin has taken both values, so they do not reach windows opened inside; the caller still owes
  // the matching End.
  ImGui::PopStyleVar(2);
}

// Moves the rectangles down without changing their size; an absent sidebar or inspector has none
// to move.
void shift_layout(PanelLayout& layout, float top) {
  if (top == 0.0f) return;
  const ImVec2 by(0, top);
  layout.toolbar.Translate(by);
  layout.player.Translate(by);
  layout.list.Translate(by);
  if (layout.sidebar) layout.sidebar->Translate(by);
  if (layout.inspector) layout.inspector->Translate(by);
}

bool te_recording(const QuillmarApp& app, style::Page page) {
  // The test for `te_hits` lets `te_hit` use the pointer without a check of its own.
  return app.theme.editor.open && app.theme.editor.page == page && app.theme.te_hits;
}

void te_hit(QuillmarApp& app, style::Page page, const ImRect& rect, style::ComponentClass component) {
  if (!te_recording(app, page)) return;
  app.theme.te_hits->push(style::HitEntry{{rect.Min.x, rect.Min.y, rect.Max.x, rect.Max.y}, component});
}

}  // namespace quillmar::app
