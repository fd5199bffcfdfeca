// The settings window drawn headless (in English, so its texts read back): the kit's
// fallback styles, offsets and contrast rules; the twelve pages dispatching from the
// navigation, a click showing its page in the same frame, the badges; the footer's reset
// and the close control; the general and audio pages' controls and what they ask; the
// routing editor's buttons and the add-bus dialog, modal over the settings; and every
// settings class recorded for the theme editor while it picks.
#include "gui/views/settings/settings_window_view.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <memory>
#include <set>
#include <variant>

#include "gui/i18n/i18n.h"
#include "gui/style/style_registry.h"
#include "gui/views/settings/settings_kit.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/widgets/toolkit_colour.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::settings {
namespace {

namespace sw = quillmar::settings_window;
namespace sr = quillmar::settings_window::settings_request;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Builds an opaque expected colour. At alpha 255 the straight and the premultiplied form of a
// colour are equal, so these values compare directly with what the kit holds; the translucent
// colours in the tests below go through theme::premultiply first.
constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

TEST(SettingsKitTest, FallbackStylesBeforeAnySettingsFrameAndTheFontOffset) {
  // A default-constructed kit, with no theme and no registry behind it, still answers style() for
  // a class: body text takes its colour from palette slot 5 and the size 13 that the offset checks
  // below count from.
  SettingsKit kit;
  const ResolvedStyle body = kit.style(ComponentClass::SettingsBodyText);
  EXPECT_EQ(body.text_color, kit.palette[5]);
  EXPECT_EQ(body.font_size, 13);
  EXPECT_EQ(kit.style(ComponentClass::SettingsTitle).font_size, 18);
  EXPECT_EQ(kit.style(ComponentClass::SettingsTitle).font_weight, style::FontWeight::Bold);
  EXPECT_EQ(kit.style(ComponentClass::SettingsSectionTitle).font_size, 15);
  // The argument is a stored text-size step, not an offset: steps 0, 1 and 2 give -1, 0 and +1. A
  // step outside that range, such as 7, falls back to 0, so a bad stored value leaves the text at
  // its normal size.
  EXPECT_EQ(font_size_offset(0), -1);
  EXPECT_EQ(font_size_offset(1), 0);
  EXPECT_EQ(font_size_offset(2), 1);
  EXPECT_EQ(font_size_offset(7), 0);
  // The offset is applied when style() is called and is not baked into the stored styles, so
  // changing the field on the same kit is enough: 13 - 1 = 12, then 13 + 1 = 14. With -40 the sum
  // would be -27, and the result is held at 1.
  kit.font_offset = -1;
  EXPECT_EQ(kit.style(ComponentClass::SettingsBodyText).font_size, 12);
  kit.font_offset = 1;
  EXPECT_EQ(kit.style(ComponentClass::SettingsBodyText).font_size, 14);
  kit.font_offset = -40;
  EXPECT_EQ(kit.style(ComponentClass::SettingsBodyText).font_size, 1) << "never below 1";
  // A primary button without any theme override: accent fill, white text, no outline.
  const ResolvedStyle primary = button_style(SettingsKit{}, true);
  // Compared with a fresh kit because the local one still carries the offset of -40 set above.
  EXPECT_EQ(primary.fill, SettingsKit{}.palette[3]);
  EXPECT_EQ(primary.text_color, rgb(255, 255, 255));
  EXPECT_EQ(primary.stroke_width, 0);
  // Hover switches: labels never, the interactive classes unless the theme says otherwise.
  EXPECT_FALSE(kit.hover_on(ComponentClass::SettingsBodyText));
  EXPECT_TRUE(kit.hover_on(ComponentClass::SettingsButton));
  EXPECT_FALSE(kit.hover_on(ComponentClass::ListBackground));
  // A 120-point row gives its whole width to the label, while at 600 points the label stops at 170
  // and the rest is left to the control.
  EXPECT_EQ(row_label_width(120), 120);
  EXPECT_EQ(row_label_width(600), 170);
}

TEST(SettingsKitTest, ContrastRules) {
  // The outline moves away from its background towards the middle: black gives a lighter grey
  // (87), white a darker one (194). The field background follows the same direction with smaller
  // steps, 0 to 46 and 255 to 230.
  EXPECT_EQ(control_contrast_outline(rgb(0, 0, 0)), rgb(87, 87, 87));
  EXPECT_EQ(control_contrast_outline(rgb(255, 255, 255)), rgb(194, 194, 194));
  EXPECT_EQ(field_background_for(rgb(0, 0, 0)), rgb(46, 46, 46));
  EXPECT_EQ(field_background_for(rgb(255, 255, 255)), rgb(230, 230, 230)) << "#E6E6E6 on white";
  // A difference of 23 in one channel still counts as close and one of 40 does not, so the limit
  // lies between them. Moving the limit past either number fails one of these two lines.
  EXPECT_TRUE(colours_close(rgb(100, 100, 100), rgb(123, 100, 100)));
  EXPECT_FALSE(colours_close(rgb(100, 100, 100), rgb(140, 100, 100)));

  SettingsKit kit;
  ResolvedStyle field = kit.style(ComponentClass::SettingsField);
  // Alpha 230 of 255 is about 90 % and the stroke is kept as it is; the 204 below is replaced. The
  // cut-off for a stroke that counts as visible therefore lies between these two alphas.
  field.stroke_color = theme::premultiply({10, 20, 30, 230});
  EXPECT_EQ(contrast_settings_control_style(kit, field).stroke_color, field.stroke_color) << "opaque enough";
  field.stroke_color = theme::premultiply({10, 20, 30, 204});  // 80 % opaque
  const ResolvedStyle fixed = contrast_settings_control_style(kit, field);
  // The replacement is derived from palette slot 0, not from the field's own fill. The hover
  // stroke has to change with it, or the outline would fall back to the faint colour under the
  // pointer, and the width is at least 1 so that the new colour is actually drawn.
  EXPECT_EQ(fixed.stroke_color, control_contrast_outline(kit.palette[0]));
  EXPECT_EQ(fixed.hover_stroke, fixed.stroke_color);
  EXPECT_GE(fixed.stroke_width, 1);

  ResolvedStyle form = field;
  // A transparent fill lets the surface behind show, so the surface passed as the second argument
  // decides the result. On white the field becomes 230 grey, where the text of 250 would hardly be
  // readable; the check asks for a dark replacement without fixing the exact colour.
  form.fill = theme::TRANSPARENT;
  form.text_color = rgb(250, 250, 250);
  const ResolvedStyle on_white = contrast_feedback_style(form, rgb(255, 255, 255));
  EXPECT_EQ(on_white.fill, rgb(230, 230, 230));
  EXPECT_LT(luminance(on_white.text_color), 0.5f) << "light text on a light field is replaced";
}

TEST(SettingsKitTest, PaletteFromAThemeWithoutTokensAndTheCachedStyles) {
  theme::Theme theme = theme::Theme::load_preset("morning-mist");
  // Without chrome tokens the palette falls back to the theme's general fields, and slot 3, the
  // accent, comes from the colour passed in. Once a token such as settingsTitle is set further
  // down, it wins over text_primary for slot 4.
  theme.chrome.clear();
  const SettingsPalette p = palette_from_theme(theme, rgb(1, 2, 3));
  EXPECT_EQ(p[3], rgb(1, 2, 3));
  EXPECT_EQ(p[4], theme.text_primary);
  EXPECT_EQ(p[10], theme.text_box_bg);
  EXPECT_EQ(p[11], theme.border_default);
  theme.chrome["settingsTitle"] = rgb(9, 9, 9);
  EXPECT_EQ(palette_from_theme(theme, rgb(1, 2, 3))[4], rgb(9, 9, 9));

  auto registry = std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme));
  // The context has no hit list, which goes with its last field, recording, being false. The theme
  // used here is the one changed above, with its chrome reduced to the single settingsTitle token.
  const SettingsKit kit = build_kit(theme, style::StyleCtx{registry, nullptr, style::Page::Settings, false}, 1);
  const ResolvedStyle nav = kit.style(ComponentClass::SettingsNavItem);
  EXPECT_EQ(nav.fill, theme::TRANSPARENT);
  EXPECT_EQ(nav.hover_fill, nav.fill) << "hover shows through the overlay";
  const ResolvedStyle field = kit.style(ComponentClass::SettingsField);
  EXPECT_EQ(field.focus_fill, field.fill);
  // The override goes into a copy, since the kit is const, at the slot that settings_class_index
  // gives for the class. The dropdown does not take the field's box width as it stands: a box 60
  // wide gives a dropdown of 84.
  SettingsKit narrow = kit;
  ResolvedStyle small = field;
  small.box_size.x = 60;
  narrow.styles[settings_class_index(ComponentClass::SettingsField)] = small;
  EXPECT_EQ(dropdown_width(narrow), 84);
  // This plain TEST holds no EnglishInterface, unlike the fixture below, and the labels are
  // compared in Chinese. The label is looked up per kind of option, and a stored value like "odd"
  // still gets a readable label instead of an empty one.
  EXPECT_EQ(option_label(OptionKind::Stretch, "granular"), "保音高拉伸");
  EXPECT_EQ(option_label(OptionKind::ImportBehavior, "odd"), "选中第一个成功导入素材");
  EXPECT_EQ(option_label(OptionKind::AmplitudeMode, "peak"), "归一化");
}

// Each test sets the members, calls draw() and reads the requests that come back. No test applies
// a request, so a click on "Delete" or on another tab changes nothing for the next frame; the test
// assigns the member itself when it needs the state that would follow.
class SettingsViewTest : public ::testing::Test {
 protected:

  // Collects the members into the view afresh for each frame. The theme, settings, window state
  // and shortcuts go in by address, so a view must not outlive the fixture, and a change to those
  // members is seen through the pointer.
  SettingsView view() {
    SettingsView v;
    v.theme = &theme_;
    v.style = style::StyleCtx{registry_, hits_, style::Page::Settings, recording_};
    v.settings = &settings_;
    v.window = &window_;
    v.devices = devices_;
    v.device_ports = {"Analogue 1", "Analogue 2"};
    v.unread_notification_count = unread_;
    v.folder_watch_pending_count = pending_;
    v.scroll_to_section = scroll_to_routing_;
    v.shortcuts = &shortcuts_;
    v.theme_page = theme_page_;
    v.app_version = "6.1.9";
    v.product_logo_texture = logo_;
    v.about = about_;
    v.vst_scan_running = vst_scan_running_;
    v.vst_folder_text = vst_folder_text_;
    v.vst_status = vst_status_;
    v.vst_helper_missing = vst_helper_missing_;
    v.update_button = update_button_;
    v.update_status = update_status_;
    v.similarity_page = similarity_;
    return v;
  }
  // Builds the view at the time of the call, so members assigned since the last draw take effect.
  // The harness is the same for the whole test, and with it the ImGui context: open lists, scroll
  // positions and the pointer carry over from one draw to the next, which the tests with two draws
  // in a row depend on.
  quillmar::testing::Frame<SettingsRequests> draw(const Script& script = {}) {
    const SettingsView v = view();
    return harness_.draw<SettingsRequests>([](const SettingsView& s, SettingsRequests& q) { draw_settings_window(s, q); },
                                           v, script);
  }
  template <typename T>
  std::vector<T> asked(const SettingsRequests& requests) {
    // Copies the requests of type T out in the order they were asked. Because they are copies, a
    // caller may pass the requests of a temporary frame and keep the result. An empty vector means
    // nothing of that type was asked, and checking for a size of 1 also catches a request sent
    // twice.
    std::vector<T> out;
    for (const auto& r : requests.all()) {
      if (const T* t = std::get_if<T>(&r)) out.push_back(*t);
    }
    return out;
  }

  // Must stay declared before registry_, whose initialiser reads it; members are initialised in
  // the order of declaration.
  theme::Theme theme_ = theme::Theme::load_preset("morning-mist");
  std::shared_ptr<style::SharedRegistry> registry_ =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme_));
  style::SharedHitList hits_ = std::make_shared<style::HitList>();
  bool recording_ = false;
  sidebar_tree::AppSettingsKv settings_ = sidebar_tree::AppSettingsKv::defaults();
  sw::SettingsWindowArea window_{};
  std::vector<sw::DeviceEntry> devices_{};
  std::uint64_t unread_ = 0;
  std::uint64_t pending_ = 0;
  bool scroll_to_routing_ = false;
  shortcuts::ShortcutSettings shortcuts_ = shortcuts::ShortcutSettings::defaults();
  sw::ThemePageData theme_page_{};
  std::uint64_t logo_ = 0;
  sw::AboutCredits about_ = sw::about_credits({});
  bool vst_scan_running_ = false;
  std::string vst_folder_text_{};
  std::optional<std::string> vst_status_{};
  std::optional<std::string> vst_helper_missing_{};
  sw::UpdateButtonState update_button_ = sw::UpdateButtonState::idle;
  std::optional<std::string> update_status_{};
  sw::SimilarityPageData similarity_{};
  quillmar::testing::EnglishInterface english_;
  // Declared last, so it is constructed after the English interface and the data the view points
  // to, and destroyed before them.
  FrameHarness harness_;
};

using DrawnItemPtr = const quillmar::testing::DrawnItem*;
// The page's own "Restore defaults", not the footer's (the footer is drawn after the page).
// The control on the row of a label: the first item right of the label's text.
DrawnItemPtr control_of_row(const quillmar::testing::Drawing& frame, std::string_view row_label) {
  // Finds a control by position, since a combo's item does not carry the text of its row label. An
  // item matches when it starts right of the label and its height spans the label's vertical
  // centre. The result is null when the label was not drawn or nothing stands beside it.
  const auto* text = frame.text(row_label);
  if (text == nullptr) return nullptr;
  // The items are walked in drawing order, so on a row with several controls the result is the one
  // drawn first, which need not be the nearest.
  for (const auto& item : frame.items) {
    if (item.rect.min.x > text->bounds.max.x && item.rect.min.y <= text->bounds.centre().y &&
        item.rect.max.y >= text->bounds.centre().y) {
      // Points into frame.items, so it is valid only as long as that frame is kept and not
      // assigned again. Passing a temporary frame would leave the caller with a dangling pointer.
      return &item;
    }
  }
  return nullptr;
}

// Two buttons can carry this label, and the order of drawing is what tells them apart: the first
// match is taken. If the page had not drawn its own, the footer's would be returned, so the caller
// also checks which kind of request a click produces.
DrawnItemPtr shortcut_reset_item(const quillmar::testing::Drawing& frame) {
  for (const auto& item : frame.items) {
    if (item.label == "Restore defaults") return &item;
  }
  return nullptr;
}

TEST_F(SettingsViewTest, TheTwelvePagesDispatch) {
  // Walks the program's own navigation list instead of a copy of it, so a page added there without
  // a branch below ends in ADD_FAILURE and cannot pass unnoticed.
  for (const sw::NavEntry& entry : sw::nav_entries()) {
    window_.tab = entry.tab;
    const auto frame = draw();
    const std::string all = frame.all_text();
    // Names the page in each failure message of this pass, since the checks below look alike.
    SCOPED_TRACE(i18n::translate(entry.label));
    if (entry.tab == sw::SettingsTab::General) {
      EXPECT_NE(all.find("Language"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Audio) {
      EXPECT_NE(all.find("Output device"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::About) {
      EXPECT_NE(all.find("Version  V6.1.9"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Licenses) {
      EXPECT_NE(all.find("Dear ImGui"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Theme) {
      EXPECT_NE(all.find("Interface theme"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Shortcuts) {
      EXPECT_NE(all.find("Play / Pause"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Database) {
      EXPECT_NE(all.find("Artwork"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Vst) {
      EXPECT_NE(all.find("Scan VST3 plug-ins"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::AiVoice) {
      EXPECT_NE(all.find("CPU inference performance"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::AiTranslation) {
      EXPECT_NE(all.find("Batch size"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::SimilaritySearch) {
      EXPECT_NE(all.find("Build index"), std::string::npos);
    } else if (entry.tab == sw::SettingsTab::Feedback) {
      EXPECT_NE(all.find("Community notifications"), std::string::npos);
    } else {
      ADD_FAILURE() << "a page without its own check: " << static_cast<int>(entry.tab);
    }
  }
}

TEST_F(SettingsViewTest, VstPageFolderScanButtonAndStatus) {
  window_.tab = sw::SettingsTab::Vst;
  vst_folder_text_ = "System default VST3 folders";
  const auto idle = draw();
  EXPECT_TRUE(idle.text("System default VST3 folders") != nullptr);
  // Where the plug-ins go once scanned: the rack, the details panel's last tab.
  std::string subtitle = idle.all_text();
  // The subtitle may wrap inside the searched phrase, where all_text() has a line break; turned
  // into spaces, the phrase is found wherever the wrap falls.
  std::replace(subtitle.begin(), subtitle.end(), '\n', ' ');
  EXPECT_NE(subtitle.find("in the Effects Rack, the last tab of the details panel"), std::string::npos) << subtitle;
  EXPECT_EQ(subtitle.find("at the top"), std::string::npos) << subtitle;
  const auto* scan = idle.item("Scan VST3 plug-ins");
  ASSERT_TRUE(scan != nullptr);
  EXPECT_FALSE(scan->disabled);
  // The position comes from the idle frame. That works because no member changed in between, so
  // the page is laid out the same way again.
  const auto clicked = draw(Script().click(scan->rect.centre()));
  EXPECT_EQ(asked<sr::ScanVstPlugins>(clicked.requests).size(), 1u);
  const auto* reset = idle.item("Default");
  ASSERT_TRUE(reset != nullptr);
  const auto defaulted = draw(Script().click(reset->rect.centre()));
  ASSERT_EQ(asked<sr::DefaultFolder>(defaulted.requests).size(), 1u);
  // DefaultFolder is one request type shared by several folders, so its count alone would not show
  // that the plug-in folder's button was the one clicked.
  EXPECT_EQ(asked<sr::DefaultFolder>(defaulted.requests)[0].which, sw::SettingsFolder::Vst);
  // A scan running (whoever started it): the button waits, the status line shows.
  vst_scan_running_ = true;
  vst_status_ = "Scanning VST3 plug-ins";
  const auto running = draw();
  // A character outside the harness font's glyphs reads back as "?", so the label has to be looked
  // up in this form.
  const auto* waiting = running.item("Scanning?");
  ASSERT_TRUE(waiting != nullptr) << running.all_text();
  EXPECT_TRUE(waiting->disabled);
  EXPECT_TRUE(running.text("Scanning VST3 plug-ins") != nullptr);
  EXPECT_EQ(running.all_text().find("was not found"), std::string::npos);
  // Without its helper the page says where it looked, above the folder row.
  vst_helper_missing_ = "The plug-in host quillmar-plugin-host was not found (looked in: /opt/q/bin/quillmar-plugin-host)";
  const auto missing = draw();
  const auto* warning = missing.text_containing("quillmar-plugin-host was not found");
  ASSERT_TRUE(warning != nullptr) << missing.all_text();
  EXPECT_NE(missing.all_text().find("/opt/q/bin/quillmar-plugin-host"), std::string::npos) << missing.all_text();
  // Screen y grows downwards, so the smaller value is the higher line.
  EXPECT_LT(warning->bounds.min.y, missing.text("System default VST3 folders")->bounds.min.y);
}

// Which of the index buttons a state enables, and what a click asks.
TEST_F(SettingsViewTest, SimilarityPageButtonsFollowTheBuildAndTheConfirmation) {
  window_.tab = sw::SettingsTab::SimilaritySearch;
  similarity_.encoder = "acoustic-v1";
  similarity_.dim = 64;
  similarity_.indexed = 3;
  similarity_.total = 10;
  similarity_.pending = 7;
  similarity_.clap_message = "ONNX Runtime cannot be loaded on this platform, so CLAP search is unavailable; "
                             "the built-in acoustic vectors are used.";
  struct Case {
    const char* name;
    bool running;
    bool paused;
    bool confirm;
    bool build_enabled;
    bool control_enabled;
    const char* pause_label;
  };
  // The build button and the pause and cancel pair are never enabled together. Asking to confirm
  // turns all three off, because the answer is then given through "Start building". A paused build
  // still counts as running: the pair stays enabled and only the label changes to "Resume index".
  const Case cases[] = {
      {"idle", false, false, false, true, false, "Pause index"},
      {"asked to confirm", false, false, true, false, false, "Pause index"},
      {"running", true, false, false, false, true, "Pause index"},
      {"paused", true, true, false, false, true, "Resume index"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    similarity_.build_running = c.running;
    similarity_.build_paused = c.paused;
    similarity_.confirm_pending = c.confirm;
    const auto frame = draw();
    // Stops here when a button is missing, because the lines below dereference the results of
    // these lookups.
    ASSERT_TRUE(frame.item("Build index") && frame.item(c.pause_label) && frame.item("Cancel index"));
    EXPECT_EQ(!frame.item("Build index")->disabled, c.build_enabled);
    EXPECT_EQ(!frame.item(c.pause_label)->disabled, c.control_enabled);
    EXPECT_EQ(!frame.item("Cancel index")->disabled, c.control_enabled);
    EXPECT_FALSE(frame.item("Find similar to an external file")->disabled);
    EXPECT_EQ(frame.item("Start building") != nullptr, c.confirm && !c.running);
    // Put together from the five numbers and names set before the loop, which no case changes.
    EXPECT_NE(frame.all_text().find("Encoder acoustic-v1, 64 dimensions. Indexed 3 / 10, 7 waiting."), std::string::npos);
    EXPECT_TRUE(frame.text(similarity_.clap_message) != nullptr) << "the platform's CLAP line";
  }

  // The model's starters where its runtime cannot load: each drawn disabled, its reason
  // (the page's CLAP line) on hover, and a click asks nothing.
  similarity_ = {.clap_message = similarity_.clap_message};
  for (const char* label : {"Download CLAP model (about 112 MB)", "Browser download", "Custom install",
                            "Custom model location"}) {
    SCOPED_TRACE(label);
    const auto frame = draw();
    const auto* starter = frame.item(label);
    ASSERT_NE(starter, nullptr) << frame.all_text();
    EXPECT_TRUE(starter->disabled);
    // Two frames with the pointer at the same place: the first brings it onto the button, the
    // second finds it already resting there and is the one whose texts are counted.
    draw(Script().move_to(starter->rect.centre()));
    const auto hovered = draw(Script().move_to(starter->rect.centre()));
    // The message stands on the page in any case, so one match would mean that no tooltip was
    // shown. The second match is the tooltip.
    EXPECT_EQ(std::count_if(hovered.texts.begin(), hovered.texts.end(),
                            [&](const auto& t) { return t.text == similarity_.clap_message; }),
              2)
        << "the line and the tooltip";
    const auto clicked = draw(Script().click(starter->rect.centre()));
    EXPECT_TRUE(asked<sw::SimilarityCommand>(clicked.requests).empty());
  }

  // The right-hand side is built completely, with the current message copied in, before it is
  // assigned. The message therefore survives while the other fields go back to their defaults.
  similarity_ = {.clap_message = similarity_.clap_message};
  const auto idle = draw();
  const auto asked_build = draw(Script().click(idle.item("Build index")->rect.centre()));
  ASSERT_EQ(asked<sw::SimilarityCommand>(asked_build.requests).size(), 1u);
  EXPECT_EQ(asked<sw::SimilarityCommand>(asked_build.requests)[0].kind, sw::SimilarityCommandKind::AskBuild);
  // Set by hand, as nothing here carries out the AskBuild request. Starting takes two clicks: the
  // first asks for the confirmation, and ConfirmBuild can come only once this flag has made the
  // "Start building" button appear.
  similarity_.confirm_pending = true;
  const auto confirm = draw();
  const auto started = draw(Script().click(confirm.item("Start building")->rect.centre()));
  ASSERT_EQ(asked<sw::SimilarityCommand>(started.requests).size(), 1u);
  EXPECT_EQ(asked<sw::SimilarityCommand>(started.requests)[0].kind, sw::SimilarityCommandKind::ConfirmBuild);

  // A running build with a total shows its bar; a total of 0 shows none.
  similarity_ = {.build_running = true, .build_done = 4, .build_total = 9, .build_message = "/s/a.wav"};
  EXPECT_NE(draw().all_text().find("/s/a.wav"), std::string::npos);
  // The fraction is held to the range of a progress bar: 12 of 9 would be 1.33 and gives 1, and a
  // total of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(sw::similarity_build_fraction(4, 9), 4.0f / 9.0f);
  EXPECT_EQ(sw::similarity_build_fraction(12, 9), 1.0f);
  EXPECT_EQ(sw::similarity_build_fraction(3, 0), 0.0f);
  EXPECT_EQ(sw::clap_download_label(0, 0), "0.0 / 0.0 MB");
  EXPECT_EQ(sw::clap_download_fraction(0, 0), 0.0f);
  // Megabytes are counted in millions of bytes: 1,500,000 / 1,000,000 = 1.5. With 1,048,576 bytes
  // to the megabyte the label would read 1.4.
  EXPECT_EQ(sw::clap_download_label(1'500'000, 112'000'000), "1.5 / 112.0 MB");
}

// The box of every vertex the last frame drew with `texture`, if any.
std::optional<quillmar::testing::Rect> image_box(ImGuiContext* context, std::uint64_t texture) {
  // ImGui's functions work on whichever context is current, so the harness's own has to be
  // selected before its draw data is asked for.
  ImGui::SetCurrentContext(context);
  // Null until a frame has been rendered; the loop then does not run and the result is empty.
  // Otherwise it describes the last rendered frame and stays valid until the next one begins.
  const ImDrawData* data = ImGui::GetDrawData();
  std::optional<quillmar::testing::Rect> box;
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    const ImDrawList& list = *data->CmdLists[l];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (reinterpret_cast<std::uintptr_t>(cmd.TextureId) != texture) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // ElemCount counts indices, not vertices. Each index is read from the command's own start
        // in the index buffer and is relative to the command's vertex offset, so both offsets are
        // needed: with IdxOffset 6 and VtxOffset 100, an index value of 2 stored at place 6 means
        // vertex 102.
        const ImVec2 p = list.VtxBuffer[static_cast<int>(cmd.VtxOffset + list.IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])].pos;
        // The box starts as a single point at the first vertex. Starting from a zero rectangle
        // would pull the screen's origin into every result.
        if (!box) box = quillmar::testing::Rect{p, p};
        box->min = ImMin(box->min, p);
        box->max = ImMax(box->max, p);
      }
    }
  }
  return box;
}

TEST_F(SettingsViewTest, TheAboutCardShowsTheLogoBesideTheTitle) {
  window_.tab = sw::SettingsTab::About;
  EXPECT_FALSE(image_box(harness_.context(), 0x4242)) << "no texture, no image";
  logo_ = 0x4242;
  const auto frame = draw();
  const auto logo = image_box(harness_.context(), logo_);
  ASSERT_TRUE(logo);
  EXPECT_NEAR(logo->width(), kAboutLogoSide, 0.5f);
  EXPECT_NEAR(logo->height(), kAboutLogoSide, 0.5f);
  // The card: the smallest filled frame around the logo that is wider than the logo row.
  std::optional<quillmar::testing::Rect> card;
  for (const auto& r : frame.rects) {
    // Rectangles no wider than three logo sides are left out, so a frame drawn closely around the
    // logo is not taken for the card. Of those that remain, the smallest area wins, which rules
    // out the window and page backgrounds that also contain the logo.
    if (r.rect.width() <= 3 * kAboutLogoSide || !r.rect.contains(*logo)) continue;
    if (!card || r.rect.width() * r.rect.height() < card->width() * card->height()) card = r.rect;
  }
  ASSERT_TRUE(card) << "the logo sits in the framed card";
  // The logo stands 20 points inside the card's left and top edges.
  EXPECT_NEAR(logo->min.x - card->min.x, 20, 0.5f);
  EXPECT_NEAR(logo->min.y - card->min.y, 20, 0.5f);
  const auto* title = frame.text("Quillmar");
  ASSERT_NE(title, nullptr);
  EXPECT_GT(title->bounds.min.x, logo->max.x);
  // The title has to lie within the logo's height, so it stands beside the logo and not above or
  // below it.
  EXPECT_GT(title->bounds.min.y, logo->min.y);
  EXPECT_LT(title->bounds.max.y, logo->max.y);
  const auto* version = frame.text("Version  V6.1.9");
  ASSERT_NE(version, nullptr);
  EXPECT_GT(version->bounds.min.y, logo->max.y) << "the version line comes below the logo row";
}

// The item under a text of the frame (a link's text may reach a point below its item: the
// test font's descenders).
const quillmar::testing::DrawnItem* link_item(const quillmar::testing::Drawing& frame, std::string_view text) {
  const auto* drawn = frame.text(text);
  if (drawn == nullptr) return nullptr;
  // Looks for the item that contains the centre of the text. The centre is used because the whole
  // text box may not fit inside the item. As the match is by position, it also finds a button by
  // its caption.
  for (const auto& item : frame.items) {
    if (item.rect.contains(drawn->bounds.centre())) return &item;
  }
  return nullptr;
}

// The card's texts in order: tagline, name, description, version, author, the credits, the
// maker's site, then the manual and update buttons. With the maker's addresses every link
// opens its own; a firm listed without a real site stays off.
TEST_F(SettingsViewTest, TheAboutCardShowsTheCreditsTheSiteLinkAndTheManualButton) {
  window_.tab = sw::SettingsTab::About;
  // Both lists separate their entries with "|" and a name from its value with "=". A director's
  // value is a fragment added to the directors' page, so the page address, "#" and the part after
  // "=" make the link. A firm's value is a full address; one firm here has an address on the
  // reserved .invalid domain and the other has none, and both count as without a site.
  about_ = sw::about_credits({.maker_site = "https://maker.example/",
                              .manual = "https://maker.example/manual/",
                              .sound_director_page = "https://maker.example/directors",
                              .sound_directors = "Hana Moriya=hana-moriya|Chen Lu=chen-lu",
                              .thanked_firms = "Tidewater Foley=https://tidewater.invalid/|Ember Sound Studio"});
  const auto frame = draw();
  const char* in_order[] = {"Designed for professional sound creation", "Quillmar", "Version  V6.1.9", "Author",
                            "Sound directors", "Special thanks"};
  // Below any position on the screen, so the first text passes and each later one is compared with
  // the text before it.
  float last_y = -1;
  for (const char* text : in_order) {
    const auto* drawn = frame.text(text);
    ASSERT_NE(drawn, nullptr) << text << "\n" << frame.all_text();
    EXPECT_GT(drawn->bounds.min.y, last_y) << text << " comes below the text before it";
    last_y = drawn->bounds.min.y;
  }
  EXPECT_NE(frame.all_text().find("Quillmar is built by its development team"), std::string::npos) << frame.all_text();
  EXPECT_EQ(frame.text("Sound-effects library management and audition"), nullptr) << "the old tagline is gone";
  struct Link {
    const char* label;
    // Empty for a link that must be drawn disabled; the loop then expects no request and the
    // reason as a tooltip.
    std::optional<std::string> opens;
  };
  const Link links[] = {
      {"Hana Moriya", "https://maker.example/directors#hana-moriya"},
      {"Chen Lu", "https://maker.example/directors#chen-lu"},
      {"Tidewater Foley", std::nullopt},
      {"Ember Sound Studio", std::nullopt},
      {"Visit the Quillmar website ?", "https://maker.example/"},
      {"User guide", "https://maker.example/manual/"},
  };
  for (const Link& link : links) {
    SCOPED_TRACE(link.label);
    const auto* item = link_item(frame, link.label);
    ASSERT_NE(item, nullptr) << frame.all_text();
    // An entry with an address must be enabled and one without it disabled, so this one line
    // covers both kinds.
    EXPECT_EQ(item->disabled, !link.opens);
    const auto clicked = draw(Script().click(item->rect.centre()));
    const auto opened = asked<sr::OpenLink>(clicked.requests);
    if (link.opens) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0].url, *link.opens);
    } else {
      EXPECT_TRUE(opened.empty());
      const auto hovered = draw(Script().move_to(item->rect.centre()));
      EXPECT_NE(hovered.text("This build has no web address configured for this."), nullptr) << "the reason on hover";
    }
  }
  const auto* manual = frame.item("User guide");
  const auto* update = frame.item("Check for updates");
  ASSERT_TRUE(manual != nullptr && update != nullptr);
  EXPECT_NEAR(manual->rect.min.y, update->rect.min.y, 0.5f) << "one row";
  EXPECT_LT(manual->rect.max.x, update->rect.min.x);
}

// A build given no addresses (the reserved defaults): the site link, the directors and the
// manual are drawn off with the reason, and a click opens nothing.
TEST_F(SettingsViewTest, WithoutTheMakersAddressesTheAboutLinksAndTheManualAreOff) {
  window_.tab = sw::SettingsTab::About;
  // Covers two forms of a missing address: a host on the reserved .invalid domain and an empty
  // string. The director has a fragment but no page to add it to, so that link has nothing to open
  // either.
  about_ = sw::about_credits({.maker_site = "https://www.quillmar.invalid/",
                              .manual = "https://www.quillmar.invalid/manual/",
                              .sound_director_page = "",
                              .sound_directors = "Hana Moriya=hana-moriya"});
  const auto frame = draw();
  for (const char* label : {"Hana Moriya", "Visit the Quillmar website ?", "User guide"}) {
    SCOPED_TRACE(label);
    const auto* item = link_item(frame, label);
    ASSERT_NE(item, nullptr) << frame.all_text();
    EXPECT_TRUE(item->disabled);
    EXPECT_TRUE(asked<sr::OpenLink>(draw(Script().click(item->rect.centre())).requests).empty());
  }
}

// A build that lists nobody keeps both credit rows, each saying so, and credits no one.
TEST_F(SettingsViewTest, AboutCreditRowsOfABuildThatListsNobody) {
  window_.tab = sw::SettingsTab::About;
  about_ = sw::about_credits({});
  const auto frame = draw();
  for (const char* heading : {"Sound directors", "Special thanks"}) {
    const auto* row = frame.text(heading);
    ASSERT_NE(row, nullptr) << frame.all_text();
    int dashes = 0;
    for (const auto& t : frame.texts) {
      // Two spans overlap when each one starts before the other ends, so this counts the dashes
      // that share the heading's line, even when their boxes are not aligned exactly. Dashes
      // elsewhere on the page are not counted.
      if (t.text == "-" && t.bounds.min.y < row->bounds.max.y && t.bounds.max.y > row->bounds.min.y) ++dashes;
    }
    EXPECT_EQ(dashes, 1) << heading << "\n" << frame.all_text();
  }
}

TEST_F(SettingsViewTest, TheAboutPagesUpdateButtonInEachStateWithItsNotice) {
  window_.tab = sw::SettingsTab::About;
  struct Case {
    sw::UpdateButtonState state;
    const char* label;
    bool enabled;
  };
  const Case cases[] = {
      {sw::UpdateButtonState::idle, "Check for updates", true},
      {sw::UpdateButtonState::busy, "Working", false},
      {sw::UpdateButtonState::update_available, "Update now", true},
  };
  for (const auto& c : cases) {
    update_button_ = c.state;
    const auto frame = draw();
    const auto* button = frame.item(c.label);
    ASSERT_TRUE(button != nullptr) << c.label << "\n" << frame.all_text();
    // A busy button is still drawn, under another label, but disabled, so a second click during
    // the work asks nothing.
    EXPECT_EQ(button->disabled, !c.enabled) << c.label;
    const auto clicked = draw(Script().click(button->rect.centre()));
    EXPECT_EQ(asked<sr::ClickUpdateButton>(clicked.requests).size(), c.enabled ? 1u : 0u) << c.label;
  }
  EXPECT_EQ(draw().text("You have the latest version (6.1.9)"), nullptr);
  update_status_ = "You have the latest version (6.1.9)";
  const auto noticed = draw();
  const auto* notice = noticed.text("You have the latest version (6.1.9)");
  // The loop above ended with update_available and update_button_ still has that value, so the
  // button to compare with is "Update now".
  const auto* button = noticed.item("Update now");
  ASSERT_TRUE(notice != nullptr && button != nullptr);
  EXPECT_LT(notice->bounds.max.y, button->rect.min.y + 1) << "the notice stands above the button";
}

TEST_F(SettingsViewTest, ANavigationClickShowsItsPageInTheSameFrame) {
  const auto before = draw();
  const auto* audio = before.item("Audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->rect.height(), kSettingsNavItemHeight);
  const auto frame = draw(Script().click(audio->rect.centre()));
  // The request comes back with the very frame in which the click happened, and it carries the
  // target tab. window_.tab itself is not touched by the test.
  const auto selected = asked<sr::SelectTab>(frame.requests);
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0].tab, sw::SettingsTab::Audio);
}

// Each page keeps its own scroll: one scrolled to its end leaves the next page the user opens
// where that page was, not part-way down it.
TEST_F(SettingsViewTest, APageOpensWhereItWasNotWhereTheLastPageWasScrolled) {
  // The audio page is drawn first to record where its text stands before any scrolling; the last
  // check compares with exactly this position.
  window_.tab = sw::SettingsTab::Audio;
  const auto audio = draw();
  const auto* device = audio.text("Output device");
  ASSERT_NE(device, nullptr) << audio.all_text();
  window_.tab = sw::SettingsTab::General;
  const auto general = draw();
  const auto* language = general.text("Language");
  ASSERT_NE(language, nullptr) << general.all_text();
  // The pointer is moved onto the page before the wheel turns, because ImGui sends the wheel to
  // the window under the pointer. A negative value scrolls down.
  const auto scrolled = draw(Script().move_to(language->bounds.centre()).wheel(-30));
  const auto* moved = scrolled.text("Language");
  // Scrolled far enough, the text is clipped and not found at all, which proves the scrolling as
  // well as a smaller y does. Without this check the test would pass on a page that never moved.
  ASSERT_TRUE(moved == nullptr || moved->pos.y < language->pos.y) << "the general page scrolls";
  window_.tab = sw::SettingsTab::Audio;
  const auto again = draw();
  const auto* shown = again.text("Output device");
  ASSERT_NE(shown, nullptr) << again.all_text();
  EXPECT_EQ(shown->pos.y, device->pos.y) << "the audio page opens scrolled as the general page was";
}

TEST_F(SettingsViewTest, BadgesShowTheCountsUpTo99Plus) {
  unread_ = 100;
  pending_ = 7;
  const auto frame = draw();
  ASSERT_NE(frame.text("99+"), nullptr);
  ASSERT_NE(frame.text("7"), nullptr);
  std::vector<float> widths;
  for (const auto& r : frame.rects) {
    // Badges are recognised by their fill colour, since a plain rectangle has no label to look up.
    if (r.colour == IM_COL32(0xD9, 0x3F, 0x4F, 255)) widths.push_back(r.rect.width());
  }
  // Sorting makes the width checks independent of which badge is drawn first: one is 18 points
  // wide and the other, the pill, 30.
  std::sort(widths.begin(), widths.end());
  ASSERT_EQ(widths.size(), 2u);
  EXPECT_NEAR(widths[0], 18, 1);
  EXPECT_NEAR(widths[1], 30, 1);
  unread_ = pending_ = 0;
  const auto none = draw();
  for (const auto& r : none.rects) EXPECT_NE(r.colour, IM_COL32(0xD9, 0x3F, 0x4F, 255)) << "no badge at 0";
}

TEST_F(SettingsViewTest, TheFooterAsksForTheResetAndTheCloseControlClosesTheWindow) {
  const auto before = draw();
  // The general page is open here, and this label leads to the footer's button, as the
  // ResetSettings request shows. On the shortcuts page the same label belongs to two buttons.
  const auto* reset = before.item("Restore defaults");
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(asked<sr::ResetSettings>(draw(Script().click(reset->rect.centre())).requests).size(), 1u);
  // The label is the multiplication sign, U+00D7, written as its two UTF-8 bytes.
  const auto* close = before.item("\xC3\x97");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(asked<sr::Close>(draw(Script().click(close->rect.centre())).requests).size(), 1u);
}

TEST_F(SettingsViewTest, GeneralPageSwitchesAndTheLanguageChoice) {
  const auto before = draw();
  const auto* tooltips = before.item("Show toolbar tooltips");
  ASSERT_NE(tooltips, nullptr);
  const auto toggled = asked<sr::SetSwitch>(draw(Script().click(tooltips->rect.centre())).requests);
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0].which, sw::SettingsSwitch::ToolbarTooltips);
  // The request carries the new value and not just "toggle": the switch is on by default, so a
  // click asks for off.
  EXPECT_FALSE(toggled[0].on);

  // The language list opens over the window, which is raised on every frame, and takes a pick.
  const auto* language = control_of_row(before, "Language");
  ASSERT_NE(language, nullptr) << before.all_text();
  (void)draw(Script().click(language->rect.centre()));
  // The list opened by the click is read from the following frame. It is still open because the
  // harness keeps its ImGui context between draws.
  const auto open = draw();
  const auto* english = open.item("English");
  ASSERT_NE(english, nullptr) << open.all_text();
  // ImGui names its popup windows with this prefix. The check makes sure that the entry belongs to
  // the open list and is not some item of the page with the same text.
  ASSERT_TRUE(english->window.starts_with("##Popup")) << english->window;
  const auto picked = asked<sr::SetChoice>(draw(Script().click(english->rect.centre())).requests);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0], (sr::SetChoice{sw::SettingsChoice::Language, "English"}));
}

// The detection's values read as the waveform's detection menu writes them: a level to a
// tenth of a dB, a duration to a hundredth of a second.
TEST_F(SettingsViewTest, GeneralPageDetectionValuesInTheDetectionMenusFormat) {
  // The texts are searched together with their unit because the digits alone would not tell the
  // formats apart: "-40.000 dB" contains "-40.0" but not "-40.0 dB". Three decimals are what
  // ImGui's float controls write when they are given no format.
  settings_.ident_audio_level_db = -40.0f;
  settings_.ident_silence_level_db = -80.0f;
  settings_.ident_audio_duration = 0.2f;
  const std::string all = draw().all_text();
  for (const char* value : {"-40.0 dB", "-80.0 dB"}) EXPECT_NE(all.find(value), std::string::npos) << value << "\n" << all;
  EXPECT_EQ(all.find("-40.000"), std::string::npos) << all;
  EXPECT_EQ(all.find("0.200 s"), std::string::npos) << all;
}

TEST_F(SettingsViewTest, AudioPageDeviceTestToneAndStretch) {
  window_.tab = sw::SettingsTab::Audio;
  // The device list is empty in this fixture, so no entry can supply a name for this id and the
  // page has to fall back to the id itself.
  settings_.audio_output_device_id = "gone-usb";
  settings_.playback_stretch_algorithm = "granular";
  const auto frame = draw();
  EXPECT_NE(frame.text("gone-usb"), nullptr) << "a stale device shows its id";
  EXPECT_NE(frame.text("Pitch-preserving stretch"), nullptr);
  const auto* test = frame.item("Test");
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(asked<sr::PlayTestTone>(draw(Script().click(test->rect.centre())).requests).size(), 1u);
}

TEST_F(SettingsViewTest, RoutingEditorButtonsAndTheAddBusDialog) {
  window_.tab = sw::SettingsTab::Audio;
  // Stays set for the later draws of this test, which click at positions read from the first
  // frame.
  scroll_to_routing_ = true;
  const auto frame = draw(Script().move_to({5, 5}).move_to({5, 6}));
  EXPECT_NE(frame.text("Bus name"), nullptr);
  const auto* add = frame.item("Add bus");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(asked<sr::OpenAddBusDialog>(draw(Script().click(add->rect.centre())).requests).size(), 1u);
  const auto* remove = frame.item("Delete");
  ASSERT_NE(remove, nullptr);
  // The default routing has a single bus, so the button is present but a click on it asks nothing.
  // Duplicating has no such limit, as the next click shows.
  EXPECT_TRUE(asked<sr::DeleteBus>(draw(Script().click(remove->rect.centre())).requests).empty())
      << "the one bus stays";
  const auto* duplicate = frame.item("Duplicate");
  ASSERT_NE(duplicate, nullptr);
  EXPECT_EQ(asked<sr::DuplicateBus>(draw(Script().click(duplicate->rect.centre())).requests).size(), 1u);

  // Opened through the window state, because the OpenAddBusDialog request above was only read and
  // not carried out.
  window_.add_bus_dialog_open = true;
  const auto dialog = draw();
  const auto* ok = dialog.item("OK");
  const auto* cancel = dialog.item("Cancel");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(asked<sr::ConfirmAddBus>(draw(Script().click(ok->rect.centre())).requests).size(), 1u);
  // The dialog is still open after the click on OK: nobody carried out ConfirmAddBus, and the flag
  // that shows the dialog is still true.
  EXPECT_EQ(asked<sr::CloseAddBusDialog>(draw(Script().click(cancel->rect.centre())).requests).size(), 1u);
  // The configuration choice opens its list inside the dialog and picks from it.
  const auto* configuration = dialog.item("Stereo");
  ASSERT_NE(configuration, nullptr);
  (void)draw(Script().click(configuration->rect.centre()));
  const auto opened = draw();
  const auto* surround = opened.item("5.1");
  ASSERT_NE(surround, nullptr);
  const auto picked = asked<sr::SetAddBusConfiguration>(draw(Script().click(surround->rect.centre())).requests);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].configuration, "5.1");
}

// Where a root window lies among the windows drawn, back to front; -1 when there is none.
int display_depth(const FrameHarness& harness, const char* name) {
  ImGui::SetCurrentContext(harness.context());
  // ImGui looks a window up by the hash of its name, and "###" restarts that hash, so a title in
  // front of it, translated or not, does not matter.
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  // A window is still found after it stops being drawn, so its activity has to be asked as well.
  // WasActive is taken over from Active when a frame begins; after a draw it tells of the frame
  // before the last, and a caller needs one more draw after the one it is interested in.
  return window != nullptr && window->WasActive ? ImGui::FindWindowDisplayIndex(window) : -1;
}

// The add-bus dialog is modal over the settings: a click on them lands on its backdrop, not
// on the page, and the dialog stays in front, so its own OK takes the next click; Escape
// closes it.
TEST_F(SettingsViewTest, TheAddBusDialogStaysInFrontOfTheSettingsAndClosesOnEscape) {
  window_.tab = sw::SettingsTab::Audio;
  window_.add_bus_dialog_open = true;
  (void)draw();
  const auto dialog = draw();
  const auto* ok = dialog.item("OK");
  // Text of the settings window behind the dialog, read while the dialog is open so that the click
  // lands where the navigation really is.
  const auto* general = dialog.text("General");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(general, nullptr) << dialog.all_text();
  const auto clicked = draw(Script().click(general->bounds.centre()));
  EXPECT_TRUE(asked<sr::SelectTab>(clicked.requests).empty()) << "the click reached the settings behind the dialog";
  (void)draw();
  // A larger index is further in front. A dialog that was not drawn has depth -1 and fails here
  // too.
  EXPECT_GT(display_depth(harness_, "###audio-routing-add-bus"), display_depth(harness_, kSettingsWindowId))
      << "the dialog went behind the settings";
  EXPECT_EQ(asked<sr::ConfirmAddBus>(draw(Script().click(ok->rect.centre())).requests).size(), 1u);
  EXPECT_EQ(asked<sr::CloseAddBusDialog>(draw(Script().key(ImGuiKey_Escape)).requests).size(), 1u);
}

TEST_F(SettingsViewTest, ShortcutsPageGridBoxesAndReset) {
  window_.tab = sw::SettingsTab::Shortcuts;
  const auto frame = draw();
  const auto* play = frame.text("Play / Pause");
  const auto* selected = frame.text("Play Selected Asset");
  ASSERT_NE(play, nullptr);
  ASSERT_NE(selected, nullptr);
  EXPECT_NEAR(play->pos.y, selected->pos.y, 1) << "two columns, filled row by row";
  // Being on one line is not enough for two columns, so the second text must also start more than
  // 300 points further right.
  EXPECT_GT(selected->pos.x, play->pos.x + 300);
  const auto* space = frame.item("Space");
  ASSERT_NE(space, nullptr);
  EXPECT_NEAR(space->rect.height(), 30, 0.5);
  EXPECT_GE(space->rect.width(), 112);
  EXPECT_LE(space->rect.width(), 148);
  EXPECT_NE(frame.item("Ctrl+F"), nullptr);
  const auto clicked = asked<sr::ClickShortcutBox>(draw(Script().click(space->rect.centre())).requests);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0].action, shortcuts::ShortcutAction::TogglePlay);
  // The grid's stripe under the first row.
  EXPECT_EQ(frame.fill_at(ImVec2(play->pos.x - 4, play->pos.y + 2)),
            widgets::to_imgui(shortcut_stripe_colour(build_kit(theme_, view().style, 1))));

  // The reset sits below the grid: scrolled into view it asks (the shell confirms first).
  const auto scrolled = draw(Script().move_to(space->rect.centre()).wheel(-30));
  const DrawnItemPtr reset = shortcut_reset_item(scrolled);
  ASSERT_NE(reset, nullptr);
  const auto asked_reset = asked<sr::ResetShortcuts>(draw(Script().click(reset->rect.centre())).requests);
  EXPECT_EQ(asked_reset.size(), 1u);
  // The same click must not ask for the footer's reset. Together with the check above it proves
  // that the button found by its shared label is the page's own and resets the shortcuts without
  // the other settings.
  EXPECT_TRUE(asked<sr::ResetSettings>(draw(Script().click(reset->rect.centre())).requests).empty());
}

TEST_F(SettingsViewTest, ShortcutsPageCaptureRefusalAndDuplicates) {
  window_.tab = sw::SettingsTab::Shortcuts;
  window_.shortcut_page.capture = shortcuts::ShortcutAction::TogglePlay;
  // "…" is outside the harness font's glyphs and reads back as "?".
  EXPECT_NE(draw().item("Press keys?"), nullptr);
  // Clears the capture first, so that the frame shows the refusal alone.
  window_.shortcut_page = {};
  window_.shortcut_page.conflict =
      shortcuts::ShortcutConflict{*shortcuts_.binding_for(shortcuts::ShortcutAction::OpenMetadataEditor),
                                  shortcuts::ShortcutAction::TogglePlay, shortcuts::ShortcutAction::OpenMetadataEditor};
  auto frame = draw();
  EXPECT_NE(frame.all_text().find("Shortcut conflict"), std::string::npos);
  EXPECT_NE(frame.all_text().find("cannot be assigned to"), std::string::npos);
  // Rectangles are recorded in the colour they are drawn with, so the translucent red has to be
  // premultiplied before it can be compared.
  const ImU32 red_fill = widgets::to_imgui(theme::premultiply({0xC2, 0x3B, 0x3B, 40}));
  const auto red_boxes = [&](const auto& f) {
    int n = 0;
    for (const auto& r : f.rects) n += r.colour == red_fill ? 1 : 0;
    return n;
  };
  EXPECT_EQ(red_boxes(frame), 2) << "both sides of the refusal";
  window_.shortcut_page = {};
  // Gives SetInPoint the same binding as TogglePlay in the stored shortcuts. The page state is
  // empty this time, so the warning and the two red boxes come from the page's own comparison of
  // the bindings and not from a refused capture.
  shortcuts_.set(shortcuts::ShortcutAction::SetInPoint, *shortcuts_.binding_for(shortcuts::ShortcutAction::TogglePlay));
  frame = draw();
  EXPECT_NE(frame.all_text().find("is assigned to both"), std::string::npos);
  EXPECT_EQ(red_boxes(frame), 2);
}

TEST_F(SettingsViewTest, ThemePageRowsFollowTheSwitchesAndTheLayout) {
  window_.tab = sw::SettingsTab::Theme;
  theme_page_.font_options = {"MiSans（内置）", "系统默认", "DejaVu Sans"};
  auto frame = draw();
  // A row that does not apply is left out altogether, not drawn disabled. The two settings below
  // bring back the rows checked here.
  EXPECT_EQ(frame.text("Light theme"), nullptr) << "automatic switching is off";
  EXPECT_EQ(frame.text("Grid waveform colour"), nullptr) << "the list layout";
  EXPECT_NE(frame.text("Text size"), nullptr);
  const auto* auto_switch = frame.item("Switch themes automatically (light by day / dark at night)");
  ASSERT_NE(auto_switch, nullptr);
  const auto toggled = asked<sr::SetSwitch>(draw(Script().click(auto_switch->rect.centre())).requests);
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0].which, sw::SettingsSwitch::AutoTheme);
  EXPECT_TRUE(toggled[0].on);

  settings_.auto_theme_enabled = true;
  settings_.list_layout = "grid";
  frame = draw();
  EXPECT_NE(frame.text("Light theme"), nullptr);
  EXPECT_NE(frame.text("Morning Mist"), nullptr) << "the stored id shows its name";
  EXPECT_NE(frame.text("Grid waveform colour"), nullptr);
  EXPECT_NE(frame.item("Play on hover"), nullptr);

  const auto* large = frame.item("Large");
  ASSERT_NE(large, nullptr);
  EXPECT_EQ(large->rect.height(), 26);
  const auto sized = asked<sr::SetFontSize>(draw(Script().click(large->rect.centre())).requests);
  ASSERT_EQ(sized.size(), 1u);
  // Step 2 is the one that font_size_offset() turns into +1, the largest of the three text sizes.
  EXPECT_EQ(sized[0].step, 2u);
}

// The theme list opened under "Interface theme" shows whole rows: no row is cut by the
// list's edge, and the last one ends above the "Interface font" combo further down.
TEST_F(SettingsViewTest, TheOpenThemeListEndsWithAWholeRowAboveTheFontCombo) {
  window_.tab = sw::SettingsTab::Theme;
  const auto closed = draw();
  // Both controls are measured while the list is closed; the frame is kept in its own variable
  // because these pointers lead into it.
  const auto* theme = control_of_row(closed, "Interface theme");
  const auto* font = control_of_row(closed, "Interface font");
  ASSERT_TRUE(theme != nullptr && font != nullptr) << closed.all_text();
  (void)draw(Script().click(theme->rect.centre()));
  const auto open = draw();
  float last_row_bottom = 0;
  int rows = 0;
  for (const auto& item : open.items) {
    // Leaves out the page's own items and the rows scrolled fully out of the list, whose visible
    // part is empty. What remains are the rows of which at least a part can be seen.
    if (!item.window.starts_with("##Popup") || item.visible.height() <= 0) continue;
    ++rows;
    // The visible box is the item's box after clipping, so a row cut by the edge is shorter there
    // than its full height.
    EXPECT_NEAR(item.visible.height(), item.rect.height(), 0.5f) << item.label << " is cut by the list's edge";
    last_row_bottom = std::max(last_row_bottom, item.visible.max.y);
  }
  // Without a lower limit the test would pass when the list never opened, as the loop would then
  // have checked nothing.
  ASSERT_GE(rows, 8) << "the list is open: " << open.all_text();
  EXPECT_LE(last_row_bottom, font->rect.min.y) << "the last row lies over the font combo";
}

TEST_F(SettingsViewTest, ThemePageActionsAndTheDeleteOnlyForACustomTheme) {
  window_.tab = sw::SettingsTab::Theme;
  auto frame = draw();
  const auto* save_as = frame.item("Save as theme");
  ASSERT_NE(save_as, nullptr);
  const auto actions = asked<sr::RunThemeAction>(draw(Script().click(save_as->rect.centre())).requests);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].action, sw::ThemeAction::SaveAs);
  const auto* del = frame.item("Delete theme");
  ASSERT_NE(del, nullptr);
  EXPECT_TRUE(asked<sr::RunThemeAction>(draw(Script().click(del->rect.centre())).requests).empty())
      << "a built-in theme cannot be deleted";
  theme_page_.custom_theme_names = {"My Theme"};
  // Differs from the listed name in case and in the spaces around it, and still has to be
  // recognised as that custom theme; otherwise the delete button would ask nothing.
  settings_.theme_preset = "  my theme ";
  frame = draw();
  // Looked up again because assigning the new frame replaced the items that the old pointer led
  // to.
  del = frame.item("Delete theme");
  ASSERT_NE(del, nullptr);
  const auto deleting = asked<sr::RunThemeAction>(draw(Script().click(del->rect.centre())).requests);
  ASSERT_EQ(deleting.size(), 1u);
  EXPECT_EQ(deleting[0].action, sw::ThemeAction::Delete);

  window_.theme_delete_open = true;
  window_.theme_delete_name = "My Theme";
  frame = draw();
  EXPECT_NE(frame.all_text().find("Delete the custom theme"), std::string::npos);
  EXPECT_EQ(asked<sr::CloseThemeDialog>(draw(Script().key(ImGuiKey_Escape)).requests).size(), 1u);
  // The dialogs are flags of the window state, and Escape only asks for the closing. The test has
  // to clear this flag itself before it opens the other dialog.
  window_.theme_delete_open = false;
  window_.theme_save_as_open = true;
  window_.theme_save_as_name = "Lime copy";
  frame = draw();
  // Typed without a click into the field first. If the name were focused but not selected, the
  // result would be "Lime copyx".
  const auto typed = asked<sr::EditThemeSaveAsName>(draw(Script().type("x")).requests);
  ASSERT_EQ(typed.size(), 1u) << "the name field has the keyboard from the start";
  EXPECT_EQ(typed[0].text, "x") << "the proposed name starts selected, so typing replaces it";
  const auto* save = frame.item("Save");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(asked<sr::ConfirmThemeDialog>(draw(Script().click(save->rect.centre())).requests).size(), 1u);
  EXPECT_EQ(asked<sr::CloseThemeDialog>(draw(Script().key(ImGuiKey_Escape)).requests).size(), 1u)
      << "Escape closes the save-as dialog as it closes every dialog";
}

TEST_F(SettingsViewTest, LicencesPageRowsAndTheirSourceLinks) {
  window_.tab = sw::SettingsTab::Licenses;
  const auto frame = draw();
  ASSERT_NE(frame.text("Dear ImGui"), nullptr) << frame.all_text();
  EXPECT_NE(frame.text("Interface toolkit \xC2\xB7 MIT License"), nullptr);
  // The first row's link opens its source.
  const auto* link = frame.item("View source ?");
  ASSERT_NE(link, nullptr) << frame.all_text();
  const auto opened = asked<sr::OpenLink>(draw(Script().click(link->rect.centre())).requests);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].url, "https://github.com/ocornut/imgui");
  // The page scrolls down to its last group, whose rows read in English too.
  const auto end = draw(Script().move_to(link->rect.centre()).wheel(-200));
  // The wheel turns much further than the page is long, so the page stops at its end and the last
  // group is in view whatever the exact length of the table.
  EXPECT_NE(end.text("GNU C Library"), nullptr) << end.all_text();
  EXPECT_NE(end.text("System runtime \xC2\xB7 GNU LGPL 2.1+"), nullptr) << end.all_text();
}

TEST(LicenceTableTest, ColumnsAndEveryRowHasAWebSource) {
  EXPECT_EQ(sw::licence_columns(300).name, 190) << "below 326 points the name column stays 190";
  // At 300 points the name column takes 190, and 300 - 190 - 96 - 40 leaves -26 for the detail.
  // The width is held at 1, so it does not become zero or negative.
  EXPECT_EQ(sw::licence_columns(300).detail, 1);
  EXPECT_EQ(sw::licence_columns(2000).name, 350);
  // Between its limits the name column takes 38 % of the width: 0.38 x 800 = 304. At 2000 points
  // that would be 760, which is cut to 350, and at 300 it would be 114, which is raised to 190.
  EXPECT_NEAR(sw::licence_columns(800).name, 304, 0.01);
  EXPECT_NEAR(sw::licence_columns(800).detail, 800 - 304 - 96 - 40, 0.01);
  std::set<std::string_view> names;
  for (const auto& group : sw::licence_groups()) {
    for (const auto& row : group.rows) {
      // Checked for each row of the table, because the page offers the source as a link and the
      // licence as text. An empty licence or a source without https would show only on the page.
      EXPECT_TRUE(row.source.starts_with("https://")) << row.component;
      EXPECT_FALSE(row.licence.empty()) << row.component;
      names.insert(row.component);
    }
  }
  // What the three programs link, open and compile in (tests/licences checks the table
  // against the built programs; here, that the page reads it whole from the program).
  for (std::string_view used : {"SQLite", "FFmpeg", "SDL2", "Dear ImGui", "libsoxr", "Rubber Band Library", "FFTW",
                                "ICU", "OpenSSL", "nlohmann/json", "pugixml", "librsvg", "FreeType", "Fontconfig",
                                "Noto Sans CJK", "Steinberg VST3 SDK 3.7.2", "libarchive", "c-ares", "RE2", "cairo",
                                "Xlib (libX11)", "libXtst", "libcurl", "gRPC", "Protocol Buffers", "VoxCPM2",
                                "CTranslate2", "GNU C Library"}) {
    // Tests that the listed components are present, not that the table holds nothing else, so new
    // rows do not break it, while a removed or renamed one does.
    EXPECT_TRUE(names.contains(used)) << used;
  }
}

TEST_F(SettingsViewTest, EverySettingsClassIsRecordedWhileTheThemeEditorPicks) {
  (void)draw();
  EXPECT_TRUE(hits_->entries().empty()) << "nothing is recorded unless the editor picks";
  // The view takes this flag and the shared hit list anew on each draw, so recording starts with
  // the next frame.
  recording_ = true;
  (void)draw();
  std::set<ComponentClass> recorded;
  // A class may be recorded many times in one frame; the set reduces that to whether it occurred.
  for (const auto& entry : hits_->entries()) recorded.insert(entry.component);
  // Relies on the settings classes standing next to each other in the enum, starting with
  // SettingsHeaderBg. A class placed outside that run would not be checked, and a count that is
  // too large would reach into other classes. The single frame drawn above, on the default page,
  // has to record the whole run, including classes that other pages use.
  for (std::size_t i = 0; i < kSettingsClassCount; ++i) {
    const auto component =
        static_cast<ComponentClass>(static_cast<std::size_t>(ComponentClass::SettingsHeaderBg) + i);
    EXPECT_TRUE(recorded.contains(component)) << static_cast<int>(component);
  }
}

}  // namespace
}  // namespace quillmar::views::settings
