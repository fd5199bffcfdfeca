// The list and its tab strip drawn headless in every built-in preset, measured on what was
// drawn: the selected row's text and its waveform's bars over the selection as it shows on
// the list, and the active tab's label over its colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/query/asset_rows.h"
#include "gui/models/requests.h"
#include "gui/models/results_view_state.h"
#include "gui/style/legibility.h"
#include "gui/style/style_resolve.h"
#include "gui/views/results/results_view.h"
#include "gui/views/tabs/tab_strip_view.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views {
namespace {

using testing::FrameHarness;
using theme::Color32;
namespace lg = style::legible;

// A drawn colour (straight alpha) back to the style system's premultiplied form.
Color32 drawn(ImU32 c) {
  return theme::premultiply({static_cast<std::uint8_t>(c >> IM_COL32_R_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_G_SHIFT),
                             static_cast<std::uint8_t>(c >> IM_COL32_B_SHIFT), static_cast<std::uint8_t>(c >> IM_COL32_A_SHIFT)});
}

// What the eye sees at a point: the filled shapes under it, later over earlier, over the
// list panel's own fill, which the window paints before the panel draws.
Color32 shown_at(const testing::DrawnFrame& frame, Color32 panel, ImVec2 at, std::size_t before = SIZE_MAX) {
  Color32 shown = panel;
  for (std::size_t i = 0; i < frame.rects.size() && i < before; ++i) {
    if (frame.rects[i].rect.contains(at)) shown = lg::over(drawn(frame.rects[i].colour), shown);
  }
  return shown;
}

struct ListScene {
  std::vector<db::AssetRowDto> rows;
  std::vector<list_engine::AssetColumn> columns{{"Filename", "Filename", 220, true},
                                                {"Waveform", "Waveform", 260, true}};
  std::unordered_set<std::string> selected{"/lib/kick.wav"};
  std::vector<float> envelope = std::vector<float>(64, 0.8f);
  std::vector<std::string> titles{"Drums", "Foley"}, ids{"tab-1", "tab-2"}, colours;
  style::SharedStyleRegistry registry;
  asset_list::ResultsViewState state;

  ListScene(std::string_view preset, std::string tab_colour) : colours{std::move(tab_colour), "#00A779"} {
    for (std::string name : {"kick.wav", "snare.wav"}) {
      db::AssetRowDto row;
      row.path = "/lib/" + name;
      row.filename = name;
      row.duration = "00:02";
      rows.push_back(row);
    }
    const theme::Theme theme = theme::Theme::load_preset(preset);
    registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
    state.rows = rows;
    state.columns = columns;
    state.selected_paths = &selected;
    state.tab_titles = titles;
    state.tab_ids = ids;
    state.tab_colors = colours;
    state.accent = theme.accent;
    state.style = style::StyleCtx{registry, nullptr, style::Page::Main, false};
    state.pictures.waveform = [this](const std::string&) {
      return asset_list::ListWaveformEntry{asset_list::ListWaveformEntry::Kind::ready, envelope};
    };
  }
};

TEST(LegibleListDraws, TheSelectedRowsTextAndWaveformReadOnTheSelectionInEveryPreset) {
  FrameHarness harness;
  for (const theme::BuiltinPreset& preset : theme::builtin_presets()) {
    SCOPED_TRACE(std::string(preset.id));
    ListScene scene(preset.id, "#7B23AA");
    const auto frame = harness.draw(results::draw_results_panel, scene.state);
    const testing::DrawnText* name = frame.text("kick.wav");
    ASSERT_NE(name, nullptr) << frame.all_text();
    const ImVec2 at = name->bounds.centre();
    const Color32 panel = lg::over(scene.state.style.resolve(style::ComponentClass::ListBackground).fill, Color32{0, 0, 0, 255});
    const Color32 selection = shown_at(frame, panel, {at.x, at.y});
    EXPECT_GE(lg::contrast_over(drawn(name->colour), selection), lg::kBodyText)
        << "text " << std::hex << name->colour;
    // The waveform's bars in the selected row: the rects right of the name, on its line,
    // in a colour other than the selection's.
    int bars = 0;
    for (std::size_t i = 0; i < frame.rects.size(); ++i) {
      const auto& r = frame.rects[i];
      if (r.rect.min.x < 230.0f || !r.rect.contains({r.rect.centre().x, at.y}) || r.rect.height() > 40.0f) continue;
      const Color32 under = shown_at(frame, panel, r.rect.centre(), i);
      if (drawn(r.colour) == under || r.rect.width() > 20.0f) continue;
      ++bars;
      EXPECT_GE(lg::contrast_over(drawn(r.colour), under), lg::kLargeText) << "bar " << std::hex << r.colour;
    }
    EXPECT_GT(bars, 8);
  }
}

TEST(LegibleListDraws, TheActiveTabsLabelReadsOnItsColourWhiteWhereWhiteReads) {
  FrameHarness harness;
  struct Case {
    std::string colour;
    bool white;
  } cases[] = {{"#D6A800", false}, {"#00D2A9", false}, {"#FF7E79", false}, {"#7B23AA", true}, {"#7A81FF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colour);
    ListScene scene("morning-mist", c.colour);
    const auto frame = harness.draw(tabs::draw_tab_strip, scene.state);
    const testing::DrawnText* label = frame.text("Drums");
    ASSERT_NE(label, nullptr) << frame.all_text();
    const Color32 fill = shown_at(frame, Color32{0, 0, 0, 255}, label->bounds.centre());
    EXPECT_EQ(fill, *theme::parse_color(c.colour));
    EXPECT_GE(lg::contrast_over(drawn(label->colour), fill), lg::kBodyText);
    EXPECT_EQ(label->colour == IM_COL32_WHITE, c.white);
  }
}

TEST(LegibleListDraws, APlainTabsLabelReadsOnItsFillInEveryPreset) {
  FrameHarness harness;
  for (const theme::BuiltinPreset& preset : theme::builtin_presets()) {
    SCOPED_TRACE(std::string(preset.id));
    ListScene scene(preset.id, "#7B23AA");
    const auto frame = harness.draw(tabs::draw_tab_strip, scene.state);
    const testing::DrawnText* label = frame.text("Foley");
    ASSERT_NE(label, nullptr) << frame.all_text();
    const Color32 panel = lg::over(scene.state.style.resolve(style::ComponentClass::ListBackground).fill, Color32{0, 0, 0, 255});
    EXPECT_GE(lg::contrast_over(drawn(label->colour), shown_at(frame, panel, label->bounds.centre())), lg::kBodyText);
  }
}

}  // namespace
}  // namespace quillmar::views
