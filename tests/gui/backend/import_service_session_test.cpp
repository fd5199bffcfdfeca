// The import service driven the way the window drives it, headless: a user import to its
// end, then a second one cancelled while it reads. One poll_updates per frame.
#include "tests/gui/backend/gated_import.h"
#include "tests/gui/backend/session_support.h"
#include "tests/support/wait.h"

namespace quillmar::backend {
namespace {

class ImportServiceSessionTest : public testing::SessionTest {};

TEST_F(ImportServiceSessionTest, AnImportToItsEndThenOneCancelledWhileItReads) {
  // The import's body is the import command unless the test puts its own in `runner`.
  auto runner = std::make_shared<ImportRunner>();
  auto options = default_options();
  options.import_runner = [runner](const std::vector<std::string>& paths, const app_runtime::AppHandle& app) {
    if (*runner) return (*runner)(paths, app);
    run_import_command(paths, app);
  };
  build(std::move(options));
  const auto home = std::filesystem::canonical(home_.home());

  (void)testing::write_short_tones(home / "Sounds", 3);
  backend().import().import_with_progress({(home / "Sounds").string()});
  auto finished = frames_until_phase("finished");
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->imported, 3U);
  backend().import().clear_import_progress();
  // The run reports "finished" before it lets go of the one-run lock (its summary rows come
  // after); a second import asked for in between is told one is running.
  ASSERT_TRUE(quillmar::testing::wait_until([&] { return !backend().core().app.state<ImportControl>()->is_running(); }));

  (void)testing::write_short_tones(home / "More", 2);
  auto gate = std::make_shared<quillmar::testing::Gate>();
  *runner = testing::gated_import_runner(gate);
  backend().import().import_with_progress({(home / "More").string()});
  gate->wait_entered(1);
  backend().import().cancel_import();
  gate->release();
  ASSERT_TRUE(frames_until_phase("canceled"));
  *runner = nullptr;

  drop_and_wait();
}

}  // namespace
}  // namespace quillmar::backend
