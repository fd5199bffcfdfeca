// The frame's polls of the font catalogue, the plug-in editors' target, the rack panel and
// the editing applications' integration check and install.
#include <gtest/gtest.h>

#include <string>

#include "gui/app/ai_ticks.h"
#include "gui/app/background_job_polls.h"
#include "gui/app/frame_steps.h"
#include "tests/gui/backend/backend_test_support.h"
#include "tests/support/wait.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

FrameContext job_frame(backend::RepaintHandle& repaint) { return FrameContext{repaint, std::chrono::steady_clock::now()}; }

TEST(BackgroundJobPolls, TheFontCatalogueFillsTheThemeFontChoicesWhenItArrives) {
  QuillmarApp app;
  app.polls.font_loader = fonts::FontCatalogLoader([] {
    fonts::SystemFace face;
    face.families = {"Noto Sans"};
    return fonts::SystemFontCatalog::from_faces({face});
  });
  poll_system_fonts(app);
  EXPECT_FALSE(app.polls.system_fonts) << "not asked for yet";
  request_system_fonts(app);
  ASSERT_TRUE(quillmar::testing::wait_until([&] {
    poll_system_fonts(app);
    return app.polls.system_fonts.has_value();
  }));
  EXPECT_NE(std::ranges::find(app.polls.theme_font_options, "Noto Sans"), app.polls.theme_font_options.end());
}

TEST(BackgroundJobPolls, TheFocusedRowIsTheEditorsTargetOnlyWhenItChanges) {
  QuillmarApp app;
  db::AssetRowDto row;
  row.path = "/a.wav";
  app.list.rows = {row, row};
  app.list.rows[1].path = "   ";
  sync_vst_target(app);
  EXPECT_FALSE(app.polls.last_vst_target);
  app.list.selected_index = 0;
  sync_vst_target(app);
  EXPECT_EQ(app.polls.last_vst_target, "/a.wav");
  app.list.selected_index = 1;  // a blank path is no target
  sync_vst_target(app);
  EXPECT_FALSE(app.polls.last_vst_target);
}

TEST(BackgroundJobPolls, TheRackPanelLoadsOnceAndShowsItsRenderAnswer) {
  QuillmarApp app;
  backend::testing::FakeRepaint repaint;
  auto frame = job_frame(repaint);
  poll_rack_panel(app, frame);
  EXPECT_FALSE(app.polls.rack.data.loaded) << "hidden: nothing is loaded";
  app.inspector.dsp_rack_open = true;
  poll_rack_panel(app, frame);
  EXPECT_TRUE(app.polls.rack.data.loaded);
  EXPECT_EQ(app.plugin_editor.rack_status_text, "DSP Rack 后端不可用");

  using audio_mod_commands::DspRackRenderOutcome;
  const auto rendered = [](std::uint64_t cleaned) {
    DspRackRenderOutcome done;
    done.mod.mod_path = "/r/out.wav";
    done.cleaned_samples = cleaned;
    return done;
  };
  struct Case {
    const char* what;
    std::optional<Result<DspRackRenderOutcome>> answer;  // none: the worker ended without one
    const char* message;
  };
  const Case cases[] = {
      {"rendered", Result<DspRackRenderOutcome>(rendered(0)), "已渲染为 24 位 PCM WAV：/r/out.wav"},
      {"rendered, samples silenced", Result<DspRackRenderOutcome>(rendered(9600)),
       "已渲染为 24 位 PCM WAV：/r/out.wav（已清除 9600 个无效采样）"},
      {"failed", Result<DspRackRenderOutcome>(err(std::string("plug-in crashed"))), "plug-in crashed"},
      {"ended", std::nullopt, "DSP Rack 渲染任务异常结束"},
  };
  for (const Case& c : cases) {
    auto [tx, rx] = bounded_channel<Result<DspRackRenderOutcome>>(1);
    app.polls.rack.render_rx = std::move(rx);
    poll_rack_panel(app, frame);
    EXPECT_TRUE(app.polls.rack.render_rx) << c.what << ": nothing yet, the receiver stays";
    if (c.answer) {
      ASSERT_TRUE(tx.send(*c.answer));
    } else {
      auto gone = std::move(tx);
    }
    poll_rack_panel(app, frame);
    EXPECT_EQ(app.plugin_editor.rack_status_text, c.message) << c.what;
    EXPECT_FALSE(app.polls.rack.render_rx) << c.what;
  }
}

TEST(BackgroundJobPolls, AnIntegrationCheckCountsOnlyForTheSelectedTargetAndAnInstallSaysHowItWent) {
  QuillmarApp app;
  app.settings.selected_daw = DawTarget{"premiere", "Premiere"};
  backend::testing::FakeRepaint repaint;
  auto frame = job_frame(repaint);
  auto& t = app.polls.transfers;
  const auto check = [&](const std::string& target, Result<bool> answer) {
    auto [tx, rx] = bounded_channel<Result<bool>>(1);
    t.integration_check_rx = std::move(rx);
    t.integration_check_target = target;
    ASSERT_TRUE(tx.send(std::move(answer)));
    poll_daw_integration_check(app, frame);
  };
  check("resolve", Result<bool>(err(std::string("no folder"))));
  EXPECT_FALSE(app.status_message) << "the user has moved to another target";
  check("premiere", Result<bool>(err(std::string("no folder"))));
  EXPECT_EQ(app.status_message, "DAW 集成检测失败：no folder");
  check("premiere", true);
  EXPECT_FALSE(app.modals.confirmation) << "installed: nothing to ask";
  check("premiere", false);
  ASSERT_TRUE(app.modals.confirmation);
  EXPECT_EQ(app.modals.confirmation->title, "需要安装 DAW 集成");
  // An Adobe install says that it turns off the signature check of every unsigned panel.
  EXPECT_EQ(app.modals.confirmation->message,
            "尚未检测到 Premiere 集成。安装后，Quillmar 才能把素材导入到该 DAW。安装会打开 Adobe 扩展宿主的调试模式"
            "（PlayerDebugMode），这会关闭 Adobe 对所有未签名面板的签名检查，而不只是 Quillmar 的面板。是否现在安装？");
  EXPECT_EQ(app.modals.confirmation->action,
            dialogs::ConfirmationAction(dialogs::confirmation_action::InstallDawIntegration{"premiere"}));
  {
    auto [tx, rx] = bounded_channel<Result<bool>>(1);
    t.integration_check_rx = std::move(rx);
    t.integration_check_target = "premiere";
  }
  poll_daw_integration_check(app, frame);
  EXPECT_EQ(app.status_message, "DAW 集成检测失败：DAW 集成检测后台任务意外中断");

  auto [tx, rx] = bounded_channel<Result<std::string>>(1);
  t.integration_install_rx = std::move(rx);
  t.installing_id = "premiere";
  t.probe.answer = DawDetection{"/p/Audio", true, true, 3, ""};
  poll_daw_integration_install(app, frame);
  EXPECT_EQ(repaint.last_delay_ms.load(), 100);
  ASSERT_TRUE(tx.send(Result<std::string>(err(std::string("read-only folder")))));
  poll_daw_integration_install(app, frame);
  EXPECT_EQ(t.integration_status, "安装失败：read-only folder");
  EXPECT_EQ(app.status_message, "安装失败：read-only folder");
  EXPECT_FALSE(t.installing_id);
  EXPECT_FALSE(t.integration_install_rx);
  EXPECT_FALSE(t.probe.answer) << "after an install the application is asked again at once";

  auto [ok_tx, ok_rx] = bounded_channel<Result<std::string>>(1);
  t.integration_install_rx = std::move(ok_rx);
  ASSERT_TRUE(ok_tx.send(std::string("Premiere 扩展已安装")));
  poll_daw_integration_install(app, frame);
  EXPECT_EQ(app.status_message, "✓ Premiere 扩展已安装");
}

}  // namespace
}  // namespace quillmar::app

namespace quillmar::app {
namespace {

TEST(FlushPhaseSteps, APendingImportIsHandedToTheImportRoadAndAiPagesKeepTheirWakeUp) {
  QuillmarApp app;
  backend::testing::FakeRepaint repaint;
  auto frame = job_frame(repaint);
  app.polls.pending_import = std::vector<std::string>{"/incoming"};
  poll_flush_and_transfers(app, frame);
  EXPECT_FALSE(app.polls.pending_import);
  // The road answers: without a library it refuses, and says so.
  EXPECT_FALSE(app.import.active);
  EXPECT_EQ(app.search_notice, "没有打开的数据库，不能导入。");

  auto [tx, rx] = bounded_channel<backend::PreviewFileResult>(1);
  app.jobs.downmix_rx = std::move(rx);
  run_ai_ticks(app, frame);
  EXPECT_EQ(repaint.last_delay_ms.load(), 100);
}

}  // namespace
}  // namespace quillmar::app
