// Sending a sound to DaVinci Resolve from the real window, with the real companion under
// /usr/bin/python3 and the fake scripting module serving the window's home: Resolve is
// offered, the sound goes across onto A1 and the notice shows "✓".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/resolve_companion_host.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::journey {
namespace {

TEST(ResolveTransferJourney, OneSoundLandsOnA1) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "resolve-transfer", .library_assets = 0, .sounds = {{.path = "Set/Alpha.wav"}},
                   .import_sounds = true});
  // The integration is in place: the script in Resolve's folder and a ready runtime.
  write_file(journey.home() / ".local/share/DaVinciResolve/Fusion/Scripts/Utility/Quillmar_ResolveSpot.py", "#");
  const fs::path runtime = journey.home() / ".local/share/quillmar/ResolveRuntime/3.11.9";
  write_file(runtime / "runtime/bin/python3", "#!/bin/sh\n");
  write_file(runtime / "resolve_api/DaVinciResolveScript.py", "");
  ResolveCompanionHost resolve(journey.home(), ResolveCompanionHost::edit_state(1),
                               (fs::path(QUILLMAR_JOURNEY_SOURCE_DIR) / "tests/support/resolve_fake").native());
  ASSERT_TRUE(resolve.running());

  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Alpha.wav"); });
  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Resolve").in_window("daw-menu"));
  journey.screenshot("1-resolve-offered");
  journey.click(Target("Resolve").in_window("daw-menu"));
  journey.click(ImVec2(680, 450));  // outside: the popup closes
  journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });

  journey.click(list_row_target(journey.frame(), "Alpha.wav"));
  journey.key("s");
  journey.wait_until("the transfer's answer", [&](const FrameDump& f) { return shows_text(f, "✓"); },
                     std::chrono::seconds(60));
  journey.screenshot("2-sent");
  const auto appended = resolve.calls("AppendToTimeline");
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0][0][0]["trackIndex"], 1);

  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
