// The plug-in row's tooltip: the curated rows with their vendor and suffix rules, the stored
// text, and the sentence made from the category or the name.
#include "gui/models/plugin_descriptions.h"

#include <gtest/gtest.h>

#include "gui/i18n/i18n.h"

namespace quillmar::plugin_picker {
namespace {

// The id is built before the name is moved into the row, as the name may be empty afterwards. The
// fixed path has no plug-in folder in it, so it offers no vendor of its own.
VstPluginDto described(std::string name, std::optional<std::string> vendor = std::nullopt,
                    std::optional<std::string> category = std::nullopt) {
  VstPluginDto p;
  p.id = "vst3:" + name;
  p.name = std::move(name);
  p.vendor = std::move(vendor);
  p.category = std::move(category);
  p.path = "/p/x.vst3";
  return p;
}

// A missing key gives a text that names it. The comparison that uses it then fails with a readable
// message instead of stopping the run.
std::string curated_text(std::string_view key) {
  for (const CuratedRow& row : curated_table()) {
    if (row.key == key) return row.description;
  }
  return "missing row " + std::string(key);
}

TEST(PluginDescriptions, BuiltInTableKeepsItsOrderRules) {
  const auto& table = curated_table();
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back().key, "quillmaraivoice");
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Plug-in names are normalised before they are compared, so a key that is not in that form
    // itself could not match.
    EXPECT_EQ(normalize_plugin_text(table[i].key), table[i].key);
    EXPECT_TRUE(table[i].description.ends_with("。")) << table[i].key;
    for (std::size_t j = i + 1; j < table.size(); ++j) {
      // A name that begins with the longer key also begins with the shorter one. If the shorter
      // came first it would take the match, so "abbeyroadtgmasteringlive" has to stand before
      // "abbeyroadtgmastering". Equal keys fail here as well. Keep to this order when adding rows.
      EXPECT_FALSE(table[j].key.starts_with(table[i].key)) << table[i].key << " shadows " << table[j].key;
    }
  }
  EXPECT_EQ(curated_expected_vendors("proq"), std::vector<std::string>{"fabfilter"});
  EXPECT_EQ(curated_expected_vendors("nx"), std::vector<std::string>{"waves"});
  EXPECT_TRUE(curated_expected_vendors("stratus3d").empty());
  // Letters are lowered and spaces and punctuation dropped. Digits stay, because version numbers
  // are dealt with later as suffixes.
  EXPECT_EQ(normalize_plugin_text("Pro-Q 3 (Stereo)"), "proq3stereo");
}

TEST(PluginDescriptions, CuratedLookupByNameAndVendor) {
  struct Case {
    VstPluginDto p;
    std::optional<std::string> key;  // the row expected, none: no row
  };
  // A vendor that is given has to fit the row, while a missing one is accepted. A shortened vendor
  // counts from four letters on: "FabF" fits and "Fab" does not. A longer form such as "Celemony
  // Software" fits too. The vendor's name in front of the plug-in's is skipped. A row without
  // expected vendors, such as "stratus3d", takes any vendor.
  for (const Case& c : std::vector<Case>{
           {described("Pro-Q 3", std::string("FabFilter")), "proq"},
           {described("Pro-Q 3", std::string("Waves")), std::nullopt},
           {described("FabFilter Pro-Q 3"), "proq"},
           {described("Pro-Q3 Surround"), "proq"},
           {described("ProQuest"), std::nullopt},
           {described("Pro-Q 3", std::string("Fab")), std::nullopt},
           {described("Pro-Q 3", std::string("FabF")), "proq"},
           {described("Abbey Road TG Mastering Live", std::string("Waves")), "abbeyroadtgmasteringlive"},
           {described("Abbey Road TG Mastering Chain", std::string("Waves")), "abbeyroadtgmastering"},
           {described("Stratus 3D", std::string("Anyone")), "stratus3d"},
           {described("Nx Ocean Way Nashville", std::string("Waves")), "nx"},
           {described("Pro-C 2 Stereo", std::string("FabFilter")), "proc"},
           {described("Melodyne", std::string("Celemony Software")), "melodyne"},
           {described("FabFilter Pro-L 2", std::string("FabFilter")), "prol"},
       }) {
    // The lookup returns the text and not the row, so the expected key is turned into its text
    // first.
    const auto found = known_plugin_description(c.p);
    if (c.key) {
      EXPECT_EQ(found, curated_text(*c.key)) << c.p.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.p.name;
    }
  }
}

TEST(PluginDescriptions, NameMatchSuffixRules) {
  // The two rows differ in the flag that allows any suffix. They are built here and not taken from
  // the table, so edits to the table cannot change what this test means.
  const CuratedRow plain{"proq", {"fabfilter"}, false, "d。"};
  const CuratedRow any{"gtr", {"waves"}, true, "d。"};
  struct Case {
    std::string name;
    const CuratedRow* row;
    bool matches;
  };
  // After the key a strict row accepts only known endings such as a version number, "stereo" or
  // "x64", so "proquest" is a different product. With the flag set "gtrsolo" passes, but the key
  // still has to stand at the very start, which rules out "xgtr".
  for (const Case& c : std::vector<Case>{{"proq", &plain, true},       {"proq3", &plain, true},
                                         {"proqstereo", &plain, true}, {"proqx64", &plain, true},
                                         {"proquest", &plain, false},  {"pro", &plain, false},
                                         {"gtrsolo", &any, true},      {"xgtr", &any, false}}) {
    EXPECT_EQ(curated_plugin_name_matches(c.name, *c.row), c.matches) << c.name;
  }
}

TEST(PluginDescriptions, GeneratedSentenceFromCategoryThenNameWords) {
  struct Case {
    VstPluginDto p;
    std::string expected;
  };
  // A category that is recognised decides before the name does. With both EQ and Dynamics in it,
  // EQ wins. Without a category the words of the name are tried: "Compressors" is recognised and
  // "Compy" is not, so that gets the general sentence. A vendor that reads as unknown, in any
  // letter case, is left out of the sentence.
  for (const Case& c : std::vector<Case>{
           {described("Squash", std::string("Acme"), std::string("Fx|Dynamics")),
            "Squash 是 Acme 的动态处理插件，用于控制动态、峰值和响度，让声音更稳定。"},
           {described("Squash", std::string("Acme"), std::string("Fx|EQ|Dynamics")),
            "Squash 是 Acme 的均衡/滤波插件，用于调整频率平衡、削减共振或塑造音色。"},
           {described("Vintage Compressor", std::string("Acme")),
            "Vintage Compressor 是 Acme 的动态处理插件，用于控制动态、峰值和响度，让声音更稳定。"},
           {described("Compy", std::string("Acme")), "Compy 是 Acme 的音频处理插件，用于对音色、动态、空间或效果进行创意处理。"},
           {described("Compressors", std::string("Acme")),
            "Compressors 是 Acme 的动态处理插件，用于控制动态、峰值和响度，让声音更稳定。"},
           {described("My Vocal Bender FX", std::string("Acme")),
            "My Vocal Bender FX 是 Acme 的音高/和声插件，用于修正、移动或叠加音高与和声。"},
           {described("Compy", std::string("unknown VENDOR")), "Compy 是 音频处理插件，用于对音色、动态、空间或效果进行创意处理。"},
       }) {
    EXPECT_EQ(generated_plugin_description(c.p), c.expected) << c.p.name;
  }
  VstPluginDto empty_vendor = described("Compy");
  empty_vendor.path = "/x/vst3//y";
  EXPECT_EQ(generated_plugin_description(empty_vendor), "Compy 是  的音频处理插件，用于对音色、动态、空间或效果进行创意处理。");
}

TEST(PluginDescriptions, TooltipPrefersCuratedThenStoredThenGenerated) {
  const VstPluginDto known = described("Pro-Q 3", std::string("FabFilter"));
  // The curated text wins even when a stored one exists. The same stored text is used for the next
  // plug-in, which has no curated row.
  EXPECT_EQ(plugin_tooltip(known, std::string("stored")), curated_text("proq"));
  const VstPluginDto other = described("Squash", std::string("Acme"), std::string("Fx|Dynamics"));
  EXPECT_EQ(plugin_tooltip(other, std::string("stored")), "stored");
  EXPECT_EQ(plugin_tooltip(other, std::nullopt), generated_plugin_description(other));
}

TEST(PluginDescriptions, EveryCuratedRowReadsInEnglishAndJapanese) {
  // The language is shared by the whole process, so it is kept here and put back at the end.
  // Otherwise later tests would run in Japanese.
  const std::string before = i18n::current_language();
  for (const char* language : {"en", "ja"}) {
    i18n::set_language(language);
    // A text that comes back unchanged has no translation. A new curated row therefore needs an
    // English and a Japanese entry before this passes.
    for (const CuratedRow& row : curated_table()) EXPECT_NE(i18n::translate(row.description), row.description) << language << " " << row.key;
  }
  // The checks above do not end the test when they fail, so this line is still reached.
  i18n::set_language(before);
}

TEST(PluginDescriptions, TableDocumentReadTolerantly) {
  // Text that is not JSON and rows that are not a list both give an empty table and no exception.
  EXPECT_TRUE(parse_curated_table("not json").empty());
  EXPECT_TRUE(parse_curated_table("{\"rows\": 3}").empty());
  // Bad entries are dropped one by one and the rest is kept. The row without a key and the bare 7
  // go, and in the first row only the vendor 3 goes. The suffix flag is not given and reads as
  // false, the stricter choice.
  const auto rows = parse_curated_table(
      R"({"rows": [{"key": "a1", "description": "x。", "vendors": ["v", 3]}, {"key": "", "description": "y"}, 7]})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].vendors, std::vector<std::string>{"v"});
  EXPECT_FALSE(rows[0].any_suffix);
}

}  // namespace
}  // namespace quillmar::plugin_picker
