// The picker's rules: search, grouping, the vendor read from a path, the popover's geometry,
// the footer and the plug-in column's offset.
#include "gui/models/plugin_picker.h"

#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"

namespace quillmar::plugin_picker {
namespace {

// The id has to be made before the name is moved out. The default path holds none of the words
// searched for or grouped by below, so it cannot cause a match by accident.
VstPluginDto picker_row(std::string name, std::optional<std::string> vendor = std::nullopt,
                    std::optional<std::string> category = std::nullopt, std::string path = "/p/x.vst3") {
  VstPluginDto p;
  p.id = "vst3:" + name;
  p.name = std::move(name);
  p.vendor = std::move(vendor);
  p.category = std::move(category);
  p.path = std::move(path);
  return p;
}

TEST(PluginPickerSearch, MatchesNameVendorCategoryAndPathInAnyCase) {
  // Each of the first four rows has "comp" in a different field: name, vendor, category and path.
  // "Delay" has it in none and shows that rows are really left out.
  const std::vector<VstPluginDto> list{picker_row("Vintage COMP"), picker_row("Verb", std::string("Compco")),
                                       picker_row("Gate", std::nullopt, std::string("Fx|Compressor")),
                                       picker_row("Other", std::nullopt, std::nullopt, "/vst3/my-comp/o.vst3"),
                                       picker_row("Delay")};
  // The searchable text is prepared once per list. Filtering and grouping then work on these keys
  // and return positions in the list, so keys and list must belong together.
  const auto keys = row_keys(list);
  struct Case {
    std::string query;
    std::vector<std::size_t> kept;
  };
  // The query is trimmed and lowered before the search. One made only of spaces therefore counts
  // as no query and keeps every row.
  for (const Case& c : std::vector<Case>{{"  Comp  ", {0, 1, 2, 3}}, {"", {0, 1, 2, 3, 4}}, {"   ", {0, 1, 2, 3, 4}},
                                         {"delay", {4}}, {"nothing", {}}}) {
    EXPECT_EQ(filter_plugins(keys, c.query), c.kept) << c.query;
  }
}

TEST(PluginPickerGrouping, CategoryLabelsFollowTheKeywordTable) {
  VstPluginDto instrument = picker_row("Blip");
  // A count of 0 inputs together with outputs marks an instrument. The second row leaves its
  // inputs unset, which means not known, and so it ends up in "Other".
  instrument.input_channels = 0;
  instrument.output_channels = 2;
  VstPluginDto no_inputs = picker_row("Blip");
  no_inputs.output_channels = 2;
  struct Case {
    VstPluginDto p;
    std::string label;
  };
  // A keyword need not be a whole word, which is why "Equinox" is grouped under EQ. The category
  // text is searched as well as the name, so a plug-in called "X" can still land in Reverb.
  for (const Case& c : std::vector<Case>{{picker_row("Pro EQ"), "EQ"},
                                         {picker_row("Equinox"), "EQ"},
                                         {picker_row("Sample Trimmer"), "Harmonic"},
                                         {picker_row("X", std::nullopt, std::string("Fx|Reverb")), "Reverb"},
                                         {instrument, "Instrument"},
                                         {no_inputs, "Other"}}) {
    EXPECT_EQ(category_label(c.p), c.label) << c.p.name;
  }
}

TEST(PluginPickerGrouping, CategoryGroupsInByteOrderNamesSortedStably) {
  const std::vector<VstPluginDto> list{picker_row("Pro EQ"), picker_row("Echo Box"), picker_row("b Verb Room"),
                                       picker_row("A Verb Hall"), picker_row("a verb hall"), picker_row("Zzz")};
  const auto keys = row_keys(list);
  // The last argument chooses the grouping, false for category and true for vendor.
  const auto groups = group_plugins(keys, filter_plugins(keys, ""), false);
  std::vector<std::string> labels;
  for (const auto& g : groups) labels.push_back(g.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Delay", "EQ", "Other", "Reverb"}));
  // Row 2, "b Verb Room", sorts last although it comes first in the list. Rows 3 and 4 are equal
  // once lowered, and a sort that is not stable could swap them from one call to the next.
  EXPECT_EQ(groups[3].plugins, (std::vector<std::size_t>{3, 4, 2}));  // equal lowered names keep their order
}

TEST(PluginPickerGrouping, VendorGroupsShareKeysAndKeepTheFirstForm) {
  // "acme " and "ACME" are trimmed and lowered to the same key and share a group. The label keeps
  // the form of the first row met, without its trailing space.
  const std::vector<VstPluginDto> list{picker_row("One", std::string("acme ")), picker_row("Two", std::string("ACME")),
                                       picker_row("Three", std::string("Beta"))};
  const auto keys = row_keys(list);
  const auto groups = group_plugins(keys, filter_plugins(keys, ""), true);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].key, "acme");
  EXPECT_EQ(groups[0].label, "acme");
  EXPECT_EQ(groups[0].plugins.size(), 2u);
  // A selected group that still exists is kept. If a search or a change of grouping has removed
  // it, the first group takes over, so the plug-in column is not left empty while there are
  // groups.
  EXPECT_EQ(resolve_selected_group(groups, "beta"), "beta");
  EXPECT_EQ(resolve_selected_group(groups, "gone"), "acme");
  EXPECT_EQ(resolve_selected_group({}, "gone"), "");
}

TEST(PluginPickerVendor, FallsBackToThePathAfterTheVst3Folder) {
  struct Case {
    std::optional<std::string> vendor;
    std::string path;
    std::string expected;
  };
  // A stored vendor is trimmed, and a blank one counts as missing. The path is then searched for a
  // folder called VST3 or .vst3 in any letter case, with either kind of slash, and the part after
  // it is the vendor. A file that merely ends in .vst3 is no such folder, and a VST3 at the very
  // end has nothing after it, so both give the unknown vendor.
  for (const Case& c : std::vector<Case>{{std::string("  Acme Audio "), "/x", "Acme Audio"},
                                         {std::string("   "), "/Library/Audio/Plug-Ins/VST3/Acme/Comp.vst3", "Acme"},
                                         {std::nullopt, "/home/u/.vst3/Acme/Comp.vst3", "Acme"},
                                         {std::nullopt, "C:\\VST3\\Acme\\Comp.vst3", "Acme"},
                                         {std::nullopt, "/x/VST3", "Unknown Vendor"},
                                         {std::nullopt, "/x/vst3//y", ""},
                                         {std::nullopt, "/opt/plugins/y.vst3", "Unknown Vendor"}}) {
    EXPECT_EQ(fallback_vendor(picker_row("P", c.vendor, std::nullopt, c.path)), c.expected) << c.path;
  }
}

TEST(PluginPickerGeometry, WidthButtonAndColumns) {
  struct Case {
    float screen;
    float width, button, mode, group;
  };
  // The popover is 24 narrower than the screen, at most 640 and not below 0. The button widens to
  // 76 from a width of 620. From 600 the two left columns have fixed widths of 112 and 210, and
  // below that they are 92 and 38 % of the width. The screens 643 and 644, and 623 and 624, sit on
  // either side of these limits.
  for (const Case& c : std::vector<Case>{{20, 0, 62, 0, 0},
                                         {700, 640, 76, 112, 210},
                                         {643, 619, 62, 112, 210},
                                         {644, 620, 76, 112, 210},
                                         {624, 600, 62, 112, 210},
                                         {623, 599, 62, 92, 0.38f * 599}}) {
    const PickerGeometry g = picker_geometry(c.screen);
    EXPECT_FLOAT_EQ(g.width, c.width) << c.screen;
    EXPECT_FLOAT_EQ(g.scan_button_width, c.button) << c.screen;
    EXPECT_FLOAT_EQ(g.mode_width, c.mode) << c.screen;
    EXPECT_FLOAT_EQ(g.group_width, c.group) << c.screen;
    // The plug-in column gets what the other two leave, and the floor of 0 keeps a very small
    // screen from producing a negative width.
    EXPECT_FLOAT_EQ(g.plugin_width, std::max(c.width - c.mode - c.group, 0.0f)) << c.screen;
  }
  // The body is the popover's height of 340 less the fixed parts around it, which leaves 278.
  EXPECT_FLOAT_EQ(picker_geometry(700).body_height, 340 - 38 - 22 - 2);
}

TEST(PluginPickerFooter, ScanTextThenStatusThenEmptyCatalogue) {
  // Only the part after the last slash is shown. A path that ends in a slash has no such part, so
  // the short form is used, as it is when no path is given. The expected texts go through the same
  // translation call, so these lines hold in any language.
  EXPECT_EQ(plugin_scan_status(3, 12, std::string("/a/b/Foo.vst3")), i18n::tf("扫描中…已扫描 {} 个插件：{}", {"3/12", "Foo.vst3"}));
  EXPECT_EQ(plugin_scan_status(3, 12, std::string("/a/b/")), i18n::tf("扫描中…已扫描 {} 个插件", {"3/12"}));
  EXPECT_EQ(plugin_scan_status(0, 0, std::nullopt), i18n::tf("扫描中…已扫描 {} 个插件", {"0/0"}));
  // A running scan hides the status, and the status hides the note about an empty catalogue. That
  // note needs the last argument to be true.
  EXPECT_EQ(footer_text(std::string("scan"), std::string("status"), true), "scan");
  EXPECT_EQ(footer_text(std::nullopt, std::string("status"), true), "status");
  EXPECT_EQ(footer_text(std::nullopt, std::nullopt, true), "暂无缓存插件");
  EXPECT_EQ(footer_text(std::nullopt, std::nullopt, false), "");
}

TEST(PluginPickerScroll, OffsetFromWheelClampedAndResetOnGroupChange) {
  struct Case {
    float stored;
    bool same;
    std::size_t rows;
    WheelDelta wheel;
    float expected;
  };
  // 10 rows of 24 in a 100-high column: at most 140.
  for (const Case& c : std::vector<Case>{{50, true, 10, {}, 50},
                                         {50, false, 10, {}, 0},
                                         {50, true, 10, {0, -1, 0}, 90},
                                         {50, true, 10, {0, -5, 0}, 140},
                                         {50, true, 10, {10, 0, 0}, 40},
                                         {50, true, 10, {0, 0, 1}, 0},
                                         {500, true, 2, {}, 0}}) {
    EXPECT_FLOAT_EQ(plugin_list_offset(c.stored, c.same, c.rows, 100, c.wheel), c.expected);
  }
  // Offset 48 is two rows of 24, so drawing starts at row 2. The view ends at 148, inside row 6.
  // The range ends before row 8, one row more than is needed to fill the column.
  const RowRange range = visible_rows(100, 48, 100);
  EXPECT_EQ(range.first, 2u);
  EXPECT_EQ(range.last, 8u);
  // The end of the range is held to the number of rows, so a short list is not read past its last
  // row.
  EXPECT_EQ(visible_rows(3, 0, 100).last, 3u);
}

}  // namespace
}  // namespace quillmar::plugin_picker
