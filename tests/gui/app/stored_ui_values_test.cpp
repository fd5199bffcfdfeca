// The readers of remembered values: stored texts, damaged or not, to the values the
// window uses.
#include "gui/app/stored_ui_values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::app {
namespace {

struct ArtworkSizeCase {
  std::optional<std::string> stored;
  float at_start;
  float after_switch;
};

TEST(StoredArtworkSize, StartUpTakesAnyNumberWhileASwitchHoldsItToThePanel) {
  const std::vector<ArtworkSizeCase> cases = {
      {std::nullopt, 162.0f, 162.0f}, {"abc", 162.0f, 162.0f},  {" 200 ", 200.0f, 200.0f},
      {"50", 50.0f, 96.0f},           {"1000", 1000.0f, 320.0f}, {"+180.5", 180.5f, 180.5f},
      {"", 162.0f, 162.0f},           {"12px", 162.0f, 162.0f},  {"nan", 162.0f, 162.0f},
      {"inf", 162.0f, 162.0f},        {"-5", -5.0f, 96.0f},      {"\u3000240\u3000", 240.0f, 240.0f},
  };
  for (const auto& c : cases) {
    const auto text = c.stored ? std::optional<std::string_view>(*c.stored) : std::nullopt;
    EXPECT_EQ(stored_artwork_size(text), c.at_start) << (c.stored ? *c.stored : "<missing>");
    EXPECT_EQ(clamped_artwork_size(text), c.after_switch) << (c.stored ? *c.stored : "<missing>");
  }
}

// Reaper stands in for anything unknown or missing (the default here); a stored choice,
// Pro Tools too, is kept.
TEST(SelectedDaw, QuotesAndSpacesAroundAKnownIdSelectItOtherwiseReaper) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "reaper"},  {"\"protools\"", "protools"}, {" reaper ", "reaper"},
      {"Reaper", "reaper"},      {"\"Logic\"", "reaper"},      {"premiere", "premiere"},
      {"\"\"", "reaper"},        {"logic pro", "reaper"},      {" \"studioone\" ", "studioone"},
  };
  for (const auto& [stored, id] : cases) {
    const auto text = stored ? std::optional<std::string_view>(*stored) : std::nullopt;
    EXPECT_EQ(selected_daw_from_text(text).id, id) << (stored ? *stored : "<missing>");
  }
  EXPECT_EQ(selected_daw_from_text("protools").label, "Pro Tools");
  EXPECT_EQ(selected_daw_from_text(std::nullopt).label, "Reaper");
  EXPECT_EQ(daw_transfer_targets().size(), 9U);
}

TEST(Volume, PercentIsRoundedHalfAwayFromZeroAndHeldToRangeGainIsItsSquare) {
  struct Case {
    double stored;
    float percent;
    double gain;
  };
  const std::vector<Case> cases = {
      {49.5, 50.0f, 0.25},
      {-3.0, 0.0f, 0.0},
      {250.0, 100.0f, 1.0},
      {0.5, 1.0f, 0.0001},
      {49.4, 49.0f, 0.2401},
      {std::numeric_limits<double>::quiet_NaN(), 0.0f, 0.0},
      {std::numeric_limits<double>::infinity(), 0.0f, 0.0},
  };
  for (const auto& c : cases) {
    const float percent = volume_percent_from(c.stored);
    EXPECT_EQ(percent, c.percent) << c.stored;
    EXPECT_NEAR(volume_gain(percent), c.gain, 1e-12) << c.stored;
  }
}

TEST(StretchAlgorithm, IdsAndLabelsMapOtherSettingsAreRefusedWithTheirName) {
  EXPECT_EQ(daw_stretch_algorithm("varispeed").value(), "varispeed");
  EXPECT_EQ(daw_stretch_algorithm("变速变调").value(), "varispeed");
  EXPECT_EQ(daw_stretch_algorithm("pitch-preserving").value(), "pitch-preserving");
  EXPECT_EQ(daw_stretch_algorithm("保音高拉伸").value(), "pitch-preserving");
  const auto refused = daw_stretch_algorithm("Varispeed");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "不支持的拉伸算法：Varispeed");
}

TEST(SavedOptionalText, BlankIsNoneOtherwiseTrimmed) {
  EXPECT_EQ(normalize_saved_optional_text(""), std::nullopt);
  EXPECT_EQ(normalize_saved_optional_text(" \t"), std::nullopt);
  EXPECT_EQ(normalize_saved_optional_text(" Desk "), "Desk");
}

TEST(DirectoryOrder, ReadsListsOfNamesAndLeavesDamagedEntriesOutAlone) {
  EXPECT_TRUE(directory_order_from_json(std::nullopt).empty());
  EXPECT_TRUE(directory_order_from_json("not json").empty());
  EXPECT_TRUE(directory_order_from_json("[\"a\"]").empty());
  const auto order = directory_order_from_json(R"({"":["B","A"],"/x":["c"],"/y":3,"/z":["d",4]})");
  EXPECT_EQ(order.size(), 2U);
  EXPECT_THAT(order.at(""), ::testing::ElementsAre("B", "A"));
  EXPECT_THAT(order.at("/x"), ::testing::ElementsAre("c"));
}

TEST(DefaultCollapsedFolders, EveryFolderWithSubFoldersStartsCollapsed) {
  std::vector<db::AssetDirectoryDto> directories(3);
  directories[0].path = "/lib/rain";
  directories[1].path = "/lib/rain/heavy";
  directories[2].path = "/lib/wind";
  const auto collapsed = default_directory_collapsed_paths(directories);
  EXPECT_TRUE(collapsed.contains("/lib/rain"));
  EXPECT_FALSE(collapsed.contains("/lib/rain/heavy"));
  EXPECT_FALSE(collapsed.contains("/lib/wind"));
  EXPECT_TRUE(default_directory_collapsed_paths({}).empty());
}

}  // namespace
}  // namespace quillmar::app
