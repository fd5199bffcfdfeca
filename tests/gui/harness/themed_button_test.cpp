// The frame harness on its example: a button drawn in the style the registry resolves for
// its interaction state, which asks for a sound to be played when it is clicked.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/style/style_registry.h"
#include "gui/style/theme.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::testing::themed_button_example {
namespace {

using style::ComponentClass;
using style::InteractionState;
using style::Page;

// The example's closed request type and its queue.
struct PlaySound {
  std::int64_t asset_id = 0;
  // Comparing the variants in the click test needs equality on each alternative.
  bool operator==(const PlaySound&) const = default;
};
// The button never pushes this one. It gives the variant a second alternative, so a comparison
// checks the kind of request as well as its contents.
struct StopPlayback {
  bool operator==(const StopPlayback&) const = default;
};
using ExampleRequest = std::variant<PlaySound, StopPlayback>;

// draw() is called without a template argument for this type, since themed_button's signature
// names it; the tests read the filled queue back as the frame's requests.
struct ExampleQueue {
  void push(ExampleRequest request) { pushed.push_back(std::move(request)); }
  std::vector<ExampleRequest> pushed;
};

struct ThemedButtonState {
  style::SharedStyleRegistry registry;
  std::string label;
  std::int64_t asset_id = 0;
};

// The registry's colours are already multiplied by their alpha, while ImGui multiplies by alpha
// when it blends. Undoing the first keeps translucent colours from darkening twice: premultiplied
// (128, 0, 0, 128) becomes (255, 0, 0, 128).
ImU32 toolkit_colour(theme::Color32 premultiplied) {
  const theme::Color32 c = theme::unmultiply(premultiplied);
  return IM_COL32(c.r, c.g, c.b, c.a);
}

// The style is returned by value, so it outlives the temporary that lock() gives, which ends with
// the statement.
style::ResolvedStyle button_style(const ThemedButtonState& state, InteractionState look) {
  return state.registry->lock()->resolve_for_state(Page::Startup, ComponentClass::StartupButton, look);
}

// The view: an invisible button for the input, painted in the style of its state.
void themed_button(const ThemedButtonState& state, ExampleQueue& queue) {
  // The size must be known before the item exists, and its state only afterwards, so layout uses
  // the resting style. The button thus keeps its size when hovered or pressed. A text of 70 × 13
  // with padding 8 × 4 gives 86 × 21.
  const style::ResolvedStyle rest = button_style(state, InteractionState::Default);
  const ImVec2 padding{rest.padding.x, rest.padding.y};
  const ImVec2 text = ImGui::CalcTextSize(state.label.c_str());
  const bool clicked =
      ImGui::InvisibleButton(state.label.c_str(), ImVec2(text.x + 2 * padding.x, text.y + 2 * padding.y));
  // Both questions concern the item submitted last, so no other item may come between. Active is
  // asked first because a pressed button is usually hovered too; it also stays active while the
  // mouse is dragged off it.
  const InteractionState look = ImGui::IsItemActive()    ? InteractionState::Pressed
                                : ImGui::IsItemHovered() ? InteractionState::Hover
                                                         : InteractionState::Default;
  const style::ResolvedStyle s = button_style(state, look);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  // The draw list paints in order, so the fill has to be added before the text.
  draw->AddRectFilled(min, ImGui::GetItemRectMax(), toolkit_colour(s.fill), s.corner_radius);
  draw->AddText(ImVec2(min.x + padding.x, min.y + padding.y), toolkit_colour(s.text_color), state.label.c_str());
  if (clicked) queue.push(PlaySound{state.asset_id});
}

class ThemedButtonTest : public ::testing::Test {
 protected:
  // The label doubles as the ImGui id and as the name the tests look the item up by; the 7 is the
  // asset id expected in the click's request.
  ThemedButtonState state{std::make_shared<style::SharedRegistry>(
                              style::StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist"))),
                          "Play sound", 7};
  FrameHarness harness;

  // Where the button is, from a frame without input.
  Rect button_rect() {
    const auto frame = harness.draw(themed_button, state);
    const DrawnItem* button = frame.item("Play sound");
    if (button == nullptr) {
      ADD_FAILURE() << "no item labelled \"Play sound\"; drawn:\n" << frame.all_text();
      // After the recorded failure the test continues with a default rectangle, so its later
      // expectations may fail as well.
      return {};
    }
    return button->rect;
  }
};

TEST_F(ThemedButtonTest, ShowsItsLabelOnItsRestingFill) {
  const auto frame = harness.draw(themed_button, state);

  const DrawnText* label = frame.text("Play sound");
  ASSERT_NE(label, nullptr) << frame.all_text();
  const DrawnItem* button = frame.item("Play sound");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->rect.contains(label->bounds));
  // The expected colours go through the same registry and conversion as the view's. This checks
  // that the right state was chosen and reached the draw list, not which colours the preset holds.
  EXPECT_EQ(label->colour, toolkit_colour(button_style(state, InteractionState::Default).text_color));
  EXPECT_EQ(frame.fill_at(button->rect.centre()),
            toolkit_colour(button_style(state, InteractionState::Default).fill));
  EXPECT_TRUE(frame.requests.pushed.empty());
}

TEST_F(ThemedButtonTest, HoveredTakesTheRegistrysHoverFill) {
  const ImU32 rest = toolkit_colour(button_style(state, InteractionState::Default).fill);
  const ImU32 hover = toolkit_colour(button_style(state, InteractionState::Hover).fill);
  ASSERT_NE(rest, hover) << "the preset must tell the two states apart for this test to mean anything";
  const Rect rect = button_rect();

  const auto frame = harness.draw(themed_button, state, Script().move_to(rect.centre()));

  ASSERT_TRUE(frame.hits.hovered.has_value());
  EXPECT_EQ(frame.hits.hovered->label, "Play sound");
  EXPECT_EQ(frame.fill_at(rect.centre()), hover);
  EXPECT_TRUE(frame.requests.pushed.empty());
}

TEST_F(ThemedButtonTest, ClickPushesItsRequestExactlyOnce) {
  const Rect rect = button_rect();

  // Press and release are in one script, so a single draw must carry the whole click: one request,
  // and no item left active.
  const auto frame = harness.draw(themed_button, state, Script().click(rect.centre()));

  EXPECT_EQ(frame.requests.pushed, (std::vector<ExampleRequest>{PlaySound{7}}));
  ASSERT_TRUE(frame.hits.clicked.has_value());
  EXPECT_EQ(frame.hits.clicked->label, "Play sound");
  EXPECT_FALSE(frame.hits.active.has_value());
}

TEST_F(ThemedButtonTest, InputThatIsNotAClickPushesNothing) {
  const Rect rect = button_rect();
  const ImVec2 centre = rect.centre();
  // The point lies 40 pixels beyond the bottom right corner on both axes, clear of the button.
  const ImVec2 outside{rect.max.x + 40, rect.max.y + 40};
  struct Case {
    const char* what;
    Script script;
  };
  // A click needs both the press and the release on the button, so each of the two drags breaks
  // one half of that.
  const Case cases[] = {
      {"hovering", Script().move_to(centre)},
      {"clicking beside it", Script().click(outside)},
      {"pressing on it and letting go beside it", Script().press(centre).move_to(outside).release(outside)},
      {"pressing beside it and letting go on it", Script().press(outside).move_to(centre).release(centre)},
      {"pressing Enter", Script().move_to(centre).key(ImGuiKey_Enter)},
  };
  // The cases share the fixture's harness, so a script that presses must also release, or the held
  // mouse button would carry over into the next case.
  for (const Case& c : cases) {
    const auto frame = harness.draw(themed_button, state, c.script);
    EXPECT_TRUE(frame.requests.pushed.empty()) << c.what;
    EXPECT_FALSE(frame.hits.clicked.has_value()) << c.what;
  }
}

}  // namespace
}  // namespace quillmar::testing::themed_button_example
