// The similarity page reached as a user reaches it (the gear, then the page's entry), its
// index build asked for, confirmed, paused, resumed and cancelled with the pointer. The
// newest sound's file is a pipe, so the build waits inside it while the test looks: the
// page shows the running build's bar and the file in hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/db/app_db.h"
#include "tests/support/library_fixture.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {


// An asset of the library whose file is the pipe, newer than every other.
void add_pipe_asset(const fs::path& library, const fs::path& pipe) {
  if (::mkfifo(pipe.c_str(), 0600) != 0) throw JourneyError("mkfifo " + pipe.string());
  auto db = db::AppDb::open_at(library);
  if (!db) throw JourneyError("the library could not be opened: " + db.error());
  quillmar::testing::insert_asset_row(**db, "pipe", pipe.string(),
                                      {{"imported_at", "'2030-01-01 00:00:00'"}, {"filename", "'pipe.wav'"}});
}

TEST(SimilarityJourney, TheIndexBuildIsStartedPausedAndCancelledOnTheSimilarityPage) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  fs::path pipe;
  // Runs while the journey is made, once its library file is written.
  const auto prepare = [&](const fs::path& home) {
    pipe = home / "pipe.wav";
    add_pipe_asset(home / "library.db", pipe);
  };
  Journey journey({.name = "similarity", .prepare = prepare});
  ASSERT_EQ(journey.library(), pipe.parent_path() / "library.db");
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click("Similarity search");
  const FrameDump& page = journey.wait_for_text("Build index");
  EXPECT_NE(page.text_containing("CLAP search is unavailable"), nullptr) << page.all_text();
  journey.screenshot("1-similarity-page");

  journey.click("Build index");
  journey.wait_for_text("Start building");
  journey.screenshot("2-confirmation");
  journey.click("Start building");
  journey.wait_until("the build in the pipe", [&](const FrameDump& f) { return f.text(pipe.string()) != nullptr; });
  journey.screenshot("3-index-building");

  journey.click("Pause index");
  journey.wait_for_text("Resume index");
  journey.screenshot("4-index-paused");
  journey.click("Resume index");
  journey.wait_for_text("Pause index");
  journey.click("Cancel index");
  // Opening the pipe's other end lets the build's read end; the cancel then ends the build.
  const int writer = ::open(pipe.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ::close(writer);
  const FrameDump& done = journey.wait_until("the build's end", [](const FrameDump& f) {
    return f.text_containing("Index done") != nullptr;
  });
  EXPECT_FALSE(done.item("Build index")->disabled);
  journey.screenshot("5-index-cancelled");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// Where the CLAP model's runtime cannot load (Linux), its four starters are on the page,
// disabled, and hovering one says why.
TEST(SimilarityJourney, TheClapModelsStartersAreDisabledAndSayWhy) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "similarity-clap", .library_assets = 0});
  journey.start();
  journey.wait_for(kSettingsButton);
  journey.click(kSettingsButton);
  journey.wait_for_text("Restore defaults");
  journey.click("Similarity search");
  const FrameDump& page = journey.wait_for(Target("Download CLAP model (about 112 MB)"));
  for (const char* starter : {"Download CLAP model (about 112 MB)", "Browser download", "Custom install",
                              "Custom model location"}) {
    const DrawnItem* item = Target(starter).item_on(page);
    ASSERT_NE(item, nullptr) << starter;
    EXPECT_TRUE(item->disabled) << starter;
  }
  journey.move(Target("Browser download"));
  journey.wait_until("the reason on hover", [](const FrameDump& f) {
    int lines = 0;
    for (const DrawnText& t : f.texts) lines += t.text.find("CLAP search is unavailable") != std::string::npos ? 1 : 0;
    return lines >= 2;  // the page's line and the tooltip
  });
  journey.screenshot("1-starters-disabled");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
