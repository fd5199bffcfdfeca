#include "gui/app/key_batches.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::app {
namespace {

// Events as the window system sends them: a key down or up with the modifiers it gave it,
// and a character's text event.
SDL_Event key(SDL_Scancode code, bool down, Uint16 mod = 0) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.type = event.type;
  event.key.keysym.scancode = code;
  event.key.keysym.mod = mod;
  return event;
}

SDL_Event text(const char* characters) {
  SDL_Event event{};
  event.type = SDL_TEXTINPUT;
  std::strncpy(event.text.text, characters, sizeof(event.text.text) - 1);
  return event;
}

using Events = std::vector<SDL_Event>;

constexpr Uint16 kCtrl = KMOD_LCTRL;

// Control and the key as `xdotool key ctrl+<key>` sends them: pressed in order and released
// in the same order, Control first.
Events xdotool_chord(SDL_Scancode code) {
  return {key(SDL_SCANCODE_LCTRL, true, kCtrl), key(code, true, kCtrl), key(SDL_SCANCODE_LCTRL, false, 0),
          key(code, false, 0)};
}

// Control and the key as one burst that lets go of the key first.
Events burst_chord(SDL_Scancode code) {
  return {key(SDL_SCANCODE_LCTRL, true, kCtrl), key(code, true, kCtrl), key(code, false, kCtrl),
          key(SDL_SCANCODE_LCTRL, false, 0)};
}

Events taps(SDL_Scancode code, int times) {
  Events events;
  for (int i = 0; i < times; ++i) {
    events.push_back(key(code, true));
    events.push_back(key(code, false));
  }
  return events;
}

// Letters typed: each key's press, its character, its release.
Events typed(std::string_view letters) {
  Events events;
  for (const char c : letters) {
    const auto code = static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'a'));
    const char one[2] = {c, '\0'};
    events.push_back(key(code, true));
    events.push_back(text(one));
    events.push_back(key(code, false));
  }
  return events;
}

// A frame drawn between two parts of a burst (the events after it came while it was drawn).
SDL_Event frame_between() {
  SDL_Event event{};
  event.type = SDL_USEREVENT;
  return event;
}

Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string key_name(int code) {
  if (code == SDL_SCANCODE_BACKSPACE) return "BackSpace";
  if (code == SDL_SCANCODE_ESCAPE) return "Escape";
  if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return std::string(1, static_cast<char>('A' + code - SDL_SCANCODE_A));
  return "#" + std::to_string(code);
}

bool is_modifier_code(int code) { return code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI; }

// A toolkit context fed as the window loop feeds it: a burst of events taken in batches, a
// frame drawn after each, with one text field that may hold the keyboard.
class Toolkit {
 public:
  Toolkit() : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(400, 300);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // The key map the SDL back end installs, as far as a field reads it.
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
  }
  ~Toolkit() { ImGui::DestroyContext(context_); }
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;

  // The field takes the keyboard (its frames drawn until it holds it).
  void focus_field() {
    focus_ = true;
    for (int i = 0; i < 3; ++i) frame();
  }

  // Sends the burst as the loop takes it; then a frame with nothing new.
  void send(const Events& events) {
    bool batch_empty = true;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].type == SDL_USEREVENT) {
        frame();
        keys_.next_batch();
        batch_empty = true;
        continue;
      }
      const SDL_Event* next = i + 1 < events.size() ? &events[i + 1] : nullptr;
      if (!batch_empty && keys_.holds_back(events[i], next, ImGui::GetIO().WantTextInput)) {
        frame();
        keys_.next_batch();
      }
      keys_.taken(events[i], next, ImGui::GetIO().WantTextInput);
      feed_key_event(ImGui::GetIO(), events[i]);
      batch_empty = false;
    }
    frame();
    keys_.next_batch();
    frame();
  }

  // The presses each frame read, as "Ctrl+S", "BackSpace", in order (modifiers left out).
  const std::vector<std::string>& presses() const { return presses_; }
  std::string field() const { return field_.data(); }
  int frames() const { return frames_; }

 private:
  void frame() {
    ImGui::NewFrame();
    ++frames_;
    const ImGuiIO& io = ImGui::GetIO();
    for (int code = 0; code < SDL_NUM_SCANCODES; ++code) {
      if (is_modifier_code(code) || !ImGui::IsKeyPressed(code, false)) continue;
      presses_.push_back((io.KeyCtrl ? "Ctrl+" : "") + key_name(code));
    }
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("keys");
    if (focus_) {
      if (!focused_) ImGui::SetKeyboardFocusHere();
      focused_ = true;
      ImGui::InputText("##field", field_.data(), field_.size());
    }
    ImGui::End();
    ImGui::EndFrame();
  }

  ImGuiContext* context_;
  KeyBatches keys_;
  std::vector<std::string> presses_;
  std::array<char, 256> field_{};
  bool focus_ = false;
  bool focused_ = false;
  int frames_ = 0;
};

TEST(KeyBatchesTest, EveryPressOfABurstReachesTheToolkitInOrderWithTheModifiersItWasSentWith) {
  struct Case {
    std::string what;
    Events events;
    std::vector<std::string> presses;
  };
  const std::vector<Case> cases{
      {"xdotool's Ctrl+S: Control comes up before S", xdotool_chord(SDL_SCANCODE_S), {"Ctrl+S"}},
      {"xdotool's Ctrl+S with a frame drawn after Control went down",
       {key(SDL_SCANCODE_LCTRL, true, kCtrl), frame_between(), key(SDL_SCANCODE_S, true, kCtrl),
        key(SDL_SCANCODE_LCTRL, false, 0), key(SDL_SCANCODE_S, false, 0)},
       {"Ctrl+S"}},
      {"a burst's Ctrl+S: S comes up first", burst_chord(SDL_SCANCODE_S), {"Ctrl+S"}},
      {"two chords in one burst", burst_chord(SDL_SCANCODE_S) + xdotool_chord(SDL_SCANCODE_A), {"Ctrl+S", "Ctrl+A"}},
      {"Ctrl+S twice with Control held between",
       {key(SDL_SCANCODE_LCTRL, true, kCtrl), key(SDL_SCANCODE_S, true, kCtrl), key(SDL_SCANCODE_S, false, kCtrl),
        key(SDL_SCANCODE_S, true, kCtrl), key(SDL_SCANCODE_S, false, kCtrl), key(SDL_SCANCODE_LCTRL, false, 0)},
       {"Ctrl+S", "Ctrl+S"}},
      {"S, then Control pressed: a plain S",
       {key(SDL_SCANCODE_S, true), key(SDL_SCANCODE_LCTRL, true, kCtrl), key(SDL_SCANCODE_S, false, kCtrl),
        key(SDL_SCANCODE_LCTRL, false, 0)},
       {"S"}},
      {"a key pressed and released at once", taps(SDL_SCANCODE_C, 1), {"C"}},
      {"Escape pressed and released at once", taps(SDL_SCANCODE_ESCAPE, 1), {"Escape"}},
      {"BackSpace four times in one burst", taps(SDL_SCANCODE_BACKSPACE, 4),
       {"BackSpace", "BackSpace", "BackSpace", "BackSpace"}},
      {"letters with no field holding the keyboard are each a press", typed("cs"), {"C", "S"}},
  };
  for (const Case& c : cases) {
    Toolkit toolkit;
    toolkit.send(c.events);
    EXPECT_EQ(toolkit.presses(), c.presses) << c.what;
  }
}

TEST(KeyBatchesTest, AFieldGetsEveryKeyOfABurstInTheOrderTheyWereTyped) {
  struct Case {
    std::string what;
    Events events;
    std::string field;
  };
  const std::vector<Case> cases{
      {"four BackSpaces after six letters", typed("abcdef") + taps(SDL_SCANCODE_BACKSPACE, 4), "ab"},
      {"a letter after a BackSpace after letters", typed("ab") + taps(SDL_SCANCODE_BACKSPACE, 1) + typed("c"), "ac"},
      {"xdotool's Ctrl+A selects what was typed, the next letter replaces it",
       typed("door") + xdotool_chord(SDL_SCANCODE_A) + typed("x"), "x"},
      {"a burst's Ctrl+A the same", typed("door") + burst_chord(SDL_SCANCODE_A) + typed("xy"), "xy"},
      {"a letter typed twice", typed("aab"), "aab"},
  };
  for (const Case& c : cases) {
    Toolkit toolkit;
    toolkit.focus_field();
    toolkit.send(c.events);
    EXPECT_EQ(toolkit.field(), c.field) << c.what;
  }
}

TEST(KeyBatchesTest, LettersTypedIntoAFieldTakeOneFrame) {
  Toolkit toolkit;
  toolkit.focus_field();
  const int before = toolkit.frames();
  toolkit.send(typed("keepers"));
  EXPECT_EQ(toolkit.field(), "keepers");
  // The burst's frame and the one after it, which every send draws.
  EXPECT_EQ(toolkit.frames() - before, 2);
}

TEST(KeyBatchesTest, TheToolkitsModifiersAreThoseOfTheKeysOwnEvent) {
  ImGuiIO io;
  take_event_modifiers(io, key(SDL_SCANCODE_S, true, KMOD_RCTRL | KMOD_LSHIFT).key);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_TRUE(io.KeyShift);
  EXPECT_FALSE(io.KeyAlt);
  EXPECT_FALSE(io.KeySuper);
  take_event_modifiers(io, key(SDL_SCANCODE_LCTRL, false, KMOD_LALT | KMOD_GUI).key);
  EXPECT_FALSE(io.KeyCtrl);
  EXPECT_FALSE(io.KeyShift);
  EXPECT_TRUE(io.KeyAlt);
  EXPECT_TRUE(io.KeySuper);
}

}  // namespace
}  // namespace quillmar::app
