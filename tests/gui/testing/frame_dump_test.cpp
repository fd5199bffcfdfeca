// The window's frame dump on a context of the test's own: what a frame drew (items with
// their labels, icons, windows and disabled state; texts; the input ImGui saw, counted over
// frames) written as the file the journeys read, and read back from it.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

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
  // The writer gets a namer that knows one texture. For any other, the font atlas included, it
  // answers nullopt, so those pictures have no name to be listed under.
  explicit DumpedContext(fs::path file)
      : file_(std::move(file)),
        writer_(file_, [](ImTextureID texture) -> std::optional<std::string> {
          if (texture == kGear) return "gear-fill";
          return std::nullopt;
        }) {
    // Kept so that the destructor can make it current again; it is null when no context was
    // current.
    previous_ = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Asking for the pixels is what builds the atlas. No renderer does it here, and NewFrame
    // asserts that the atlas is built; the pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // A stand-alone id, different from kGear, so the text drawn from the atlas is never taken for
    // the gear picture.
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
  }
  ~DumpedContext() {
    // The context is destroyed first and the earlier one made current last, so code that runs
    // after the test finds the context it had before.
    ImGui::DestroyContext(context_);
    ImGui::SetCurrentContext(previous_);
  }

  // One frame: the input is set before it, the body draws inside a window named "panel".
  FrameDump frame(std::uint64_t number, const std::function<void(ImGuiIO&)>& input,
                  const std::function<void()>& body,
                  std::chrono::steady_clock::time_point shown = std::chrono::steady_clock::now()) {
    // Mouse position, buttons and keys stay in the io from one call to the next until a test
    // changes them; ImGui clears the wheel and the typed characters itself at the end of a frame.
    input(ImGui::GetIO());
    // Called once the input is in the io but before NewFrame, so the writer can see this frame's
    // input as the test set it.
    writer_.frame_begins(context_);
    ImGui::NewFrame();
    // The panel covers x 10 to 410 and y 10 to 310, inside the 800 by 600 display, so a test can
    // aim at fixed points.
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("panel");
    body();
    ImGui::End();
    ImGui::Render();
    // Comes after Render, when the frame's draw data is complete. The file is then read back from
    // disk, so each call checks writing and parsing together.
    const auto written = writer_.frame_drawn(number, shown);
    EXPECT_TRUE(written) << written.error();
    auto parsed = parse_frame_dump(read_file(file_));
    EXPECT_TRUE(parsed) << parsed.error();
    // A dump that does not parse has already failed the test; an empty one is returned so that the
    // caller's checks go on without reading a missing value.
    return parsed ? *parsed : FrameDump{};
  }

 private:
  // Declared before writer_, which is constructed from it: members are initialised in the order of
  // their declaration.
  fs::path file_;
  FrameDumpWriter writer_;
  ImGuiContext* previous_ = nullptr;
  ImGuiContext* context_ = nullptr;
};

// The body shared by the tests: a plain button, a disabled one, one that shows only a picture, and
// a text that is no item.
void buttons() {
  ImGui::Button("Play");
  ImGui::BeginDisabled();
  ImGui::Button("Stop");
  ImGui::EndDisabled();
  ImGui::ImageButton(kGear, ImVec2(16, 16));
  ImGui::TextUnformatted("Volume 50%");
}

// Draws one frame without input and looks each widget up by what it shows: label, icon or text.
TEST(FrameDumpTest, ItemsCarryTheirLabelsIconsWindowsAndDisabledState) {
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  const FrameDump dump = context.frame(7, [](ImGuiIO&) {}, buttons);

  EXPECT_EQ(dump.frame, 7u);
  EXPECT_EQ(dump.size.x, 800);
  EXPECT_EQ(dump.size.y, 600);
  // Windows are listed back to front, so the front one has the highest index: with two windows the
  // panel must be at 1. The checks on windows.back() below rely on this, hence ASSERT.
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
  // The image button draws no text, so it has no label and can be found by its icon alone.
  EXPECT_EQ(gear->label, "");
  // The labels are drawn from the font atlas texture, which the namer does not know, so the gear
  // is the single entry.
  ASSERT_EQ(dump.images.size(), 1u) << "only named pictures are listed";
  EXPECT_TRUE(gear->rect.contains(dump.images[0].rect));
  ASSERT_NE(dump.text("Volume 50%"), nullptr);
  EXPECT_TRUE(dump.windows.back().rect.contains(dump.text("Volume 50%")->bounds));
}

// Plays five frames and looks only at the third and the last. The counts are running totals, so a
// reader that skipped the frames between still learns of every press.
TEST(FrameDumpTest, InputIsCountedAcrossFramesThatWereNotRead) {
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  const ImVec2 over_play(30, 40);
  context.frame(1, [&](ImGuiIO& io) { io.MousePos = over_play; }, buttons);
  // The only frame with wheel and text input. ImGui drops both when the frame ends, so the values
  // expected at frame 5 can come only from the writer's totals.
  context.frame(2, [](ImGuiIO& io) {
    io.MouseDown[0] = true;
    io.MouseWheel = -2;
    io.AddInputCharactersUTF8("d\xc3\xb6or");
  }, buttons);
  // The button is still down from frame 2. Holding it is not a second press, so the count stays 1.
  const FrameDump held = context.frame(3, [](ImGuiIO& io) { io.MouseDown[0] = true; }, buttons);
  EXPECT_EQ(held.buttons, 1u);
  EXPECT_EQ(held.input.presses[0], 1u);
  EXPECT_EQ(held.input.releases[0], 0u);
  // The button comes up and a key goes down on the same frame; the key comes up on the next. That
  // makes one release, one key press and one key release in the last dump.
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
  // The typed text is five bytes, but its second letter takes two of them, which leaves 4
  // characters.
  EXPECT_EQ(last.input.characters, 4u) << "characters, not bytes";
  EXPECT_EQ(last.input.keys_pressed, 1u);
  EXPECT_EQ(last.input.keys_released, 1u);
}

// A benchmark that has found its controls asks for frames without what they drew; input
// and times still count, and taking the switch away brings everything back.
TEST(FrameDumpTest, ALightSwitchLeavesOutWhatTheFramesDrewButNotTheirInputOrTimes) {
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  // The switch is a file beside the dump, named after it with ".light" added. The temporary stream
  // closes at the end of this statement, so the file is there before frame 1.
  std::ofstream(folder.path() / "frame.json.light").put('\n');
  context.frame(1, [](ImGuiIO& io) { io.MouseDown[0] = true; }, buttons);
  // Both the press and the release fall on frames drawn under the switch, and both must be
  // counted.
  const FrameDump light = context.frame(2, [](ImGuiIO& io) { io.MouseDown[0] = false; }, buttons);
  EXPECT_EQ(light.frame, 2u);
  EXPECT_EQ(light.input.presses[0], 1u);
  EXPECT_EQ(light.input.releases[0], 1u);
  EXPECT_TRUE(light.items.empty());
  EXPECT_TRUE(light.texts.empty());
  EXPECT_TRUE(light.windows.empty());
  // The writer is not told: it has to notice between two frames that the file is gone, and the
  // next dump is full again.
  fs::remove(folder.path() / "frame.json.light");
  const FrameDump full = context.frame(3, [](ImGuiIO&) {}, buttons);
  EXPECT_NE(full.item("Play"), nullptr);
  EXPECT_NE(full.text("Volume 50%"), nullptr);
}

TEST(FrameDumpTest, EachFrameCarriesTheSteadyClockTimeItWasShown) {
  // A reader in another process compares it with its own steady clock, to the nanosecond.
  TempDir folder;
  DumpedContext context(folder.path() / "frame.json");
  // A fixed time in place of the default now(), so the expected number can be written out in full.
  const std::chrono::steady_clock::time_point shown{std::chrono::nanoseconds(81'234'567'890'123)};
  EXPECT_EQ(context.frame(1, [](ImGuiIO&) {}, buttons, shown).shown_ns, 81'234'567'890'123);
  // One frame later at 60 per second: 81,234,567,890,123 + 16,666,667 = 81,234,584,556,790.
  EXPECT_EQ(context.frame(2, [](ImGuiIO&) {}, buttons, shown + std::chrono::nanoseconds(16'666'667)).shown_ns,
            81'234'584'556'790);
}

// A frame with every kind of entry, and texts that JSON must escape or that a clipped run
// cut inside a character.
FrameDump awkward_frame() {
  FrameDump dump;
  // The largest 64-bit value. A reader that went through a double would round it up to 2^64 and
  // lose it.
  dump.frame = 18'446'744'073'709'551'615u;
  dump.shown_ns = -5;
  dump.size = {1400, 860};
  dump.mouse = {-FLT_MAX, -FLT_MAX};  // ImGui's "no pointer"
  dump.buttons = 5;
  dump.keys_down = 2;
  dump.hovered = 4'294'967'295u;
  dump.active = 0;
  dump.input.presses = {1, 2, 3, 4, 5};
  dump.input.releases = {0, 0, 0, 0, 18'446'744'073'709'551'615u};
  dump.input.wheel = -2.5;
  // 0.1 has no exact binary form, so it comes back equal only if enough digits are written.
  dump.input.wheel_h = 0.1;
  dump.input.keys_pressed = 7;
  dump.input.keys_released = 6;
  dump.input.characters = 40;
  // One name holds quotes, which JSON must escape; the second window has an empty name and a
  // default rectangle.
  dump.windows = {{"##list \"quoted\"", {{-12.25f, 0.1f}, {1e-3f, 123456.78f}}}, {"", {}}};
  DrawnText quoted;
  quoted.text = "say \"hi\" \\ back\\slash";
  quoted.bounds = {{-0.5f, -1e-7f}, {3.3333333f, 860}};
  quoted.colour = 4'294'967'295u;
  quoted.window = "toolbar";
  DrawnText controls;
  // The zero byte is appended on its own, because a string built from a literal pointer would end
  // at it and drop "nul".
  controls.text = std::string("tab\tnew\nline\r\b\f\x01\x1f\x7f end") + std::string(1, '\0') + "nul";
  controls.window = "";
  DrawnText unicode;
  // Characters of three, four and three bytes, with plain spaces between them.
  unicode.text = "\xe9\x9f\xb3 \xf0\x9f\x94\x8a \xe2\x80\xa6";  // 音, a speaker, an ellipsis
  dump.texts = {quoted, controls, unicode};
  DrawnItem item;
  item.id = 123;
  item.rect = {{10.5f, 20.75f}, {30, 40}};
  // Ends at 35 where the full rectangle ends at 40, so swapping the two on reading would show.
  item.visible = {{10.5f, 20.75f}, {30, 35}};
  item.window = "results";
  item.label = "Play \\ \"now\"";
  item.icons = {"gear-fill", "play"};
  item.disabled = true;
  DrawnItem bare;
  // Only the id is set: the other fields must survive the round trip with their defaults.
  bare.id = 1;
  dump.items = {item, bare};
  dump.images = {{{{0.25f, 0.5f}, {16.25f, 16.5f}}, "cover:7"}};
  dump.rects = {{{{-3, -4}, {5, 6}}, 4'278'190'335u}};
  // The second code point lies above 0xFFFF, so it would not fit in 16 bits.
  dump.missing_glyphs = {54620, 0x1F50A};
  return dump;
}

// Compares with plain equality and no tolerance, since the numbers must come back exactly; `what`
// names the rectangle in a failure message.
void expect_same_rect(const Rect& read, const Rect& written, const std::string& what) {
  EXPECT_EQ(read.min.x, written.min.x) << what;
  EXPECT_EQ(read.min.y, written.min.y) << what;
  EXPECT_EQ(read.max.x, written.max.x) << what;
  EXPECT_EQ(read.max.y, written.max.y) << what;
}

// Everything written is read back exactly: numbers to the bit, texts to the byte.
TEST(FrameDumpTest, ADumpReadsBackAsItWasWritten) {
  const FrameDump written = awkward_frame();
  const std::string text = frame_dump_json(written);
  const auto parsed = parse_frame_dump(text);
  ASSERT_TRUE(parsed) << parsed.error() << "\n" << text;
  const FrameDump& read = *parsed;
  EXPECT_EQ(read.frame, written.frame);
  EXPECT_EQ(read.shown_ns, written.shown_ns);
  EXPECT_EQ(read.size.x, written.size.x);
  EXPECT_EQ(read.mouse.x, -FLT_MAX);
  EXPECT_EQ(read.mouse.y, -FLT_MAX);
  EXPECT_EQ(read.buttons, written.buttons);
  EXPECT_EQ(read.keys_down, written.keys_down);
  EXPECT_EQ(read.hovered, written.hovered);
  EXPECT_EQ(read.active, written.active);
  EXPECT_EQ(read.input.presses, written.input.presses);
  EXPECT_EQ(read.input.releases, written.input.releases);
  EXPECT_EQ(read.input.wheel, written.input.wheel);
  EXPECT_EQ(read.input.wheel_h, written.input.wheel_h);
  EXPECT_EQ(read.input.keys_pressed, written.input.keys_pressed);
  EXPECT_EQ(read.input.keys_released, written.input.keys_released);
  EXPECT_EQ(read.input.characters, written.input.characters);
  EXPECT_EQ(read.missing_glyphs, written.missing_glyphs);
  // The lists' sizes are asserted before each loop, because the loop indexes both lists by the
  // size of the one that was read.
  ASSERT_EQ(read.windows.size(), written.windows.size());
  for (std::size_t i = 0; i < read.windows.size(); ++i) {
    EXPECT_EQ(read.windows[i].name, written.windows[i].name);
    expect_same_rect(read.windows[i].rect, written.windows[i].rect, "window " + written.windows[i].name);
  }
  ASSERT_EQ(read.texts.size(), written.texts.size());
  for (std::size_t i = 0; i < read.texts.size(); ++i) {
    EXPECT_EQ(read.texts[i].text, written.texts[i].text);
    expect_same_rect(read.texts[i].bounds, written.texts[i].bounds, written.texts[i].text);
    // awkward_frame never sets pos, so this value comes from the reader, which fills it from the
    // bounds: the first text reads back at x = -0.5.
    EXPECT_EQ(read.texts[i].pos.x, written.texts[i].bounds.min.x) << "a text is placed at its bounds";
    EXPECT_EQ(read.texts[i].colour, written.texts[i].colour);
    EXPECT_EQ(read.texts[i].window, written.texts[i].window);
  }
  ASSERT_EQ(read.items.size(), written.items.size());
  for (std::size_t i = 0; i < read.items.size(); ++i) {
    EXPECT_EQ(read.items[i].id, written.items[i].id);
    expect_same_rect(read.items[i].rect, written.items[i].rect, written.items[i].label);
    expect_same_rect(read.items[i].visible, written.items[i].visible, written.items[i].label);
    EXPECT_EQ(read.items[i].window, written.items[i].window);
    EXPECT_EQ(read.items[i].label, written.items[i].label);
    EXPECT_EQ(read.items[i].icons, written.items[i].icons);
    EXPECT_EQ(read.items[i].disabled, written.items[i].disabled);
  }
  ASSERT_EQ(read.images.size(), 1u);
  EXPECT_EQ(read.images[0].name, "cover:7");
  expect_same_rect(read.images[0].rect, written.images[0].rect, "the image");
  ASSERT_EQ(read.rects.size(), 1u);
  EXPECT_EQ(read.rects[0].colour, written.rects[0].colour);
  expect_same_rect(read.rects[0].rect, written.rects[0].rect, "the rect");

  // Another JSON reader takes the same text: the dump stays JSON for whatever else reads it.
  const auto other = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(other.is_discarded()) << text;
  // The text with the control characters and the zero byte, the hardest one to escape in a way
  // another reader agrees with.
  EXPECT_EQ(other.at("texts").at(1).at("text").get<std::string>(), written.texts[1].text);
  EXPECT_EQ(other.at("frame").get<std::uint64_t>(), written.frame);

  // A default dump has nothing in its lists, and must still be written as something the parser
  // takes.
  FrameDump empty;
  const auto nothing = parse_frame_dump(frame_dump_json(empty));
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_TRUE(nothing->windows.empty() && nothing->texts.empty() && nothing->items.empty() &&
              nothing->images.empty() && nothing->rects.empty() && nothing->missing_glyphs.empty());
}

// Invalid UTF-8 would make the file invalid JSON, so the bad bytes come back as U+FFFD (ef bf bd)
// and the good ones around them stay.
TEST(FrameDumpTest, ATextCutInsideACharacterReadsWithTheReplacementCharacter) {
  struct Case {
    std::string drawn;
    std::string read;
  };
  // An unfinished but valid start of a character counts as one: e9 9f gives a single replacement.
  // Bytes that cannot begin or continue a character count one by one: ed may not be followed by
  // a0, so ed, a0 and 80 give three.
  const Case cases[] = {
      {"ab\xe9\x9f", "ab\xef\xbf\xbd"},                  // cut at the end
      {"\xe9\x9fx", "\xef\xbf\xbdx"},                     // cut, then a character
      {"\xff\xfe", "\xef\xbf\xbd\xef\xbf\xbd"},           // bytes that start nothing
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},           // an overlong slash
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
  };
  for (const Case& c : cases) {
    FrameDump dump;
    DrawnText text;
    text.text = c.drawn;
    dump.texts = {text};
    const auto parsed = parse_frame_dump(frame_dump_json(dump));
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->texts.size(), 1u);
    EXPECT_EQ(parsed->texts[0].text, c.read);
  }
}

// Each case is a whole dump with one thing broken, or a text that never was one.
TEST(FrameDumpTest, ATextThatIsNoDumpIsRefusedWithWhatIsWrong) {
  const std::string whole = frame_dump_json(awkward_frame());
  // The replacements rely on the writer's exact spelling, without spaces after colons. One that
  // matched nothing would leave a valid dump, which the loop below reports as wrongly accepted.
  // The literals with \x01 and \xff are split before "bar" because b and a are hex digits and
  // would join the escape.
  const std::string cases[] = {
      "",
      "{\"frame\": 1}",
      "[1, 2]",
      "{\"frame\": \"one\"}",
      whole.substr(0, whole.size() / 2),  // a dump cut short
      whole + "}",
      std::regex_replace(whole, std::regex("\"size\":\\[1400,860\\]"), "\"size\":[1400]"),
      std::regex_replace(whole, std::regex("\"buttons\":5"), "\"buttons\":-5"),
      std::regex_replace(whole, std::regex("\"frame\":[0-9]+"), "\"frame\":1.5"),
      std::regex_replace(whole, std::regex("\"disabled\":true"), "\"disabled\":yes"),
      std::regex_replace(whole, std::regex("toolbar"), "tool\\qbar"),
      std::regex_replace(whole, std::regex("toolbar"), "tool\\ud800bar"),
      std::regex_replace(whole, std::regex("toolbar"), "tool\x01" "bar"),
      std::regex_replace(whole, std::regex("toolbar"), "tool\xff" "bar"),
      // A key the reader does not know is passed over, but not without end.
      "{\"later\": " + std::string(100'000, '[') + std::string(100'000, ']') + ", " + whole.substr(1),
  };
  for (const std::string& text : cases) {
    const auto parsed = parse_frame_dump(text);
    // Asserted, because error() on the next line may be read only when parsing failed.
    ASSERT_FALSE(parsed) << text;
    EXPECT_TRUE(parsed.error().starts_with("not a frame dump: ")) << parsed.error();
  }
  // The same unknown key as in the last case, with a shallow value, is accepted, so it is the
  // depth that was refused there. substr(1) drops the dump's opening brace, which the new prefix
  // supplies.
  const auto later = parse_frame_dump("{\"later\": {\"a\": [1, \"x\", null, true]}, " + whole.substr(1));
  EXPECT_TRUE(later) << "a key it does not know is passed over: " << later.error();
  // This text is also among the refused cases above; here the message must name the missing key.
  const auto without = parse_frame_dump("{\"frame\": 1}");
  EXPECT_NE(without.error().find("\"shown_ns\""), std::string::npos) << "names what is missing: " << without.error();
}

}  // namespace
}  // namespace quillmar::testing::frame_dump_checks
