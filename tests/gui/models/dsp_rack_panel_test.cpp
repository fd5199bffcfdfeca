// The rack panel's pure rules: the derived values and "应用"'s enablement, the palette's
// fallbacks, the slot label, the status line, clearing one removal after another, and the
// notes the instrument keyboard releases.
#include "gui/models/dsp_rack_panel.h"

#include <gtest/gtest.h>

#include <map>

#include "gui/i18n/i18n.h"

namespace quillmar::views::dsp_rack {
namespace {

// Checks the functions behind the rack panel by calling them on small hand-built rack states and
// comparing the results with expected values. Two builders make the slots and racks, and most
// tests walk a table of cases. Clearing runs through two lambdas that take the place of the
// removal and the read, so a failure can be put at a chosen call. The status line test sets the
// interface language itself and ends with Chinese set again.
DspRackSlotDto slot(std::string id, bool enabled, bool bypassed) {
  DspRackSlotDto s;
  s.id = std::move(id);
  s.enabled = enabled;
  s.bypassed = bypassed;
  s.plugin_id = "vst3:" + s.id;
  s.plugin_path = "/p/" + s.id + ".vst3";
  return s;
}

DspRackStateDto rack_of(bool enabled, std::vector<DspRackSlotDto> slots) {
  DspRackStateDto state;
  state.enabled = enabled;
  state.slots = std::move(slots);
  return state;
}

// Applying needs a rack that is on, an active slot and a path that is not blank. The active count
// ignores the rack's own switch: the "off" row still counts 1. A slot that is not enabled still
// counts towards the slot count and, when bypassed, towards all being bypassed.
TEST(DspRackPanelRules, DerivedValuesAndWhenApplyMayRun) {
  struct Case {
    const char* what;
    std::optional<DspRackStateDto> state;
    std::optional<std::string> path;
    // Fields a row leaves out keep the defaults of RackDerived, and the whole struct is compared,
    // so a row also fails when a value it does not mention changes.
    RackDerived expected;
  };
  const Case cases[] = {
      {"no rack state", std::nullopt, "/a.wav", {}},
      {"on, one active, a sound selected", rack_of(true, {slot("a", true, false), slot("b", false, false)}), "/a.wav",
       {.active_count = 1, .slot_count = 2, .can_apply = true}},
      {"off", rack_of(false, {slot("a", true, false)}), "/a.wav", {.active_count = 1, .slot_count = 1}},
      {"every slot bypassed", rack_of(true, {slot("a", true, true), slot("b", false, true)}), "/a.wav",
       {.active_count = 0, .slot_count = 2, .all_bypassed = true}},
      {"no slots: not all bypassed", rack_of(true, {}), "/a.wav", {}},
      {"no row selected", rack_of(true, {slot("a", true, false)}), std::nullopt, {.active_count = 1, .slot_count = 1}},
      {"a blank path", rack_of(true, {slot("a", true, false)}), " \t", {.active_count = 1, .slot_count = 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(derive_rack_values(c.state, c.path, false), c.expected) << c.what;
  // Rendering is passed through even when there is neither a rack state nor a path.
  EXPECT_TRUE(derive_rack_values(std::nullopt, std::nullopt, true).rendering);
}

TEST(DspRackPanelRules, NamedColoursFallBackToTheThemesBaseColours) {
  theme::Theme theme = theme::Theme::load();
  // Taken before any chrome entry is added, so it holds the fallbacks and serves below as the
  // reference for colours that were not named.
  const RackPalette base = rack_palette(theme);
  EXPECT_EQ(base[RackColour::Row], theme.details_field_bg);
  EXPECT_EQ(base[RackColour::Border], theme.border_subtle);
  EXPECT_EQ(base[RackColour::AreaFill], theme.advanced_details_bg);
  // These three fallbacks are expected as literal colours, not as fields of the theme.
  EXPECT_EQ(base[RackColour::PluginActive], (theme::Color32{0xD8, 0x3B, 0x42, 0xFF}));
  EXPECT_EQ(base[RackColour::MonitorActive], (theme::Color32{0xE3, 0xC5, 0x38, 0xFF}));
  EXPECT_EQ(base[RackColour::StatusError], (theme::Color32{0xD1, 0x62, 0x62, 0xFF}));
  const theme::Color32 named{1, 2, 3, 255};
  theme.chrome["dspRackRow"] = named;
  theme.chrome["dspRackPluginActive"] = named;
  const RackPalette themed = rack_palette(theme);
  EXPECT_EQ(themed[RackColour::Row], named);
  EXPECT_EQ(themed[RackColour::PluginActive], named);
  // Naming two colours must leave the others on their fallback.
  EXPECT_EQ(themed[RackColour::RowHover], base[RackColour::RowHover]);
}

TEST(DspRackPanelRules, TheSlotLabelTakesTheFirstNameThatIsThere) {
  VstPluginDto listed;
  listed.id = "vst3:listed";
  listed.name = "Listed Name";
  // Listed but without a name, which is a different case from a plug-in that is not listed at all.
  VstPluginDto blank_listed;
  blank_listed.id = "vst3:blank";
  const std::vector<VstPluginDto> plugins{listed, blank_listed};
  struct Case {
    std::string display_name, plugin_id, plugin_path, expected;
  };
  // The order is the slot's own name, the listed name, the file name without its extension, then
  // the id. Spaces alone count as no name, so "/p/ .vst3" falls through to the id. A listed
  // plug-in ends the search even when its name is empty, so that row expects an empty label and
  // not "Echo".
  const Case cases[] = {
      {"Own Name", "vst3:listed", "/p/Echo.vst3", "Own Name"},
      {"  ", "vst3:listed", "/p/Echo.vst3", "Listed Name"},
      {"", "vst3:blank", "/p/Echo.vst3", ""},
      {"", "vst3:gone", "/p/Echo.vst3", "Echo"},
      {"", "vst3:gone", "/p/ .vst3", "vst3:gone"},
      {"", "vst3:gone", "", "vst3:gone"},
  };
  for (const Case& c : cases) {
    DspRackSlotDto s;
    s.display_name = c.display_name;
    s.plugin_id = c.plugin_id;
    s.plugin_path = c.plugin_path;
    EXPECT_EQ(slot_label(s, plugins), c.expected) << c.plugin_id << " " << c.plugin_path;
  }
  DspRackSlotDto named = slot("s1", true, false);
  named.display_name = "Slot Name";
  const auto state = rack_of(true, {named});
  // The editor looks in the other order: the listed name wins although slot s1 has a name of its
  // own.
  EXPECT_EQ(editor_name("vst3:listed", "s1", state, plugins), "Listed Name");
  EXPECT_EQ(editor_name("vst3:other", "s1", state, plugins), "Slot Name");
  // The slot's name is not tried here, though s1 has one; slot_label gives an empty text for the
  // same listing.
  EXPECT_EQ(editor_name("vst3:blank", "s1", state, plugins), "vst3:blank") << "a blank name falls to the id";
  EXPECT_EQ(editor_name("vst3:other", "s9", state, plugins), "vst3:other");
}

// The catalogue's output count says how the helper fits the plug-in to a sound.
TEST(DspRackPanelRules, TheSlotSaysHowItsPlugInMeetsTheSoundsChannels) {
  struct Case {
    std::optional<std::int64_t> outputs;
    SlotChannelFit fit;
    std::string label;
  };
  // One output means one copy for each channel, and only that case adds a suffix to the label. Two
  // or more are mixed down; zero is treated like an unknown count.
  const Case cases[] = {
      {1, SlotChannelFit::OnePerChannel, "Squash（每声道一份）"},
      {2, SlotChannelFit::MixedDown, "Squash"},
      {6, SlotChannelFit::MixedDown, "Squash"},
      {0, SlotChannelFit::None, "Squash"},
      {std::nullopt, SlotChannelFit::None, "Squash"},
  };
  for (const Case& c : cases) {
    VstPluginDto row;
    row.id = "vst3:squash";
    row.name = "Squash";
    row.output_channels = c.outputs;
    // The slot has no display name, so the label has to come from the catalogue row.
    DspRackSlotDto s;
    s.plugin_id = row.id;
    EXPECT_EQ(slot_channel_fit(s, {row}), c.fit) << c.outputs.value_or(-1);
    EXPECT_EQ(slot_label_with_fit(s, {row}), c.label) << c.outputs.value_or(-1);
    // The sentence is empty exactly when there is no fit to describe.
    EXPECT_EQ(slot_fit_sentence(c.fit).empty(), c.fit == SlotChannelFit::None);
  }
}

TEST(DspRackPanelRules, TheStatusLineShowsTheMessageElseTheActiveCountAndBackend) {
  i18n::set_language("zh");
  RackPanelData data;
  EXPECT_EQ(rack_status_line("", data, 0), "0 个活动插件 · 未启动");
  // A rack state without a realtime status reads as passthrough; without a rack state the line
  // says the rack is not started.
  data.state = rack_of(true, {});
  // A message of spaces counts as no message. The active count is the caller's argument, not taken
  // from the state, which has no slots here.
  EXPECT_EQ(rack_status_line(" ", data, 2), "2 个活动插件 · passthrough");
  data.realtime_status = DspRackRealtimeStatus{.backend = "vst3", .last_error = std::nullopt, .active_plugins = 1, .failed_slot_id = std::nullopt};
  EXPECT_EQ(rack_status_line("", data, 1), "1 个活动插件 · vst3");
  EXPECT_EQ(rack_status_line("预设已加载", data, 1), "预设已加载");
  data.realtime_status->last_error = "boom";
  EXPECT_EQ(rack_status_line("预设已加载", data, 1), "实时处理已停用：boom") << "a failure takes the line over a message";
  // The core's word for the backend reads in the interface language.
  i18n::set_language("ja");
  // Replaces the whole status, which also drops the "boom" error; otherwise that error would still
  // take the line.
  data.realtime_status = DspRackRealtimeStatus{.backend = "passthrough", .last_error = std::nullopt, .active_plugins = 0, .failed_slot_id = std::nullopt};
  EXPECT_EQ(rack_status_line("", data, 0), "有効なプラグイン 0 個 · パススルー");
  // Leaves Chinese set, as at the start, for whatever runs next in the process.
  i18n::set_language("zh");
}

// Removals run in the given order and stop at the first error, but the rack is read afterwards
// either way. With b failing, a and b are tried, c is not, and the state still comes back with the
// failure "busy".
TEST(DspRackPanelRules, ClearingStopsAtTheFirstFailedRemovalAndReadsTheRackAgain) {
  const DspRackStateDto left = rack_of(true, {slot("c", true, false)});
  struct Case {
    const char* what;
    std::map<std::string, std::string> failing;  // slot id → its removal's error
    int failing_reads;                           // the first reads that fail
    std::vector<std::string> removed_ids;
    bool cleared;
    std::string failure;
    bool state_read;
  };
  // One failed read is followed by a second. If that one succeeds the state is there, yet the
  // outcome is still not cleared and keeps the error "lock", although all three removals went
  // through.
  const Case cases[] = {
      {"all removed", {}, 0, {"a", "b", "c"}, true, "", true},
      {"the second fails", {{"b", "busy"}}, 0, {"a", "b"}, false, "busy", true},
      {"the read after fails", {}, 1, {"a", "b", "c"}, false, "lock", true},
      {"both reads fail", {}, 2, {"a", "b", "c"}, false, "lock", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> tried;
    int reads = 0;
    const ClearOutcome out = clear_rack(
        {"a", "b", "c"},
        [&](const std::string& id) -> Result<void> {
          // Recorded before the failure is looked up, so the id whose removal fails is in the list
          // too.
          tried.push_back(id);
          if (const auto it = c.failing.find(id); it != c.failing.end()) return err(it->second);
          return {};
        },
        [&]() -> Result<DspRackStateDto> {
          // Counts calls from zero: with failing_reads at 1, the first read fails and the second
          // returns the state.
          if (reads++ < c.failing_reads) return err(std::string("lock"));
          return left;
        });
    EXPECT_EQ(tried, c.removed_ids) << c.what;
    EXPECT_EQ(out.cleared, c.cleared) << c.what;
    EXPECT_EQ(out.failure, c.failure) << c.what;
    EXPECT_EQ(out.state.has_value(), c.state_read) << c.what;
  }
}

TEST(DspRackPanelRules, TheKeyboardReleasesTheNotesOfItsHeldKeys) {
  struct Case {
    int octave;
    std::uint8_t base;
  };
  // The base note is 12 × (octave + 1) with the octave held to 1…7: octave 4 gives 60, octave 9
  // gives 96 like 7, and -3 gives 24 like 1.
  for (const Case c : {Case{0, 24}, Case{1, 24}, Case{4, 60}, Case{7, 96}, Case{9, 96}, Case{-3, 24}}) {
    EXPECT_EQ(keyboard_base_note(c.octave), c.base) << c.octave;
  }
  std::array<bool, 24> keys{};
  EXPECT_TRUE(held_key_notes(keys, 4).empty());
  keys[0] = keys[13] = keys[23] = true;
  // A key's note is the base plus its index: 60 + 0, 60 + 13 and 60 + 23.
  EXPECT_EQ(held_key_notes(keys, 4), (std::vector<std::uint8_t>{60, 73, 83}));
  // The held octave applies here as well, so the top key ends at 96 + 23 = 119, within MIDI's
  // 0…127.
  EXPECT_EQ(held_key_notes(keys, 9), (std::vector<std::uint8_t>{96, 109, 119}));
}

}  // namespace
}  // namespace quillmar::views::dsp_rack
