// The fast-effects panel's pure rules: value texts, knob mappings and drag speeds, labels,
// card sizes and colours, the dragged card's landing place, and the cached-state patches.
#include "gui/models/fast_fx_panel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "core/native_fx/fx_node.h"
#include "gui/i18n/i18n.h"

namespace quillmar::app {
namespace {

using native_fx::NativeFxKind;

// Checks the functions the fast-effects panel draws and edits with, without drawing anything. A
// knob's value becomes a position between 0 and 1, a drag moves that position, and the position is
// turned back into a value; the knob test follows this path. Layout, colours and the order during
// a drag are computed from plain numbers. The patches change a cached state in place, and its
// parameters are then compared as a whole.
FastFxParameterDto parameter(std::uint32_t id, float value = 0.0f) {
  FastFxParameterDto p;
  p.id = id;
  p.value = value;
  return p;
}

TEST(FastFxPanelRules, ValueTexts) {
  struct Case {
    std::optional<std::string_view> unit;
    float value;
    std::string text;
  };
  // Percent values are scaled by 100 first. Two decimals are shown below 100 and none from there
  // on, judged by magnitude, so -120 keeps none. Thousands become k with one decimal: 1500 reads
  // 1.5k. Without a unit, or with an empty one, no space trails the number.
  const Case cases[] = {
      {"%", 0.5f, "50.00 %"},  {"%", 0.25f, "25.00 %"}, {"%", 1.0f, "100 %"},   {"Hz", 1500.0f, "1.5k Hz"},
      {"ms", 250.0f, "250 ms"}, {std::nullopt, 3.14159f, "3.14"}, {"dB", -120.0f, "-120 dB"},
      {"", 2.0f, "2.00"},       {"Hz", 20000.0f, "20.0k Hz"},
  };
  for (const auto& c : cases) EXPECT_EQ(fast_fx_value_text(c.unit, c.value), c.text) << c.value;
}

TEST(FastFxPanelRules, KnobMappingsAndSpeeds) {
  // Frequency 20…20000 on a log scale: 46 px up from the bottom is the geometric middle.
  ASSERT_TRUE(knob_is_log(NativeFxKind::LowPass, 0));
  EXPECT_FALSE(knob_is_log(NativeFxKind::Gain, 0));
  EXPECT_FALSE(knob_is_log(NativeFxKind::Doppler, 0)) << "a range below 0 is never logarithmic";
  // Upward movement is negative. At speed 1 the full range is 92 px, so 46 px is half of it, and
  // half way on the log scale is 20 × 1000^0.5 = 632.46.
  const float t = dragged_position(knob_position(20.0f, 20.0f, 20000.0f, true), -46.0f, 1.0f);
  EXPECT_NEAR(knob_value(t, 20.0f, 20000.0f, true), 632.46f, 0.5f);
  EXPECT_EQ(knob_position(5.0f, 20.0f, 20000.0f, true), 0.0f) << "at or below min is the start";
  EXPECT_EQ(knob_position(9.0f, 0.0f, 4.0f, false), 1.0f) << "above max draws full";
  // A range of no width gives the start instead of dividing by zero.
  EXPECT_EQ(knob_position(1.0f, 2.0f, 2.0f, false), 0.0f);
  // Half a range plus a full one would be 1.5; the position stops at the end.
  EXPECT_EQ(dragged_position(0.5f, -92.0f, 1.0f), 1.0f);
  EXPECT_EQ(dragged_position(0.5f, 92.0f, 1.0f), 0.0f);
  // Shift slows a Q knob 0.4 times as fast as without it, the others 0.35 times.
  EXPECT_FLOAT_EQ(knob_drag_speed("Mid Q", true) / knob_drag_speed("Mid Q", false), 0.4f);
  // An absolute speed: the ratios alone would still hold if both speeds were scaled alike.
  EXPECT_FLOAT_EQ(knob_drag_speed("Q", true), 0.12f);
  EXPECT_FLOAT_EQ(knob_drag_speed("Frequency", true) / knob_drag_speed("Frequency", false), 0.35f);
  // The default comes from the kind's own entry, not from the minimum passed in.
  EXPECT_FLOAT_EQ(knob_default(NativeFxKind::Eq, 0, 20.0f), 28.0f);
  EXPECT_FLOAT_EQ(knob_default(NativeFxKind::Eq, 99, 20.0f), 20.0f) << "an id without a default takes min";
}

// Every knob of every effect reads in English and Japanese, and a Chinese label that means
// something else elsewhere ("启动" is also "Start") carries its knob's sense.
TEST(FastFxPanelRules, EveryKnobLabelReadsInEveryInterfaceLanguage) {
  // Keyed by the descriptor's name, not by the Chinese label that is looked up in the table.
  const std::map<std::string_view, std::string_view> english_of = {{"Attack", "Attack"}, {"Shape", "Shape"}};
  for (std::string_view language : {"en", "ja"}) {
    const i18n::TranslationMap table = i18n::effective_map(i18n::I18nState{}, language);
    // Made anew for each language, so a label met in English is looked up again in Japanese.
    std::set<std::string_view> seen;
    for (std::size_t k = 0; k < native_fx::kNativeFxKindCount; ++k) {
      const auto kind = static_cast<NativeFxKind>(k);
      for (const auto& descriptor : native_fx::param_descriptors(kind)) {
        if (!parameter_has_knob(kind, descriptor.id)) continue;
        const std::string_view label = fast_fx_param_label(descriptor.name);
        // Effects share labels; each is looked up once per language, for the first knob that has
        // it.
        if (!seen.insert(label).second) continue;
        const auto entry = table.find(label);
        // An assertion and not an expectation, because the entry is dereferenced below.
        ASSERT_NE(entry, table.end()) << language << ": the knob " << descriptor.name << " (" << label << ")";
        if (language == "en") {
          if (const auto wanted = english_of.find(descriptor.name); wanted != english_of.end()) {
            EXPECT_EQ(entry->second, wanted->second) << label;
          }
        }
      }
    }
  }
  // The part after the bar makes this a different key from the plain "启动", so the two can be
  // translated differently.
  EXPECT_EQ(fast_fx_param_label("Attack"), "启动|attack");
}

TEST(FastFxPanelRules, LabelsAndWhichParametersGetKnobs) {
  EXPECT_EQ(fast_fx_param_label("Mix"), "混合");
  EXPECT_EQ(fast_fx_param_label("Time"), "延迟时间");
  // A name without a label is shown as it is.
  EXPECT_EQ(fast_fx_param_label("Whatever"), "Whatever");
  EXPECT_FALSE(parameter_has_knob(NativeFxKind::Eq, 9));
  EXPECT_FALSE(parameter_has_knob(NativeFxKind::Eq, 10));
  EXPECT_TRUE(parameter_has_knob(NativeFxKind::Eq, 8));
  EXPECT_FALSE(parameter_has_knob(NativeFxKind::Gain, 1)) << "not in the kind's table";
  FastFxSlotDto slot;
  slot.kind = NativeFxKind::Eq;
  for (std::uint32_t id = 0; id <= 11; ++id) slot.parameters.push_back(parameter(id));
  // Twelve ids go in and nine count; 9 and 10 are among the three left out.
  EXPECT_EQ(knob_count(slot), 9u);
}

TEST(FastFxPanelRules, CardLayoutAndHeights) {
  const CardLayout narrow = card_layout(90.0f);
  // A list narrower than 138 is laid out as if it were 138 wide.
  EXPECT_EQ(narrow.list_width, 138.0f);
  EXPECT_EQ(narrow.content_width, 124.0f);
  EXPECT_EQ(narrow.columns, 1u) << "a knob's cell holds its name at the list header's size";
  // Cells are 68 wide with gaps of 2, beside 26 of other width: three cells need 3 × 68 + 2 × 2 =
  // 208, so 234 in all. One less drops to two columns.
  EXPECT_EQ(card_layout(3 * 70.0f - 2.0f + 26.0f).columns, 3u);
  EXPECT_EQ(card_layout(3 * 70.0f - 3.0f + 26.0f).columns, 2u);
  EXPECT_EQ(card_height(NativeFxKind::Gain, 0, 2), 35.0f + 76.0f) << "no knob still takes one row";
  // Nine knobs in three columns make three rows of 76 with two gaps of 2 between them. Without a
  // fourth argument there is one row of cut switches, 21 high.
  EXPECT_EQ(card_height(NativeFxKind::Eq, 9, 3), 35.0f + 141.0f + 21.0f + 3 * 76.0f + 2 * 2.0f);
  EXPECT_EQ(card_height(NativeFxKind::Eq, 9, 3, 2), 35.0f + 141.0f + 2 * 21.0f + 3 * 76.0f + 2 * 2.0f)
      << "the cut switches in two rows";
  // Five knobs in two columns round up to three rows.
  EXPECT_EQ(card_height(NativeFxKind::Delay, 5, 2), 176.0f + 3 * 76.0f + 4.0f);
}

TEST(FastFxPanelRules, DraggedCardLandsAmongTheCentres) {
  // A, B, C, D of height 100 at 0, 102, 204, 306: A's centre between C and D lands at 2.
  const float others[] = {152.0f, 254.0f, 356.0f};  // B, C, D
  // The index counts the other cards only: 300 is past the centres 152 and 254 but not 356, so two
  // cards come before it.
  EXPECT_EQ(drag_target_index(others, 300.0f), 2u);
  EXPECT_EQ(drag_target_index(others, 10.0f), 0u);
  EXPECT_EQ(drag_target_index(others, 1000.0f), 3u);
  // The dragged card is taken out first and then put in at the target: 0 leaves 1, 2, 3 and lands
  // after 2.
  EXPECT_EQ(display_order(4, 0, 2), (std::vector<std::size_t>{1, 2, 0, 3}));
  // A target past the end is held to the last place.
  EXPECT_EQ(display_order(4, 3, 9), (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(display_order(3, std::nullopt, 0), (std::vector<std::size_t>{0, 1, 2}));
}

TEST(FastFxPanelRules, CardColoursForLightAndDark) {
  FastFxPalette palette;
  palette.accent_teal_seed = {100, 200, 50, 255};
  palette.is_light = true;
  // The seed colour times 0.84: 100, 200, 50 become 84, 168, 42. Low pass has a colour of its own
  // and ignores the seed.
  EXPECT_EQ(card_colour(NativeFxKind::Gain, palette), (theme::Color32{84, 168, 42, 255}));
  EXPECT_EQ(card_colour(NativeFxKind::LowPass, palette), (theme::Color32{66, 150, 168, 255}));  // #4EB3C8 × 0.84
  palette.is_light = false;
  // In the dark the seed moves 8 % towards white instead: 100 + 155 × 0.08 gives 112.
  EXPECT_EQ(card_colour(NativeFxKind::Gain, palette), (theme::Color32{112, 204, 66, 255}));
}

TEST(FastFxPanelRules, PatchesTouchOnlyWhatExists) {
  FastFxStateDto state;
  state.enabled = false;
  FastFxSlotDto slot;
  slot.id = "a";
  slot.parameters = {parameter(1, 0.5f)};
  state.slots.push_back(slot);
  patch_active(state, "a", true);
  EXPECT_TRUE(state.enabled) << "switching a slot on switches the rack on";
  EXPECT_FALSE(state.slots[0].bypassed);
  EXPECT_TRUE(slot_is_active(state, state.slots[0]));
  patch_parameter(state, "a", 1, 0.9f);
  patch_parameter(state, "a", 7, 0.1f);
  patch_parameter(state, "missing", 1, 0.1f);
  // Comparing the whole list shows that the unknown id 7 was not appended and the missing slot
  // changed nothing.
  EXPECT_EQ(state.slots[0].parameters, (std::vector<FastFxParameterDto>{parameter(1, 0.9f)}));
  patch_active(state, "a", false);
  // Switching off reaches the slot alone; the rack stays on.
  EXPECT_TRUE(state.enabled);
  EXPECT_FALSE(slot_is_active(state, state.slots[0]));
}

}  // namespace
}  // namespace quillmar::app
