// The style vocabulary: stored names, their JSON forms and the two class relations.
#include "gui/style/style_class.h"

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quillmar::style {
namespace {

using nlohmann::json;

TEST(StyleClassTest, EveryNameReadsBackToItsValue) {
  // The counts are literals, so adding or dropping a name fails here even when the enum and its
  // name table still agree with each other.
  EXPECT_EQ(page_names().size(), 8u);
  EXPECT_EQ(base_class_names().size(), 9u);
  EXPECT_EQ(component_class_names().size(), 119u);
  for (std::size_t i = 0; i < kPageCount; ++i) {
    const auto v = static_cast<Page>(i);
    EXPECT_EQ(page_from_name(name_of(v)), v);
    EXPECT_EQ(page_from_json(json(name_of(v))).value(), v);
  }
  for (std::size_t i = 0; i < kBaseClassCount; ++i) {
    const auto v = static_cast<BaseClass>(i);
    EXPECT_EQ(base_class_from_json(json(name_of(v))).value(), v);
  }
  // Repeats are checked as well as the round trip, because two classes sharing a name could not
  // both read back. The set holds views, not copies, so the text behind name_of must outlive the
  // loop pass.
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kComponentClassCount; ++i) {
    const auto v = static_cast<ComponentClass>(i);
    EXPECT_TRUE(seen.insert(name_of(v)).second) << name_of(v);
    EXPECT_EQ(component_class_from_json(json(name_of(v))).value(), v);
  }
  for (std::size_t i = 0; i < kInteractionStateCount; ++i) {
    const auto v = static_cast<InteractionState>(i);
    EXPECT_EQ(interaction_state_from_json(json(name_of(v))).value(), v);
  }
  EXPECT_EQ(name_of(ComponentClass::SettingsToggle), "SettingsToggle");
  EXPECT_EQ(name_of(ComponentClass::ImportCard), "ImportCard");
  EXPECT_EQ(name_of(Page::ColorPicker), "color-picker");
}

TEST(StyleClassTest, NearMissesAreNotNames) {
  // Matching is exact: letter case, surrounding spaces and the choice of hyphen or underscore all
  // count, and nothing is trimmed or folded before the lookup.
  for (std::string_view text : {"Main", " main", "main ", "ai_voice", "AI-VOICE", ""}) {
    EXPECT_FALSE(page_from_name(text)) << text;
  }
  // Base class names start with a small letter and component class names with a capital, so
  // "ListRow" fails here although "listRow" is a name.
  for (std::string_view text : {"listrow", "ListRow", "Panel", "imagebox"}) EXPECT_FALSE(base_class_from_name(text));
  for (std::string_view text : {"toolbarLogo", "ToolbarLogo ", "Toolbar_Logo"}) {
    EXPECT_FALSE(component_class_from_name(text));
  }
  EXPECT_EQ(base_class_from_name("listRow"), BaseClass::ListRow);
}

TEST(StyleClassTest, JsonForms) {
  // Besides a plain string, a name may come as an object with exactly one member, whose key is the
  // name and whose value is null.
  EXPECT_EQ(page_from_json(json::parse(R"({"settings": null})")).value(), Page::Settings);
  struct Case {
    const char* text;
    const char* error_part;
  } failures[] = {
      {R"({"settings": 0})", "expected unit"},
      {R"({"settings": null, "main": null})", "one member"},
      {R"({})", "one member"},
      {R"(3)", "expected a name"},
      {R"(null)", "expected a name"},
      {R"(["main"])", "expected a name"},
      {R"("Main")", "unknown variant `Main`, expected one of `startup`, `main`, `editor`"},
  };
  for (const auto& c : failures) {
    const auto read = page_from_json(json::parse(c.text));
    // This has to stop the test on an unexpected success, since the next check reads error(),
    // which needs a failed read.
    ASSERT_FALSE(read) << c.text;
    EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
  }
}

TEST(StyleClassTest, BaseAndParentRelations) {
  // A base class enters the map only when some component maps to it. ListRow has none, so it is
  // missing from both maps, and the eight expected counts add up to all 119 components.
  std::map<BaseClass, int> counts;
  for (std::size_t i = 0; i < kComponentClassCount; ++i) {
    const auto v = static_cast<ComponentClass>(i);
    ++counts[base_class_of(v)];
    if (const auto parent = parent_class_of(v)) {
      // The parent relation is one level deep: a parent has no parent of its own, which also rules
      // out cycles and a class being its own parent. Code that follows it needs one step, not a
      // loop.
      EXPECT_FALSE(parent_class_of(*parent)) << name_of(v);
      EXPECT_EQ(base_class_of(*parent), base_class_of(v)) << name_of(v);
    }
  }
  const std::map<BaseClass, int> expected = {
      {BaseClass::Panel, 39}, {BaseClass::Text, 42},    {BaseClass::Button, 20},   {BaseClass::Input, 7},
      {BaseClass::Icon, 2},   {BaseClass::Slider, 1},   {BaseClass::Splitter, 1}, {BaseClass::ImageBox, 7}};
  EXPECT_EQ(counts, expected);
  // The base comes from the table, not from how the name ends: this class ends in Btn yet counts
  // as a Panel.
  EXPECT_EQ(base_class_of(ComponentClass::AiVoiceSettingsBtn), BaseClass::Panel);
  EXPECT_EQ(base_class_of(ComponentClass::StartupTab), BaseClass::Panel);
  EXPECT_EQ(base_class_of(ComponentClass::ListRowText), BaseClass::Text);
  EXPECT_EQ(parent_class_of(ComponentClass::PlayerVolumeText), ComponentClass::PlayerTransportText);
  EXPECT_EQ(parent_class_of(ComponentClass::StartupDropdown), ComponentClass::StartupInput);
  EXPECT_EQ(parent_class_of(ComponentClass::PlayerUtilityBtn), ComponentClass::PlayerChannelMode);
  for (auto without : {ComponentClass::TreeBodyText, ComponentClass::DirectoryContextMenu,
                       ComponentClass::PlayerChannelMode, ComponentClass::PlayerTransportText,
                       ComponentClass::StartupInput}) {
    EXPECT_FALSE(parent_class_of(without)) << name_of(without);
  }
  // The total catches a parent link added or lost on a class that the pairs above do not mention.
  int with_parent = 0;
  for (std::size_t i = 0; i < kComponentClassCount; ++i) with_parent += parent_class_of(static_cast<ComponentClass>(i)) ? 1 : 0;
  EXPECT_EQ(with_parent, 13);
}

}  // namespace
}  // namespace quillmar::style
