// The batch metadata editor as a user meets it: the toolbar's editor button opens it on the
// sound selected in the list, an action is picked, its preview generated and its change
// written into the library in one go; the list then shows the new name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kEditedRow = "Sword Clash Metal 113.flac";
constexpr std::string_view kEditorWindow = "Batch Metadata Editor";

TEST(WorkflowJourney, TheEditorPreviewsAndWritesANumberOntoTheSelectedSound) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "workflow-editor"});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(list_row_target(journey.frame(), kEditedRow));
  journey.click(Target::icon("editor-file").in_window("toolbar"));
  journey.wait_until("the editor window", [](const FrameDump& f) { return shows_window(f, kEditorWindow); }, 10s);
  journey.wait_for_text("Scope: 1 selected");
  journey.screenshot("1-open");

  // The fourth action's numbered badge.
  const FrameDump& shown = journey.frame();
  const auto badge = std::find_if(shown.texts.begin(), shown.texts.end(), [](const DrawnText& t) {
    return t.window.starts_with(kEditorWindow) && t.text.starts_with("04");
  });
  ASSERT_NE(badge, shown.texts.end()) << "no action badge 04";
  journey.click(ImVec2(badge->bounds.min.x + 6, badge->bounds.centre().y));
  journey.wait_for_text("Appends or prepends a number in record order.");
  journey.click(Target("Generate preview").in_window(std::string(kEditorWindow)));
  journey.wait_for_text("Preview done: 1 sound; field changes: 1");
  journey.wait_for_text("Sword Clash Metal 11301.flac");
  journey.screenshot("2-preview");

  journey.click(Target("Write metadata").in_window(std::string(kEditorWindow)));
  journey.wait_for_text("Write done: 1 submitted, 1 changed in the library");
  journey.screenshot("3-written");
  journey.wait_until("the list showing the new name",
                     [](const FrameDump& f) { return list_row(f, "Sword Clash Metal 11301.flac") != nullptr; }, 10s);

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
