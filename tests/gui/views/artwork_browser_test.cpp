// The artwork browser drawn headless: which view it chooses, the tiles' texts, and what a
// click and a secondary click on a tile ask for.
#include "gui/views/results/artwork_browser.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::results {
namespace {

namespace ab = artwork_browser;

// Feeds the browser hand-built artwork rows and checks what it draws and asks for, with no
// database or image decoding behind it. Each test fills an ArtworkBrowserState, which holds the
// address of a vector owned by the test, and passes it to draw; the returned frame carries both
// the recorded texts and the request queue. Nothing applies those requests to the state, so a
// later draw sees just what the test has set. The harness and the cover cache belong to the
// fixture and last through the draws of one test, while the next test starts with fresh ones.
db::UniqueArtworkDto artwork(std::string hash, std::string folder, std::optional<std::int64_t> channels,
                             std::int64_t count) {
  db::UniqueArtworkDto a;
  a.hash = std::move(hash);
  a.folder_name = std::move(folder);
  a.channels = channels;
  a.asset_count = count;
  // Built from a.hash because the parameter was moved from above and no longer holds the text:
  // "bb" gives "/lib/bb.wav", the path the popover test reads back.
  a.sample_path = "/lib/" + a.hash + ".wav";
  return a;
}

class ArtworkBrowserView : public ::testing::Test {
 protected:
  // The tests compare English wording such as "MONO" and "Untitled", so this has to be in place
  // for every draw; as the first member it is built before the harness and destroyed after it.
  quillmar::testing::EnglishInterface english_;
  // The browser in a side panel 320 points wide.
  testing::Frame<requests::RequestQueue> draw(const ab::ArtworkBrowserState& state, const testing::Script& script = {}) {
    return harness_.draw<requests::RequestQueue>(
        [this](const ab::ArtworkBrowserState& s, requests::RequestQueue& queue) {
          // The width decides the column count: the tile test repeats this 320 when it works out
          // the grid by itself, so the two must change together.
          ImGui::BeginChild("side", ImVec2(320, 600));
          (void)draw_artwork_browser(s, ctx_, covers_.get(), queue);
          // ImGui wants EndChild after BeginChild whatever BeginChild returned, so its result is
          // not tested.
          ImGui::EndChild();
        },
        state, script);
  }
  // Picks the artwork requests out of the queue in the order they were pushed and drops other
  // kinds, so the size checks below count artwork requests alone.
  std::vector<ab::ArtworkRequest> artwork_requests(requests::RequestQueue& queue) {
    std::vector<ab::ArtworkRequest> out;
    for (auto& request : queue.take_all()) {
      if (auto* a = std::get_if<ab::ArtworkRequest>(&request)) out.push_back(std::move(*a));
    }
    return out;
  }

  testing::FrameHarness harness_;
  style::StyleCtx ctx_{std::make_shared<style::SharedRegistry>(
                           style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"))),
                       nullptr, style::Page::Main, false};
  std::vector<list_engine::CoverKey> asked_;
  // With the worker on Hold the cover requests stay in held_requests(), where the tile test takes
  // them out and counts them.
  std::unique_ptr<list_engine::CoverCache> covers_ = std::make_unique<list_engine::CoverCache>(
      list_engine::CoverCacheServices{}, list_engine::CoverCache::Worker::Hold);
};

TEST_F(ArtworkBrowserView, ChoosesLoadingEmptyOrGrid) {
  // Both vectors are declared before the state and outlive it, since the state keeps only their
  // addresses.
  const std::vector<db::UniqueArtworkDto> none;
  const std::vector<db::UniqueArtworkDto> some{artwork("aa", "Rain", 1, 1)};
  ab::ArtworkBrowserState state;
  state.artworks = &none;
  EXPECT_NE(draw(state).all_text().find("No covers in this library"), std::string::npos);
  state.query_filtered = true;
  EXPECT_NE(draw(state).all_text().find("No covers in the current filter"), std::string::npos);
  // query_filtered is still true here, so this also shows that loading goes before the message
  // about the filter.
  state.request_in_flight = true;
  EXPECT_NE(draw(state).all_text().find("Loading covers"), std::string::npos);
  // Cleared so that the next loading text can come from the extraction alone; 3 of 12 then reads
  // as 25%.
  state.request_in_flight = false;
  state.extraction_running = true;
  state.progress = std::pair<std::uint64_t, std::uint64_t>{3, 12};
  EXPECT_NE(draw(state).all_text().find("Loading covers 3/12 (25%)"), std::string::npos);
  // An extraction that has already produced covers shows the grid.
  state.artworks = &some;
  // extraction_running and progress are still set, so it is the one artwork in the list that turns
  // the loading text into the grid.
  const auto grid = draw(state);
  EXPECT_NE(grid.all_text().find("Rain"), std::string::npos);
  EXPECT_EQ(grid.all_text().find("Loading"), std::string::npos);
}

TEST_F(ArtworkBrowserView, TilesShowFolderBadgeAndCountAndAskForTheirCover) {
  // One tile for each case: a single channel reads MONO, three read "3 CH", and the third has no
  // channel count; the folder name made of blanks falls back to "Untitled".
  const std::vector<db::UniqueArtworkDto> artworks{artwork("aa", "Rain", 1, 1), artwork("bb", "  ", 3, 12),
                                                   artwork("cc", "Doors", std::nullopt, 2)};
  ab::ArtworkBrowserState state;
  state.artworks = &artworks;
  const auto frame = draw(state);
  const std::string text = frame.all_text();
  EXPECT_NE(text.find("MONO"), std::string::npos);
  EXPECT_NE(text.find("3 CH"), std::string::npos);
  EXPECT_NE(text.find("Untitled"), std::string::npos);
  EXPECT_NE(text.find("12"), std::string::npos);
  // text() is asked for a whole drawn text here; a search for "1" in all_text() would also hit the
  // "12" of the second tile.
  EXPECT_EQ(frame.text("1"), nullptr) << "one asset shows no count";
  ASSERT_NE(frame.text("Rain"), nullptr);
  ASSERT_NE(frame.text("Doors"), nullptr);
  // The grid keeps 8 points inside the panel: three columns over 304 points, the third
  // tile two pitches to the right of the first.
  const auto grid = ab::lay_out_grid(320 - 16, artworks.size());
  EXPECT_EQ(grid.columns, 3u);
  // Rain has index 0 and Doors index 2, so with three columns they share the first row and their
  // texts lie two pitches apart, give or take a point.
  EXPECT_NEAR(frame.text("Doors")->pos.x - frame.text("Rain")->pos.x, 2 * grid.pitch, 1.0f);
  std::vector<list_engine::CoverCache::Request> asked;
  while (auto got = covers_->held_requests()->try_recv()) asked.push_back(*got);
  // Three tiles with three different hashes leave three requests, the first tile's at the front.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0], (list_engine::CoverCache::Request{"aa", 128}));
}

TEST_F(ArtworkBrowserView, ClickScopesSecondaryClickOpensThePopover) {
  const std::vector<db::UniqueArtworkDto> artworks{artwork("aa", "Rain", 2, 4), artwork("bb", "Wind", 2, 1)};
  ab::ArtworkBrowserState state;
  state.artworks = &artworks;
  // The active artwork is Rain, so the clicks below go to the tile that is not active.
  state.active_hash = "aa";
  const auto before = draw(state);
  ASSERT_NE(before.text("Wind"), nullptr);
  // The text's position comes from a draw without input; 20 points right of it and 30 above still
  // lies on Wind's tile. The later draws use the same state, so the point stays good for both
  // clicks.
  const ImVec2 on_wind(before.text("Wind")->pos.x + 20, before.text("Wind")->pos.y - 30);
  auto clicked = draw(state, testing::Script().click(on_wind));
  auto pushed = artwork_requests(clicked.requests);
  ASSERT_EQ(pushed.size(), 1u);
  // get_if gives null when the variant holds another kind of request, so the assertion has to
  // stand before the fields are read.
  const auto* scope = std::get_if<ab::ScopeByArtwork>(&pushed[0]);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->hash, "bb");
  EXPECT_EQ(scope->label, "Wind");

  auto secondary = draw(state, testing::Script().click(on_wind, ImGuiMouseButton_Right));
  pushed = artwork_requests(secondary.requests);
  ASSERT_EQ(pushed.size(), 1u);
  const auto* open = std::get_if<ab::OpenArtworkPopover>(&pushed[0]);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->popover.hash, "bb");
  EXPECT_EQ(open->popover.sample_path, "/lib/bb.wav");
  EXPECT_FALSE(open->popover.from_inspector);
  // The popover opens where the pointer was, not at the tile's corner, with half a point allowed
  // for rounding.
  EXPECT_NEAR(open->popover.x, on_wind.x, 0.5f);
}

}  // namespace
}  // namespace quillmar::views::results
