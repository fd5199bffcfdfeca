#pragma once
// The interactive items of a frame. ImGui learns of every item through one call,
// ImGui::ItemAdd, and keeps none of them past the frame; a program linked with that call
// wrapped (the linker's --wrap, QUILLMAR_ITEM_ADD_WRAP in gui/CMakeLists.txt: the tests' frame
// harness always, the window in builds with the test hooks) has each item added while a
// collection runs handed to it (item_add_wrap.cpp). Without the wrap nothing is collected.
//
//   std::vector<DrawnItem> items;
//   collect_items(ImGui::GetCurrentContext(), &items);   // before ImGui::NewFrame
//   ... the frame ...
//   collect_items(nullptr, nullptr);                     // after ImGui::Render
#include <imgui.h>

#include <vector>

#include "gui/testing/drawn_frame.h"

struct ImRect;

namespace quillmar::testing {

// Collects into `out` the visible items with an id that the context adds on this thread,
// until the next call; null stops. An item's label and icons are left empty (label_items).
void collect_items(const ImGuiContext* context, std::vector<DrawnItem>* out);

// The wrapper's report of an item ImGui has just added as visible (its ItemAdd answered true).
void note_added_item(const ImRect& bb, ImGuiID id);

}  // namespace quillmar::testing
