#pragma once
// The theme commands (theme::ThemeCommands) over the application state, and the frame's and
// the exit's theme duties: the selection applied once more on the first frame, the
// light/dark clock, the saving of style edits a moment after the last one and the answers
// of the theme file dialogs.
#include <cstdint>

#include "gui/app/app_state.h"
#include "gui/app/debug_switches.h"
#include "gui/app/frame_context.h"
#include "gui/backend/repaint.h"
#include "gui/style/theme_session.h"

namespace quillmar::app {

// Commands whose toolkit calls go to the current Dear ImGui context (none: skipped), whose
// repaints go to `repaint` (none: nobody asked) and which mark "app-settings" as changed.
theme::ThemeCommands theme_commands(QuillmarApp& app, backend::RepaintHandle* repaint);

// The first frame applies the selection once more (QUILLMAR_THEME when set, else the
// stored name; nothing when that is empty).
void apply_startup_theme_once(QuillmarApp& app, FrameContext& frame, const EnvLookup& env);

// While automatic mode is on and QUILLMAR_THEME is not set: a check whenever the local
// minute changed, and a frame asked for a minute later. `local_seconds` counts local time
// since 1970-01-01 00:00.
void run_auto_theme_clock(QuillmarApp& app, FrameContext& frame, const EnvLookup& env, std::int64_t local_seconds);
// The local wall-clock time in seconds since 1970-01-01 00:00 local time.
std::int64_t local_seconds_now();

// Saves style edits once more than 399 ms have passed since the last (otherwise asks for
// another frame in 200 ms while one waits) and finishes an answered theme file dialog.
void flush_theme_overrides_when_due(QuillmarApp& app, FrameContext& frame);
// At exit: saves waiting style edits at once.
void flush_theme_overrides_at_exit(QuillmarApp& app);

}  // namespace quillmar::app
