/*
 * A run passes through up to three background jobs: a read of the rows for the directory scope,
 * the batch, and the write to the library, each held as a receiver and picked up by its own poll
 * function. Rows from either scope meet in `continue_translate_with_rows`, which filters them,
 * saves the language pair and checks readiness before a batch starts. The translation table in the
 * workflow state links the stages: progress and result fill it, a replayed history replaces it,
 * and the write reads it. Setting or dropping a job's receiver must be followed by `sync_flags`,
 * or the window shows a stale state.
 */
#include "gui/app/translation_driver.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/text.h"
#include "core/base/user_text.h"
#include "core/translate/translation_settings.h"
#include "gui/app/ai_model_check.h"
#include "gui/app/app_state.h"
#include "gui/app/selection.h"
#include "gui/app/workflow_editor.h"
#include "gui/app/workflow_window.h"
#include "gui/i18n/i18n.h"
#include "gui/models/results_list.h"
#include "gui/models/workflow_translation_write.h"

namespace quillmar::app {

namespace {

using backend::TranslateResultItem;
using workflow::TranslateRow;

// Keeps the bar short of full while the batch runs; only the handling of the final result sets it
// to 1.
constexpr float kRunningProgressCap = 0.99f;

bool is_blank_text(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

void show_translation_status(QuillmarApp& app, std::string text) { app.workflow.translation_status = std::move(text); }

// The views read these flags instead of the receivers.
void sync_flags(QuillmarApp& app) {
  app.workflow.translation_reading_scope = app.jobs.translation_rows_rx.has_value();
  app.workflow.translation_running = app.translation.result_rx.has_value();
  app.workflow.translation_writing = app.translation.write_rx.has_value();
}

// The part of the path after its last slash or backslash.
std::string_view file_name_of(std::string_view path) {
  const std::size_t at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The pair settled, stored in the state, and marked as read.
void apply_language_pair(QuillmarApp& app, std::string_view source, std::string_view target) {
  auto [s, t] = workflow_actions::settle_translation_language_pair(source, target);
  app.workflow.source_lang = std::move(s);
  app.workflow.target_lang = std::move(t);
  app.workflow.language_pair_loaded = true;
  app.workflow.language_pair_requested = true;
}

struct BatchItems {
  std::vector<backend::TranslateBatchRow> rows;
};

// Rows with nothing to translate are dropped here, so a batch can be smaller than its scope. Of
// three descriptions "rain", "  " and an absent one, only "rain" is sent, because an absent value
// arrives as an empty string.
BatchItems batch_items(const std::vector<db::AssetRowDto>& rows, std::string_view field) {
  BatchItems items;
  for (const db::AssetRowDto& row : rows) {
    std::string text = translate_source_text(row, field);
    if (is_blank_text(text)) continue;
    items.rows.push_back({row.path, std::move(text)});
  }
  return items;
}

// Saves the settled pair; false (with the reason shown and logged) when it could not be.
bool save_batch_language_pair(QuillmarApp& app) {
  auto [source, target] = workflow_actions::settle_translation_language_pair(app.workflow.source_lang,
                                                                             app.workflow.target_lang);
  // A missing backend is turned into an ordinary error so that it takes the same path as a refused
  // save.
  Result<backend::TranslationLanguages> saved =
      app.backend ? app.backend->translation().set_translation_languages(source, target)
                  : Result<backend::TranslationLanguages>(err(i18n::translate("无后端")));
  if (!saved) {
    show_translation_status(app, i18n::tf("保存翻译语言失败：{}", {i18n::translate_filled(saved.error())}));
    wf_log(app, user_text::fill("保存翻译语言失败：{}", {saved.error()}));
    return false;
  }
  // The state takes the pair the backend returned, not the one sent to it; `start_batch` then
  // reads its languages from the state.
  apply_language_pair(app, saved->source, saved->target);
  return true;
}

void start_batch(QuillmarApp& app, BatchItems items, const std::string& field, bool auto_write) {
  auto& state = app.workflow;
  auto& job = app.translation;
  state.translate_rows.clear();
  // The table and the count must be taken from `items.rows` before the vector is moved into the
  // backend call below. Each row starts with `ok` false, so it cannot be written until a
  // translation has come in.
  for (const auto& row : items.rows) state.translate_rows.push_back(TranslateRow{row.path, row.text, {}, {}, {}, false});
  state.progress = 0.0f;
  job.auto_write = auto_write;
  const std::size_t count = items.rows.size();
  auto receivers = app.backend->translation().spawn_translate_batch(std::move(items.rows), field, state.source_lang,
                                                                   state.target_lang);
  job.result_rx = std::move(receivers.result);
  job.progress_rx = std::move(receivers.progress);
  job.done = 0;
  job.total = state.translate_rows.size();
  const std::string n = std::to_string(count);
  show_translation_status(app, i18n::tf("正在翻译 {} 条（{}，{}→{}）…", {n, field, state.source_lang, state.target_lang}));
  wf_log(app, user_text::fill("开始翻译：{} 条，字段 {}，{}→{}", {n, field, state.source_lang, state.target_lang}));
}

// A finished item into its table row; absent values clear the row's.
void apply_item(TranslateRow& row, const std::optional<std::string>& text, const std::optional<std::string>& error,
                const std::optional<std::string>& review, bool ok) {
  // Unlike the error and the review, an absent text leaves the row's earlier result in place.
  if (text) row.result = *text;
  row.error = error;
  row.review = review;
  row.ok = ok;
}

// Null when the table holds no such path. The pointer leads into the vector, so it must not be
// kept past a change to the table.
TranslateRow* row_of(QuillmarApp& app, std::string_view path) {
  auto& rows = app.workflow.translate_rows;
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const TranslateRow& r) { return r.path == path; });
  return found == rows.end() ? nullptr : &*found;
}

void apply_batch_items(QuillmarApp& app, const std::vector<TranslateResultItem>& items) {
  // The final items overwrite what progress had put into the same rows, this time including the
  // text without a condition. A row without a matching item keeps its progress values.
  for (TranslateRow& row : app.workflow.translate_rows) {
    const auto found = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.id == row.path; });
    if (found == items.end()) continue;
    row.result = found->text;
    row.ok = found->ok;
    row.error = found->error;
    row.review = found->review;
  }
  // The counts come from the returned items, not from the table: ten items with eight `ok` give 8
  // succeeded and 2 failed.
  const auto succeeded = static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.ok; }));
  const std::string ok = std::to_string(succeeded);
  const std::string failed = std::to_string(items.size() - succeeded);
  app.workflow.progress = 1.0f;
  show_translation_status(app, i18n::tf("翻译完成：成功 {}，失败 {}", {ok, failed}));
  wf_log(app, user_text::fill("翻译完成：成功 {}/{}，失败 {}", {ok, std::to_string(items.size()), failed}));
  for (const auto& item : items) {
    if (item.review && !is_blank_text(*item.review)) wf_log(app, user_text::fill("AI审查[{}]：{}", {file_name_of(item.id), *item.review}));
  }
  app.workflow.histories_loaded = false;
}

constexpr std::array<std::string_view, 8> kListFields{"filename",       "keywords",    "description", "fx_name",
                                                      "filename_tr",    "keywords_tr", "description_tr",
                                                      "fx_name_tr"};

// The written values into the loaded list rows, so the list shows them before it reloads.
void patch_list_rows(QuillmarApp& app, const std::vector<TranslationWritePatch>& patches) {
  for (db::AssetRowDto& row : app.list.rows) {
    const auto patch = std::find_if(patches.begin(), patches.end(), [&](const auto& p) { return p.path == row.path; });
    if (patch == patches.end()) continue;
    for (const auto& [key, value] : patch->fields) {
      // A key outside `kListFields` may be part of the write but is not copied into the loaded
      // row.
      if (std::find(kListFields.begin(), kListFields.end(), key) != kListFields.end()) {
        asset_list::patch_row_metadata_field(row, key, value);
      }
    }
  }
}

}  // namespace

std::string translate_source_text(const db::AssetRowDto& row, std::string_view field) {
  if (field == "filename") return asset_list::buffer_for_field_edit("filename", row.filename);
  if (field == "fx_name") return row.fx_name.value_or("");
  if (field == "keywords") return row.keywords.value_or("");
  return row.description.value_or("");
}

bool translation_job_running(const QuillmarApp& app) {
  return app.translation.result_rx.has_value() || app.translation.write_rx.has_value() ||
         app.jobs.translation_rows_rx.has_value();
}

void translate_selected(QuillmarApp& app, bool auto_write) {
  if (translation_job_running(app)) return;
  // The other scope has its rows at hand and goes on within this call. The directory scope returns
  // after starting a read, and `poll_translation_scope_rows` resumes the run in a later frame,
  // which is why `auto_write` has to be stored.
  if (app.workflow.scope != workflow::kScopeDirectory) {
    continue_translate_with_rows(app, workflow_selected_rows(app), auto_write);
    return;
  }
  auto scope = workflow_directory_scope(app.list.scope);
  // Passing no rows lets the continuation report the empty scope, so that message is made in one
  // place.
  if (!scope) {
    continue_translate_with_rows(app, {}, auto_write);
    return;
  }
  if (!app.backend) {
    show_translation_status(app, i18n::translate("无后端"));
    return;
  }
  app.translation.pending_auto_write = auto_write;
  app.jobs.translation_rows_rx =
      app.backend->query().spawn_list_all_assets_query_meta(std::move(*scope), backend::MetadataFields::include);
  sync_flags(app);
  show_translation_status(app, i18n::translate("正在读取待翻译素材…"));
  wf_log(app, "翻译：正在后台读取 directory 作用域素材…");
}

void continue_translate_with_rows(QuillmarApp& app, const std::vector<db::AssetRowDto>& rows, bool auto_write) {
  // The field is read at this point, so after a directory read it is the one chosen when the rows
  // arrived, not when the run was requested.
  const std::string field = workflow::translation_field(app.workflow);
  if (rows.empty()) {
    show_translation_status(app, i18n::translate("当前作用域无待翻译素材"));
    wf_log(app, "翻译：当前作用域无素材");
    return;
  }
  BatchItems items = batch_items(rows, field);
  // Differs from the check above: the scope does have assets, but none has text in this field, and
  // the message names the field.
  if (items.rows.empty()) {
    show_translation_status(app, i18n::tf("作用域内素材的 {} 字段都为空", {field}));
    wf_log(app, user_text::fill("翻译：{} 字段全空，无可翻译文本", {field}));
    return;
  }
  // The save has to come before the batch, which uses the settled pair. It also comes before the
  // readiness check, so the pair stays saved even when the engine turns out not to be ready.
  if (!save_batch_language_pair(app)) return;
  if (!app.backend) return;
  const backend::TranslateReadiness readiness = app.backend->translation().ai_translate_ready();
  if (!readiness.ready) {
    const std::string separator = i18n::translate("、");
    std::string missing;
    for (const std::string& part : readiness.missing) {
      missing += (missing.empty() ? "" : separator) + i18n::translate(part);
    }
    show_translation_status(app, i18n::tf("AI 翻译未就绪，缺少：{}", {missing}));
    return;
  }
  start_batch(app, std::move(items), field, auto_write);
  sync_flags(app);
}

void toggle_translate_pause(QuillmarApp& app) {
  if (!app.backend) return;
  auto& state = app.workflow;
  const std::optional<bool> paused = app.backend->translation().set_translation_paused(!state.translate_paused);
  // No value means there was no running job to pause. The flag returns to false so that the next
  // press asks for a pause rather than a resume.
  if (!paused) {
    show_translation_status(app, i18n::translate("当前没有正在运行的翻译任务"));
    state.translate_paused = false;
    return;
  }
  state.translate_paused = *paused;
  show_translation_status(app, i18n::translate(*paused ? "翻译已暂停（当前条完成后停止）" : "翻译已继续"));
  wf_log(app, *paused ? "翻译已暂停" : "翻译已继续");
}

void load_translate_history(QuillmarApp& app, std::string_view id) {
  if (!app.backend) return;
  const std::vector<TranslateResultItem> items = app.backend->translation().load_translation_history(id);
  // An empty history leaves the present table untouched; it is cleared only once there is
  // something to replace it.
  if (items.empty()) {
    show_translation_status(app, i18n::translate("该历史无可回放内容"));
    return;
  }
  auto& rows = app.workflow.translate_rows;
  rows.clear();
  // The item's id becomes the path and `ok` is carried over, so replayed rows can be written to
  // the library like those of a fresh batch. The review text is left empty.
  for (const auto& item : items) rows.push_back(TranslateRow{item.id, item.source_text, item.text, item.error, {}, item.ok});
  app.workflow.progress = 1.0f;
  const std::string n = std::to_string(items.size());
  show_translation_status(app, i18n::tf("已载入历史：{} 条", {n}));
  wf_log(app, user_text::fill("载入翻译历史：{} 条", {n}));
}

void ensure_translate_histories(QuillmarApp& app) {
  auto& state = app.workflow;
  if (state.histories_loaded) return;
  // Set before the backend is looked at, so a call without one is not repeated until the flag is
  // cleared again.
  state.histories_loaded = true;
  if (!app.backend) return;
  state.histories.clear();
  for (auto& entry : app.backend->translation().list_translation_histories()) {
    state.histories.push_back(workflow::HistoryEntry{std::move(entry.id), std::move(entry.label)});
  }
}

void open_selected_filename_translation(QuillmarApp& app) {
  if (selected_batch_paths(app).empty()) {
    app.status_message = i18n::translate("请先选择要翻译文件名的素材");
    return;
  }
  if (!require_ai_model(app, AiModelKind::Translation)) return;
  open_workflow_translation(app);
  // Scope and field are set after the window has been opened, so they hold over whatever opening
  // it put there. The selection is refreshed last, with both already in place.
  app.workflow.scope = std::string(workflow::kScopeSelected);
  app.workflow.field = "filename";
  workflow_refresh_selection(app);
}

void write_translation_preview(QuillmarApp& app) {
  auto& job = app.translation;
  // A running batch is still changing the table the patches are read from, and a second write
  // would replace the `pending_writes` the first one needs when it answers.
  if (job.write_rx || job.result_rx) return;
  const std::string field = workflow::translation_field(app.workflow);
  // Used only for the log line; the columns actually written come from `translation_write_fields`
  // for each row.
  const std::string column(workflow_actions::translation_companion_field(field).value_or("description_tr"));
  std::vector<TranslationWritePatch> patches;
  for (const TranslateRow& row : app.workflow.translate_rows) {
    if (!row.ok || is_blank_text(row.result)) continue;
    // No value means the row has nothing to write in the current mode, and it is passed over
    // without counting as a failure.
    auto fields = workflow_actions::translation_write_fields(row.path, row.source, row.result, field,
                                                             app.workflow.write_mode);
    if (fields) patches.push_back({row.path, std::move(*fields)});
  }
  if (patches.empty()) {
    show_translation_status(app, i18n::translate("没有可写入的译文"));
    wf_log(app, "翻译写入：无可写入的译文");
    return;
  }
  if (!app.backend) {
    show_translation_status(app, i18n::translate("写入失败：数据库后端未就绪"));
    wf_log(app, i18n::translate("写入失败：数据库后端未就绪"));
    return;
  }
  std::vector<db::WorkflowApplyItemDto> items;
  items.reserve(patches.size());
  for (const auto& patch : patches) {
    // The fields are copied rather than moved because the patches are needed again, to update the
    // loaded list once the write has succeeded.
    items.push_back({patch.path, std::nullopt, std::nullopt, {patch.fields.begin(), patch.fields.end()}});
  }
  const std::string n = std::to_string(items.size());
  job.write_rx = app.backend->import().spawn_workflow_apply_changes(std::move(items));
  job.pending_writes = std::move(patches);
  sync_flags(app);
  show_translation_status(app, i18n::translate("数据库操作进行中，请稍候…"));
  // The comparison treats the file-name modes as one unbroken run of values from
  // `kWriteOverwriteFilename` to `kWriteSuffixFilename`; a mode added between them would be logged
  // as a file-name write too.
  const bool into_name = field == "filename" && app.workflow.write_mode >= workflow_actions::kWriteOverwriteFilename &&
                         app.workflow.write_mode <= workflow_actions::kWriteSuffixFilename;
  wf_log(app, into_name ? i18n::tf("翻译写入：正在提交 {} 条元数据（合成 filename，原文件名备份到 filename_tr）", {n})
                        : i18n::tf("翻译写入：正在提交 {} 条元数据（{}）", {n, column}));
}

void poll_translation_scope_rows(QuillmarApp& app) {
  auto& rx = app.jobs.translation_rows_rx;
  if (!rx) return;
  auto got = rx->try_recv();
  // Only an empty channel means the job is still working. Any other error falls through, drops the
  // receiver and becomes an error result below, so a job that died does not block new ones by
  // seeming to run. The result and write polls follow the same pattern.
  if (!got && got.error() == RecvError::Empty) return;
  rx.reset();
  sync_flags(app);
  Result<std::vector<db::AssetRowDto>> rows =
      got ? std::move(*got) : Result<std::vector<db::AssetRowDto>>(err(i18n::translate("读取待翻译素材后台任务意外结束")));
  if (!rows) {
    const std::string text = i18n::tf("读取处理范围失败：{}", {i18n::translate_filled(rows.error())});
    show_translation_status(app, text);
    wf_log(app, text);
    return;
  }
  continue_translate_with_rows(app, *rows, app.translation.pending_auto_write);
}

void poll_translation_progress(QuillmarApp& app) {
  auto& job = app.translation;
  if (!job.progress_rx) return;
  // Takes every update waiting in this frame. The loop also ends on a closed channel without
  // reporting it, since success or failure is told by the result receiver.
  while (auto update = job.progress_rx->try_recv()) {
    for (const auto& item : update->items) {
      TranslateRow* row = row_of(app, item.id);
      if (!row) continue;
      apply_item(*row, item.text, item.error, item.review, item.ok);
      // Only items found in the table are counted, so `done` measures rows filled in, not updates
      // received.
      job.done += 1;
    }
    if (update->total) job.total = *update->total;
  }
  // With a total of zero the division is skipped and the bar keeps its value. Three of 12 done
  // gives 0.25, while 12 of 12 gives 0.99 through the cap.
  if (job.total != 0) {
    app.workflow.progress =
        std::min(kRunningProgressCap, static_cast<float>(job.done) / static_cast<float>(job.total));
  }
}

void poll_translation_result(QuillmarApp& app) {
  auto& job = app.translation;
  if (!job.result_rx) return;
  auto got = job.result_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  // Whatever the progress channel still holds belongs to this batch and is shown first.
  poll_translation_progress(app);
  // Both receivers must be gone before the automatic write at the end, because
  // `write_translation_preview` returns at once while `result_rx` is held.
  job.result_rx.reset();
  job.progress_rx.reset();
  sync_flags(app);
  Result<std::vector<TranslateResultItem>> result =
      got ? std::move(*got) : Result<std::vector<TranslateResultItem>>(err(i18n::translate("翻译后台任务意外结束")));
  if (!result) {
    // The bar returns to zero, but rows that progress had already completed keep their
    // translations and can still be written.
    app.workflow.progress = 0.0f;
    const std::string text = i18n::tf("翻译失败：{}", {i18n::translate_filled(result.error())});
    show_translation_status(app, text);
    wf_log(app, text);
    job.auto_write = false;
    return;
  }
  apply_batch_items(app, *result);
  // Runs after the items are applied, since the write takes its text from the table and not from
  // the result.
  if (job.auto_write) write_translation_preview(app);
}

void poll_translation_write(QuillmarApp& app) {
  auto& job = app.translation;
  if (!job.write_rx) return;
  auto got = job.write_rx->try_recv();
  if (!got && got.error() == RecvError::Empty) return;
  job.write_rx.reset();
  sync_flags(app);
  // Taken out before the result is examined, so a failed write leaves no patches behind for a
  // later one.
  const std::vector<TranslationWritePatch> patches = std::exchange(job.pending_writes, {});
  Result<db::WorkflowApplyResultDto> result =
      got ? std::move(*got) : Result<db::WorkflowApplyResultDto>(err(i18n::translate("翻译写入后台任务意外结束")));
  if (!result) {
    show_translation_status(app, i18n::tf("写入失败：{}", {i18n::translate_filled(result.error())}));
    wf_log(app, i18n::tf("翻译写入失败：{}", {i18n::translate_filled(result.error())}));
    return;
  }
  // The loaded list changes only after the library has reported success; a failed write returns
  // above and leaves the list as it was.
  patch_list_rows(app, patches);
  app.workflow.progress = 1.0f;
  show_translation_status(app, i18n::tf("已写入 {} 条翻译", {std::to_string(result->updated)}));
  wf_log(app, user_text::fill("翻译写入完成：提交 {} 条，数据库实际修改 {} 条",
                       {std::to_string(result->total), std::to_string(result->updated)}));
}

void load_translation_language_pair(QuillmarApp& app) {
  Result<translate_commands::AiTranslationSettings> settings =
      app.backend ? translate_commands::get_ai_translation_settings(app.backend->app())
                  : Result<translate_commands::AiTranslationSettings>(err(i18n::translate("无后端")));
  if (!settings) {
    const std::string text = i18n::tf("读取翻译语言失败：{}", {i18n::translate_filled(settings.error())});
    show_translation_status(app, text);
    wf_log(app, text);
    return;
  }
  // The stored settings go through the same settling as a user's choice, so the labels below are
  // read back from the state. When reading fails, the pair in the state is left alone.
  apply_language_pair(app, settings->source_language, settings->target_language);
  show_translation_status(app, i18n::tf("翻译语言：{}→{}",
                                        {i18n::translate_word(workflow_actions::translation_language_label(app.workflow.source_lang)),
                                         i18n::translate_word(workflow_actions::translation_language_label(app.workflow.target_lang))}));
}

void save_translation_language_pair(QuillmarApp& app, const std::string& source, const std::string& target,
                                    const std::string& side_title, const std::string& chosen) {
  // The candidate pair comes from the arguments and reaches the state only once the backend has
  // accepted it, so a refused save keeps the earlier pair in the window.
  Result<backend::TranslationLanguages> saved =
      app.backend ? app.backend->translation().set_translation_languages(source, target)
                  : Result<backend::TranslationLanguages>(err(i18n::translate("无后端")));
  if (!saved) {
    const std::string text = i18n::tf("保存翻译语言失败：{}", {i18n::translate_filled(saved.error())});
    show_translation_status(app, text);
    wf_log(app, text);
    return;
  }
  apply_language_pair(app, saved->source, saved->target);
  // Names only the side that was changed, using the chosen code rather than the settled pair.
  const std::string text = i18n::tf("{}：{}", {i18n::translate(side_title),
                                               i18n::translate_word(workflow_actions::translation_language_label(chosen))});
  show_translation_status(app, text);
  wf_log(app, text);
}

void install_translation_hooks(QuillmarApp& app) {
  auto& hooks = app.workflow_jobs.translation;
  hooks.translate_selected = translate_selected;
  hooks.toggle_translate_pause = toggle_translate_pause;
  hooks.write_translation_preview = write_translation_preview;
  // The lambda takes the string the hook is called with and passes it on as the view the loader
  // expects. Like the other hooks it captures nothing and is given the app on each call.
  hooks.load_translate_history = [](QuillmarApp& a, const std::string& id) { load_translate_history(a, id); };
  hooks.ensure_translate_histories = ensure_translate_histories;
  hooks.load_language_pair = load_translation_language_pair;
  hooks.save_language_pair = save_translation_language_pair;
  hooks.translation_write_fields = workflow_actions::translation_write_fields;
}

}  // namespace quillmar::app
