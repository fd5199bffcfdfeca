// "Find Similar Sounds" from the list's menu on a library of several kinds of sound: the
// list shows the hits with their scores, the near copy of the sound and its copy 12 dB
// quieter near 100 %, the sound's own kind clearly above any other kind, and sounds of
// other kinds left out; on a tone, the tones two and four octaves up above every other sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/similarity/similarity_test_support.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/similarity_index.h"

namespace quillmar::testing::journey {
namespace {

namespace similarity = quillmar::testing::similarity;

// The score the list shows before a file's name ("87%"), by file name.
std::map<std::string, int> shown_scores(const FrameDump& f) {
  std::map<std::string, int> out;
  for (const DrawnText& score : f.texts) {
    if (score.window != "list" || score.text.empty() || score.text.find('%') == std::string::npos) continue;
    for (const DrawnText& name : f.texts) {
      // A name may lead a text that runs on into the next cells.
      const auto wav = name.text.find(".wav");
      if (name.window != "list" || wav == std::string::npos) continue;
      const float middle = (name.bounds.min.y + name.bounds.max.y) * 0.5f;
      if (middle < score.bounds.min.y || middle > score.bounds.max.y || name.bounds.min.x < score.bounds.max.x) continue;
      if (name.bounds.min.x - score.bounds.max.x > 40.0f) continue;
      out[name.text.substr(0, wav)] = std::stoi(score.text);
    }
  }
  return out;
}

TEST(SimilarScoresJourney, FindSimilarSoundsScoresTheNearCopyHighAndLeavesOtherKindsOut) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  std::map<std::string, std::string> kind_of;
  const auto prepare = [&](const fs::path& home) {
    for (const auto& sound : similarity::kinds_library()) {
      similarity::write_wav16(home / "Sounds" / (sound.name + ".wav"), sound.samples, similarity::kKindRate, 1);
      kind_of[sound.name] = sound.kind == "copy" ? "bed" : sound.kind;
      if (sound.name != "bed-0") continue;
      // The bed as a user who turned it down 12 dB keeps it.
      std::vector<float> quieter = sound.samples;
      for (float& s : quieter) s *= 0.25f;
      similarity::write_wav16(home / "Sounds" / "bed-quiet.wav", quieter, similarity::kKindRate, 1);
      kind_of["bed-quiet"] = "bed";
    }
  };
  // One more tone, written by the journey itself; the rest of the library comes from `prepare`.
  kind_of["tone-5"] = "tone";
  Journey journey({.name = "similar-scores",
                   .library_assets = 0,
                   .sounds = {{.path = "tone-5.wav", .sample_rate = 22050, .channels = 1, .frequency = 450}},
                   .import_sounds = true,
                   .prepare = prepare});
  index_the_library(journey.library());
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "bed-0.wav") && list_shows(f, "burst-0.wav"); });
  journey.screenshot("1-library");

  journey.click(list_row_target(journey.frame(), "bed-0.wav"));
  journey.click(list_row_target(journey.frame(), "bed-0.wav"), 3);
  journey.click(Target(english("查找相似素材")).in_window("##ctxmenu-overlay"));
  const FrameDump& found = journey.wait_until("the hits with their scores", [](const FrameDump& f) {
    return shown_scores(f).contains("bed-copy");
  });
  journey.screenshot("2-similar-to-a-bed");

  const std::map<std::string, int> scores = shown_scores(found);
  std::string table;
  for (const auto& [name, score] : scores) table += " " + name + " " + std::to_string(score) + "%";
  SCOPED_TRACE("shown:" + table);
  EXPECT_GE(scores.at("bed-copy"), 95);
  ASSERT_TRUE(scores.contains("bed-quiet"));
  EXPECT_GE(scores.at("bed-quiet"), 95);
  int beds_lowest = 100, others_highest = 0, beds = 0;
  for (const auto& [name, score] : scores) {
    if (kind_of.at(name) == "bed") {
      beds_lowest = std::min(beds_lowest, score);
      ++beds;
    } else {
      others_highest = std::max(others_highest, score);
    }
  }
  EXPECT_EQ(beds, 6) << "the other four beds and the two copies";
  EXPECT_GE(beds_lowest, others_highest + 25);
  EXPECT_LT(others_highest, 50);
  EXPECT_FALSE(list_shows(found, "tone-0.wav"));
  EXPECT_FALSE(list_shows(found, "click-0.wav"));

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

TEST(SimilarScoresJourney, FindSimilarSoundsOnAToneListsTonesAtOtherPitchesFirst) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  // Tones two and four octaves apart, among the noise beds, clicks and bursts.
  std::map<std::string, std::string> kind_of;
  const auto prepare = [&](const fs::path& home) {
    for (const auto& sound : similarity::kinds_library()) {
      if (sound.kind == "tone" || sound.kind == "copy") continue;
      similarity::write_wav16(home / "Sounds" / (sound.name + ".wav"), sound.samples, similarity::kKindRate, 1);
      kind_of[sound.name] = sound.kind;
    }
  };
  std::vector<ToneFile> tones;
  for (int hz : {220, 880, 3520}) {
    const std::string name = "tone-" + std::to_string(hz);
    tones.push_back({.path = name + ".wav", .sample_rate = 22050, .channels = 1, .frequency = static_cast<double>(hz)});
    kind_of[name] = "tone";
  }
  Journey journey({.name = "similar-tones",
                   .library_assets = 0,
                   .sounds = tones,
                   .import_sounds = true,
                   .prepare = prepare});
  index_the_library(journey.library());
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "tone-220.wav") && list_shows(f, "bed-0.wav"); });

  // Found from a search for the tone: the search's chip and its folder count of 1.
  journey.click(Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f));
  journey.type_and_key("tone-220", "Return");
  const std::string search_chip = english("搜索") + ": tone-220";
  const auto counts_one = [](const FrameDump& f) {
    const std::vector<std::string> texts = texts_of_window(f, "sidebar");
    return std::find(texts.begin(), texts.end(), "1") != texts.end();
  };
  journey.wait_until("the search's rows, chip and folder count", [&](const FrameDump& f) {
    return !list_shows(f, "tone-880.wav") && f.text(search_chip) != nullptr && counts_one(f);
  });
  journey.click(list_row_target(journey.frame(), "tone-220.wav"));
  journey.click(list_row_target(journey.frame(), "tone-220.wav"), 3);
  journey.click(Target(english("查找相似素材")).in_window("##ctxmenu-overlay"));
  const FrameDump& found = journey.wait_until("the hits with their scores", [](const FrameDump& f) {
    return shown_scores(f).contains("tone-880");
  });
  journey.screenshot("1-similar-to-a-tone");
  // The rows are no answer to the search: neither its chip nor its folder count stands over them.
  EXPECT_EQ(found.text(search_chip), nullptr) << found.all_text();
  EXPECT_FALSE(counts_one(found)) << found.all_text();

  const std::map<std::string, int> scores = shown_scores(found);
  std::string table;
  for (const auto& [name, score] : scores) table += " " + name + " " + std::to_string(score) + "%";
  SCOPED_TRACE("shown:" + table);
  ASSERT_TRUE(scores.contains("tone-3520"));
  int tones_lowest = 100, others_highest = 0;
  for (const auto& [name, score] : scores) {
    if (kind_of.at(name) == "tone") {
      tones_lowest = std::min(tones_lowest, score);
    } else {
      others_highest = std::max(others_highest, score);
    }
  }
  EXPECT_GT(tones_lowest, others_highest);

  Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
  // The next start lists the tab's search again, under no similarity chip.
  journey.start();
  const FrameDump& again = journey.wait_until("the search's rows again", [&](const FrameDump& f) {
    return list_shows(f, "tone-220.wav") && !list_shows(f, "tone-880.wav") && f.text(search_chip) != nullptr;
  });
  EXPECT_EQ(again.text_containing(english("相似搜索") + ":"), nullptr) << again.all_text();
  journey.screenshot("2-started-again");
  exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
