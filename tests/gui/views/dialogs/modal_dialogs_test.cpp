// The modal dialogs drawn headless: their answers to clicks, keys and clicks outside,
// the Enter rule (never on the frame a dialog appears), the card sizes and colours, the
// recovery dialog's enablement and its size and date texts.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/i18n/i18n.h"
#include "gui/style/theme.h"
#include "gui/views/dialogs/confirmation_dialog.h"
#include "gui/views/dialogs/progress_overlays.h"
#include "gui/views/dialogs/question_dialogs.h"
#include "gui/views/dialogs/recovery_dialog.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::dialogs {
namespace {

namespace qd = quillmar::dialogs;
using quillmar::testing::FrameHarness;
using quillmar::testing::HarnessOptions;
using quillmar::testing::Script;

// The texts in English, so the harness's Latin font can read them back.
class DialogViewTest : public ::testing::Test {
 protected:
  // First of the members, so it is constructed before the theme and the harness and destroyed
  // after them.
  quillmar::testing::EnglishInterface english_;

  // The context points at the fixture's theme_ and does not own it, so it must not outlive the
  // test.
  DialogContext ctx() { return DialogContext{&theme_, {}}; }

  // Draws `view` once to let the dialog appear, then runs the script.
  template <typename View>
  quillmar::testing::Frame<qd::DialogAnswers> draw(View view, const Script& script = {}) {
    // Both frames run the same view, so a view with side effects has them on this frame too, while
    // its answers here are dropped. The lambdas passed in capture by reference: a test can change
    // its dialog or flags between two calls and the next draw sees the change.
    harness_.draw<qd::DialogAnswers>([&](int, qd::DialogAnswers& a) { view(a); }, 0);
    return harness_.draw<qd::DialogAnswers>([&](int, qd::DialogAnswers& a) { view(a); }, 0, script);
  }

  theme::Theme theme_ = theme::Theme::load();
  FrameHarness harness_{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
};

// The harness's font is wider than the window's: a long label may be cut at its button's edge.
const quillmar::testing::DrawnItem* item_starting(const quillmar::testing::Drawing& drawing, std::string_view prefix) {
  // Gives the first match in the order of the items, or null if there is none. The pointer goes
  // into `drawing`, which must outlive it.
  for (const auto& item : drawing.items) {
    if (item.label.starts_with(prefix)) return &item;
  }
  return nullptr;
}

// The confirmation that several tests share. Its destructive flag is what the danger colour check
// relies on.
qd::ConfirmationDialog deletion() {
  qd::ConfirmationDialog dialog;
  dialog.title = "Delete Library";
  dialog.message = "Delete it?";
  dialog.confirm_label = "Delete";
  dialog.destructive = true;
  dialog.action = qd::confirmation_action::DeleteDatabase{"Old"};
  return dialog;
}

TEST_F(DialogViewTest, ConfirmationAnswersButtonsKeysAndClicksOutside) {
  const qd::ConfirmationDialog dialog = deletion();
  auto view = [&](qd::DialogAnswers& a) { draw_confirmation(ConfirmationView{ctx(), &dialog}, a); };
  const auto shown = draw(view);
  const auto* confirm = shown.item("Delete");
  const auto* cancel = shown.item("Cancel");
  // Both rectangles are used for the layout checks and for the scripts below, so a missing button
  // ends the test.
  ASSERT_TRUE(confirm && cancel) << shown.all_text();
  EXPECT_LT(cancel->rect.max.x, confirm->rect.min.x) << "laid out right to left: confirm rightmost";
  // The colour is read from the drawn frame at the button's centre, so it tests what is painted
  // and not a setting.
  EXPECT_EQ(shown.fill_at(confirm->rect.centre()), IM_COL32(0xB4, 0x42, 0x52, 255)) << "the danger look";

  struct Case {
    const char* name;
    Script script;
    std::vector<qd::DialogAnswer> answers;
  };
  // Cancel, a click outside and Escape all give the same Dismiss, so the receiver cannot tell them
  // apart. Enter equals a click on the confirm button, even for a destructive dialog.
  const Case cases[] = {
      {"cancel button", Script().click(cancel->rect.centre()), {qd::Dismiss{}}},
      {"confirm button", Script().click(confirm->rect.centre()), {qd::Confirm{}}},
      {"click outside", Script().click(ImVec2(20, 20)), {qd::Dismiss{}}},
      {"fresh Enter", Script().key(ImGuiKey_Enter), {qd::Confirm{}}},
      {"Escape", Script().key(ImGuiKey_Escape), {qd::Dismiss{}}},
  };
  for (const Case& c : cases) {
    const auto frame = draw(view, c.script);
    EXPECT_EQ(frame.requests.all(), c.answers) << c.name;
  }
}

TEST_F(DialogViewTest, NeitherEnterNorEscapeAnswersADialogOnTheFrameItAppears) {
  const qd::ConfirmationDialog dialog = deletion();
  struct Case {
    ImGuiKey key;
    qd::DialogAnswer answer;
  };
  // Each key must fail on the first frame and work on the next, so that the key press that opened
  // a dialog can't also answer it.
  for (const Case& c : {Case{ImGuiKey_Enter, qd::Confirm{}}, Case{ImGuiKey_Escape, qd::Dismiss{}}}) {
    SCOPED_TRACE(c.key == ImGuiKey_Enter ? "Enter" : "Escape");
    // A harness of its own for each key. In a shared one the dialog would already have been seen
    // when the second key's turn came, and its first frame could not be tested again.
    FrameHarness harness{HarnessOptions{.display_size = ImVec2(1400, 860), .add_fonts = {}}};
    // The dialog is not drawn on the settling frame: it appears with the key's press.
    int calls = 0;
    // The harness runs this view on the settling frame and again on the frame of the key, and the
    // counter lets just the later one draw.
    const auto frame = harness.draw<qd::DialogAnswers>(
        [&](int, qd::DialogAnswers& a) {
          if (++calls > 1) draw_confirmation(ConfirmationView{ctx(), &dialog}, a);
        },
        0, Script().key(c.key));
    EXPECT_TRUE(frame.requests.empty()) << "the key that opened it answers it";
    // Ignoring the key must not be done by leaving the dialog out for a frame.
    EXPECT_NE(frame.item("Delete"), nullptr) << "not drawn on the frame of the key that opened it";
    // Goes on with the same harness, where the dialog has now appeared. This draw settles once
    // more before the key is pressed, so the press is a new one.
    const auto next = harness.draw<qd::DialogAnswers>(
        [&](int, qd::DialogAnswers& a) { draw_confirmation(ConfirmationView{ctx(), &dialog}, a); }, 0,
        Script().key(c.key));
    EXPECT_EQ(next.requests.all(), std::vector<qd::DialogAnswer>{c.answer}) << "a new press does";
  }
}

TEST_F(DialogViewTest, AMinimisedWindowDrawsNoDialogAndNothingBreaks) {
  // A window of no size at all, as a minimised one reports. The view is still called and has to
  // return without drawing or answering.
  FrameHarness minimised(HarnessOptions{.display_size = ImVec2(0, 0), .add_fonts = {}});
  const qd::ConfirmationDialog dialog = deletion();
  const auto frame = minimised.draw<qd::DialogAnswers>(
      [&](int, qd::DialogAnswers& a) { draw_confirmation(ConfirmationView{ctx(), &dialog}, a); }, 0);
  EXPECT_TRUE(frame.requests.empty());
  EXPECT_EQ(frame.text("Delete Library"), nullptr);
}

TEST_F(DialogViewTest, ButtonLooksAndCardSizes) {
  struct Colour {
    Color32 fill;
    Color32 text;
  };
  // Each row pairs a button's fill with the text colour it needs: dark on light fills, white on
  // dark ones. The last two rows fix the turning point: at grey 187 the text is still dark, and
  // one step less of blue makes it white.
  const Colour colours[] = {{{0xF0, 0xF0, 0xF0, 255}, {0x1A, 0x1A, 0x1A, 255}},
                            {{0x14, 0x7D, 0x74, 255}, {255, 255, 255, 255}},
                            {{187, 187, 187, 255}, {0x1A, 0x1A, 0x1A, 255}},
                            {{187, 187, 186, 255}, {255, 255, 255, 255}}};
  for (const Colour& c : colours) EXPECT_EQ(primary_text_colour(c.fill), c.text);
  // A wide window gives the notice its full 460, while one of 300 narrows it to 280.
  EXPECT_EQ(notice_card_width(1046), 460);
  EXPECT_EQ(notice_card_width(300), 280);
  EXPECT_EQ(text_prompt_card_width(1400), 420);
  EXPECT_EQ(conflict_card_width(1400), 520);
  EXPECT_EQ(recovery_card_size(ImVec2(1400, 860)).x, 760);
  EXPECT_EQ(recovery_card_size(ImVec2(1400, 860)).y, 540);
  // The height has a lower bound: a window 300 high still gets a card of 360, which is taller than
  // the window.
  EXPECT_EQ(recovery_card_size(ImVec2(300, 300)).y, 360);

  // The same call twice with a different message height. 18 fits and the card is 214 high. 2000
  // does not fit, and the card stops at 520 although the last argument would allow 812.
  const ConfirmationLayout short_message = confirmation_layout(16, 18, 812);
  EXPECT_EQ(short_message.card_height, 214);
  EXPECT_FALSE(short_message.scrolls);
  const ConfirmationLayout long_message = confirmation_layout(16, 2000, 812);
  EXPECT_TRUE(long_message.scrolls);
  EXPECT_EQ(long_message.card_height, 520);
  // The fixed parts add up to 118, which leaves 402 of the 520 for the message. A message of 2000
  // has to scroll through that.
  EXPECT_EQ(long_message.message_height, 520 - (16 + 36 + 12 + 22 + 32));

  // A copy, so that emptying the chrome colours does not touch the theme the fixture draws with.
  theme::Theme plain = theme_;
  plain.chrome.clear();
  EXPECT_EQ(dialog_colours(plain).card_fill, plain.surface_elevated) << "no chrome colour: the fallback";
  plain.chrome["inputDialogCardBg"] = {1, 2, 3, 255};
  EXPECT_EQ(dialog_colours(plain).card_fill, (Color32{1, 2, 3, 255}));
}

TEST_F(DialogViewTest, TextPromptEditsConfirmsAndShowsWhy) {
  std::string title = "New Library";
  std::string text = "Rain";
  std::optional<std::string> error = "The name may not hold a path character.";
  // This view does not write edits back, so `text` stays "Rain" and each script below starts from
  // the same prompt.
  auto view = [&](qd::DialogAnswers& a) { draw_text_prompt(TextPromptView{ctx(), &title, &text, &error}, a); };
  const auto shown = draw(view);
  EXPECT_NE(shown.text("The name may not hold a path character."), nullptr) << shown.all_text();
  const auto typed = draw(view, Script().type("y"));
  ASSERT_FALSE(typed.requests.empty()) << "the field has the keyboard without a click";
  // "Rain" is replaced whole. Had the caret stood at its end with nothing selected, the answer
  // would be "Rainy".
  EXPECT_EQ(typed.requests.all().back(), qd::DialogAnswer(qd::EditText{"y"})) << "the text starts selected";
  EXPECT_TRUE(draw(view, Script().key(ImGuiKey_Enter)).requests.has<qd::Confirm>());
  const auto outside = draw(view, Script().click(ImVec2(20, 20)));
  EXPECT_TRUE(outside.requests.has<qd::Dismiss>());
  // Dismiss and Confirm are checked apart because the answers may hold more than one entry. A
  // click outside must not also accept the text.
  EXPECT_FALSE(outside.requests.has<qd::Confirm>());
  const auto* ok = shown.item("OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(draw(view, Script().click(ok->rect.centre())).requests.has<qd::Confirm>()) << "a click on OK";
}

// Every prompt shares one field: the next prompt opens on its own text, all of it selected,
// whether the one before closed first or was replaced while the card stayed up.
TEST_F(DialogViewTest, APromptOpensOnItsOwnTextAfterAnother) {
  std::string title;
  std::string text;
  std::optional<std::string> error;
  // Unlike the prompt view above, this one does what the owner of the prompt does: it takes each
  // edit into `text`, so the next frame draws the new text. The edits are applied after the draw,
  // when this frame's answers are complete.
  auto view = [&](qd::DialogAnswers& a) {
    draw_text_prompt(TextPromptView{ctx(), &title, &text, &error}, a);
    for (const auto& answer : a.all()) {
      if (const auto* edit = std::get_if<qd::EditText>(&answer)) text = edit->text;
    }
  };
  // Draws frames without a prompt, which is how the view gets to see that the last one has closed.
  const auto no_prompt = [](qd::DialogAnswers&) {};
  // In the second round no frame without a prompt comes between the two, so the field can't rely
  // on having vanished to drop its old text and selection.
  for (const bool closed_between : {true, false}) {
    SCOPED_TRACE(closed_between ? "the first prompt closed" : "the first prompt replaced");
    title = "New Favourites Folder";
    text.clear();
    (void)draw(view, Script().type("Keepers"));
    // Makes sure the first prompt really took the typing. Otherwise there would be no old text for
    // the second one to inherit.
    ASSERT_EQ(text, "Keepers");
    if (closed_between) (void)draw(no_prompt);
    title = "New Library";
    // Title and text change together between two draws. If the new text were not selected, the
    // typing would be added to it, giving "New Librarysecond" for a caret at the end. If the field
    // kept its old content, "Keepers" could come back.
    text = "New Library";
    (void)draw(view, Script().type("second"));
    EXPECT_EQ(text, "second") << "the typing replaces the prompt's own text";
    (void)draw(no_prompt);
  }
}

TEST_F(DialogViewTest, TextPromptKeepsTheKeyboardAfterAClickOnTheCard) {
  std::string title = "Rename Library";
  std::string text = "Rain";
  std::optional<std::string> error;
  auto view = [&](qd::DialogAnswers& a) { draw_text_prompt(TextPromptView{ctx(), &title, &text, &error}, a); };
  const auto shown = draw(view);
  const auto* heading = shown.text("Rename Library");
  ASSERT_NE(heading, nullptr) << shown.all_text();
  // The click lands on the heading, inside the card but off the field, and takes the keyboard away
  // from it. The "z" follows in the same script with no click on the field, so the prompt has to
  // fetch the keyboard back itself.
  const auto typed = draw(view, Script().click(heading->bounds.centre()).type("z"));
  EXPECT_FALSE(typed.requests.has<qd::Dismiss>()) << "the card is not outside";
  ASSERT_FALSE(typed.requests.empty()) << "the typing right after the click reaches the field";
  // Just the kind of answer is checked. Whether "z" replaces "Rain" or is added to it is left
  // open.
  EXPECT_TRUE(std::holds_alternative<qd::EditText>(typed.requests.all().back()));
  // The gap above the buttons is 10 without an error line.
  const auto* field = shown.item("Rain");
  const auto* ok = shown.item("OK");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(ok, nullptr);
  // Measured on the unscripted frame. The field is found under "Rain", the text it holds, and
  // `error` is empty here, so no error line adds to the gap.
  EXPECT_NEAR(ok->rect.min.y - field->rect.max.y, 10.0f, 0.5f);
}

TEST_F(DialogViewTest, NoticeClosesOnItsButtonAndEnterOnly) {
  const qd::NoticeDialog notice{"Note", "Something happened.", "Got it"};
  auto view = [&](qd::DialogAnswers& a) { draw_notice(NoticeView{ctx(), &notice}, a); };
  const auto shown = draw(view);
  const auto* button = shown.item("Got it");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(draw(view, Script().click(button->rect.centre())).requests.has<qd::Dismiss>());
  EXPECT_TRUE(draw(view, Script().key(ImGuiKey_Enter)).requests.has<qd::Dismiss>());
  // Unlike the confirmation and the text prompt, a notice is not dismissed from outside. It has to
  // be acknowledged with the button or Enter.
  EXPECT_TRUE(draw(view, Script().click(ImVec2(20, 20))).requests.empty()) << "a click outside does nothing";
}

qd::DatabaseRecoveryDialog deleted_libraries() {
  qd::DatabaseRecoveryDialog dialog;
  dialog.deleted_mode = true;
  // Neither entry has a time, so both show the text for an unknown one. The sizes are one KB and
  // ten MB.
  dialog.entries = {{"Rain", "/d/Rain.db", 1024, std::nullopt}, {"Wind", "/d/Wind.db", 10485760, std::nullopt}};
  return dialog;
}

TEST_F(DialogViewTest, RecoveryDialogEnablesItsButtonsOnlyWhenItMay) {
  qd::DatabaseRecoveryDialog dialog = deleted_libraries();
  bool busy = false;
  bool other_modal = false;
  // `busy`, `other_modal` and `dialog` are captured by reference, and the steps below switch them
  // between draws. The click points all come from the first frame, so the buttons have to stay
  // where they were.
  auto view = [&](qd::DialogAnswers& a) {
    draw_recovery_dialog(RecoveryDialogView{ctx(), &dialog, other_modal, busy}, a);
  };
  const auto none_selected = draw(view);
  // An entry's line joins its time and its size. The dot between them is U+00B7, inside Latin-1,
  // so the harness's font can draw it and read it back.
  EXPECT_NE(none_selected.text("Unknown time  \u00b7  1.0 KB"), nullptr) << none_selected.all_text();
  const auto* restore = none_selected.item("Restore");
  // Found by its beginning, as this label is long enough to be cut at the button's edge.
  const auto* restore_switch = item_starting(none_selected, "Restore and");
  const auto* close = none_selected.item("Close");
  const auto* entry = none_selected.item("Wind");
  ASSERT_TRUE(restore && restore_switch && close && entry) << none_selected.all_text();
  EXPECT_TRUE(draw(view, Script().click(restore->rect.centre())).requests.empty()) << "nothing selected";
  // The answer names the entry by its path and not by the name it shows. It does not change the
  // dialog, so the test sets `selected` itself below.
  EXPECT_EQ(draw(view, Script().click(entry->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::SelectEntry{"/d/Wind.db"}});

  dialog.selected = "/d/Wind.db";
  // Both restore buttons give the same kind of answer. The flag tells them apart: false for
  // Restore, true for the one that also switches.
  EXPECT_EQ(draw(view, Script().click(restore->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::RestoreSelection{false}});
  EXPECT_EQ(draw(view, Script().click(restore_switch->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::RestoreSelection{true}});
  EXPECT_TRUE(draw(view, Script().key(ImGuiKey_Escape)).requests.has<qd::Dismiss>());

  busy = true;
  // An entry is still selected and each of these scripts has an effect on an idle dialog, so
  // `busy` alone silences them. The Close button is held back as well.
  for (const Script& script : {Script().key(ImGuiKey_Escape), Script().click(ImVec2(10, 10)),
                               Script().click(close->rect.centre()), Script().click(restore->rect.centre())}) {
    EXPECT_TRUE(draw(view, script).requests.empty()) << "a running job holds the dialog";
  }
  busy = false;
  other_modal = true;
  // The recovery dialog stays drawn beneath the other one and sees the same key. If it answered
  // too, one Escape would close both.
  EXPECT_TRUE(draw(view, Script().key(ImGuiKey_Escape)).requests.empty())
      << "Escape goes to the confirmation opened from it";
  other_modal = false;
  dialog.error = "The backup folder is gone";
  // The frame is a temporary and dies at the end of this statement, so the pointer into it is
  // compared at once and not kept.
  EXPECT_NE(draw(view).text("The backup folder is gone"), nullptr);
}

TEST_F(DialogViewTest, RecoveryTextsForSizesAndTimes) {
  struct Size {
    std::uint64_t bytes;
    const char* text;
  };
  // Units step by 1024: 1023 stays in bytes and 1024 becomes "1.0 KB". Below ten of a unit one
  // decimal is shown, from ten up none. 10443817 bytes is about 9.96 MB, still below ten, so it
  // rounds to "10.0 MB", while exactly ten gives "10 MB". TB is the last unit, so 2^50 bytes gives
  // "1024 TB".
  const Size sizes[] = {{0, "0 B"},           {1023, "1023 B"},         {1024, "1.0 KB"},
                        {3670016, "3.5 MB"},  {10485760, "10 MB"},      {10443817, "10.0 MB"},
                        {15728640, "15 MB"},  {1ULL << 40, "1.0 TB"},   {1ULL << 50, "1024 TB"}};
  for (const Size& s : sizes) EXPECT_EQ(format_database_size(s.bytes), s.text) << s.bytes;
  EXPECT_EQ(format_database_modified_at(std::nullopt), "Unknown time");
  // A time too far off to be shown as a date gives the same text as no time at all.
  EXPECT_EQ(format_database_modified_at(185480451504000000ULL), "Unknown time");
  // The value counts milliseconds since 1970 and falls in the middle of November 2023. The test
  // checks the length and the year and leaves the rest open. The date is far enough from New Year
  // that no time zone changes the year.
  const std::string some = format_database_modified_at(1700000000000ULL);
  EXPECT_EQ(some.size(), 16u) << some;
  EXPECT_EQ(some.substr(0, 4), "2023");
}

TEST_F(DialogViewTest, SyncConflictAndFolderWatchQuestions) {
  const qd::SyncNameConflict conflict{"Library", backend::SyncDirection::push};
  auto conflict_view = [&](qd::DialogAnswers& a) { draw_sync_name_conflict(SyncConflictView{ctx(), &conflict}, a); };
  const auto shown = draw(conflict_view);
  const auto* keep = shown.item("Keep Both");
  const auto* stop = shown.item("Stop");
  const auto* replace = shown.item("Replace");
  ASSERT_TRUE(keep && stop && replace) << shown.all_text();
  // The opposite of the confirmation, whose buttons run from right to left.
  EXPECT_LT(keep->rect.max.x, stop->rect.min.x) << "laid out left to right";
  // The same red as the confirmation's destructive button, here on Replace alone of the three
  // checked.
  EXPECT_EQ(shown.fill_at(replace->rect.centre()), IM_COL32(0xB4, 0x42, 0x52, 255));
  EXPECT_EQ(draw(conflict_view, Script().click(keep->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::KeepBoth{}});
  EXPECT_EQ(draw(conflict_view, Script().click(replace->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::Replace{}});
  // Leaving the question unanswered is a Dismiss. It must never turn into one of the two choices
  // that let the sync go on.
  EXPECT_EQ(draw(conflict_view, Script().click(ImVec2(20, 20))).requests.all(),
            std::vector<qd::DialogAnswer>{qd::Dismiss{}});
  EXPECT_EQ(draw(conflict_view, Script().key(ImGuiKey_Escape)).requests.all(),
            std::vector<qd::DialogAnswer>{qd::Dismiss{}});

  const std::uint64_t changes = 5;
  auto prompt_view = [&](qd::DialogAnswers& a) {
    draw_folder_watch_prompt(FolderWatchPromptView{ctx(), &changes}, a);
  };
  const auto prompt = draw(prompt_view);
  const auto* sync = prompt.item("Sync Now");
  ASSERT_NE(sync, nullptr) << prompt.all_text();
  EXPECT_EQ(draw(prompt_view, Script().click(sync->rect.centre())).requests.all(),
            std::vector<qd::DialogAnswer>{qd::SyncNow{}});
  // The frame is kept because two things are read from it: the Escape's answer, and that the
  // prompt is still drawn. The view only reports the Dismiss, and taking the prompt away is left
  // to whoever receives it.
  const auto escaped = draw(prompt_view, Script().key(ImGuiKey_Escape));
  EXPECT_EQ(escaped.requests.all(), std::vector<qd::DialogAnswer>{qd::Dismiss{}}) << "Escape ignores";
  EXPECT_NE(escaped.item("Sync Now"), nullptr) << "still drawn on the frame of its Escape";
  EXPECT_EQ(draw(prompt_view, Script().click(ImVec2(20, 20))).requests.all(),
            std::vector<qd::DialogAnswer>{qd::Dismiss{}});
}

TEST_F(DialogViewTest, ProgressOverlaysShowOnlyWhileTheirWorkRuns) {
  const std::string plugin;
  // Draws both overlays in one frame, each with its own switch: a flag for the deletion, and for
  // the plug-in editor whether the name pointer is null.
  auto overlays = [&](bool deleting, const std::string* name) {
    return harness_.draw<qd::DialogAnswers>(
        [&](int, qd::DialogAnswers&) {
          draw_plugin_editor_opening(PluginEditorOpeningView{ctx(), name});
          draw_folder_deletion_progress(FolderDeletionView{ctx(), deleting, "/s/Doors"});
        },
        0);
  };
  const auto idle = overlays(false, nullptr);
  // The folder path is passed in here as well, so an overlay that looked at its path and not at
  // its flag would show text and fail.
  EXPECT_EQ(idle.all_text(), "");
  const auto busy = overlays(true, &plugin);
  EXPECT_NE(busy.text("Opening the  plug-in"), nullptr) << busy.all_text();
  // The path is sought in the frame's whole text, so it may share its line with other words.
  EXPECT_NE(busy.all_text().find("/s/Doors"), std::string::npos) << busy.all_text();
}

}  // namespace
}  // namespace quillmar::views::dialogs
