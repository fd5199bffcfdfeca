// The plug-in rack panel drawn headless in a column as wide as the inspector's: its words
// read at the window's body size (the panel's first sizes, 8.5 to 10, came out a few pixels
// high), a translation longer than its box widens the box rather than shrinking the words,
// and the empty rows leave the column titles to name their disabled buttons.
#include "gui/views/dsp_rack/rack_panel_view.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>

#include "gui/i18n/i18n.h"
#include "gui/style/theme.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::dsp_rack {
namespace {

using quillmar::testing::Drawing;
using quillmar::testing::FrameHarness;
using quillmar::testing::NoRequests;

constexpr float kColumnWidth = 330.0f;

struct Panel {
  RackPanelData data{};
  RackPalette palette = rack_palette(theme::Theme::load());
};

void panel_view(const Panel& p, NoRequests&) {
  ImGui::BeginChild("inspector-column", ImVec2(kColumnWidth, 760.0f));
  RackPanelOutput out;
  draw_rack_panel(RackPanelView{.data = p.data, .palette = p.palette}, out);
  ImGui::EndChild();
}

Panel with_one_slot() {
  Panel p;
  p.data.loaded = true;
  p.data.state = DspRackStateDto{};
  DspRackSlotDto slot;
  slot.id = "slot-1";
  slot.plugin_id = "gain";
  slot.plugin_path = "/x/QM Gain.vst3";
  slot.display_name = "QM Gain";
  p.data.state->slots.push_back(slot);
  return p;
}

int count_of(const Drawing& f, std::string_view text) {
  return static_cast<int>(std::count_if(f.texts.begin(), f.texts.end(), [&](const auto& t) { return t.text == text; }));
}

// Texts are measured by their glyphs' ink: words of capitals and letters no taller stand at
// the cap height, 8 at the harness's body size (13) and 5.5 at the panel's first size (9).
constexpr float kCapsAtBodySize = 7.5f;

const quillmar::testing::DrawnText* text_with(const Drawing& f, std::string_view word) {
  for (const auto& t : f.texts) {
    if (t.text.find(word) != std::string::npos) return &t;
  }
  return nullptr;
}

TEST(RackPanelView, ItsWordsReadAtTheWindowsBodySize) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  const Drawing frame = harness.draw(panel_view, with_one_slot());
  for (const char* word : {"Edit", "Bypass", "Preset", "NO PLUGIN", "Live", "Apply", "Plug-in Output", "QM Gain"}) {
    const auto* t = text_with(frame, word);
    ASSERT_NE(t, nullptr) << word << "\n" << frame.all_text();
    EXPECT_GE(t->bounds.height(), kCapsAtBodySize) << word;
  }
  // The slot row's buttons carry their words; the empty rows' disabled ones do not repeat the
  // titles above them: "Bypass" twice (the title and the slot's button), not seventeen times.
  EXPECT_EQ(count_of(frame, "Bypass"), 2) << frame.all_text();
  EXPECT_EQ(count_of(frame, "Preset"), 2);
  EXPECT_GE(count_of(frame, "NO PLUGIN"), 15) << "every empty row still offers the insert";
}

// A label longer than the box made for its Chinese source gets a wider box at the same size.
TEST(RackPanelView, ALongerTranslationWidensItsButtonInsteadOfShrinkingItsWords) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  const Drawing frame = harness.draw(panel_view, with_one_slot());
  for (const char* word : {"Rack Presets", "Bypass All"}) {
    const auto* t = frame.text(word);
    ASSERT_NE(t, nullptr) << word << "\n" << frame.all_text();
    EXPECT_GE(t->bounds.height(), kCapsAtBodySize) << word;
  }
  const auto* bypass = frame.text("Bypass");
  const auto* preset = frame.text("Preset");
  ASSERT_NE(bypass, nullptr);
  ASSERT_NE(preset, nullptr);
  EXPECT_LT(bypass->bounds.max.x, preset->bounds.min.x) << "the columns still stand side by side";
}

}  // namespace
}  // namespace quillmar::views::dsp_rack
