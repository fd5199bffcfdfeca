/*
 * Runs the workflow editor's refresh, preview and write as jobs that never block on a worker. A
 * request goes through start_scope_read, which either answers at once or leaves a receiver in
 * app.workflow_jobs; poll_workflow_jobs later takes the answer and passes it to the same apply
 * function the immediate path uses. A write is a preview with a follow-up: the results are
 * computed afresh and then sent as patches. Results count as current only while preview_generation
 * equals generation, and both the preview's answer and the write check this. poll_workflow_jobs
 * has to be called repeatedly, or pending answers are never applied.
 */
#include "gui/app/workflow_editor.h"

#include <fmt/format.h>

#include <utility>

#include "core/base/text.h"
#include "gui/app/app_state.h"
#include "gui/app/list_reload.h"
#include "gui/app/workflow_window.h"
#include "gui/backend/backend_workflow.h"
#include "gui/backend/import_service.h"
#include "gui/i18n/i18n.h"
#include "gui/models/results_list.h"

namespace quillmar::app {

namespace {

namespace wfe_actions = workflow_actions;
using workflow::WorkflowStatusKind;
using WorkflowScopeResult = Result<backend::WorkflowScopeAnswer>;

constexpr std::string_view kWorkflowNoBackend = "数据库后端未就绪";

void set_editor_status(QuillmarApp& app, std::string text, WorkflowStatusKind kind) {
  app.workflow.status = std::move(text);
  app.workflow.status_kind = kind;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

// The text the translation table takes from a row for the worked field.
std::string translation_table_source(const db::AssetRowDto& row, std::string_view field) {
  // The file name goes through the list's own edit-buffer function, while the other fields are
  // taken as stored with a missing value turned into empty text. Any field name not listed here
  // falls through to the description.
  if (field == "filename") return asset_list::buffer_for_field_edit("filename", row.filename);
  if (field == "fx_name") return row.fx_name.value_or("");
  if (field == "keywords") return row.keywords.value_or("");
  return row.description.value_or("");
}

// The scope read's answer now when no worker is needed; else the receiver to poll.
struct WorkflowScopeStart {
  // start_scope_read fills one of the two: callers test `now` first and otherwise take `rx` as the
  // job to poll.
  std::optional<WorkflowScopeResult> now{};
  std::optional<backend::Rx<WorkflowScopeResult>> rx{};
};

// With `preview` set the answer also carries the action's results; without it only rows come back.
// Both the refresh and the preview use this, so they work on the same scope.
WorkflowScopeStart start_scope_read(QuillmarApp& app, std::optional<backend::WorkflowPreviewAsk> preview) {
  WorkflowScopeStart out;
  const auto finish_here = [&](std::vector<db::AssetRowDto> rows) {
    backend::WorkflowScopeAnswer answer;
    // The action reads the rows, so it has to run before they are moved into the answer.
    if (preview) answer.results = wfe_actions::apply_action(preview->action_id, preview->params, rows);
    answer.rows = std::move(rows);
    out.now = std::move(answer);
  };
  if (app.workflow.scope == workflow::kScopeDirectory) {
    const auto directory = workflow_directory_scope(app.list.scope);
    // No usable directory gives an empty answer, not an error, and this holds even without a
    // backend.
    if (!directory) {
      finish_here({});
    } else if (!app.backend) {
      // Directory rows have to be read through the backend, so there is nothing to fall back on
      // here. The selection branch below can still use the rows already in the list.
      out.now = std::unexpected(i18n::translate(kWorkflowNoBackend));
    } else {
      out.rx = backend::spawn_workflow_scope_rows(*app.backend, directory, {}, std::move(preview));
    }
    return out;
  }
  std::vector<db::AssetRowDto> selected = workflow_selected_rows(app);
  // Without a backend the selected rows are used as the list holds them, so a preview can still be
  // computed on this thread. An empty selection needs no worker either.
  if (!app.backend || selected.empty()) {
    finish_here(std::move(selected));
  } else {
    out.rx = backend::spawn_workflow_scope_rows(*app.backend, std::nullopt, std::move(selected), std::move(preview));
  }
  return out;
}

// ---- Refresh ----

void apply_refresh_error(QuillmarApp& app, const std::string& e) {
  auto& wf = app.workflow;
  wf.rows.clear();
  wf.results.clear();
  wf.progress = 0.0f;
  const std::string text = i18n::tf("刷新失败：{}", {e});
  // The translation view and the editor have separate status texts, and the error goes to the one
  // in use.
  if (wf.translation_mode) {
    wf.translation_status = text;
  } else {
    set_editor_status(app, text, WorkflowStatusKind::Error);
  }
  wf_log(app, text);
}

void apply_refresh_rows(QuillmarApp& app, std::vector<db::AssetRowDto> rows) {
  auto& wf = app.workflow;
  wf.progress = 0.0f;
  if (!wf.translation_mode) {
    // The count is taken before the rows are moved away, since the status and the log need it
    // afterwards.
    const std::size_t n = rows.size();
    wf.rows = std::move(rows);
    wf.results.clear();
    // The old preview belonged to the rows just replaced. With no preview generation,
    // send_editor_write refuses to send until a new preview has been applied.
    wf.preview_generation.reset();
    set_editor_status(app, i18n::tf("已加载 {} 条记录", {count_text(n)}), WorkflowStatusKind::Info);
    wf_log(app, fmt::format("刷新：加载 {} 条记录（字段 {}）", n, wf.field.empty() ? "filename" : wf.field));
    return;
  }
  const std::string field = workflow::translation_field(wf);
  // The translation table is rebuilt from scratch, so whatever the previous rows held beside path
  // and source is lost on a refresh.
  wf.translate_rows.clear();
  for (const auto& row : rows) wf.translate_rows.push_back({row.path, translation_table_source(row, field), {}, {}, {}, false});
  wf.translation_status = i18n::tf("已加载 {} 条记录", {count_text(wf.translate_rows.size())});
  wf_log(app, fmt::format("刷新：加载 {} 条记录（翻译字段 {}）", wf.translate_rows.size(), field));
}

void apply_refresh_answer(QuillmarApp& app, WorkflowScopeResult answer) {
  // Cleared before the result is looked at, so a failed read also ends the loading state.
  app.workflow.scope_loading = false;
  if (!answer) {
    apply_refresh_error(app, answer.error());
    return;
  }
  apply_refresh_rows(app, std::move(answer->rows));
}

// ---- Preview ----

void apply_preview_error(QuillmarApp& app, const std::string& e) {
  auto& wf = app.workflow;
  wf.rows.clear();
  wf.results.clear();
  wf.preview_generation.reset();
  wf.progress = 0.0f;
  set_editor_status(app, i18n::tf("预览失败：{}", {e}), WorkflowStatusKind::Error);
  wf_log(app, i18n::tf("生成预览失败：{}", {e}));
}

void apply_preview_rows(QuillmarApp& app, backend::WorkflowScopeAnswer answer) {
  auto& wf = app.workflow;
  // An empty scope still counts as a finished preview for this generation. A write waiting on it
  // therefore passes the check in send_editor_write and reports that there is nothing to write.
  if (answer.rows.empty()) {
    wf.rows.clear();
    wf.results.clear();
    wf.preview_generation = wf.generation;
    wf.progress = 0.0f;
    set_editor_status(app, i18n::translate("当前作用域无待处理素材"), WorkflowStatusKind::Info);
    wf_log(app, "当前作用域无待处理素材");
    return;
  }
  wf.rows = std::move(answer.rows);
  wf.results = answer.results ? std::move(*answer.results) : std::vector<wfe_actions::ActionResult>{};
  wf.preview_generation = wf.generation;
  wf.progress = 1.0f;
  // `changed` counts rows with at least one change and `fields` counts all changes: results with
  // 2, 0 and 3 changes give 2 and 5.
  std::size_t changed = 0;
  std::size_t fields = 0;
  for (const auto& r : wf.results) {
    if (!r.changes.empty()) ++changed;
    fields += r.changes.size();
  }
  set_editor_status(app, i18n::tf("预览完成：{} 条素材，{} 个字段变化", {count_text(changed), count_text(fields)}), WorkflowStatusKind::Success);
  // The index needs a set action: apply_preview_answer returns early without one, and
  // preview_refused checked the range when the preview was started.
  const std::string label = i18n::translate(wfe_actions::workflow_actions()[*wf.action].label);
  wf_log(app, i18n::tf("生成预览「{}」：{} 条素材、{} 个字段待写入（作用域 {} 条）",
                       {label, count_text(changed), count_text(fields), count_text(wf.rows.size())}));
}

// Declared ahead because the preview's answer may start the write, whose helpers are defined
// further down.
void send_editor_write(QuillmarApp& app);

void apply_preview_answer(QuillmarApp& app, WorkflowScopeResult answer) {
  auto& jobs = app.workflow_jobs;
  // The flag and the write request are both cleared before any early return. A dropped or failed
  // preview thus neither stays marked as computing nor leaves a write request behind for a later
  // preview.
  app.workflow.preview_computing = false;
  const bool write_after = std::exchange(jobs.write_after_preview, false);
  // A change made while the preview ran already made it stale: its answer is dropped.
  if (jobs.preview_asked_generation != app.workflow.generation || !app.workflow.action) return;
  if (!answer) {
    apply_preview_error(app, answer.error());
    return;
  }
  apply_preview_rows(app, std::move(*answer));
  // Reached only after a preview that succeeded and is still current, so a failed one is never
  // followed by a write.
  if (write_after) send_editor_write(app);
}

// Steps 1 and 2 of the preview: refused without a valid action.
bool preview_refused(QuillmarApp& app) {
  auto& wf = app.workflow;
  if (!wf.action) {
    wf.results.clear();
    wf.preview_generation.reset();
    wf.progress = 0.0f;
    set_editor_status(app, i18n::translate("请先选择动作"), WorkflowStatusKind::Info);
    wf_log(app, "未选择动作，无法生成预览");
    return true;
  }
  // Valid indices run from 0 to kActionCount - 1. The bad index is reset, so the next attempt
  // without a new choice reports a missing action instead.
  if (*wf.action >= wfe_actions::kActionCount) {
    wf.action.reset();
    wf.results.clear();
    wf.preview_generation.reset();
    set_editor_status(app, i18n::translate("动作不存在，请重新选择"), WorkflowStatusKind::Error);
    wf_log(app, "动作下标无效，无法生成预览");
    return true;
  }
  return false;
}

void start_preview(QuillmarApp& app, bool write_after) {
  auto& wf = app.workflow;
  auto& jobs = app.workflow_jobs;
  if (preview_refused(app)) return;
  // The parameters belong to the action named in params_action. After a change of action they are
  // replaced by that action's defaults; for the same action the current values are kept.
  if (wf.params_action != wf.action) {
    wf.params = wfe_actions::default_params(*wf.action);
    wf.params_action = wf.action;
  }
  backend::WorkflowPreviewAsk ask{std::string(wfe_actions::workflow_actions()[*wf.action].id), wf.params};
  // A chosen field replaces whatever the parameters hold under "field"; an empty one leaves them
  // as they are.
  if (!wf.field.empty()) ask.params["field"] = wf.field;
  // Both values are stored before the read starts, because an immediate answer consumes them
  // within this call. An answer asked at generation 7 that arrives at generation 8 is dropped.
  jobs.preview_asked_generation = wf.generation;
  jobs.write_after_preview = write_after;
  WorkflowScopeStart start = start_scope_read(app, std::move(ask));
  if (start.now) {
    // An older preview may still be running. Dropping its receiver keeps its late answer from
    // being taken for this request's.
    jobs.preview_rx.reset();
    apply_preview_answer(app, std::move(*start.now));
    return;
  }
  jobs.preview_rx = std::move(start.rx);
  wf.preview_computing = true;
  set_editor_status(app, i18n::translate("正在生成预览…"), WorkflowStatusKind::Busy);
}

// ---- Write ----

std::vector<workflow::WorkflowWritePatch> editor_write_patches(const std::vector<wfe_actions::ActionResult>& results) {
  std::vector<workflow::WorkflowWritePatch> out;
  for (const auto& r : results) {
    // Turns results into patches, leaving out unchanged rows and empty file names. A row whose
    // only change is an empty file name yields no patch, while an empty value for another field is
    // passed on.
    if (r.status == wfe_actions::ActionStatus::Unchanged) continue;
    workflow::WorkflowWritePatch patch{r.path, {}};
    for (const auto& [key, value] : r.changes) {
      if (key == "filename" && value.empty()) continue;
      patch.fields.emplace(key, value);
    }
    if (!patch.fields.empty()) out.push_back(std::move(patch));
  }
  return out;
}

void send_editor_write(QuillmarApp& app) {
  auto& wf = app.workflow;
  auto& jobs = app.workflow_jobs;
  // An unset preview generation never equals a number, so nothing is sent before a preview has
  // been applied.
  if (wf.preview_generation != wf.generation) return;
  std::vector<workflow::WorkflowWritePatch> patches = editor_write_patches(wf.results);
  if (patches.empty()) {
    wf.progress = 0.0f;
    set_editor_status(app, i18n::translate("没有需要写入的变化"), WorkflowStatusKind::Info);
    wf_log(app, "写入：没有需要写入的变化");
    return;
  }
  if (!app.backend) {
    const std::string text = i18n::translate("写入失败：数据库后端未就绪");
    set_editor_status(app, text, WorkflowStatusKind::Error);
    wf_log(app, text);
    return;
  }
  std::vector<db::WorkflowApplyItemDto> items;
  items.reserve(patches.size());
  // The fields are copied, not moved, because the patches themselves are kept below until the
  // answer arrives.
  for (const auto& p : patches) items.push_back({p.path, std::nullopt, std::nullopt, {p.fields.begin(), p.fields.end()}});
  // Taken before the items are moved into the worker call, as the status and log lines need the
  // count.
  const std::size_t n = items.size();
  jobs.editor_write_rx = app.backend->import().spawn_workflow_apply_changes(std::move(items));
  jobs.pending_editor_writes = std::move(patches);
  wf.progress = 0.0f;
  set_editor_status(app, i18n::tf("正在写入 {} 条素材…", {count_text(n)}), WorkflowStatusKind::Busy);
  wf_log(app, i18n::tf("写入：正在批量提交 {} 条素材", {count_text(n)}));
}

void apply_write_answer(QuillmarApp& app, const Result<db::WorkflowApplyResultDto>& answer) {
  auto& wf = app.workflow;
  // Empties the pending list on success and failure alike; its size is the number of items
  // submitted, which the failure log reports.
  const std::size_t n = std::exchange(app.workflow_jobs.pending_editor_writes, {}).size();
  if (!answer) {
    wf.progress = 0.0f;
    set_editor_status(app, i18n::tf("写入失败：{}", {i18n::translate_filled(answer.error())}), WorkflowStatusKind::Error);
    wf_log(app, i18n::tf("写入失败：{}（提交 {} 条）", {i18n::translate_filled(answer.error()), count_text(n)}));
    return;
  }
  wf.progress = 1.0f;
  wf.edits_unsaved = false;
  // The two numbers can differ: the first is the answer's total, the second its count of updated
  // rows.
  const std::string text = i18n::tf("写入完成：提交 {} 条，数据库实际修改 {} 条",
                                    {std::to_string(answer->total), std::to_string(answer->updated)});
  set_editor_status(app, text, WorkflowStatusKind::Success);
  wf_log(app, text);
  // The list shows the written values (later, when a list query is in flight).
  refresh_data(app);
}

// Tries a receiver once: its value, the given error when its sender vanished, else none.
template <typename T>
std::optional<T> take_workflow_answer(std::optional<backend::Rx<T>>& rx, std::string_view vanished) {
  if (!rx) return std::nullopt;
  auto got = rx->try_recv();
  // Empty means the sender is still at work, so the receiver stays for the next poll. Any other
  // error is treated as a vanished sender.
  if (!got && got.error() == RecvError::Empty) return std::nullopt;
  // Released before returning, so an answer or a lost sender is reported once and the slot reads
  // as free again.
  rx.reset();
  if (got) return std::move(*got);
  return T(std::unexpected(i18n::translate(vanished)));
}

}  // namespace

std::vector<db::AssetRowDto> workflow_selected_rows(const QuillmarApp& app) {
  const auto& list = app.list;
  std::vector<db::AssetRowDto> out;
  // Selected paths take precedence over the single index. Only loaded rows can match, in list
  // order: three selected paths with two of them loaded give two rows. With no paths selected, the
  // index is used if it is still within the list.
  if (!list.selected_paths.empty()) {
    for (const auto& row : list.rows) {
      if (list.selected_paths.contains(row.path)) out.push_back(row);
    }
    return out;
  }
  if (list.selected_index && *list.selected_index < list.rows.size()) out.push_back(list.rows[*list.selected_index]);
  return out;
}

// Only the directories are carried over; the scope's other conditions are left out. Blank entries
// are dropped and the rest stay untrimmed, so {"/a ", "  "} becomes {"/a "}. When nothing remains
// the result is none, which start_scope_read answers with no rows.
std::optional<db::AssetQueryScopeDto> workflow_directory_scope(const std::optional<db::AssetQueryScopeDto>& scope) {
  if (!scope || !scope->directory_paths) return std::nullopt;
  std::vector<std::string> kept;
  for (const auto& entry : *scope->directory_paths) {
    if (!text::trim_unicode_white_space(entry).empty()) kept.push_back(entry);
  }
  if (kept.empty()) return std::nullopt;
  db::AssetQueryScopeDto out;
  out.directory_paths = std::move(kept);
  return out;
}

void workflow_refresh_selection(QuillmarApp& app) {
  WorkflowScopeStart start = start_scope_read(app, std::nullopt);
  if (start.now) {
    // Drops an earlier read still in flight, whose late answer would otherwise overwrite these
    // newer rows.
    app.workflow_jobs.scope_rx.reset();
    apply_refresh_answer(app, std::move(*start.now));
    return;
  }
  app.workflow_jobs.scope_rx = std::move(start.rx);
  app.workflow.scope_loading = true;
  const std::string reading = i18n::translate("正在读取处理范围…");
  if (app.workflow.translation_mode) {
    app.workflow.translation_status = reading;
  } else {
    set_editor_status(app, reading, WorkflowStatusKind::Busy);
  }
}

void workflow_generate_preview(QuillmarApp& app) { start_preview(app, false); }

void workflow_write_metadata(QuillmarApp& app) {
  auto& jobs = app.workflow_jobs;
  // One write at a time: a second press while one is asked for or in flight does nothing.
  if (jobs.editor_write_rx || (jobs.preview_rx && jobs.write_after_preview)) return;
  // The preview is always computed again, even when a current one is on screen, so the write uses
  // freshly read rows.
  start_preview(app, true);
}

void poll_workflow_jobs(QuillmarApp& app) {
  auto& jobs = app.workflow_jobs;
  // The order matters when several answers are ready together. A refresh clears the editor's
  // results, so it is applied before the preview that fills them. A preview may start a write,
  // whose receiver is then tried in the same pass.
  if (auto answer = take_workflow_answer(jobs.scope_rx, "读取处理范围后台任务意外结束")) apply_refresh_answer(app, std::move(*answer));
  if (auto answer = take_workflow_answer(jobs.preview_rx, "生成预览后台任务意外结束")) apply_preview_answer(app, std::move(*answer));
  if (auto answer = take_workflow_answer(jobs.editor_write_rx, "编辑器写入后台任务意外结束")) apply_write_answer(app, *answer);
}

}  // namespace quillmar::app
