// A library of Chinese names whose characters no interface text has, opened as a user opens
// it and searched in Chinese: once the window has baked the library's names (after its
// first frame, which waits for none of it), no frame of a Chinese search draws a name with
// the replacement glyph, not even the first one of its rows, so none needs a bake.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/support/wait.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Onomatopoeia and the things that make them; the files are "<name>.wav".
const std::vector<std::string> kNames{"噼里啪啦爆竹", "嗖嗖箭矢", "嘶嘶蛇鸣", "咔嚓树枝", "嗡嗡蜂群"};

// The list's rows (their labels), whole or not.
[[maybe_unused]] std::size_t list_rows(const FrameDump& f) {
  return static_cast<std::size_t>(std::count_if(f.items.begin(), f.items.end(), [](const DrawnItem& item) {
    return item.window == "list" && item.label.find(".wav") != std::string::npos;
  }));
}

// What a frame of rows drew as the replacement: the characters the frame dump names, and
// the list's texts holding the glyph.
[[maybe_unused]] std::string replaced_in(const FrameDump& f) {
  std::string out;
  for (const unsigned c : f.missing_glyphs) out += "U+" + std::to_string(c) + " ";
  for (const DrawnText& t : f.texts) {
    if (t.text.find(kReplacement) != std::string::npos) out += "\"" + t.text + "\" ";
  }
  return out;
}

TEST(CjkNamesJourney, NoFrameOfAChineseSearchDrawsANameAsTheReplacementGlyph) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#else
  // Every frame that shows rows, as it is read.
  std::optional<std::uint64_t> first_rows_frame;
  std::vector<std::string> replaced;
  JourneyOptions options{.name = "cjk-names", .library_assets = 0, .import_sounds = true};
  for (const std::string& name : kNames) options.sounds.push_back({.path = name + ".wav", .seconds = 0.5});
  options.poll = std::chrono::milliseconds(1);  // every frame, not only the latest
  options.on_frame = [&](const FrameDump& f) {
    if (list_rows(f) == 0) return;
    if (!first_rows_frame) first_rows_frame = f.frame;
    if (const std::string r = replaced_in(f); !r.empty()) replaced.push_back("frame " + std::to_string(f.frame) + ": " + r);
  };
  Journey journey(options);
  journey.start();
  // The first frames of rows may come before the names' bake; it follows on its own.
  journey.wait_until("every name whole", [](const FrameDump& f) {
    return f.missing_glyphs.empty() && replaced_in(f).empty() &&
           std::all_of(kNames.begin(), kNames.end(), [&](const std::string& n) { return list_shows(f, n); });
  });
  ASSERT_TRUE(first_rows_frame);
  journey.screenshot("1-names");

  replaced.clear();
  journey.click(Target("Search").in_window("toolbar"));
  journey.type_and_key("嗖嗖", "Return");
  const FrameDump& found = journey.wait_until("the search's one row", [](const FrameDump& f) {
    return list_rows(f) == 1 && list_shows(f, "嗖嗖箭矢");
  });
  EXPECT_TRUE(replaced.empty()) << replaced.front();
  EXPECT_EQ(found.text_containing(kReplacement), nullptr) << found.all_text();
  journey.screenshot("2-search");
  EXPECT_EQ(journey.quit().exit_code, 0);
#endif
}

// The window keeps the names' characters in the user's cache folder: started again on the
// same library, its first frame of rows draws every name whole, and so does a Chinese search
// typed at once, before that start has read the names again.
TEST(CjkNamesJourney, StartedAgainTheWindowDrawsTheNamesWholeFromItsFirstFrameOfRows) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#else
  bool again = false;
  std::optional<std::uint64_t> first_rows_frame;
  std::vector<std::string> replaced;
  JourneyOptions options{.name = "cjk-names-again", .library_assets = 0, .import_sounds = true};
  for (const std::string& name : kNames) options.sounds.push_back({.path = name + ".wav", .seconds = 0.5});
  options.poll = std::chrono::milliseconds(1);
  options.on_frame = [&](const FrameDump& f) {
    if (!again || list_rows(f) == 0) return;
    if (!first_rows_frame) first_rows_frame = f.frame;
    if (const std::string r = replaced_in(f); !r.empty()) replaced.push_back("frame " + std::to_string(f.frame) + ": " + r);
  };
  Journey journey(options);
  journey.start();
  journey.wait_until("every name whole", [](const FrameDump& f) {
    return std::all_of(kNames.begin(), kNames.end(), [&](const std::string& n) { return list_shows(f, n); }) &&
           f.missing_glyphs.empty();
  });
  // The read of the names has kept their characters.
  const fs::path kept = journey.home() / ".cache" / "quillmar" / "library-name-characters";
  ASSERT_TRUE(wait_until([&] { return fs::exists(kept); }));
  EXPECT_EQ(journey.quit().exit_code, 0);

  again = true;
  journey.start();
  journey.click(Target("Search").in_window("toolbar"));
  journey.type_and_key("嗖嗖", "Return");
  const FrameDump& found = journey.wait_until("the search's one row", [](const FrameDump& f) {
    return list_rows(f) == 1 && list_shows(f, "嗖嗖箭矢");
  });
  ASSERT_TRUE(first_rows_frame);
  EXPECT_TRUE(replaced.empty()) << replaced.front();
  EXPECT_EQ(found.text_containing(kReplacement), nullptr) << found.all_text();
  journey.screenshot("1-search-at-once");
  EXPECT_EQ(journey.quit().exit_code, 0);
#endif
}

}  // namespace
}  // namespace quillmar::testing::journey
