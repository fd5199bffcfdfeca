// The registry's theme-derived defaults and its construction from a theme.
#include "gui/style/class_defaults.h"

#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/style/style_registry.h"
#include "gui/style/style_resolve.h"
#include "gui/style/theme.h"

namespace quillmar::style::class_defaults {
namespace {

using CC = ComponentClass;
using theme::Theme;

// A theme whose colour tokens all differ (opaque), with the given mode.
Theme distinct_theme(bool light) {
  // The returned theme feeds derive, and each expected colour is then read back from the same
  // theme. Because the token colours differ, a row that took its colour from the wrong token fails
  // its comparison instead of matching by luck.
  Theme t;
  t.is_light = light;
  t.preset_id = "deep-ink";
  int i = 1;
  // Walks the table of token fields through member pointers, so a token added to that table gets a
  // colour here without an edit. The first token becomes {4, 252, 37}, the second {8, 249, 74}.
  // The casts wrap the red and green values for large i. Blue alone tells the tokens apart,
  // because 37 is odd and i * 37 modulo 256 does not repeat within 256 steps.
  for (const auto& field : theme::color_token_fields()) {
    t.*(field.member) = Color32{static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 3),
                                static_cast<std::uint8_t>((i * 37) % 256), 255};
    ++i;
  }
  // Each of the four font sizes is a different half step, so a checked font size shows which theme
  // field the row was derived from. 13.5 can come from the list rows alone, and 10.5 from the list
  // header alone.
  t.list_row_font_size = 13.5f;
  t.list_row_height = 31;
  t.sidebar_list_font_size = 11.5f;
  t.details_body_font_size = 12.5f;
  t.list_header_font_size = 10.5f;
  return t;
}

// Reduces an override to the names of the properties it sets. It goes through the JSON form so
// that the names are the serialized ones, and a property written as null counts as not set. Only
// presence is compared this way; the values are checked in RowValues.
std::set<std::string> keys_set(const StyleOverride& o) {
  std::set<std::string> out;
  const auto value = to_ordered_json(o);
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it.value().is_null()) out.insert(it.key());
  }
  return out;
}

// Splits on whitespace into a set, so neither the order of names in a table row nor repeated
// spaces matter. "fillGradient fill" and "fill fillGradient" give the same set, and an empty
// string gives an empty one.
std::set<std::string> words(std::string_view text) {
  std::set<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The main window's panels, toolbar, sidebar, list, details and SuperTag.
std::vector<std::pair<CC, const char*>> main_window_panel_rows() {
  // Each row pairs a class with the JSON names of the properties its default must set, no more and
  // no fewer. A row broken over two string literals needs a space at the join: without it
  // "tagColor" and "strokeWidth" would become one word that no override has. The pointers refer to
  // string literals, so they stay valid after the function returns.
  return {
      {CC::ToolbarBackground, "fillGradient fill"},
      {CC::SidebarBackground, "fill strokeColor strokeWidth cornerRadius"},
      {CC::ListBackground, "fill strokeColor strokeWidth cornerRadius"},
      {CC::DetailsBackground, "fill strokeColor strokeWidth cornerRadius"},
      {CC::PlayerBackground, "fill strokeColor strokeWidth cornerRadius"},
      {CC::EmptyStateBadge, "fill textColor strokeWidth cornerRadius fontSize fontWeight"},
      {CC::EmptyStateTitle, "textColor fontSize fontWeight"},
      {CC::EmptyStateBody, "textColor fontSize"},
      {CC::EmptyStateHint, "textColor fontSize"},
      {CC::ToolbarLogo, "textColor fontSize fontWeight"},
      {CC::ToolbarSearchInput, "fill cornerRadius shadowColor shadowBlur shadowOffset"},
      {CC::ToolbarSearchText, "textColor fontSize fontWeight"},
      {CC::ToolbarSearchPlaceholderText, "textColor fontSize fontWeight"},
      {CC::ToolbarSearchHistoryButton,
       "fill textColor hoverText hoverFill selectedFill selectedText strokeWidth cornerRadius fontSize"},
      {CC::ToolbarSearchIcon, "fill textColor hoverFill selectedFill selectedText cornerRadius fontSize"},
      {CC::ToolbarActionBar, "fill cornerRadius shadowColor shadowBlur shadowOffset"},
      {CC::ToolbarActionButton, "fill textColor hoverFill hoverText selectedFill selectedText cornerRadius fontSize"},
      {CC::SidebarNavBar, "fillGradient fill"},
      {CC::SidebarNavTab, "fill hoverFill selectedFill cornerRadius"},
      {CC::SidebarNavText, "textColor hoverText selectedText strokeColor fontSize fontWeight"},
      {CC::TreeBodyText,
       "fontSize rowHeight textColor strokeColor hoverFill selectedFill selectedText tagColor fontWeight"},
      {CC::DirectoryContextMenu, "fill strokeColor hoverFill selectedFill selectedText textColor tagColor "
                                 "strokeWidth cornerRadius fontSize rowHeight"},
      {CC::ListTabBar, "fill"},
      {CC::ListTab, "fill"},
      {CC::ListTabText, "textColor fontSize fontWeight"},
      {CC::ListHeaderBg, "fill"},
      {CC::ListHeaderText, "textColor fontSize fontWeight"},
      {CC::ListHeaderDivider, "strokeColor"},
      {CC::ListRowText, "fontSize rowHeight textColor strokeColor hoverFill selectedFill selectedText playedText"},
      {CC::ListTagBox, "tagColor selectedTagColor"},
      {CC::ListWaveform, "textColor strokeColor strokeWidth"},
      {CC::DetailsTitle, "textColor fontSize"},
      {CC::DetailsFieldLabel, "textColor fontSize"},
      {CC::DetailsFieldValue, "textColor fontSize"},
      {CC::DetailsArtworkBox, "fill cornerRadius shadowColor shadowBlur shadowOffset"},
      {CC::SuperTagTitle, "textColor fontSize fontWeight"},
      {CC::SuperTagPillText, "textColor fontSize fontWeight"},
      {CC::SuperTagAddButton, "fill textColor strokeWidth cornerRadius fontSize fontWeight"},
      {CC::SuperTagModeButton, "fill textColor strokeColor strokeWidth cornerRadius fontSize fontWeight"},
  };
}

// The player and the start-up card.
std::vector<std::pair<CC, const char*>> player_and_startup_rows() {
  // PlayerVolumeText and PlayerSpeedText list textColor because the test using this table gives
  // the theme both label colours. With a plain theme the two entries exist but are empty.
  return {
      {CC::PlayerWaveformBox, "fill textColor strokeColor strokeWidth selectedFill"},
      {CC::PlayerTimecode, "textColor"},
      {CC::PlayerButton, "fill textColor strokeColor hoverText selectedText selectedFill strokeWidth cornerRadius "
                         "fontSize"},
      {CC::PlayerTransportBg, "fill"},
      {CC::PlayerRuler, "fill textColor fontSize"},
      {CC::PlayerMeter, "fill textColor tagColor fontSize"},
      {CC::PlayerChannelBtn, "fill textColor fontSize"},
      {CC::PlayerChannelMode, "fill textColor fontSize"},
      {CC::PlayerTransportIcon, "textColor fontSize"},
      {CC::PlayerSlider, "textColor strokeColor"},
      {CC::PlayerTransportText, "textColor fontSize"},
      {CC::PlayerVolumeText, "textColor"},
      {CC::PlayerSpeedText, "textColor"},
      {CC::PlayerDawBtn, "fill textColor hoverText hoverFill strokeWidth cornerRadius fontSize"},
      {CC::PlayerDbBtn, "fill textColor strokeColor hoverFill selectedText strokeWidth cornerRadius fontSize"},
      {CC::PlayerPathText, "textColor fontSize"},
      {CC::StartupBackdrop, "fill"},
      {CC::StartupCard, "fillGradient fill strokeColor strokeWidth cornerRadius"},
      {CC::StartupPanel, "fill strokeColor cornerRadius"},
      {CC::StartupHeading, "textColor fontSize fontWeight"},
      {CC::StartupBodyText, "textColor fontSize"},
      {CC::StartupInput, "fill textColor strokeColor hoverFill selectedText strokeWidth cornerRadius fontSize"},
      {CC::StartupButton, "fill textColor cornerRadius fontSize fontWeight"},
      {CC::StartupTab, "fill textColor selectedFill selectedText cornerRadius fontSize fontWeight"},
  };
}

// The AI voice, import, workflow and settings windows.
std::vector<std::pair<CC, const char*>> tool_window_rows() {
  // boxSize and padding appear in this table alone, on SettingsField and SettingsButton. RowValues
  // checks their numbers.
  return {
      {CC::AiVoiceWindowBg, "fill"},
      {CC::AiVoiceBrandTitle, "textColor fontSize fontWeight"},
      {CC::AiVoiceModelDropdown,
       "fill textColor strokeColor hoverFill selectedText strokeWidth cornerRadius fontSize"},
      {CC::AiVoiceSegment, "fill textColor selectedFill selectedText cornerRadius fontSize fontWeight"},
      {CC::AiVoiceSettingsBtn, "fill textColor strokeColor strokeWidth cornerRadius fontSize"},
      {CC::AiVoiceItemCard, "fill strokeColor strokeWidth cornerRadius"},
      {CC::AiVoiceStageBadge, "textColor cornerRadius fontSize fontWeight"},
      {CC::AiVoicePaneTitle, "textColor fontSize fontWeight"},
      {CC::AiVoiceRefZone, "fill cornerRadius"},
      {CC::AiVoiceTextInput, "textColor cornerRadius fontSize"},
      {CC::AiVoiceOutputBox, "fill strokeColor strokeWidth cornerRadius"},
      {CC::AiVoiceGenerateBtn, "fill textColor cornerRadius fontSize fontWeight"},
      {CC::AiVoiceProgressBar, "fill strokeColor"},
      {CC::AiVoiceActionBtn, "fill textColor strokeColor strokeWidth cornerRadius fontSize"},
      {CC::AiVoiceBodyText, "textColor fontSize"},
      {CC::ImportCard, "fillGradient fill strokeColor strokeWidth cornerRadius"},
      {CC::ImportEyebrow, "textColor selectedFill fontSize fontWeight"},
      {CC::ImportTitle, "textColor fontSize fontWeight"},
      {CC::ImportCloseBtn, "fill textColor cornerRadius fontSize"},
      {CC::ImportPanel, "fill strokeColor strokeWidth cornerRadius"},
      {CC::ImportBodyText, "textColor fontSize"},
      {CC::WorkflowWindowBg, "fillGradient fill"},
      {CC::WorkflowHeaderBg, "fill"},
      {CC::WorkflowBrandTitle, "textColor fontSize fontWeight"},
      {CC::WorkflowEyebrow, "textColor fontSize fontWeight"},
      {CC::WorkflowScopeChip, "textColor fontSize"},
      {CC::WorkflowActionCard, "fill strokeColor selectedFill strokeWidth cornerRadius"},
      {CC::WorkflowFieldInput, "fill textColor strokeColor hoverFill selectedText strokeWidth cornerRadius fontSize"},
      {CC::WorkflowDetailPanel, "fill strokeColor strokeWidth cornerRadius"},
      {CC::WorkflowPreviewPanel, "fill strokeColor strokeWidth cornerRadius"},
      {CC::WorkflowPreviewRow, "textColor fontSize"},
      {CC::WorkflowLogPanel, "fill textColor strokeColor strokeWidth cornerRadius fontSize"},
      {CC::WorkflowPrimaryBtn, "fill textColor cornerRadius fontSize"},
      {CC::WorkflowBodyText, "textColor fontSize"},
      {CC::SettingsHeaderBg, "fill"},
      {CC::SettingsNavBg, "fill"},
      {CC::SettingsContentBg, "fill"},
      {CC::SettingsTitle, "textColor fontSize fontWeight"},
      {CC::SettingsNavItem, "fill textColor hoverFill selectedFill selectedText cornerRadius fontSize fontWeight"},
      {CC::SettingsSectionTitle, "textColor fontSize fontWeight"},
      {CC::SettingsBodyText, "textColor fontSize fontWeight"},
      {CC::SettingsMutedText, "textColor fontSize fontWeight"},
      {CC::SettingsButton, "fill textColor strokeColor hoverFill selectedFill selectedText padding strokeWidth "
                           "cornerRadius fontSize fontWeight"},
      {CC::SettingsField, "fill textColor hoverText strokeColor hoverFill selectedFill selectedText boxSize "
                          "strokeWidth cornerRadius fontSize"},
      {CC::SettingsToggle,
       "fill textColor strokeColor hoverFill selectedFill selectedText strokeWidth fontSize fontWeight"},
  };
}

// What each class row sets, for a theme with a gradient and the optional element values.
std::vector<std::pair<CC, const char*>> expected_class_rows() {
  // The three tables hold 39, 24 and 45 rows, which makes the 108 the test expects. A class must
  // stand in one table only, since a repeated row would raise the count without covering another
  // class.
  std::vector<std::pair<CC, const char*>> rows = main_window_panel_rows();
  for (auto part : {player_and_startup_rows(), tool_window_rows()}) rows.insert(rows.end(), part.begin(), part.end());
  return rows;
}

TEST(ClassDefaultsTest, EveryClassRowSetsItsProperties) {
  const std::vector<std::pair<CC, const char*>> rows = expected_class_rows();
  // Together with the same count on the registry below, this closes the comparison in both
  // directions. Each of the 108 distinct rows must be found among 108 registry entries, so an
  // entry that no row describes would show up as a wrong size.
  ASSERT_EQ(rows.size(), 108u);

  Theme t = distinct_theme(false);
  // The optional values are set so that the rows depending on them are complete. Without the
  // gradient, ToolbarBackground and SidebarNavBar would lack fillGradient and their rows would
  // fail. The angle is 100 so that it differs from the 145 the navigation bar is expected to use.
  t.theme_gradient = Gradient{{1, 2, 3, 255}, {4, 5, 6, 255}, 100};
  t.volume_label_color = Color32{7, 7, 7, 255};
  t.speed_label_color = Color32{8, 8, 8, 255};
  StyleRegistry r;
  derive(t, r);
  EXPECT_EQ(r.class_defaults.size(), 108u);
  for (const auto& [component, expected] : rows) {
    // find returns a pointer that may be null, so the assertion must come before the dereference.
    // It also ends the test at the first absent class and prints its name.
    const StyleOverride* o = r.class_defaults.find(component);
    ASSERT_NE(o, nullptr) << name_of(component);
    EXPECT_EQ(keys_set(*o), words(expected)) << name_of(component);
  }
  // These are served by their parent's entry alone.
  for (CC c : {CC::GroupTreeBodyText, CC::UcsTreeBodyText, CC::FavoriteTreeBodyText, CC::ProjectTreeBodyText,
               CC::GroupContextMenu, CC::UcsContextMenu, CC::FavoriteContextMenu, CC::ProjectContextMenu,
               CC::PlayerUtilityBtn, CC::PlayerImportToText, CC::StartupDropdown}) {
    // Absence is the expected result here. An entry of its own for one of these classes would also
    // push the total above 108.
    EXPECT_FALSE(r.class_defaults.contains(c)) << name_of(c);
  }

  // Without a gradient and element values those properties stay absent, or fall back.
  const Theme plain = distinct_theme(false);
  // A second registry is used so that r keeps the results of the full theme for the comparisons at
  // the end of the test.
  StyleRegistry p;
  derive(plain, p);
  EXPECT_FALSE(p.class_defaults.find(CC::ToolbarBackground)->fill_gradient);
  EXPECT_FALSE(p.class_defaults.find(CC::SidebarNavBar)->fill_gradient);
  // The entry has to exist even though it sets nothing: the lookup is dereferenced directly, and
  // is_empty is what tells an empty entry from one with a colour.
  EXPECT_TRUE(p.class_defaults.find(CC::PlayerVolumeText)->is_empty());
  EXPECT_TRUE(p.class_defaults.find(CC::PlayerSpeedText)->is_empty());
  // The two bars treat the theme's gradient differently. The navigation bar has its own angle of
  // 145 although the theme says 100, while the toolbar takes over the gradient unchanged, angle
  // included.
  EXPECT_EQ(r.class_defaults.find(CC::SidebarNavBar)->fill_gradient->angle, 145.0f);
  EXPECT_EQ(r.class_defaults.find(CC::ToolbarBackground)->fill_gradient, t.theme_gradient);
}

TEST(ClassDefaultsTest, RowValues) {
  Theme t = distinct_theme(true);
  // The border token is held premultiplied in the theme. Premultiplying to bytes can round, so the
  // expected stroke below is unmultiply of the stored token and not the literal 200, 100, 50. An
  // alpha of 128 is needed for this, as an opaque colour would look the same in both forms.
  t.workspace_border = theme::premultiply(Color32{200, 100, 50, 128});
  t.transport_icon_color = Color32{11, 12, 13, 255};
  // Chosen below the list header's 10.5, so that PlayerPathText shows the lower limit at work: the
  // result must be 10.5 and not 9.5.
  t.current_file_path_font_size = 9.5f;
  StyleRegistry r;
  derive(t, r);
  // Returns a copy of the entry, which keeps the checks below to one line each. The lookup is
  // dereferenced without a test, so it may be used only for classes that have an entry of their
  // own.
  auto o = [&r](CC c) { return *r.class_defaults.find(c); };
  const Color32 accent = t.accent;
  const Color32 on_accent = registry::on_color(accent);

  // The workspace frame is stored unmultiplied.
  EXPECT_EQ(o(CC::ListBackground).stroke_color, theme::unmultiply(t.workspace_border));
  EXPECT_EQ(o(CC::ListBackground).stroke_color->a, 128);
  EXPECT_EQ(o(CC::ListBackground).fill, t.advanced_list_bg);  // others byte for byte
  EXPECT_EQ(o(CC::EmptyStateBadge).text_color, on_accent);
  // This shadow and the hover fill after it are fixed translucent colours. They do not come from a
  // token, so they are written out as literals here.
  EXPECT_EQ(o(CC::ToolbarSearchInput).shadow_color, (Color32{0, 0, 0, 40}));
  EXPECT_EQ(o(CC::ToolbarActionButton).hover_fill, (Color32{90, 90, 90, 90}));
  EXPECT_EQ(o(CC::ListRowText).font_size, 13.5f);
  EXPECT_EQ(o(CC::ListRowText).row_height, 31.0f);
  // The expected value is computed with the same helper the other hover fills use. For this light
  // theme it darkens the list background, as a channel of 100 becomes 95. ColourArithmetic checks
  // the helper against plain numbers.
  EXPECT_EQ(o(CC::ListRowText).hover_fill, hover_shade(t, t.advanced_list_bg));
  EXPECT_EQ(o(CC::ListRowText).selected_text, registry::on_color(t.list_selected_bg));
  EXPECT_EQ(o(CC::TreeBodyText).font_size, 11.5f);
  EXPECT_EQ(o(CC::ListHeaderText).font_size, 10.5f);
  EXPECT_EQ(o(CC::DetailsFieldValue).font_size, 12.5f);
  // The theme has no designer tokens at this point, so this is the fallback colour. The dark theme
  // further down sets assetTagBg and expects that colour for the same property.
  EXPECT_EQ(o(CC::ListTagBox).tag_color, t.border_subtle);
  EXPECT_EQ(o(CC::PlayerMeter).tag_color, scale(t.advanced_player_bg, 0.65f));
  EXPECT_EQ(o(CC::PlayerChannelMode).fill, t.advanced_player_bg);  // a light theme
  EXPECT_EQ(o(CC::PlayerTransportIcon).text_color, (Color32{11, 12, 13, 255}));
  // The player's small texts read at the list header's size at least, a theme's smaller path size too.
  EXPECT_EQ(o(CC::PlayerPathText).font_size, 10.5f);
  EXPECT_EQ(o(CC::PlayerRuler).font_size, 10.5f);
  EXPECT_EQ(o(CC::PlayerMeter).font_size, 10.5f);
  EXPECT_EQ(o(CC::PlayerChannelMode).font_size, 10.5f);
  // 11.0 already lies above the 10.5 of the list header, so the limit leaves it alone.
  EXPECT_EQ(o(CC::PlayerChannelBtn).font_size, 11.0f);
  EXPECT_EQ(o(CC::PlayerDbBtn).text_color, t.dropdown_text_color);
  EXPECT_EQ(o(CC::PlayerDawBtn).fill, t.import_button_fill);
  EXPECT_EQ(o(CC::StartupCard).fill_gradient, (Gradient{t.surface_elevated, t.surface_elevated_strong, 90}));
  EXPECT_EQ(o(CC::WorkflowWindowBg).fill_gradient, (Gradient{t.advanced_toolbar_bg, t.advanced_list_bg, 90}));
  // The selected item is a tint: 16 percent accent over 84 percent sidebar background, as an
  // opaque colour.
  EXPECT_EQ(o(CC::SettingsNavItem).selected_fill, blend(accent, 0.16f, t.advanced_sidebar_bg));
  EXPECT_EQ(o(CC::SettingsField).box_size, (Vec2{320, 32}));
  EXPECT_EQ(o(CC::SettingsButton).padding, (Vec2{7, 3}));
  // A zero offset is still a value that has been set. The row table lists shadowOffset for this
  // class, so leaving the property out would fail there.
  EXPECT_EQ(o(CC::DetailsArtworkBox).shadow_offset, (Vec2{0, 0}));
  EXPECT_EQ(o(CC::DirectoryContextMenu).text_color, t.text_primary);
  EXPECT_EQ(o(CC::DirectoryContextMenu).tag_color, t.text_muted);

  // A dark theme lifts the player's channel mode fill; designer tokens take precedence.
  Theme dark = distinct_theme(false);
  // Every token gets its own shade of grey, so a result of {5, 5, 5} can have come from
  // surfaceList alone. The keys are looked up as text, and one of them uses underscores where the
  // others are in camel case. A misspelt key would leave the fallback colour in place.
  dark.chrome = {{"assetTagBg", {1, 1, 1, 255}},       {"settingsTitle", {2, 2, 2, 255}},
                 {"settingsLabel", {3, 3, 3, 255}},    {"settingsCardBorder", {4, 4, 4, 255}},
                 {"surfaceList", {5, 5, 5, 255}},      {"shellBgTop", {6, 6, 6, 255}},
                 {"inputDialogFieldBg", {7, 7, 7, 255}}, {"canvas_supertag_background", {8, 8, 8, 255}},
                 {"textPrimary", {9, 9, 9, 255}},      {"contextMenuDisabledText", {10, 10, 10, 255}}};
  StyleRegistry d;
  derive(dark, d);
  auto od = [&d](CC c) { return *d.class_defaults.find(c); };
  // lift multiplies each channel and then adds a constant. As 30.6 is 12 percent of 255, this
  // mixes in 12 percent white: a channel of 100 becomes 88 + 30.6 = 118.6 before rounding, and 255
  // stays 255.
  EXPECT_EQ(od(CC::PlayerChannelMode).fill, lift(dark.advanced_player_bg, 0.88f, 30.6f));
  EXPECT_EQ(od(CC::ListTagBox).tag_color, (Color32{1, 1, 1, 255}));
  EXPECT_EQ(od(CC::SettingsTitle).text_color, (Color32{2, 2, 2, 255}));
  EXPECT_EQ(od(CC::ImportBodyText).text_color, (Color32{3, 3, 3, 255}));
  EXPECT_EQ(od(CC::ImportCard).stroke_color, (Color32{4, 4, 4, 255}));
  EXPECT_EQ(od(CC::StartupPanel).fill, (Color32{5, 5, 5, 255}));
  // Two tokens meet in one gradient: shellBgTop replaces the toolbar background at the start and
  // surfaceList the list background at the end. surfaceList also fills StartupPanel, so changing
  // that token affects both windows.
  EXPECT_EQ(od(CC::WorkflowWindowBg).fill_gradient, (Gradient{{6, 6, 6, 255}, {5, 5, 5, 255}, 90}));
  EXPECT_EQ(od(CC::SettingsField).fill, (Color32{7, 7, 7, 255}));
  EXPECT_EQ(od(CC::WorkflowActionCard).selected_fill, (Color32{8, 8, 8, 255}));
  EXPECT_EQ(od(CC::DirectoryContextMenu).text_color, (Color32{9, 9, 9, 255}));
  EXPECT_EQ(od(CC::DirectoryContextMenu).tag_color, (Color32{10, 10, 10, 255}));
}

TEST(ClassDefaultsTest, SettingsButtonTokenReachesEveryButton) {
  Theme t = distinct_theme(true);
  const Color32 token{33, 66, 99, 255};
  StyleRegistry without;
  // This registry has to be filled before the token goes into the theme. derive writes its results
  // into the registry, so the later change to t does not reach them, and button_fill_color itself
  // stays the same for the comparison.
  derive(t, without);
  t.chrome["settingsButtonBg"] = token;
  StyleRegistry with;
  derive(t, with);
  // The four classes belong to different windows, which shows that one token drives them all.
  // Without it each falls back to the theme's button fill.
  for (CC c : {CC::AiVoiceSettingsBtn, CC::ImportCloseBtn, CC::SettingsButton, CC::SuperTagModeButton}) {
    EXPECT_EQ(without.class_defaults.find(c)->fill, t.button_fill_color) << name_of(c);
    EXPECT_EQ(with.class_defaults.find(c)->fill, token) << name_of(c);
  }
  // The disabled fill of the shared button control is mixed from the same base, 44 percent button
  // fill over the root surface. It therefore has to follow the token as well, or a disabled button
  // would keep the tint of the old fill.
  EXPECT_EQ(without.control_defaults.find(false)->disabled_fill, blend(t.button_fill_color, 0.44f, t.surface_root));
  EXPECT_EQ(with.control_defaults.find(false)->disabled_fill, blend(token, 0.44f, t.surface_root));
  // The super-tag button's own token comes first.
  t.chrome["supertagButtonBg"] = Color32{1, 2, 3, 255};
  // settingsButtonBg is still in the theme, so both tokens compete here. The result shows their
  // order: the button's own token, then the shared one, then the theme's button fill.
  StyleRegistry own;
  derive(t, own);
  EXPECT_EQ(own.class_defaults.find(CC::SuperTagModeButton)->fill, (Color32{1, 2, 3, 255}));
}

TEST(ClassDefaultsTest, ColourArithmetic) {
  Theme light;
  light.is_light = true;
  // Left as constructed: the dark expectations below rely on is_light being false by default.
  Theme dark;
  const Color32 c100{100, 100, 100, 255};
  // A light theme darkens on hover, 100 * 0.95 = 95, and a dark one brightens, 100 to 112.
  EXPECT_EQ(hover_shade(light, c100), (Color32{95, 95, 95, 255}));
  EXPECT_EQ(hover_shade(dark, c100), (Color32{112, 112, 112, 255}));
  // A channel that is already near white stays at 250. It neither wraps around to a dark value nor
  // jumps to 255.
  EXPECT_EQ(hover_shade(dark, (Color32{250, 250, 250, 255})), (Color32{250, 250, 250, 255}));
  // Red is 100 * 0.44 = 44, green is 100 * 0.56 = 56, and blue stays 255 because both sides have
  // it. The alphas of 10 and 0 play no part in the mix, and the result is opaque.
  EXPECT_EQ(blend((Color32{100, 0, 255, 10}), 0.44f, (Color32{0, 100, 255, 0})), (Color32{44, 56, 255, 255}));
  // The channel of 1 gives 0.5 and rounds up to 1, so halving does not turn it into 0. The input
  // alpha of 0 is replaced by 255.
  EXPECT_EQ(scale((Color32{255, 1, 3, 0}), 0.5f), (Color32{128, 1, 2, 255}));  // 127.5 and 1.5 round away
  // With a factor of 1 only the addition is left. 250 + 20 = 270 is limited to 255 and does not
  // wrap to 14.
  EXPECT_EQ(lift((Color32{250, 0, 0, 255}), 1, 20), (Color32{255, 20, 20, 255}));
}

TEST(ClassDefaultsTest, BaseAndControlDefaults) {
  Theme t = distinct_theme(false);
  // Hover text that reads on the hover fill is kept; one that does not is replaced.
  t.settings_button_hover = Color32{255, 255, 255, 255};
  t.settings_button_hover_text = Color32{0, 0, 0, 255};
  StyleRegistry r;
  derive(t, r);
  // Nine is also the number of rows in the table below, so each base class has an expected style.
  ASSERT_EQ(r.base_defaults.size(), 9u);
  struct Base {
    BaseClass base;
    Color32 fill, text;
  } bases[] = {
      {BaseClass::Panel, t.surface_root, t.text_primary},        {BaseClass::Text, theme::TRANSPARENT, t.text_primary},
      {BaseClass::Button, t.sidebar_nav_bg, t.text_primary},     {BaseClass::Input, t.advanced_list_bg, t.text_primary},
      {BaseClass::Icon, theme::TRANSPARENT, t.text_secondary},   {BaseClass::Slider, t.advanced_list_bg, t.accent},
      {BaseClass::ListRow, theme::TRANSPARENT, t.advanced_list_text},
      {BaseClass::Splitter, t.border_default, t.border_default}, {BaseClass::ImageBox, {28, 28, 28, 255}, t.text_muted},
  };
  for (const auto& b : bases) {
    // Starts from a default style and fills in what the base class sets. Whole styles are
    // compared, so a value derive adds to a base class must be added here too.
    ResolvedStyle expected;
    expected.fill = b.fill;
    expected.text_color = b.text;
    // Buttons, inputs and list rows are the base classes with more than two colours. Hover and
    // selected text are picked by on_color to read on the fill they stand on, so fill and text
    // must change together.
    if (b.base == BaseClass::Button) {
      expected.corner_radius = 6;
      expected.hover_fill = expected.selected_fill = t.accent;
      expected.hover_text = expected.selected_text = registry::on_color(t.accent);
    } else if (b.base == BaseClass::Input) {
      expected.corner_radius = 6;
    } else if (b.base == BaseClass::ListRow) {
      expected.selected_fill = t.list_selected_bg;
      expected.selected_text = registry::on_color(t.list_selected_bg);
    }
    EXPECT_EQ(*r.base_defaults.find(b.base), expected) << name_of(b.base);
  }

  ASSERT_EQ(r.control_defaults.size(), 2u);
  // The key is a flag: false gives the button style, true the input field style read further down.
  const ResolvedStyle& button = *r.control_defaults.find(false);
  EXPECT_EQ(button.hover_text, (Color32{0, 0, 0, 255}));
  EXPECT_EQ(button.focus_text, button.hover_text);
  // White: scale gives 235, lift gives 255; dark text reads better on 255.
  EXPECT_EQ(button.pressed_fill, (Color32{255, 255, 255, 255}));
  EXPECT_EQ(button.pressed_text, registry::on_color(button.pressed_fill));
  EXPECT_EQ(button.selected_stroke_width, 1.0f);
  // Even a disabled label has to reach a contrast of 3 to 1 against its own faded fill.
  EXPECT_GE(registry::contrast_ratio(button.disabled_text, button.disabled_fill), 3.0f);

  // Near-white text on the white hover fill has a contrast close to 1 to 1, so it must be
  // replaced. A new registry is derived because r keeps the values of the readable pair.
  t.settings_button_hover_text = Color32{250, 250, 250, 255};
  StyleRegistry low;
  derive(t, low);
  EXPECT_EQ(low.control_defaults.find(false)->hover_text, registry::on_color(t.settings_button_hover));

  const ResolvedStyle& field = *r.control_defaults.find(true);
  const Color32 v = hover_shade(t, t.dropdown_bg_color);
  EXPECT_EQ(field.hover_fill, v);
  EXPECT_EQ(field.hover_stroke, t.settings_button_hover);
  // Either candidate is accepted, since which one is used depends on how the text reads on it.
  // From a hover channel of 100, scale gives 95 and lift gives 95 + 12.75 = 107.75 before
  // rounding.
  EXPECT_TRUE(field.pressed_fill == scale(v, 0.95f) || field.pressed_fill == lift(v, 0.95f, 12.75f));
  EXPECT_EQ(field.pressed_stroke, t.accent);
  EXPECT_EQ(field.focus_fill, t.dropdown_bg_color);
  EXPECT_EQ(field.focus_text, t.dropdown_text_color);
  EXPECT_EQ(field.disabled_fill, blend(t.dropdown_bg_color, 0.44f, t.surface_root));
}

TEST(ClassDefaultsTest, FromThemeBuildsAFreshRegistry) {
  const Theme t = Theme::load_preset("deep-ink");
  const StyleRegistry r = StyleRegistry::from_theme(t);
  EXPECT_EQ(r.preset_id, "deep-ink");
  EXPECT_EQ(r.effective_accent, t.accent);
  EXPECT_FALSE(r.accent_override);
  EXPECT_EQ(r.font_size_offset, 0.0f);
  EXPECT_FALSE(r.preview_target.state);
  // Derived defaults and preset layers do not count as the user's own overrides, so a fresh
  // registry reports none although its tables are filled.
  EXPECT_FALSE(r.has_user_overrides());
  EXPECT_EQ(r.class_defaults.size(), 108u);
  EXPECT_EQ(r.preset_page_class_state.size(), 6u);
  // Entries of this layer are keyed by page and class together, so the same class can look
  // different on another page.
  EXPECT_TRUE(r.preset_page_class.contains({Page::Settings, CC::SettingsButton}));
  EXPECT_EQ(r.theme.accent, t.accent);

  // The retired id finds the preset's layers but stays the registry's id.
  Theme retired = Theme::load_preset("red-white-blue");
  // Only the id is changed; the colours remain those of the loaded preset. Finding 3 entries where
  // deep-ink has 6 shows that the old id led to a layer set of its own.
  retired.preset_id = "tricolor";
  const StyleRegistry rr = StyleRegistry::from_theme(retired);
  EXPECT_EQ(rr.preset_id, "tricolor");
  EXPECT_EQ(rr.preset_page_class_state.size(), 3u);
}

}  // namespace
}  // namespace quillmar::style::class_defaults
