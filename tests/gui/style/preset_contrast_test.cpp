// Contrast of every built-in preset's text and mark colours over the surfaces they are drawn
// on: the list, the tab strip, the settings window and the player, measured on the
// registry's resolved styles (WCAG 2: 4.5:1 for body text, 3:1 for large text, icons and
// marks; a translucent colour is laid over its surface first). The pairs the drawing code
// puts together itself must read; the pairs a theme's styles give are measured and listed.
// With QUILLMAR_CONTRAST_TABLE naming a file, the whole table is written there.
#include "gui/style/legibility.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/models/supertag_config.h"
#include "gui/style/style_registry.h"
#include "gui/style/style_resolve.h"
#include "gui/style/theme.h"

namespace quillmar::style {
namespace {

using CC = ComponentClass;
using theme::Color32;
namespace lg = legible;

// Takes 0xRRGGBB. Each cast keeps the low eight bits of its shift, so 0xc0432e gives 0xc0, 0x43
// and 0x2e. Alpha is 255, so the result is the same whether it is read as straight or
// premultiplied.
constexpr Color32 hex(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb), 255};
}

// Pair foregrounds are premultiplied, so the colour is divided by its alpha before printing;
// otherwise a translucent white would be listed as a grey. Alpha is appended in decimal after a
// slash when it is below 255.
std::string hex_text(Color32 c) {
  const Color32 u = theme::unmultiply(c);
  return u.a == 255 ? fmt::format("#{:02x}{:02x}{:02x}", u.r, u.g, u.b)
                    : fmt::format("#{:02x}{:02x}{:02x}/{}", u.r, u.g, u.b, u.a);
}

// Who decides the pair: the theme's styles as resolved (kept as they are), or the drawing
// code, which chooses the readable colour.
enum class Source { Styles, Composed };

// One measurement: a foreground, the surface it is drawn on and the ratio it has to reach. The
// surface must already be flattened to an opaque colour, because ratio() lays only the foreground
// over it.
struct Pair {
  std::string area, what;
  Color32 fg, bg;  // fg premultiplied, bg opaque
  float required = lg::kBodyText;
  Source source = Source::Styles;
  std::optional<Color32> before{};  // a composed pair: the style's own colour it replaces
  float ratio() const { return lg::contrast_over(fg, bg); }
  // The small allowance keeps float rounding from failing a pair that sits exactly on its limit,
  // such as 4.49995 against 4.5.
  bool passes() const { return ratio() + 1e-4f >= required; }
};

// Everything one preset draws that is measured here, area by area.
class PresetPairs {
 public:
  // surface_root is laid over black so that root_ is opaque whatever its alpha, and the list fill
  // then goes over that. The initialiser of list_ calls main(), which reads registry_, and also
  // uses root_, so both must be set before it.
  PresetPairs(const theme::Theme& t, const StyleRegistry& r)
      : registry_(r), root_(lg::over(t.surface_root, hex(0))), list_(lg::over(main(CC::ListBackground).fill, root_)) {}

  // Callable on an expiring object only, since it moves the collected pairs out. The order of the
  // four calls is the order of the rows in the table.
  std::vector<Pair> take() && {
    list_rows();
    tab_strip();
    settings_window();
    player_panel();
    return std::move(out_);
  }

 private:
  // Everything is resolved in the Default state. Hover and selection colours come from separate
  // fields of that same result (hover_fill, selected_fill, selected_text), not from a second
  // lookup.
  ResolvedStyle at(Page page, CC c, InteractionState s = InteractionState::Default) const {
    return registry_.resolve_for_state(page, c, s);
  }
  ResolvedStyle main(CC c) const { return at(Page::Main, c); }
  ResolvedStyle settings(CC c) const { return at(Page::Settings, c); }
  // A pair added here may fall short without failing the test; it is only counted and listed.
  void styles(std::string area, std::string what, Color32 fg, Color32 bg, float required) {
    out_.push_back({std::move(area), std::move(what), fg, bg, required, Source::Styles});
  }
  // A pair added here must reach its required ratio in every preset. The last argument is the
  // colour that was replaced, or nullopt when the style's own colour was kept.
  void composed(std::string area, std::string what, Color32 fg, Color32 bg, float required,
                std::optional<Color32> before) {
    out_.push_back({std::move(area), std::move(what), fg, bg, required, Source::Composed, before});
  }

  void list_rows() {
    // The rows over the list panel's fill.
    const ResolvedStyle row = main(CC::ListRowText);
    // The waveform style carries two colours: text_color for the part not yet played and
    // stroke_color for the played part.
    const ResolvedStyle wave = main(CC::ListWaveform);
    const ResolvedStyle tag = main(CC::ListTagBox);
    // Row fills can be translucent, so each is flattened over the list first. The text is then
    // measured against what is really behind it.
    const Color32 plain = lg::over(row.fill, list_);
    const Color32 hovered = lg::over(row.hover_fill, list_);
    // Text, waveform and played colours are chosen together against one fill. The selected-row
    // pairs below use sel.fill rather than flattening selected_fill a second time, so they are
    // measured on the surface the choice was made for.
    const lg::SelectedRowLook sel =
        lg::selected_row_look(row.selected_fill, row.selected_text, wave.text_color, wave.stroke_color, list_);
    styles("list", "row text", row.text_color, plain, lg::kBodyText);
    styles("list", "played row text", row.played_text, plain, lg::kBodyText);
    styles("list", "hovered row text", row.text_color, hovered, lg::kBodyText);
    composed("list", "selected row text", sel.text, sel.fill, lg::kBodyText, row.selected_text);
    styles("list", "waveform on a row", wave.text_color, plain, lg::kLargeText);
    styles("list", "played waveform on a row", wave.stroke_color, plain, lg::kLargeText);
    composed("list", "waveform on the selected row", sel.waveform, sel.fill, lg::kLargeText, wave.text_color);
    composed("list", "played waveform on the selected row", sel.played, sel.fill, lg::kLargeText, wave.stroke_color);
    // A box is seen either by its fill or by its edge. When box_edge returns nothing, the fill
    // itself is measured and no earlier colour is recorded; when it returns an edge, the edge is
    // measured and the fill becomes the "was" colour.
    const auto box = [&](std::string what, Color32 fill, Color32 surface) {
      const auto edge = lg::box_edge(fill, surface);
      composed("list", std::move(what) + (edge ? " (its edge)" : ""), edge.value_or(fill), surface, lg::kLargeText,
               edge ? std::optional<Color32>(fill) : std::nullopt);
    };
    box("empty Tag box on a row", tag.tag_color, plain);
    box("empty Tag box on a hovered row", tag.tag_color, hovered);
    box("empty Tag box on the selected row", tag.tag_color, sel.fill);
    box("favourite Tag box on a row", tag.selected_tag_color, plain);
    box("favourite Tag box on the selected row", tag.selected_tag_color, sel.fill);
    constexpr Color32 kCoverPlaceholder = hex(0x2a3338);
    const Color32 placeholder = lg::placeholder_on(plain, kCoverPlaceholder);
    // An unchanged placeholder counts as a style pair, so a low ratio is listed and does not fail.
    // That matters on dark rows, where the given colour is kept: #2a3338 on #18232d is only about
    // 1.2:1. A replaced placeholder has to reach 3:1.
    if (placeholder == kCoverPlaceholder) {
      styles("list", "cover placeholder on a row", placeholder, plain, lg::kLargeText);
    } else {
      composed("list", "cover placeholder on a row", placeholder, plain, lg::kLargeText, kCoverPlaceholder);
    }
    styles("list", "header text", main(CC::ListHeaderText).text_color, lg::over(main(CC::ListHeaderBg).fill, list_),
           lg::kBodyText);
    // This colour and the two after it are literals, not registry values, so between presets only
    // the row beneath them changes.
    styles("list", "unreadable file's row text", hex(0xc0432e), plain, lg::kBodyText);
    styles("list", "empty rating stars", hex(0xc5cfd5), plain, lg::kLargeText);
    styles("list", "waveform placeholder line", hex(0xd5dde1), plain, lg::kLargeText);
  }

  void tab_strip() {
    // Over the list panel.
    const Color32 bar = lg::over(main(CC::ListTabBar).fill, list_);
    const ResolvedStyle tab_text = main(CC::ListTabText);
    // Two layers deep: the tab's fill goes over the bar, which was itself flattened over the list.
    const Color32 tab_fill = lg::over(main(CC::ListTab).fill, bar);
    // text_on gets the flattened tab fill, the same colour the pair is measured on. Passing the
    // raw fill would choose a label for a surface that is not the one shown.
    composed("tabs", "tab label", lg::text_on(tab_text.text_color, tab_fill), tab_fill, lg::kBodyText, tab_text.text_color);
    // The button has no fill of its own here, so its colour is measured directly on the bar, and
    // as an icon it needs 3:1.
    styles("tabs", "\"+\" button", tab_text.text_color, bar, lg::kLargeText);
  }

  void settings_window() {
    // Header, navigation, content.
    const Color32 header = lg::over(settings(CC::SettingsHeaderBg).fill, root_);
    // The settings surfaces lie on the window root, not on the list panel, so root_ is the base
    // for all three.
    const Color32 nav = lg::over(settings(CC::SettingsNavBg).fill, root_);
    const Color32 content = lg::over(settings(CC::SettingsContentBg).fill, root_);
    const ResolvedStyle item = settings(CC::SettingsNavItem);
    const ResolvedStyle button = settings(CC::SettingsButton);
    const ResolvedStyle field = settings(CC::SettingsField);
    styles("settings", "title on the header", settings(CC::SettingsTitle).text_color, header, lg::kLargeText);
    styles("settings", "navigation item", item.text_color, nav, lg::kBodyText);
    // The selected item has its own fill, which goes over the navigation surface before its text
    // is measured.
    styles("settings", "selected navigation item", item.selected_text, lg::over(item.selected_fill, nav), lg::kBodyText);
    styles("settings", "section title", settings(CC::SettingsSectionTitle).text_color, content, lg::kLargeText);
    styles("settings", "body text", settings(CC::SettingsBodyText).text_color, content, lg::kBodyText);
    styles("settings", "muted text", settings(CC::SettingsMutedText).text_color, content, lg::kBodyText);
    styles("settings", "button label", button.text_color, lg::over(button.fill, content), lg::kBodyText);
    styles("settings", "field text", field.text_color, lg::over(field.fill, content), lg::kBodyText);
    styles("settings", "toggle label", settings(CC::SettingsToggle).text_color, content, lg::kBodyText);
  }

  void player_panel() {
  // The player: the waveform box and ruler over the panel, the transport bar below.
    const Color32 player = lg::over(main(CC::PlayerBackground).fill, root_);
    // The transport bar sits on the panel, so it is flattened over player rather than over root_.
    // Controls on the bar are then flattened over transport.
    const Color32 transport = lg::over(main(CC::PlayerTransportBg).fill, player);
    const ResolvedStyle player_button = main(CC::PlayerButton);
    const ResolvedStyle daw = main(CC::PlayerDawBtn);
    const ResolvedStyle db = main(CC::PlayerDbBtn);
    const ResolvedStyle channel = main(CC::PlayerChannelBtn);
    const ResolvedStyle ruler = main(CC::PlayerRuler);
    const ResolvedStyle wave_box = main(CC::PlayerWaveformBox);
    styles("player", "transport text", main(CC::PlayerTransportText).text_color, transport, lg::kBodyText);
    styles("player", "volume label", main(CC::PlayerVolumeText).text_color, transport, lg::kBodyText);
    styles("player", "speed label", main(CC::PlayerSpeedText).text_color, transport, lg::kBodyText);
    styles("player", "transport icon", main(CC::PlayerTransportIcon).text_color, transport, lg::kLargeText);
    styles("player", "file path", main(CC::PlayerPathText).text_color, transport, lg::kBodyText);
    styles("player", "transport button icon", player_button.text_color, lg::over(player_button.fill, transport),
           lg::kLargeText);
    styles("player", "DAW button label", daw.text_color, lg::over(daw.fill, transport), lg::kBodyText);
    styles("player", "library button label", db.text_color, lg::over(db.fill, transport), lg::kBodyText);
    // The channel buttons, the ruler and the waveform box lie on the panel itself, so their fills
    // go over player and not over transport.
    styles("player", "channel button label", channel.text_color, lg::over(channel.fill, player), lg::kBodyText);
    styles("player", "ruler text", ruler.text_color, lg::over(ruler.fill, player), lg::kBodyText);
    // As in the list, one style gives two marks: text_color draws the waveform and stroke_color
    // the playhead.
    styles("player", "waveform", wave_box.text_color, lg::over(wave_box.fill, player), lg::kLargeText);
    styles("player", "playhead", wave_box.stroke_color, lg::over(wave_box.fill, player), lg::kLargeText);
  }

  // Members are initialised in the order they are declared here, whatever the constructor's list
  // says. Keep registry_, then root_, then list_, because each initialiser may read the ones
  // before it. The registry is held by reference and must outlive this object.
  const StyleRegistry& registry_;
  Color32 root_;
  Color32 list_;
  std::vector<Pair> out_;
};

std::vector<Pair> preset_pairs(const theme::Theme& t, const StyleRegistry& r) { return PresetPairs(t, r).take(); }

// The active tab wears its tab colour, whatever the preset: every colour of the palette.
std::vector<Pair> active_tab_pairs() {
  std::vector<Pair> out;
  for (std::string_view text : supertag_config::DEFAULT_COLOR_PALETTE) {
    // The result is dereferenced unchecked, so every palette entry has to be a colour that
    // parse_color accepts.
    const Color32 fill = *theme::parse_color(text);
    std::string what = fmt::format("active tab label on {}", text);
    if (text == "#D6A800") what += " (\"All Sounds\" in its yellow)";
    // White is recorded as the earlier colour, so the table shows "was #ffffff" with its ratio on
    // the tabs where the label had to be something else.
    out.push_back({"tabs", what, lg::active_tab_label(fill), fill, lg::kBodyText, Source::Composed, hex(0xffffff)});
  }
  return out;
}

std::string table_rows(std::string_view preset, const std::vector<Pair>& pairs) {
  std::string text;
  for (const Pair& p : pairs) {
    const bool composed = p.source == Source::Composed;
    // The earlier colour is shown only when it differs from the one used. A composed pair that
    // kept the style's colour therefore has no "was" note.
    const std::string before =
        composed && p.before && *p.before != p.fg
            ? fmt::format(" (was {} {:.2f})", hex_text(*p.before), lg::contrast_over(*p.before, p.bg))
            : "";
    text += fmt::format("| {} | {} | {} | {} on {} | {:.2f}{} | {:.1f} | {} | {} |\n", preset, p.area, p.what, hex_text(p.fg),
                        hex_text(p.bg), p.ratio(), before, p.required, p.passes() ? "pass" : "FAIL",
                        composed ? "composed" : "fixed by the Parts");
  }
  return text;
}

TEST(PresetContrast, ThePairsTheDrawingCodeComposesReadInEveryPreset) {
  std::string table =
      "| preset | area | pair | colours | ratio | required | result | decided by |\n"
      "|---|---|---|---|---|---|---|---|\n";
  // Counts the style pairs below their limit. The number is printed at the end and never makes the
  // test fail.
  int fixed_failing = 0;
  for (const theme::BuiltinPreset& preset : theme::builtin_presets()) {
    const theme::Theme t = theme::Theme::load_preset(preset.id);
    const StyleRegistry registry = StyleRegistry::from_theme(t);
    const std::vector<Pair> pairs = preset_pairs(t, registry);
    for (const Pair& p : pairs) {
      if (p.source == Source::Composed) {
        // EXPECT rather than ASSERT, so one unreadable pair does not stop the run: the remaining
        // presets are still measured and the table below is still complete.
        EXPECT_TRUE(p.passes()) << preset.id << ": " << p.area << ", " << p.what << ": " << hex_text(p.fg) << " on "
                                << hex_text(p.bg) << " is " << p.ratio() << ":1, below " << p.required;
      } else if (!p.passes()) {
        ++fixed_failing;
      }
    }
    table += table_rows(preset.id, pairs);
  }
  const std::vector<Pair> tabs = active_tab_pairs();
  for (const Pair& p : tabs) EXPECT_TRUE(p.passes()) << p.what << " is " << p.ratio() << ":1";
  table += table_rows("any", tabs);
  // An unset variable and an empty one are treated alike: no file is written.
  if (const char* path = std::getenv("QUILLMAR_CONTRAST_TABLE"); path != nullptr && *path != '\0') {
    std::ofstream(path) << table;
  }
  std::printf("%d pairs the themes' styles give are below AA (listed with QUILLMAR_CONTRAST_TABLE)\n", fixed_failing);
}

TEST(PresetContrast, TheSettingsSurfacesOfEveryPresetAreTellApart) {
  // Header, navigation and content stand apart (deep-ink once had all three one colour).
  for (const theme::BuiltinPreset& preset : theme::builtin_presets()) {
    const theme::Theme t = theme::Theme::load_preset(preset.id);
    const StyleRegistry r = StyleRegistry::from_theme(t);
    const auto fill = [&](CC c) { return r.resolve_for_state(Page::Settings, c, InteractionState::Default).fill; };
    const Color32 header = fill(CC::SettingsHeaderBg), nav = fill(CC::SettingsNavBg), content = fill(CC::SettingsContentBg);
    // Equal colours give 1.0, so 1.05 asks for a slight but real step in luminance. Against white
    // content (luminance 1) the header may be at most 0.95, since 1.05 / (0.95 + 0.05) = 1.05.
    EXPECT_GE(registry::contrast_ratio(header, content), 1.05f) << preset.id << " header " << hex_text(header);
    EXPECT_GE(registry::contrast_ratio(nav, content), 1.05f) << preset.id << " navigation " << hex_text(nav);
  }
}

}  // namespace
}  // namespace quillmar::style
