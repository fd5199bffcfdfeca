// Style resolution: the order of the layers, the font-size offset, the controls' derived
// state colours, the state layers, the state surface and the readable-colour rules.
#include "gui/style/style_resolve.h"

#include <gtest/gtest.h>

#include "gui/style/style_registry.h"
#include "gui/style/theme.h"

namespace quillmar::style {
namespace {

using CC = ComponentClass;
using IS = InteractionState;

constexpr Color32 kAccent{48, 128, 255, 255};
constexpr Color32 kWhite{255, 255, 255, 255};
constexpr Color32 kBlack{0, 0, 0, 255};

Color32 gray(std::uint8_t v) { return {v, v, v, 255}; }

StyleOverride fill_of(Color32 c) {
  StyleOverride o;
  o.fill = c;
  return o;
}

// A registry with a panel and a button default, the accent in force and nothing else.
StyleRegistry make_registry() {
  StyleRegistry r;
  ResolvedStyle panel;
  panel.fill = gray(32);
  r.base_defaults.insert_or_assign(BaseClass::Panel, panel);
  ResolvedStyle button;
  button.fill = gray(100);
  button.text_color = kWhite;
  r.base_defaults.insert_or_assign(BaseClass::Button, button);
  r.effective_accent = kAccent;
  return r;
}

TEST(StyleResolveTest, ReadableColours) {
  EXPECT_FLOAT_EQ(registry::contrast_ratio(kWhite, kBlack), 21.0f);
  EXPECT_FLOAT_EQ(registry::contrast_ratio(kBlack, kWhite), 21.0f);
  EXPECT_FLOAT_EQ(registry::contrast_ratio(gray(90), gray(90)), 1.0f);
  EXPECT_FLOAT_EQ(registry::contrast_ratio({255, 255, 255, 0}, {0, 0, 0, 7}), 21.0f);  // alpha ignored

  EXPECT_EQ(registry::on_color(kWhite), (Color32{0x17, 0x19, 0x1c, 255}));
  EXPECT_EQ(registry::on_color(kBlack), (Color32{0xf7, 0xf9, 0xfa, 255}));

  // The 54/46 blend stays when it already reads.
  EXPECT_EQ(registry::disabled_text(kWhite, kBlack), gray(138));
  // Otherwise it moves toward the on-colour until the contrast reaches 3, and no further
  // than the search's last step.
  for (const auto& [text, background] : {std::pair{gray(85), gray(51)}, std::pair{gray(140), gray(160)},
                                         std::pair{Color32{200, 40, 40, 255}, Color32{180, 60, 60, 255}},
                                         std::pair{kWhite, kWhite}}) {
    const Color32 result = registry::disabled_text(text, background);
    EXPECT_EQ(result.a, 255);
    EXPECT_GE(registry::contrast_ratio(result, background), 3.0f);
    EXPECT_LT(registry::contrast_ratio(result, background), 6.0f);
  }
}

// Every table in its place in the order: with the first k rows set, row k's value shows.
TEST(StyleResolveTest, LayersApplyInOrderParentBeforeClass) {
  using Setter = void (*)(StyleRegistry&, const StyleOverride&);
  static constexpr Page p = Page::Main;
  const Setter rows[] = {
      [](StyleRegistry& r, const StyleOverride& o) { r.class_defaults.insert_or_assign(CC::TreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.class_defaults.insert_or_assign(CC::UcsTreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.preset_global_base.insert_or_assign(BaseClass::Text, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.preset_global_class.insert_or_assign(CC::TreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.preset_global_class.insert_or_assign(CC::UcsTreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.preset_page_base.insert_or_assign({p, BaseClass::Text}, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.preset_page_class.insert_or_assign({p, CC::TreeBodyText}, o); },
      [](StyleRegistry& r, const StyleOverride& o) {
        r.preset_page_class.insert_or_assign({p, CC::UcsTreeBodyText}, o);
      },
      [](StyleRegistry& r, const StyleOverride& o) { r.global_base.insert_or_assign(BaseClass::Text, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.global_class.insert_or_assign(CC::TreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.global_class.insert_or_assign(CC::UcsTreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.page_base.insert_or_assign({p, BaseClass::Text}, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.set_page_class(p, CC::TreeBodyText, o); },
      [](StyleRegistry& r, const StyleOverride& o) { r.set_page_class(p, CC::UcsTreeBodyText, o); },
  };
  constexpr std::size_t kRows = std::size(rows);
  for (std::size_t k = 0; k < kRows; ++k) {
    StyleRegistry all_up_to = make_registry();
    for (std::size_t i = 0; i <= k; ++i) rows[i](all_up_to, fill_of(gray(static_cast<std::uint8_t>(10 + i))));
    EXPECT_EQ(all_up_to.resolve_for_state(p, CC::UcsTreeBodyText, IS::Default).fill, gray(10 + k)) << "row " << k;
    // Page rows stay on their page; class rows on their class (the parent takes no child row).
    const bool page_row = k == 5 || k == 6 || k == 7 || k >= 11;
    EXPECT_EQ(all_up_to.resolve_for_state(Page::Settings, CC::UcsTreeBodyText, IS::Default).fill != gray(10 + k),
              page_row)
        << "row " << k;
    const bool own_class_row = k == 1 || k == 4 || k == 7 || k == 10 || k == 13;
    EXPECT_EQ(all_up_to.resolve_for_state(p, CC::TreeBodyText, IS::Default).fill != gray(10 + k), own_class_row)
        << "row " << k;
  }
  // A property only the parent sets survives the class's own entry.
  StyleRegistry r = make_registry();
  StyleOverride parent_entry = fill_of(gray(1));
  parent_entry.font_size = 21;
  r.set_page_class(p, CC::TreeBodyText, parent_entry);
  r.set_page_class(p, CC::UcsTreeBodyText, fill_of(gray(2)));
  const ResolvedStyle s = r.resolve_for_state(p, CC::UcsTreeBodyText, IS::Default);
  EXPECT_EQ(s.fill, gray(2));
  EXPECT_EQ(s.font_size, 21);
}

TEST(StyleResolveTest, MissingBaseDefaultGivesTheFallbackStyle) {
  const StyleRegistry r = make_registry();
  const ResolvedStyle s = r.resolve_for_state(Page::Main, CC::ListRowText, IS::Default);
  EXPECT_EQ(s.fill, theme::TRANSPARENT);
  EXPECT_EQ(s.text_color, gray(200));
  EXPECT_EQ(s.corner_radius, 4);
  EXPECT_EQ(s.font_size, 14);
}

// The offset moves every size but the icon-sized controls'; the main window, the settings and
// the batch windows draw none under the list header's size (its own size moved by the offset),
// other pages none under 1 point.
TEST(StyleResolveTest, FontSizeOffsetWithFloorAndExemptClasses) {
  struct Case {
    Page page;
    CC component;
    float size;
    float offset;
    float expected;
  };
  for (const auto& c : {Case{Page::AiVoice, CC::ListRowText, 1.5f, -1, 1.0f}, Case{Page::Main, CC::ListRowText, 13, 1, 14},
                        Case{Page::Main, CC::ListRowText, 13, -1, 12}, Case{Page::Main, CC::ToolbarSearchIcon, 1.5f, -1, 1.5f},
                        Case{Page::Main, CC::PlayerButton, 18, 1, 18}, Case{Page::Main, CC::ToolbarActionButton, 22, -1, 22},
                        Case{Page::Main, CC::PlayerRuler, 9, 0, 11}, Case{Page::Main, CC::PlayerMeter, 9, -1, 10},
                        Case{Page::Settings, CC::SettingsMutedText, 6, 1, 12}, Case{Page::Main, CC::ListRowText, 1.5f, -1, 10},
                        Case{Page::Editor, CC::WorkflowEyebrow, 9, 0, 11}, Case{Page::Translate, CC::WorkflowEyebrow, 9, -1, 10}}) {
    StyleRegistry r = make_registry();
    r.theme.list_header_font_size = 11;
    r.font_size_offset = c.offset;
    StyleOverride size;
    size.font_size = c.size;
    r.class_defaults.insert_or_assign(c.component, size);
    EXPECT_EQ(r.resolve_for_state(c.page, c.component, IS::Default).font_size, c.expected)
        << name_of(c.component) << " " << static_cast<int>(c.page);
  }
}

TEST(StyleResolveTest, ControlHoverFillFromTheFill) {
  struct Case {
    Color32 fill;
    Color32 text;
    Color32 expected;
  };
  for (const auto& c : {
           Case{theme::TRANSPARENT, kWhite, Color32{5, 14, 28, 28}},  // the accent at alpha 28
           Case{gray(128), kWhite, gray(120)},                        // darker reads better on white
           Case{gray(128), kBlack, gray(136)},                        // lighter reads better on black
           Case{gray(250), kBlack, gray(250)},                        // 250 × 0.94 + 15.3 = 250.3
       }) {
    StyleRegistry r = make_registry();
    StyleOverride look = fill_of(c.fill);
    look.text_color = c.text;
    r.class_defaults.insert_or_assign(CC::SettingsButton, look);
    EXPECT_EQ(r.resolve_for_state(Page::Settings, CC::SettingsButton, IS::Default).hover_fill, c.expected);
  }
}

TEST(StyleResolveTest, ControlDefaultsGiveTheControlsTheirStateColours) {
  StyleRegistry r = make_registry();
  ResolvedStyle buttons;
  buttons.pressed_fill = gray(1);
  buttons.focus_fill = gray(2);
  buttons.disabled_text = gray(3);
  buttons.selected_fill = gray(4);
  ResolvedStyle fields = buttons;
  fields.pressed_fill = gray(5);
  r.control_defaults.insert_or_assign(false, buttons);
  r.control_defaults.insert_or_assign(true, fields);
  StyleOverride own = fill_of(gray(77));
  own.selected_fill = gray(66);
  for (CC c : {CC::SettingsButton, CC::SettingsField, CC::PlayerButton, CC::SettingsNavItem}) {
    r.class_defaults.insert_or_assign(c, own);
  }

  const ResolvedStyle button = r.resolve_for_state(Page::Settings, CC::SettingsButton, IS::Default);
  EXPECT_EQ(button.pressed_fill, gray(1));
  EXPECT_EQ(button.focus_fill, gray(2));
  EXPECT_EQ(button.disabled_text, gray(3));
  EXPECT_EQ(button.selected_fill, gray(4));
  const ResolvedStyle field = r.resolve_for_state(Page::Settings, CC::SettingsField, IS::Default);
  EXPECT_EQ(field.pressed_fill, gray(5));
  EXPECT_EQ(field.focus_fill, gray(77));  // a focused field keeps its own fill
  // Two controls keep their layered selection; the player's buttons show no focus look.
  EXPECT_EQ(r.resolve_for_state(Page::Settings, CC::SettingsNavItem, IS::Default).selected_fill, gray(66));
  const ResolvedStyle player = r.resolve_for_state(Page::Main, CC::PlayerButton, IS::Default);
  EXPECT_EQ(player.selected_fill, gray(66));
  EXPECT_EQ(player.focus_fill, gray(77));
  EXPECT_EQ(r.resolve_for_state(Page::Main, CC::PlayerButton, IS::Focus).fill, gray(77));
}

TEST(StyleResolveTest, NonControlStateColoursAreDerived) {
  StyleRegistry r = make_registry();
  StyleOverride look = fill_of({200, 100, 50, 255});
  look.text_color = gray(90);
  look.hover_text = {1, 2, 3, 255};
  look.stroke_color = gray(70);
  r.class_defaults.insert_or_assign(CC::ListTab, look);
  r.class_defaults.insert_or_assign(CC::ToolbarActionButton, look);

  const ResolvedStyle tab = r.resolve_for_state(Page::Main, CC::ListTab, IS::Default);
  EXPECT_EQ(tab.disabled_fill, (Color32{106, 62, 40, 255}));  // 0.44 × fill + 0.56 × panel fill
  EXPECT_GE(registry::contrast_ratio(tab.disabled_text, tab.disabled_fill), 3.0f);
  EXPECT_GE(registry::contrast_ratio(tab.disabled_stroke, tab.disabled_fill), 3.0f);
  EXPECT_EQ(tab.focus_fill, tab.fill);
  EXPECT_EQ(tab.selected_stroke, gray(70));
  // The layered hover text survives in the pressed look only, except on the toolbar's buttons.
  EXPECT_EQ(tab.pressed_text, (Color32{1, 2, 3, 255}));
  EXPECT_EQ(tab.hover_text, gray(90));
  EXPECT_EQ(r.resolve_for_state(Page::Main, CC::ToolbarActionButton, IS::Default).hover_text,
            (Color32{1, 2, 3, 255}));
  // Requesting a state puts its colours in the main fields.
  const ResolvedStyle disabled = r.resolve_for_state(Page::Main, CC::ListTab, IS::Disabled);
  EXPECT_EQ(disabled.fill, tab.disabled_fill);
  EXPECT_EQ(disabled.text_color, tab.disabled_text);
}

TEST(StyleResolveTest, StateOverrides) {
  constexpr Page p = Page::Main;
  StyleRegistry base = make_registry();
  base.class_defaults.insert_or_assign(CC::ListTab, fill_of(gray(100)));
  const ResolvedStyle plain = base.resolve_for_state(p, CC::ListTab, IS::Default);

  {  // Scale of a state override is limited to 0.8..1.2; selected colours stay derived.
    StyleRegistry r = base;
    StyleOverride big;
    big.scale = 2.0f;
    r.set_page_class_state(p, CC::ListTab, IS::Selected, big);
    StyleOverride small;
    small.scale = 0.5f;
    r.set_page_class_state(p, CC::ListTab, IS::Pressed, small);
    const ResolvedStyle s = r.resolve_for_state(p, CC::ListTab, IS::Default);
    EXPECT_FLOAT_EQ(s.selected_scale, 1.2f);
    EXPECT_EQ(s.selected_fill, plain.selected_fill);
    EXPECT_FALSE(s.selected_shadow_enabled);
    EXPECT_FLOAT_EQ(r.resolve_for_state(p, CC::ListTab, IS::Selected).scale, 1.2f);
    EXPECT_FLOAT_EQ(r.resolve_for_state(p, CC::ListTab, IS::Pressed).scale, 0.8f);
  }
  {  // Interaction off: the hover look is the plain look.
    StyleRegistry r = base;
    StyleOverride off = fill_of(gray(9));
    off.interaction_enabled = false;
    r.set_page_class_state(p, CC::ListTab, IS::Hover, off);
    const ResolvedStyle s = r.resolve_for_state(p, CC::ListTab, IS::Default);
    EXPECT_EQ(s.hover_fill, plain.fill);
    EXPECT_EQ(s.hover_text, plain.text_color);
    EXPECT_FLOAT_EQ(s.hover_scale, 1.0f);
    EXPECT_FALSE(s.hover_shadow_enabled);
    const ResolvedStyle hovered = r.resolve_for_state(p, CC::ListTab, IS::Hover);
    EXPECT_EQ(hovered.fill, plain.fill);
    EXPECT_EQ(hovered.text_color, plain.text_color);
  }
  {  // A highlight mixes 35 % accent into the base fill, even over a fill of its own.
    StyleRegistry r = base;
    StyleOverride lit = fill_of(gray(3));
    lit.highlight = 1.0f;
    r.set_page_class_state(p, CC::ListTab, IS::Hover, lit);
    EXPECT_EQ(r.resolve_for_state(p, CC::ListTab, IS::Default).hover_fill, (Color32{82, 110, 154, 255}));
    const ResolvedStyle hovered = r.resolve_for_state(p, CC::ListTab, IS::Hover);
    EXPECT_EQ(hovered.fill, (Color32{82, 110, 154, 255}));
    EXPECT_FLOAT_EQ(hovered.highlight, 1.0f);
  }
  {  // A selected look makes a selected shadow; an explicit selected state takes its geometry.
    StyleRegistry r = base;
    StyleOverride look = fill_of(gray(200));
    look.corner_radius = 9;
    look.shadow_blur = 5;
    r.set_page_class_state(p, CC::ListTab, IS::Selected, look);
    EXPECT_TRUE(r.resolve_for_state(p, CC::ListTab, IS::Default).selected_shadow_enabled);
    const ResolvedStyle selected = r.resolve_for_state(p, CC::ListTab, IS::Selected);
    EXPECT_EQ(selected.fill, gray(200));
    EXPECT_EQ(selected.corner_radius, 9);
    EXPECT_EQ(selected.shadow_blur, 5);
    EXPECT_EQ(r.resolve_for_state(p, CC::ListTab, IS::Default).corner_radius, plain.corner_radius);
  }
}

TEST(StyleResolveTest, PresetStateOverridesSkipControlsColoursButNotTheirSurface) {
  constexpr Page p = Page::Settings;
  StyleRegistry r = make_registry();
  r.class_defaults.insert_or_assign(CC::SettingsButton, fill_of(gray(128)));
  r.class_defaults.insert_or_assign(CC::ListTab, fill_of(gray(128)));
  const Color32 button_hover = r.resolve_for_state(p, CC::SettingsButton, IS::Default).hover_fill;
  StyleOverride preset;
  preset.fill_gradient = Gradient{gray(10), gray(20), 90};
  preset.highlight = 0.5f;
  preset.fill = gray(30);
  r.preset_page_class_state.insert_or_assign({p, CC::SettingsButton, IS::Hover}, preset);
  r.preset_page_class_state.insert_or_assign({p, CC::ListTab, IS::Hover}, preset);

  EXPECT_EQ(r.resolve_for_state(p, CC::SettingsButton, IS::Default).hover_fill, button_hover);
  const ResolvedStyle hovered = r.resolve_for_state(p, CC::SettingsButton, IS::Hover);
  EXPECT_EQ(hovered.fill_gradient, preset.fill_gradient);
  EXPECT_FLOAT_EQ(hovered.highlight, 0.5f);
  // Not a control: the preset's hover look counts.
  EXPECT_NE(r.resolve_for_state(p, CC::ListTab, IS::Default).hover_fill,
            make_registry().resolve_for_state(p, CC::ListTab, IS::Default).hover_fill);
}

TEST(StyleResolveTest, InteractionSurfaceTint) {
  ResolvedStyle base;
  base.fill = theme::TRANSPARENT;
  StyleOverride lit;
  lit.highlight = 1.0f;
  // Over a transparent fill the tint takes the accent's alpha share: 255 × 0.35 = 89.25.
  const ResolvedStyle s = StyleRegistry::resolve_interaction_surface(kAccent, base, lit);
  EXPECT_EQ(s.fill.a, 89);
  EXPECT_FLOAT_EQ(s.highlight, 1.0f);
  // An accent too faint to show leaves the fill fully transparent.
  lit.highlight = 0.01f;
  EXPECT_EQ(StyleRegistry::resolve_interaction_surface({0, 0, 255, 10}, base, lit).fill, theme::TRANSPARENT);
  // No highlight: the override applies and effects fold in.
  StyleOverride faded = fill_of(gray(200));
  faded.opacity = 0.5f;
  const ResolvedStyle half = StyleRegistry::resolve_interaction_surface(kAccent, base, faded);
  EXPECT_EQ(half.fill, (Color32{100, 100, 100, 128}));
  EXPECT_FLOAT_EQ(half.highlight, 0.0f);
}

// Every element of every built-in preset, in every state: the floors hold and the
// derived disabled text of the ordinary classes always reads.
TEST(StyleResolveTest, EveryPresetElementAndState) {
  for (const auto& preset : theme::builtin_presets()) {
    StyleRegistry r = StyleRegistry::from_theme(theme::Theme::load_preset(preset.id));
    r.font_size_offset = -1;
    for (std::size_t p = 0; p < kPageCount; ++p) {
      for (std::size_t c = 0; c < kComponentClassCount; ++c) {
        const auto component = static_cast<CC>(c);
        for (std::size_t st = 0; st < kInteractionStateCount; ++st) {
          const ResolvedStyle s = r.resolve_for_state(static_cast<Page>(p), component, static_cast<IS>(st));
          EXPECT_GE(s.font_size, 1.0f) << preset.id << " " << name_of(component);
          if (control_kind_of(component) || s.opacity != 1.0f) continue;
          EXPECT_GE(registry::contrast_ratio(s.disabled_text, s.disabled_fill), 3.0f)
              << preset.id << " " << name_of(component);
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::style
