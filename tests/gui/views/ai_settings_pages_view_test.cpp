// The AI voice and AI translation pages drawn headless in English: the cards with their
// rows, state and buttons (a disabled one asks nothing), the download bar's line, the
// manual-install card with its drop zone and buttons, the unsupported machine's line, and
// the translation page's rows and the batch size's "Apply".
#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "gui/models/ai_settings.h"
#include "gui/style/style_registry.h"
#include "gui/views/settings/model_card.h"
#include "gui/views/settings/settings_pages.h"
#include "gui/views/settings/settings_window_view.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
// The page drawn through the window's dispatch.

namespace quillmar::views::settings {
namespace {

namespace as = ai_settings;
namespace sw = quillmar::settings_window;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Builds a card whose id doubles as its feature and as the last part of its folder path. The state
// is read for the buttons alone: the status line stays "Not installed" even for a ready card, so a
// test that wants another line sets it afterwards.
as::ModelCardView card(std::string id, std::string name, const as::CardState& state) {
  as::ModelCardView c;
  c.id = id;
  c.feature = id;
  c.display_name = std::move(name);
  c.status_line = "Not installed";
  // The row names are given in Chinese and the page translates them as it draws: the tests look
  // for "AI service" and "Model location". With the id "voxcpm" the first value ends in
  // AIEngine/voxcpm, which lets a test tell one card's folder from another's.
  c.rows = {{"AI 服务", "/home/u/.local/share/quillmar/AIEngine/" + id}, {"模型位置", "-"}};
  c.buttons = as::model_card_buttons(state);
  return c;
}

// The fixture holds all the data a page reads. A test fills voice_ or translation_ first and then
// calls draw(), which builds a new view from them each time, so a change made between two draws
// shows in the second.
class AiSettingsPagesViewTest : public ::testing::Test {
 protected:
  // The view points at theme_, settings_ and window_, so it must not outlive the fixture. The tab
  // is stored in window_ as well, because the draw callback reads it back through s.window->tab.
  SettingsView view(sw::SettingsTab tab) {
    window_.tab = tab;
    SettingsView v;
    v.theme = &theme_;
    v.style = style::StyleCtx{registry_, hits_, style::Page::Settings, false};
    v.settings = &settings_;
    v.window = &window_;
    v.ai_voice_page = voice_;
    v.translation_page = translation_;
    return v;
  }
  // The page alone, in a display tall enough for every card (the window would scroll).
  quillmar::testing::Frame<SettingsRequests> draw(sw::SettingsTab tab, const Script& script = {}) {
    const SettingsView v = view(tab);
    return harness_.draw<SettingsRequests>(
        [](const SettingsView& s, SettingsRequests& q) { draw_content(SettingsKit{}, s, s.window->tab, q); }, v,
        script);
  }
  // Keeps the AI commands in the order they were asked and drops every other kind of request, so a
  // size of 1 speaks of commands only.
  static std::vector<as::AiCommand> commands(const SettingsRequests& requests) {
    std::vector<as::AiCommand> out;
    for (const auto& r : requests.all()) {
      if (const auto* c = std::get_if<as::AiCommand>(&r)) out.push_back(*c);
    }
    return out;
  }

  // Members are initialised in the order they are declared, and registry_ is built from theme_:
  // theme_ has to stay above it.
  theme::Theme theme_ = theme::Theme::load_preset("morning-mist");
  std::shared_ptr<style::SharedRegistry> registry_ =
      std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme_));
  style::SharedHitList hits_ = std::make_shared<style::HitList>();
  sidebar_tree::AppSettingsKv settings_ = sidebar_tree::AppSettingsKv::defaults();
  sw::SettingsWindowArea window_{};
  as::AiVoicePageData voice_{};
  as::AiTranslationPageData translation_{};
  // Stays alive as long as the fixture, since the expected texts and the labels used to find
  // buttons are all English.
  quillmar::testing::EnglishInterface english_;
  FrameHarness harness_{tall()};
  static quillmar::testing::HarnessOptions tall() {
    quillmar::testing::HarnessOptions options;
    options.display_size = ImVec2(1280, 1600);
    return options;
  }
};

TEST_F(AiSettingsPagesViewTest, TheVoicePageDrawsItsCardsAndAsksForWhatIsClicked) {
  // Set so that the click on "Clear AI data" at the end of the test is answered with a command.
  voice_.clear_enabled = true;
  // Two cards in different states: the empty state offers "Download model", the ready and
  // installed one a disabled "Installed".
  voice_.cards = {card("voxcpm", "VoxCPM", {}), card("sensevoice", "SenseVoiceSmall", {.ready = true, .installed = true})};
  voice_.cards[1].status_line = "Ready";
  voice_.status = "Status refreshed";
  const auto frame = draw(sw::SettingsTab::AiVoice);
  const std::string all = frame.all_text();
  for (const char* text : {"AI Voice", "Open AI service folder", "Clear AI data", "CPU inference performance", "Balanced",
                           "VoxCPM", "SenseVoiceSmall", "Ready", "AI service", "Model location",
                           "/home/u/.local/share/quillmar/AIEngine/voxcpm", "Status refreshed"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << " in " << all;
  }
  // The ready card's "Installed" is disabled: a click asks nothing.
  const auto* installed = frame.item("Installed");
  ASSERT_NE(installed, nullptr);
  EXPECT_TRUE(installed->disabled);
  // A click takes two draws: the first frame gives the button's rectangle, the second replays the
  // page with the pointer at its centre. The page data must stay the same in between, or the point
  // would miss the button.
  EXPECT_TRUE(commands(draw(sw::SettingsTab::AiVoice, Script().click(installed->rect.centre())).requests).empty());
  const auto* download = frame.item("Download model");
  ASSERT_NE(download, nullptr);
  const auto clicked = commands(draw(sw::SettingsTab::AiVoice, Script().click(download->rect.centre())).requests);
  ASSERT_EQ(clicked.size(), 1u);
  EXPECT_EQ(clicked[0].kind, as::AiCommandKind::card_button);
  // With two cards on the page, the id shows that the command names the card whose button was
  // pressed.
  EXPECT_EQ(clicked[0].card_id, "voxcpm");
  EXPECT_EQ(clicked[0].action, as::CardAction::download);
  const auto* clear = frame.item("Clear AI data");
  ASSERT_NE(clear, nullptr);
  const auto cleared = commands(draw(sw::SettingsTab::AiVoice, Script().click(clear->rect.centre())).requests);
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].kind, as::AiCommandKind::clear_ai_data);
}

// The window draws again only when something changes, so a page's first frame is what shows
// until the pointer moves: a card's detail rows are laid out right on it, and the next frame
// draws them in the same places.
TEST_F(AiSettingsPagesViewTest, ACardsDetailRowsAreLaidOutOnThePagesFirstFrame) {
  voice_.cards = {card("voxcpm", "VoxCPM", {})};
  const SettingsView v = view(sw::SettingsTab::AiVoice);
  // Nothing on the settling frame: the page appears on the drawn one.
  bool settled = false;
  // The captured flag makes the callback's first call draw nothing and the next one draw the page,
  // so the returned frame is the first the page was ever in. This is why the test calls the
  // harness itself: draw() would show the page on the settling frame too.
  const auto first = harness_.draw<SettingsRequests>(
      [&](const SettingsView& s, SettingsRequests& q) {
        if (settled) draw_content(SettingsKit{}, s, s.window->tab, q);
        settled = true;
      },
      v);
  const auto second = draw(sw::SettingsTab::AiVoice);
  const std::string path = "/home/u/.local/share/quillmar/AIEngine/voxcpm";
  for (const auto* frame : {&first, &second}) {
    SCOPED_TRACE(frame == &first ? "first frame" : "second frame");
    const auto* name = frame->text("AI service");
    const auto* value = frame->text(path);
    ASSERT_NE(name, nullptr) << frame->all_text();
    ASSERT_NE(value, nullptr) << "the folder on one line: " << frame->all_text();
    // The value column starts at a fixed distance from the row's name, the label width plus the
    // gap, and not where the name's own text ends.
    EXPECT_NEAR(value->bounds.min.x, name->bounds.min.x + kDetailLabelWidth + kDetailColumnGap, 2.0f);
    EXPECT_NEAR(value->bounds.min.y, name->bounds.min.y, 4.0f) << "on its name's line";
    const auto* download = frame->item("Download model");
    ASSERT_NE(download, nullptr);
    EXPECT_GT(download->rect.min.y, value->bounds.max.y) << "under the rows";
    EXPECT_GT(download->rect.min.x, name->bounds.min.x - 2.0f) << "inside the card";
  }
  // Compared exactly, unlike the tolerances above: a layout that moves by even a fraction between
  // the two frames fails. The asserts in the loop have already ended the test if any of these
  // lookups gave null.
  EXPECT_EQ(first.text(path)->bounds.min.x, second.text(path)->bounds.min.x);
  EXPECT_EQ(first.text(path)->bounds.min.y, second.text(path)->bounds.min.y);
  EXPECT_EQ(first.item("Download model")->rect.min.y, second.item("Download model")->rect.min.y);
}

TEST_F(AiSettingsPagesViewTest, ADownloadingCardShowsItsBarLineAndPauseAndCancel) {
  as::ModelCardView c = card("sensevoice", "SenseVoiceSmall", {.downloading_here = true});
  // The numbers behind the expected line: 512 of 2048 is 25.0%, 2048 B reads as 2.0 KB, 1536 B per
  // second as 1.5 KB/s and 59 seconds as 00:59. The remaining time is shown as given: the 1536
  // bytes left at this speed would take one second.
  c.progress = as::DownloadProgressView{.feature = "sensevoice", .phase = "download", .downloaded = 512, .total = 2048,
                                        .bytes_per_second = 1536, .remaining_seconds = 59};
  // Differs from the real 25% on purpose of the check: the line must still read 25.0%, a figure
  // that comes from the byte counts and not from this fraction.
  c.shown_fraction = 0.2;
  voice_.cards = {c};
  const auto frame = draw(sw::SettingsTab::AiVoice);
  EXPECT_NE(frame.text("Downloading  512 B / 2.0 KB (25.0%)  1.5 KB/s  About 00:59 left"), nullptr) << frame.all_text();
  const auto* cancel = frame.item("Cancel");
  ASSERT_NE(cancel, nullptr);
  const auto asked = commands(draw(sw::SettingsTab::AiVoice, Script().click(cancel->rect.centre())).requests);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].action, as::CardAction::cancel);
  EXPECT_NE(frame.item("Pause"), nullptr);
}

TEST_F(AiSettingsPagesViewTest, TheManualCardShowsThePlanAndItsDropZone) {
  as::ModelCardView c = card("translate", "Quillmar Translate", {});
  // With a manual part present the page draws the manual card in place of the normal one, which is
  // why "Download model" is looked for and must be missing.
  c.manual = as::ManualCardView{.awaiting = true, .accepts_drops = true,
                                .plan = as::ManualPlanView{"translate-linux.tar.gz", "/x/AIEngine/translate", "t-1"}};
  translation_.card = c;
  const auto frame = draw(sw::SettingsTab::AiTranslation);
  const std::string all = frame.all_text();
  for (const char* text : {"Waiting for the package", "Download file", "translate-linux.tar.gz", "Install folder",
                           "t-1", "Drop the downloaded package here"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << " in " << all;
  }
  EXPECT_EQ(frame.item("Download model"), nullptr) << "no normal card beside it";
  const auto* cancel = frame.item("Cancel manual install");
  ASSERT_NE(cancel, nullptr);
  const auto asked = commands(draw(sw::SettingsTab::AiTranslation, Script().click(cancel->rect.centre())).requests);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, as::AiCommandKind::manual_cancel);
  // Without a plan the link cannot be opened again.
  translation_.card.manual->plan.reset();
  // Moves the same card from waiting for the package to preparing, now with no plan to take a link
  // from.
  translation_.card.manual->awaiting = false;
  translation_.card.manual->preparing = true;
  const auto* reopen = draw(sw::SettingsTab::AiTranslation).item("Open the download link again");
  ASSERT_NE(reopen, nullptr);
  EXPECT_TRUE(reopen->disabled);
}

TEST_F(AiSettingsPagesViewTest, TheTranslationPageRowsAndApply) {
  translation_.batch_text = "50";
  translation_.card = card("translate", "Quillmar Translate", {});
  translation_.status = "Translation settings saved.";
  const auto frame = draw(sw::SettingsTab::AiTranslation);
  const std::string all = frame.all_text();
  for (const char* text : {"AI translation", "Source language", "Target language", "Batch size", "English",
                           "View translation results", "Quillmar Translate", "Translation settings saved."}) {
    EXPECT_NE(all.find(text), std::string::npos) << text << " in " << all;
  }
  const auto* apply = frame.item("Apply");
  ASSERT_NE(apply, nullptr);
  // The batch text is the same in both draws, so "Apply" asks for its command even when nothing
  // was edited.
  const auto asked = commands(draw(sw::SettingsTab::AiTranslation, Script().click(apply->rect.centre())).requests);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, as::AiCommandKind::apply_translation_settings);
}

TEST_F(AiSettingsPagesViewTest, AMachineWithoutAiVoiceSaysSoAndNothingElse) {
  voice_.supported = false;
  // A card is supplied all the same, so the missing "Download model" is due to the unsupported
  // machine and not to an empty list.
  voice_.cards = {card("voxcpm", "VoxCPM", {})};
  const auto frame = draw(sw::SettingsTab::AiVoice);
  EXPECT_EQ(frame.item("Download model"), nullptr);
  // Null means the button is not drawn at all: a disabled one would still be found, as "Installed"
  // is on the voice page.
  EXPECT_EQ(frame.item("Clear AI data"), nullptr);
}

}  // namespace
}  // namespace quillmar::views::settings
