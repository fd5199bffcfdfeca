// Where a frame's draw data differs from the last drawn frame's: nothing for the same
// frame, the old and new places of the shapes that changed in a list of the same commands
// and of a list whose commands changed, the places of a texture whose
// pixels changed, and the whole window when the two cannot be compared; and the pixels of
// a command as the toolkit's renderer cuts them.
#include "gui/widgets/kept_frame.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <vector>

namespace quillmar::widgets {
namespace {

constexpr int kW = 400, kH = 300;

struct Fill {
  ImVec2 min, max;
  ImU32 colour = IM_COL32(10, 20, 30, 255);
  ImTextureID texture = nullptr;
};

// Draw lists of filled rectangles, one list per entry, as a frame's draw data.
class Frame {
 public:
  explicit Frame(const std::vector<std::vector<Fill>>& lists) {
    shared_.ClipRectFullscreen = ImVec4(0, 0, kW, kH);
    for (const auto& fills : lists) {
      auto list = std::make_unique<ImDrawList>(&shared_);
      list->_ResetForNewFrame();
      list->PushClipRect(ImVec2(0, 0), ImVec2(kW, kH));
      for (const Fill& fill : fills) {
        list->PushTextureID(fill.texture);
        list->AddRectFilled(fill.min, fill.max, fill.colour);
        list->PopTextureID();
      }
      pointers_.push_back(list.get());
      lists_.push_back(std::move(list));
    }
    data_.Valid = true;
    data_.CmdLists = pointers_.data();
    data_.CmdListsCount = static_cast<int>(pointers_.size());
    data_.DisplaySize = ImVec2(kW, kH);
    data_.FramebufferScale = ImVec2(1, 1);
  }
  DrawnFrame drawn(std::array<float, 4> clear = {0, 0, 0, 1}, int width = kW, int height = kH) const {
    return describe_frame(data_, clear, width, height);
  }

 private:
  ImDrawListSharedData shared_;
  std::vector<std::unique_ptr<ImDrawList>> lists_;
  std::vector<ImDrawList*> pointers_;
  ImDrawData data_;
};

const auto kTexture = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
const Fill kPanel{{10, 10}, {110, 60}};
const Fill kOther{{200, 100}, {260, 150}};

TEST(FrameDamage, WhatDiffersFromTheKeptFrame) {
  struct Case {
    const char* what;
    std::vector<std::vector<Fill>> before, after;
    std::vector<ImTextureID> changed_textures;
    bool full;
    std::vector<PixelRect> rects;
  };
  Fill recoloured = kPanel;
  recoloured.colour = IM_COL32(90, 20, 30, 255);
  Fill moved = kPanel;
  moved.min = {300, 200}, moved.max = {350, 250};
  Fill textured = kOther;
  textured.texture = kTexture;
  const Fill most{{0, 0}, {380, 280}};
  const Case cases[] = {
      {"the same frame", {{kPanel}, {kOther}}, {{kPanel}, {kOther}}, {}, false, {}},
      {"a list recoloured: its place, one pixel wider", {{kPanel}, {kOther}}, {{recoloured}, {kOther}}, {}, false,
       {{9, 9, 111, 61}}},
      {"a list moved: where it was and where it is", {{kPanel}, {kOther}}, {{moved}, {kOther}}, {}, false,
       {{9, 9, 111, 61}, {299, 199, 351, 251}}},
      {"one shape of a list recoloured: its place only", {{kPanel, kOther}}, {{recoloured, kOther}}, {}, false,
       {{9, 9, 111, 61}}},
      {"one shape of a list moved: where it was and where it is", {{kOther, kPanel}}, {{kOther, moved}}, {}, false,
       {{9, 9, 111, 61}, {299, 199, 351, 251}}},
      {"a shape added to a list: the list's old and new places (one holds the other)", {{kPanel}},
       {{kPanel, kOther}}, {}, false, {{9, 9, 261, 151}}},
      {"a list added", {{kPanel}}, {{kPanel}, {kOther}}, {}, false, {{199, 99, 261, 151}}},
      {"a list gone", {{kPanel}, {kOther}}, {{kPanel}}, {}, false, {{199, 99, 261, 151}}},
      {"a texture's pixels changed under an unchanged list", {{kPanel}, {textured}}, {{kPanel}, {textured}},
       {kTexture}, false, {{199, 99, 261, 151}}},
      {"another texture changed", {{kPanel}, {textured}}, {{kPanel}, {textured}},
       {reinterpret_cast<ImTextureID>(std::uintptr_t{8})}, false, {}},
      {"most of the window changed: all of it", {{kPanel}}, {{most}}, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameDamage damage = frame_damage(Frame(c.before).drawn(), Frame(c.after).drawn(), c.changed_textures);
    EXPECT_EQ(damage.full, c.full);
    EXPECT_EQ(damage.rects, c.rects);
  }
}

TEST(FrameDamage, FramesThatCannotBeComparedAreDrawnWhole) {
  const Frame frame({{kPanel}});
  const DrawnFrame kept = frame.drawn();
  struct Case {
    const char* what;
    DrawnFrame before, after;
  };
  const Case cases[] = {
      {"nothing kept", DrawnFrame{}, kept},
      {"another clear colour", kept, frame.drawn({0, 0, 1, 1})},
      {"another size", kept, frame.drawn({0, 0, 0, 1}, kW + 1, kH)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(frame_damage(c.before, c.after, {}).full);
  }
}

// The renderer's scissor box of a clip rectangle with fractions (x = int(10.5), width =
// int(90.25); from the bottom y = int(300 - 50.5), height = int(30.25): rows 21 to 51 from
// the top) cut to the triangles' bounds.
TEST(FrameDamage, ACommandsPixelsAreItsScissorBoxCutToItsTriangles) {
  ImDrawListSharedData shared;
  ImDrawList list(&shared);
  list._ResetForNewFrame();
  list.PushClipRect(ImVec2(10.5f, 20.25f), ImVec2(100.75f, 50.5f));
  list.AddRectFilled(ImVec2(0, 0), ImVec2(kW, kH), IM_COL32_WHITE);
  list.AddRectFilled(ImVec2(40.2f, 30.0f), ImVec2(60.0f, 35.5f), IM_COL32_WHITE);
  ASSERT_EQ(list.CmdBuffer.Size, 1);
  ImDrawCmd whole = list.CmdBuffer[0];
  whole.ElemCount = 6;
  EXPECT_EQ(command_pixels(list, whole, kW, kH), (PixelRect{10, 21, 100, 51}));
  ImDrawCmd small = whole;
  small.IdxOffset = 6;
  EXPECT_EQ(command_pixels(list, small, kW, kH), (PixelRect{39, 29, 61, 37}));
}

}  // namespace
}  // namespace quillmar::widgets
