/*
 * Keeps the state behind the AI voice and AI translation settings pages, turns it into the data
 * the pages are drawn from, and carries out the commands they send back. Each frame's step takes a
 * pending folder answer and, with the settings window open, makes the visible page's first-visit
 * reads; the page data is then built from cached status blocks in `app.ai_settings`. Deleting,
 * clearing and moving share one receiver and one key, which the maintenance poll takes when the
 * task ends to choose what to read again and where to report. Downloads and maintenance block each
 * other through `ai_settings_blocked`, so the status reads must come before a decision that relies
 * on the cached blocks.
 */
#include "gui/app/ai_settings_pages.h"

#include <cstdlib>
#include <utility>

#include "core/ai_voice/model_status.h"
#include "core/model_packs/manifest.h"
#include "core/model_packs/model_download.h"
#include "core/translate/translation_settings.h"
#include "gui/app/model_downloads.h"
#include "gui/app/session_flush.h"
#include "gui/app/translation_driver.h"
#include "gui/app/workflow_window.h"
#include "core/base/utf8.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

namespace as = ai_settings;
namespace ca = dialogs::confirmation_action;
using as::MessageTarget;
using sw_tab = settings_window::SettingsTab;

// Turns an engine's reported state into what a card shows. A missing path and an empty one both
// become "-", so readers of `model_path` must expect that dash as well as a real path.
as::EngineStatusBlock block_from(const std::optional<std::string>& path, bool installed, bool ready, bool running,
                                 std::string_view message) {
  as::EngineStatusBlock block;
  block.model_path = path && !path->empty() ? *path : "-";
  block.installed = installed;
  block.ready = ready;
  block.status_line = as::engine_status_line(running, ready, installed, message);
  return block;
}

// The block a refresh writes for a voice engine. Any id not named here falls through to the
// qwen3tts block, so "sensevoice" and "translate" have to be handled before this is called, or
// their status would land on the wrong engine.
as::EngineStatusBlock& voice_block(AiSettingsArea& ai, std::string_view id) {
  if (id == "voxcpm") return ai.voxcpm_status;
  if (id == "voxcpm_mps") return ai.voxcpm_mps_status;
  if (id == "indextts2") return ai.indextts2_status;
  return ai.qwen3tts_status;
}

// Read-only twin for building the page. It must map ids exactly as the writable overload does, or
// a card would show a block that the refresh of its engine does not fill.
const as::EngineStatusBlock& voice_block(const AiSettingsArea& ai, std::string_view id) {
  if (id == "voxcpm") return ai.voxcpm_status;
  if (id == "voxcpm_mps") return ai.voxcpm_mps_status;
  if (id == "indextts2") return ai.indextts2_status;
  return ai.qwen3tts_status;
}

// The engine's folder under AIEngine, as the card's "AI 服务" row shows it.
std::string engine_folder_text(std::string_view folder) {
  // When the root folder cannot be determined the row shows "-" instead of an error. Whether the
  // engine's own folder exists is not checked here.
  Result<std::filesystem::path> root = model_download::ai_engine_dir();
  return root ? (*root / std::string(folder)).string() : std::string("-");
}

// While this is false, `refresh_voice_status` returns for "voxcpm_mps" before it asks the backend,
// so the refreshes here leave that block as it was.
bool apple_silicon() { return false; }  // this platform's processors are never Apple silicon

// Whether the speech recognition model should be fetched unasked: nothing else is under way, the
// model is not ready, and the installed voxcpm sits at a path Quillmar manages. Readiness is read
// afresh, but the voxcpm part comes from the cached block, so refresh "voxcpm" before asking.
bool automatic_sensevoice_due(const QuillmarApp& app) {
  const AiSettingsArea& ai = app.ai_settings;
  return !ai_settings_blocked(app) && !model_download::sensevoice_model_ready() && ai.voxcpm_status.installed &&
         as::is_managed_voxcpm_path(ai.voxcpm_status.model_path);
}

// Builds one card from its cached status and the program's single download. Downloads, manual
// installs and bar fractions are kept by feature, not by card id, so the id is mapped first and
// serves as its own feature when it has no mapping.
as::ModelCardView card_view(const QuillmarApp& app, std::string_view id, std::string_view name,
                            const as::EngineStatusBlock& status) {
  const AiSettingsArea& ai = app.ai_settings;
  as::ModelCardView card;
  card.id = std::string(id);
  card.feature = as::model_download_feature_for_target(id).value_or(std::string(id));
  card.display_name = std::string(name);
  card.status_line = status.status_line;
  card.rows = {{"AI 服务", engine_folder_text(id)}, {"模型位置", status.model_path}};
  card.manual = manual_card_for(app, card.feature);
  // True only for the card whose feature is being downloaded. With no feature recorded the
  // comparison is false, and a browser plan still waiting in `model_plan_rx` does not count as a
  // download here.
  const bool downloading_here = ai.model_download_rx && ai.model_download_feature == card.feature;
  as::CardState state;
  state.downloading_here = downloading_here;
  // The backend is asked about a pause only for the card that is downloading, so the other cards
  // cannot show as paused.
  state.paused = downloading_here && app.backend && app.backend->model_packs().model_download_is_paused(card.feature);
  state.ready = status.ready;
  state.installed = status.installed;
  // Applies to the whole page: a download for one engine also marks the cards of the others as
  // blocked.
  state.blocked = ai_settings_blocked(app);
  card.buttons = as::model_card_buttons(state);
  card.progress = model_download_progress_view(app, card.feature);
  // The eased fraction is copied only if the bar step has stored one for this feature; otherwise
  // the card keeps its initial value.
  if (const auto f = ai.bar_fractions.find(card.feature); f != ai.bar_fractions.end()) card.shown_fraction = f->second;
  return card;
}

// Only builds the question. The model id travels inside the action, so the answer, which comes in
// a later frame, still knows which engine was meant.
dialogs::ConfirmationDialog delete_voice_model_confirmation(std::string_view id) {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("删除 AI 语音模型");
  dialog.message = i18n::tf("确定删除本机的 {} 服务和模型吗？外部关联的原始模型目录不会被删除。",
                            {as::voice_engine_delete_name(id)});
  dialog.confirm_label = i18n::translate("删除模型");
  dialog.action = ca::DeleteAiVoiceModel{std::string(id)};
  dialog.destructive = true;
  return dialog;
}

dialogs::ConfirmationDialog delete_translation_model_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("删除 AI 翻译模型");
  dialog.message = i18n::translate("确定删除本机的 Quillmar Translate 服务和模型吗？外部关联的原始模型目录不会被删除。");
  dialog.confirm_label = i18n::translate("删除模型");
  dialog.action = ca::DeleteTranslationModel{};
  dialog.destructive = true;
  return dialog;
}

dialogs::ConfirmationDialog clear_ai_data_confirmation() {
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("清除本机 AI 数据");
  dialog.message = i18n::translate(
      "此操作会停止正在运行的 AI 任务，并删除 Quillmar 管理的全部本机 AI 服务、模型和服务设置。数据库中的素材不会被删除，外部关联的原始模型目录也不会被删除。");
  dialog.confirm_label = i18n::translate("清除 AI 数据");
  dialog.action = ca::ClearAiData{};
  dialog.destructive = true;
  return dialog;
}

// Clears the loaded and requested flags of both the page and the workflow window, because both
// keep a copy of the language pair. With the page showing, its next step reads the stored settings
// again and replaces edits that were not applied; if that read fails, its error replaces the
// message set here.
void refresh_translation_page(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  ai.translate_settings_loaded = false;
  ai.translate_settings_requested = false;
  app.workflow.language_pair_loaded = false;
  app.workflow.language_pair_requested = false;
  refresh_translate_status(app);
  ai.translate_page_status = i18n::translate("已刷新状态");
}

// Refreshing voxcpm also covers its "voxcpm_mps" add-on, since the two belong to one family and
// the add-on check needs current blocks.
void refresh_voice_card(QuillmarApp& app, std::string_view id) {
  if (id == "sensevoice") {
    refresh_sensevoice_status(app);
  } else {
    refresh_voice_status(app, id);
    if (id == "voxcpm") {
      refresh_voice_status(app, "voxcpm_mps");
      maybe_start_voxcpm_mps_addon_download(app);
    }
  }
  // Tested after the add-on check, so a download begun there counts too: while one runs, the
  // message line is left to it instead of being replaced by the refresh message.
  if (!app.ai_settings.model_download_rx) app.ai_settings.ai_voice_page_status = i18n::translate("已刷新状态");
}

// Pause and cancel address the running download by feature, while starts and the custom location
// take the card id. The two flags at the end of a start select manual mode and, within it, the
// browser: false/false downloads directly, true/true goes through the browser, true/false is a
// custom install.
void carry_out_card_button(QuillmarApp& app, const as::AiCommand& c) {
  const std::string feature = as::model_download_feature_for_target(c.card_id).value_or(c.card_id);
  const bool translation = feature == "translate";
  const as::Origin origin = translation ? as::Origin::translation : as::Origin::voice;
  switch (c.action) {
    case as::CardAction::pause_resume: toggle_model_download_pause(app, feature); return;
    case as::CardAction::cancel: cancel_model_download(app, feature); return;
    case as::CardAction::download: start_model_download_with_origin(app, c.card_id, origin, false, false); return;
    case as::CardAction::browser_download: start_model_download_with_origin(app, c.card_id, origin, true, true); return;
    case as::CardAction::custom_install: start_model_download_with_origin(app, c.card_id, origin, true, false); return;
    case as::CardAction::custom_location: request_custom_model_location(app, c.card_id); return;
    case as::CardAction::refresh:
      if (translation) {
        refresh_translation_page(app);
      } else {
        refresh_voice_card(app, c.card_id);
      }
      return;
    case as::CardAction::delete_model:
      // Nothing is deleted yet: the button only puts up the question, and the deletion starts from
      // its confirmed action.
      app.modals.confirmation =
          translation ? delete_translation_model_confirmation() : delete_voice_model_confirmation(c.card_id);
      return;
  }
}

// Stores the chosen profile and makes the voxcpm worker pick it up. Choosing the current value
// again returns early, so a running worker is not stopped for nothing.
void set_cpu_performance(QuillmarApp& app, const std::string& value) {
  // A reference into the application settings: assigning to it below changes the setting itself,
  // which is then marked dirty so that it gets saved.
  std::string& stored = app.settings.settings.ai_voice_cpu_performance;
  if (value == stored) return;
  stored = value;
  mark_ui_key_dirty(app, sidebar_tree::APP_SETTINGS_KEY);
  // The worker reads the profile when it starts: the running one stops and the next
  // generation starts one with the new profile.
  if (app.backend) (void)app.backend->ai_voice().spawn_ai_voice_model_action("voxcpm", false);
  // The remembered status describes the worker from before the stop request, so it is dropped
  // rather than shown on.
  app.ai_voice.model_statuses.erase("voxcpm");
  app.ai_settings.ai_voice_page_status = i18n::translate("CPU 性能档位已更新，下次生成时生效。");
}

// The outcome goes to the message line of the page the command came from; `line` refers to that
// page's field, so each exit reports in the right place.
void open_engine_directory(QuillmarApp& app, bool translation) {
  std::optional<std::string>& line =
      translation ? app.ai_settings.translate_page_status : app.ai_settings.ai_voice_page_status;
  if (!app.backend) {
    line = i18n::translate("无后端");
    return;
  }
  const Result<void> opened = translation ? app.backend->translation().translation_open_engine_directory()
                                          : app.backend->ai_voice().ai_voice_open_directory("engine");
  line = opened ? i18n::translate("已打开 AI 服务目录。")
                : i18n::tf("打开目录失败：{}", {i18n::translate_filled(opened.error())});
}

// Saves the language pair and batch size as one step. An invalid size, a missing backend or a
// failed save each leave through a message, with the typed fields and the workflow window's pair
// untouched.
void apply_translation_settings(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  const std::optional<std::uint32_t> size = as::parse_batch_size(ai.translate_batch_text);
  if (!size) {
    ai.translate_page_status = i18n::translate(as::BATCH_SIZE_INVALID);
    return;
  }
  if (!app.backend) {
    ai.translate_page_status = i18n::translate("无后端");
    return;
  }
  const auto saved = app.backend->translation().set_translation_settings(
      as::lang_display_to_code(ai.translate_source_display), as::lang_display_to_code(ai.translate_target_display),
      *size);
  if (!saved) {
    ai.translate_page_status = i18n::tf("保存失败：{}", {i18n::translate_filled(saved.error())});
    return;
  }
  // From here on the values are those the backend returned, not those typed. The workflow window
  // gets the same pair, and both sets of flags are raised so that neither side reads the settings
  // again over what was just saved.
  app.workflow.source_lang = saved->source;
  app.workflow.target_lang = saved->target;
  app.workflow.language_pair_loaded = true;
  app.workflow.language_pair_requested = true;
  ai.translate_settings_loaded = true;
  ai.translate_settings_requested = true;
  std::tie(ai.translate_source_display, ai.translate_target_display) =
      as::normalize_translation_display_pair(saved->source, saved->target);
  ai.translate_batch_text = std::to_string(saved->batch_size);
  refresh_translate_status(app);
  ai.translate_page_status = i18n::translate("翻译设置已保存。");
}

// A workflow window that is closed, or open in another mode, is switched to translation. The
// histories are ensured in either case, also when the window was already showing them.
void open_translation_results(QuillmarApp& app) {
  // The window is an in-app one: already open in translation mode it stays as it is.
  if (!(app.workflow.open && app.workflow.translation_mode)) open_workflow_translation(app);
  ensure_translate_histories(app);
}

// One maintenance task at a time, and only with a backend.
bool maintenance_may_start(const QuillmarApp& app) { return !app.ai_settings.ai_maintenance_rx && app.backend; }

// Reads again only what the finished task can have changed. A change to voxcpm or to its add-on
// refreshes both blocks, "clap" updates the similarity snapshot instead of a settings block, and a
// key that matches no branch refreshes nothing.
void refresh_after_maintenance(QuillmarApp& app, std::string_view key) {
  const std::string_view model = as::split_maintenance_key(key).first;
  if (model == "all") {
    refresh_translate_status(app);
    refresh_voice_status(app, "voxcpm");
    refresh_voice_status(app, "voxcpm_mps");
    refresh_sensevoice_status(app);
    refresh_voice_status(app, "indextts2");
  } else if (model == "voxcpm" || model == "voxcpm_mps") {
    refresh_voice_status(app, "voxcpm");
    refresh_voice_status(app, "voxcpm_mps");
  } else if (model == "indextts2") {
    refresh_voice_status(app, "indextts2");
  } else if (model == "translate") {
    refresh_translate_status(app);
  } else if (model == "sensevoice") {
    refresh_sensevoice_status(app);
  } else if (model == "clap" && app.backend) {
    app.similarity.snapshot.clap = app.backend->model_packs().clap_status();
  }
}

// Screenshot runs (builds with the test hooks): QUILLMAR_TEST_AI_DOWNLOAD names a feature
// to download once the window is up, or "manual:" and a feature for a custom install.
void start_test_download(QuillmarApp& app) {
#ifdef QUILLMAR_TEST_HOOKS
  // The exchange raises the flag and tests its old value in one step, so the environment is looked
  // at once per run even though the page step calls this every frame.
  if (std::exchange(app.ai_settings.test_download_started, true)) return;
  const char* value = std::getenv("QUILLMAR_TEST_AI_DOWNLOAD");
  if (value == nullptr || *value == 0) return;
  std::string_view feature(value);
  const bool manual = feature.starts_with("manual:");
  // Drops the seven characters of "manual:", so "manual:sensevoice" leaves "sensevoice" with
  // `manual` true, while plain "sensevoice" is a direct download.
  if (manual) feature.remove_prefix(7);
  start_model_download_with_origin(app, feature, as::origin_for_feature(feature), manual, false);
#else
  (void)app;
#endif
}

}  // namespace

// Reads one engine's status into its block. Engines that cannot run here are skipped, and
// "sensevoice" is sent to its own reader because `voice_block` has no entry for it. Without a
// backend the last known block stays.
void refresh_voice_status(QuillmarApp& app, std::string_view model_id) {
  if (model_id == "qwen3tts") return;
  if (model_id == "indextts2" && !ai_voice_commands::ai_voice_supports_indextts2()) return;
  if (model_id == "voxcpm_mps" && !apple_silicon()) return;
  if (model_id == "sensevoice") {
    refresh_sensevoice_status(app);
    return;
  }
  if (!app.backend) return;
  const backend::AiVoiceModelStatusSummary s = app.backend->ai_voice().ai_voice_model_status(model_id);
  voice_block(app.ai_settings, model_id) = block_from(s.path, s.installed, s.ready, s.running, s.message);
}

// Needs no backend: the folder and both flags come straight from the model download code. The path
// is made valid UTF-8 first, since a folder name may hold bytes the interface text cannot.
void refresh_sensevoice_status(QuillmarApp& app) {
  as::EngineStatusBlock& block = app.ai_settings.sensevoice_status;
  const std::optional<std::filesystem::path> dir = model_download::sensevoice_model_dir();
  block.model_path = dir ? utf8::to_valid(dir->string()) : "-";
  block.installed = model_download::sensevoice_model_installed();
  block.ready = model_download::sensevoice_model_ready();
  block.status_line = as::sensevoice_status_line(block.ready);
}

void refresh_translate_status(QuillmarApp& app) {
  if (!app.backend) return;
  const backend::TranslationEngineSummary s = app.backend->translation().translation_engine_status();
  app.ai_settings.translate_status = block_from(s.path, s.installed, s.ready, s.running, s.message);
}

// The shared gate for buttons, clearing and the automatic download. Maintenance counts as long as
// its receiver exists, so the poll has to drop the receiver before the pages unblock.
bool ai_settings_blocked(const QuillmarApp& app) {
  return model_download_busy(app) || app.ai_settings.ai_maintenance_rx.has_value();
}

// Runs once until a successful maintenance task clears the flag. The order matters: the status
// reads fill the voxcpm block that `automatic_sensevoice_due` relies on, and the add-on check
// precedes that test so that a download it has begun is taken into account.
void ai_voice_page_first_visit(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  if (ai.ai_voice_page_refreshed || !ai_voice_commands::ai_voice_features_supported()) return;
  refresh_voice_status(app, "voxcpm");
  refresh_voice_status(app, "voxcpm_mps");
  refresh_voice_status(app, "indextts2");
  refresh_sensevoice_status(app);
  ai.ai_voice_page_refreshed = true;
  maybe_start_voxcpm_mps_addon_download(app);
  if (!automatic_sensevoice_due(app)) return;
  start_model_download_with_origin(app, "sensevoice", as::Origin::voice, false, false);
  // Written after the start, so this explanation replaces whatever the start put on the page's
  // message line.
  ai.ai_voice_page_status = i18n::translate("检测到共享 SenseVoiceSmall 缺失，正在自动下载语音识别依赖...");
}

// Loads the stored settings into the page's fields the first time the page is shown, and again
// once the flags are cleared.
void translation_page_first_visit(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  if (ai.translate_settings_loaded || ai.translate_settings_requested) return;
  // Raised before the read: after a failure `translate_settings_loaded` stays false, and without
  // this flag the read and its error message would be repeated every frame.
  ai.translate_settings_requested = true;
  Result<translate_commands::AiTranslationSettings> stored =
      app.backend ? translate_commands::get_ai_translation_settings(app.backend->app())
                  : Result<translate_commands::AiTranslationSettings>(err(i18n::translate("无后端")));
  if (stored) {
    std::tie(ai.translate_source_display, ai.translate_target_display) =
        as::normalize_translation_display_pair(stored->source_language, stored->target_language);
    ai.translate_batch_text = std::to_string(stored->batch_size);
    ai.translate_settings_loaded = true;
  } else {
    ai.translate_page_status = i18n::tf("读取翻译设置失败：{}", {i18n::translate_filled(stored.error())});
  }
  refresh_translate_status(app);
}

// The per-frame step of both pages. The folder question is polled before the check for an open
// settings window, so its answer is still taken after the user has closed that window.
void ai_settings_pages_step(QuillmarApp& app, FrameContext& frame) {
  AiSettingsArea& ai = app.ai_settings;
  if (ai.migrate_folder_question) {
    if (std::optional<platform::FolderChoice> answer = platform::poll_file_answer(*ai.migrate_folder_question)) {
      ai.migrate_folder_question.reset();
      // A cancelled or failed question moves nothing.
      if (*answer && answer->has_value()) start_ai_model_move(app, ai.migrate_model_id, ***answer);
    } else {
      // No answer yet: another frame is asked for in 80 ms, because otherwise an idle window might
      // not draw again and the answer would wait for the next input.
      frame.repaint.request_repaint_after(std::chrono::milliseconds(80));
    }
  }
  if (!app.toolbar.settings_window_open) return;
  const sw_tab tab = app.settings_window.window.tab;
  if (tab == sw_tab::AiVoice) ai_voice_page_first_visit(app);
  if (tab == sw_tab::AiTranslation) translation_page_first_visit(app);
  if (tab == sw_tab::AiVoice || tab == sw_tab::AiTranslation) {
    start_test_download(app);
    ease_model_download_bars(app, frame);
  }
}

// Assembles the voice page from cached state without changing the application, so it can be called
// while drawing.
as::AiVoicePageData ai_voice_page_data(const QuillmarApp& app) {
  const AiSettingsArea& ai = app.ai_settings;
  as::AiVoicePageData page;
  page.supported = ai_voice_commands::ai_voice_features_supported();
  page.clear_enabled = !ai_settings_blocked(app);
  page.cpu_performance = app.settings.settings.ai_voice_cpu_performance;
  page.status = ai.ai_voice_page_status;
  // The indextts2 card is requested only with a backend and on a system that supports it, in line
  // with `refresh_voice_status`, which would not fill its block otherwise.
  const bool indextts2 = app.backend && ai_voice_commands::ai_voice_supports_indextts2();
  for (const as::VoiceEngineEntry& e : as::voice_page_engines(indextts2)) {
    // "sensevoice" has to bypass `voice_block`, which would hand back the qwen3tts block for it.
    const as::EngineStatusBlock& status = e.id == "sensevoice" ? ai.sensevoice_status : voice_block(ai, e.id);
    page.cards.push_back(card_view(app, e.id, e.display_name, status));
  }
  return page;
}

as::AiTranslationPageData translation_page_data(const QuillmarApp& app) {
  const AiSettingsArea& ai = app.ai_settings;
  as::AiTranslationPageData page;
  page.source_display = ai.translate_source_display;
  page.target_display = ai.translate_target_display;
  page.batch_text = ai.translate_batch_text;
  page.status = ai.translate_page_status;
  page.card = card_view(app, "translate", "Quillmar Translate", ai.translate_status);
  page.card.id = "translate";
  return page;
}

// Carries out one command of either page. Language and batch size edits change only the page's
// fields; they are stored when the apply command comes.
void carry_out_ai_command(QuillmarApp& app, const as::AiCommand& c) {
  AiSettingsArea& ai = app.ai_settings;
  switch (c.kind) {
    case as::AiCommandKind::card_button: carry_out_card_button(app, c); return;
    case as::AiCommandKind::manual_reopen_link: reopen_manual_download_link(app); return;
    case as::AiCommandKind::manual_cancel: cancel_manual_install(app); return;
    case as::AiCommandKind::open_engine_directory: open_engine_directory(app, c.translation); return;
    case as::AiCommandKind::clear_ai_data:
      // Checked again here, because a download or maintenance task may have begun since the page
      // with the enabled button was drawn.
      if (!ai_settings_blocked(app)) app.modals.confirmation = clear_ai_data_confirmation();
      return;
    case as::AiCommandKind::set_cpu_performance: set_cpu_performance(app, c.value); return;
    case as::AiCommandKind::set_source_language:
      // Choosing one side also sets the other from `other_language`, so the page holds a matching
      // pair instead of keeping a stale second language.
      ai.translate_source_display = c.value;
      ai.translate_target_display = std::string(as::other_language(c.value));
      return;
    case as::AiCommandKind::set_target_language:
      ai.translate_target_display = c.value;
      ai.translate_source_display = std::string(as::other_language(c.value));
      return;
    case as::AiCommandKind::edit_batch_size: ai.translate_batch_text = c.value; return;
    case as::AiCommandKind::apply_translation_settings: apply_translation_settings(app); return;
    case as::AiCommandKind::open_translation_results: open_translation_results(app); return;
  }
}

// Called once the question is confirmed, so the gate is tested anew. The receiver and key must be
// set together: the poll waits on the first and uses the second to pick the refresh and the page
// for the message.
void delete_ai_voice_model_now(QuillmarApp& app, std::string_view model_id) {
  if (!maintenance_may_start(app)) return;
  app.ai_settings.ai_maintenance_rx = app.backend->ai_voice().spawn_ai_voice_delete_model(std::string(model_id));
  app.ai_settings.ai_maintenance_key = std::string(model_id);
  app.ai_settings.ai_voice_page_status = i18n::translate("正在删除 AI 语音模型…");
}

void delete_translation_model_now(QuillmarApp& app) {
  if (!maintenance_may_start(app)) return;
  app.ai_settings.ai_maintenance_rx = app.backend->translation().spawn_delete_translation_model();
  app.ai_settings.ai_maintenance_key = "translate";
  app.ai_settings.translate_page_status = i18n::translate("正在删除 AI 翻译模型…");
}

// The key "all" stands for the whole set, so the end of the task refreshes the translation engine
// as well as the voice engines.
void clear_ai_data_now(QuillmarApp& app) {
  if (!maintenance_may_start(app)) return;
  app.ai_settings.ai_maintenance_rx = app.backend->ai_voice().spawn_ai_voice_clear_local_data();
  app.ai_settings.ai_maintenance_key = "all";
  app.ai_settings.ai_voice_page_status = i18n::translate("正在清除本机 AI 数据…");
}

// Only asks for the target folder. The model id is kept because the answer arrives in a later
// frame. No maintenance receiver is held while the question is open, so `start_ai_model_move`
// tests the gate again.
void move_ai_model_folder_now(QuillmarApp& app, std::string_view model_id) {
  if (app.ai_settings.ai_maintenance_rx || !app.backend) return;
  app.ai_settings.migrate_model_id = std::string(model_id);
  app.ai_settings.migrate_folder_question = platform::post_folder_question(i18n::translate("选择模型存放位置"));
}

// Starts the move and records it as "migrate:" plus the id, which tells it apart from a deletion
// of the same model: moving "clap" gives "migrate:clap", and its message goes to the status
// message instead of a settings page.
void start_ai_model_move(QuillmarApp& app, std::string_view model_id, std::string target) {
  if (!maintenance_may_start(app)) return;
  AiSettingsArea& ai = app.ai_settings;
  ai.ai_maintenance_rx = app.backend->model_packs().spawn_migrate_ai_model(std::string(model_id), std::move(target));
  ai.ai_maintenance_key = "migrate:" + std::string(model_id);
  const MessageTarget where = model_id == "translate" ? MessageTarget::translation_page
                              : model_id == "clap"    ? MessageTarget::status_message
                                                      : MessageTarget::voice_page;
  show_ai_message(app, where, i18n::translate("正在迁移模型…"));
}

// Takes the result of the one maintenance task without waiting for it. An empty channel means it
// is still running; any other receive error means the task ended without a result and is reported
// as a failure.
void poll_ai_settings_maintenance(QuillmarApp& app) {
  AiSettingsArea& ai = app.ai_settings;
  if (!ai.ai_maintenance_rx) return;
  auto received = ai.ai_maintenance_rx->try_recv();
  if (!received && received.error() == RecvError::Empty) return;
  // Receiver and key are cleared before the refreshes, so that code run from here on no longer
  // finds the settings blocked. The key moves into a local string, which keeps the views passed on
  // below valid.
  ai.ai_maintenance_rx.reset();
  const std::string key = std::exchange(ai.ai_maintenance_key, std::nullopt).value_or(std::string());
  const Result<void> answer =
      received ? std::move(*received) : Result<void>(err(i18n::translate("AI 数据维护后台任务意外中断")));
  std::string message;
  if (answer) {
    // Only success makes the pages and the workflow window read again; after a failure the cached
    // state stays. The next visit to the voice page repeats its first-visit work, including the
    // test for the automatic download.
    ai.ai_voice_page_refreshed = false;
    ai.translate_settings_loaded = false;
    ai.translate_settings_requested = false;
    app.workflow.language_pair_loaded = false;
    app.workflow.language_pair_requested = false;
    refresh_after_maintenance(app, key);
    message = i18n::translate(as::maintenance_success_message(key));
  } else {
    message = i18n::tf("操作失败：{}", {i18n::translate_filled(answer.error())});
  }
  show_ai_message(app, as::target_for_maintenance_key(key), std::move(message));
}

}  // namespace quillmar::app
