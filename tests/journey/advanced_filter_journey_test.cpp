// The advanced filter reached as a user reaches it: the toolbar's funnel opens the panel,
// the Format and Channels boxes open their lists over it, a pick in each list is what the
// box then reads, and Apply leaves the list only the sounds of that format and channel
// count, with a chip for each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"

namespace quillmar::testing::journey {
namespace {

constexpr std::string_view kPanel = "advanced-filter-panel";

// The panel's box to the right of its name ("Format", "Channels"). Texts of one colour read
// as one when only spaces lie between them: the Format box's text and the name "Channels".
Target filter_box(const FrameDump& frame, std::string_view name) {
  const auto label = std::find_if(frame.texts.begin(), frame.texts.end(), [&](const DrawnText& t) {
    return t.window == kPanel && (t.text == name || t.text.ends_with(" " + std::string(name)));
  });
  if (label == frame.texts.end()) throw JourneyError("the panel shows no " + std::string(name));
  const DrawnItem* box = nullptr;
  for (const DrawnItem& item : frame.items) {
    const bool same_row = item.rect.min.y <= label->bounds.centre().y && item.rect.max.y >= label->bounds.centre().y;
    if (item.window != kPanel || !same_row || item.rect.min.x < label->bounds.max.x) continue;
    if (box == nullptr || item.rect.min.x < box->rect.min.x) box = &item;
  }
  if (box == nullptr) throw JourneyError("the panel shows no box beside " + std::string(name));
  return Target::id(box->id).in_window(std::string(kPanel));
}

// The box opened, the option clicked in its list, and the box reading it once the list has gone.
void pick(Journey& journey, std::string_view name, const std::string& option, std::string_view step) {
  journey.click(filter_box(journey.frame(), name));
  journey.wait_until("the list with \"" + option + "\" over the panel",
                     [&](const FrameDump& f) { return Target(option).in_window("##Combo").point_on(f).has_value(); }, 5s);
  journey.screenshot(step);
  journey.click(Target(option).in_window("##Combo"));
  // The box's text (read together with the next label when only spaces lie between them).
  journey.wait_until("the " + std::string(name) + " box reading \"" + option + "\"", [&](const FrameDump& f) {
    const DrawnItem* box = filter_box(f, name).item_on(f);
    return box != nullptr && !shows_window(f, "##Combo") &&
           std::any_of(f.texts.begin(), f.texts.end(), [&](const DrawnText& t) {
             return t.window == kPanel && box->rect.contains(t.bounds.min) &&
                    (t.text == option || t.text.starts_with(option + " "));
           });
  }, 5s);
}

// The file names the list shows.
std::vector<std::string> listed_names(const FrameDump& frame) {
  std::vector<std::string> names;
  for (const DrawnText& t : frame.texts) {
    if (t.window != "list") continue;
    for (std::string_view ext : {".wav", ".flac", ".mp3", ".aif"}) {
      const auto at = t.text.find(ext);
      if (at != std::string::npos) names.push_back(t.text.substr(0, at + ext.size()));
    }
  }
  return names;
}

TEST(AdvancedFilterJourney, FormatAndChannelsPickedFromTheirListsFilterTheList) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "advanced-filter"});
  journey.start();
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::icon("filter-1").in_window("toolbar"));
  journey.wait_until("the advanced filter", [](const FrameDump& f) { return shows_window(f, kPanel); }, 5s);

  pick(journey, "Format", "WAV", "1-format-list");
  pick(journey, "Channels", "1", "2-channels-list");
  journey.screenshot("3-picked");

  journey.click(Target("Apply filter").in_window(std::string(kPanel)));
  const FrameDump& applied = journey.wait_until("the chips of both picks", [](const FrameDump& f) {
    // The chip names the format as its box does.
    return f.text("Format WAV") != nullptr && f.text("Channels 1") != nullptr;
  }, 10s);
  const std::vector<std::string> names = listed_names(applied);
  EXPECT_FALSE(names.empty()) << applied.all_text();
  for (const std::string& name : names) {
    EXPECT_TRUE(name.ends_with(".wav")) << name << " is listed";
    // The library's sound number n is a six-channel WAV when n is a multiple of 20.
    const std::string number = name.size() > 7 ? name.substr(name.size() - 7, 3) : "";
    if (std::all_of(number.begin(), number.end(), ::isdigit) && !number.empty()) {
      EXPECT_NE(std::stoi(number) % 20, 0) << name << " has six channels";
    }
  }
  journey.screenshot("4-applied");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
