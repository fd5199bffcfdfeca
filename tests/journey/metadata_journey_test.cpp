// A sound's description edited in the list (the pointer on its cell, the edit key, typing,
// Enter) and written into the file from the library menu: the file holds it afterwards, as
// the project's own metadata reader reads it back, and the notice line says so.
#include <gtest/gtest.h>

#include <string>

#include "metadata-probe/metadata_probe.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kDescription = "Tuning reference A";

// The file's fields as the metadata probe reads them ("key TAB value" lines).
std::string fields_of(const fs::path& file) {
  auto fields = metadata_probe::read_metadata_compact_fast_inner(file.string());
  return fields ? *fields : "(unreadable: " + fields.error().message() + ")";
}

TEST(MetadataJourney, ADescriptionEditedInTheListIsWrittenIntoTheFile) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "metadata", .library_assets = 0, .sounds = {{.path = "Tones/Low A 441.wav"}},
                   .import_sounds = true});
  const fs::path file = journey.sounds_folder() / "Tones/Low A 441.wav";
  ASSERT_EQ(fields_of(file).find(kDescription), std::string::npos);
  journey.start();
  journey.wait_until("the row", [](const FrameDump& f) { return list_shows(f, "Low A 441.wav"); });
  journey.click(list_row_target(journey.frame(), "Low A 441.wav"));

  // The pointer on the row's Description cell, then the edit key.
  const DrawnItem* header = Target("Description").in_window("list").item_on(journey.frame());
  ASSERT_NE(header, nullptr) << journey.frame().all_text();
  const DrawnItem* row = list_row(journey.frame(), "Low A 441.wav");
  const ImVec2 cell(header->rect.centre().x, row->rect.centre().y);
  journey.move(cell);
  journey.key("e");
  journey.wait_until("the cell's editor", [&](const FrameDump& f) {
    const auto active = std::find_if(f.items.begin(), f.items.end(), [&](const DrawnItem& i) { return i.id == f.active; });
    return f.active != 0 && active != f.items.end() && active->rect.contains(cell);
  }, 10s);
  journey.type(kDescription);
  journey.key("Return");
  journey.wait_until("the description in the row", [](const FrameDump& f) {
    const DrawnItem* r = list_row(f, "Low A 441.wav");
    return r != nullptr && r->label.find(kDescription) != std::string::npos;
  });
  journey.screenshot("1-edited");

  journey.click(Target::icon("layers-minimalistic").in_window("toolbar"));
  journey.click(Target(english("元数据写入文件")).in_window("##ctxmenu-overlay"));
  // The notice line tells of the write once it is done: a success mark and how many files
  // took the metadata, in English.
  const FrameDump& said = journey.wait_until("the notice of the write", [](const FrameDump& f) {
    return notice_line(f).find('1') != std::string::npos;
  }, 20s);
  EXPECT_NE(fields_of(file).find(kDescription), std::string::npos) << fields_of(file);
  journey.screenshot("2-written");
  const std::string notice = notice_line(said);
  EXPECT_TRUE(notice.starts_with("✓")) << "the success mark, drawn (" << notice << ")";
  EXPECT_FALSE(has_cjk(notice)) << "the write's outcome is said untranslated on the notice line (" << notice << ")";
  journey.screenshot("3-notice");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
