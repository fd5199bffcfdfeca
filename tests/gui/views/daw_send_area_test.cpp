// The send strip and its target popup drawn headless from their view: the button's parts
// and width, the track chips and drop-down, the popup's rows with greyed targets, the
// chips that wrap, the edits it reports, and when it asks to close.
#include "gui/views/player/daw_send_area.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <variant>

#include "gui/widgets/icons.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/widgets/control_test_support.h"

namespace quillmar::views::player::daw_send_checks {
namespace {

namespace rq = requests;
using quillmar::testing::DrawnItem;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Runs the send strip and its popup from a plain DawSendView and checks their layout and the
// requests they push. Tests usually draw once to learn where the parts lie, then draw again with a
// script aimed at those places and read the result through pushed. No request is ever applied: the
// tests change the view by hand, so a click on the arrow does not open the popup for the next
// draw. A test's draws share one harness, which lets ImGui's own state, such as an open drop-down
// list, carry over.
constexpr float kRight = 1200.0f;
constexpr float kCentre = 560.0f;  // the drop-down's list opens below

// What strip_view needs for one draw. The view as it stands has Reaper selected, which the first
// test and the install test rely on, and its popup closed.
struct Strip {
  style::StyleCtx ctx = quillmar::testing::widget_kit::distinct_context(style::ComponentClass::PlayerDawBtn);
  app::DawSendView view{};
};

// Fits the strip to the (state, queue) callback the harness calls, with the right edge and centre
// line fixed so that arrow_part can look for the edge.
void strip_view(const Strip& s, rq::RequestQueue& queue) { (void)draw_daw_send_strip(s.ctx, s.view, kRight, kCentre, queue); }

// Takes the queue by value so that the requests member of a temporary frame can be passed straight
// in; taken_requests then works on this local copy.
std::vector<rq::PlayerRequest> pushed(rq::RequestQueue queue) {
  return quillmar::testing::taken_requests<rq::PlayerRequest>(queue);
}

// Rows are known by the popup's window and their exact height, since the items there also include
// chips and buttons. They come back in drawing order, and the tests index them: 1 is Logic Pro, 6
// Audition, 8 Premiere.
std::vector<DrawnItem> target_rows(const quillmar::testing::Drawing& frame) {
  std::vector<DrawnItem> out;
  for (const auto& item : frame.items) {
    if (item.window == "daw-menu" && item.rect.height() == kDawRowHeight) out.push_back(item);
  }
  return out;
}

const DrawnItem* send_part(const quillmar::testing::Drawing& frame, std::string_view label) { return frame.item(label); }

// Finds the arrow by its shape, 22 points wide and ending exactly at kRight. The pointer leads
// into the frame's items, so the frame must outlive it; null means no item fits.
const DrawnItem* arrow_part(const quillmar::testing::Drawing& frame) {
  for (const auto& item : frame.items) {
    if (item.rect.width() == 22.0f && item.rect.max.x == kRight) return &item;
  }
  return nullptr;
}

// Tells whether a request of kind T is among those pushed, whatever else is there; the other tests
// check the count as well.
template <typename T>
bool has(const std::vector<rq::PlayerRequest>& requests) {
  for (const auto& r : requests) {
    if (std::holds_alternative<T>(r)) return true;
  }
  return false;
}

TEST(DawSendStrip, TheButtonIs88WideForAShortLabelAndItsPartsSendAndOpen) {
  FrameHarness harness;
  Strip s;
  const auto frame = harness.draw(strip_view, s);
  const auto* send = send_part(frame, "Reaper");
  const auto* arrow = arrow_part(frame);
  ASSERT_NE(send, nullptr);
  ASSERT_NE(arrow, nullptr);
  // The arrow takes 22 of the 88 points, which leaves 66 for the part that sends.
  EXPECT_EQ(send->rect.width() + arrow->rect.width(), 88.0f);
  EXPECT_EQ(arrow->rect.width(), 22.0f);
  EXPECT_EQ(arrow->rect.max.x, kRight);
  EXPECT_NE(frame.text("Reaper"), nullptr) << frame.all_text();

  const auto sent = pushed(harness.draw(strip_view, s, Script().click(send->rect.centre())).requests);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::SendToDaw>(sent[0]));
  // The earlier click only pushed a request, so this draw starts from the same closed popup and
  // the arrow's place still holds.
  const auto opened = pushed(harness.draw(strip_view, s, Script().click(arrow->rect.centre())).requests);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::ToggleDawMenu>(opened[0]));
}

TEST(DawSendStrip, TrackChipsForUpToThreeTracksAndADropDownBeyond) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Strip s;
  s.view.selected_id = "premiere";
  s.view.selected_label = "Premiere";
  // One track list with its current track and what the strip should show for it; a null closed
  // text means no drop-down.
  struct Case {
    std::vector<std::uint64_t> tracks;
    std::uint64_t track;
    std::size_t chips;
    const char* closed;  // the drop-down's text; none without one
  };
  // With five tracks three become chips. Track 5 is not among them, so the closed drop-down shows
  // it as "A5"; track 2 already has its chip, so the drop-down just reads "More".
  const Case cases[] = {{{1}, 1, 1, nullptr},
                        {{1, 2}, 1, 2, nullptr},
                        {{1, 2, 3}, 1, 3, nullptr},
                        {{1, 2, 3, 4, 5}, 5, 3, "A5"},
                        {{1, 2, 3, 4, 5}, 2, 3, "More"}};
  for (const Case& c : cases) {
    s.view.tracks = c.tracks;
    s.view.track = c.track;
    const auto frame = harness.draw(strip_view, s);
    // Chips are picked out by their size of 30 x 20, which keeps the button's parts and the
    // drop-down out of the count.
    const auto chips = frame.items_sized(30, 20);
    ASSERT_EQ(chips.size(), c.chips) << c.tracks.size();
    // The items come rightmost first, so each one must start left of the one before it; with a
    // single chip the loop does not run.
    for (std::size_t i = 1; i < chips.size(); ++i) EXPECT_GT(chips[i - 1].rect.min.x, chips[i].rect.min.x);
    const auto* a1 = frame.text("A1");
    ASSERT_NE(a1, nullptr);
    // With one track there is no "A2" text, and looking up its position would go through a null
    // pointer.
    if (c.chips > 1) {
      EXPECT_LT(a1->pos.x, frame.text("A2")->pos.x) << "they read A1, A2, A3 from left to right";
    }
    if (c.closed) {
      EXPECT_NE(frame.text(c.closed), nullptr) << frame.all_text();
    } else {
      EXPECT_EQ(frame.text("More"), nullptr) << c.tracks.size();
    }
  }
  // The current track is still 2 from the last case, so the click below falls on the chip that is
  // already chosen and is reported all the same.
  s.view.tracks = {1, 2};
  const auto frame = harness.draw(strip_view, s);
  const auto chips = frame.items_sized(30, 20);  // drawn right to left: A2 first
  const auto chosen = pushed(harness.draw(strip_view, s, Script().click(chips[0].rect.centre())).requests);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(std::get<rq::ChooseDawTrack>(chosen[0]).track, 2u);
}

TEST(DawSendStrip, TheDropDownOffersTheTracksFromTheFourthOn) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Strip s;
  s.view.selected_id = "resolve";
  s.view.selected_label = "Resolve";
  s.view.tracks = {1, 2, 3, 4, 5};
  const auto closed = harness.draw(strip_view, s);
  const auto* more = closed.item("More");
  ASSERT_NE(more, nullptr) << closed.all_text();
  // Opening the list is the widget's own affair and pushes no request; the open state stays in the
  // harness for the draws that follow.
  EXPECT_TRUE(pushed(harness.draw(strip_view, s, Script().click(more->rect.centre())).requests).empty());
  const auto opened = harness.draw(strip_view, s);  // the list shows from the frame after the click
  const auto* a5 = opened.item("A5");
  ASSERT_NE(a5, nullptr) << opened.all_text();
  EXPECT_EQ(opened.item("A2") != nullptr && opened.item("A2")->rect.height() == 20.0f, true) << "A2 only as a chip";
  // The list is still open from the click two draws ago, so the place of A5 found in the last
  // frame can be clicked directly.
  const auto picked = pushed(harness.draw(strip_view, s, Script().click(a5->rect.centre())).requests);
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(std::get<rq::ChooseDawTrack>(picked[0]).track, 5u);
}

// A strip with its popup open, from which the popup tests start. Index 1 of unavailable is the
// same target as row 1, and the detection is present but left at its defaults, for which the popup
// says "Reaper not connected".
Strip open_popup() {
  Strip s;
  s.view.menu_open = true;
  s.view.has_backend = true;
  s.view.unavailable[1] = "Not ready yet";  // Logic Pro greyed
  s.view.detection = app::DawDetection{};
  return s;
}

TEST(DawTargetPopup, NineRowsAGreyedTargetWithItsReasonAndAChoice) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  const Strip s = open_popup();
  const auto frame = harness.draw(strip_view, s);
  const auto rows = target_rows(frame);
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0].window, "daw-menu");
  // Eight of the nine names; the ninth, Reaper, also stands on the strip's button, so finding its
  // text would not prove that it has a row.
  for (const char* label : {"Pro Tools", "Logic Pro", "Nuendo", "Cubase", "Studio One", "Audition", "Resolve", "Premiere"}) {
    EXPECT_NE(frame.text(label), nullptr) << label;
  }
  EXPECT_NE(frame.text("Bin"), nullptr);
  EXPECT_NE(frame.text_containing("Reaper ex"), nullptr) << "the header, cut beside the install button";
  // Rows 0 to 5 are the audio editors and 6 to 8 the video editors; a point of overlap is allowed.
  EXPECT_LT(rows[5].rect.max.y, rows[6].rect.min.y + 1.0f) << "the video editors below the audio editors";

  bool separator = false;
  // The line is recorded as a thin filled rectangle: at most 1.5 points high, within a point of
  // row 6's top and 140 to 160 wide. The width keeps other thin lines from passing for it.
  for (const auto& r : frame.rects) {
    separator = separator || (r.rect.height() <= 1.5f && std::abs(r.rect.min.y - rows[6].rect.min.y) < 1.0f &&
                              r.rect.width() > 140.0f && r.rect.width() < 160.0f);
  }
  EXPECT_TRUE(separator) << "a line above Audition divides the audio editors from the video editors";

  const auto greyed = harness.draw(strip_view, s, Script().click(rows[1].rect.centre()));
  EXPECT_TRUE(pushed(greyed.requests).empty()) << "a greyed target is not chosen";
  // Resting the pointer on the greyed row shows the reason stored in unavailable[1], so the row
  // still reacts to hovering though it refuses the click.
  const auto hovered = harness.draw(strip_view, s, Script().move_to(rows[1].rect.centre()).move_to(rows[1].rect.centre()));
  EXPECT_NE(hovered.text("Not ready yet"), nullptr) << hovered.all_text();

  const auto chose = pushed(harness.draw(strip_view, s, Script().click(rows[8].rect.centre())).requests);
  // Exactly one request means that no CloseDawMenu came along with the choice.
  ASSERT_EQ(chose.size(), 1u) << "a choice does not close the popup";
  const auto& target = std::get<rq::ChooseDawTarget>(chose[0]);
  EXPECT_EQ(target.id, "premiere");
  EXPECT_EQ(target.label, "Premiere");
}

// Each row's tile stands for its application by the name's initials, drawn large enough to
// read (the whole name squeezed into the tile came out 4 pixels high): the row beside it
// names the application in full.
TEST(DawTargetPopup, EachTileReadsAtTheRowsOwnSize) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  const Strip s = open_popup();
  const auto frame = harness.draw(strip_view, s);
  const auto rows = target_rows(frame);
  ASSERT_EQ(rows.size(), 9u);
  for (const auto& row : rows) {
    // The tile is taken as the leftmost 36 points of the row, over its full height.
    const quillmar::testing::Rect tile{row.rect.min, ImVec2(row.rect.min.x + 36.0f, row.rect.max.y)};
    std::vector<std::string> in_tile;
    for (const auto& t : frame.texts) {
      // A text counts as the tile's when its centre lies inside, which leaves out the
      // application's full name further right in the same row.
      if (t.window != "daw-menu" || !tile.contains(t.bounds.centre())) continue;
      in_tile.push_back(t.text);
      // Texts are measured by their glyphs' ink: capitals at 12 points stand at least 7.2 high.
      EXPECT_GE(t.bounds.height(), 7.2f) << t.text << ": at 12 points or more";
      EXPECT_LE(t.text.size(), 2u) << t.text << ": the initials, not the name";
    }
    // One text per tile: none would be an empty tile, two would mean that something else reaches
    // into it. On failure the texts found are printed.
    EXPECT_EQ(in_tile.size(), 1u) << ::testing::PrintToString(in_tile);
  }
  // One initial for each word: two words give two letters, and "REAPER" in capitals is still one
  // word and gives "R".
  EXPECT_EQ(icons::daw_app_initials("Pro Tools"), "PT");
  EXPECT_EQ(icons::daw_app_initials("DaVinci Resolve"), "DR");
  EXPECT_EQ(icons::daw_app_initials("REAPER"), "R");
}

TEST(DawTargetPopup, ChipsWrapAndEachEditReportsTheWholeWorkingCopy) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Strip s = open_popup();
  const auto frame = harness.draw(strip_view, s);
  const auto* k44 = frame.text("44.1k");
  const auto* k192 = frame.text("192k");
  ASSERT_NE(k44, nullptr);
  ASSERT_NE(k192, nullptr);
  EXPECT_GT(k192->pos.y, k44->pos.y) << "192k starts a second row";
  const auto* b16 = frame.text("16");
  const auto* b32 = frame.text("32");
  ASSERT_NE(b16, nullptr);
  ASSERT_NE(b32, nullptr);
  EXPECT_GT(b32->pos.y, b16->pos.y) << "32 starts a second row";

  const auto picked = pushed(harness.draw(strip_view, s, Script().click(k44->bounds.centre())).requests);
  ASSERT_EQ(picked.size(), 1u);
  // The popup started with no settings, so only the rate is filled in, 44.1k as 44100, and the
  // other two fields stay unset.
  EXPECT_EQ(std::get<rq::EditDawExportSettings>(picked[0]).settings,
            (daw_export::DawExportSettingsDto{44100, std::nullopt, std::nullopt}));

  // From here all three fields are set, so each edit below can show that it changes its own field
  // and carries the other two along.
  s.view.settings = daw_export::DawExportSettingsDto{48000, 24, "/T"};
  const auto with = harness.draw(strip_view, s);
  // "Source" is the label of a chip in two groups, the sample rate and the bit depth, so one
  // lookup by text is not enough. The pointers lead into with.texts and hold as long as that frame
  // does.
  const auto source_chips = [&] {
    std::vector<const quillmar::testing::DrawnText*> out;
    for (const auto& t : with.texts) {
      if (t.text == "Source") out.push_back(&t);
    }
    return out;
  }();
  // The count is checked before the first entry is used; that one belongs to the sample rate, so
  // clicking it unsets 48000 and keeps 24 and "/T".
  ASSERT_EQ(source_chips.size(), 2u) << with.all_text();
  const auto follow = pushed(harness.draw(strip_view, s, Script().click(source_chips[0]->bounds.centre())).requests);
  ASSERT_EQ(follow.size(), 1u);
  EXPECT_EQ(std::get<rq::EditDawExportSettings>(follow[0]).settings, (daw_export::DawExportSettingsDto{std::nullopt, 24, "/T"}));
  EXPECT_NE(with.text("/T"), nullptr) << "the manual path in the path box";
  const auto* clear = with.text("Clear");
  ASSERT_NE(clear, nullptr);
  const auto cleared = pushed(harness.draw(strip_view, s, Script().click(clear->bounds.centre())).requests);
  ASSERT_EQ(cleared.size(), 1u);
  // The rate is 48000 again although the click before asked for Source: the view was never
  // updated, so each edit starts from the same settings. Clearing removes only the folder.
  EXPECT_EQ(std::get<rq::EditDawExportSettings>(cleared[0]).settings, (daw_export::DawExportSettingsDto{48000, 24, std::nullopt}));
  const auto* choose = with.text("Choose");
  ASSERT_NE(choose, nullptr);
  EXPECT_TRUE(has<rq::PickDawTransferFolder>(pushed(harness.draw(strip_view, s, Script().click(choose->bounds.centre())).requests)));
}

TEST(DawTargetPopup, TheInstallButtonOfAnIntegrationAndItsLabelWhileInstalling) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  Strip s = open_popup();
  const auto frame = harness.draw(strip_view, s);
  const auto* install = frame.item("Install integration");
  ASSERT_NE(install, nullptr);
  const auto asked = pushed(harness.draw(strip_view, s, Script().click(install->rect.centre())).requests);
  ASSERT_EQ(asked.size(), 1u);
  // The id comes from the selected target, which is Reaper in an untouched view.
  EXPECT_EQ(std::get<rq::InstallDawIntegration>(asked[0]).id, "reaper");

  s.view.selected_id = "resolve";
  s.view.selected_label = "Resolve";
  s.view.install_running = true;
  s.view.installing_id = "resolve";
  // 1024 of 4096 bytes is 25%, and the label gives the same amounts as 1.0 KB and 4.0 KB.
  s.view.install_progress = app::DawInstallProgress{"download", 1024, 4096, 25};
  const auto installing = harness.draw(strip_view, s);
  EXPECT_NE(installing.text("Downloading 25% · 1.0 KB / 4.0 KB"), nullptr) << installing.all_text();
  // While installing, the progress text is also the button's label, so the button has to be looked
  // up by it.
  const auto* busy = installing.item("Downloading 25% · 1.0 KB / 4.0 KB");
  ASSERT_NE(busy, nullptr);
  EXPECT_TRUE(pushed(harness.draw(strip_view, s, Script().click(busy->rect.centre())).requests).empty())
      << "no second install while one runs";

  // The install of "resolve" is still marked as running; choosing a target that has no integration
  // hides the button even then.
  s.view.selected_id = "logic";
  s.view.selected_label = "Logic Pro";
  EXPECT_EQ(harness.draw(strip_view, s).text_containing("Install"), nullptr) << "Logic has nothing to install";
}

TEST(DawTargetPopup, AClickOutsideOrEscapeClosesItTheArrowTogglesItAndAClickInsideKeepsIt) {
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  const Strip s = open_popup();
  const auto frame = harness.draw(strip_view, s);
  // The strip ends at x 1200 and its popup hangs by it, so (20, 20) is far outside both.
  const auto outside = pushed(harness.draw(strip_view, s, Script().click(ImVec2(20, 20))).requests);
  ASSERT_EQ(outside.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::CloseDawMenu>(outside[0]));
  const auto escaped = pushed(harness.draw(strip_view, s, Script().key(ImGuiKey_Escape)).requests);
  ASSERT_EQ(escaped.size(), 1u) << "Escape closes it";
  EXPECT_TRUE(std::holds_alternative<rq::CloseDawMenu>(escaped[0]));
  const auto* arrow = arrow_part(frame);
  ASSERT_NE(arrow, nullptr);
  // The arrow lies outside the popup, yet its click must give the toggle alone: a CloseDawMenu
  // next to it would make two requests and fail the count.
  const auto toggled = pushed(harness.draw(strip_view, s, Script().click(arrow->rect.centre())).requests);
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<rq::ToggleDawMenu>(toggled[0]));
  const auto* header = frame.text_containing("Reaper ex");
  ASSERT_NE(header, nullptr);
  // The header is plain text inside the popup, so a click on it neither closes the popup nor asks
  // for anything.
  EXPECT_TRUE(pushed(harness.draw(strip_view, s, Script().click(header->bounds.centre())).requests).empty());
  EXPECT_NE(frame.text("Reaper not connected"), nullptr) << frame.all_text();
}

}  // namespace
}  // namespace quillmar::views::player::daw_send_checks
