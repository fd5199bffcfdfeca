// The player speaks of the list the user sees: after a search or a similarity search that
// leaves nothing selected, it holds no sound of the rows that went (no waveform, no length on
// its clock); "Find Similar Sounds" from a row's menu never uses a region the player no
// longer shows; and the notice line beside the similarity chip tells the similarity search,
// not the text search whose rows it replaced.
#include <gtest/gtest.h>

#include <string>

#include "tests/core/similarity/similarity_test_support.h"
#include "tests/journey/support/frames.h"
#include "tests/journey/support/journey.h"
#include "tests/journey/support/similarity_index.h"

namespace quillmar::testing::journey {
namespace {

const std::vector<ToneFile> kListedSounds = {
    {.path = "Weather/Rain Soft.wav", .channels = 1, .seconds = 3, .frequency = 900},
    {.path = "Weather/Wind Low.wav", .channels = 1, .seconds = 3, .frequency = 300},
};

// Two street beds of the same noise, B a near copy of A: the similarity search finds each
// near the other.
void write_traffic(const fs::path& home) {
  namespace similarity = quillmar::testing::similarity;
  const std::vector<float> bed = similarity::noise_bed(10, 0.9f, 0.3f);
  std::vector<float> copy = bed;
  const std::vector<float> hiss = similarity::noise(copy.size(), 0.001f, 99);
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = 0.9f * copy[i] + hiss[i];
  similarity::write_wav16(home / "Sounds" / "Street" / "Traffic A.wav", bed, similarity::kKindRate, 1);
  similarity::write_wav16(home / "Sounds" / "Street" / "Traffic B.wav", copy, similarity::kKindRate, 1);
}

// The chip of the similarity list ("Similarity search: Traffic A.wav (3 rows)"), or empty.
std::string similarity_chip(const FrameDump& f) {
  static const std::string head = english("相似搜索") + ": ";
  for (const DrawnText& t : f.texts) {
    if (t.window == "toolbar" && t.text.starts_with(head)) return t.text;
  }
  return {};
}

void search_for(Journey& journey, std::string_view text) {
  journey.wait_for(Target("Search").in_window("toolbar"));
  journey.click(Target::id(Target("Search").in_window("toolbar").item_on(journey.frame())->id).aim(0.5f, 0.9f));
  journey.type_and_key(text, "Return");
}

// A region held on the player's waveform (its box is the player's largest item): pressed at
// 30 % of it and let go at 70 %, in its upper part (a press low in it drags the sound out).
void hold_a_region(Journey& journey) {
  const DrawnItem* wave = nullptr;
  for (const DrawnItem& item : journey.frame().items) {
    if (!item.window.starts_with("player")) continue;
    if (wave == nullptr || item.rect.width() * item.rect.height() > wave->rect.width() * wave->rect.height()) wave = &item;
  }
  ASSERT_NE(wave, nullptr) << "the waveform's box";
  const Rect box = wave->rect;
  const float y = box.min.y + box.height() * 0.35f;
  journey.press(ImVec2(box.min.x + box.width() * 0.3f, y));
  journey.move(ImVec2(box.min.x + box.width() * 0.5f, y));
  journey.move(ImVec2(box.min.x + box.width() * 0.7f, y));
  journey.release(ImVec2(box.min.x + box.width() * 0.7f, y));
}

// The list's row naming the file; a similarity list's rows read its score first ("98% Traffic A.wav").
Target row_naming(const FrameDump& f, std::string_view name) {
  for (const DrawnItem& item : f.items) {
    if (item.window == "list" && item.label.find(name) != std::string::npos && item.rect.width() > 300) {
      return Target::id(item.id).in_window("list");
    }
  }
  throw JourneyError("the list shows no row naming " + std::string(name));
}

void find_similar_from_the_menu_of(Journey& journey, std::string_view row) {
  journey.click(row_naming(journey.frame(), row), 3);
  journey.click(Target(english("查找相似素材")).in_window("##ctxmenu-overlay"));
}

TEST(PlayerFollowsListJourney, ASearchThatLeavesNothingSelectedLeavesThePlayerEmpty) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "player-follows-list", .library_assets = 0, .sounds = kListedSounds, .import_sounds = true,
                   .prepare = write_traffic});
  index_the_library(journey.library());
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Rain Soft.wav"); });
  const std::string no_waveform = english("选中素材查看波形");

  // A sound chosen, then a search without it: the player lets it go.
  journey.click(list_row_target(journey.frame(), "Rain Soft.wav"));
  journey.wait_until("its waveform", [](const FrameDump& f) { return waveform_bars(f) >= 100; });
  journey.screenshot("1-rain-chosen");
  search_for(journey, "traffic");
  const FrameDump& searched = journey.wait_until("the traffic rows and their count", [](const FrameDump& f) {
    return list_shows(f, "Traffic A.wav") && !list_shows(f, "Rain Soft.wav") &&
           notice_line(f).find("Search “traffic”: 2 sounds found") != std::string::npos;
  });
  EXPECT_EQ(waveform_bars(searched), 0) << "no waveform of a sound the list no longer shows";
  journey.wait_until("the player empty", [&](const FrameDump& f) {
    return waveform_bars(f) == 0 && f.text(no_waveform) != nullptr && player_time(f) == "00:00 / 00:00";
  }, 10s);
  journey.screenshot("2-searched-player-empty");

  // A region held on Traffic A's waveform, then the sounds similar to Traffic B from B's row
  // menu: the notice line tells the similarity search, and the player lets go of A.
  journey.click(list_row_target(journey.frame(), "Traffic A.wav"));
  journey.wait_until("Traffic A's waveform", [](const FrameDump& f) { return waveform_bars(f) >= 100; });
  hold_a_region(journey);
  find_similar_from_the_menu_of(journey, "Traffic B.wav");
  const std::string found_head = english("相似搜索找到 {} 个结果。").substr(0, 20);
  const FrameDump& similar = journey.wait_until("the similarity rows and their notice", [&](const FrameDump& f) {
    return similarity_chip(f).find("Traffic B.wav (") != std::string::npos && list_shows(f, "Traffic A.wav") &&
           notice_line(f).find(found_head) != std::string::npos;
  });
  EXPECT_EQ(notice_line(similar).find("Search “traffic”"), std::string::npos) << "the text search's summary is gone: "
                                                                              << notice_line(similar);
  journey.wait_until("the player empty over the similarity rows", [&](const FrameDump& f) {
    return waveform_bars(f) == 0 && player_time(f) == "00:00 / 00:00";
  }, 10s);
  journey.screenshot("3-similar-to-b");

  // Now Traffic A's similar sounds from its row: the region held on it before is out of
  // sight, and the search is of the whole file.
  find_similar_from_the_menu_of(journey, "Traffic A.wav");
  const FrameDump& again = journey.wait_until("the similarity list of Traffic A", [](const FrameDump& f) {
    return similarity_chip(f).find("Traffic A.wav") != std::string::npos;
  }, 30s);
  EXPECT_EQ(similarity_chip(again).find("Traffic A.wav · "), std::string::npos) << similarity_chip(again);
  journey.screenshot("4-similar-to-a-without-a-region");

  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

// The similarity list's chip closed: the list is the library's again, and the notice line
// no longer speaks of the similarity search.
TEST(PlayerFollowsListJourney, ClosingTheSimilarityChipTakesItsWordsOffTheNoticeLine) {
#ifndef QUILLMAR_TEST_HOOKS
  GTEST_SKIP() << "the window writes its frame dump only in builds with QUILLMAR_TEST_HOOKS";
#endif
  Journey journey({.name = "similarity-chip-closed", .library_assets = 0, .sounds = kListedSounds,
                   .import_sounds = true, .prepare = write_traffic});
  index_the_library(journey.library());
  journey.start();
  journey.wait_until("the rows", [](const FrameDump& f) { return list_shows(f, "Traffic B.wav"); });
  find_similar_from_the_menu_of(journey, "Traffic A.wav");
  const std::string found_head = english("相似搜索找到 {} 个结果。").substr(0, 20);
  const FrameDump& similar = journey.wait_until("the similarity list and its notice", [&](const FrameDump& f) {
    return !similarity_chip(f).empty() && notice_line(f).find(found_head) != std::string::npos;
  });
  // The chip's close button: the toolbar's last item on the chips' line.
  const DrawnItem* close = nullptr;
  for (const DrawnItem& item : similar.items) {
    if (item.window == "toolbar" && item.label.empty() && item.rect.min.y > similar.text(similarity_chip(similar))->bounds.min.y - 8.0f) {
      close = &item;
    }
  }
  ASSERT_NE(close, nullptr);
  journey.click(Target::id(close->id).in_window("toolbar"));
  const FrameDump& closed = journey.wait_until("the library's rows again", [](const FrameDump& f) {
    return similarity_chip(f).empty() && list_shows(f, "Rain Soft.wav");
  });
  EXPECT_EQ(notice_line(closed).find(found_head), std::string::npos) << notice_line(closed);
  journey.screenshot("chip-closed");
  const Exit exit = journey.quit();
  EXPECT_EQ(exit.exit_code, 0) << exit.output;
}

}  // namespace
}  // namespace quillmar::testing::journey
