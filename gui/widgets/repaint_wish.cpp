#include "gui/widgets/repaint_wish.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace quillmar::widgets {
namespace {

std::mutex g_mutex;
std::map<const ImGuiContext*, std::chrono::milliseconds> g_wishes;

}  // namespace

void request_repaint_after(std::chrono::milliseconds delay) {
  const ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr) return;
  delay = std::max(delay, std::chrono::milliseconds(0));
  std::lock_guard lock(g_mutex);
  const auto [it, inserted] = g_wishes.emplace(context, delay);
  if (!inserted) it->second = std::min(it->second, delay);
}

std::optional<std::chrono::milliseconds> take_repaint_wish(const ImGuiContext* context) {
  std::lock_guard lock(g_mutex);
  const auto it = g_wishes.find(context);
  if (it == g_wishes.end()) return std::nullopt;
  const auto wish = it->second;
  g_wishes.erase(it);
  return wish;
}

}  // namespace quillmar::widgets
