#include "gui/models/shortcut_page.h"

#include <algorithm>

#include "gui/i18n/i18n.h"

namespace quillmar::settings_window {

namespace {

using shortcuts::ShortcutAction;

std::string translated_action(ShortcutAction action) {
  return i18n::translate(shortcuts::action_label(action));
}

bool no_modifier_held(const shortcuts::Modifiers& m) { return !m.alt && !m.ctrl && !m.shift && !m.mac_cmd && !m.command; }

}  // namespace

const std::array<ShortcutAction, kShownShortcutCount>& shown_shortcut_actions() {
  static const std::array<ShortcutAction, kShownShortcutCount> actions = [] {
    std::array<ShortcutAction, kShownShortcutCount> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < shortcuts::kActionCount; ++i) {
      const auto action = static_cast<ShortcutAction>(i);
      if (action == ShortcutAction::ImportToTesmor || action == ShortcutAction::VerticalZoomIn ||
          action == ShortcutAction::VerticalZoomOut) {
        continue;
      }
      out[at++] = action;
    }
    return out;
  }();
  return actions;
}

CaptureOutcome capture_press(ShortcutPageState& state, shortcuts::ShortcutSettings& settings, shortcuts::Key key,
                             const shortcuts::Modifiers& modifiers) {
  if (!state.capture) return CaptureOutcome::Ignored;
  const std::optional<shortcuts::ShortcutBinding> binding = shortcuts::binding_from_input(key, modifiers);
  if (!binding) return CaptureOutcome::Ignored;
  const ShortcutAction action = *state.capture;
  state.capture.reset();
  if (key == shortcuts::Key::Escape && no_modifier_held(modifiers)) {
    state.conflict.reset();
    return CaptureOutcome::Cancelled;
  }
  if (auto held = settings.conflict_for(action, *binding)) {
    state.conflict = std::move(held);
    state.status.reset();
    return CaptureOutcome::Refused;
  }
  settings.set(action, *binding);
  state.conflict.reset();
  state.status = i18n::tf("已更新「{}」", {translated_action(action)});
  return CaptureOutcome::Applied;
}

void click_key_box(ShortcutPageState& state, ShortcutAction action) {
  if (state.capture == action) {
    state.capture.reset();
  } else {
    state.capture = action;
  }
  state.conflict.reset();
  state.status.reset();
}

void reset_shortcuts(ShortcutPageState& state, shortcuts::ShortcutSettings& settings) {
  settings = shortcuts::ShortcutSettings::defaults();
  state.capture.reset();
  state.conflict.reset();
  state.status = i18n::translate("已恢复默认快捷键");
}

void leave_shortcut_page(ShortcutPageState& state) {
  state.capture.reset();
  state.conflict.reset();
}

std::string key_box_text(const ShortcutPageState& state, const shortcuts::ShortcutSettings& settings,
                         ShortcutAction action) {
  if (state.capture == action) return i18n::translate("按下新组合…");
  if (state.conflict && state.conflict->first == action) return state.conflict->binding.label();
  const shortcuts::ShortcutBinding* binding = settings.binding_for(action);
  return binding ? binding->label() : std::string{};
}

bool key_box_in_conflict(const ShortcutPageState& state, const std::vector<shortcuts::ShortcutConflict>& duplicates,
                         ShortcutAction action) {
  if (state.conflict && (state.conflict->first == action || state.conflict->second == action)) return true;
  return std::any_of(duplicates.begin(), duplicates.end(),
                     [&](const shortcuts::ShortcutConflict& c) { return c.first == action || c.second == action; });
}

std::vector<std::string> shortcut_banner_messages(const ShortcutPageState& state,
                                                  const shortcuts::ShortcutSettings& settings) {
  if (state.conflict) {
    return {i18n::tf("「{}」已用于「{}」，无法分配给「{}」",
                     {state.conflict->binding.label(), translated_action(state.conflict->second),
                      translated_action(state.conflict->first)})};
  }
  std::vector<std::string> out;
  for (const shortcuts::ShortcutConflict& c : settings.conflicts()) {
    out.push_back(i18n::tf("「{}」同时分配给「{}」和「{}」",
                           {c.binding.label(), translated_action(c.first), translated_action(c.second)}));
  }
  return out;
}

}  // namespace quillmar::settings_window
