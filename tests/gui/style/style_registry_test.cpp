// The registry's layers: set/clear/lookup of the user layers, the state lookups with their
// parent fallback and the control rule, and the dense key tables under them.
#include "gui/style/style_registry.h"

#include <gtest/gtest.h>

#include "gui/style/theme.h"

namespace quillmar::style {
namespace {

using CC = ComponentClass;
using IS = InteractionState;

// Only `fill` is set, so comparing a lookup result with `fill_of(n)` shows which layer supplied
// it. The alpha of 255 keeps the colour the same whether or not it is premultiplied.
StyleOverride fill_of(std::uint8_t v) {
  StyleOverride o;
  o.fill = Color32{v, v, v, 255};
  return o;
}

// `control_kind_of` has three answers: `true` for a field, `false` for a button and `nullopt` for
// a class that is no control.
TEST(StyleRegistryTest, ClassRelations) {
  std::size_t buttons = 0;
  std::size_t fields = 0;
  for (std::size_t i = 0; i < kComponentClassCount; ++i) {
    const auto c = static_cast<CC>(i);
    // The `if` tests whether a kind is present, not its value, so a button, whose kind is `false`,
    // still gets counted.
    if (const auto kind = control_kind_of(c)) ++(*kind ? fields : buttons);
    // A class and its parent share their base class.
    if (const auto parent = parent_class_of(c)) {
      EXPECT_EQ(base_class_of(*parent), base_class_of(c)) << name_of(c);
    }
  }
  // These totals pin the classification: making another class a control, or changing a control's
  // kind, has to be matched here.
  EXPECT_EQ(buttons, 20u);
  EXPECT_EQ(fields, 5u);
  EXPECT_EQ(control_kind_of(CC::SettingsField), true);
  EXPECT_EQ(control_kind_of(CC::SettingsButton), false);
  EXPECT_EQ(control_kind_of(CC::ListTab), std::nullopt);
}

TEST(StyleRegistryTest, TablesKeepEntriesThroughErase) {
  StyleTable<PageClassStateKey, int> table;
  // On an empty table a lookup gives null and an erase reports `false`; neither needs the key to
  // exist.
  EXPECT_EQ(table.find({Page::Main, CC::ListTab, IS::Hover}), nullptr);
  EXPECT_FALSE(table.erase({Page::Main, CC::ListTab, IS::Hover}));
  table.insert_or_assign({Page::Main, CC::ListTab, IS::Hover}, 1);
  table.insert_or_assign({Page::Import, CC::SettingsToggle, IS::Disabled}, 2);
  table.insert_or_assign({Page::Startup, CC::ToolbarBackground, IS::Default}, 3);
  // The key is already present, so `operator[]` reaches the stored 1 and overwrites it, and the
  // size stays at 3.
  table[{Page::Main, CC::ListTab, IS::Hover}] = 4;
  EXPECT_EQ(table.size(), 3u);
  // Erasing the first entry moves the last one into its place; every lookup still holds.
  EXPECT_TRUE(table.erase({Page::Main, CC::ListTab, IS::Hover}));
  EXPECT_EQ(table.find({Page::Main, CC::ListTab, IS::Hover}), nullptr);
  EXPECT_EQ(*table.find({Page::Import, CC::SettingsToggle, IS::Disabled}), 2);
  EXPECT_EQ(*table.find({Page::Startup, CC::ToolbarBackground, IS::Default}), 3);
  StyleTable<PageClassStateKey, int> other;
  other.insert_or_assign({Page::Startup, CC::ToolbarBackground, IS::Default}, 3);
  other.insert_or_assign({Page::Import, CC::SettingsToggle, IS::Disabled}, 2);
  EXPECT_EQ(table, other);  // insertion order does not matter
  // The predicate sees keys only, and the result is the number of entries removed. One of the two
  // remaining entries is on the Import page, so one is left, while `other` still has both.
  EXPECT_EQ(table.erase_if([](const PageClassStateKey& k) { return std::get<0>(k) == Page::Import; }), 1u);
  EXPECT_EQ(table.size(), 1u);
  EXPECT_NE(table, other);
}

TEST(StyleRegistryTest, PageClassSetClearAndLookup) {
  StyleRegistry r;
  EXPECT_FALSE(r.has_user_overrides());
  r.set_page_class(Page::Main, CC::ListTab, fill_of(1));
  EXPECT_TRUE(r.has_page_class_overrides(Page::Main, CC::ListTab));
  EXPECT_EQ(r.page_class_override(Page::Main, CC::ListTab), fill_of(1));
  // The default state is answered from the plain page entry, so both lookups must agree.
  EXPECT_EQ(r.page_class_state_override(Page::Main, CC::ListTab, IS::Default), fill_of(1));
  EXPECT_TRUE(r.has_user_overrides());

  // Storing the empty override removes the entry.
  r.set_page_class_state(Page::Main, CC::ListTab, IS::Default, StyleOverride{});
  EXPECT_TRUE(r.page_class.empty());
  EXPECT_FALSE(r.has_page_class_overrides(Page::Main, CC::ListTab));

  // A state entry alone counts; the default state never lands in the state table.
  r.set_page_class_state(Page::Main, CC::ListTab, IS::Hover, fill_of(2));
  EXPECT_TRUE(r.has_page_class_overrides(Page::Main, CC::ListTab));
  EXPECT_EQ(r.page_class_state_override(Page::Main, CC::ListTab, IS::Hover), fill_of(2));
  // With no page entry the result equals an empty override, so this call can't tell "absent" from
  // "empty"; `has_page_class_overrides` is the one to ask.
  EXPECT_EQ(r.page_class_override(Page::Main, CC::ListTab), StyleOverride{});
  r.set_page_class_state(Page::Main, CC::ListTab, IS::Hover, StyleOverride{});
  EXPECT_FALSE(r.has_page_class_overrides(Page::Main, CC::ListTab));

  // Clearing removes the page entry and all five states of that page and class only.
  r.set_page_class(Page::Main, CC::ListTab, fill_of(3));
  // Three entries per state make fifteen. Two of each three differ from the cleared key in just
  // the page or just the class, which catches a clear that matches too loosely.
  for (IS s : {IS::Hover, IS::Pressed, IS::Selected, IS::Focus, IS::Disabled}) {
    r.set_page_class_state(Page::Main, CC::ListTab, s, fill_of(4));
    r.set_page_class_state(Page::Settings, CC::ListTab, s, fill_of(5));
    r.set_page_class_state(Page::Main, CC::ListTabText, s, fill_of(6));
  }
  r.clear_page_class(Page::Main, CC::ListTab);
  EXPECT_FALSE(r.has_page_class_overrides(Page::Main, CC::ListTab));
  // Fifteen state entries less the five of Main and ListTab leave ten.
  EXPECT_EQ(r.page_class_state.size(), 10u);
  EXPECT_TRUE(r.has_page_class_overrides(Page::Settings, CC::ListTab));
}

TEST(StyleRegistryTest, LayeredPageClassOverrideMergesUserOverPreset) {
  StyleRegistry r;
  StyleOverride preset = fill_of(1);
  // The font size exists only in the preset and must survive the merge, while the fill is set in
  // both layers and the user's must win.
  preset.font_size = 20;
  r.preset_page_class.insert_or_assign({Page::Main, CC::ListTab}, preset);
  EXPECT_EQ(r.layered_page_class_override(Page::Main, CC::ListTab), preset);
  r.set_page_class(Page::Main, CC::ListTab, fill_of(9));
  StyleOverride expected = preset;
  expected.fill = fill_of(9).fill;
  EXPECT_EQ(r.layered_page_class_override(Page::Main, CC::ListTab), expected);
  // No parent fallback here.
  r.preset_page_class.insert_or_assign({Page::Main, CC::TreeBodyText}, preset);
  // The state lookups in the next test do reach TreeBodyText's entry from UcsTreeBodyText; this
  // merge must not, so the result is empty.
  EXPECT_EQ(r.layered_page_class_override(Page::Main, CC::UcsTreeBodyText), StyleOverride{});
}

TEST(StyleRegistryTest, StateLookupsFallBackToParentAndSkipPresetForControls) {
  StyleRegistry r;
  r.set_page_class_state(Page::Main, CC::TreeBodyText, IS::Hover, fill_of(1));
  const StyleOverride* found = r.user_interaction_override(Page::Main, CC::UcsTreeBodyText, IS::Hover);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, fill_of(1));
  // Null means that neither the class nor its parent has an entry. ListTab doesn't inherit from
  // TreeBodyText, and the fallback below stays on the requested page.
  EXPECT_EQ(r.user_interaction_override(Page::Main, CC::ListTab, IS::Hover), nullptr);
  EXPECT_EQ(r.user_interaction_override(Page::Settings, CC::UcsTreeBodyText, IS::Hover), nullptr);
  r.set_page_class_state(Page::Main, CC::UcsTreeBodyText, IS::Hover, fill_of(2));
  // Once the class has its own entry, that one is returned in place of the parent's; the two are
  // not merged here.
  EXPECT_EQ(*r.user_interaction_override(Page::Main, CC::UcsTreeBodyText, IS::Hover), fill_of(2));

  // Each row stores one preset entry under `preset_owner` and asks for `component`. Where the two
  // differ, the entry can only be found through the parent.
  struct Case {
    CC component;
    CC preset_owner;  // whose preset state entry exists
    bool visual_sees_preset;
  };
  const Case cases[] = {
      {CC::SettingsButton, CC::SettingsButton, false},       // a control ignores its preset entry
      {CC::ListTab, CC::ListTab, true},                      // not a control
      {CC::PlayerUtilityBtn, CC::PlayerChannelMode, false},  // control with a parent
      {CC::GroupContextMenu, CC::DirectoryContextMenu, true},
  };
  for (const auto& c : cases) {
    // A fresh registry for each row keeps one row's entries from answering the next row's lookups.
    StyleRegistry reg;
    reg.preset_page_class_state.insert_or_assign({Page::Settings, c.preset_owner, IS::Selected}, fill_of(7));
    // `interaction_override` accepts the preset entry for controls too, whereas
    // `visual_interaction_override` leaves it out for them. Code that needs a state's look and
    // code that needs its interaction switch may therefore see different overrides.
    const StyleOverride* any = reg.interaction_override(Page::Settings, c.component, IS::Selected);
    ASSERT_NE(any, nullptr) << name_of(c.component);
    EXPECT_EQ(*any, fill_of(7));
    const StyleOverride* visual = reg.visual_interaction_override(Page::Settings, c.component, IS::Selected);
    EXPECT_EQ(visual != nullptr, c.visual_sees_preset) << name_of(c.component);
    // A user entry (own or the parent's) always counts and beats the preset.
    reg.set_page_class_state(Page::Settings, c.preset_owner, IS::Selected, fill_of(8));
    visual = reg.visual_interaction_override(Page::Settings, c.component, IS::Selected);
    ASSERT_NE(visual, nullptr) << name_of(c.component);
    EXPECT_EQ(*visual, fill_of(8));
    EXPECT_EQ(*reg.interaction_override(Page::Settings, c.component, IS::Selected), fill_of(8));
  }
}

TEST(StyleRegistryTest, PreviewedStateOnlyForThePreviewedElement) {
  StyleRegistry r;
  EXPECT_EQ(r.previewed_state(Page::Main, CC::ToolbarBackground), IS::Default);
  r.preview_target = {Page::Main, CC::ListTab, IS::Pressed};
  EXPECT_EQ(r.previewed_state(Page::Main, CC::ListTab), IS::Pressed);
  // This lookup misses by the page alone and the next by the class alone, so both parts of the
  // target have to match.
  EXPECT_EQ(r.previewed_state(Page::Settings, CC::ListTab), IS::Default);
  EXPECT_EQ(r.previewed_state(Page::Main, CC::ListTabText), IS::Default);
}

TEST(StyleRegistryTest, AccentOverrideRederivesAndClearingRestores) {
  const StyleRegistry plain = StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"));
  EXPECT_FALSE(plain.has_user_overrides());
  EXPECT_EQ(plain.effective_accent, plain.theme.accent);

  StyleRegistry r = plain;
  r.apply_accent_override(std::nullopt);  // already none: nothing changes
  EXPECT_EQ(r.class_defaults, plain.class_defaults);
  const Color32 green{20, 200, 90, 255};
  // If the preset's accent were already this green, the override would derive the same defaults
  // and the inequality below would fail for the wrong reason.
  ASSERT_NE(green, plain.theme.accent);
  r.apply_accent_override(green);
  EXPECT_TRUE(r.has_user_overrides());
  EXPECT_EQ(r.effective_accent, green);
  EXPECT_EQ(r.theme.accent, plain.theme.accent);  // the registry's own theme stays as built
  EXPECT_NE(r.class_defaults, plain.class_defaults);
  // Preset overrides are not derived from the accent, so only the default tables may change.
  EXPECT_EQ(r.preset_page_class, plain.preset_page_class);
  const auto tinted = r.base_defaults;
  r.apply_accent_override(green);  // the same colour again: nothing changes
  EXPECT_EQ(r.base_defaults, tinted);

  // Clearing has to rebuild all three default tables from the untouched theme accent. A tint left
  // in any one of them would show up in the comparisons below.
  r.apply_accent_override(std::nullopt);
  EXPECT_FALSE(r.has_user_overrides());
  EXPECT_EQ(r.effective_accent, plain.theme.accent);
  EXPECT_EQ(r.base_defaults, plain.base_defaults);
  EXPECT_EQ(r.control_defaults, plain.control_defaults);
  EXPECT_EQ(r.class_defaults, plain.class_defaults);
}

TEST(StyleRegistryTest, RestoreUserSnapshot) {
  StyleRegistry r = StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"));
  // These edits are here to be lost: restoring a snapshot replaces the user layers and does not
  // merge into them.
  r.set_page_class(Page::Main, CC::ListTab, fill_of(1));
  r.set_page_class_state(Page::Main, CC::ListTab, IS::Hover, fill_of(1));

  OverrideSnapshot snapshot;
  snapshot.accent_override = Color32{200, 100, 0, 0};  // fully transparent, yet set
  snapshot.global_class = {{CC::ListTab, fill_of(2)}, {CC::ListTab, fill_of(3)}};  // the later one wins
  snapshot.page_class = {{Page::Settings, CC::SettingsButton, StyleOverride{}}};   // empty entries come in too
  snapshot.page_class_state = {{Page::Main, CC::ListTab, IS::Default, fill_of(4)}};  // as read
  r.restore_user_snapshot(snapshot);
  // Premultiplying with alpha 0 zeroes the channels, so {200, 100, 0, 0} becomes transparent. The
  // optional still holds a value, so the effective accent is transparent too and does not fall
  // back to the theme's.
  EXPECT_EQ(r.accent_override, theme::TRANSPARENT);
  EXPECT_EQ(r.effective_accent, theme::TRANSPARENT);
  EXPECT_EQ(r.global_class.size(), 1u);
  EXPECT_EQ(*r.global_class.find(CC::ListTab), fill_of(3));
  // The setters drop an empty override, but a restore stores the entry as it was read.
  EXPECT_TRUE(r.page_class.contains({Page::Settings, CC::SettingsButton}));
  EXPECT_FALSE(r.page_class.contains({Page::Main, CC::ListTab}));
  EXPECT_TRUE(r.has_page_class_overrides(Page::Main, CC::ListTab));  // through the restored default-state entry
  // The one entry is the snapshot's default-state entry; the Hover entry set before the restore is
  // gone.
  EXPECT_EQ(r.page_class_state.size(), 1u);

  // A translucent accent is kept premultiplied; a snapshot without one clears it.
  snapshot = OverrideSnapshot{};
  snapshot.accent_override = Color32{200, 100, 0, 128};
  r.restore_user_snapshot(snapshot);
  // Premultiplying by 128/255 roughly halves the channels, to about {100, 50, 0, 128}.
  EXPECT_EQ(r.accent_override, theme::premultiply({200, 100, 0, 128}));
  EXPECT_TRUE(r.has_user_overrides());
  r.restore_user_snapshot(OverrideSnapshot{});
  EXPECT_EQ(r.accent_override, std::nullopt);
  EXPECT_EQ(r.effective_accent, r.theme.accent);
  EXPECT_FALSE(r.has_user_overrides());
}

TEST(StyleRegistryTest, SharedRegistryLocksAndReplacesWhole) {
  auto shared = std::make_shared<SharedRegistry>(StyleRegistry{});
  // Each statement takes its own `lock()` result and lets it go at the semicolon, so none is still
  // held when `replace` runs.
  shared->lock()->set_page_class(Page::Main, CC::ListTab, fill_of(1));
  EXPECT_TRUE(shared->lock()->has_user_overrides());
  // The whole registry is exchanged, so the edit made through the earlier lock must not survive.
  shared->replace(StyleRegistry{});
  EXPECT_FALSE(shared->lock()->has_user_overrides());
}

}  // namespace
}  // namespace quillmar::style
