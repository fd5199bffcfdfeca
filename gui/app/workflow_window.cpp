/*
 * Turns what the workflow views ask for into changes of `app.workflow`, the one state that the
 * batch editor and the translation window share, with `translation_mode` telling which of them is
 * on show. Each frame runs in a fixed order: job answers are polled, the state is brought into a
 * valid shape, the view draws and pushes requests into a queue, and after drawing the queue is
 * emptied and carried out. Translation work goes through optional hooks in
 * `workflow_jobs.translation`, while editor previews and writes are started directly. Every
 * handler that depends on the mode has to branch on it.
 */
#include "gui/app/workflow_window.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

#include "gui/app/app_state.h"
#include "gui/app/frame_windows.h"
#include "gui/app/list_scopes.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/app/workflow_editor.h"
#include "gui/i18n/i18n.h"
#include "gui/views/workflow/workflow_view.h"

namespace quillmar::app {

namespace {

// Limits how long a finished job's answer waits to be seen when nothing else causes a frame.
constexpr std::chrono::milliseconds kWorkflowJobRepaint{100};

namespace wfw_actions = workflow_actions;
namespace wfrq = workflow::request;
namespace wfv = views::workflow;

// Called when scope, field, action or parameters change, since a preview holds only for the inputs
// it was made from.
void invalidate_preview(QuillmarApp& app) { app.workflow.invalidate_editor_preview(i18n::translate("参数已变化，请重新生成预览")); }

// The other language of a pair.
std::string other_translation_language(std::string_view code) { return code == "zh" ? "en" : "zh"; }

// Rows are only cleared here and not read again. Translation mode clears its own rows and
// progress; the editor clears its rows and its preview.
void select_workflow_scope(QuillmarApp& app, const wfrq::SelectScope& r) {
  auto& wf = app.workflow;
  wf.scope = r.scope;
  if (wf.translation_mode) {
    wf.translate_rows.clear();
    wf.progress = 0.0f;
    wf.translation_status = i18n::tf("处理范围：{}", {r.label});
  } else {
    wf.rows.clear();
    invalidate_preview(app);
  }
  wf_log(app, i18n::tf("切换作用域：{}", {r.label}));
}

void select_workflow_field(QuillmarApp& app, const wfrq::SelectField& r) {
  auto& wf = app.workflow;
  wf.field = r.field;
  const std::string label = i18n::translate(wfw_actions::field_label(r.field));
  if (wf.translation_mode) {
    wf.translate_rows.clear();
    wf.progress = 0.0f;
    wf.translation_status = i18n::tf("翻译字段：{}", {label});
    wf_log(app, i18n::tf("切换翻译字段：{}", {label}));
    return;
  }
  // The editor's rows stay, unlike after a scope change: only the preview depends on the field.
  invalidate_preview(app);
  wf_log(app, i18n::tf("切换字段：{}", {label}));
}

// Changes nothing in the state itself: the whole pair is handed to the hook, and without a hook
// the choice has no effect. The other side is set to the opposite language, so a pair never names
// one language twice. Picking "zh" as target passes "en", "zh"; picking "zh" as source passes
// "zh", "en".
void select_translation_language(QuillmarApp& app, std::string code, bool target_side) {
  const auto& hook = app.workflow_jobs.translation.save_language_pair;
  if (!hook) return;
  // An unknown code falls back to the usual pair, English to Chinese, whichever side was picked.
  if (code != "en" && code != "zh") code = target_side ? "zh" : "en";
  const std::string other = other_translation_language(code);
  if (target_side) {
    hook(app, other, code, "目标语言", code);
  } else {
    hook(app, code, other, "源语言", code);
  }
}

void pick_workflow_action(QuillmarApp& app, std::size_t index) {
  auto& wf = app.workflow;
  // Picking the current action again keeps its edited parameters. The range test must come before
  // the index is used for the defaults and the label below. With no action chosen the optional
  // equals no index, so a first pick goes through.
  if (wf.action == index || index >= wfw_actions::kActionCount) return;
  wf.action = index;
  // The last action's edited parameters are replaced by this action's defaults.
  wf.edits_unsaved = false;
  wf.params = wfw_actions::default_params(index);
  // Records whose parameters these are; otherwise `prepare_workflow_state` would build them again
  // on the next frame.
  wf.params_action = index;
  invalidate_preview(app);
  wf_log(app, i18n::tf("切换动作：{}", {i18n::translate(wfw_actions::workflow_actions()[index].label)}));
}

void clear_workflow_table(QuillmarApp& app) {
  auto& wf = app.workflow;
  wf.progress = 0.0f;
  if (wf.translation_mode) {
    // A running translation or write keeps its rows; the table can be cleared once it has ended.
    if (wf.translation_running || wf.translation_writing) return;
    wf.translate_rows.clear();
    wf.translation_status = i18n::translate("翻译已就绪");
    return;
  }
  wf.results.clear();
  wf.rows.clear();
  wf.preview_generation.reset();
  wf.status = i18n::translate("编辑器已就绪");
  wf.status_kind = workflow::WorkflowStatusKind::Info;
}

// Escape closes the window at once, unless the editor holds parameter edits not yet
// written: then the user is asked whether to drop them.
void close_workflow_on_escape(QuillmarApp& app) {
  auto& wf = app.workflow;
  // Closing only hides the window, and the rest of the state stays. Edits are counted as unsaved
  // in editor mode only, so translation mode never asks.
  if (wf.translation_mode || !wf.edits_unsaved) {
    wf.open = false;
    return;
  }
  // There is one slot for a confirmation, so a question already on screen is not replaced by this
  // one.
  if (app.modals.confirmation) return;
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("放弃未写入的编辑？");
  dialog.message = i18n::translate("批量元数据编辑器中修改的参数还没有写入。关闭编辑器会放弃这些修改。");
  dialog.confirm_label = i18n::translate("放弃并关闭");
  dialog.action = dialogs::confirmation_action::DiscardWorkflowEdits{};
  dialog.destructive = true;
  app.modals.confirmation = std::move(dialog);
}

// An empty hook turns the request into a no-op, so callers need no test of their own.
template <typename Hook, typename... Args>
void call_hook(QuillmarApp& app, const Hook& hook, Args&&... args) {
  if (hook) hook(app, std::forward<Args>(args)...);
}

void carry_out_workflow_request(QuillmarApp& app, const workflow::WorkflowRequest& request) {
  auto& wf = app.workflow;
  const auto& hooks = app.workflow_jobs.translation;
  // Runs the branch whose type matches the request held. A request type without a line here
  // compiles and does nothing, so a new type needs its own branch.
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        // Hides the window without a question; unsaved edits remain in the state and are there
        // when it opens again.
        if constexpr (std::is_same_v<T, wfrq::Close>) wf.open = false;
        if constexpr (std::is_same_v<T, wfrq::CloseOnEscape>) close_workflow_on_escape(app);
        if constexpr (std::is_same_v<T, wfrq::Refresh>) workflow_refresh_selection(app);
        if constexpr (std::is_same_v<T, wfrq::SelectScope>) select_workflow_scope(app, r);
        if constexpr (std::is_same_v<T, wfrq::SelectField>) select_workflow_field(app, r);
        if constexpr (std::is_same_v<T, wfrq::SelectTargetLanguage>) select_translation_language(app, r.code, true);
        if constexpr (std::is_same_v<T, wfrq::SelectSourceLanguage>) select_translation_language(app, r.code, false);
        if constexpr (std::is_same_v<T, wfrq::PickAction>) pick_workflow_action(app, r.index);
        if constexpr (std::is_same_v<T, wfrq::EditParams>) {
          wf.params = r.params;
          wf.edits_unsaved = !wf.translation_mode;
          invalidate_preview(app);
        }
        // With `wf.action` empty, picking the same action again counts as a change and brings back
        // its defaults.
        if constexpr (std::is_same_v<T, wfrq::DropAction>) {
          wf.edits_unsaved = false;
          wf.action.reset();
          wf.params_action.reset();
          wf.params.clear();
        }
        if constexpr (std::is_same_v<T, wfrq::GeneratePreview>) workflow_generate_preview(app);
        if constexpr (std::is_same_v<T, wfrq::WriteMetadata>) workflow_write_metadata(app);
        if constexpr (std::is_same_v<T, wfrq::StartTranslation>) call_hook(app, hooks.translate_selected, r.auto_write);
        if constexpr (std::is_same_v<T, wfrq::ToggleTranslatePause>) call_hook(app, hooks.toggle_translate_pause);
        if constexpr (std::is_same_v<T, wfrq::WriteTranslation>) call_hook(app, hooks.write_translation_preview);
        if constexpr (std::is_same_v<T, wfrq::LoadHistory>) call_hook(app, hooks.load_translate_history, r.id);
        // Modes above 3 are stored as 3, so a request for 7 gives 3.
        if constexpr (std::is_same_v<T, wfrq::SetWriteMode>) wf.write_mode = std::min<std::uint32_t>(r.mode, 3);
        if constexpr (std::is_same_v<T, wfrq::ClearTable>) clear_workflow_table(app);
        if constexpr (std::is_same_v<T, wfrq::SetPreviewSplit>) wf.preview_split = wfv::clamp_split(r.split);
      },
      request);
}

// The editor's debug preview: once, on the selected rows (the first list row when none).
void start_workflow_debug_preview(QuillmarApp& app) {
  auto& wf = app.workflow;
  if (!wf.action || !wf.results.empty() || !app.debug.workflow_preview || wf.debug_preview_started) return;
  if (workflow_selected_rows(app).empty() && !app.list.rows.empty()) app.list.selected_index = 0;
  if (wf.params_action != wf.action) {
    wf.params = wfw_actions::default_params(*wf.action);
    wf.params_action = wf.action;
  }
  // The list may still be empty here. The started flag is not yet set, so the next frame tries
  // again.
  if (workflow_selected_rows(app).empty()) return;
  // Set before the call, so a preview that brings no results is not started again on every frame.
  wf.debug_preview_started = true;
  workflow_generate_preview(app);
}

// Built anew for each drawing. It points into `app.workflow`, so it must not be kept longer than
// the app's state. Page and styles follow the current mode, which therefore has to be settled
// first.
wfv::WorkflowView workflow_view_of(QuillmarApp& app) {
  wfv::WorkflowView view;
  view.state = &app.workflow;
  view.palette = wfv::palette_from_theme(app.theme.theme);
  const style::Page page = wfv::workflow_page(app.workflow.translation_mode);
  view.styles = wfv::WfStyle::resolve(app.workflow.translation_mode, app.theme.style_registry);
  view.style_ctx = style::StyleCtx{app.theme.style_registry, app.theme.te_hits, page, te_recording(app, page)};
  view.inspecting = view.style_ctx.recording;
  view.selected_count = workflow_selected_rows(app).size();
  if (app.list.scope_label) view.directory_scope_label = translate_scope_label(*app.list.scope_label);
  view.translation_write_fields = app.workflow_jobs.translation.translation_write_fields;
  return view;
}

}  // namespace

void build_workflow_state(QuillmarApp& app) {
  auto& wf = app.workflow;
  // Replaces the whole state, so the debug switches have to be applied after it.
  wf = workflow::initial_workflow_state(i18n::translate("编辑器已就绪"));
  wf.open = app.debug.workflow_open;
  wf.translation_mode = app.debug.workflow_translation;
  if (app.debug.workflow_action) wf.action = static_cast<std::size_t>(*app.debug.workflow_action);
}

void open_workflow_editor(QuillmarApp& app) {
  app.workflow.open = true;
  app.workflow.translation_mode = false;
}

void open_workflow_translation(QuillmarApp& app) {
  auto& wf = app.workflow;
  wf.open = true;
  wf.translation_mode = true;
  // Both flags must be cleared: either one left set would keep `prepare_workflow_state` from
  // asking for the pair.
  wf.language_pair_loaded = false;
  wf.language_pair_requested = false;
}

void press_workflow_editor_button(QuillmarApp& app) {
  if (app.workflow.open && !app.workflow.translation_mode) return bring_window_forward(wfv::kEditorWindowId);
  open_workflow_editor(app);
}

void press_workflow_translation_button(QuillmarApp& app) {
  // Coming to the front leaves the language pair as it is; only opening or turning the window has
  // it read again.
  if (app.workflow.open && app.workflow.translation_mode) return bring_window_forward(wfv::kTranslationWindowId);
  open_workflow_translation(app);
}

void prepare_workflow_state(QuillmarApp& app) {
  auto& wf = app.workflow;
  workflow::enforce_scope_and_field(wf);
  if (wf.translation_mode) {
    if (!wf.language_pair_loaded && !wf.language_pair_requested) {
      // Set before the hook runs, so the pair is asked for once per opening and not on every frame
      // until it arrives.
      wf.language_pair_requested = true;
      call_hook(app, app.workflow_jobs.translation.load_language_pair);
    }
    // Runs on every prepared frame in translation mode, so the hook has to bear repeated calls.
    call_hook(app, app.workflow_jobs.translation.ensure_translate_histories);
    return;
  }
  // Parameters belong to the action they were built for.
  if (wf.action && *wf.action < wfw_actions::kActionCount && wf.params_action != wf.action) {
    // Reached when an action was set without its parameters, as the debug switch does. A pick sets
    // both, so the test fails then and edited parameters are kept.
    wf.params = wfw_actions::default_params(*wf.action);
    wf.params_action = wf.action;
    invalidate_preview(app);
  }
  start_workflow_debug_preview(app);
}

// The rows and the scope stay loaded; the action, its parameters and the results go together, so
// that no result remains without the action that made it.
void discard_workflow_edits(QuillmarApp& app) {
  auto& wf = app.workflow;
  wf.open = false;
  wf.edits_unsaved = false;
  wf.action.reset();
  wf.params_action.reset();
  wf.params.clear();
  wf.results.clear();
  wf.preview_generation.reset();
  wf.progress = 0.0f;
  wf.status = i18n::translate("编辑器已就绪");
  wf.status_kind = workflow::WorkflowStatusKind::Info;
  wf_log(app, i18n::translate("已放弃未写入的编辑"));
}

void carry_out_workflow_requests(QuillmarApp& app) {
  // The queue is emptied before the first request is carried out, so anything pushed meanwhile
  // waits for the next round.
  for (const auto& request : app.workflow_jobs.requests.take_all()) carry_out_workflow_request(app, request);
}

void draw_workflow_window(QuillmarApp& app, FrameContext& frame) {
  // Polled before the test of `open`, as is the repaint below: a job started in the window can
  // answer after it was closed, and its answer still has to be taken in.
  poll_workflow_jobs(app);
  // The write answers without a repaint: while a job runs the window looks again shortly.
  const auto& jobs = app.workflow_jobs;
  if (jobs.editor_write_rx || jobs.preview_rx || jobs.scope_rx) frame.repaint.request_repaint_after(kWorkflowJobRepaint);
  if (!app.workflow.open) return;
  prepare_workflow_state(app);
  wfv::draw_workflow_window(workflow_view_of(app), app.workflow_jobs.requests);
  // Carried out after drawing, so the view sees one unchanged state for the whole frame. A close
  // request takes effect on the next frame.
  carry_out_workflow_requests(app);
}

bool theme_editor_previews_workflow(const QuillmarApp& app) {
  const auto& editor = app.theme.editor;
  return editor.open && (editor.page == style::Page::Editor || editor.page == style::Page::Translate);
}

void draw_workflow_preview_step(QuillmarApp& app, FrameContext& frame) {
  poll_workflow_jobs(app);
  // Must come before `prepare_workflow_state` and the view, which both branch on the mode. The
  // theme editor's page overrides the mode the window last had.
  app.workflow.translation_mode = app.theme.editor.page == style::Page::Translate;
  prepare_workflow_state(app);
  begin_theme_editor_preview_area(app, "theme-editor-workflow-preview");
  wfv::draw_surface(workflow_view_of(app), app.workflow_jobs.requests, false);
  ImGui::End();
  // Inspected controls take no action; whatever they pushed is dropped.
  app.workflow_jobs.requests.take_all();
  const auto& jobs = app.workflow_jobs;
  if (jobs.editor_write_rx || jobs.preview_rx || jobs.scope_rx) frame.repaint.request_repaint_after(kWorkflowJobRepaint);
}

void wf_log(QuillmarApp& app, std::string_view message) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Passes whole seconds since the epoch; 3661, for example, is logged as 01:01:01.
  workflow::append_log_line(app.workflow, std::chrono::duration_cast<std::chrono::seconds>(now).count(), message);
}

}  // namespace quillmar::app
