#pragma once
// The application state as the window's wrapper drives it: its frame, clear colour and
// exit work, and the library upgrade the wrapper runs before the state may be built.
#include <memory>

#include "core/base/clock.h"
#include "gui/app/shared_app.h"
#include "gui/app/startup.h"
#include "gui/backend/repaint.h"

namespace quillmar::app {

struct QuillmarApp;

// Builds the application state (never fails) and wraps it; `toolkit` holds the window's
// font hooks (the theme hook is added here).
std::unique_ptr<FrameTarget> build_app_frame_target(backend::Repaint repaint,
                                                    std::shared_ptr<const clock::SteadyClock> clock,
                                                    ToolkitHooks toolkit);
// Wraps a state built elsewhere (headless runs, tests).
std::unique_ptr<FrameTarget> wrap_app(std::unique_ptr<QuillmarApp> app);

// Upgrades the library the program opens, reporting each step.
UpgradeGate::Runner upgrade_runner();

}  // namespace quillmar::app
