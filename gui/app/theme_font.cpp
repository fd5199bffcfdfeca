/*
 * Turns the stored font choice into definitions for the window and tells the user when the
 * built-in fonts are used instead. Choosing stores the name and applies it at once; applying hands
 * the definitions to a callback and records the choice in `installing`; polling waits for one
 * outcome and clears that record. All of them share the notice kept in `app.polls.theme_font`, so
 * the next apply can withdraw an earlier complaint.
 */
#include "gui/app/theme_font.h"

#include <string>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/app/app_state.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/session_flush.h"
#include "gui/i18n/i18n.h"
#include "gui/style/fonts.h"

namespace quillmar::app {
namespace {

// Replaces the notice about the font shown earlier (a notice of another kind stays).
void show_theme_font_notice(QuillmarApp& app, std::optional<std::string> notice) {
  auto& area = app.polls.theme_font;
  // The shown notice is cleared only while it still equals the one kept here, so a message written
  // since by other code survives.
  if (area.notice && app.theme.theme_notice == area.notice) app.theme.theme_notice.reset();
  area.notice = std::move(notice);
  if (area.notice) {
    app.theme.theme_notice = area.notice;
    log::write_stderr("[Quillmar][fonts] " + *area.notice);
  }
}

}  // namespace

void choose_theme_font(QuillmarApp& app, std::string_view choice) {
  std::string name = sidebar_tree::normalize_theme_font_name(text::trim_unicode_white_space(choice));
  if (name.empty()) name = std::string(fonts::kBuiltinChoice);
  app.settings.settings.theme_font = std::move(name);
  mark_ui_key_dirty(app, sidebar_tree::APP_SETTINGS_KEY);
  if (!app.polls.system_fonts) request_system_fonts(app);
  apply_theme_font_setting(app);
}

void apply_theme_font_setting(QuillmarApp& app) {
  const std::string choice(text::trim_unicode_white_space(app.settings.settings.theme_font));
  const fonts::SystemFontCatalog* catalog = app.polls.system_fonts ? &*app.polls.system_fonts : nullptr;
  fonts::ThemeFontOutcome outcome = fonts::theme_font_definitions(fonts::cjk_font_definitions(), catalog, choice);
  // Without a catalogue, a missing family cannot be told from one not loaded yet, so no notice is
  // raised.
  const bool builtin = catalog == nullptr || choice == fonts::kBuiltinChoice;
  if (!builtin && outcome.registered_keys.empty()) {
    show_theme_font_notice(app, i18n::tf("未找到字体“{}”，已使用内置字体", {choice}));
  } else {
    show_theme_font_notice(app, std::nullopt);
  }
  auto& area = app.polls.theme_font;
  if (!area.install_definitions) return;
  area.installing = choice;
  area.install_definitions(std::move(outcome.definitions));
  // The window bakes before its next frame: an idle window must still draw one.
  if (app.backend && app.backend->core().repaint) app.backend->core().repaint->request_repaint();
}

void poll_theme_font_install(QuillmarApp& app) {
  auto& area = app.polls.theme_font;
  if (!area.installing || !area.take_outcome) return;
  const std::optional<fonts::FontInstallOutcome> outcome = area.take_outcome();
  if (!outcome) return;
  // The exchange empties `installing`, so an outcome is reported once and later polls return
  // early.
  const std::string choice = std::exchange(area.installing, std::nullopt).value_or(std::string());
  if (!outcome->installed) {
    show_theme_font_notice(app, i18n::tf("字体“{}”无法加载，已使用内置字体：{}", {choice, outcome->error}));
  }
}

}  // namespace quillmar::app
