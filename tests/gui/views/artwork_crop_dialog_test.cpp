// The artwork crop dialog and the default-artwork row drawn headless (in English, so their
// texts read back): drags over the pan area move the crop as the image follows the pointer
// and stop at the edges, an axis showing all of the image stays, the buttons and Escape
// answer, and nothing answers while a store runs; the row's three buttons.
#include "gui/views/settings/artwork_crop_dialog.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <variant>

#include "gui/i18n/i18n.h"
#include "tests/gui/support/frame_harness.h"
#include "tests/gui/support/english_interface.h"

namespace quillmar::views::settings {
namespace {

namespace ac = quillmar::artwork_crop;
namespace sr = quillmar::settings_window::settings_request;
using quillmar::testing::FrameHarness;
using quillmar::testing::Script;

// Every frame's answer, the view's crop kept moving as the application would move it.
struct Answers {
  std::vector<ac::DialogAnswer> frames;
  bool confirmed() const {
    return std::any_of(frames.begin(), frames.end(), [](const auto& a) { return a.confirm; });
  }
  bool cancelled() const {
    return std::any_of(frames.begin(), frames.end(), [](const auto& a) { return a.cancel; });
  }
};

class ArtworkCropDialogTest : public ::testing::Test {
 protected:

  quillmar::testing::Frame<Answers> draw(const Script& script = {}) {
    return harness_.draw<Answers>(
        [&](const ac::DialogView&, Answers& answers) {
          ac::DialogAnswer answer;
          draw_artwork_crop_dialog(kit_, view_, answer);
          if (answer.moved_centre) {
            view_.x = answer.moved_centre->x;
            view_.y = answer.moved_centre->y;
          }
          answers.frames.push_back(answer);
        },
        view_, script);
  }
  // The pan area: the one 320 x 320 item.
  quillmar::testing::Rect pan_area() {
    const auto frame = draw();
    for (const auto& item : frame.items) {
      if (item.rect.width() == ac::PAN_AREA_SIDE && item.rect.height() == ac::PAN_AREA_SIDE) return item.rect;
    }
    ADD_FAILURE() << "no pan area";
    return {};
  }
  void drag(ImVec2 by) {
    const ImVec2 from = pan_area().centre();
    draw(Script().press(from).move_to(ImVec2(from.x + by.x, from.y + by.y)).release(ImVec2(from.x + by.x, from.y + by.y)));
  }

  quillmar::testing::EnglishInterface english_;
  FrameHarness harness_;
  SettingsKit kit_;
  ac::DialogView view_;
};

TEST_F(ArtworkCropDialogTest, DragsFollowThePointerAndStopAtTheEdge) {
  view_.image_width = 600;
  view_.image_height = 600;
  view_.zoom = 200;
  drag(ImVec2(80, 0));
  EXPECT_FLOAT_EQ(view_.x, 25.0f);
  EXPECT_FLOAT_EQ(view_.y, 50.0f);
  drag(ImVec2(160, 0));
  EXPECT_FLOAT_EQ(view_.x, 0.0f);

  // 1000 x 500 at zoom 100: the height is all shown, so only across moves.
  view_ = {};
  view_.image_width = 1000;
  view_.image_height = 500;
  drag(ImVec2(0, 120));
  EXPECT_FLOAT_EQ(view_.y, 50.0f);
  drag(ImVec2(-32, 0));
  EXPECT_FLOAT_EQ(view_.x, 60.0f);
}

TEST_F(ArtworkCropDialogTest, ButtonsAndEscapeAnswerExceptWhileAStoreRuns) {
  view_.for_default_artwork = false;
  auto frame = draw();
  ASSERT_NE(frame.text("Edit cover image"), nullptr);
  ASSERT_NE(frame.item("OK"), nullptr);
  ASSERT_NE(frame.item("Cancel"), nullptr);
  EXPECT_TRUE(draw(Script().click(frame.item("OK")->rect.centre())).requests.confirmed());
  EXPECT_TRUE(draw(Script().click(frame.item("Cancel")->rect.centre())).requests.cancelled());
  EXPECT_TRUE(draw(Script().key(ImGuiKey_Escape)).requests.cancelled());

  // A message stays under the zoom row.
  view_.status = i18n::translate("数据库尚未就绪。");
  EXPECT_NE(draw().text("The library database is not ready yet."), nullptr);

  // Storing: the line says so and nothing answers.
  view_.busy = ac::Busy::Saving;
  frame = draw();
  // The default font lacks the ellipsis, so only the words are read.
  EXPECT_NE(frame.all_text().find("Saving the cover"), std::string::npos);
  EXPECT_EQ(frame.text("The library database is not ready yet."), nullptr);
  const auto busy = draw(Script()
                             .click(frame.item("OK")->rect.centre())
                             .click(frame.item("Cancel")->rect.centre())
                             .key(ImGuiKey_Escape));
  EXPECT_FALSE(busy.requests.confirmed());
  EXPECT_FALSE(busy.requests.cancelled());

  // Reading the image: cancel works, confirming waits for the picture.
  view_.busy = ac::Busy::Loading;
  view_.for_default_artwork = true;
  frame = draw();
  EXPECT_NE(frame.text("Edit default artwork"), nullptr);
  EXPECT_NE(frame.all_text().find("Reading the image"), std::string::npos);
  EXPECT_FALSE(draw(Script().click(frame.item("OK")->rect.centre())).requests.confirmed());
  EXPECT_TRUE(draw(Script().click(frame.item("Cancel")->rect.centre())).requests.cancelled());
}

TEST_F(ArtworkCropDialogTest, TheBackdropTakesTheClicksMeantForTheWindowBehind) {
  bool behind_clicked = false;
  const auto view = [&](const ac::DialogView& v, Answers& answers) {
    if (ImGui::Button("Behind")) behind_clicked = true;
    ac::DialogAnswer answer;
    draw_artwork_crop_dialog(kit_, v, answer);
    answers.frames.push_back(answer);
  };
  const auto first = harness_.draw<Answers>(view, view_);
  const auto* behind = first.item("Behind");
  ASSERT_NE(behind, nullptr);
  const auto clicked = harness_.draw<Answers>(view, view_, Script().click(behind->rect.centre()));
  EXPECT_FALSE(behind_clicked);
  EXPECT_FALSE(clicked.requests.cancelled()) << "a click outside the dialog is no cancel";
}

void draw_row(const ac::DefaultArtworkRow& row, quillmar::settings_window::SettingsRequests& requests) {
  ImGui::SetNextWindowSize(ImVec2(640, 200));
  ImGui::Begin("row-host");
  draw_default_artwork_row(SettingsKit{}, row, requests);
  ImGui::End();
}

TEST_F(ArtworkCropDialogTest, TheRowAsksForTheChooserTheCropAndTheReset) {
  FrameHarness harness;
  ac::DefaultArtworkRow row;
  auto frame = harness.draw(draw_row, row);
  ASSERT_NE(frame.item("Change default artwork"), nullptr);
  ASSERT_NE(frame.item("Edit crop"), nullptr);
  ASSERT_NE(frame.item("Restore built-in image"), nullptr);
  const auto clicks = [&](const char* label) {
    return harness.draw(draw_row, row, Script().click(frame.item(label)->rect.centre())).requests.all();
  };
  using Requests = std::vector<quillmar::settings_window::SettingsRequest>;
  EXPECT_EQ(clicks("Change default artwork"), (Requests{sr::ChangeDefaultArtwork{}}));
  EXPECT_TRUE(clicks("Edit crop").empty()) << "nothing to edit without an own image";
  EXPECT_EQ(clicks("Restore built-in image"), (Requests{sr::ResetDefaultArtwork{}}));
  row.has_custom = true;
  row.custom_path = "/pics/cover.png";
  EXPECT_EQ(clicks("Edit crop"), (Requests{sr::EditDefaultArtworkCrop{}}));
  row.chooser_pending = true;
  EXPECT_TRUE(clicks("Change default artwork").empty()) << "one chooser at a time";
}

}  // namespace
}  // namespace quillmar::views::settings
