#pragma once
// The developer's unattended automation hooks of the frame (QUILLMAR_DEBUG_ variables read
// on every frame): each drives one operation of the window once, when the list has settled
// where it needs rows. The frame runs them with the process's environment and its own
// flags, so a hook fires at most once per process; a test passes its own.
#include <atomic>

#include "gui/app/debug_switches.h"
#include "gui/app/frame_context.h"

namespace quillmar::app {

struct QuillmarApp;

// One flag per hook, claimed when the hook fires; a claimed flag is never given back.
struct AutomationHookFlags {
  std::atomic<bool> translate_ui{false};
  std::atomic<bool> translate_test{false};
  std::atomic<bool> ai_status{false};
  std::atomic<bool> ms_decode{false};
  std::atomic<bool> prompt{false};
  std::atomic<bool> autoplay{false};
  std::atomic<bool> sort_filename{false};
  std::atomic<bool> scope_dir0{false};
  std::atomic<bool> write_test{false};
  std::atomic<bool> import_path{false};
  std::atomic<bool> import_open{false};
};

// The hooks in their order. `library_hooks` allows those that play sound or change the
// library (test builds only).
void run_automation_hooks_with(QuillmarApp& app, FrameContext& frame, const EnvLookup& env, AutomationHookFlags& flags,
                               bool library_hooks);

}  // namespace quillmar::app
