// The built-in preset overrides: the compiled-in document's content and the filling of a
// registry's preset layers from it.
#include "gui/style/preset_overrides.h"

#include <gtest/gtest.h>

#include "gui/style/style_registry.h"

namespace quillmar::style::preset_overrides {
namespace {

using CC = ComponentClass;
using IS = InteractionState;

// If the compiled-in document does not load, the error is reported and an empty store is returned,
// so callers can go on without dereferencing a failed result. The static keeps the returned
// reference valid.
const OverrideStore& document() {
  const auto& store = builtin_store();
  EXPECT_TRUE(store) << store.error();
  static const OverrideStore empty;
  return store ? *store : empty;
}

// Starts from an empty registry, so whatever the layers hold afterwards was put there by
// fill_preset_layers. Tests pass their own document to control both the preset and the reference
// entry.
StyleRegistry filled(std::string_view preset_id, const Result<OverrideStore>& doc = builtin_store()) {
  StyleRegistry r;
  fill_preset_layers(r, preset_id, doc);
  return r;
}

// The type settings expected on one page and component. An empty optional is itself an
// expectation: the row must leave that field unset.
struct Metric {
  Page page;
  CC component;
  std::optional<float> font_size, row_height, scale;
  std::optional<FontWeight> weight;
};
constexpr auto L = FontWeight::Light;
constexpr auto R = FontWeight::Regular;
constexpr auto N = std::nullopt;
// Values follow the order font size, row height, scale, weight, so TreeBodyText is 12.5 in size,
// 22 in row height, without a scale and Light. Each page and component may appear only once,
// because a test below compares the size of this table with the size of a keyed layer.
const Metric kReferenceMetrics[] = {
    {Page::Startup, CC::StartupButton, N, N, N, R},       {Page::Startup, CC::StartupBodyText, N, N, N, L},
    {Page::Startup, CC::StartupInput, N, N, N, L},        {Page::Startup, CC::StartupTab, N, N, N, L},
    {Page::Main, CC::ToolbarSearchInput, 13.7f, N, N, N}, {Page::Main, CC::ToolbarLogo, 31.53683f, N, N, N},
    {Page::Main, CC::ToolbarActionButton, 40, N, N, N},   {Page::Main, CC::PlayerTransportText, 11.433594f, N, N, L},
    {Page::Main, CC::PlayerTransportIcon, 26, N, 0.62f, N}, {Page::Main, CC::DetailsFieldValue, 10.78125f, N, N, L},
    {Page::Main, CC::PlayerDbBtn, 12, N, N, N},           {Page::Main, CC::SidebarNavText, 12.5f, N, N, R},
    {Page::Main, CC::ListTabText, 11.512277f, N, N, R},   {Page::Main, CC::TreeBodyText, 12.5f, 22, N, L},
    {Page::Main, CC::ListRowText, 13, 24.5f, N, R},       {Page::Main, CC::ToolbarSearchText, 13, N, N, L},
    {Page::Settings, CC::SettingsButton, 13, N, N, N},    {Page::Main, CC::EmptyStateTitle, 12, N, N, N},
    {Page::Main, CC::PlayerDawBtn, N, N, N, L},           {Page::Main, CC::EmptyStateBody, 10.8f, N, N, N},
    {Page::Main, CC::PlayerUtilityBtn, 18.2f, N, N, N},   {Page::Main, CC::PlayerPathText, N, N, N, L},
    {Page::Main, CC::ToolbarSearchIcon, 17, N, N, N},     {Page::Main, CC::PlayerChannelMode, N, N, N, L},
    {Page::Main, CC::ToolbarSearchHistoryButton, 11, N, N, N}, {Page::Main, CC::PlayerChannelBtn, 10.5f, N, N, N},
    {Page::Main, CC::PlayerImportToText, N, N, N, L},     {Page::Main, CC::SuperTagPillText, 11, N, N, R},
    {Page::Settings, CC::SettingsMutedText, N, N, N, L},  {Page::Settings, CC::SettingsSectionTitle, N, N, N, R},
    {Page::Settings, CC::SettingsTitle, N, N, N, R},      {Page::Settings, CC::SettingsToggle, N, N, N, L},
};

// Compares optionals, so a value where the metric has none fails just as a missing value does.
// Floats are matched exactly, and colours, padding and other fields are not looked at.
void expect_metrics(const StyleOverride& o, const Metric& m) {
  const std::string where = std::string(name_of(m.page)) + "/" + std::string(name_of(m.component));
  EXPECT_EQ(o.font_size, m.font_size) << where;
  EXPECT_EQ(o.row_height, m.row_height) << where;
  EXPECT_EQ(o.scale, m.scale) << where;
  EXPECT_EQ(o.font_weight, m.weight) << where;
}

TEST(PresetOverridesTest, DocumentHoldsTheNinePresets) {
  struct Row {
    const char* id;
    std::size_t page_class, page_class_state;
    std::optional<Color32> accent;
  } rows[] = {
      {"berry-candy", 20, 6, N},     {"deep-ink", 20, 6, N},
      {"forest-green", 17, 6, N},    {"lime-blue", 12, 7, Color32{13, 190, 116, 255}},
      {"morning-mist", 49, 3, N},    {"nuendo-mono", 37, 11, Color32{0, 145, 147, 255}},
      {"quiet-studio", 16, 5, N},    {"red-white-blue", 5, 3, N},
      {"vibrant-orange", 8, 9, N},
  };
  const auto& doc = document();
  // Together with the contains() check for each row, the equal size shows that the document has no
  // preset beyond those listed.
  ASSERT_EQ(doc.size(), std::size(rows));
  for (const auto& row : rows) {
    ASSERT_TRUE(doc.contains(row.id)) << row.id;
    const auto& s = doc.at(row.id);
    EXPECT_EQ(s.page_class.size(), row.page_class) << row.id;
    EXPECT_EQ(s.page_class_state.size(), row.page_class_state) << row.id;
    EXPECT_EQ(s.accent_override, row.accent) << row.id;
    // The built-in presets use only the two page-and-class layers; the global and page-base layers
    // are exercised with a made-up document further down.
    EXPECT_TRUE(s.global_base.empty() && s.global_class.empty() && s.page_base.empty()) << row.id;
  }

  // The two rows the red-white-blue preset is known by.
  const auto& rwb = doc.at("red-white-blue");
  // Compared as a whole below, so an extra field set in the document's row fails the match as well
  // as a wrong value.
  StyleOverride logo;
  logo.fill_gradient = Gradient{{255, 147, 0, 255}, {196, 30, 58, 255}, 90};
  logo.fill_gradient_enabled = true;
  logo.text_color = Color32{148, 23, 81, 255};
  StyleOverride selected_row;
  selected_row.fill = Color32{42, 77, 139, 79};
  selected_row.fill_gradient_enabled = false;
  // Both start false, so a row that is missing from the document fails in the same way as one that
  // differs.
  bool saw_logo = false, saw_row = false;
  for (const auto& [page, component, value] : rwb.page_class) {
    if (page == Page::Main && component == CC::ToolbarLogo) saw_logo = value == logo;
  }
  for (const auto& [page, component, state, value] : rwb.page_class_state) {
    if (page == Page::Main && component == CC::ListRowText && state == IS::Selected) saw_row = value == selected_row;
  }
  EXPECT_TRUE(saw_logo);
  EXPECT_TRUE(saw_row);
}

TEST(PresetOverridesTest, ReferencePresetKeepsItsMetrics) {
  const StyleRegistry r = filled("morning-mist");
  // The same counts as in the document itself (49 and 3): for this preset, laying the metrics and
  // the button padding over the layers adds no new rows.
  EXPECT_EQ(r.preset_page_class.size(), 49u);
  EXPECT_EQ(r.preset_page_class_state.size(), 3u);
  for (const auto& m : kReferenceMetrics) {
    const StyleOverride* o = r.preset_page_class.find({m.page, m.component});
    // ASSERT, because the pointer is dereferenced on the next line and find gives null for a
    // missing key.
    ASSERT_NE(o, nullptr) << name_of(m.component);
    expect_metrics(*o, m);
  }
  // Not checked for null again: SettingsButton is in kReferenceMetrics, so the loop above has
  // already asserted that its row exists.
  const StyleOverride* button = r.preset_page_class.find({Page::Settings, CC::SettingsButton});
  EXPECT_EQ(button->padding, (Vec2{7, 3}));
  EXPECT_EQ(button->font_size, 13.0f);
}

TEST(PresetOverridesTest, EveryPresetTakesTypeFromTheReference) {
  for (const auto& [id, snapshot] : document()) {
    const StyleRegistry r = filled(id);
    for (const auto& [key, value] : r.preset_page_class) {
      bool is_metric_row = false;
      for (const auto& m : kReferenceMetrics) {
        // Rows in the metrics table must match the reference exactly, whichever preset is being
        // filled.
        if (PageClassKey{m.page, m.component} == key) {
          expect_metrics(value, m);
          is_metric_row = true;
        }
      }
      // Other rows must have lost any size or weight their preset gave them. Scale is left out of
      // this check because some of them may keep it, as the PlayerTimecode line below shows.
      if (!is_metric_row) {
        EXPECT_FALSE(value.font_size) << id << " " << name_of(std::get<1>(key));
        EXPECT_FALSE(value.font_weight) << id << " " << name_of(std::get<1>(key));
      }
    }
    for (const auto& [key, value] : r.preset_page_class_state) EXPECT_FALSE(value.font_size || value.font_weight) << id;
  }
  // A preset scale survives on a class that is neither an icon nor sized by the reference.
  EXPECT_EQ(filled("deep-ink").preset_page_class.find({Page::Main, CC::PlayerTimecode})->scale, 1.1f);
  // An icon class can still end up with a scale, here the 0.62 that the reference metrics give it.
  EXPECT_EQ(filled("berry-candy").preset_page_class.find({Page::Main, CC::PlayerTransportIcon})->scale, 0.62f);
}

TEST(PresetOverridesTest, UnknownAndRetiredIds) {
  // An id the document does not know: only the reference metrics and the button padding.
  const StyleRegistry unknown = filled("no-such-preset");
  // The button padding adds no row of its own, since SettingsButton already has one for its font
  // size.
  EXPECT_EQ(unknown.preset_page_class.size(), std::size(kReferenceMetrics));
  EXPECT_TRUE(unknown.preset_page_class_state.empty());
  // Clears the five fields that may be laid over from a copy of each row and expects nothing to
  // remain, so no colour or other setting of the reference preset gets into an unknown one.
  for (const auto& [key, value] : unknown.preset_page_class) {
    StyleOverride metrics_only = value;
    metrics_only.font_size.reset();
    metrics_only.row_height.reset();
    metrics_only.scale.reset();
    metrics_only.font_weight.reset();
    metrics_only.padding.reset();
    EXPECT_TRUE(metrics_only.is_empty()) << name_of(std::get<1>(key));
  }

  // The retired id of "red-white-blue" finds its entry.
  const StyleRegistry retired = filled("tricolor");
  const StyleOverride* logo = retired.preset_page_class.find({Page::Main, CC::ToolbarLogo});
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->text_color, (Color32{148, 23, 81, 255}));
  // One row now holds the preset's colour and the reference's size, so the metrics are merged
  // field by field and do not replace the row.
  EXPECT_EQ(logo->font_size, 31.53683f);  // the reference metric laid over
  EXPECT_EQ(retired.preset_page_class_state.size(), 3u);
}

TEST(PresetOverridesTest, TypeAndIconScaleRemoval) {
  // Sets everything that can be removed, plus a fill that must survive. The fill shows that a row
  // was stripped of its type settings, not dropped or rebuilt.
  StyleOverride typed;
  typed.font_size = 40;
  typed.font_weight = FontWeight::Bold;
  typed.scale = 1.2f;
  typed.fill = Color32{1, 2, 3, 255};
  OverrideSnapshot own;
  // Each of the five layers gets an icon entry, which must lose its scale. Three of them also get
  // a non-icon entry, which keeps a scale or takes the reference's.
  own.global_base = {{BaseClass::Icon, typed}, {BaseClass::Text, typed}};
  own.global_class = {{CC::PlayerButton, typed}, {CC::ListTab, typed}};
  own.page_base = {{Page::Main, BaseClass::Icon, typed}};
  own.page_class = {{Page::Main, CC::ToolbarSearchIcon, typed}, {Page::Main, CC::ListTab, typed}};
  own.page_class_state = {{Page::Main, CC::PlayerTransportIcon, IS::Hover, typed}};
  StyleOverride reference_scale;
  reference_scale.scale = 0.9f;
  reference_scale.fill = Color32{9, 9, 9, 255};  // not a metric: never laid over
  OverrideSnapshot reference;
  reference.page_class = {{Page::Main, CC::ListTab, reference_scale}};
  // The reference metrics are looked up under the id "morning-mist", so this entry stands in for
  // the built-in one while "custom" is filled.
  const OverrideStore doc{{"custom", own}, {"morning-mist", reference}};

  const StyleRegistry r = filled("custom", doc);
  // An ASSERT returns from the lambda only, so a missing row is reported and the rows after it are
  // still checked.
  auto expect = [](const StyleOverride* o, std::optional<float> scale, Color32 fill, const char* what) {
    ASSERT_NE(o, nullptr) << what;
    EXPECT_FALSE(o->font_size) << what;
    EXPECT_FALSE(o->font_weight) << what;
    EXPECT_EQ(o->scale, scale) << what;
    EXPECT_EQ(o->fill, fill) << what;
  };
  const Color32 fill{1, 2, 3, 255};
  expect(r.preset_global_base.find(BaseClass::Icon), N, fill, "global icon");
  expect(r.preset_global_base.find(BaseClass::Text), 1.2f, fill, "global text");
  expect(r.preset_global_class.find(CC::PlayerButton), N, fill, "global PlayerButton");
  expect(r.preset_global_class.find(CC::ListTab), 1.2f, fill, "global ListTab");
  expect(r.preset_page_base.find({Page::Main, BaseClass::Icon}), N, fill, "page icon");
  expect(r.preset_page_class.find({Page::Main, CC::ToolbarSearchIcon}), N, fill, "page ToolbarSearchIcon");
  // Own scale 1.2, reference scale 0.9: the reference wins. The fill stays 1, 2, 3 although the
  // reference row has 9, 9, 9.
  expect(r.preset_page_class.find({Page::Main, CC::ListTab}), 0.9f, fill, "page ListTab: the reference's scale");
  expect(r.preset_page_class_state.find({Page::Main, CC::PlayerTransportIcon, IS::Hover}), N, fill, "state icon");
  EXPECT_EQ(r.preset_page_class.find({Page::Settings, CC::SettingsButton})->padding, (Vec2{7, 3}));

  // Without a reference entry nothing is laid over, but the padding still is.
  const StyleRegistry alone = filled("custom", OverrideStore{{"custom", own}});
  EXPECT_EQ(alone.preset_page_class.find({Page::Main, CC::ListTab})->scale, 1.2f);
  // The two rows of "custom" plus the SettingsButton row that the padding creates.
  EXPECT_EQ(alone.preset_page_class.size(), 3u);
}

TEST(PresetOverridesTest, DocumentThatDoesNotReadLeavesTheLayersEmpty) {
  ::testing::internal::CaptureStderr();
  // The text breaks off inside an array, so parsing fails and filled() receives an error instead
  // of a store. Capturing has to begin before this call, because the message is written while the
  // layers are being filled.
  const StyleRegistry r = filled("morning-mist", store_from_text("{\"morning-mist\": ["));
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Only the fixed start of the message is matched, which leaves the parser's own wording after it
  // free to change.
  EXPECT_NE(said.find("生成主题覆盖加载失败: "), std::string::npos) << said;
  // Even the button padding is absent. That sets a failed document apart from an unknown id, which
  // still gets the padding and the reference metrics.
  EXPECT_TRUE(r.preset_global_base.empty() && r.preset_global_class.empty() && r.preset_page_base.empty() &&
              r.preset_page_class.empty() && r.preset_page_class_state.empty());
}

}  // namespace
}  // namespace quillmar::style::preset_overrides
