#include "gui/app/ai_model_check.h"

#include "core/translate/translation_engine_status.h"
#include "gui/app/ai_voice_window.h"
#include "gui/app/app_state.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {

namespace {

// Whether the voice model of the window's engine may be used: an unreadable status lets
// the action go on.
bool voice_model_present(QuillmarApp& app) {
  const std::string model_id = app.ai_voice.model_id(ai_voice_platform().apple_silicon);
  const auto presence = app.backend->ai_voice().ai_voice_model_presence(model_id);
  return !presence || presence->installed || presence->ready;
}

}  // namespace

bool require_ai_model(QuillmarApp& app, AiModelKind kind) {
  if (!app.backend) return true;
  const bool translation = kind == AiModelKind::Translation;
  // Read on the GUI thread: the check runs only on a user's action.
  if (translation) {
    const auto status = translate_commands::get_ai_translation_engine_status(app.backend->app());
    if (!status || status->installed || status->ready) return true;
  } else if (voice_model_present(app)) {
    return true;
  }
  dialogs::ConfirmationDialog dialog;
  dialog.title = i18n::translate("需要下载模型");
  dialog.message = i18n::translate(translation ? "AI 翻译模型尚未安装，请前往设置下载模型。"
                                               : "AI 语音模型尚未安装，请前往设置下载模型。");
  dialog.confirm_label = i18n::translate("前往设置");
  dialog.action = dialogs::confirmation_action::OpenAiModelSettings{translation};
  app.modals.confirmation = std::move(dialog);
  return false;
}

void open_ai_model_settings(QuillmarApp& app, bool translation) {
  app.toolbar.settings_window_open = true;
  app.settings_window.window.tab =
      translation ? settings_window::SettingsTab::AiTranslation : settings_window::SettingsTab::AiVoice;
}

}  // namespace quillmar::app
