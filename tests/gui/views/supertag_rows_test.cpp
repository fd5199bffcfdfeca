// The inspector's mark-colour palette and the selected sound's tag pills drawn headless:
// the "+" swatch only while the palette has room, a swatch click and the add click as
// requests, grey for an unreadable entry, the pills of a tag text in order with their
// colours, and nothing at all for a sound without tags.
#include "gui/views/inspector/supertag_rows.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gui/style/style_registry.h"
#include "tests/gui/support/english_interface.h"
#include "tests/gui/support/frame_harness.h"

namespace quillmar::views::inspector {
namespace {

using quillmar::testing::FrameHarness;
using quillmar::testing::Script;
using supertag::SuperTagRequest;

// Takes the view and queue in the shape harness.draw expects. Nothing else is drawn, so
// frame.items holds the swatches alone and item i is palette entry i, with any "+" after them.
void palette_view(const supertag::MarkPaletteView& v, SuperTagQueue& q) { show_mark_color_palette(v, q); }
// The trailing button is an item in every frame, even when no pill is drawn, so each item count
// below is the number of pills plus one.
void tags_view(const supertag::SelectedTagsView& v, SuperTagQueue& q) {
  show_selected_asset_supertags(v, q);
  ImGui::Button("after");  // where the next widget lands
}

TEST(SuperTagRowsView, PaletteSwatchesAndTheAddSwatch) {
  FrameHarness harness;
  // Five entries leave room for the add swatch. The last one is not a hex colour, which exercises
  // the fallback fill without dropping the swatch.
  supertag::MarkPaletteView five{{"#FF7E79", "#00D2A9", "#7A81FF", "#7B23AA", "bad"}};
  auto frame = harness.draw<SuperTagQueue>(palette_view, five);
  ASSERT_EQ(frame.items.size(), 6u) << "five swatches and +";
  for (const auto& item : frame.items) {
    EXPECT_FLOAT_EQ(item.rect.width(), 22.0f);
    EXPECT_FLOAT_EQ(item.rect.height(), 22.0f);
  }
  EXPECT_EQ(frame.fill_at(frame.items[0].rect.centre()), IM_COL32(0xFF, 0x7E, 0x79, 255));
  EXPECT_EQ(frame.fill_at(frame.items[4].rect.centre()), IM_COL32(0xA0, 0xA0, 0xA0, 255)) << "unreadable: grey";
  // Distance from one swatch's right edge to the next one's left edge, with half a pixel of
  // tolerance for rounding.
  EXPECT_NEAR(frame.items[1].rect.min.x - frame.items[0].rect.max.x, 4.0f, 0.5f);

  // The click lands on a position measured in the previous frame. That works because the same
  // harness draws the same view again, so the layout does not shift.
  auto clicked = harness.draw<SuperTagQueue>(palette_view, five, Script().click(frame.items[4].rect.centre()));
  ASSERT_EQ(clicked.requests.size(), 1u);
  EXPECT_EQ(std::get<supertag::MarkWithColour>(clicked.requests[0]).colour, "bad") << "acts with its text";
  // Index 5 is the add swatch, which follows palette entries 0 to 4.
  auto added = harness.draw<SuperTagQueue>(palette_view, five, Script().click(frame.items[5].rect.centre()));
  ASSERT_EQ(added.requests.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<supertag::AddPaletteColour>(added.requests[0]));

  // A copy with one more entry. The count stays at six, but it is now six swatches and no "+",
  // where before it was five swatches and one "+".
  supertag::MarkPaletteView six = five;
  six.palette.push_back("#D6A800");
  EXPECT_EQ(harness.draw<SuperTagQueue>(palette_view, six).items.size(), 6u) << "no + with six colours";
}

TEST(SuperTagRowsView, TheSelectedSoundsTagsAsPills) {
  FrameHarness harness;
  supertag::SelectedTagsView none;
  none.asset_path = "/a.wav";
  const auto bare = harness.draw<SuperTagQueue>(tags_view, none);
  ASSERT_EQ(bare.items.size(), 1u);
  // With no pills the button sits where the row would begin, so its top is the baseline for the
  // gap checked below.
  const float top = bare.items[0].rect.min.y;

  supertag::SelectedTagsView view = none;
  view.tags = {"Music/Pop", "Hit"};
  // Colours are keyed by the whole tag here. The later block keys one by the last part of the tag
  // instead.
  view.colours["Music/Pop"] = {10, 20, 30, 255};
  view.colours["Hit"] = {40, 50, 60, 255};
  auto frame = harness.draw<SuperTagQueue>(tags_view, view);
  ASSERT_EQ(frame.items.size(), 3u);
  EXPECT_GE(frame.items[0].rect.min.y, top + 8.0f) << "8 px above the pills";
  EXPECT_EQ(frame.items[0].label, "Pop") << "the name after the last /";
  EXPECT_EQ(frame.items[1].label, "Hit");
  EXPECT_GE(frame.items[0].rect.height(), 20.0f);
  // Samples 3 px inside the left edge at mid height, near the pill's end and not in the middle
  // where a label may lie.
  EXPECT_EQ(frame.fill_at({frame.items[0].rect.min.x + 3, frame.items[0].rect.centre().y}), IM_COL32(10, 20, 30, 255));

  // A colour only for the name, and none at all: the accent.
  view.colours = {{"Pop", {1, 2, 3, 255}}};
  // "Music/Pop" has no entry of its own now, so the entry for its name "Pop" applies. "Hit"
  // matches neither way and falls through to view.accent.
  frame = harness.draw<SuperTagQueue>(tags_view, view);
  EXPECT_EQ(frame.fill_at({frame.items[0].rect.min.x + 3, frame.items[0].rect.centre().y}), IM_COL32(1, 2, 3, 255));
  EXPECT_EQ(frame.fill_at({frame.items[1].rect.min.x + 3, frame.items[1].rect.centre().y}),
            IM_COL32(view.accent.r, view.accent.g, view.accent.b, 255));

  // The pill is labelled "Pop", but the request must carry the full path, or tags sharing a last
  // part could not be told apart.
  auto clicked = harness.draw<SuperTagQueue>(tags_view, view, Script().click(frame.items[0].rect.centre()));
  ASSERT_EQ(clicked.requests.size(), 1u);
  EXPECT_EQ(std::get<supertag::ScopeByTag>(clicked.requests[0]).tag, "Music/Pop") << "the whole tag";

  // asset_path is left unset, so the tag is ignored and the trailing button is the only item.
  supertag::SelectedTagsView unselected;
  unselected.tags = {"Hit"};
  EXPECT_EQ(harness.draw<SuperTagQueue>(tags_view, unselected).items.size(), 1u);
}

// A pill's hover text is the whole tag as the window's language reads it, each part of it.
TEST(SuperTagRowsView, APillsHoverTextReadsInTheWindowsLanguage) {
  // Created before the first draw and kept until the test ends, so both the measuring frame and
  // the hover frame are drawn with it in place.
  quillmar::testing::EnglishInterface english;
  FrameHarness harness;
  supertag::SelectedTagsView view;
  view.asset_path = "/a.wav";
  view.tags = {"音乐/流行"};
  const auto frame = harness.draw<SuperTagQueue>(tags_view, view);
  ASSERT_EQ(frame.items.size(), 2u);
  EXPECT_EQ(frame.items[0].label, "Pop");
  const ImVec2 over = frame.items[0].rect.centre();
  const auto hovered = harness.draw<SuperTagQueue>(tags_view, view, Script().move_to(over).move_to(over));
  std::string tip;
  for (const auto& text : hovered.texts) {
    // ImGui gives its tooltip windows names with this prefix. Filtering on it leaves out the
    // pill's own "Pop", and joining the pieces makes the check independent of how the tooltip's
    // text is split.
    if (text.window.starts_with("##Tooltip")) tip += text.text;
  }
  EXPECT_EQ(tip, "Music/Pop") << hovered.all_text();
}

TEST(SuperTagRowsView, SecondaryClicksAskForTheirMenus) {
  FrameHarness harness;
  const supertag::MarkPaletteView palette{{"#FF7E79", "#00D2A9"}};
  // A first frame without input finds where the swatches are; the second one clicks there.
  const auto swatches = harness.draw<SuperTagQueue>(palette_view, palette);
  const auto swatch_menu = harness.draw<SuperTagQueue>(palette_view, palette,
                                                       Script().click(swatches.items[1].rect.centre(), ImGuiMouseButton_Right));
  ASSERT_EQ(swatch_menu.requests.size(), 1u);
  // std::get throws if the request is of another kind, which fails the test. The reference points
  // into swatch_menu, so that frame has to outlive its uses.
  const auto& colour = std::get<supertag::OpenSuperTagRowMenu>(swatch_menu.requests[0]).menu;
  EXPECT_EQ(colour.kind, context_menu::MenuKind::SuperTagColor);
  // The target names the colour by its palette text, here entry 1, the swatch that was clicked.
  EXPECT_EQ(colour.target, context_menu::MenuTarget(context_menu::target::MarkColor{"#00D2A9"}));

  supertag::SelectedTagsView view;
  view.asset_path = "/a.wav";
  view.tags = {"Music/Pop", "Hit"};
  const auto pills = harness.draw<SuperTagQueue>(tags_view, view);
  const auto pill_menu =
      harness.draw<SuperTagQueue>(tags_view, view, Script().click(pills.items[0].rect.centre(), ImGuiMouseButton_Right));
  ASSERT_EQ(pill_menu.requests.size(), 1u) << "a secondary click scopes nothing";
  const auto& tag = std::get<supertag::OpenSuperTagRowMenu>(pill_menu.requests[0]).menu;
  EXPECT_EQ(tag.kind, context_menu::MenuKind::AssetSuperTag);
  EXPECT_EQ(tag.target, context_menu::MenuTarget(context_menu::target::AssetSuperTag{"/a.wav", "Music/Pop"}));
}

TEST(SuperTagRowsView, TheRowsWearTheirClassesAndReportThem) {
  FrameHarness harness;
  const theme::Theme theme = theme::Theme::load_preset("morning-mist");
  // The registry and the hit list are shared pointers, so each view's copy of ctx reads the same
  // overrides and adds to the same list.
  style::StyleCtx ctx{std::make_shared<style::SharedRegistry>(style::StyleRegistry::from_theme(theme)),
                      std::make_shared<style::HitList>(), style::Page::Main, true};
  {
    style::StyleOverride plus;
    plus.fill = theme::Color32{200, 10, 10, 255};
    // The lock is a temporary released at the end of the statement, so it is not held while the
    // views are drawn. The overrides must be set before those draws to be seen.
    ctx.registry->lock()->set_page_class(style::Page::Main, style::ComponentClass::SuperTagAddButton, plus);
    style::StyleOverride text;
    text.text_color = theme::Color32{1, 2, 3, 255};
    ctx.registry->lock()->set_page_class(style::Page::Main, style::ComponentClass::SuperTagPillText, text);
  }
  const auto palette = harness.draw<SuperTagQueue>(palette_view, supertag::MarkPaletteView{{"#FF7E79"}, ctx});
  // One palette entry and the "+", which makes items[1] the add swatch.
  ASSERT_EQ(palette.items.size(), 2u);
  EXPECT_EQ(palette.fill_at(palette.items[1].rect.centre()), IM_COL32(200, 10, 10, 255)) << "the + swatch's class fill";

  supertag::SelectedTagsView view;
  view.asset_path = "/a.wav";
  view.tags = {"Hit"};
  view.style = ctx;
  const auto pills = harness.draw<SuperTagQueue>(tags_view, view);
  const auto* hit = pills.text("Hit");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->colour, IM_COL32(1, 2, 3, 255)) << "the pill text's class colour";

  // Both draws wrote to the same hit list, so one pass covers palette and pills. The set absorbs a
  // class that was recorded more than once.
  std::set<style::ComponentClass> recorded;
  for (const auto& entry : ctx.hits->entries()) recorded.insert(entry.component);
  EXPECT_TRUE(recorded.contains(style::ComponentClass::SuperTagAddButton));
  EXPECT_TRUE(recorded.contains(style::ComponentClass::SuperTagPillText));
}

}  // namespace
}  // namespace quillmar::views::inspector
