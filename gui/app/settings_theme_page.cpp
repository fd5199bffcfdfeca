#include "gui/app/settings_theme_page.h"

#include "gui/app/appearance_startup.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/session_flush.h"
#include "gui/app/theme_commands.h"
#include "gui/app/theme_editor_mode.h"
#include "gui/app/theme_font.h"
#include "gui/i18n/i18n.h"
#include "gui/models/app_settings.h"
#include "gui/style/fonts.h"
#include "gui/style/theme.h"
#include "gui/style/theme_session.h"

namespace quillmar::app {

namespace {

namespace sw = settings_window;

constexpr std::int64_t kThemeSecondsPerDay = 86'400;

void persist_theme_settings(QuillmarApp& app) { mark_ui_key_dirty(app, sidebar_tree::APP_SETTINGS_KEY); }

std::int64_t theme_seconds_of_day() {
  return ((local_seconds_now() % kThemeSecondsPerDay) + kThemeSecondsPerDay) % kThemeSecondsPerDay;
}

void apply_auto_theme(QuillmarApp& app, FrameContext& frame) {
  theme_commands(app, &frame.repaint).apply_auto_theme_now(theme_seconds_of_day(), false);
}

}  // namespace

sw::ThemePageData theme_page_data(const QuillmarApp& app) {
  sw::ThemePageData data;
  for (const auto& document : app.theme.custom_themes.themes) {
    if (document.name) data.custom_theme_names.push_back(*document.name);
  }
  static const std::vector<std::string> kNoFamilies;
  data.font_options = fonts::build_theme_font_options(
      app.polls.system_fonts ? app.polls.system_fonts->families : kNoFamilies, app.settings.settings.theme_font);
  data.notice = app.theme.theme_notice;
  return data;
}

void poll_theme_page_fonts(QuillmarApp& app) { request_system_fonts(app); }

void pick_theme_by_hand(QuillmarApp& app, FrameContext& frame, const std::string& name) {
  app.settings.settings.auto_theme_enabled = false;
  theme_commands(app, &frame.repaint).set_theme_preset(name);
  persist_theme_settings(app);
}

void set_auto_theme(QuillmarApp& app, FrameContext& frame, bool on) {
  app.settings.settings.auto_theme_enabled = on;
  persist_theme_settings(app);
  if (on) apply_auto_theme(app, frame);
}

bool set_theme_page_choice(QuillmarApp& app, FrameContext& frame, sw::SettingsChoice which, const std::string& value) {
  auto& s = app.settings.settings;
  switch (which) {
    case sw::SettingsChoice::AutoLightPreset: s.auto_theme_light_preset = value; break;
    case sw::SettingsChoice::AutoDarkPreset: s.auto_theme_dark_preset = value; break;
    case sw::SettingsChoice::ListLayout: s.list_layout = sidebar_tree::normalize_list_layout(value); break;
    case sw::SettingsChoice::GridColourMode:
      s.grid_waveform_color_mode = sidebar_tree::normalize_grid_waveform_color_mode(value);
      break;
    case sw::SettingsChoice::ThemeFont: choose_theme_font(app, value); return true;
    default: return false;
  }
  persist_theme_settings(app);
  if (which == sw::SettingsChoice::AutoLightPreset || which == sw::SettingsChoice::AutoDarkPreset) {
    apply_auto_theme(app, frame);
  }
  return true;
}

void set_text_size(QuillmarApp& app, FrameContext& frame, std::uint64_t step) {
  app.settings.settings.font_size = fonts::limited_font_size(step);
  ToolkitHooks hooks;
  hooks.applied_font_size_offset = app.settings_window.applied_font_size_offset;
  hooks.store_font_size_offset = app.settings_window.store_font_size_offset;
  hooks.enlarge_text_styles = app.settings_window.enlarge_text_styles;
  apply_font_size(hooks, app.settings.settings.font_size);
  // The style registry adds the offset to every class's size as it resolves it: without the
  // new offset there, the window would draw at the old size until the theme is rebuilt.
  if (app.theme.style_registry) {
    app.theme.style_registry->lock()->font_size_offset = theme::font_size_offset(app.settings.settings.font_size);
  }
  persist_theme_settings(app);
  frame.repaint.request_repaint();
}

void run_theme_action(QuillmarApp& app, FrameContext& frame, sw::ThemeAction action) {
  sw::SettingsWindowArea& window = app.settings_window.window;
  switch (action) {
    case sw::ThemeAction::EnterEditor:
      sw::leave_shortcut_page(window.shortcut_page);
      app.toolbar.settings_window_open = false;
      enter_theme_editor(app);
      frame.repaint.request_repaint();
      return;
    case sw::ThemeAction::Import: theme_commands(app, &frame.repaint).import_theme_from_dialog(); return;
    case sw::ThemeAction::Export: theme_commands(app, &frame.repaint).export_theme_from_dialog(); return;
    case sw::ThemeAction::SaveAs:
      window.theme_delete_open = false;
      {
        // A built-in theme's name is proposed in the window's language, as the list shows it.
        const std::string& current = app.settings.settings.theme_preset;
        const auto builtin = theme::builtin_preset_name(current);
        window.theme_save_as_name = (builtin ? i18n::translate(*builtin) : current) + " " + i18n::translate("副本");
      }
      window.theme_save_as_open = true;
      return;
    case sw::ThemeAction::Delete:
      window.theme_save_as_open = false;
      window.theme_delete_name = app.settings.settings.theme_preset;
      window.theme_delete_open = true;
      return;
  }
}

void confirm_theme_dialog(QuillmarApp& app, FrameContext& frame) {
  sw::SettingsWindowArea& window = app.settings_window.window;
  auto commands = theme_commands(app, &frame.repaint);
  if (window.theme_save_as_open) {
    const std::string name = window.theme_save_as_name;
    const Result<std::string> saved = commands.save_current_theme_as(name);
    if (!saved) {
      app.theme.theme_notice = i18n::tf("主题另存失败：{}", {i18n::translate(saved.error())});
      return;
    }
    app.theme.theme_notice = i18n::tf("已另存并应用主题：{}", {*saved});
    window.theme_save_as_open = false;
    persist_theme_settings(app);
  } else if (window.theme_delete_open) {
    const Result<std::string> deleted = commands.delete_custom_theme(window.theme_delete_name);
    if (!deleted) {
      app.theme.theme_notice = i18n::tf("主题删除失败：{}", {i18n::translate(deleted.error())});
      return;
    }
    app.theme.theme_notice = i18n::tf("已删除主题：{}", {*deleted});
    close_theme_dialog(app);
    persist_theme_settings(app);
  }
}

void close_theme_dialog(QuillmarApp& app) {
  sw::SettingsWindowArea& window = app.settings_window.window;
  window.theme_save_as_open = false;
  if (window.theme_delete_open) window.theme_delete_name.clear();
  window.theme_delete_open = false;
}

}  // namespace quillmar::app
