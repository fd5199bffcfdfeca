// Choosing a paste target in the real window: Cubase is offered in the target popup (no
// longer greyed), and a sound sent to it with "S" reaches the clipboard spot, whose answer
// the player's line shows: the files were not taken, and why (no Cubase runs on this desktop).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

bool player_line_says(const FrameDump& f, std::string_view text) {
  for (const DrawnText& t : f.texts) {
    if (t.window.starts_with("player") && t.text.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(PasteTransferJourney, CubaseIsOfferedAndASendReachesThePaste) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "paste-transfer", .library_assets = 0, .sounds = {{.path = "Set/Gamma.wav"}},
                   .import_sounds = true});
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Gamma.wav"); });

  journey.click(popup_arrow(journey.frame()));
  journey.wait_for(Target("Cubase").in_window("daw-menu"));
  journey.screenshot("1-popup-offers-cubase");
  journey.click(Target("Cubase").in_window("daw-menu"));
  journey.wait_for(Target("Cubase export settings").in_window("daw-menu"));
  journey.click(ImVec2(680, 450));  // outside: the popup closes
  journey.wait_until("the popup closed", [](const FrameDump& f) { return !shows_window(f, "daw-menu"); });

  journey.click(list_row_target(journey.frame(), "Gamma.wav"));
  journey.key("s");
  // The line says first that the target did not take the files, then why (whole under the
  // pointer when the line is cut to its room).
  std::string whole = english("目标 DAW 没有接收这些文件：{}");
  const std::string head = whole.substr(0, whole.find("{}"));
  std::string refusal = english("{} 未运行。请先打开它并打开工程。");
  refusal.replace(refusal.find("{}"), 2, "Cubase");  // the refusal names the application to open
  whole.replace(whole.find("{}"), 2, refusal);
  const FrameDump& answered =
      journey.wait_until("the paste's answer", [&](const FrameDump& f) { return player_line_says(f, head); });
  if (!player_line_says(answered, whole)) {
    std::optional<ImVec2> line;
    for (const DrawnText& t : answered.texts) {
      if (t.window.starts_with("player") && t.text.starts_with(head)) line = t.bounds.centre();
    }
    ASSERT_TRUE(line);
    journey.move(*line);
    journey.wait_until("the whole answer under the pointer",
                       [&](const FrameDump& f) { return tooltip_text(f).find(whole) != std::string::npos; });
  }
  journey.screenshot("2-cubase-not-running");
  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
