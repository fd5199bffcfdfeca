// Switching the theme, saving style edits and the editor's history (custom themes:
// custom_themes.cpp).
#include "gui/style/theme_session.h"

#include <algorithm>
#include <utility>

#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "gui/i18n/i18n.h"
#include "gui/style/theme_selection.h"

namespace quillmar::theme {

// The pointer leads into the catalogue's own vector, so it ends with the catalogue or with a
// change to its list. The match rule and order equal those of resolve_theme_selection, so both
// settle on the same entry when names repeat.
const theme_io::ThemeDocument* find_custom_theme(const theme_io::CustomThemeCatalog& catalog, std::string_view name) {
  const auto trimmed = text::trim_unicode_white_space(name);
  for (const auto& document : catalog.themes) {
    if (document.name && text::eq_ignore_ascii_case(*document.name, trimmed)) return &document;
  }
  return nullptr;
}

float font_size_offset(std::uint64_t font_size) {
  if (font_size == 0) return -1.0f;
  if (font_size == 2) return 1.0f;
  return 0.0f;
}

ThemeLook build_theme_look(const theme_io::CustomThemeCatalog& catalog, std::string_view selection,
                           std::uint64_t font_size) {
  auto resolved = resolve_theme_selection(catalog, selection);
  auto registry = style::StyleRegistry::from_theme(resolved.theme);
  // Whether a snapshot is present decides, not whether it holds anything: an empty one still
  // belongs to a custom theme, which must not pick up the overrides stored for a preset.
  if (resolved.overrides) {
    registry.restore_user_snapshot(std::move(*resolved.overrides));
  } else {
    registry.load();
  }
  // Clamped first because font_size_offset gives 0 for anything above 2; a stored 7 thus counts as
  // 2 and adds one point.
  registry.font_size_offset = font_size_offset(std::min<std::uint64_t>(font_size, 2));
  return ThemeLook{.name = std::move(resolved.name), .theme = std::move(resolved.theme), .registry = std::move(registry)};
}

void ThemeCommands::mark_app_settings_changed() const {
  if (host_.mark_app_settings_changed) host_.mark_app_settings_changed();
}

void ThemeCommands::set_theme_preset(std::string_view text) {
  // Must come before anything is swapped: the flush reads the selection name, theme and registry,
  // which here still describe the outgoing theme.
  if (s_.theme_overrides_changed_at) flush_theme_overrides_now();
  // Built after the flush, which may have replaced the catalogue, so choosing the same custom
  // theme again loads the edits just saved.
  auto look = build_theme_look(s_.custom_themes, text, appearance_.font_size);
  // The host reads the look before its parts are moved into the session below.
  if (host_.apply_visuals) host_.apply_visuals(look.theme, look.registry.effective_accent);
  appearance_.theme_preset = std::move(look.name);
  s_.theme = std::move(look.theme);
  // Every holder of the shared handle sees the new registry.
  if (s_.style_registry) {
    s_.style_registry->replace(std::move(look.registry));
  } else {
    s_.style_registry = std::make_shared<style::SharedRegistry>(std::move(look.registry));
  }
  if (host_.request_repaint) host_.request_repaint();
}

void ThemeCommands::apply_theme_visuals() {
  if (!s_.style_registry) return;
  // Copying the accent lets the temporary from lock() end with this statement, before the host
  // callback runs.
  const Color32 accent = s_.style_registry->lock()->effective_accent;
  if (host_.apply_visuals) host_.apply_visuals(s_.theme, accent);
}

bool ThemeCommands::apply_auto_theme_now(std::int64_t local_seconds_since_midnight, bool theme_forced) {
  if (!appearance_.auto_theme_enabled || theme_forced) return false;
  const std::string chosen(text::trim_unicode_white_space(auto_theme_choice(appearance_, local_seconds_since_midnight)));
  // With the right preset already active this returns early, so repeated checks neither rebuild
  // the registry nor mark the settings as changed.
  if (chosen.empty() || chosen == appearance_.theme_preset) return false;
  set_theme_preset(chosen);
  mark_app_settings_changed();
  return true;
}

bool ThemeCommands::overrides_flush_due() const {
  if (!s_.theme_overrides_changed_at) return false;
  // Strictly greater: 399 ms is not yet due, 400 ms is. Each commit, undo or redo that takes
  // effect restarts the wait, so a run of quick edits ends in one save.
  return clock::whole_ms(host_.now() - *s_.theme_overrides_changed_at) >
         static_cast<std::uint64_t>(kOverridesFlushAfter.count());
}

void ThemeCommands::flush_theme_overrides_now() {
  // Cleared before the attempt, so a failed save is reported once instead of being due again at
  // the next check; a later edit sets the time anew.
  s_.theme_overrides_changed_at.reset();
  if (!s_.style_registry) return;
  auto report = [this](std::string_view line, const std::string& error) {
    log::write_stderr(std::string(line) + error);
    s_.theme_notice = i18n::tf("主题保存失败：{}", {error});
  };
  // The catalogue decides where the edits go: a selection name it doesn't hold counts as a
  // built-in preset, and the registry saves itself.
  if (find_custom_theme(s_.custom_themes, appearance_.theme_preset) == nullptr) {
    if (auto saved = s_.style_registry->lock()->save(); !saved) report("主题覆盖写盘失败: ", saved.error());
    return;
  }
  auto written = [&]() -> Result<void> {
    // Taken in a statement of its own, so the registry isn't held locked while the file is
    // written.
    style::OverrideSnapshot snapshot = s_.style_registry->lock()->snapshot();
    // Edits go into a copy that replaces the session's catalogue only after the file is written,
    // so a failure at any step leaves the catalogue in memory as it was.
    theme_io::CustomThemeCatalog copy = s_.custom_themes;
    // The cast removes only the const added by find_custom_theme, as the copy itself is mutable.
    // Searching the copy keeps the live entry untouched.
    auto* entry = const_cast<theme_io::ThemeDocument*>(find_custom_theme(copy, appearance_.theme_preset));
    if (entry == nullptr) return err("找不到当前自定义主题");
    if (auto set = entry->set_visuals_payload(s_.theme.preset_id, std::move(snapshot)); !set) {
      return err(set.error().display());
    }
    if (auto saved = write_custom_theme_catalog(copy); !saved) return err(saved.error());
    s_.custom_themes = std::move(copy);
    return ok();
  }();
  if (!written) report("自定义主题覆盖写盘失败: ", written.error());
}

void ThemeCommands::ensure_theme_editor_history() {
  if (s_.style_registry) style::ensure_theme_editor_history(s_.editor, *s_.style_registry);
}

bool ThemeCommands::commit_theme_registry_change(const style::RegistryChange& change) {
  if (!s_.style_registry) return false;
  if (!style::commit_registry_change(s_.editor, *s_.style_registry, change)) return false;
  // Reached only when the layer changed, so a commit without effect doesn't start the save delay.
  s_.theme_overrides_changed_at = host_.now();
  return true;
}

bool ThemeCommands::undo_theme_change() {
  if (!s_.style_registry) return false;
  const auto accent = style::undo_registry_change(s_.editor, *s_.style_registry);
  if (!accent) return false;
  if (host_.apply_visuals) host_.apply_visuals(s_.theme, *accent);
  // An undo is itself an unsaved edit: the undone state may already be on disk, and without a new
  // time the file would keep it.
  s_.theme_overrides_changed_at = host_.now();
  return true;
}

bool ThemeCommands::redo_theme_change() {
  if (!s_.style_registry) return false;
  const auto accent = style::redo_registry_change(s_.editor, *s_.style_registry);
  // No accent means no step was redone, so the visuals and the save delay stay as they are.
  if (!accent) return false;
  if (host_.apply_visuals) host_.apply_visuals(s_.theme, *accent);
  s_.theme_overrides_changed_at = host_.now();
  return true;
}

void ThemeCommands::te_hit(const style::HitRect& rect, style::ComponentClass component) {
  // Hits are dropped while the editor is closed, so painting doesn't grow the list then.
  if (!s_.editor.open || !s_.te_hits) return;
  s_.te_hits->push(style::HitEntry{.rect = rect, .component = component});
}

}  // namespace quillmar::theme
