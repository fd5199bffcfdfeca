#pragma once
// Building the application state once, on the GUI thread, before the first frame: the
// toolkit prepared, the backend built, a first list and the sidebar's lists loaded, every
// remembered value restored from the open library and the configuration folder, the
// audio settings pushed into the engine and the developer's presets read. Every step has
// a fallback, so building never fails: a missing or damaged stored value gives its
// default, and a backend that cannot be built gives a state without one.
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "core/base/clock.h"
#include "core/base/result.h"
#include "gui/app/app_state.h"
#include "gui/app/debug_switches.h"
#include "gui/backend/backend.h"
#include "gui/backend/repaint.h"
#include "gui/style/fonts.h"
#include "gui/style/theme.h"
#include "gui/style/theme_color.h"

namespace quillmar::app {

// What start-up asks of the GUI toolkit. Every empty member does nothing, so the state
// can be built headless; the window passes the real ones.
struct ToolkitHooks {
  // Installs the fonts and the image loaders.
  std::function<void()> install_fonts;
  // Makes the toolkit's own parts follow `theme` with `accent`.
  std::function<void(const theme::Theme& theme, theme::Color32 accent)> apply_theme;
  // The font-size offset last applied to this toolkit context (none: never).
  std::function<std::optional<float>()> applied_font_size_offset;
  // Remembers the offset now applied.
  std::function<void(float offset)> store_font_size_offset;
  // Enlarges every text style of the context by `points` (negative: shrinks).
  std::function<void(float points)> enlarge_text_styles;
  // The list covers' textures (GUI thread).
  CoverTextureHooks cover_textures;
  // ---- The interface font chosen on the theme page (theme_font.h) ----
  // Hands the window other font definitions, installed before the next frame.
  std::function<void(fonts::FontDefinitions definitions)> install_font_definitions;
  // What became of the definitions handed over last, once (none: nothing new).
  std::function<std::optional<fonts::FontInstallOutcome>()> take_font_outcome;
  // Starts a file drag out of the window (none: there is no window to drag from).
  FileDragStarter file_drag;
  // Hands the window a read of the characters of the open library's names, to start on a
  // worker at once (it asks for a frame once they are read) and bake off the GUI thread (GUI
  // thread).
  std::function<void(std::function<std::shared_future<Result<std::vector<char32_t>>>()> read)> bake_characters;
  // Where the names' characters read are kept for the next start's first bake (none: not kept).
  std::optional<std::filesystem::path> name_characters_file;
};

// What start-up takes from outside.
struct StartupContext {
  EnvLookup env = process_env;
  std::shared_ptr<const clock::SteadyClock> clock = std::make_shared<clock::SystemSteadyClock>();
  // How the backend and the workers started here ask for a frame; none asks for nothing.
  backend::Repaint repaint;
  // Builds the backend; empty: `Backend::create` with `repaint`.
  std::function<Result<std::unique_ptr<backend::Backend>>()> make_backend;
  // The options `Backend::create` starts from when `make_backend` is empty; empty: the
  // defaults.
  std::function<backend::BackendOptions()> backend_options;
  // The library file to open instead of the start-up library (a library the user chose
  // after the start-up one could not be opened); used when `make_backend` is empty.
  std::optional<std::filesystem::path> library_path;
  // The program's folder in the user configuration folder (theme_settings.json,
  // custom_themes.json); empty: the platform's; none when it cannot be determined.
  std::function<std::optional<std::filesystem::path>()> config_dir;
  ToolkitHooks toolkit;
};

// Lets core say the texts it writes for the user (the import failure report) in the
// interface language; `new_quillmar_app` installs it before anything can write one.
void install_user_text_translator();

// Never fails and never returns null. What start-up found that the user must act on
// (a library that could not be opened, an unfinished import, a waveform cache that
// cannot be opened) waits as action notices (startup_notices.h).
std::unique_ptr<QuillmarApp> new_quillmar_app(const StartupContext& context);

}  // namespace quillmar::app
