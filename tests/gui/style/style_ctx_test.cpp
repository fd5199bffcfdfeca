// The style context: the state it resolves an element in under the theme editor's
// preview, and the hit list it reports painted elements to.
#include "gui/style/style_ctx.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "gui/style/theme.h"

namespace quillmar::style {
namespace {

using CC = ComponentClass;
using IS = InteractionState;

// GoogleTest builds a new fixture for each test, so preview targets and recorded hits do not carry
// over. Contexts made by ctx() share the fixture's registry and hit list, which is how a later
// preview() or record() shows up on both sides.
class StyleCtxTest : public ::testing::Test {
 protected:
  SharedStyleRegistry registry = std::make_shared<SharedRegistry>(
      StyleRegistry::from_theme(theme::Theme::load_preset("morning-mist")));
  SharedHitList hits = std::make_shared<HitList>();

  StyleCtx ctx(Page page, bool recording = false) const { return StyleCtx{registry, hits, page, recording}; }
  // Gives the expected style by naming the state outright, so the preview target plays no part.
  // The lock is a temporary held until the result has been computed.
  ResolvedStyle direct(Page page, CC component, IS state) const {
    return registry->lock()->resolve_for_state(page, component, state);
  }
  void preview(Page page, CC component, std::optional<IS> state) {
    // The lock is released at the end of this statement, before a test goes on to resolve through
    // a context.
    registry->lock()->preview_target = PreviewTarget{page, component, state};
  }
};

TEST_F(StyleCtxTest, ResolvesTheRestingStateUnlessThisPageAndClassArePreviewed) {
  // If hover looked like rest, the cases below would pass even with the preview ignored.
  ASSERT_NE(direct(Page::Settings, CC::SettingsButton, IS::Hover), direct(Page::Settings, CC::SettingsButton, IS::Default))
      << "the preset must tell hover from rest for this test to mean anything";
  struct Case {
    const char* what;
    // The "no preview" case still sets a target for the page and class, but without a state, and
    // resolving must then fall back to Default.
    std::optional<IS> preview_state;  // of (Settings, SettingsButton)
    Page page;
    CC component;
    IS expected;
  };
  const Case cases[] = {
      {"no preview", std::nullopt, Page::Settings, CC::SettingsButton, IS::Default},
      {"the previewed class on its page", IS::Hover, Page::Settings, CC::SettingsButton, IS::Hover},
      {"the previewed class in another state", IS::Disabled, Page::Settings, CC::SettingsButton, IS::Disabled},
      {"another class on the previewed page", IS::Hover, Page::Settings, CC::SettingsField, IS::Default},
      {"the previewed class on another page", IS::Hover, Page::Main, CC::SettingsButton, IS::Default},
  };
  for (const Case& c : cases) {
    // Each pass replaces the whole target, so the cases do not depend on their order.
    preview(Page::Settings, CC::SettingsButton, c.preview_state);
    EXPECT_EQ(ctx(c.page).resolve(c.component), direct(c.page, c.component, c.expected)) << c.what;
  }
}

TEST_F(StyleCtxTest, RecordsOnlyWhileRecordingInCallOrderWithRepeats) {
  const HitRect rect{1, 2, 30, 40};
  ctx(Page::Main, false).record(rect, CC::ListTab);
  EXPECT_TRUE(hits->entries().empty());

  const StyleCtx recording = ctx(Page::Main, true);
  recording.record(rect, CC::ListTab);
  recording.record(rect, CC::ListTab);
  recording.record({0, 0, 5, 5}, CC::PlayerButton);
  EXPECT_EQ(hits->entries(), (std::vector<HitEntry>{{rect, CC::ListTab}, {rect, CC::ListTab},
                                                    {{0, 0, 5, 5}, CC::PlayerButton}}));
}

TEST_F(StyleCtxTest, ResolvesAfterAnotherThreadThrewWhileHoldingTheRegistry) {
  // Capturing by reference works because the thread is joined before the test goes on.
  std::thread([&] {
    try {
      // The guard is destroyed while the exception unwinds, which frees the registry. The catch
      // must be inside the thread, because an exception leaving a thread function ends the
      // process.
      auto guard = registry->lock();
      throw std::runtime_error("a failing edit");
    } catch (const std::runtime_error&) {
    }
  }).join();
  EXPECT_EQ(ctx(Page::Main).resolve(CC::ListTab), direct(Page::Main, CC::ListTab, IS::Default));
}

}  // namespace
}  // namespace quillmar::style
