#include "gui/widgets/repaint_wish.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <map>
#include <mutex>
#include <set>

namespace quillmar::widgets {
namespace {

// A toolkit wish renewed on more frames in a row than this is not a window settling.
constexpr int kMostSettlingFrames = 3;

std::mutex g_mutex;
std::map<const ImGuiContext*, std::chrono::milliseconds> g_wishes;
// Per context: the last frame the toolkit wished and how many frames in a row it did.
struct SettlingRun {
  int last_frame = 0;
  int frames = 0;
};
std::map<const ImGuiContext*, SettlingRun> g_settling;
// The contexts that hold an entry above: each drops its entries when it is destroyed, or a
// context made later at the same address would take a dead one's wish as its own.
std::set<const ImGuiContext*> g_tracked;

void forget_context(ImGuiContext* context, ImGuiContextHook*) {
  std::lock_guard lock(g_mutex);
  g_wishes.erase(context);
  g_settling.erase(context);
  g_tracked.erase(context);
}

// Called with g_mutex held.
void track(const ImGuiContext* context) {
  if (!g_tracked.insert(context).second) return;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_Shutdown;
  hook.Callback = forget_context;
  ImGui::AddContextHook(const_cast<ImGuiContext*>(context), &hook);
}

bool under_collapsed_window(const ImGuiWindow* window) {
  for (; window != nullptr; window = window->ParentWindow) {
    if (window->Collapsed) return true;
  }
  return false;
}

// A popup opened this frame, a window drawn this frame but hidden while it is measured
// (not one hidden because a window above it is collapsed, which lasts), or a window told
// to scroll, which it does when it is next drawn.
bool toolkit_shows_more_next_frame(const ImGuiContext& g) {
  for (const ImGuiPopupData& popup : g.OpenPopupStack) {
    if (popup.OpenFrameCount == g.FrameCount) return true;
  }
  return std::any_of(g.Windows.begin(), g.Windows.end(), [](const ImGuiWindow* w) {
    if (!w->Active) return false;
    const bool scrolls = w->ScrollTarget.x < FLT_MAX || w->ScrollTarget.y < FLT_MAX;
    return scrolls || (w->HiddenFramesCannotSkipItems > 0 && !under_collapsed_window(w));
  });
}

// Whether the toolkit's wish counts on this frame: its run of frames stays short.
bool settling_wish(const ImGuiContext& g) {
  if (!toolkit_shows_more_next_frame(g)) {
    g_settling.erase(&g);
    return false;
  }
  track(&g);
  SettlingRun& run = g_settling[&g];
  if (run.last_frame != g.FrameCount) {
    run.frames = run.last_frame == g.FrameCount - 1 ? run.frames + 1 : 1;
    run.last_frame = g.FrameCount;
  }
  return run.frames <= kMostSettlingFrames;
}

}  // namespace

void request_repaint_after(std::chrono::milliseconds delay) {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  delay = std::max(delay, std::chrono::milliseconds(0));
  std::lock_guard lock(g_mutex);
  track(context);
  const auto [it, inserted] = g_wishes.emplace(context, delay);
  if (!inserted) it->second = std::min(it->second, delay);
}

std::optional<std::chrono::milliseconds> take_repaint_wish(const ImGuiContext* context) {
  std::lock_guard lock(g_mutex);
  std::optional<std::chrono::milliseconds> wish;
  if (const auto it = g_wishes.find(context); it != g_wishes.end()) {
    wish = it->second;
    g_wishes.erase(it);
  }
  if (context != nullptr && settling_wish(*context)) wish = std::chrono::milliseconds(0);
  return wish;
}

}  // namespace quillmar::widgets
