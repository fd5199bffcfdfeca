/*
 * Holds one target list per thread, which collect_items sets or clears and note_added_item appends
 * to while the current context matches.
 */
#include "gui/testing/item_log.h"

#include <imgui_internal.h>

#include <utility>

namespace quillmar::testing {
namespace {

struct Collection {
  const ImGuiContext* context = nullptr;
  std::vector<DrawnItem>* items = nullptr;
};
// ImGui runs a context on one thread; each thread collects its own.
thread_local Collection t_collection;

}  // namespace

void collect_items(const ImGuiContext* context, std::vector<DrawnItem>* out) {
  t_collection = out != nullptr ? Collection{context, out} : Collection{};
}

void note_added_item(const ImRect& bb, ImGuiID id) {
  if (id == 0 || t_collection.items == nullptr || GImGui != t_collection.context) return;
  const ImGuiContext& g = *GImGui;
  const ImGuiWindow* window = g.CurrentWindow;
  ImRect shown = bb;
  // Clamps both corners, so across a clip of 0 to 30, 10 to 50 becomes 10 to 30 and 40 to 50 an
  // empty 30 to 30.
  shown.ClipWithFull(window->ClipRect);
  DrawnItem item;
  item.id = id;
  item.rect = {bb.Min, bb.Max};
  item.visible = {shown.Min, shown.Max};
  item.window = window->RootWindow != nullptr ? window->RootWindow->Name : window->Name;
  // ItemAdd has just filled LastItemData; a later item would overwrite it.
  item.disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
  t_collection.items->push_back(std::move(item));
}

}  // namespace quillmar::testing
