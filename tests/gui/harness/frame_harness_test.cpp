// The frame harness itself, on ImGui's stock widgets: texts read back as written, each kind
// of scripted input reaching the widget it is aimed at, and a view that breaks ImGui's
// begin/end pairing reported as a test failure instead of an abort.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/gui/support/frame_harness.h"

namespace quillmar::testing::frame_harness_checks {
namespace {

using Pushed = std::vector<std::string>;
// The views checked here keep what they need in captures or in ImGui itself, so the state argument
// that draw() takes carries nothing.
struct NoState {};

// Finds an item's centre on a frame without input.
template <typename View>
ImVec2 centre_of(FrameHarness& harness, View view, std::string_view label) {
  const auto frame = harness.draw<Pushed>(view, NoState{});
  const DrawnItem* item = frame.item(label);
  if (item == nullptr) {
    // A function that returns a value cannot use ASSERT, so a missing label is recorded as a plain
    // failure and the caller goes on with a default position. Later failures in the same test may
    // then only follow from this one.
    ADD_FAILURE() << "no item labelled \"" << label << "\"";
    return {};
  }
  return item->rect.centre();
}

TEST(FrameHarnessTest, ReadsTextsBackWithTheirSpacesLinesPositionsAndCuts) {
  FrameHarness harness;
  const auto frame = harness.draw<Pushed>(
      [](const NoState&, Pushed&) {
        ImGui::Text("Gain %d dB", 3);
        ImGui::TextUnformatted("two  spaces\nnext line");
        ImGui::TextColored(ImVec4(1, 0, 0, 1), "red");
        ImGui::TextUnformatted("caf\xc3\xa9 \xe9\xbc\x93");  // the default font has no Chinese
        // The button is 12 pixels high and the default font 13, so the label cannot fit even
        // without padding.
        ImGui::Button("cut short", ImVec2(200, 12));  // its label is cut at the button's lower edge
      },
      NoState{});

  std::vector<std::string> texts;
  for (const DrawnText& t : frame.texts) texts.push_back(t.text);
  // One call with a line break comes back as two texts, while the clipped label comes back whole.
  // The three bytes of the Chinese character turn into a single "?", the é keeps its two UTF-8
  // bytes, and the double space survives.
  EXPECT_EQ(texts, (std::vector<std::string>{"Gain 3 dB", "two  spaces", "next line", "red", "caf\xc3\xa9 ?", "cut short"}));
  const ImGuiStyle& style = harness.style();
  // The first text sits exactly at the window padding, which holds only while the harness's window
  // starts at the display's origin and has no title bar.
  EXPECT_EQ(frame.texts[0].pos.x, style.WindowPadding.x);
  EXPECT_EQ(frame.texts[0].pos.y, style.WindowPadding.y);
  EXPECT_GT(frame.texts[2].pos.y, frame.texts[1].pos.y);
  EXPECT_EQ(frame.text("red")->colour, IM_COL32(255, 0, 0, 255));
}

TEST(FrameHarnessTest, ReadsTextsInAddedFontsAndAtAnyScale) {
  FrameHarness harness(HarnessOptions{.add_fonts = [](ImFontAtlas& atlas) {
    ImFontConfig large;
    large.SizePixels = 26;
    atlas.AddFontDefault(&large);
  }});
  const auto frame = harness.draw<Pushed>(
      [](const NoState&, Pushed&) {
        // A window keeps its font scale from frame to frame.
        ImGui::SetWindowFontScale(1.0f);
        ImGui::TextUnformatted("large type");
        ImGui::SetWindowFontScale(1.5f);
        ImGui::TextUnformatted("scaled up");
      },
      NoState{});

  ASSERT_EQ(frame.texts.size(), 2u) << frame.all_text();
  EXPECT_EQ(frame.texts[0].text, "large type");
  EXPECT_EQ(frame.texts[1].text, "scaled up");
  // The view never pushes a font, so a height above the default font's 13 pixels shows that the
  // added 26 pixel font is the one in use.
  EXPECT_GT(frame.texts[0].bounds.height(), 13);
  // For a first text 26 high the second should be 39; the tolerance of one pixel leaves room for
  // rounding.
  EXPECT_NEAR(frame.texts[1].bounds.height(), 1.5f * frame.texts[0].bounds.height(), 1.0f);
}

// The three scripted draws share one harness on purpose: the mouse stays where the last script
// left it, and the button pressed in one draw is still held when the next begins.
TEST(FrameHarnessTest, ReportsButtonsWithTheirFillsAndTheItemsTheMouseIsOn) {
  FrameHarness harness;
  auto view = [](const NoState&, Pushed& pushed) {
    if (ImGui::Button("Apply")) pushed.push_back("apply");
    if (ImGui::Button("Cancel")) pushed.push_back("cancel");
  };
  const ImVec2 cancel = centre_of(harness, view, "Cancel");

  const auto hovering = harness.draw<Pushed>(view, NoState{}, Script().move_to(cancel));
  ASSERT_TRUE(hovering.hits.hovered.has_value());
  EXPECT_EQ(hovering.hits.hovered->label, "Cancel");
  EXPECT_TRUE(hovering.hits.hovered->rect.contains(cancel));
  EXPECT_EQ(hovering.fill_at(cancel), ImGui::ColorConvertFloat4ToU32(harness.style().Colors[ImGuiCol_ButtonHovered]));
  EXPECT_EQ(hovering.fill_at(hovering.item("Apply")->rect.centre()),
            ImGui::ColorConvertFloat4ToU32(harness.style().Colors[ImGuiCol_Button]));

  // ImGui's button reports a click on release, so a press alone makes the item active and pushes
  // no request.
  const auto holding = harness.draw<Pushed>(view, NoState{}, Script().press(cancel));
  ASSERT_TRUE(holding.hits.active.has_value());
  EXPECT_EQ(holding.hits.active->label, "Cancel");
  EXPECT_TRUE(holding.requests.empty());

  const auto letting_go = harness.draw<Pushed>(view, NoState{}, Script().release(cancel));
  EXPECT_EQ(letting_go.requests, Pushed{"cancel"});
  ASSERT_TRUE(letting_go.hits.clicked.has_value());
  EXPECT_EQ(letting_go.hits.clicked->label, "Cancel");
}

TEST(FrameHarnessTest, ClickedFieldTakesTypedTextAndKeys) {
  FrameHarness harness;
  std::string name = "snare";
  auto view = [&name](const NoState&, Pushed& pushed) {
    char buffer[64];
    // std::string::copy writes no terminator, hence the next line. It copies at most 63
    // characters: "snare" ends at index 5, and a name of 70 characters would be cut and ended at
    // index 63.
    name.copy(buffer, sizeof buffer - 1);
    buffer[std::min(name.size(), sizeof buffer - 1)] = '\0';
    ImGui::SetNextItemWidth(200);
    // InputText returns true on a frame that changed the text, so typing may push several
    // intermediate names. The test therefore looks at the last request and not at their number.
    if (ImGui::InputText("##name", buffer, sizeof buffer)) {
      name = buffer;
      pushed.push_back(name);
    }
  };
  const auto first = harness.draw<Pushed>(view, NoState{});
  // The label "##name" shows no text, so the field is taken as the sole item, and later recognised
  // by its id.
  ASSERT_EQ(first.items.size(), 1u);
  const ImVec2 field = first.items[0].rect.centre();

  // The click gives the field the keyboard, and Ctrl+A selects "snare" so that the typed text
  // replaces it. Without the selection the old name would remain around the new text.
  const auto frame = harness.draw<Pushed>(
      view, NoState{}, Script().click(field).key(ImGuiKey_A, ImGuiKeyModFlags_Ctrl).type("kick 02"));

  EXPECT_EQ(name, "kick 02");
  ASSERT_FALSE(frame.requests.empty());
  EXPECT_EQ(frame.requests.back(), "kick 02");
  EXPECT_NE(frame.text("kick 02"), nullptr) << frame.all_text();
  ASSERT_TRUE(frame.hits.active.has_value());
  EXPECT_EQ(frame.hits.active->id, first.items[0].id);
}

TEST(FrameHarnessTest, EachScriptedInputReachesTheView) {
  FrameHarness harness;
  auto view = [](const NoState&, Pushed& pushed) {
    const ImGuiIO& io = ImGui::GetIO();
    // The false turns key repeat off, so a key held over several frames counts once.
    if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Z), false)) pushed.push_back("undo");
    if (!io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), false)) pushed.push_back("delete");
    ImGui::Selectable("row", false, 0, ImVec2(200, 20));
    // IsItemHovered asks about the item submitted last, so this line must directly follow the
    // "row" selectable. That selectable's own result is dropped, which is why a single click on it
    // is expected to push nothing.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) pushed.push_back("open");
    if (ImGui::Selectable("other row", false, 0, ImVec2(200, 20))) pushed.push_back(io.KeyCtrl ? "toggle" : "select");
    ImGui::BeginChild("list", ImVec2(200, 100), true);
    for (int i = 0; i < 50; ++i) ImGui::Text("line %d", i);
    // GetScrollY reads the current window, so it has to be asked before EndChild. It is above zero
    // on every frame drawn while the list is scrolled, not just on the one that got the wheel.
    if (ImGui::GetScrollY() > 0) pushed.push_back("scrolled");
    ImGui::EndChild();
  };
  const auto first = harness.draw<Pushed>(view, NoState{});
  const ImVec2 row = first.item("row")->rect.centre();
  const ImVec2 other_row = first.item("other row")->rect.centre();
  // The wheel goes to the window under the mouse, so the script needs a point inside the child; a
  // line of its text gives one.
  const ImVec2 list = first.text("line 1")->bounds.centre();
  struct Case {
    const char* what;
    Script script;
    Pushed expected;
  };
  const Case cases[] = {
      {"Ctrl+Z", Script().key(ImGuiKey_Z, ImGuiKeyModFlags_Ctrl), {"undo"}},
      {"Z alone", Script().key(ImGuiKey_Z), {}},
      {"Delete", Script().key(ImGuiKey_Delete), {"delete"}},
      {"a double click on the row", Script().double_click(row), {"open"}},
      {"a single click on the row", Script().click(row), {}},
      {"a click on the other row", Script().click(other_row), {"select"}},
      {"a Ctrl+click on the other row", Script().click(other_row, ImGuiMouseButton_Left, ImGuiKeyModFlags_Ctrl),
       {"toggle"}},
      {"the wheel over the list", Script().move_to(list).wheel(-1), {"scrolled"}},
  };
  for (const Case& c : cases) {
    // A new harness for each case keeps scrolling, held keys and the mouse position from leaking
    // into the next. The positions measured above still fit, because the same view is laid out
    // from the same start.
    FrameHarness fresh;
    EXPECT_EQ(fresh.draw<Pushed>(view, NoState{}, c.script).requests, c.expected) << c.what;
  }
}

TEST(FrameHarnessTest, UnbalancedViewFailsTheTestAndTheNextFrameStillDraws) {
  FrameHarness harness;
  auto left_open = [](const NoState&, Pushed&) {
    ImGui::Begin("left open");
    ImGui::PushID("never popped");
  };
  // This macro demands exactly one failure containing the given words, so the open window and the
  // unpopped ID must not be reported as two.
  EXPECT_NONFATAL_FAILURE(harness.draw<Pushed>(left_open, NoState{}), "missing End() for 'left open'");
  auto one_end_too_many = [](const NoState&, Pushed&) { ImGui::End(); };
  EXPECT_NONFATAL_FAILURE(harness.draw<Pushed>(one_end_too_many, NoState{}), "ended a window it did not begin");

  auto throwing = [](const NoState&, Pushed&) {
    ImGui::BeginChild("child");
    throw std::runtime_error("view failed");
  };
  // An exception from the view reaches the caller as it is, even though the child window was still
  // open when it was thrown.
  EXPECT_THROW(harness.draw<Pushed>(throwing, NoState{}), std::runtime_error);

  // Drawn on the same harness after three broken frames, this shows that none of them left ImGui's
  // stacks in a state that spoils the next frame.
  const auto frame = harness.draw<Pushed>([](const NoState&, Pushed&) { ImGui::TextUnformatted("fine"); }, NoState{});
  EXPECT_NE(frame.text("fine"), nullptr);
}

}  // namespace
}  // namespace quillmar::testing::frame_harness_checks
