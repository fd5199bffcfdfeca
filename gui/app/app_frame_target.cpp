#include "gui/app/app_frame_target.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "core/db/app_db.h"
#include "gui/app/app_exit.h"
#include "gui/app/frame.h"
#include "gui/app/startup.h"

namespace quillmar::app {
namespace {

class QuillmarFrameTarget final : public FrameTarget {
 public:
  explicit QuillmarFrameTarget(std::unique_ptr<QuillmarApp> app) : app_(std::move(app)) {}
  void ui(FrameContext& frame) override { run_frame(*app_, frame); }
  // The theme's root surface: the panels cover the window, so it shows only in gaps.
  ClearColour clear_color() const override {
    const theme::Color32 c = theme::unmultiply(app_->theme.theme.surface_root);
    return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
  }
  void on_exit() override { run_exit(*app_); }

 private:
  std::unique_ptr<QuillmarApp> app_;
};

}  // namespace

std::unique_ptr<FrameTarget> build_app_frame_target(backend::Repaint repaint,
                                                    std::shared_ptr<const clock::SteadyClock> clock,
                                                    ToolkitHooks toolkit) {
  StartupContext context;
  context.toolkit = std::move(toolkit);
  context.repaint = std::move(repaint);
  context.clock = std::move(clock);
  context.toolkit.apply_theme = [](const theme::Theme& theme, theme::Color32 accent) {
    theme.apply_with_accent(nullptr, accent);
  };
  return wrap_app(new_quillmar_app(context));
}

std::unique_ptr<FrameTarget> wrap_app(std::unique_ptr<QuillmarApp> app) {
  return std::make_unique<QuillmarFrameTarget>(std::move(app));
}

UpgradeGate::Runner upgrade_runner() {
  return [](const Sender<db::DatabaseUpgradeProgressDto>& progress) -> Result<void> {
#ifdef QUILLMAR_TEST_HOOKS
    // Test builds only: holds the upgrade back so a test can see its overlay.
    if (const char* hold = std::getenv("QUILLMAR_TEST_UPGRADE_HOLD_MS"); hold && *hold) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(hold)));
    }
#endif
    return db::AppDb::upgrade_default_database_with_progress(progress);
  };
}

}  // namespace quillmar::app
