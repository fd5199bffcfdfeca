// The window's frame dump on a context of the test's own: what a frame drew (items with
// their labels, icons, windows and disabled state; texts; the input ImGui saw, counted over
// frames) written as the file the journeys read, and read back from it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gui/testing/frame_dump.h"
#include "tests/support/test_env.h"

namespace quillmar::testing::frame_dump_checks {
namespace {

namespace fs = std::filesystem;

// A picture that the dump names, as the window names its icons' textures.
ImTextureID const kGear = reinterpret_cast<ImTextureID>(std::uintptr_t{0x6EA2});

// One ImGui context with a built font atlas and a writer whose every frame the test scripts.
class DumpedContext {
 public:
  explicit DumpedContext(fs::path file)
      : file_(std::move(file)),
        writer_(file_, [](ImTextureID texture) -> std::optional<std::string> {
          if (texture == kGear) return "gear-fill";
          return std::nullopt;
        }) {
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
  }
  ~DumpedContext() {
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }

  // One frame: the input is set before it, the body draws inside a window named "panel".
  FrameDump frame(std::uint64_t number, const std::function<void(ImGuiIO&)>& input,
                  const std::function<void()>& body,
                  std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now()) {
    input(ImGui::GetIO());
    writer_.frame_begins(context_);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("panel");
    body();
    ImGui::End();
    ImGui::Render();
    const auto written = writer_.frame_drawn(number, shown);
    EXPECT_TRUE(written) << written.error();
    auto parsed = parse_frame_dump(read_file(file_));
    EXPECT_TRUE(parsed) << parsed.error();
    return parsed ? *parsed : FrameDump{};
  }

 private:
  fs::path file_;
  FrameDumpWriter writer_;
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

void buttons() {
  ImGui::Button("Play");
  ImGui::BeginDisabled();
  ImGui::Button("Stop");
  ImGui::EndDisabled();
  ImGui::ImageButton(kGear, ImVec2(16, 16));
  ImGui::TextUnformatted("Volume 50%");
}

TEST(FrameDumpTest, ItemsCarryTheirLabelsIconsWindowsAndDisabledState) {
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  const FrameDump dump = context.frame(7, [](ImGuiIO&) {}, buttons);

  EXPECT_EQ(dump.frame, 7u);
  EXPECT_EQ(dump.size.x, 800);
  EXPECT_EQ(dump.size.y, 600);
  ASSERT_EQ(dump.depth_of("panel"), static_cast<int>(dump.windows.size()) - 1) << "the panel is the front window";
  const DrawnItem* play = dump.item("Play");
  const DrawnItem* stop = dump.item("Stop");
  ASSERT_NE(play, nullptr);
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(play->disabled);
  EXPECT_TRUE(stop->disabled);
  EXPECT_EQ(play->window, "panel");
  EXPECT_TRUE(dump.windows.back().rect.contains(play->rect));
  const DrawnItem* gear = dump.item_with_icon("gear-fill");
  ASSERT_NE(gear, nullptr);
  EXPECT_EQ(gear->label, "");
  ASSERT_EQ(dump.images.size(), 1u) << "only named pictures are listed";
  EXPECT_TRUE(gear->rect.contains(dump.images[0].rect));
  ASSERT_NE(dump.text("Volume 50%"), nullptr);
  EXPECT_TRUE(dump.windows.back().rect.contains(dump.text("Volume 50%")->bounds));
}

TEST(FrameDumpTest, InputIsCountedAcrossFramesThatWereNotRead) {
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  const ImVec2 over_play(30, 40);
  context.frame(1, [&](ImGuiIO& io) { io.MousePos = over_play; }, buttons);
  context.frame(2, [](ImGuiIO& io) {
    io.MouseDown[0] = true;
    io.MouseWheel = -2;
    io.AddInputCharactersUTF8("d\xc3\xb6or");
  }, buttons);
  const FrameDump held = context.frame(3, [](ImGuiIO& io) { io.MouseDown[0] = true; }, buttons);
  EXPECT_EQ(held.buttons, 1u);
  EXPECT_EQ(held.input.presses[0], 1u);
  EXPECT_EQ(held.input.releases[0], 0u);
  context.frame(4, [](ImGuiIO& io) {
    io.MouseDown[0] = false;
    io.KeysDown[40] = true;
  }, buttons);
  const FrameDump last = context.frame(5, [](ImGuiIO& io) { io.KeysDown[40] = false; }, buttons);

  EXPECT_EQ(last.mouse.x, over_play.x);
  EXPECT_EQ(last.mouse.y, over_play.y);
  EXPECT_EQ(last.buttons, 0u);
  EXPECT_EQ(last.input.presses[0], 1u);
  EXPECT_EQ(last.input.releases[0], 1u);
  EXPECT_EQ(last.input.wheel, -2);
  EXPECT_EQ(last.input.characters, 4u) << "characters, not bytes";
  EXPECT_EQ(last.input.keys_pressed, 1u);
  EXPECT_EQ(last.input.keys_released, 1u);
}

// A benchmark that has found its controls asks for frames without what they drew; input
// and times still count, and taking the switch away brings everything back.
TEST(FrameDumpTest, ALightSwitchLeavesOutWhatTheFramesDrewButNotTheirInputOrTimes) {
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  std::ofstream(folder.path() / "frame.json.light").put('\n');
  context.frame(1, [](ImGuiIO& io) { io.MouseDown[0] = true; }, buttons);
  const FrameDump light = context.frame(2, [](ImGuiIO& io) { io.MouseDown[0] = false; }, buttons);
  EXPECT_EQ(light.frame, 2u);
  EXPECT_EQ(light.input.presses[0], 1u);
  EXPECT_EQ(light.input.releases[0], 1u);
  EXPECT_TRUE(light.items.empty());
  EXPECT_TRUE(light.texts.empty());
  EXPECT_TRUE(light.windows.empty());
  fs::remove(folder.path() / "frame.json.light");
  const FrameDump full = context.frame(3, [](ImGuiIO&) {}, buttons);
  EXPECT_NE(full.item("Play"), nullptr);
  EXPECT_NE(full.text("Volume 50%"), nullptr);
}

TEST(FrameDumpTest, EachFrameCarriesTheSteadyClockTimeItWasShown) {
  // A reader in another process compares it with its own steady clock, to the nanosecond.
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  const std::chrono::steady_clock::time_point shown{std::chrono::nanoseconds(81'234'567'890'123)};
  EXPECT_EQ(context.frame(1, [](ImGuiIO&) {}, buttons, shown).shown_ns, 81'234'567'890'123);
  EXPECT_EQ(context.frame(2, [](ImGuiIO&) {}, buttons, shown + std::chrono::nanoseconds(16'666'667)).shown_ns,
            81'234'584'556'790);
}

TEST(FrameDumpTest, ATextThatIsNoDumpIsRefusedWithWhatIsWrong) {
  for (const char* text : {"", "{\"frame\": 1}", "[1, 2]", "{\"frame\": \"one\"}"}) {
    const auto parsed = parse_frame_dump(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("not a frame dump: ")) << parsed.error();
  }
}

}  // namespace
}  // namespace quillmar::testing::frame_dump_checks
