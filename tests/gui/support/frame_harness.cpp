/*
 * Runs a view in an ImGui context of its own, without a window or a renderer, and returns what it
 * drew and which items the input hit. A Script is a list of frames to which its methods append,
 * and run() plays them one by one after a first frame without scripted input. Each frame feeds the
 * input to ImGui, calls the view inside a host window and mends what the view left open, which
 * run() reports as a test failure. The mouse position and the held buttons stay in Impl, so a
 * later run() goes on from where the last one ended.
 */
#include "tests/gui/support/frame_harness.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cstdarg>
#include <cstdio>

#include "gui/testing/item_log.h"

namespace quillmar::testing {
namespace {

// close_frame() finds the host window by this name, and also builds from it the one recovery
// message it drops.
constexpr const char* kHostWindow = "##frame_harness";

// The keyboard map of ImGui's SDL back end: a view that reads keys through the map sees the
// same key indices as in the program.
constexpr int kKeyMap[ImGuiKey_COUNT] = {
    SDL_SCANCODE_TAB,    SDL_SCANCODE_LEFT,     SDL_SCANCODE_RIGHT,  SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,
    SDL_SCANCODE_PAGEUP, SDL_SCANCODE_PAGEDOWN, SDL_SCANCODE_HOME,   SDL_SCANCODE_END,    SDL_SCANCODE_INSERT,
    SDL_SCANCODE_DELETE, SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_SPACE, SDL_SCANCODE_RETURN, SDL_SCANCODE_ESCAPE,
    SDL_SCANCODE_KP_ENTER, SDL_SCANCODE_A,      SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_X,
    SDL_SCANCODE_Y,      SDL_SCANCODE_Z,
};

// Searches from the back, so of several items logged under one id the last one answers. Id 0 is
// ImGui's "no item".
std::optional<DrawnItem> find_item(const std::vector<DrawnItem>& items, ImGuiID id) {
  if (id == 0) return std::nullopt;
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it->id == id) return *it;
  }
  return std::nullopt;
}

// Has the signature of ImGui's error log callback; user_data is the list of complaints. A line
// longer than 511 characters is cut.
void collect_complaint(void* user_data, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  static_cast<std::vector<std::string>*>(user_data)->emplace_back(line);
}

}  // namespace

struct FrameHarness::Impl {
  HarnessOptions options;
  ImGuiContext* context = nullptr;
  // The context only borrows this atlas, so it must be destroyed first: ~FrameHarness does so in
  // its body, before impl_ is released.
  ImFontAtlas atlas;
  DrawDataReader reader;
  // Where the last frame left the mouse and which buttons it left down.
  ImVec2 mouse{-FLT_MAX, -FLT_MAX};
  std::array<bool, ImGuiMouseButton_COUNT> buttons{};

  // Makes the harness's context current for as long as it lives.
  struct Current {
    explicit Current(ImGuiContext* context) : previous(ImGui::GetCurrentContext()) {
      ImGui::SetCurrentContext(context);
    }
    ~Current() { ImGui::SetCurrentContext(previous); }
    ImGuiContext* previous;
  };

  // One frame: the input, the view in the harness's window, the draw data. Returns what the
  // view left open.
  std::vector<std::string> frame(const Script::FrameInput& input, ImVec2 at, const std::function<void()>& body,
                                 std::vector<DrawnItem>* items) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = options.display_size;
    io.DeltaTime = options.frame_seconds;
    io.MousePos = at;
    for (std::size_t b = 0; b < buttons.size(); ++b) {
      // A button the frame does not mention keeps its state, so press, move_to, release is a drag
      // with the button held throughout.
      if (input.buttons[b]) buttons[b] = *input.buttons[b];
      io.MouseDown[b] = buttons[b];
    }
    // Keys do not carry over between frames as buttons do: a key is down just on the frame that
    // names it.
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    if (input.key >= 0 && input.key < ImGuiKey_COUNT) io.KeysDown[io.KeyMap[input.key]] = true;
    io.KeyCtrl = (input.modifiers & ImGuiKeyModFlags_Ctrl) != 0;
    io.KeyShift = (input.modifiers & ImGuiKeyModFlags_Shift) != 0;
    io.KeyAlt = (input.modifiers & ImGuiKeyModFlags_Alt) != 0;
    io.KeySuper = (input.modifiers & ImGuiKeyModFlags_Super) != 0;
    io.MouseWheel = input.wheel;
    io.MouseWheelH = input.wheel_h;
    if (!input.typed.empty()) io.AddInputCharactersUTF8(input.typed.c_str());
    // Must be set before NewFrame, which hands the flag on to the draw lists. Setting it on each
    // frame also covers a style changed since the last one.
    ImGui::GetStyle().AntiAliasedFill = false;

    ImGui::NewFrame();
    collect_items(context, items);
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(options.display_size);
    ImGui::Begin(kHostWindow, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
    try {
      body();
    } catch (...) {
      // The frame is ended even when the view throws; otherwise the next NewFrame would start
      // inside an unfinished one. The complaints are dropped in favour of the exception.
      close_frame();
      throw;
    }
    return close_frame();
  }

  // Ends what the view left open along with the harness's window, then the frame; returns
  // what had to be mended beyond the harness's own window.
  std::vector<std::string> close_frame() {
    std::vector<std::string> complaints;
    ImGuiContext& g = *context;
    const bool host_open =
        std::any_of(g.CurrentWindowStack.begin(), g.CurrentWindowStack.end(),
                    [](const ImGuiWindowStackData& d) { return d.Window->Name == std::string_view(kHostWindow); });
    if (!host_open) complaints.emplace_back("it ended a window it did not begin");
    // If the host is the current window, only things such as groups, ids or style pushes can be
    // open in it, and End() is ours to call. Otherwise the view left another window open or closed
    // the host, and ImGui's frame recovery closes whatever remains.
    if (g.CurrentWindow != nullptr && std::string_view(g.CurrentWindow->Name) == kHostWindow) {
      ImGui::ErrorCheckEndWindowRecover(collect_complaint, &complaints);
      ImGui::End();
    } else {
      ImGui::ErrorCheckEndFrameRecover(collect_complaint, &complaints);
      const std::string own = std::string("Recovered from missing End() for '") + kHostWindow + "'";
      // The frame recovery also closes the host if it is still open, and reports that as a missing
      // End(). That one is not the view's doing.
      std::erase(complaints, own);
    }
    collect_items(nullptr, nullptr);
    ImGui::Render();
    return complaints;
  }

  Drawing read_draw_data() {
    Drawing out;
    if (const ImDrawData* data = ImGui::GetDrawData()) reader.read(*data, *ImGui::GetIO().Fonts, out, options.name_image);
    return out;
  }
};

FrameHarness::FrameHarness(HarnessOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.add_fonts) impl_->options.add_fonts(impl_->atlas);
  // ImGui needs at least one font, so the default one goes in only when add_fonts is unset or
  // added nothing.
  if (impl_->atlas.Fonts.empty()) impl_->atlas.AddFontDefault();
  impl_->atlas.Build();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  impl_->context = ImGui::CreateContext(&impl_->atlas);
  // Creating a context can change the current one. Without this line, Current could take the
  // harness's own context for the previous one and leave it current after the constructor.
  ImGui::SetCurrentContext(previous);
  Impl::Current current(impl_->context);
  ImGuiIO& io = ImGui::GetIO();
  // No settings file is read or written, so window state cannot pass from one test run to the
  // next.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = impl_->options.display_size;
  io.DeltaTime = impl_->options.frame_seconds;
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = kKeyMap[k];
}

FrameHarness::~FrameHarness() {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(impl_->context);
  // If the harness's context was the current one, it no longer exists and must not be made current
  // again.
  if (previous != impl_->context) ImGui::SetCurrentContext(previous);
}

ImGuiContext* FrameHarness::context() const { return impl_->context; }

ImGuiStyle& FrameHarness::style() { return impl_->context->Style; }

ImGuiIO& FrameHarness::io() { return impl_->context->IO; }

Drawing FrameHarness::run(const Script& script, const std::function<void(bool scripted)>& body) {
  Impl& h = *impl_;
  Impl::Current current(h.context);
  ImGuiContext& g = *h.context;

  std::vector<Script::FrameInput> frames = script.frames();
  if (frames.empty()) frames.emplace_back();
  // Where the mouse is on each frame: where a step put it, else where it was.
  std::vector<ImVec2> mouse;
  // For the steps move_to(A), type, move_to(B) this gives A, A, B. Frames before the first
  // position use the place where the last run left the mouse.
  for (const Script::FrameInput& f : frames) mouse.push_back(f.mouse.value_or(mouse.empty() ? h.mouse : mouse.back()));

  // ImGui finds the hovered window from the layout of the frame before, so the view is drawn once
  // with the mouse already in place. Without this, a press on the first scripted frame could miss.
  // The view is told with false that this frame is not scripted.
  std::vector<std::string> complaints = h.frame(Script::FrameInput{}, mouse.front(), [&] { body(false); }, nullptr);

  std::vector<DrawnItem> items;
  Hits hits;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    items.clear();
    const ImGuiID active_before = g.ActiveId;
    const auto buttons_before = h.buttons;
    for (std::string& complaint : h.frame(frames[i], mouse[i], [&] { body(true); }, &items)) {
      // A view with a missing call repeats its complaint on every frame, so each text is kept
      // once.
      if (std::find(complaints.begin(), complaints.end(), complaint) == complaints.end()) {
        complaints.push_back(std::move(complaint));
      }
    }
    h.mouse = mouse[i];
    hits.hovered = find_item(items, g.HoveredId);
    bool released = false;
    for (std::size_t b = 0; b < buttons_before.size(); ++b) released |= buttons_before[b] && !h.buttons[b];
    // A click needs a button going up, and the item that was active before the frame must be let
    // go while still hovered. Pressing on A and releasing over B is no click, as HoveredId is then
    // not A. A later click replaces an earlier one.
    if (released && active_before != 0 && g.ActiveId != active_before && g.HoveredId == active_before) {
      if (auto clicked = find_item(items, active_before)) hits.clicked = std::move(clicked);
    }
  }
  hits.active = find_item(items, g.ActiveId);
  if (!complaints.empty()) {
    std::string all;
    for (const std::string& complaint : complaints) all += "\n  " + complaint;
    // ADD_FAILURE does not stop the test, so the caller still gets the drawing.
    ADD_FAILURE() << "the view left ImGui unbalanced:" << all;
  }

  Drawing out = h.read_draw_data();
  out.items = std::move(items);
  label_items(out);
  // The hits are copies taken during the frames, so label_items() does not reach them. A click
  // from an earlier frame is labelled from the texts of the last one.
  for (std::optional<DrawnItem>* hit : {&hits.hovered, &hits.active, &hits.clicked}) {
    if (*hit) (*hit)->label = label_in((*hit)->rect, out.texts);
  }
  out.hits = std::move(hits);
  return out;
}

// --- the script ---

Script::FrameInput& Script::next_frame() { return frames_.emplace_back(); }

Script& Script::move_to(ImVec2 at, ImGuiKeyModFlags modifiers) {
  FrameInput& f = next_frame();
  f.mouse = at;
  f.modifiers = modifiers;
  return *this;
}

Script& Script::press(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  FrameInput& f = next_frame();
  f.mouse = at;
  // at() throws for a button outside the array. The other buttons stay unset in this frame and so
  // keep their state.
  f.buttons.at(static_cast<std::size_t>(button)) = true;
  f.modifiers = modifiers;
  return *this;
}

Script& Script::release(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  FrameInput& f = next_frame();
  f.mouse = at;
  f.buttons.at(static_cast<std::size_t>(button)) = false;
  f.modifiers = modifiers;
  return *this;
}

Script& Script::click(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  // Down and up take a frame each, because ImGui sees a button only as it stands at the start of a
  // frame.
  return press(at, button, modifiers).release(at, button, modifiers);
}

Script& Script::double_click(ImVec2 at, ImGuiMouseButton button, ImGuiKeyModFlags modifiers) {
  // The two presses are two frames apart, so ImGui counts a double click only if twice
  // frame_seconds is within its double-click time.
  return click(at, button, modifiers).click(at, button, modifiers);
}

Script& Script::key(ImGuiKey key, ImGuiKeyModFlags modifiers) {
  FrameInput& down = next_frame();
  down.key = key;
  down.modifiers = modifiers;
  // The empty frame lets the key go, so key(k).key(k) is two presses and not one key held down.
  next_frame();
  return *this;
}

Script& Script::type(std::string_view utf8) {
  // The whole text arrives as characters in one frame, with no key down, so a view that watches
  // keys does not notice it.
  next_frame().typed = std::string(utf8);
  return *this;
}

Script& Script::wheel(float vertical, float horizontal) {
  FrameInput& f = next_frame();
  f.wheel = vertical;
  f.wheel_h = horizontal;
  return *this;
}

}  // namespace quillmar::testing
