#pragma once
// The look of the running window and the user's commands on it: switching the theme (by
// name, or automatically by the time of day), the custom themes (save-as, install, import,
// export, delete), saving the style edits into the right store a moment after the last
// one, and the theme editor's undo history. Everything runs on the GUI thread; what the
// commands need of the window (the toolkit, repaints, the settings writer, the clock)
// comes through `ThemeHost`, so they run headless in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/channel.h"
#include "core/base/result.h"
#include "gui/style/style_ctx.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "gui/style/theme_history.h"
#include "gui/style/theme_io.h"
#include "gui/style/theme_settings.h"
#include "platform/folder_chooser.h"

namespace quillmar::theme {

using ThemeInstant = std::chrono::steady_clock::time_point;

// Style edits are saved once more than 399 whole milliseconds have passed since the last.
inline constexpr std::chrono::milliseconds kOverridesFlushAfter{399};

// The export or import dialog waiting for its answer.
struct ThemeFileQuestion {
  enum class Kind { Export, Import };
  Kind kind = Kind::Export;
  theme_io::ThemeDocument document;  // what an export writes (taken when it was asked)
  Receiver<platform::FolderChoice> answer;
};

struct ThemeSession {
  Theme theme{};
  theme_io::CustomThemeCatalog custom_themes{};
  style::SharedStyleRegistry style_registry{};
  style::SharedHitList te_hits = std::make_shared<style::HitList>();
  style::ThemeEditorState editor{};
  // The line the theme page shows: the outcome of an export or import, a failed save.
  std::optional<std::string> theme_notice{};
  // The time of the last style edit not yet saved.
  std::optional<ThemeInstant> theme_overrides_changed_at{};
  std::optional<ThemeFileQuestion> file_question{};
  // The frame loop's memory: the local minute of the last automatic check, and whether the
  // first frame has applied the selection again.
  std::optional<std::int64_t> auto_theme_last_checked_minute{};
  bool startup_theme_applied = false;
};

struct ThemeHost {
  // Makes the toolkit's own parts follow the theme and accent; none when headless.
  std::function<void(const Theme& theme, Color32 accent)> apply_visuals;
  std::function<void()> request_repaint;
  // Marks the stored settings as changed, so the settings writer stores both records.
  std::function<void()> mark_app_settings_changed;
  std::function<ThemeInstant()> now = [] { return std::chrono::steady_clock::now(); };
};

// The commands over one session and the appearance settings (the selection's name, the
// automatic mode, the text size).
class ThemeCommands {
 public:
  ThemeCommands(ThemeSession& session, GlobalThemeSettings& appearance, ThemeHost host)
      : s_(session), appearance_(appearance), host_(std::move(host)) {}

  // --- the selection ---
  // Makes the theme the text names active (saving waiting edits under the outgoing one
  // first) with its user overrides. Marks nothing as changed: the callers do.
  void set_theme_preset(std::string_view text);
  // Applies the theme again with the registry's accent.
  void apply_theme_visuals();
  // The day or night preset for the local time of day, unless automatic mode is off or a
  // theme is forced from the environment; true when it switched.
  bool apply_auto_theme_now(std::int64_t local_seconds_since_midnight, bool theme_forced);

  // --- custom themes ---
  // The active theme as a document carrying the overrides in force.
  Result<theme_io::ThemeDocument> current_theme_document() const;
  // (proposed file name, pretty JSON) of the active theme, for sharing.
  Result<std::pair<std::string, std::string>> current_theme_json() const;
  // Stores the document under a free name (never a built-in preset's) and makes it active;
  // the name used.
  Result<std::string> install_custom_theme(std::string_view requested_name, theme_io::ThemeDocument document);
  Result<std::string> save_current_theme_as(std::string_view name);
  // Deletes a custom theme (dropping the edits waiting on it when it is the active one) and
  // falls back to its base preset when it was active; the deleted name.
  Result<std::string> delete_custom_theme(std::string_view name);
  // Ask the platform's file dialog without waiting; `poll_theme_file_question` finishes
  // them when the answer comes. Their outcome goes to `theme_notice`.
  void export_theme_from_dialog();
  void import_theme_from_dialog();
  void poll_theme_file_question();

  // --- saving style edits ---
  bool overrides_flush_due() const;
  // Writes the user layer into the active custom theme's entry of custom_themes.json, or
  // into theme_overrides.json for a built-in preset.
  void flush_theme_overrides_now();

  // --- the theme editor's history ---
  void ensure_theme_editor_history();
  // Applies a change to the user layer; true when the layer changed (then recorded for
  // undo and saved a moment later).
  bool commit_theme_registry_change(const style::RegistryChange& change);
  bool undo_theme_change();
  bool redo_theme_change();
  // Records where a class was painted, while the editor is open.
  void te_hit(const style::HitRect& rect, style::ComponentClass component);

 private:
  void mark_app_settings_changed() const;
  void finish_export(const platform::FolderChoice& choice, const theme_io::ThemeDocument& document);
  void finish_import(const platform::FolderChoice& choice);

  ThemeSession& s_;
  GlobalThemeSettings& appearance_;
  ThemeHost host_;
};

// The points a text-size step adds to font sizes: -1, 0 or +1 for 0, 1 and 2.
float font_size_offset(std::uint64_t font_size);

// The theme a selection names with its registry and the user's overrides in it (a custom
// theme's own, else this preset's entry of theme_overrides.json).
struct ThemeLook {
  std::string name;  // what the settings store for the selection
  Theme theme;
  style::StyleRegistry registry;
};
ThemeLook build_theme_look(const theme_io::CustomThemeCatalog& catalog, std::string_view selection,
                           std::uint64_t font_size);

// The catalogue entry a name selects: trimmed, ASCII letters without case; nameless
// entries never match.
const theme_io::ThemeDocument* find_custom_theme(const theme_io::CustomThemeCatalog& catalog, std::string_view name);

}  // namespace quillmar::theme
