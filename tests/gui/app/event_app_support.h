#pragma once
// An application state over the real backend (fake output device, manual clock) driven
// frame by frame through the phases that take the core's events in: the backend drain,
// the import poll and the automation hooks' step. What the drain, import and folder-watch
// tests share.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gui/app/app_state.h"
#include "gui/app/backend_drain.h"
#include "gui/app/frame_steps.h"
#include "gui/app/import_flow.h"
#include "tests/gui/backend/session_support.h"

namespace quillmar::app::testing {

class EventAppTest : public backend::testing::SessionTest {
 protected:
  void SetUp() override { build_app(default_options()); }

  void build_app(backend::BackendOptions options) {
    build(std::move(options));
    app_ = std::make_unique<QuillmarApp>();
    app_->backend = std::move(backend_);
    app_->player.clock = clock_;
    app_->ui_state.clock = clock_;
  }

  void TearDown() override {
    app_.reset();
    // A sidebar refresh still pausing on the manual clock ends once the clock moves on.
    EXPECT_TRUE(quillmar::testing::wait_until([&] {
      clock_->advance(std::chrono::milliseconds(100));
      return backend::live_worker_count() == 0;
    }));
  }

  Instant now() const { return clock_->now(); }

  FrameContext context() { return FrameContext{*frame_repaint_, now()}; }

  // One frame's event phases in the frame's order: the drain, the import poll, the list
  // pages and the hooks' step (dropped files, refresh passes).
  void frame(std::vector<std::string> dropped = {}) {
    FrameContext ctx = context();
    ctx.dropped_files = std::move(dropped);
    drain_updates(*app_, ctx);
    poll_import_progress(*app_, ctx);
    poll_list_pages(*app_, ctx);
    run_automation_hooks(*app_, ctx);
  }

  // Frames until `done`, the clock moving `step` each frame.
  bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    return quillmar::testing::wait_until([&] {
      clock_->advance(step);
      frame();
      return done();
    });
  }

  void emit(std::string name, nlohmann::json payload) { emit_all({{std::move(name), std::move(payload)}}); }

  backend::Backend& live_backend() { return *app_->backend; }

  // Emits through the live backend (the fixture's own pointer moved into the app).
  void emit_all(const std::vector<std::pair<std::string, nlohmann::json>>& events) {
    const auto target = repaint_->immediate.load() + events.size();
    for (const auto& [name, payload] : events) ASSERT_TRUE(app_->backend->app().emit(name, payload));
    ASSERT_TRUE(quillmar::testing::wait_until([&] { return repaint_->immediate.load() >= target; }));
  }

  std::shared_ptr<backend::testing::FakeRepaint> frame_repaint_ = std::make_shared<backend::testing::FakeRepaint>();
  std::unique_ptr<QuillmarApp> app_;
};

}  // namespace quillmar::app::testing
