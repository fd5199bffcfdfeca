// A library of sounds named in six scripts, opened as a user opens it: Simplified and
// Traditional Chinese, Japanese, Korean, Russian and Greek. Every name reads whole in the
// list, none with the replacement glyph, once the window has baked the characters it drew
// for the first time; the frame dump's list of characters drawn as the replacement is empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

// The sounds' names; their files are "<name>.wav" (the list draws the extension apart).
const std::vector<std::string> kNames{
    "噼里啪啦 咔嚓 嗖",   // Simplified Chinese
    "雷聲轟鳴 門鈴響",    // Traditional Chinese
    "ドアが閉まる音",     // Japanese
    "천둥소리 빗소리",     // Korean
    "Гром и дождь",       // Russian
    "Βροντή και βροχή",   // Greek
};

TEST(ScriptsJourney, EveryNameReadsInItsOwnScriptWithoutAReplacementGlyph) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#else
  JourneyOptions options{.name = "scripts", .library_assets = 0, .import_sounds = true};
  for (const std::string& name : kNames) options.sounds.push_back({.path = name + ".wav", .seconds = 0.5});
  Journey journey(options);
  journey.start();
  const FrameDump& shown = journey.wait_until("every name whole, nothing drawn as the replacement", [](const FrameDump& f) {
    return f.missing_glyphs.empty() &&
           std::all_of(kNames.begin(), kNames.end(), [&](const std::string& n) { return list_shows(f, n); });
  });
  for (const DrawnText& text : shown.texts) {
    EXPECT_EQ(text.text.find("\xEF\xBF\xBD"), std::string::npos) << "a replacement glyph in \"" << text.text << "\"";
  }
  journey.screenshot("names");
  EXPECT_EQ(journey.quit().exit_code, 0);
#endif
}

}  // namespace
}  // namespace quillmar::testing::journey
