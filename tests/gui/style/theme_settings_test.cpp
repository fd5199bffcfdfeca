// The appearance settings record read from JSON.
#include "gui/style/theme_settings.h"

#include <gtest/gtest.h>

namespace quillmar::theme {
namespace {

// An expected record means the read must succeed and compare equal. std::nullopt means it must
// fail with a message that contains error_part, so a rejected row needs a non-empty part to check
// anything beyond the failure.
TEST(ThemeSettingsTest, ReaderCases) {
  GlobalThemeSettings size14;
  size14.font_size = 14;
  GlobalThemeSettings from_array;
  // These are the first two members in the array form, which goes by position: ["晨雾", true] sets
  // both, and the members it does not reach keep their defaults, as "[]" shows for all of them.
  from_array.theme_preset = "晨雾";
  from_array.auto_theme_enabled = true;
  struct Case {
    std::string_view text;
    std::optional<GlobalThemeSettings> expected;
    std::string_view error_part;
  } cases[] = {
      {"{}", GlobalThemeSettings{}, ""},
      {R"({"font_size": 14})", size14, ""},
      {R"({"font_size": 14, "other": [1, {"a": null}], "more": {"x": 1}})", size14, ""},
      {R"(["晨雾", true])", from_array, ""},
      {"[]", GlobalThemeSettings{}, ""},
      {R"({"font_size": 14.5})", std::nullopt, "font_size: invalid type"},
      {R"({"font_size": -1})", std::nullopt, "font_size: invalid type"},
      {R"({"grid_hover_autoplay": null})", std::nullopt, "grid_hover_autoplay: invalid type"},
      {R"({"theme_preset": "a", "theme_preset": "b"})", std::nullopt, "duplicate field `theme_preset`"},
      {R"(["a", true, "b", "c", 1, "f", "l", "g", true, 1])", std::nullopt, "invalid length 10"},
      {R"("text")", std::nullopt, "invalid type"},
      {R"({} x)", std::nullopt, "parse error"},
  };
  for (const auto& c : cases) {
    const auto read = global_theme_settings_from_text(c.text);
    if (c.expected) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().find(c.error_part), std::string::npos) << read.error();
    }
  }
}

TEST(ThemeSettingsTest, WrittenFormReadsBack) {
  GlobalThemeSettings settings;
  // A value other than the default, so the read back would not compare equal if the writer dropped
  // the member.
  settings.list_layout = "grid";
  const auto text = global_theme_settings_to_text(settings);
  // The prefix pins the member order, the two-space indent and that members still at their
  // defaults are written too.
  EXPECT_TRUE(text.starts_with("{\n  \"theme_preset\": \"石灰蓝\",\n  \"auto_theme_enabled\": false,")) << text;
  EXPECT_EQ(global_theme_settings_from_text(text).value(), settings);
}

}  // namespace
}  // namespace quillmar::theme
