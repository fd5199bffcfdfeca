/*
 * Builds theme command objects tied to the application state and runs the theme work that depends
 * on time: the first-frame selection, the light and dark clock and the delayed saving of style
 * edits. In a frame the commands get the frame's start as their clock, elsewhere the host's
 * default one. The clock and the delayed saving ask for later frames themselves, so they are
 * checked again without any user input.
 */
#include "gui/app/theme_commands.h"

#include <imgui.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "gui/models/app_settings.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecondsPerDay = 86'400;

// `now` stands for the clock in a frame (the frame's start); none: the steady clock.
theme::ThemeHost theme_host(QuillmarApp& app, backend::RepaintHandle* repaint, std::optional<Instant> now) {
  theme::ThemeHost host;
  host.apply_visuals = [](const theme::Theme& theme, theme::Color32 accent) {
    if (ImGui::GetCurrentContext() != nullptr) theme.apply_with_accent(nullptr, accent);
  };
  // Held as a bare pointer, so the handle must outlive the commands built on this host.
  if (repaint != nullptr) host.request_repaint = [repaint] { repaint->request_repaint(); };
  if (now) host.now = [at = *now] { return at; };
  // Copies `host.now` as it stands here, so the clock must be set above this line.
  host.mark_app_settings_changed = [&app, now = host.now] {
    app.ui_state.dirty_ui_keys.insert(std::string(sidebar_tree::APP_SETTINGS_KEY));
    app.ui_state.ui_dirty_since = now();
  };
  return host;
}

theme::ThemeCommands frame_theme_commands(QuillmarApp& app, FrameContext& frame) {
  return theme::ThemeCommands(app.theme, app.settings.settings, theme_host(app, &frame.repaint, frame.now));
}

}  // namespace

theme::ThemeCommands theme_commands(QuillmarApp& app, backend::RepaintHandle* repaint) {
  return theme::ThemeCommands(app.theme, app.settings.settings, theme_host(app, repaint, std::nullopt));
}

void apply_startup_theme_once(QuillmarApp& app, FrameContext& frame, const EnvLookup& env) {
  if (app.theme.startup_theme_applied) return;
  // Marked before the selection is looked at, so an empty one also counts as done and is not tried
  // again.
  app.theme.startup_theme_applied = true;
  const std::string selection = env_text(env, "QUILLMAR_THEME").value_or(app.settings.settings.theme_preset);
  if (selection.empty()) return;
  frame_theme_commands(app, frame).set_theme_preset(selection);
}

void run_auto_theme_clock(QuillmarApp& app, FrameContext& frame, const EnvLookup& env, std::int64_t local_seconds) {
  if (!app.settings.settings.auto_theme_enabled || env_is_set(env, "QUILLMAR_THEME")) return;
  // Rounds down on both sides of zero: -1 gives (-1 - 59) / 60 = -1, where plain division would
  // give 0 and merge two minutes.
  const std::int64_t minute = local_seconds >= 0 ? local_seconds / 60 : (local_seconds - 59) / 60;
  if (app.theme.auto_theme_last_checked_minute != minute) {
    app.theme.auto_theme_last_checked_minute = minute;
    // `%` keeps the sign, so a day is added: -1 becomes 86,399, the last second of a day.
    const std::int64_t of_day = ((local_seconds % kSecondsPerDay) + kSecondsPerDay) % kSecondsPerDay;
    frame_theme_commands(app, frame).apply_auto_theme_now(of_day, false);
  }
  frame.repaint.request_repaint_after(60s);
}

std::int64_t local_seconds_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return static_cast<std::int64_t>(now);
  return static_cast<std::int64_t>(now) + local.tm_gmtoff;
}

void flush_theme_overrides_when_due(QuillmarApp& app, FrameContext& frame) {
  auto commands = frame_theme_commands(app, frame);
  commands.poll_theme_file_question();
  if (app.theme.file_question) frame.repaint.request_repaint_after(200ms);
  if (!app.theme.theme_overrides_changed_at) return;
  if (commands.overrides_flush_due()) {
    commands.flush_theme_overrides_now();
  } else {
    frame.repaint.request_repaint_after(200ms);
  }
}

void flush_theme_overrides_at_exit(QuillmarApp& app) {
  // Does not wait for the quiet period, as no later frame would save the edits.
  if (app.theme.theme_overrides_changed_at) theme_commands(app, nullptr).flush_theme_overrides_now();
}

}  // namespace quillmar::app
